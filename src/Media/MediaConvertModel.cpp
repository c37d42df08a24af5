/*
 * Runs a list of media files through ffmpeg, several at a time, and tracks each from waiting to
 * its end state. Paths are expanded on a worker thread and come back as waiting jobs; a run first
 * reads the names in the source folders, then fills its free slots. Each running job has a handle
 * and a working file, both looked up by id, and finishJob releases them and fills the slot again
 * until nothing is left. Worker results arrive later through callbacks, so each checks that its
 * token, run number or id still counts. Changes to the job list are bracketed by calls to the row
 * model.
 */
#include "Media/MediaConvertModel.h"

#include "Media/ConversionCounter.h"
#include "Media/MediaConvertJobList.h"
#include "Media/MediaConvertService.h"
#include "OS/FutureCall.h"
#include "Tools/YTDLPToolLocator.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QThread>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

MediaConvertModel& MediaConvertModel::shared()
{
    // The first call must come after the application object exists, because the model takes it as
    // its parent and hooks aboutToQuit in the constructor.
    static MediaConvertModel* model = new MediaConvertModel(qApp);
    return *model;
}

MediaConvertModel::MediaConvertModel(QObject* parent)
    : QObject(parent)
    , m_jobList(new MediaConvertJobList(*this, this))
{
    if (auto* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &MediaConvertModel::applicationWillTerminate);
}

MediaConvertModel::~MediaConvertModel()
{
    // Takes back this model's +1, or the process-wide count would stay above zero after the model
    // is gone.
    if (m_isConverting)
        noteConversionStateChange(true, false);
}

// ---------------------------------------------------------------- state

const MediaConvertModel::Job* MediaConvertModel::job(const QUuid& id) const
{
    for (const Job& j : m_jobs)
        if (j.id == id)
            return &j;
    return nullptr;
}

// The pointer leads into m_jobs, so it must not be kept across anything that can add or remove
// jobs, including an emitted signal.
MediaConvertModel::Job* MediaConvertModel::findJob(const QUuid& id)
{
    for (Job& j : m_jobs)
        if (j.id == id)
            return &j;
    return nullptr;
}

void MediaConvertModel::jobChanged(const QUuid& id, const QList<int>& roles)
{
    m_jobList->rowChanged(m_jobList->rowOf(id), roles);
}

void MediaConvertModel::everyJobChanged(const QList<int>& roles)
{
    m_jobList->allRowsChanged(roles);
}

void MediaConvertModel::setJobsForTesting(const QList<Job>& jobs)
{
    m_jobList->beginReset();
    m_jobs = jobs;
    m_jobList->endReset();
    Q_EMIT changed();
}

void MediaConvertModel::setTarget(MediaTarget target)
{
    if (m_target == target)
        return;
    m_target = target;
    Q_EMIT changed();
}

void MediaConvertModel::setTrimEnabled(bool enabled)
{
    if (m_trimEnabled == enabled)
        return;
    m_trimEnabled = enabled;
    Q_EMIT changed();
}

void MediaConvertModel::setTrimStartText(const QString& text)
{
    if (m_trimStartText == text)
        return;
    m_trimStartText = text;
    Q_EMIT changed();
}

void MediaConvertModel::setTrimEndText(const QString& text)
{
    if (m_trimEndText == text)
        return;
    m_trimEndText = text;
    Q_EMIT changed();
}

void MediaConvertModel::setIsConverting(bool converting)
{
    const bool old = m_isConverting;
    m_isConverting = converting;
    // An unchanged flag adds 0 here, so setting the same value twice does not upset the
    // process-wide count.
    noteConversionStateChange(old, m_isConverting);
    if (old != converting) {
        everyJobChanged({MediaConvertJobList::ConvertingRole});
        Q_EMIT changed();
    }
}

void MediaConvertModel::setErrorMessage(const std::optional<QString>& message)
{
    m_errorMessage = message;
    Q_EMIT changed();
}

int MediaConvertModel::count(State::Kind kind) const
{
    return int(std::count_if(m_jobs.cbegin(), m_jobs.cend(), [kind](const Job& j) { return j.state.kind == kind; }));
}

