/*
 * Runs live captioning: chunks recorded by the capture are posted from its reader thread to this
 * object's thread, transcribed one at a time per run by an external program, and turned into
 * overlay lines and timed segments. start() gives the blocking connection to a worker and
 * captureStarted() completes or abandons it. A run number, raised at each successful start, tells
 * late results from current ones. The segments feed two ways of saving an SRT file with a
 * plain-text twin: an autosave queue with one write in flight, and a save to a chosen path.
 */
#include "Speech/LiveSubtitleSession.h"

#include "OS/Desktop.h"
#include "OS/Files.h"
#include "OS/FutureCall.h"
#include "OS/Paths.h"
#include "Speech/CaptionOverlay.h"
#include "Speech/SubtitleOverlayModel.h"
#include "Speech/WhisperService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <QSet>
#include <QThread>

#include <cerrno>
#include <cmath>

namespace {

// completeBaseName() cuts only the last suffix, so "talk.v2.srt" is paired with "talk.v2.txt" in
// the same folder.
QString textTwin(const QString& srtPath)
{
    const QFileInfo info(srtPath);
    return info.dir().filePath(info.completeBaseName() + QStringLiteral(".txt"));
}

// Hidden and system entries are listed too, because a name they hold is just as taken. A folder
// that doesn't exist yet gives an empty set.
QSet<QString> namesIn(const QString& folder)
{
    const QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                     QDir::NoDotAndDotDot);
    return QSet<QString>(names.begin(), names.end());
}

} // namespace

LiveSubtitleSession::LiveSubtitleSession(QObject* parent)
    : QObject(parent)
    , m_overlayModel(new SubtitleOverlayModel(this))
    , m_autosaveTimer(new QTimer(this))
{
    // Lines arrive every few seconds; their rewrites are gathered and done off the GUI thread.
    m_autosaveTimer->setSingleShot(true);
    m_autosaveTimer->setInterval(2000);
    connect(m_autosaveTimer, &QTimer::timeout, this, &LiveSubtitleSession::flushAutosave);
    m_capture.chunkSeconds = 5.0;
    m_capture.overlapSeconds = 0.6;
}

LiveSubtitleSession::~LiveSubtitleSession()
{
    // A start still asking the sound server uses the capture: it ends within
    // its time limit. The reader thread posts to this object; it is gone once
    // the capture stops.
    m_starter.waitForFinished();
    m_capture.stop();
}

LiveSubtitleSession& LiveSubtitleSession::shared()
{
    // Lives until the process ends; a running capture ends with the
    // application, so the autosave gets its last rewrite.
    static LiveSubtitleSession* session = [] {
        auto* made = new LiveSubtitleSession;
        if (QCoreApplication* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, made, [made] { made->stop(); });
        return made;
    }();
    return *session;
}

// Takes effect in a running session from the next chunk on, because handleChunk() reads the
// language for each chunk it hands over. The same goes for translation; the model stays the one
// the run started with.
void LiveSubtitleSession::setLanguage(SubtitleLanguage language)
{
    if (language == m_language)
        return;
    m_language = language;
    Q_EMIT changed();
}

void LiveSubtitleSession::setTranslateToEnglish(bool on)
{
    if (on == m_translateToEnglish)
        return;
    m_translateToEnglish = on;
    Q_EMIT changed();
}

void LiveSubtitleSession::setModelChoiceID(const QString& id)
{
    if (id == m_modelChoiceID)
        return;
    m_modelChoiceID = id;
    Q_EMIT changed();
}

void LiveSubtitleSession::setSaveOffsetSeconds(double seconds)
{
    const double old = m_saveOffsetSeconds;
    m_saveOffsetSeconds = seconds;
    // The offset also applies to lines already saved, so the autosave is rewritten at once instead
    // of waiting for the timer. Setting the same value again writes nothing.
    if (std::isnan(seconds) || seconds != old)
        flushAutosave();
    Q_EMIT changed();
}

// A chosen model that is no longer installed isn't an error: the search finds nothing and the
// automatic choice takes over.
std::optional<std::pair<WhisperModel, QString>> LiveSubtitleSession::resolvedModel() const
{
    if (!m_modelChoiceID.isEmpty()) {
        for (const auto& installed : WhisperModel::installed()) {
            if (installed.first.id == m_modelChoiceID)
                return installed;
        }
    }
    return WhisperModel::automaticChoice(m_translateToEnglish, true);
}

