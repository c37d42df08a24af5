#pragma once
#include "Media/MediaTarget.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <expected>
#include <functional>
#include <optional>

class MediaConvertJobList;

namespace MediaConvertService {
class Handle;
struct Outcome;
} // namespace MediaConvertService

// The one conversion queue of the application: the listed files with their
// states, the chosen target and trim, and the page's message line. Main
// thread only; ffmpeg and ffprobe run as child processes, walks, probes and
// moves on pool threads.
class MediaConvertModel : public QObject {
    Q_OBJECT
public:
    struct Result {
        QString outputPath;
        qint64 outputBytes = 0;
        qint64 inputBytes = 0;
        bool operator==(const Result&) const = default;
    };
    struct State {
        enum class Kind { done, failed, waiting, running, cancelled };
        Kind kind = Kind::waiting;
        Result result;   // done
        QString message; // failed
        bool operator==(const State&) const = default;
        static State done(Result r) { return {Kind::done, std::move(r), {}}; }
        static State failed(QString m) { return {Kind::failed, {}, std::move(m)}; }
        static State waiting() { return {Kind::waiting, {}, {}}; }
        static State running() { return {Kind::running, {}, {}}; }
        static State cancelled() { return {Kind::cancelled, {}, {}}; }
    };
    struct Job {
        QUuid id;
        QString path;
        State state;
        double progress = 0;
        std::optional<double> durationSeconds;
        // The source's size as it was listed; nothing when not known.
        std::optional<qint64> sourceBytes;
        // A running job whose Cancel was pressed: ffmpeg is being stopped.
        bool cancelling = false;
        bool operator==(const Job&) const = default;
    };
    // A file ready to be listed: read and keyed off the GUI thread.
    struct ListedFile {
        QString path;
        QString key;
        std::optional<qint64> bytes;
    };
    enum class MoveOutcome { moved, destinationExists, failed };
    struct Move {
        MoveOutcome outcome = MoveOutcome::failed;
        QString message;
    };

    // The list holds at most this many files; what is added beyond is said
    // in a sentence, not listed.
    static constexpr int listLimit = 1000;
    // Times above this many seconds (about 115 days) are not times at all.
    static constexpr double maximumSeconds = 1e7;

    // The application's queue, made on first use.
    static MediaConvertModel& shared();

    explicit MediaConvertModel(QObject* parent = nullptr);
    ~MediaConvertModel() override;

    // --- State the page reads ---
    const QList<Job>& jobs() const { return m_jobs; }
    // The jobs as rows for a list view; told of every change, row by row.
    MediaConvertJobList* jobList() const { return m_jobList; }
    const Job* job(const QUuid& id) const;
    MediaTarget target() const { return m_target; }
    void setTarget(MediaTarget target);
    bool trimEnabled() const { return m_trimEnabled; }
    void setTrimEnabled(bool enabled);
    QString trimStartText() const { return m_trimStartText; }
    void setTrimStartText(const QString& text);
    QString trimEndText() const { return m_trimEndText; }
    void setTrimEndText(const QString& text);
    bool isConverting() const { return m_isConverting; }
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    bool hasPendingReads() const { return !m_pendingReads.isEmpty(); }

    int count(State::Kind kind) const;
    int doneCount() const { return count(State::Kind::done); }
    int failedCount() const { return count(State::Kind::failed); }
    int waitingCount() const { return count(State::Kind::waiting); }
    int runningCount() const { return count(State::Kind::running); }
    int cancelledCount() const { return count(State::Kind::cancelled); }
    double overallProgress() const;
    std::optional<double> singleJobDuration() const;
    std::optional<TrimRange> trimRange() const;

    static const QSet<QString>& acceptedExtensions();

    // --- Actions ---
    QUuid beginReading();
    void add(const QStringList& paths, const QUuid& token);
    // Lists files (blocking: keys them on the calling thread).
    void appendJobs(const QStringList& paths);
    void appendListed(const QList<ListedFile>& files);
    void convertAll();
    void stopAfterCurrent();
    void cancelAll();
    void cancel(const QUuid& id);
    void remove(const QUuid& id);
    void clearAll();
    void clearFinished();
    void resetTrim();
    // The finished outputs, in list order (the page shows them in the file manager).
    QStringList doneOutputs() const;
    // Quitting: stop every ffmpeg (killed after 2 s), put completed outputs in
    // place and delete the other working files. Blocks for at most about 2 s.
    void applicationWillTerminate();
    // Tests set up a list in given states (the page's texts).
    void setJobsForTesting(const QList<Job>& jobs);
    // Tests shorten the 30 s after which a read counts as slow.
    void setSlowReadDelayMs(int ms) { m_slowReadDelayMs = ms; }

