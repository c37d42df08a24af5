/*
 * Declares accessors that return references to shared colour objects living until the program
 * ends, so callers may keep a reference. A colour added here also needs its row of tokens in the
 * source file.
 */
#pragma once
#include "SharedUI/QORDynamicColor.h"

// The semantic colours: each pairs a light and a dark palette token. Built once
// on first use and shared.
namespace QORSemantic {
const QORDynamicColor& onAccent();
const QORDynamicColor& onDanger();
const QORDynamicColor& accent();
const QORDynamicColor& goldAccent();
const QORDynamicColor& violetAccent();
// The three brand colours use one token for both appearances, unlike the accents.
const QORDynamicColor& brandBlue();
const QORDynamicColor& goldBrand();
const QORDynamicColor& violetBrand();
const QORDynamicColor& background();
const QORDynamicColor& backgroundDeep();
const QORDynamicColor& surface();
const QORDynamicColor& border();
const QORDynamicColor& textPrimary();
const QORDynamicColor& subtleFill();
const QORDynamicColor& cardFill();
const QORDynamicColor& surfaceHighlight();
const QORDynamicColor& foreground();
const QORDynamicColor& danger();
const QORDynamicColor& success();
const QORDynamicColor& warning();
// The tints currently hold the same token pairs as their plain counterparts, but are separate
// objects.
const QORDynamicColor& successTint();
const QORDynamicColor& warningTint();
const QORDynamicColor& dangerTint();
const QORDynamicColor& textSecondary();
const QORDynamicColor& textTertiary();
const QORDynamicColor& onSolid();
const QORDynamicColor& onBrand();
} // namespace QORSemantic