double MediaConvertModel::overallProgress() const
{
    if (m_jobs.isEmpty())
        return 0;
    double sum = 0;
    for (const Job& j : m_jobs) {
        // Jobs that are done, failed or cancelled count as a full 1.0, so the bar reaches the end
        // even when some fail. One done, one failed, one running at 0.5 and one waiting at 0 give
        // 2.5 / 4 = 0.625.
        const bool ongoing = j.state.kind == State::Kind::waiting || j.state.kind == State::Kind::running;
        sum += ongoing ? j.progress : 1.0;
    }
    return sum / double(m_jobs.size());
}

std::optional<double> MediaConvertModel::singleJobDuration() const
{
    return m_jobs.size() == 1 ? m_jobs.first().durationSeconds : std::nullopt;
}

std::optional<TrimRange> MediaConvertModel::trimRange() const
{
    // Trimming works on a single file only; with more jobs listed the switch has no effect.
    if (!m_trimEnabled || m_jobs.size() != 1)
        return std::nullopt;
    // A blank start means the beginning of the file. The order of the two times is not checked
    // here, so callers also ask the range's applies().
    const auto start = parseTimecode(m_trimStartText.isEmpty() ? QStringLiteral("0") : m_trimStartText);
    const auto end = parseTimecode(m_trimEndText);
    if (!start || !end)
        return std::nullopt;
    return TrimRange{*start, *end};
}

const QSet<QString>& MediaConvertModel::acceptedExtensions()
{
    static const QSet<QString> set = {"mp4", "mov", "mkv", "avi", "webm", "m4v", "ts",
                                      "mp3", "m4a", "wav", "flac", "aac", "ogg", "opus"};
    return set;
}

QStringList MediaConvertModel::doneOutputs() const
{
    QStringList out;
    for (const Job& j : m_jobs)
        if (j.state.kind == State::Kind::done)
            out << j.state.result.outputPath;
    return out;
}

// ---------------------------------------------------------------- adding

QUuid MediaConvertModel::beginReading()
{
    // The token stands for one read that is under way. It sits in m_pendingReads, where it blocks
    // convertAll, until the files arrive or the delay passes; then the timer moves it to
    // m_slowReads, which blocks nothing, so one slow folder cannot hold up the listed files.
    const QUuid token = QUuid::createUuid();
    m_pendingReads.insert(token);
    QTimer::singleShot(m_slowReadDelayMs, this, [this, token] {
        // Already gone when the read has come back or the list was cleared, so there is nothing to
        // report.
        if (!m_pendingReads.remove(token))
            return;
        m_slowReads.insert(token);
        setErrorMessage(QStringLiteral(
            "Still reading what you added. You can convert what is listed; the rest will appear when it is ready."));
    });
    return token;
}

void MediaConvertModel::add(const QStringList& paths, const QUuid& token)
{
    if (m_isConverting) {
        // This read will never deliver, so its token must go, or it would block the next Convert
        // until the delay ran out.
        m_pendingReads.remove(token);
        m_slowReads.remove(token);
        setErrorMessage(QStringLiteral("Files can be added once the current run has finished."));
        return;
    }
    for (const QString& path : paths) {
        if (isLeftoverName(QFileInfo(path).fileName())) {
            setErrorMessage(QStringLiteral("A file named \u201C\u2026.converting-\u2026\u201D is an unfinished copy from "
                                           "an earlier run and was not added. Rename it to use it."));
            break;
        }
    }
    os::whenFinished(
        this, QtConcurrent::run([paths] { return listed(expandMediaFiles(paths, acceptedExtensions())); }),
        [this, token](QList<ListedFile> files) {
            // Both sets are cleared of the token, whichever holds it. Being in neither means
            // clearAll dropped it, and the files are discarded.
            const bool pending = m_pendingReads.remove(token);
            const bool slow = m_slowReads.remove(token);
            if (!pending && !slow)
                return; // cleared meanwhile
            // A run can start while a slow read is still out. Its files are kept aside and listed
            // by startNextJobs when the run ends.
            if (m_isConverting)
                m_heldFiles << files;
            else
                appendListed(files);
            Q_EMIT changed();
        });
}

void MediaConvertModel::appendJobs(const QStringList& paths)
{
    appendListed(listed(paths));
}

