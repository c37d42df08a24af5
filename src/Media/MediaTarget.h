#pragma once
#include "OS/RawEnum.h"

#include <QList>
#include <QString>
#include <QStringList>

// What a file is converted into. The raw values are the case names.
enum class MediaTarget { mp3, m4a, mp4H264, mp4HEVC, gif, keep };

template <>
struct os::RawEnum<MediaTarget> {
    static constexpr std::pair<MediaTarget, std::string_view> table[] = {
        {MediaTarget::mp3, "mp3"},         {MediaTarget::m4a, "m4a"}, {MediaTarget::mp4H264, "mp4H264"},
        {MediaTarget::mp4HEVC, "mp4HEVC"}, {MediaTarget::gif, "gif"}, {MediaTarget::keep, "keep"}};
};

namespace MediaTargets {
// Every target, in the order the page offers them.
const QList<MediaTarget>& all();
// The output extension; empty for `keep`, which keeps the source's own.
QString outputExtension(MediaTarget target);
// ffmpeg's arguments for the target, between the input and the output path.
const QStringList& arguments(MediaTarget target);
// The chip label on the page.
QString label(MediaTarget target);
// How many jobs of this target may run at once (the heavy encoders run alone).
int concurrencyLimit(MediaTarget target);
} // namespace MediaTargets

// The kept span of a source, in seconds from its start.
struct TrimRange {
    double startSeconds = 0;
    double endSeconds = 0;

    // Only a range with start >= 0 and end after start is used (NaN never is).
    bool applies() const { return startSeconds >= 0 && endSeconds > startSeconds; }
    bool operator==(const TrimRange&) const = default;
};