QString LiveSubtitleSession::modelSummary() const
{
    const auto model = resolvedModel();
    if (!model) {
        if (WhisperModel::noInstalledModelCanTranslate() && m_translateToEnglish)
            return QStringLiteral("No installed model can translate — Settings › Tools");
        return QStringLiteral("No model installed — Settings › Tools");
    }
    return WhisperModel::choiceRationale(*model, m_translateToEnglish, m_modelChoiceID.isEmpty());
}

// m_segments keeps the unshifted times and the offset is applied to a copy, so offsets replace
// each other: setting 2 and then 3 shifts by 3, not 5. Non-speech goes first, so that lines on
// either side of a dropped one are neighbours when repeats are collapsed.
QList<SubtitleSegment> LiveSubtitleSession::shiftedSegments() const
{
    return SubtitleSegment::shifted(
        SubtitleSegment::collapsingRepeats(SubtitleSegment::droppingNonSpeech(m_segments)), m_saveOffsetSeconds);
}

// Covers the lines as they would be saved, after filtering and shifting, so it is empty when
// segments exist but none of them survives the filter.
std::optional<QString> LiveSubtitleSession::shiftedSpanText() const
{
    const QList<SubtitleSegment> segments = shiftedSegments();
    if (segments.isEmpty())
        return std::nullopt;
    return SubtitleSegment::srtTimestamp(segments.first().start, QStringLiteral(",")) + QStringLiteral(" → ") +
           SubtitleSegment::srtTimestamp(segments.last().end, QStringLiteral(","));
}

QString LiveSubtitleSession::statusLine(const WhisperModel& model, bool translating, double chunkSeconds)
{
    // With chunks of 5.0 s, n is 5: a live-capable model is announced as about 5 seconds behind,
    // any other as about 10.
    const long n = std::lround(chunkSeconds);
    if (model.liveCapable)
        return QStringLiteral("Listening — captions appear about %1 seconds behind speech.").arg(n);
    QString line = QStringLiteral("Listening. %1 needs about %2 seconds to catch up, so captions run that far "
                                  "behind speech.")
                       .arg(model.displayName)
                       .arg(2 * n);
    if (translating)
        line += QStringLiteral(" It is the only installed model that can translate to English, so this delay is "
                               "the cost of English subtitles.");
    else
        line += QStringLiteral(" For original-language transcripts, Large v3 Turbo in Settings › Tools is quicker.");
    return line;
}

QString LiveSubtitleSession::fallingBehindText()
{
    return QStringLiteral("Falling behind — more audio is arriving than this model can keep up with, so lines are "
                          "being skipped. A smaller model in Settings › Tools would keep up; check it can still do "
                          "the job you have selected.");
}

QString LiveSubtitleSession::notHearingText()
{
    return QStringLiteral("Not hearing any audio yet. Live captions listen to what this computer is playing — "
                          "start playback, and check the volume isn't muted.");
}

QString LiveSubtitleSession::stillHearingNothingText()
{
    return QStringLiteral("Still hearing nothing. The sound server returns silence rather than an error when "
                          "nothing reaches the default output — check that playback goes to the default output "
                          "device and that it isn't muted.");
}

