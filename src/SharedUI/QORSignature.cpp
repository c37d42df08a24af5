/*
 * Maps a signature to one of the shared semantic colours, returned by reference without a copy.
 */
#include "SharedUI/QORSignature.h"

#include "SharedUI/QORSemantic.h"

const QORDynamicColor& QORSignatures::accent(QORSignature signature)
{
    switch (signature) {
    case QORSignature::gold: return QORSemantic::goldAccent();
    case QORSignature::violet: return QORSemantic::violetAccent();
    // `none` leaves the switch for the blue default below; without a default label, compilers can
    // warn about an unhandled enumerator.
    case QORSignature::none: break;
    }
    return QORSemantic::accent();
}

const QORDynamicColor& QORSignatures::brand(QORSignature signature)
{
    switch (signature) {
    case QORSignature::gold: return QORSemantic::goldBrand();
    case QORSignature::violet: return QORSemantic::violetBrand();
    case QORSignature::none: break;
    }
    return QORSemantic::brandBlue();
}
