#pragma once
#include "Speech/SubtitleSegment.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <expected>
#include <functional>
#include <optional>
#include <tuple>

class QDateTime;
class QObject;

namespace os {
class UserDefaults;
}

// Runs ffmpeg and whisper-cli for the speech features and reads what they
// print. Every runner is asynchronous: it returns at once and calls its
// handlers on the thread of `context` (the GUI thread). When `context` goes
// away first, the child is stopped and no handler runs.
class WhisperService {
public:
    // The error of the speech features; `description()` is what pages show.
    struct ServiceError {
        enum class Kind { failed, whisperMissing, modelMissing, cannotTranslate, noSpeech };
        Kind kind = Kind::failed;
        QString text; // for `failed`

        static ServiceError failed(const QString& text) { return {Kind::failed, text}; }
        static ServiceError of(Kind kind) { return {kind, {}}; }
        QString description() const;
        bool operator==(const ServiceError&) const = default;
    };

    using ProgressHandler = std::function<void(double)>;
    using SegmentHandler = std::function<void(double start, double end, const QString& text)>;
    using Completion = std::function<void(std::optional<ServiceError>)>;
    using TextCompletion = std::function<void(std::expected<QString, ServiceError>)>;

    // The whisper-cli program: the application's own copy, else the first
    // executable "whisper-cli" (then "whisper-cpp") in the user's and the
    // system's program folders; nothing when there is none. The search path
    // is not consulted.
    static std::optional<QString> whisperExecutableURL();

    // Runs a program (no shell), handing every progress line of its error
    // stream to `progress` and, when given, every printed segment of its
    // standard output to `onSegment`. A non-zero exit fails with the last
    // three non-empty lines of its error stream; success reports progress 1.
    static void run(const QString& program, const QStringList& arguments, QObject* context,
                    ProgressHandler progress, SegmentHandler onSegment, Completion done);
    // Everything the program wrote to one stream; its exit status is not looked at.
    static void runCapturingStdout(const QString& program, const QStringList& arguments, QObject* context,
                                   TextCompletion done);
    static void runCapturingStderr(const QString& program, const QStringList& arguments, QObject* context,
                                   TextCompletion done);
    // Converts a media file into a 16 kHz mono 16-bit WAV in the speech
    // temporary folder; the caller owns (and removes) the file it gets.
    static void prepareAudio(const QString& input, QObject* context, TextCompletion done);
    // Votes the spoken language over up to three excerpts; nothing when no
    // excerpt gave a ballot. Never fails.
    static void detectLanguage(const QString& audio, const QString& model, int threads, QObject* context,
                               std::function<void(std::optional<QString>)> done);

    static QStringList prepareAudioArguments(const QString& input, const QString& output);
    static QStringList detectLanguageArguments(const QString& model, const QString& audio, int threads);
    static QStringList excerptArguments(double start, const QString& audio, const QString& excerpt);

    // Seconds of audio in a WAV file, from its own RIFF chunks; nothing when
    // the file is not a readable PCM WAV.
    static std::optional<double> audioDuration(const QString& path);
    static std::optional<double> parseProgress(const QString& line);
    static std::optional<std::tuple<double, double, QString>> parseSegmentLine(const QString& line);
    static std::optional<double> parseTimestamp(const QString& text);
    static QList<SubtitleSegment> parseSegments(const QByteArray& jsonData);
    static std::optional<SubtitleSegment> segmentFromJSON(const QJsonObject& item);
    static QString meaningfulStderr(const QString& text);
    static double overallProgress(int pass, int passCount, double fraction, double base);
    static void removeTemporaryFile(const QString& path);
    static QString secondsText(double seconds);
    static SubtitleSpeed storedSpeed(const os::UserDefaults& defaults);

    // The private folder (mode 0700) for the speech features' temporary
    // audio and transcripts. It is on disk, not in memory, because prepared
    // audio of a long film runs to hundreds of megabytes.
    static QString temporaryFolder();
    // Removes the files in that folder last changed before `cutoff`: what
    // earlier runs of the application left when they ended without cleaning
    // up. Returns how many went. Blocking: for a worker thread.
    static int sweepLeftovers(const QDateTime& cutoff);
    // Starts that sweep on a worker thread for everything older than now.
    static void sweepLeftoversInBackground();
    // A fresh "<prefix><UUID><suffix>" path in that folder.
    static QString temporaryFile(const QString& prefix, const QString& suffix);
};