void MediaConvertModel::appendListed(const QList<ListedFile>& files)
{
    if (m_isConverting) {
        if (!files.isEmpty())
            setErrorMessage(QStringLiteral("Files can be added once the current run has finished."));
        return;
    }
    const qsizetype before = m_jobs.size();
    qsizetype leftOut = 0;
    // m_keys covers listed files; this set also catches repeats among the files of this call that
    // go over the limit, so that each is counted once in leftOut.
    QSet<QString> seen;
    QList<Job> added;
    for (const ListedFile& file : files) {
        if (m_keys.contains(file.key) || seen.contains(file.key))
            continue;
        seen.insert(file.key);
        // Counts the jobs gathered so far as well. With 3 places free and 5 new files, 3 are added
        // and leftOut becomes 2.
        if (before + added.size() >= listLimit) {
            ++leftOut;
            continue;
        }
        const QUuid id = QUuid::createUuid();
        added.append(Job{id, file.path, State::waiting(), 0, std::nullopt, file.bytes});
        m_keyOf.insert(id, file.key);
        m_keys.insert(file.key);
    }
    if (!added.isEmpty()) {
        // Must precede the change of m_jobs, as the row model derives the first new row from the
        // current size and Qt requires the announcement before the insertion.
        m_jobList->beginAppend(int(added.size()));
        m_jobs.append(added);
        m_jobList->endAppend();
    }
    if (leftOut > 0)
        m_errorMessage = QStringLiteral("The list holds up to %1 files, so %2 of the files you added were not listed. "
                                        "Convert these, then add the rest.")
                             .arg(QLocale(QLocale::English).toString(listLimit), QLocale(QLocale::English).toString(leftOut));
    // Nothing was added, so the trim and the probe stay as they are; listeners hear of it only if
    // the message was set.
    if (m_jobs.size() == before) {
        if (leftOut > 0)
            Q_EMIT changed();
        return;
    }
    if (leftOut == 0)
        m_errorMessage.reset();
    // The trim times belonged to the one file that was listed, and they mean nothing once there
    // are several.
    if (before == 1)
        resetTrim();
    // The list grew from empty to one file, the case in which trimming is possible, so its length
    // is looked up now to fill in the end time.
    if (m_jobs.size() == 1)
        probeDuration(m_jobs.first().id);
    Q_EMIT changed();
}

// ---------------------------------------------------------------- run control

void MediaConvertModel::convertAll()
{
    if (m_jobs.isEmpty() || m_isConverting)
        return;
    // Only reads still within their delay hold the run back; slow ones do not.
    if (!m_pendingReads.isEmpty()) {
        setErrorMessage(QStringLiteral("Still reading what you added \u2014 press Convert again in a moment."));
        return;
    }
    const auto trim = trimRange();
    const bool validTrim = trim && trim->applies();
    // An unusable range is refused only for a single file. With several files trimRange gives
    // nothing, and the run goes ahead untrimmed.
    if (m_trimEnabled && m_jobs.size() == 1 && !validTrim) {
        setErrorMessage(QStringLiteral("Trim times don't make sense \u2014 use M:SS, end after start."));
        return;
    }
    if (m_target == MediaTarget::keep && !validTrim) {
        setErrorMessage(m_jobs.size() == 1
                            ? QStringLiteral("\u201CKeep format\u201D only trims \u2014 switch trim on, or pick a "
                                             "target format.")
                            : QStringLiteral("\u201CKeep format\u201D only trims one file at a time \u2014 pick a "
                                             "target format."));
        return;
    }
    bool reset = false;
    // Pressing Convert again retries what failed or was cancelled; jobs that are done keep their
    // state and are not converted twice.
    for (Job& j : m_jobs) {
        if (j.state.kind == State::Kind::failed || j.state.kind == State::Kind::cancelled) {
            j.state = State::waiting();
            j.progress = 0;
            reset = true;
        }
    }
    if (reset)
        everyJobChanged();
    if (waitingCount() == 0) {
        Q_EMIT changed();
        return;
    }
    // Without ffmpeg no job can run: each says so, at once and in one pass.
    if (!YTDLPToolLocator::locate(QStringLiteral("ffmpeg"))) {
        const QString missing = MediaConvertService::errorText(MediaConvertService::ServiceError::ffmpegMissing);
        for (Job& j : m_jobs) {
            if (j.state.kind == State::Kind::waiting) {
                j.state = State::failed(missing);
                j.progress = 1.0;
            }
        }
        everyJobChanged();
        Q_EMIT changed();
        return;
    }
    m_errorMessage.reset();
    m_stopRequested = false;
    // Has to be set before beginRun, whose callback and startNextJobs both do nothing unless a run
    // is in progress.
    setIsConverting(true);
    m_takenNames.clear();
    // Target and trim are fixed for the whole run, so changing the page's settings meanwhile
    // affects only the next one.
    m_runTarget = m_target;
    m_runTrim = trim;
    m_nextWaiting = 0;
    beginRun();
    Q_EMIT changed();
}

