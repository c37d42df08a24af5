/*
 * Turns an audio or video file into subtitle files through a chain of asynchronous steps:
 * generate() checks for whisper and a model, then the output folder is probed, the audio prepared,
 * the language detected when none is chosen, one or two whisper passes run and the results
 * written. Probing, reading results and writing happen on worker threads, and the answers come
 * back to this object, which publishes its state through changed(). m_run holds the run's own copy
 * of the settings, and its token tells a callback whether its run is still the current one. A run
 * ends in fail() or succeed().
 */
#include "Speech/SubtitleFileModel.h"

#include "OS/Desktop.h"
#include "OS/Files.h"
#include "OS/FutureCall.h"
#include "OS/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QThread>
#include <QTimer>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <cstring>

namespace {

// Writes `text` under the first free variant of `name`; the taken names
// are kept in lower case, so a drive that ignores case never sees a clash.
std::expected<QString, QString> writeFree(const QString& folder, const QString& name, const QString& text,
                                          QSet<QString>& taken)
{
    // The free-name rule compares names as the drive does; a name the drive
    // refuses lands in the form it takes.
    const auto written = os::Files::writeIntoFolder(folder, name, text.toUtf8(), [&taken](const QString& candidate) {
        return taken.contains(candidate.toLower());
    });
    if (!written)
        return std::unexpected(os::Files::writeFailure(written.error(), QDir(folder).filePath(name)));
    // The name really written may differ from the one asked for, so that one is recorded for the
    // next file of the same batch.
    taken.insert(QFileInfo(*written).fileName().toLower());
    return *written;
}

} // namespace

QStringList SubtitleFileModel::Output::files() const
{
    QStringList out;
    for (const auto& f : {englishSRT, sourceSRT, transcript}) {
        if (f)
            out.append(*f);
    }
    return out;
}

// The speed starts from the stored setting, which setSpeed() writes.
SubtitleFileModel::SubtitleFileModel(QObject* parent)
    : QObject(parent), m_speed(WhisperService::storedSpeed(os::UserDefaults::standard()))
{
}

SubtitleFileModel::~SubtitleFileModel() = default;

// Lower case without the dot; setInput() lowers the suffix before it looks here.
const QSet<QString>& SubtitleFileModel::acceptedExtensions()
{
    static const QSet<QString> extensions = {
        QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("mkv"), QStringLiteral("avi"),
        QStringLiteral("webm"), QStringLiteral("m4v"), QStringLiteral("ts"), QStringLiteral("flv"),
        QStringLiteral("mp3"), QStringLiteral("m4a"), QStringLiteral("wav"), QStringLiteral("flac"),
        QStringLiteral("aac"), QStringLiteral("ogg"), QStringLiteral("opus"), QStringLiteral("aiff")};
    return extensions;
}

int SubtitleFileModel::threadCount()
{
    // Leaves two hardware threads for the rest of the computer, but never goes below 4: 8 threads
    // give 6, while 6 or fewer give 4.
    const int n = QThread::idealThreadCount() - 2;
    return n < 5 ? 4 : n;
}

QStringList SubtitleFileModel::passArguments(const QString& model, const QString& audio, const QString& code,
                                             int threads, const QString& outputBase, bool translate,
                                             SubtitleSpeed speed)
{
    // The output file is given without an extension. whisper adds ".json" to it, and startPass()
    // relies on that when it names the result file.
    QStringList args = {QStringLiteral("--model"),       model,
                        QStringLiteral("--file"),        audio,
                        QStringLiteral("--language"),    code,
                        QStringLiteral("--threads"),     QString::number(threads),
                        QStringLiteral("--max-len"),     QString::number(72),
                        QStringLiteral("--output-json"), QStringLiteral("--output-file"),
                        outputBase,                      QStringLiteral("--no-prints"),
                        QStringLiteral("--print-progress")};
    if (translate)
        args << QStringLiteral("--translate");
    // One beam and one candidate make the decoder greedy, which trades some accuracy for speed.
    if (speed == SubtitleSpeed::faster)
        args << QStringLiteral("--beam-size") << QStringLiteral("1") << QStringLiteral("--best-of")
             << QStringLiteral("1");
    return args;
}

