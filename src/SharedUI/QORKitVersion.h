/*
 * Gives the kit's version string through one inline function.
 */
#pragma once
#include <QString>

namespace QORKitVersion {
inline QString current() { return QStringLiteral("1.0.6"); }
} // namespace QORKitVersion
