#pragma once
#include "App/Platform/CapabilityDescriptor.h"

class AppSettings;
class CapabilityStateStore;

namespace SubtitlesCapability {
// The Subtitles workspace: the Live page and the From File page. Neither
// keeps anything in the store; the From File page owns its own model.
CapabilityDescriptor subtitles(AppSettings& settings, CapabilityStateStore& store);
} // namespace SubtitlesCapability
