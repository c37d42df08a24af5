#pragma once
#include "Speech/AudioTapCapture.h"
#include "Speech/SubtitleSegment.h"
#include "Speech/WhisperModel.h"

#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <expected>
#include <optional>
#include <utility>

class CaptionOverlay;
class QTimer;
class SubtitleOverlayModel;

// Captions whatever this computer is playing, while it plays: the system-audio
// tap delivers overlapping chunks, whisper-cli transcribes one at a time (chunks
// arriving meanwhile are dropped, so the delay stays bounded), every line
// becomes a caption in the overlay and a timed segment, and an SRT and text
// pair in Documents is rewritten after each new line. One per process.
class LiveSubtitleSession : public QObject {
    Q_OBJECT
public:
    // The files a save wrote. The text twin takes a free name when a file of
    // its name is there already, so `textRenamed` says whether it did.
    struct SavedFiles {
        QString srt;
        QString text;
        bool srtRenamed = false; // the name chosen lacked ".srt" and name.srt was taken
        bool textRenamed = false;
    };

    static inline const QString autosaveFolderName = QStringLiteral("QOR Live Captions");

    explicit LiveSubtitleSession(QObject* parent = nullptr);
    ~LiveSubtitleSession() override; // stops the capture first

    // The process's one session, made on first use.
    static LiveSubtitleSession& shared();

    bool isRunning() const { return m_running; }
    // The sound server is being asked for the recording (up to 3 s, off the
    // GUI thread); the run begins, or the failure is said, when it answers.
    bool isStarting() const { return m_starting; }
    const CaptionRoll& captions() const { return m_captions; }
    std::optional<QString> statusMessage() const { return m_statusMessage; }
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    int transcribedChunks() const { return m_transcribedChunks; }
    int droppedChunks() const { return m_droppedChunks; }
    int silentChunks() const { return m_silentChunks; }
    const QList<SubtitleSegment>& sessionSegments() const { return m_segments; }
    std::optional<QString> autosaveURL() const { return m_autosaveURL; }
    std::optional<QString> autosaveError() const { return m_autosaveError; }
    SubtitleLanguage language() const { return m_language; }
    void setLanguage(SubtitleLanguage language);
    bool translateToEnglish() const { return m_translateToEnglish; }
    void setTranslateToEnglish(bool on);
    QString modelChoiceID() const { return m_modelChoiceID; }
    void setModelChoiceID(const QString& id);
    double saveOffsetSeconds() const { return m_saveOffsetSeconds; }
    // Rewrites the autosave when the value changes (also after a stop).
    void setSaveOffsetSeconds(double seconds);

    AudioTapCapture& capture() { return m_capture; }
    QDateTime sessionStart() const { return m_sessionStart; }
    // The number of the current (or last) run; every successful start counts one up.
    quint64 currentRun() const { return m_run; }
    // The caption text and lock the overlay draws; there with or without a window.
    SubtitleOverlayModel* overlayModel() const { return m_overlayModel; }
    // The window layer's overlay over `overlayModel()`; the session does not own it.
    void setOverlay(CaptionOverlay* overlay) { m_overlay = overlay; }
    CaptionOverlay* overlay() const { return m_overlay; }

    std::optional<std::pair<WhisperModel, QString>> resolvedModel() const;
    QString modelSummary() const;
    // The segments as saved: non-speech dropped, repeats collapsed, shifted.
    QList<SubtitleSegment> shiftedSegments() const;
    std::optional<QString> shiftedSpanText() const;

    // Starts listening; returns at once (see isStarting()).
    void start();
    void stop();
    // One chunk file from the tap; the session deletes it when done.
    void handleChunk(const QString& chunkPath);
    void noteSilentChunk();
    // The recognised text of one chunk of run `run`, `chunkTime` seconds into it.
    void handleTranscript(const QString& text, double chunkTime, quint64 run);

