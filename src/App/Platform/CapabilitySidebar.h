#pragma once
#include "App/Platform/CapabilityDescriptor.h"

// Groups tools by category for a searchable list.
namespace CapabilitySidebar {
// Keeps tools whose title contains `search` (case-insensitive) whole; of the
// others keeps only the pages whose title contains it (then launching
// nothing). Empty groups are left out; groups come in category order.
QList<CapabilityGroup> groups(const QList<CapabilityDescriptor>& descriptors, const QString& search = {});
} // namespace CapabilitySidebar
