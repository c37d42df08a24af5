#pragma once
#include "App/Platform/CapabilityDescriptor.h"

class AppSettings;
class CapabilityStateStore;

namespace ArchiveUtilitiesCapability {
// The Archive Utilities workspace: one "Archive Utilities" page over the
// workspace kept in the store, so inputs, the open archive, the report and
// this session's extractions outlive the page.
CapabilityDescriptor archiveUtilities(AppSettings& settings, CapabilityStateStore& store);
} // namespace ArchiveUtilitiesCapability
