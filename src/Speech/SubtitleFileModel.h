#pragma once
#include "Speech/SubtitleDecodeTracker.h"
#include "Speech/SubtitleSegment.h"
#include "Speech/WhisperModel.h"
#include "Speech/WhisperService.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QString>

#include <expected>
#include <optional>

class QTimer;

// The model behind the From File page: checks that a run can start, then
// prepares the audio, detects the language when asked, runs one or two
// whisper passes and writes SRT subtitles and a transcript under names that
// never replace an existing file. Lives on the GUI thread; every change is
// announced through `changed`.
class SubtitleFileModel : public QObject {
    Q_OBJECT
public:
    struct Output {
        std::optional<QString> englishSRT;
        std::optional<QString> sourceSRT;
        std::optional<QString> transcript;
        int segmentCount = 0;
        bool operator==(const Output&) const = default;
        // The written files, in the order English SRT, source SRT, transcript.
        QStringList files() const;
    };

    explicit SubtitleFileModel(QObject* parent = nullptr);
    ~SubtitleFileModel() override;

    static const QSet<QString>& acceptedExtensions();
    // The active processor count minus 2, never fewer than 4.
    static int threadCount();
    // The arguments of one whisper pass over the prepared audio.
    static QStringList passArguments(const QString& model, const QString& audio, const QString& code, int threads,
                                     const QString& outputBase, bool translate, SubtitleSpeed speed);
    // Writes the subtitle files into `folder`; each takes the first free name
    // ("movie.en.srt", then "movie.en-2.srt", …), compared without regard to
    // letter case, and a file that appears meanwhile is never replaced.
    // Blocking: for a worker thread.
    static std::expected<Output, QString> writeOutputs(const QList<SubtitleSegment>& english,
                                                      const QList<SubtitleSegment>& source, const QString& code,
                                                      const QString& input, const QString& folder);

    // Drops cues that start at or after `duration` and ends the others there
    // (a duration of 0 means unknown: nothing changes).
    static QList<SubtitleSegment> clampedToDuration(const QList<SubtitleSegment>& segments, double duration);

    // State, read by the page.
    std::optional<QString> input() const { return m_input; }
    SubtitleLanguage language() const { return m_language; }
    SubtitleTask task() const { return m_task; }
    SubtitleSpeed speed() const { return m_speed; }
    std::optional<QString> outputFolder() const { return m_outputFolder; }
    bool isRunning() const { return m_isRunning; }
    double progress() const { return m_progress; }
    std::optional<QString> stage() const { return m_stage; }
    std::optional<Output> output() const { return m_output; }
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    QList<SubtitleSegment> previewSegments() const { return m_previewSegments; }
    QList<SubtitleDecodeTracker::Line> recentLines() const { return m_recentLines; }
    double decodedThrough() const { return m_decodedThrough; }
    double duration() const { return m_duration; }
    double elapsed() const { return m_elapsed; }
    std::optional<double> remaining() const { return m_remaining; }
    QString modelChoiceID() const { return m_modelChoiceID; }

    void setInput(const QString& path);
    void clearInput();
    void setLanguage(SubtitleLanguage language);
    void setTask(SubtitleTask task);
    // Also stores the choice for the next start.
    void setSpeed(SubtitleSpeed speed);
    void setOutputFolder(const std::optional<QString>& folder);
    void setModelChoiceID(const QString& id);

    void generate();
    void revealOutputs() const;
    // The subtitles of a run whose files could not be written are kept
    // (until the next run or another input), so they can be saved elsewhere.
    bool hasKeptSubtitles() const { return m_kept.has_value(); }
    // Writes the kept subtitles into `folder` (on a worker), as a run would.
    void saveKeptSubtitles(const QString& folder);
    // How much a run's output folder must take before the run starts: far
    // more than the files of a long film need.
    static constexpr qint64 outputProbeBytes = 1024 * 1024;

    QString modelSummary() const;
    std::optional<QString> translationObjection() const;
    std::optional<QString> progressDetail() const;
    std::optional<std::pair<WhisperModel, QString>> resolvedModel() const;

Q_SIGNALS:
    void changed();
    // A run ended, with or without an output.
    void runFinished();

private:
    struct RunPlan {
        int token = 0;
        QString input;
        QString model;
        SubtitleLanguage language = SubtitleLanguage::autoDetect;
        SubtitleTask task = SubtitleTask::translateToEnglish;
        SubtitleSpeed speed = SubtitleSpeed::faster;
        QString outputFolder;
        QString audio;
        QString code;
        QString prefix;
        double base = 0;
        QList<SubtitleSegment> english;
        QList<SubtitleSegment> source;
        QString resultFile;
    };

    using PassResult = std::expected<QList<SubtitleSegment>, QString>;
    // Reads, parses and removes one pass's JSON result. Blocking: for a worker thread.
    static PassResult readPassResult(const QString& resultFile, double duration);

    bool translating() const { return m_task != SubtitleTask::transcribeSource; }
    void resetProgress();
    void startClock();
    void stopClock();
    void refreshTimes();
    void publishTracker();
    double runClock() const;
    void announce();

    void audioPrepared(std::expected<QString, WhisperService::ServiceError> audio);
    void languageKnown(const std::optional<QString>& detected);
    void startPass(int pass);
    void passFinished(int pass, std::optional<WhisperService::ServiceError> error);
    void passSucceeded(int pass, const QList<SubtitleSegment>& segments);
    void writeFiles();
    void writeInto(const QString& folder);
    void folderChecked(const QString& folder, int error);
    void fail(const QString& message);
    void succeed(const Output& output);
    int passCount() const;
    QString passPhrase(int pass) const;
    void handleProgress(double fraction, int pass, int of, double base);
    void handleSegment(double start, double end, const QString& text, int pass, int of, double base);

    std::optional<QString> m_input;
    SubtitleLanguage m_language = SubtitleLanguage::autoDetect;
    SubtitleTask m_task = SubtitleTask::translateToEnglish;
    SubtitleSpeed m_speed = SubtitleSpeed::faster;
    std::optional<QString> m_outputFolder;
    bool m_isRunning = false;
    double m_progress = 0;
    std::optional<QString> m_stage;
    std::optional<Output> m_output;
    std::optional<QString> m_errorMessage;
    QList<SubtitleSegment> m_previewSegments;
    QList<SubtitleDecodeTracker::Line> m_recentLines;
    double m_decodedThrough = 0;
    double m_duration = 0;
    double m_elapsed = 0;
    std::optional<double> m_remaining;
    SubtitleDecodeTracker m_tracker;
    double m_whisperFraction = 0;
    QElapsedTimer m_startedAt;
    QTimer* m_clock = nullptr;
    QString m_modelChoiceID;

    RunPlan m_run;
    int m_runToken = 0;
    struct Kept {
        QList<SubtitleSegment> english;
        QList<SubtitleSegment> source;
        QString code;
        QString input;
    };
    std::optional<Kept> m_kept;
};
