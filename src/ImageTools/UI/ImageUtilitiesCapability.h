#pragma once
#include "App/Platform/CapabilityDescriptor.h"

class AppSettings;
class CapabilityStateStore;

namespace ImageUtilitiesCapability {
// The Image Utilities workspace: one "Image Utilities" page over the batch
// kept in the store, so images, options and the report outlive the page.
CapabilityDescriptor imageUtilities(AppSettings& settings, CapabilityStateStore& store);
} // namespace ImageUtilitiesCapability
