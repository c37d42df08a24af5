#pragma once
#include "Media/MediaTarget.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <optional>

namespace os {
class ChildProcess;
struct ChildResult;
} // namespace os

// What runs ffmpeg and ffprobe for the converter.
namespace MediaConvertService {

enum class ServiceError { failed, ffmpegMissing, outputExists };
// The sentence shown for an error; `detail` is the failure text of `failed`.
QString errorText(ServiceError error, const QString& detail = {});

// ffmpeg's whole argument list for one conversion.
QStringList arguments(const QString& input, const QString& output, MediaTarget target,
                      const std::optional<TrimRange>& trim);
// "HH:MM:SS.mmm" for "-ss" and "-to"; negative, non-finite or absurd values give 0.
QString timestamp(double seconds);

// The media duration in seconds as ffprobe reports it, or nothing. Blocks:
// worker threads only.
std::optional<double> probeDuration(const QString& path);
// ffprobe beside the managed tools, else beside the ffmpeg found.
std::optional<QString> ffprobePath();

// The fraction of `totalSeconds` that the first "time=" of a line reached.
std::optional<double> progressFromLine(const QString& line, std::optional<double> totalSeconds);

// How one ffmpeg run ended.
struct Outcome {
    enum class Kind { succeeded, cancelled, outputExists, failed };
    Kind kind = Kind::failed;
    QString message; // for `failed`: the sentence to show
};
// Classifies a finished run: success, a stop we asked for, ffmpeg refusing
// to overwrite exactly our working file, or a failure: a drive's limit, a
// source that is no readable media file or lacks the track the target
// needs (told by the source's name), else ffmpeg's last lines.
Outcome outcome(const os::ChildResult& result, const QString& workingPath, const QString& sourcePath = {});

// One conversion in flight: cancel it from anywhere on the main thread,
// before or while ffmpeg runs. Cancelling terminates ffmpeg's process group
// and kills it 3 s later.
class Handle : public QObject {
    Q_OBJECT
public:
    explicit Handle(QObject* parent = nullptr);
    ~Handle() override;

    // Starts ffmpeg unless already cancelled (then `ended` says cancelled).
    void start(const QString& ffmpeg, const QStringList& arguments, const QString& sourcePath,
               const QString& workingPath, std::optional<double> totalSeconds);
    void cancel();
    // The length progress is measured against, when it is known only later.
    void setTotalSeconds(std::optional<double> totalSeconds) { m_total = totalSeconds; }
    // Kills ffmpeg's group at once (quitting).
    void kill();

    bool isCancelled() const { return m_cancelled; }
    // ffmpeg exited by itself with status 0: the working file is complete.
    bool isFinished() const { return m_finished; }
    bool isRunning() const;
    qint64 processID() const;

Q_SIGNALS:
    void progress(double fraction);
    void ended(const MediaConvertService::Outcome& outcome);

private:
    QPointer<os::ChildProcess> m_child;
    quint64 m_runID = 0;
    QString m_sourcePath;
    QString m_workingPath;
    std::optional<double> m_total;
    bool m_cancelled = false;
    bool m_finished = false;
};

} // namespace MediaConvertService
