/*
 * Turns a flat list of tools into category groups in two passes: the first narrows the list by the
 * search text, the second sorts what is left into categories. The caller's list is not changed,
 * since a partly matching tool is trimmed on a copy.
 */
#include "App/Platform/CapabilitySidebar.h"

QList<CapabilityGroup> CapabilitySidebar::groups(const QList<CapabilityDescriptor>& descriptors,
                                                 const QString& search)
{
    const QString text = search.trimmed();
    QList<CapabilityDescriptor> taken;
    if (text.isEmpty()) {
        taken = descriptors;
    } else {
        for (const CapabilityDescriptor& descriptor : descriptors) {
            if (descriptor.title.contains(text, Qt::CaseInsensitive)) {
                taken.append(descriptor);
                continue;
            }
            // A tool "PDF" with pages "Merge" and "Split", searched for "mer", keeps "Merge"
            // alone; with no matching page the whole tool is dropped.
            QList<CapabilityDestination> pages;
            for (const CapabilityDestination& destination : descriptor.destinations) {
                if (destination.title.contains(text, Qt::CaseInsensitive))
                    pages.append(destination);
            }
            if (pages.isEmpty())
                continue;
            CapabilityDescriptor copy = descriptor;
            copy.destinations = pages;
            copy.launchBehavior = LaunchBehavior::lazy();
            taken.append(copy);
        }
    }

    QList<CapabilityGroup> result;
    // Walking the enum, not the tools, fixes the group order; within a group the tools keep their
    // incoming order.
    for (CapabilityCategory category : os::allCases<CapabilityCategory>()) {
        CapabilityGroup group{category, {}};
        for (const CapabilityDescriptor& descriptor : taken) {
            if (descriptor.category == category)
                group.capabilities.append(descriptor);
        }
        if (!group.capabilities.isEmpty())
            result.append(group);
    }
    return result;
}