    // --- Rules (pure or file system only; any thread) ---
    static std::optional<double> parseTimecode(const QString& text);
    static QString durationText(double seconds);
    static QString outputFileName(const QString& sourcePath, MediaTarget target, bool trimming);
    static QString numberedName(const QString& name, const QSet<QString>& avoidingLowered);
    static QString temporaryName(const QString& finalName, const QString& token);
    static bool isLeftoverName(const QString& fileName);
    static Move moveWithoutReplacing(const QString& from, const QString& to);
    // The path the file landed at, or why it could not be moved, in the
    // drive's terms ("The drive is read-only.").
    static std::expected<QString, QString> moveIntoFreeName(const QString& from, const QString& preferred);
    static bool volumeIsCaseSensitive(const QString& path);
    static bool isSameFile(const QString& a, const QString& b);
    static qint64 fileSize(const QString& path);
    static QStringList expandMediaFiles(const QStringList& paths, const QSet<QString>& accepted);
    // Keys and sizes for listing. Blocking: for a worker thread.
    static QList<ListedFile> listed(const QStringList& files);
    // The lowered names of each folder's entries. Blocking: for a worker thread.
    static QHash<QString, QSet<QString>> folderNames(const QSet<QString>& folders);
    // The key a listed file is known by (duplicates share it).
    static QString fileKey(const QString& path);

Q_SIGNALS:
    // Anything the page shows changed (the page coalesces).
    void changed();
    // One job's progress moved (frequent; the page coalesces).
    void progressChanged(const QUuid& id);

private:
    void setIsConverting(bool converting);
    void setErrorMessage(const std::optional<QString>& message);
    Job* findJob(const QUuid& id);
    // Tells the list view that the job's row (or every row) shows something new.
    void jobChanged(const QUuid& id, const QList<int>& roles = {});
    void everyJobChanged(const QList<int>& roles = {});
    void startNextJobs();
    void beginRun();
    void runJob(const QUuid& id);
    void startConversion(const QUuid& id, std::optional<double> total);
    void conversionEnded(const QUuid& id, const MediaConvertService::Outcome& outcome);
    void finishJob(const QUuid& id, const State& state);
    void discardWorkingFile(const QUuid& id);
    QString claimFinalName(const QString& sourcePath);
    void probeDuration(const QUuid& id);

    QList<Job> m_jobs;
    MediaConvertJobList* m_jobList;
    MediaTarget m_target = MediaTarget::mp3;
    bool m_trimEnabled = false;
    QString m_trimStartText;
    QString m_trimEndText;
    bool m_isConverting = false;
    std::optional<QString> m_errorMessage;
    bool m_stopRequested = false;
    QHash<QUuid, MediaConvertService::Handle*> m_handles;
    QHash<QString, QSet<QString>> m_takenNames;
    MediaTarget m_runTarget = MediaTarget::mp3;
    std::optional<TrimRange> m_runTrim;
    struct Working {
        QString file;
        QString finalPath;
    };
    QHash<QUuid, Working> m_working;
    // Listing probes still running, and jobs that wait for theirs to start.
    QSet<QUuid> m_probing;
    QSet<QUuid> m_awaitingProbe;
    QSet<QUuid> m_pendingReads;
    QSet<QUuid> m_slowReads;
    QList<ListedFile> m_heldFiles;
    // Each listed job's key, and the set of them, for duplicates.
    QHash<QUuid, QString> m_keyOf;
    QSet<QString> m_keys;
    // Where the search for the next waiting job resumes, and whether a
    // search is under way (a job that fails at once must not recurse).
    qsizetype m_nextWaiting = 0;
    bool m_startingJobs = false;
    // The folders of a run are being read before its first job starts.
    bool m_readingFolders = false;
    quint64 m_runNumber = 0;
    bool m_quitting = false;
    int m_slowReadDelayMs = 30000;
};