// The executable, the translation request and the model are checked before anything is cleared, so
// a refused start leaves the last run's lines, segments and autosave path as they were and only
// sets the error message.
void LiveSubtitleSession::start()
{
    if (m_running || m_starting)
        return;
    m_errorMessage.reset();
    Q_EMIT changed();

    if (!WhisperService::whisperExecutableURL()) {
        m_errorMessage = WhisperService::ServiceError::of(WhisperService::ServiceError::Kind::whisperMissing)
                             .description();
        Q_EMIT changed();
        return;
    }
    const std::optional<QString> choice =
        m_modelChoiceID.isEmpty() ? std::nullopt : std::optional<QString>(m_modelChoiceID);
    if (const auto objection = WhisperModel::translationObjection(choice, m_translateToEnglish)) {
        m_errorMessage = *objection;
        Q_EMIT changed();
        return;
    }
    const auto model = resolvedModel();
    if (!model) {
        const bool cannotTranslate = m_translateToEnglish && WhisperModel::noInstalledModelCanTranslate();
        m_errorMessage = WhisperService::ServiceError::of(cannotTranslate
                                                              ? WhisperService::ServiceError::Kind::cannotTranslate
                                                              : WhisperService::ServiceError::Kind::modelMissing)
                             .description();
        Q_EMIT changed();
        return;
    }

    // A late line of the last run still goes into that run's files.
    if (m_autosaveTimer->isActive())
        flushAutosave();
    // Must come after the flush above, which copies the old segments into its snapshot. Cleared
    // earlier, the last run's files would be rewritten without their lines.
    m_captions.lines.clear();
    m_segments.clear();
    m_transcribedChunks = 0;
    m_droppedChunks = 0;
    m_silentChunks = 0;
    m_autosaveError.reset();
    // The last runs' files may still be on their way to the disk.
    QSet<QString> pending;
    // The names come from the last run's path, the write in flight and, below, the queue. A
    // listing of the folder might not show them yet, and the new run could then take a name that
    // an older snapshot is about to write.
    for (const QString& url : {m_autosaveURL.value_or(QString()), m_autosaveWriting}) {
        if (!url.isEmpty())
            pending << QFileInfo(url).fileName() << QFileInfo(textTwin(url)).fileName();
    }
    for (const AutosaveSnapshot& queued : std::as_const(m_autosaveQueue))
        pending << QFileInfo(queued.url).fileName() << QFileInfo(textTwin(queued.url)).fileName();
    m_autosaveURL = newAutosaveURL(QDateTime::currentDateTime(), pending);
    const QString status = statusLine(model->first, m_translateToEnglish, m_capture.chunkSeconds);

    // The tap calls these on its reader thread; the work happens here, on ours.
    // The capture stops (joining that thread) before this object goes away.
    m_capture.onSilentChunk = [this] {
        QMetaObject::invokeMethod(this, [this] { noteSilentChunk(); }, Qt::QueuedConnection);
    };
    // Path and status text are fixed here and travel to captureStarted(), so a model chosen while
    // the sound server is still answering doesn't change this run.
    const QString modelPath = model->second;
    auto onChunk = [this](const QString& chunk) {
        QMetaObject::invokeMethod(
            this,
            [this, chunk] {
                // A call posted before stop() can get its turn after it. The chunk file still has
                // to be deleted then, as its path is known only here.
                if (!m_running) {
                    WhisperService::removeTemporaryFile(chunk);
                    return;
                }
                handleChunk(chunk);
            },
            Qt::QueuedConnection);
    };
    // Connecting waits for the sound server (up to its time limit): on a
    // worker, so the window keeps turning meanwhile.
    m_starting = true;
    m_stopWhenStarted = false;
    // The worker holds a bare pointer to a member; it stays valid because the destructor waits for
    // m_starter before the capture goes away.
    AudioTapCapture* capture = &m_capture;
    m_starter = QtConcurrent::run([capture, onChunk] { return capture->start(onChunk); });
    os::whenFinished(this, m_starter,
                     [this, modelPath, status](const std::expected<void, AudioTapCapture::CaptureError>& started) {
        captureStarted(started, modelPath, status);
    });
    Q_EMIT changed();
}

void LiveSubtitleSession::captureStarted(const std::expected<void, AudioTapCapture::CaptureError>& started,
                                         const QString& modelPath, const QString& status)
{
    m_starting = false;
    // A failed start reports its error even when stop() was called in the meantime; a successful
    // one is undone without a message.
    if (!started || m_stopWhenStarted) {
        if (started)
            m_capture.stop(); // stopped while the server was answering
        else
            m_errorMessage = started.error().message();
        m_stopWhenStarted = false;
        m_statusMessage.reset();
        // Without a path, scheduleAutosave() and flushAutosave() do nothing until the next start
        // sets one.
        m_autosaveURL.reset();
        Q_EMIT changed();
        return;
    }
    // From here on, transcripts carrying an older number are dropped, and a transcription still
    // busy for an older run no longer makes this run's chunks wait.
    ++m_run;
    // Chunk times count from here, when the sound starts to arrive.
    m_sessionStart = QDateTime::currentDateTimeUtc();
    m_statusMessage = status;
    m_runModelPath = modelPath;
    m_running = true;
    if (m_overlay)
        m_overlay->show();
    setOverlayText(QStringLiteral("Listening…"));
    Q_EMIT changed();
}