void MediaConvertModel::beginRun()
{
    // The names already in the source folders are read off the GUI thread
    // before the first job takes its output name.
    QSet<QString> folders;
    for (const Job& j : std::as_const(m_jobs)) {
        if (j.state.kind == State::Kind::waiting)
            folders.insert(QFileInfo(j.path).absolutePath());
    }
    // Holds startNextJobs back until the names are known; without them an output could be given a
    // name that is already taken.
    m_readingFolders = true;
    const quint64 run = ++m_runNumber;
    os::whenFinished(
        this, QtConcurrent::run([folders] { return folderNames(folders); }),
        [this, run](QHash<QString, QSet<QString>> names) {
            // A run cancelled while its folders were being read can be followed by a new one
            // before that read returns. The old result is then dropped, and m_readingFolders stays
            // set for the new run's own read.
            if (run != m_runNumber)
                return;
            m_readingFolders = false;
            m_takenNames = std::move(names);
            if (!m_isConverting)
                return; // everything was cancelled meanwhile
            startNextJobs();
            Q_EMIT changed();
        });
}

void MediaConvertModel::startNextJobs()
{
    // A job that ends at once calls back in here: the loop below goes on.
    if (m_startingJobs || !m_isConverting || m_readingFolders)
        return;
    m_startingJobs = true;
    while (!m_stopRequested) {
        // A slot is taken for as long as the job has a handle, which includes the final move of
        // its output.
        if (m_handles.size() >= MediaTargets::concurrencyLimit(m_runTarget))
            break;
        // m_nextWaiting only moves forward during the scan, so a long list is not searched from
        // the top for each job. No waiting job may lie before it; remove() shifts it to keep that
        // true.
        while (m_nextWaiting < m_jobs.size() && m_jobs.at(m_nextWaiting).state.kind != State::Kind::waiting)
            ++m_nextWaiting;
        if (m_nextWaiting >= m_jobs.size())
            break;
        // Sets the job to running at once, so the next turn of the loop moves past it.
        runJob(m_jobs.at(m_nextWaiting).id);
    }
    m_startingJobs = false;
    // Jobs are still running. The last of them to finish comes back here through finishJob and
    // ends the run.
    if (!m_handles.isEmpty())
        return;
    m_stopRequested = false;
    // Must come before the held files are listed, because appendListed turns files away while a
    // run is in progress.
    setIsConverting(false);
    // Files that arrived during the run are listed now; they wait for the next Convert.
    if (!m_heldFiles.isEmpty()) {
        const QList<ListedFile> held = std::exchange(m_heldFiles, {});
        appendListed(held);
    }
    Q_EMIT changed();
}

void MediaConvertModel::stopAfterCurrent()
{
    // Only stops new jobs from being started: running ones finish, and the rest stay waiting for
    // the next Convert.
    m_stopRequested = true;
}

void MediaConvertModel::cancelAll()
{
    m_stopRequested = true;
    // The ids are gathered first because cancel() changes jobs and emits signals, which should not
    // happen in the middle of a walk over m_jobs.
    QList<QUuid> ids;
    for (const Job& j : std::as_const(m_jobs))
        if (j.state.kind == State::Kind::waiting || j.state.kind == State::Kind::running)
            ids << j.id;
    for (const QUuid& id : std::as_const(ids))
        cancel(id);
}

void MediaConvertModel::cancel(const QUuid& id)
{
    Job* j = findJob(id);
    if (!j)
        return;
    if (j->state.kind == State::Kind::running) {
        auto* handle = m_handles.value(id);
        if (!handle || j->cancelling)
            return;
        // ffmpeg may take a while to stop; the row says so from the click on.
        j->cancelling = true;
        jobChanged(id);
        handle->cancel();
        Q_EMIT changed();
    } else if (j->state.kind == State::Kind::waiting) {
        j->state = State::cancelled();
        jobChanged(id);
        // With no handle left, no finishJob will come to end the run, for example when everything
        // is cancelled while the folders are being read. If startNextJobs is in its loop, it ends
        // the run itself.
        if (m_handles.isEmpty() && !m_startingJobs && waitingCount() == 0)
            setIsConverting(false);
        Q_EMIT changed();
    }
}

