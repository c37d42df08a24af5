/*
 * Defines the accessors declared in the header through one macro, so that each colour is a single
 * table row of name, light token and dark token.
 */
#include "SharedUI/QORSemantic.h"

#include "SharedUI/QORColorToken.h"

// The local static is built on the first call, safely even if threads race for it, and later calls
// return the same object. Because the name is qualified, a new row compiles only once the header
// declares it.
#define QOR_SEMANTIC(name, lightToken, darkToken) \
    const QORDynamicColor& QORSemantic::name() \
    { \
        static const QORDynamicColor c(QORColorToken::lightToken(), QORColorToken::darkToken()); \
        return c; \
    }

// Giving the same token twice makes a colour that does not change with the appearance.
QOR_SEMANTIC(onAccent, white, white)
QOR_SEMANTIC(onDanger, white, navy950)
QOR_SEMANTIC(accent, blue800, blue400)
QOR_SEMANTIC(goldAccent, gold700, gold300)
QOR_SEMANTIC(violetAccent, violet600, violet300)
QOR_SEMANTIC(brandBlue, blue600, blue600)
QOR_SEMANTIC(goldBrand, gold500, gold500)
QOR_SEMANTIC(violetBrand, violet500, violet500)
QOR_SEMANTIC(background, gray100, navy950)
QOR_SEMANTIC(backgroundDeep, gray200, navy900)
QOR_SEMANTIC(surface, white, navy800)
QOR_SEMANTIC(border, slate300, slate700)
QOR_SEMANTIC(textPrimary, gray900, ice100)
QOR_SEMANTIC(subtleFill, gray150, navy900)
QOR_SEMANTIC(cardFill, white, navy800)
QOR_SEMANTIC(surfaceHighlight, white, navy700)
QOR_SEMANTIC(foreground, gray900, ice100)
QOR_SEMANTIC(danger, red600, red300)
QOR_SEMANTIC(success, green700, green300)
QOR_SEMANTIC(warning, amber800, amber300)
QOR_SEMANTIC(successTint, green700, green300)
QOR_SEMANTIC(warningTint, amber800, amber300)
QOR_SEMANTIC(dangerTint, red600, red300)
QOR_SEMANTIC(textSecondary, gray600, ice300)
QOR_SEMANTIC(textTertiary, gray500, ice500)
QOR_SEMANTIC(onSolid, white, navy950)
QOR_SEMANTIC(onBrand, white, white)

#undef QOR_SEMANTIC