void LiveSubtitleSession::stop()
{
    // The capture's start() may still be running on the worker and must not overlap with its
    // stop(). The wish is only noted here, and captureStarted() carries it out.
    if (m_starting) {
        m_stopWhenStarted = true;
        return;
    }
    if (!m_running)
        return;
    m_capture.stop();
    m_running = false;
    m_statusMessage.reset();
    if (m_overlay)
        m_overlay->hide();
    // Writes what is there now. m_run and the autosave path stay as they are, so a transcription
    // still under way can add its last line afterwards and start the timer for one more rewrite.
    flushAutosave();
    Q_EMIT changed();
}

void LiveSubtitleSession::handleChunk(const QString& chunkPath)
{
    if (!m_running) {
        WhisperService::removeTemporaryFile(chunkPath);
        return;
    }
    // Only this run's transcription makes its chunks wait: one left over from
    // a stopped run is finishing for that run, and its result is dropped here.
    if (m_transcribingRun == m_run) {
        // A chunk that arrives while the previous one is being transcribed is dropped, not queued,
        // so a slow model loses lines but its delay doesn't keep growing.
        ++m_droppedChunks;
        WhisperService::removeTemporaryFile(chunkPath);
        Q_EMIT changed();
        return;
    }
    // Taken when the chunk arrives, before transcription, so a slow model doesn't push the line's
    // times later. Both ends are in UTC, so a daylight saving change can't shift them.
    const double chunkTime = double(m_sessionStart.msecsTo(QDateTime::currentDateTimeUtc())) / 1000.0;
    // Set before the call, because transcribe() can fail at once and then clears the mark itself.
    m_transcribingRun = m_run;
    transcribe(chunkPath, m_runModelPath, m_language, m_translateToEnglish, chunkTime, m_run);
}

// A single beam and a single candidate favour speed over accuracy, and a context of 0 keeps text
// from earlier audio out of the decoding. Timestamps are switched off because each line gets its
// times from the chunk's arrival, which leaves plain text on stdout.
QStringList LiveSubtitleSession::transcriptionArguments(const QString& model, const QString& chunk,
                                                        SubtitleLanguage language, int threads, bool translate)
{
    QStringList arguments{QStringLiteral("--model"),       model,
                          QStringLiteral("--file"),        chunk,
                          QStringLiteral("--language"),    os::rawValue(language),
                          QStringLiteral("--threads"),     QString::number(threads),
                          QStringLiteral("--beam-size"),   QStringLiteral("1"),
                          QStringLiteral("--best-of"),     QStringLiteral("1"),
                          QStringLiteral("--max-context"), QStringLiteral("0"),
                          QStringLiteral("--no-timestamps"), QStringLiteral("--no-prints")};
    if (translate)
        arguments << QStringLiteral("--translate");
    return arguments;
}

// Leaves two threads to the rest of the computer but never asks for fewer than four: 12 gives 10,
// while 4 gives 4, and so does a count that Qt can't determine.
int LiveSubtitleSession::transcriptionThreads() { return std::max(QThread::idealThreadCount() - 2, 4); }

// Settings come in as arguments, so changing them later doesn't touch a chunk under way. Each
// outcome ends in either `fail` or finishChunk(), and both free the transcription slot and delete
// the chunk file; without that, the run's later chunks would all be dropped.
void LiveSubtitleSession::transcribe(const QString& chunkPath, const QString& modelPath, SubtitleLanguage language,
                                     bool translate, double chunkTime, quint64 run)
{
    const auto fail = [this, chunkPath, run](const QString& message) {
        // After a stop and a new start the slot may belong to the newer run. Clearing it then
        // would let two transcriptions of that run go on at once.
        if (m_transcribingRun == run)
            m_transcribingRun.reset();
        WhisperService::removeTemporaryFile(chunkPath);
        // An error from an older run isn't shown, as it says nothing about the current one.
        if (run == m_run)
            m_errorMessage = message;
        Q_EMIT changed();
    };
    const auto whisper = WhisperService::whisperExecutableURL();
    if (!whisper) {
        fail(WhisperService::ServiceError::of(WhisperService::ServiceError::Kind::whisperMissing).description());
        return;
    }
    WhisperService::runCapturingStdout(
        *whisper, transcriptionArguments(modelPath, chunkPath, language, transcriptionThreads(), translate), this,
        [this, chunkPath, chunkTime, run, fail](std::expected<QString, WhisperService::ServiceError> output) {
            if (!output) {
                fail(output.error().description());
                return;
            }
            handleTranscript(WhisperService::meaningfulStderr(*output), chunkTime, run);
            finishChunk(chunkPath, run);
        });
}

