#pragma once
#include "App/Platform/CapabilityDescriptor.h"

class AppSettings;
class CapabilityStateStore;

namespace ClipboardCapability {
// The Clipboard workspace. Its launch action makes the shared history and
// monitor and starts the monitor, so copies are captured from launch on.
CapabilityDescriptor clipboard(AppSettings& settings, CapabilityStateStore& store);
} // namespace ClipboardCapability