    // Rewrites the autosave pair a moment later on a worker thread, so a
    // burst of lines costs one write; a failure shows in autosaveError().
    void scheduleAutosave();
    // Starts the rewrite now (stop, quit, offset change).
    void flushAutosave();
    // No autosave write is waiting or running.
    bool autosaveIdle() const;
    static QString autosaveFolder();
    // "live-captions <MM-dd-yyyy hhmm>.srt" in the autosave folder, the first
    // free name (stem-2, stem-3, …) when that SRT or its text twin exists.
    // Names in `pending` (files about to be written) count as taken.
    static QString newAutosaveURL(const QDateTime& now = QDateTime::currentDateTime(),
                                  const QSet<QString>& pending = {});
    // Writes the shifted session as SRT at `path` (".srt" added when it lacks
    // it) and as plain text beside it under the same stem; never replaces an
    // existing text file. The error is a sentence.
    std::expected<SavedFiles, QString> save(const QString& path) const;
    // save() on a worker: the segments are taken now, the folder is read and
    // the files written off the GUI thread; `done` hears how it went on
    // `context`'s thread (not at all once `context` is gone).
    void saveInBackground(const QString& path, QObject* context,
                          std::function<void(const std::expected<SavedFiles, QString>&)> done) const;
    void revealAutosave() const;
    static QString statusLine(const WhisperModel& model, bool translating, double chunkSeconds);

    void toggleOverlay();
    void toggleOverlayLock();
    // Tells observers that something not published changed (the overlay's state).
    void announceChange() { Q_EMIT changed(); }

    // The engine's arguments for one chunk, tuned for speed.
    static QStringList transcriptionArguments(const QString& model, const QString& chunk,
                                              SubtitleLanguage language, int threads, bool translate);
    // Processor cores less two, at least 4.
    static int transcriptionThreads();

    static QString fallingBehindText();
    static QString notHearingText();
    static QString stillHearingNothingText();

Q_SIGNALS:
    // Any published value changed.
    void changed();

private:
    void captureStarted(const std::expected<void, AudioTapCapture::CaptureError>& started, const QString& modelPath,
                        const QString& status);
    void transcribe(const QString& chunkPath, const QString& modelPath, SubtitleLanguage language, bool translate,
                    double chunkTime, quint64 run);
    void finishChunk(const QString& chunkPath, quint64 run);
    void setOverlayText(const QString& text);
    struct AutosaveSnapshot {
        QString url;
        QByteArray srt;
        QByteArray text;
    };
    void startNextAutosave();
    // Writes one pair; the failure as a sentence. Blocking: for a worker thread.
    static std::optional<QString> writeAutosavePair(const AutosaveSnapshot& snapshot);
    // What save() does with the segments it took. Blocking: for a worker.
    static std::expected<SavedFiles, QString> writeSession(const QString& path, const QList<SubtitleSegment>& segments);

    AudioTapCapture m_capture;
    SubtitleOverlayModel* m_overlayModel;
    CaptionOverlay* m_overlay = nullptr;

    bool m_running = false;
    // A start is waiting for the sound server; the capture belongs to the
    // worker until it answers. A stop meanwhile ends the run as it begins.
    bool m_starting = false;
    bool m_stopWhenStarted = false;
    QFuture<std::expected<void, AudioTapCapture::CaptureError>> m_starter;
    CaptionRoll m_captions;
    std::optional<QString> m_statusMessage;
    std::optional<QString> m_errorMessage;
    int m_transcribedChunks = 0;
    int m_droppedChunks = 0;
    int m_silentChunks = 0;
    QList<SubtitleSegment> m_segments;
    std::optional<QString> m_autosaveURL;
    std::optional<QString> m_autosaveError;
    SubtitleLanguage m_language = SubtitleLanguage::autoDetect;
    bool m_translateToEnglish = true;
    QString m_modelChoiceID;
    double m_saveOffsetSeconds = 0;
    QTimer* m_autosaveTimer;
    QList<AutosaveSnapshot> m_autosaveQueue; // at most one per file, newest content
    bool m_autosaveInFlight = false;
    QString m_autosaveWriting; // the file the running write is for

    // The run whose chunk the engine is transcribing; none when it is free.
    std::optional<quint64> m_transcribingRun;
    QDateTime m_sessionStart = QDateTime::currentDateTimeUtc();
    // Counts successful starts; a transcription carries the run it belongs to,
    // so one still in flight when the next run starts is dropped there.
    quint64 m_run = 0;
    QString m_runModelPath; // fixed for a whole run
};