// Ends a successful chunk the way `fail` in transcribe() ends a failed one, with the same check on
// who holds the slot.
void LiveSubtitleSession::finishChunk(const QString& chunkPath, quint64 run)
{
    if (m_transcribingRun == run)
        m_transcribingRun.reset();
    WhisperService::removeTemporaryFile(chunkPath);
    Q_EMIT changed();
}

void LiveSubtitleSession::handleTranscript(const QString& text, double chunkTime, quint64 run)
{
    // A transcription that outlived its run and the start of the next one
    // belongs to neither: its line would land at the wrong time in the new run.
    if (run != m_run)
        return;
    const QString t = text.trimmed();
    if (!t.isEmpty() && !isNonSpeechText(t)) {
        SubtitleSegment segment;
        // The arrival time counts as the chunk's end. With 5 s chunks, one that arrives at 12.0
        // becomes a line from 7.0 to 12.0; one that arrives at 4.8 would start at -0.2 and is held
        // at 0.
        segment.start = std::max(chunkTime - m_capture.chunkSeconds, 0.0);
        segment.end = chunkTime;
        segment.text = t;
        m_segments << segment;
        scheduleAutosave();
    }
    // The captions get every text, even an empty or non-speech one that made no segment; the
    // result of append() decides whether the overlay is redrawn.
    if (m_captions.append(t))
        setOverlayText(m_captions.lines.join(QLatin1Char('\n')));
    ++m_transcribedChunks;
    // Needs at least four dropped chunks, and more of them than half the transcribed ones, in
    // whole numbers. With 4 dropped, 7 transcribed chunks set the warning (7 / 2 is 3) and 8
    // don't.
    if (m_droppedChunks > 3 && m_transcribedChunks > 0 && m_transcribedChunks / 2 < m_droppedChunks)
        m_statusMessage = fallingBehindText();
    Q_EMIT changed();
}

void LiveSubtitleSession::noteSilentChunk()
{
    ++m_silentChunks;
    // Once something has been transcribed, sound is known to arrive and silence is just a pause.
    // The count covers the whole run, not silent chunks in a row. Six is tested before three, or
    // the second hint would never show.
    if (m_running && m_transcribedChunks == 0) {
        if (m_silentChunks >= 6)
            m_statusMessage = stillHearingNothingText();
        else if (m_silentChunks >= 3)
            m_statusMessage = notHearingText();
    }
    Q_EMIT changed();
}

QString LiveSubtitleSession::autosaveFolder()
{
    const QString documents = os::Paths::documents();
    // Falls back to "Documents" in the home folder when the system names no documents folder.
    const QString base = documents.isEmpty() ? os::Paths::home() + QStringLiteral("/Documents") : documents;
    return base + QLatin1Char('/') + autosaveFolderName;
}

QString LiveSubtitleSession::newAutosaveURL(const QDateTime& now, const QSet<QString>& pending)
{
    const QDateTime local = now.toLocalTime();
    // Turns the hour into a 12-hour one, with 0 and 12 both giving 12: 15:07 is stamped 0307, the
    // same as 03:07, and 00:30 is stamped 1230.
    const int hour = local.time().hour() % 12 == 0 ? 12 : local.time().hour() % 12;
    const QString stamp = local.toString(QStringLiteral("MM-dd-yyyy ")) + QStringLiteral("%1").arg(hour, 2, 10, QLatin1Char('0')) +
                          local.toString(QStringLiteral("mm"));
    const QString folder = autosaveFolder();
    const QSet<QString> taken = namesIn(folder) + pending;
    // The clock has no AM/PM, so an evening run meets the morning's name:
    // both the SRT and its text twin must be free.
    const QString name = os::Files::uniqueFilename(
        QStringLiteral("live-captions ") + stamp + QStringLiteral(".srt"), [&taken](const QString& candidate) {
            return taken.contains(candidate) ||
                   taken.contains(QFileInfo(candidate).completeBaseName() + QStringLiteral(".txt"));
        });
    return folder + QLatin1Char('/') + name;
}

