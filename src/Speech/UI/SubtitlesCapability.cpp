#include "Speech/UI/SubtitlesCapability.h"

#include "Speech/UI/FileSubtitlesView.h"
#include "Speech/LiveSubtitleSession.h"
#include "Speech/UI/LiveSubtitlesView.h"

CapabilityDescriptor SubtitlesCapability::subtitles(AppSettings&, CapabilityStateStore&)
{
    CapabilityDestination live{QStringLiteral("subtitles.live"), QStringLiteral("Live"),
                               QStringLiteral("waveform.badge.mic"), []() -> QWidget* {
                                   // The one session, made the first time the page is shown.
                                   return new LiveSubtitlesView(LiveSubtitleSession::shared());
                               }};
    CapabilityDestination file{QStringLiteral("subtitles.file"), QStringLiteral("From File"),
                               QStringLiteral("doc.text.magnifyingglass"),
                               []() -> QWidget* { return new FileSubtitlesView; }};
    return {QStringLiteral("subtitles"), QStringLiteral("Subtitles"), QStringLiteral("captions.bubble"),
            CapabilityCategory::media, LaunchBehavior::lazy(), {live, file}};
}
