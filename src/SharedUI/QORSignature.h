#pragma once

class QORDynamicColor;

// An alternative brand colouring; only the backdrop's upper glow follows it.
enum class QORSignature { none, gold, violet };

namespace QORSignatures {
const QORDynamicColor& accent(QORSignature signature);
const QORDynamicColor& brand(QORSignature signature);
} // namespace QORSignatures