// Writes an SRT for each list that isn't empty and a single plain transcript, English when there
// is any. For film.mp4 with both lists and code "de" that makes film.en.srt, film.en.txt and
// film.de.srt. Blocking, so writeInto() runs it on a worker; the first write that fails ends it
// with a sentence.
std::expected<SubtitleFileModel::Output, QString>
SubtitleFileModel::writeOutputs(const QList<SubtitleSegment>& english, const QList<SubtitleSegment>& source,
                                const QString& code, const QString& input, const QString& folder)
{
    const QString base = QFileInfo(input).completeBaseName().isEmpty() ? QFileInfo(input).fileName()
                                                                      : QFileInfo(input).completeBaseName();
    // The input's name without its last extension.
    const QString fileName = QFileInfo(input).fileName();
    const qsizetype dot = fileName.lastIndexOf(u'.');
    // "film.part1.mkv" gives "film.part1". A name with no dot, or only a leading one, takes the
    // fallback, so the stem isn't empty for a named file.
    const QString stem = dot > 0 ? fileName.left(dot) : base;

    // Starts with what the folder already holds, hidden entries included, and grows with each file
    // written. When the source is English too, its SRT asks for the same .en.srt name as the
    // translation and must find it taken.
    QSet<QString> taken;
    for (const QString& entry : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                      QDir::NoDotAndDotDot))
        taken.insert(entry.toLower());

    Output output;
    // Both lists describe the same audio, so the larger count is reported and not the sum.
    output.segmentCount = int(std::max(english.size(), source.size()));
    if (!english.isEmpty()) {
        const auto srt = writeFree(folder, stem + QStringLiteral(".en.srt"), SubtitleSegment::srtDocument(english),
                                   taken);
        if (!srt)
            return std::unexpected(srt.error());
        output.englishSRT = *srt;
        const auto txt = writeFree(folder, stem + QStringLiteral(".en.txt"),
                                   SubtitleSegment::plainTranscript(english), taken);
        if (!txt)
            return std::unexpected(txt.error());
        output.transcript = *txt;
    }
    if (!source.isEmpty()) {
        const auto srt = writeFree(folder, stem + u'.' + code + QStringLiteral(".srt"),
                                   SubtitleSegment::srtDocument(source), taken);
        if (!srt)
            return std::unexpected(srt.error());
        output.sourceSRT = *srt;
        // The source text gets a transcript of its own only when there is no English one, as
        // Output has room for one.
        if (english.isEmpty()) {
            const auto txt = writeFree(folder, stem + u'.' + code + QStringLiteral(".txt"),
                                       SubtitleSegment::plainTranscript(source), taken);
            if (!txt)
                return std::unexpected(txt.error());
            output.transcript = *txt;
        }
    }
    return output;
}

void SubtitleFileModel::announce()
{
    Q_EMIT changed();
}

// Takes a new input and forgets the results of the last one, subtitles kept after a failed write
// included. A refused file only sets the error; the earlier input and its results stay.
void SubtitleFileModel::setInput(const QString& path)
{
    const QString extension = QFileInfo(path).suffix().toLower();
    // A dot at position 0 is refused as well: ".mp4" is a hidden file's name and not an extension.
    if (QFileInfo(path).fileName().lastIndexOf(u'.') <= 0 || !acceptedExtensions().contains(extension)) {
        m_errorMessage = QStringLiteral("That file type isn't supported. Drop audio or video.");
        announce();
        return;
    }
    m_input = path;
    m_kept.reset();
    m_output.reset();
    m_errorMessage.reset();
    m_previewSegments.clear();
    m_progress = 0;
    resetProgress();
    announce();
}

void SubtitleFileModel::clearInput()
{
    m_input.reset();
    m_kept.reset();
    m_output.reset();
    m_errorMessage.reset();
    m_previewSegments.clear();
    m_progress = 0;
    m_stage.reset();
    resetProgress();
    announce();
}

// Like the other choices, this is copied into m_run by generate(), so a change during a run
// applies to the next one.
void SubtitleFileModel::setLanguage(SubtitleLanguage language)
{
    m_language = language;
    announce();
}

void SubtitleFileModel::setTask(SubtitleTask task)
{
    m_task = task;
    announce();
}

