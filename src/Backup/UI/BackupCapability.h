#pragma once
#include "App/Platform/CapabilityDescriptor.h"

class AppSettings;
class CapabilityStateStore;

namespace BackupCapability {
// The Backup workspace: one "Set up" page over the shared backup objects,
// which outlive the page.
CapabilityDescriptor backup(AppSettings& settings, CapabilityStateStore& store);
} // namespace BackupCapability
