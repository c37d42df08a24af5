#pragma once
#include "App/Platform/CapabilityDescriptor.h"

class AppSettings;
class CapabilityStateStore;

namespace QuickEditCapability {
// The Quick Edit workspace: one page over the document kept in the store,
// so the picture, its history and the paste buffer outlive the page.
CapabilityDescriptor quickEdit(AppSettings& settings, CapabilityStateStore& store);
} // namespace QuickEditCapability
