#pragma once
#include "App/Platform/CapabilityDescriptor.h"

class AppSettings;
class CapabilityStateStore;

namespace MediaConvertCapability {
// The Convert & Trim workspace: one page over the application's one
// conversion queue, so the list and a running conversion outlive the page.
CapabilityDescriptor mediaConvert(AppSettings& settings, CapabilityStateStore& store);
} // namespace MediaConvertCapability
