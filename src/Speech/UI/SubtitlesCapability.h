#pragma once
#include "App/Platform/CapabilityDescriptor.h"

#include <memory>

class AppSettings;
class CapabilityStateStore;
class SubtitleFileModel;

namespace SubtitlesCapability {
// The Subtitles workspace: the Live page (over the process's one live
// session) and the From File page, whose model is kept in the store so a
// run goes on while the user is elsewhere.
CapabilityDescriptor subtitles(AppSettings& settings, CapabilityStateStore& store);
// The From File model, made on first use.
std::shared_ptr<SubtitleFileModel> fileModel(CapabilityStateStore& store);
} // namespace SubtitlesCapability