void MediaConvertModel::remove(const QUuid& id)
{
    const auto it = std::find_if(m_jobs.begin(), m_jobs.end(), [&id](const Job& j) { return j.id == id; });
    // A running job still has a handle and a working file in use, so it has to be cancelled before
    // it can be removed.
    if (it == m_jobs.end() || it->state.kind == State::Kind::running)
        return;
    const qsizetype before = m_jobs.size();
    // Rows below the removed one move up by one. With the cursor at 3 and row 1 removed, the job
    // that was at 3 is now at 2, and the cursor follows.
    if (it - m_jobs.begin() < m_nextWaiting)
        --m_nextWaiting;
    // Frees the file's key, so the same file can be added again.
    m_keys.remove(m_keyOf.take(id));
    const int row = int(it - m_jobs.begin());
    m_jobList->beginRemove(row, row);
    m_jobs.erase(it);
    m_jobList->endRemove();
    // Down to a single file, trimming becomes possible again, so it starts from blank times and
    // that file's own length.
    if (before != 1 && m_jobs.size() == 1) {
        resetTrim();
        probeDuration(m_jobs.first().id);
    } else if (m_jobs.isEmpty()) {
        resetTrim();
    }
    Q_EMIT changed();
}

void MediaConvertModel::clearAll()
{
    if (m_isConverting)
        return;
    // Without their tokens, reads still under way are discarded when they return and cannot refill
    // the cleared list.
    m_pendingReads.clear();
    m_slowReads.clear();
    m_heldFiles.clear();
    m_jobList->beginReset();
    m_jobs.clear();
    m_jobList->endReset();
    m_keyOf.clear();
    m_keys.clear();
    m_errorMessage.reset();
    resetTrim();
    Q_EMIT changed();
}

void MediaConvertModel::clearFinished()
{
    // Runs of finished rows leave the list from the bottom up, so the rows
    // above each run keep their numbers and the others stay as they are.
    for (qsizetype last = m_jobs.size() - 1; last >= 0; --last) {
        if (m_jobs.at(last).state.kind != State::Kind::done)
            continue;
        qsizetype first = last;
        while (first > 0 && m_jobs.at(first - 1).state.kind == State::Kind::done)
            --first;
        for (qsizetype i = first; i <= last; ++i)
            m_keys.remove(m_keyOf.take(m_jobs.at(i).id));
        m_jobList->beginRemove(int(first), int(last));
        m_jobs.remove(first, last - first + 1);
        m_jobList->endRemove();
        last = first;
    }
    // Rows may have gone from above the cursor. Starting over is harmless, as the scan skips
    // whatever is not waiting.
    m_nextWaiting = 0;
    Q_EMIT changed();
}

void MediaConvertModel::resetTrim()
{
    m_trimEnabled = false;
    m_trimStartText.clear();
    m_trimEndText.clear();
    Q_EMIT changed();
}

void MediaConvertModel::probeDuration(const QUuid& id)
{
    const Job* j = job(id);
    if (!j)
        return;
    const QString path = j->path;
    // Lets runJob see that a probe is already on its way, so that it waits for this result and
    // does not start a second one.
    m_probing.insert(id);
    os::whenFinished(
        this, QtConcurrent::run([path] { return MediaConvertService::probeDuration(path); }),
        [this, id](std::optional<double> seconds) {
            m_probing.remove(id);
            // The job was started before its length was known, so the handle gets it now for its
            // progress.
            if (m_awaitingProbe.remove(id)) {
                if (auto* handle = m_handles.value(id))
                    handle->setTotalSeconds(seconds);
            }
            Job* found = findJob(id);
            if (!found)
                return;
            found->durationSeconds = seconds;
            jobChanged(id);
            // Fills in the end time only while it is blank, so a time the user has typed is kept.
            if (seconds && m_trimEndText.isEmpty())
                m_trimEndText = durationText(*seconds);
            Q_EMIT changed();
        });
}

// ---------------------------------------------------------------- one job

