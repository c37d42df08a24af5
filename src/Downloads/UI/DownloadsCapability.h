#pragma once
#include "App/Platform/CapabilityDescriptor.h"

class AppSettings;
class CapabilityStateStore;

namespace DownloadsCapability {
// The Downloads workspace: one "Download" page over the settings and the
// queue kept in the store, so downloads outlive the page.
CapabilityDescriptor downloads(AppSettings& settings, CapabilityStateStore& store);
} // namespace DownloadsCapability