void LiveSubtitleSession::scheduleAutosave()
{
    // A timer already running isn't restarted. Otherwise lines arriving faster than its interval
    // could put off the write again and again.
    if (m_autosaveURL && !m_autosaveTimer->isActive())
        m_autosaveTimer->start();
}

// The documents are built here, on the calling thread, so the worker gets finished bytes and never
// reads m_segments. Each snapshot holds the whole transcript, which is why an older one of the
// same file can be thrown away, while snapshots of other runs keep their place in the queue.
void LiveSubtitleSession::flushAutosave()
{
    m_autosaveTimer->stop();
    if (!m_autosaveURL)
        return;
    const QList<SubtitleSegment> segments = shiftedSegments();
    AutosaveSnapshot snapshot{*m_autosaveURL, SubtitleSegment::srtDocument(segments).toUtf8(),
                              SubtitleSegment::plainTranscript(segments).toUtf8()};
    // A newer picture of the same file replaces one still waiting.
    m_autosaveQueue.removeIf([&snapshot](const AutosaveSnapshot& queued) { return queued.url == snapshot.url; });
    m_autosaveQueue.append(std::move(snapshot));
    if (!m_autosaveInFlight)
        startNextAutosave();
}

// A rewrite can be waiting for the timer, queued or being written; this is true only when none of
// the three holds.
bool LiveSubtitleSession::autosaveIdle() const
{
    return !m_autosaveInFlight && m_autosaveQueue.isEmpty() && !m_autosaveTimer->isActive();
}

void LiveSubtitleSession::startNextAutosave()
{
    if (m_autosaveQueue.isEmpty())
        return;
    const AutosaveSnapshot snapshot = m_autosaveQueue.takeFirst();
    // Only one write runs at a time, so an older snapshot can't finish after a newer one of the
    // same file and replace it.
    m_autosaveInFlight = true;
    // The snapshot has left the queue, so its path is kept here for start(), which must still
    // count the name as taken.
    m_autosaveWriting = snapshot.url;
    os::whenFinished(this, QtConcurrent::run(&LiveSubtitleSession::writeAutosavePair, snapshot),
                     [this](const std::optional<QString>& failure) {
        m_autosaveInFlight = false;
        m_autosaveWriting.clear();
        // Listeners are told only when the outcome differs from the last one. A successful write
        // gives no value and so clears an earlier error.
        if (failure != m_autosaveError) {
            m_autosaveError = failure;
            Q_EMIT changed();
        }
        // Goes on after a failure too, so one file that can't be written doesn't hold up those
        // behind it. The in-flight mark is already cleared, and an empty queue ends the chain.
        startNextAutosave();
    });
}

// Runs on a worker thread and uses nothing but the snapshot. The SRT file goes first: if it fails
// the text isn't tried, and if only the text fails the new SRT file is already in place.
std::optional<QString> LiveSubtitleSession::writeAutosavePair(const AutosaveSnapshot& snapshot)
{
    const QString folder = QFileInfo(snapshot.url).absolutePath();
    if (!os::Paths::ensureFolder(folder))
        return QStringLiteral("Autosave failed: Couldn't create the folder “%1”.").arg(folder);
    if (auto written = os::Files::writeAtomicallyReporting(snapshot.url, snapshot.srt); !written)
        return QStringLiteral("Autosave failed: ") + written.error();
    if (auto written = os::Files::writeAtomicallyReporting(textTwin(snapshot.url), snapshot.text); !written)
        return QStringLiteral("Autosave failed: ") + written.error();
    return std::nullopt;
}

namespace {

// Writes `bytes` under `preferred` or the first free variant of its name
// (stem-2.ext, …), never replacing a file; the path written, or a sentence.
std::expected<QString, QString> writeUnderFreeName(const QString& preferred, const QByteArray& bytes)
{
    const QFileInfo info(preferred);
    const QSet<QString> taken = namesIn(info.absolutePath());
    const auto written = os::Files::writeIntoFolder(info.absolutePath(), info.fileName(), bytes,
                                                    [&taken](const QString& name) { return taken.contains(name); });
    if (!written)
        return std::unexpected(os::Files::writeFailure(written.error(), preferred));
    return *written;
}

} // namespace