QString MediaConvertModel::claimFinalName(const QString& sourcePath)
{
    // The folder's names were read when the run began (lower case); a file
    // that appears later is never replaced: the finished output then moves
    // to the next free name.
    const QString folder = QFileInfo(sourcePath).absolutePath();
    // A reference, so the name claimed below stays taken for later jobs of this run. If a.wav and
    // a.flac in one folder both become a.mp3, the second gets a numbered name. Comparing in lower
    // case makes A.mp3 and a.mp3 clash too.
    QSet<QString>& names = m_takenNames[folder];
    const bool trimming = m_runTrim && m_runTrim->applies();
    const QString name = outputFileName(sourcePath, m_runTarget, trimming);
    const QString chosen = names.contains(name.toLower()) ? numberedName(name, names) : name;
    names.insert(chosen.toLower());
    return folder + QLatin1Char('/') + chosen;
}

void MediaConvertModel::runJob(const QUuid& id)
{
    Job* j = findJob(id);
    if (!j)
        return;
    j->state = State::running();
    j->progress = 0;
    jobChanged(id);
    const QString source = j->path;
    // Every listed source's name was taken when the folder was read, so the
    // output never lands on a file of the list.
    const QString finalPath = claimFinalName(source);
    // Eight characters of a fresh UUID tell this attempt's working file from those of other jobs
    // or earlier runs.
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toUpper();
    const QFileInfo finalInfo(finalPath);
    const QString workingPath = finalInfo.absolutePath() + QLatin1Char('/') + temporaryName(finalInfo.fileName(), token);
    // The working file and the handle must be registered before startConversion, which looks both
    // up by id and returns without them.
    m_working.insert(id, {workingPath, finalPath});
    auto* handle = new MediaConvertService::Handle(this);
    m_handles.insert(id, handle);
    connect(handle, &MediaConvertService::Handle::progress, this, [this, id](double fraction) {
        if (Job* found = findJob(id)) {
            found->progress = fraction;
            jobChanged(id, {MediaConvertJobList::ProgressRole});
            Q_EMIT progressChanged(id);
        }
    });
    connect(handle, &MediaConvertService::Handle::ended, this,
            [this, id](const MediaConvertService::Outcome& outcome) { conversionEnded(id, outcome); });

    // Copied before the signal below, since a receiver could change the list and leave j pointing
    // nowhere.
    const auto duration = j->durationSeconds;
    Q_EMIT changed();
    // ffmpeg starts at once; a duration still unknown is probed beside it
    // and only feeds the progress bar, so the probe costs the run no time.
    startConversion(id, duration);
    // No probe is needed when the length is known or the trim range supplies it. The handle is
    // already gone if startConversion ended the job at once.
    if (duration || (m_runTrim && m_runTrim->applies()) || !m_handles.contains(id))
        return;
    if (m_probing.contains(id)) {
        m_awaitingProbe.insert(id); // the listing probe is on its way
        return;
    }
    os::whenFinished(
        this, QtConcurrent::run([source] { return MediaConvertService::probeDuration(source); }),
        [this, id](std::optional<double> seconds) {
            // The job may have finished while the probe ran; its handle is then gone and the
            // length is dropped.
            if (auto* handle = m_handles.value(id))
                handle->setTotalSeconds(seconds);
        });
}

void MediaConvertModel::startConversion(const QUuid& id, std::optional<double> total)
{
    auto* handle = m_handles.value(id);
    const Job* j = job(id);
    if (!handle || !m_working.contains(id)) {
        return;
    }
    // Progress is measured against the part that is kept: a trim from 10 to 40 seconds gives a
    // total of 30, whatever the length of the source.
    if (m_runTrim && m_runTrim->applies())
        total = m_runTrim->endSeconds - m_runTrim->startSeconds;
    const auto ffmpeg = YTDLPToolLocator::locate(QStringLiteral("ffmpeg"));
    if (!ffmpeg) {
        discardWorkingFile(id);
        // Goes through finishJob like any other ending, so the slot is released and the run moves
        // on.
        finishJob(id, State::failed(MediaConvertService::errorText(MediaConvertService::ServiceError::ffmpegMissing)));
        return;
    }
    const QString source = j ? j->path : QString();
    const QString working = m_working.value(id).file;
    handle->start(*ffmpeg, MediaConvertService::arguments(source, working, m_runTarget, m_runTrim), source, working,
                  total);
}

