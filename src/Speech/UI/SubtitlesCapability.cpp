#include "Speech/UI/SubtitlesCapability.h"

#include "Speech/UI/FileSubtitlesView.h"
#include "App/CapabilityStateStore.h"
#include "Speech/LiveSubtitleSession.h"
#include "Speech/SubtitleFileModel.h"
#include "Speech/WhisperService.h"
#include "Speech/UI/LiveSubtitlesView.h"

std::shared_ptr<SubtitleFileModel> SubtitlesCapability::fileModel(CapabilityStateStore& store)
{
    return store.getOrCreate<SubtitleFileModel>(QStringLiteral("subtitles.file-model"));
}

CapabilityDescriptor SubtitlesCapability::subtitles(AppSettings&, CapabilityStateStore& store)
{
    // What an earlier run of the application left in the speech temporary
    // folder (prepared audio runs to about 115 MB an hour) goes now.
    WhisperService::sweepLeftoversInBackground();
    CapabilityDestination live{QStringLiteral("subtitles.live"), QStringLiteral("Live"),
                               QStringLiteral("waveform.badge.mic"), []() -> QWidget* {
                                   // The one session, made the first time the page is shown.
                                   return new LiveSubtitlesView(LiveSubtitleSession::shared());
                               }};
    CapabilityDestination file{QStringLiteral("subtitles.file"), QStringLiteral("From File"),
                               QStringLiteral("doc.text.magnifyingglass"),
                               [&store]() -> QWidget* { return new FileSubtitlesView(fileModel(store)); }};
    return {QStringLiteral("subtitles"), QStringLiteral("Subtitles"), QStringLiteral("captions.bubble"),
            CapabilityCategory::media, LaunchBehavior::lazy(), {live, file}};
}