void SubtitleFileModel::setSpeed(SubtitleSpeed speed)
{
    m_speed = speed;
    // The new speed is in use whether or not the settings file takes it; a failed write only means
    // it isn't remembered.
    os::UserDefaults::standard().setSoon(QString::fromLatin1(SubtitleOptions::keyFileSpeed), os::rawValue(speed), this,
                                         [](bool written) {
                                             if (!written)
                                                 qWarning("Couldn't remember the subtitle speed: the settings file "
                                                          "can't be written.");
                                         });
    announce();
}

// Without a folder the files go beside the input; generate() settles that when the run starts.
void SubtitleFileModel::setOutputFolder(const std::optional<QString>& folder)
{
    m_outputFolder = folder;
    announce();
}

void SubtitleFileModel::setModelChoiceID(const QString& id)
{
    m_modelChoiceID = id;
    announce();
}

// Clears the decoding figures but not m_progress or m_stage, which callers set themselves.
void SubtitleFileModel::resetProgress()
{
    m_recentLines.clear();
    m_decodedThrough = 0;
    m_duration = 0;
    m_elapsed = 0;
    m_remaining.reset();
    m_tracker = SubtitleDecodeTracker();
}

std::optional<std::pair<WhisperModel, QString>> SubtitleFileModel::resolvedModel() const
{
    // A chosen model counts only while it is installed; otherwise the automatic choice steps in,
    // so a deleted model doesn't block a run.
    if (!m_modelChoiceID.isEmpty()) {
        for (const auto& entry : WhisperModel::installed()) {
            if (entry.first.id == m_modelChoiceID)
                return entry;
        }
    }
    return WhisperModel::automaticChoice(translating(), false);
}

std::optional<QString> SubtitleFileModel::translationObjection() const
{
    return WhisperModel::translationObjection(m_modelChoiceID, translating());
}

QString SubtitleFileModel::modelSummary() const
{
    const auto model = resolvedModel();
    if (!model) {
        // Tells apart having no model at all from having only models that can't translate, since
        // the second matters only when the task needs English.
        if (WhisperModel::noInstalledModelCanTranslate() && translating())
            return QStringLiteral("No installed model can translate — Settings › Tools");
        return QStringLiteral("No model installed — Settings › Tools");
    }
    return WhisperModel::choiceRationale(*model, translating(), m_modelChoiceID.isEmpty());
}

std::optional<QString> SubtitleFileModel::progressDetail() const
{
    // Without a known duration there is nothing to measure against, so no detail is given. A full
    // line reads "Decoded 1:05 of 10:00 · about 4 min left · elapsed 0:40"; the middle part is
    // left out until the tracker has a rate.
    if (!m_isRunning || !(m_duration > 0))
        return std::nullopt;
    QStringList parts;
    parts << QStringLiteral("Decoded ") + SubtitleDecodeTracker::clockText(m_decodedThrough) + QStringLiteral(" of ") +
                 SubtitleDecodeTracker::clockText(m_duration);
    if (m_remaining)
        parts << SubtitleDecodeTracker::remainingText(*m_remaining);
    parts << QStringLiteral("elapsed ") + SubtitleDecodeTracker::clockText(m_elapsed);
    return parts.join(QStringLiteral(" · "));
}

// Seconds since the run's clock started, or 0 before the first start. The tracker's passStart and
// estimatedAt are on this clock too, so the times passed to it must come from here.
double SubtitleFileModel::runClock() const
{
    return m_startedAt.isValid() ? double(m_startedAt.elapsed()) / 1000.0 : 0.0;
}

void SubtitleFileModel::startClock()
{
    m_startedAt.start();
    // Drops a timer still there from before, so that two never tick at once.
    stopClock();
    m_clock = new QTimer(this);
    m_clock->setInterval(1000);
    // Segments can be many seconds apart; the tick keeps the elapsed time and the time left moving
    // between them.
    connect(m_clock, &QTimer::timeout, this, [this] {
        refreshTimes();
        announce();
    });
    m_clock->start();
}

void SubtitleFileModel::stopClock()
{
    if (m_clock) {
        m_clock->stop();
        m_clock->deleteLater();
        m_clock = nullptr;
    }
}

void SubtitleFileModel::refreshTimes()
{
    const double now = runClock();
    m_elapsed = now;
    m_remaining = m_tracker.remaining(now);
}