std::expected<LiveSubtitleSession::SavedFiles, QString> LiveSubtitleSession::save(const QString& path) const
{
    return writeSession(path, shiftedSegments());
}

// The segments are gathered here, before the worker starts, so lines that arrive during the write
// aren't in the saved files.
void LiveSubtitleSession::saveInBackground(const QString& path, QObject* context,
                                           std::function<void(const std::expected<SavedFiles, QString>&)> done) const
{
    os::whenFinished(context, QtConcurrent::run(&LiveSubtitleSession::writeSession, path, shiftedSegments()),
                     std::move(done));
}

// Static and given its segments, so it can run on a worker without touching the session. The name
// decides how the SRT file is written: "talk.SRT" is replaced as it stands, while "talk" becomes
// "talk.srt", or a free variant such as "talk-2.srt" if that exists.
std::expected<LiveSubtitleSession::SavedFiles, QString>
LiveSubtitleSession::writeSession(const QString& path, const QList<SubtitleSegment>& segments)
{
    SavedFiles saved;
    const QByteArray srt = SubtitleSegment::srtDocument(segments).toUtf8();
    if (path.endsWith(QStringLiteral(".srt"), Qt::CaseInsensitive)) {
        // The save dialog asked before replacing exactly this name.
        if (auto written = os::Files::writeAtomicallyReporting(path, srt); !written)
            return std::unexpected(written.error());
        saved.srt = path;
    } else {
        // Always an SRT file, whatever the name chosen ends with. The dialog
        // confirmed the name without ".srt", so a file under the longer name
        // was never offered for replacing: it is kept.
        const QString wanted = path + QStringLiteral(".srt");
        const auto written = writeUnderFreeName(wanted, srt);
        if (!written)
            return std::unexpected(written.error());
        saved.srt = *written;
        // Tells the caller that the file isn't under the expected name, so that the user can be
        // told the real one.
        saved.srtRenamed = *written != wanted;
    }

    // The save dialog confirmed the SRT name only: the text twin never replaces a file.
    const QString twin = textTwin(saved.srt);
    // The twin is named after the SRT file actually written, so a renamed pair starts out alike:
    // "talk-2.srt" goes with "talk-2.txt". If that text name is taken, the text alone moves on to
    // another.
    const auto text = writeUnderFreeName(twin, SubtitleSegment::plainTranscript(segments).toUtf8());
    if (!text)
        return std::unexpected(text.error());
    saved.text = *text;
    saved.textRenamed = *text != twin;
    return saved;
}

void LiveSubtitleSession::revealAutosave() const
{
    // The path is set at start, but the file appears only with the first autosave, so a run
    // without lines may have nothing to reveal.
    if (m_autosaveURL && QFileInfo::exists(*m_autosaveURL))
        os::Desktop::reveal(*m_autosaveURL);
}

void LiveSubtitleSession::setOverlayText(const QString& text) { m_overlayModel->setText(text); }

void LiveSubtitleSession::toggleOverlay()
{
    if (m_overlay) {
        if (m_overlay->isVisible())
            m_overlay->hide();
        else
            m_overlay->show();
    }
    announceChange();
}

void LiveSubtitleSession::toggleOverlayLock()
{
    // Shown before the lock changes, because show() also makes the window when there is none yet.
    if (m_overlay)
        m_overlay->show();
    // The present state is read from the model and not from the window, so the toggle also works
    // without an overlay.
    const bool clickThrough = !m_overlayModel->clickThrough();
    if (m_overlay)
        m_overlay->setClickThrough(clickThrough);
    else
        m_overlayModel->setClickThrough(clickThrough);
    // An unlocked window is there to be dragged, so it gets a hint to show when no caption has
    // arrived yet. Locking leaves the text alone.
    if (!clickThrough)
        setOverlayText(m_captions.lines.isEmpty() ? QStringLiteral("Drag me where you want captions")
                                                  : m_captions.lines.join(QLatin1Char('\n')));
    announceChange();
}
