/*
 * Gives the display text for a tool category; a value outside the four enumerators matches no case
 * and gives a null string.
 */
#include "App/Platform/CapabilityDescriptor.h"

QString CapabilityCategories::title(CapabilityCategory category)
{
    switch (category) {
    case CapabilityCategory::media:
        return QStringLiteral("Media");
    case CapabilityCategory::productivity:
        return QStringLiteral("Productivity");
    case CapabilityCategory::generators:
        return QStringLiteral("Generators");
    case CapabilityCategory::textAndData:
        return QStringLiteral("Text & Data");
    }
    return {};
}