void SubtitleFileModel::publishTracker()
{
    m_recentLines = m_tracker.recentLines;
    m_decodedThrough = m_tracker.decodedThrough;
    m_remaining = m_tracker.remaining(runClock());
}

// Starts a run, or sets the error and returns when something it needs is absent. The checks come
// before any reset, so a refused start leaves the last output in place. The work goes on in
// folderChecked(), audioPrepared(), languageKnown() and startPass(), each called by the step
// before it.
void SubtitleFileModel::generate()
{
    if (!m_input || m_isRunning)
        return;
    if (!WhisperService::whisperExecutableURL()) {
        m_errorMessage = WhisperService::ServiceError::of(WhisperService::ServiceError::Kind::whisperMissing)
                             .description();
        announce();
        return;
    }
    if (const auto objection = translationObjection()) {
        m_errorMessage = *objection;
        announce();
        return;
    }
    const auto model = resolvedModel();
    if (!model) {
        const auto kind = translating() && WhisperModel::noInstalledModelCanTranslate()
                              ? WhisperService::ServiceError::Kind::cannotTranslate
                              : WhisperService::ServiceError::Kind::modelMissing;
        m_errorMessage = WhisperService::ServiceError::of(kind).description();
        announce();
        return;
    }
    m_isRunning = true;
    m_errorMessage.reset();
    m_output.reset();
    m_previewSegments.clear();
    m_progress = 0;
    resetProgress();
    startClock();

    // From here the steps read their settings from m_run and not from the members the user can
    // change, so both passes and the file names agree with each other.
    m_run = RunPlan();
    // Each run gets a new number. Callbacks capture it and compare it with m_run.token, which
    // fail() and succeed() set to 0, so an answer arriving after the end is ignored.
    m_run.token = ++m_runToken;
    m_run.input = *m_input;
    m_run.model = model->second;
    m_run.language = m_language;
    m_run.task = m_task;
    m_run.speed = m_speed;
    m_run.outputFolder = m_outputFolder.value_or(QFileInfo(*m_input).absolutePath());

    // Subtitles kept from an earlier failed write are given up once a new run really starts.
    m_kept.reset();

    m_stage = QStringLiteral("Preparing audio…");
    announce();
    // The files are written only after every pass: a folder that cannot
    // take them is found now, not an hour of transcription later.
    const int token = m_run.token;
    const QString folder = m_run.outputFolder;
    os::whenFinished(this, QtConcurrent::run([folder] { return os::Files::probeWrite(folder, outputProbeBytes); }),
                     [this, token, folder](int error) {
                         if (token == m_run.token)
                             folderChecked(folder, error);
                     });
}

// Goes on to the audio when the probe reported 0; another value is an error code that becomes part
// of the message.
void SubtitleFileModel::folderChecked(const QString& folder, int error)
{
    if (error != 0) {
        fail(QStringLiteral("The subtitles can\u2019t be saved in \u201C%1\u201D: %2 Choose another folder.")
                 .arg(QFileInfo(folder).fileName(), os::Files::writeFailure(error, folder + QStringLiteral("/"))));
        return;
    }
    const int token = m_run.token;
    WhisperService::prepareAudio(m_run.input, this,
                                 [this, token](std::expected<QString, WhisperService::ServiceError> audio) {
                                     if (token == m_run.token)
                                         audioPrepared(std::move(audio));
                                 });
}

void SubtitleFileModel::audioPrepared(std::expected<QString, WhisperService::ServiceError> audio)
{
    if (!audio) {
        fail(audio.error().description());
        return;
    }
    // From now on the run owns this temporary file, and fail() or succeed() removes it.
    m_run.audio = *audio;
    // 0 stands for an unknown length: the tracker then gives no time left, progressDetail() gives
    // nothing and cues aren't clamped.
    m_duration = WhisperService::audioDuration(m_run.audio).value_or(0);
    // A chosen language needs no detection, so the passes get the whole progress bar from 0.
    if (m_run.language != SubtitleLanguage::autoDetect) {
        m_run.code = os::rawValue(m_run.language);
        m_progress = 0;
        m_run.base = 0;
        startPass(0);
        return;
    }
    m_stage = QStringLiteral("Detecting language…");
    announce();
    const int token = m_run.token;
    WhisperService::detectLanguage(m_run.audio, m_run.model, threadCount(), this,
                                   [this, token](std::optional<QString> detected) {
                                       if (token == m_run.token)
                                           languageKnown(detected);
                                   });
}