void MediaConvertModel::conversionEnded(const QUuid& id, const MediaConvertService::Outcome& outcome)
{
    using Kind = MediaConvertService::Outcome::Kind;
    if (m_quitting || !m_working.contains(id))
        return; // the quit clean-up owns the working files now
    switch (outcome.kind) {
    case Kind::cancelled:
        discardWorkingFile(id);
        finishJob(id, State::cancelled());
        return;
    case Kind::outputExists:
        // The file under the working name is not ours: leave it alone.
        finishJob(id, State::failed(outcome.message));
        return;
    case Kind::failed:
        discardWorkingFile(id);
        finishJob(id, State::failed(outcome.message));
        return;
    case Kind::succeeded:
        break;
    }
    // The move runs on a worker thread, so it gets its own copy of the paths. Until it returns the
    // job keeps its handle and stays running, which stops the run from ending early.
    const Working entry = m_working.value(id);
    const QString source = job(id) ? job(id)->path : QString();
    os::whenFinished(
        this, QtConcurrent::run([entry] { return moveIntoFreeName(entry.file, entry.finalPath); }),
        [this, id, entry, source](const std::expected<QString, QString>& landed) {
            // Asked again because the application may have begun to quit while the file was being
            // moved.
            if (m_quitting || !m_working.contains(id))
                return;
            if (!landed) {
                // The drive's reason goes with the message: a read-only or
                // full folder is something the user can act on.
                if (QFileInfo::exists(entry.file))
                    finishJob(id, State::failed(QStringLiteral("Converted, but it could not be given its final name. "
                                                               "%1 The finished copy is \u201C%2\u201D in the same "
                                                               "folder.")
                                                    .arg(landed.error(), QFileInfo(entry.file).fileName())));
                else
                    finishJob(id, State::failed(QStringLiteral("The converted file could not be saved beside the "
                                                               "original. %1")
                                                    .arg(landed.error())));
                return;
            }
            finishJob(id, State::done(Result{*landed, fileSize(*landed), fileSize(source)}));
        });
}

void MediaConvertModel::finishJob(const QUuid& id, const State& state)
{
    // deleteLater, because this can be reached from the handle's own ended signal, and deleting an
    // object while it is emitting is not allowed.
    if (auto* handle = m_handles.take(id))
        handle->deleteLater();
    // From here on, late callbacks for this job find no entry and return.
    m_working.remove(id);
    if (Job* j = findJob(id)) {
        j->state = state;
        j->cancelling = false;
        j->progress = 1.0;
        jobChanged(id);
    }
    // Fills the freed slot, or ends the run if this was the last job. When called from within the
    // starting loop it returns at once and that loop carries on.
    startNextJobs();
    Q_EMIT changed();
}

void MediaConvertModel::discardWorkingFile(const QUuid& id)
{
    const auto it = m_working.constFind(id);
    if (it == m_working.cend())
        return;
    // A working path that turns out to be a listed source is left alone, so a user's original is
    // not deleted.
    for (const Job& j : std::as_const(m_jobs))
        if (isSameFile(j.path, it->file))
            return;
    QFile::remove(it->file);
}

void MediaConvertModel::applicationWillTerminate()
{
    if (m_quitting)
        return;
    // Set before cancelling, so that the ends reported below are ignored by conversionEnded and
    // start no further jobs.
    m_quitting = true;
    for (auto* handle : std::as_const(m_handles))
        handle->cancel();
    // Two seconds for all the children together, not for each; those still running afterwards are
    // killed.
    const QDeadlineTimer deadline(2000);
    const auto anyRunning = [this] {
        return std::any_of(m_handles.cbegin(), m_handles.cend(), [](auto* h) { return h->isRunning(); });
    };
    // The children's exits arrive as events: let them in while waiting.
    while (anyRunning() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 50);
        QThread::msleep(20);
    }
    for (auto* handle : std::as_const(m_handles))
        if (handle->isRunning())
            handle->kill();
    for (auto it = m_working.cbegin(); it != m_working.cend(); ++it) {
        auto* handle = m_handles.value(it.key());
        // conversionEnded no longer acts during a quit, so a finished output gets its final name
        // here, directly on this thread. What did not finish is deleted.
        if (handle && handle->isFinished())
            moveIntoFreeName(it->file, it->finalPath);
        else
            QFile::remove(it->file);
    }
    m_working.clear();
}
