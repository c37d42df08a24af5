#pragma once
#include "App/Platform/CapabilityDescriptor.h"

class AppSettings;
class CapabilityStateStore;

namespace FileToolsCapabilities {
// The Batch Rename workspace: one page over the document kept in the store,
// so the list, the rules and the last report outlive the page.
CapabilityDescriptor batchRename(AppSettings& settings, CapabilityStateStore& store);
// The Metadata workspace: one page over the file-titles state kept in the store.
CapabilityDescriptor fileMetadata(AppSettings& settings, CapabilityStateStore& store);
} // namespace FileToolsCapabilities