void SubtitleFileModel::languageKnown(const std::optional<QString>& detected)
{
    // When detection has no answer, whisper is told "auto" and decides for itself during the pass;
    // writeFiles() later swaps that word for one fit for a file name.
    m_run.code = detected.value_or(QStringLiteral("auto"));
    // Detection counts as the first 5 % of the bar; the passes build on this base.
    m_run.base = 0.05;
    m_progress = 0.05;
    if (detected) {
        // "de" becomes "German". A code Qt doesn't know yields the C locale, whose name would
        // mislead, so the code itself is shown in capitals.
        const QLocale locale(*detected);
        QString name = locale.language() == QLocale::C || locale.language() == QLocale::AnyLanguage
                           ? QString()
                           : QLocale::languageToString(locale.language());
        if (name.isEmpty())
            name = detected->toUpper();
        m_run.prefix = QStringLiteral("Detected ") + name + QStringLiteral(" — ");
    }
    startPass(0);
}

int SubtitleFileModel::passCount() const
{
    return m_run.task == SubtitleTask::both ? 2 : 1;
}

QString SubtitleFileModel::passPhrase(int pass) const
{
    switch (m_run.task) {
    case SubtitleTask::translateToEnglish: return QStringLiteral("generating English subtitles…");
    case SubtitleTask::transcribeSource: return QStringLiteral("transcribing…");
    case SubtitleTask::both:
        return pass == 0 ? QStringLiteral("translating to English (pass 1 of 2)…")
                         : QStringLiteral("transcribing source language (pass 2 of 2)…");
    }
    return {};
}

// Starts one whisper process and returns; passFinished() hears the end and may lead back here for
// the next pass. The language, base and prefix in m_run must be set before the first call.
void SubtitleFileModel::startPass(int pass)
{
    const int of = passCount();
    const QString phrase = passPhrase(pass);
    // The phrases start in lower case because they may follow a prefix: "Detected German —
    // transcribing…", but "Transcribing…" alone.
    m_stage = m_run.prefix.isEmpty() ? phrase.left(1).toUpper() + phrase.mid(1) : m_run.prefix + phrase;

    // A fresh tracker for each pass, because translating and transcribing may run at different
    // rates and the lines shown belong to one pass.
    m_tracker = SubtitleDecodeTracker();
    m_tracker.duration = std::max(m_duration, 0.0);
    // With two passes, pass 0 gives 1, which adds a whole duration to the time left; pass 1 gives
    // 0.
    m_tracker.passesAfterThis = std::max(of - 1 - pass, 0);
    m_tracker.passStart = m_tracker.estimatedAt = runClock();
    // The last pass left this near 1; carried over, it would make the new pass look finished.
    m_whisperFraction = 0;
    publishTracker();
    announce();

    // Looked up again for each pass, since the program may have gone away while earlier steps ran.
    const auto whisper = WhisperService::whisperExecutableURL();
    if (!whisper) {
        fail(WhisperService::ServiceError::of(WhisperService::ServiceError::Kind::whisperMissing).description());
        return;
    }
    const QString outputBase = WhisperService::temporaryFile(QStringLiteral("qor-sub-"), QString());
    // Replaced by each pass, so passFinished() takes its copy before anything else can start.
    m_run.resultFile = outputBase + QStringLiteral(".json");
    // passSucceeded() repeats this condition to decide which list the result belongs in; the two
    // must change together.
    const bool translate = m_run.task == SubtitleTask::translateToEnglish ||
                           (m_run.task == SubtitleTask::both && pass == 0);
    const QStringList args = passArguments(m_run.model, m_run.audio, m_run.code, threadCount(), outputBase,
                                           translate, m_run.speed);
    const int token = m_run.token;
    const double base = m_run.base;
    WhisperService::run(
        *whisper, args, this,
        [this, token, pass, of, base](double fraction) {
            if (token == m_run.token && m_isRunning)
                handleProgress(fraction, pass, of, base);
        },
        [this, token, pass, of, base](double start, double end, const QString& text) {
            if (token == m_run.token && m_isRunning)
                handleSegment(start, end, text, pass, of, base);
        },
        [this, token, pass](std::optional<WhisperService::ServiceError> error) {
            if (token == m_run.token)
                passFinished(pass, error);
        });
}

void SubtitleFileModel::handleProgress(double fraction, int pass, int of, double base)
{
    m_whisperFraction = fraction;
    // Clamped because a segment may end past the audio: 610 s decoded of 600 s counts as 1.
    const double trackerFraction =
        m_tracker.duration > 0 ? std::clamp(m_tracker.decodedThrough / m_tracker.duration, 0.0, 1.0) : 0.0;
    // The further of the two measures wins. If whisper last reported 0.40 and segments reach 300 s
    // of 600 s, the pass stands at 0.50.
    m_progress = WhisperService::overallProgress(pass, of, std::max(m_whisperFraction, trackerFraction), base);
    announce();
}

void SubtitleFileModel::handleSegment(double start, double end, const QString& text, int pass, int of, double base)
{
    const double now = runClock();
    m_tracker.observe(start, end, text);
    // Moved on before updateRate(), which divides by it, and also for segments observe() skips as
    // non-speech, since that audio is decoded too. It doesn't go back when a segment ends earlier.
    m_tracker.decodedThrough = std::max(m_tracker.decodedThrough, end);
    m_tracker.updateRate(now);
    publishTracker();
    handleProgress(m_whisperFraction, pass, of, base);
}

// For 100 s of audio, a cue from 98 to 105 ends at 100 and one starting at 100 is dropped. An
// unknown duration leaves the cues as they are.
QList<SubtitleSegment> SubtitleFileModel::clampedToDuration(const QList<SubtitleSegment>& segments, double duration)
{
    // Whisper decodes in 30 s windows and may stamp a cue past the audio's end.
    if (!(duration > 0))
        return segments;
    QList<SubtitleSegment> kept;
    for (SubtitleSegment segment : segments) {
        if (segment.start >= duration)
            continue;
        segment.end = std::min(segment.end, duration);
        kept.append(segment);
    }
    return kept;
}

// Reads and cleans the cues of one pass. It runs on a worker and so touches no members; the
// duration comes in as an argument. The result file is removed on each way out.
SubtitleFileModel::PassResult SubtitleFileModel::readPassResult(const QString& resultFile, double duration)
{
    QFile file(resultFile);
    if (!file.open(QIODevice::ReadOnly)) {
        WhisperService::removeTemporaryFile(resultFile);
        return std::unexpected(
            WhisperService::ServiceError::failed(QStringLiteral("whisper produced no output.")).description());
    }
    // Whisper's JSON for a long film is a few megabytes; anything far larger is not its output.
    constexpr qint64 resultLimit = 256LL * 1024 * 1024;
    if (file.size() > resultLimit) {
        WhisperService::removeTemporaryFile(resultFile);
        return std::unexpected(QStringLiteral("whisper's result was larger than 256 MB, which no transcript "
                                              "reaches, so it was not read."));
    }
    const QByteArray json = file.readAll();
    file.close();
    WhisperService::removeTemporaryFile(resultFile);
    // Non-speech goes first, so equal lines parted only by such a cue are neighbours by the time
    // repeats are collapsed.
    const auto segments = clampedToDuration(
        SubtitleSegment::collapsingRepeats(SubtitleSegment::droppingNonSpeech(WhisperService::parseSegments(json))),
        duration);
    // A result with nothing but non-speech counts as a failure, so no empty subtitle file is
    // written.
    if (segments.isEmpty())
        return std::unexpected(WhisperService::ServiceError::of(WhisperService::ServiceError::Kind::noSpeech).description());
    return segments;
}

void SubtitleFileModel::passFinished(int pass, std::optional<WhisperService::ServiceError> error)
{
    const QString resultFile = m_run.resultFile;
    if (error) {
        WhisperService::removeTemporaryFile(resultFile);
        fail(error->description());
        return;
    }
    // Reading and parsing the result can take a while for a long film: off the GUI thread.
    const int token = m_run.token;
    os::whenFinished(this, QtConcurrent::run(&SubtitleFileModel::readPassResult, resultFile, m_duration),
                     [this, token, pass](const PassResult& result) {
        // The run may have ended while the worker was reading.
        if (token != m_run.token)
            return;
        if (!result)
            fail(result.error());
        else
            passSucceeded(pass, *result);
    });
}

// Stores the cues of a finished pass, then starts the next one or goes on to the files.
void SubtitleFileModel::passSucceeded(int pass, const QList<SubtitleSegment>& segments)
{
    const bool englishPass = m_run.task == SubtitleTask::translateToEnglish ||
                             (m_run.task == SubtitleTask::both && pass == 0);
    if (englishPass) {
        m_run.english = segments;
        // With two passes the English preview is there while the second still runs; the source
        // text is previewed only when no English exists.
        m_previewSegments = segments;
    } else {
        m_run.source = segments;
    }
    if (pass + 1 < passCount()) {
        startPass(pass + 1);
        return;
    }
    if (m_run.english.isEmpty())
        m_previewSegments = m_run.source;
    writeFiles();
}

void SubtitleFileModel::writeFiles()
{
    // Kept until the files are written: a drive that fills up or goes
    // read-only meanwhile loses no transcription.
    const QString code = m_run.code == QLatin1String("auto") ? QStringLiteral("src") : m_run.code;
    m_kept = Kept{m_run.english, m_run.source, code, m_run.input};
    writeInto(m_run.outputFolder);
}

// Writes what m_kept holds, which must be set beforehand. writeFiles() comes here at the end of a
// run and saveKeptSubtitles() for another try, so both share the same ending.
void SubtitleFileModel::writeInto(const QString& folder)
{
    m_stage = QStringLiteral("Writing files…");
    announce();
    const Kept kept = *m_kept;
    const int token = m_run.token;
    os::whenFinished(this, QtConcurrent::run(&SubtitleFileModel::writeOutputs, kept.english, kept.source, kept.code,
                                             kept.input, folder),
                     [this, token](const std::expected<Output, QString>& result) {
        if (token != m_run.token)
            return;
        // A failure leaves m_kept filled, which is what lets saveKeptSubtitles() try another
        // folder; only success empties it.
        if (!result) {
            fail(QStringLiteral("The subtitle files couldn\u2019t be written: %1 The subtitles are kept \u2014 "
                                "save them to another folder.")
                     .arg(result.error()));
            return;
        }
        m_kept.reset();
        succeed(*result);
    });
}

// Writes the kept subtitles again without decoding anything. It counts as a run of its own with a
// new token, and can be repeated for as long as the writing fails.
void SubtitleFileModel::saveKeptSubtitles(const QString& folder)
{
    if (!m_kept || m_isRunning)
        return;
    m_isRunning = true;
    m_errorMessage.reset();
    m_output.reset();
    // The fresh plan names no audio file, so fail() and succeed() have none to remove.
    m_run = RunPlan();
    m_run.token = ++m_runToken;
    m_run.input = m_kept->input;
    writeInto(folder);
}

// Ends the run with a message. The progress stays where it was.
void SubtitleFileModel::fail(const QString& message)
{
    // Empty when the run failed before the audio was ready.
    if (!m_run.audio.isEmpty())
        WhisperService::removeTemporaryFile(m_run.audio);
    // Cleared before the signals go out, so callbacks still under way no longer match.
    m_run.token = 0;
    m_errorMessage = message;
    m_stage.reset();
    stopClock();
    // Takes the final elapsed time, as the timer won't tick again.
    refreshTimes();
    // Set before both signals, so a listener that reacts by starting another run isn't turned away
    // by generate().
    m_isRunning = false;
    announce();
    Q_EMIT runFinished();
}

// The counterpart of fail(), with the same order of steps; here the bar is filled and the output
// published before anyone is told.
void SubtitleFileModel::succeed(const Output& output)
{
    if (!m_run.audio.isEmpty())
        WhisperService::removeTemporaryFile(m_run.audio);
    m_run.token = 0;
    m_output = output;
    m_stage.reset();
    m_progress = 1;
    stopClock();
    refreshTimes();
    m_isRunning = false;
    announce();
    Q_EMIT runFinished();
}

void SubtitleFileModel::revealOutputs() const
{
    if (!m_output)
        return;
    // The files share one folder: one file manager window shows them all selected.
    os::Desktop::reveal(m_output->files());
}
