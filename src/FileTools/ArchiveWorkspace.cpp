/*
 * Creates, lists and extracts archives on worker threads and keeps the resulting state on the GUI
 * thread. An operation calls begin(), which registers a cancel token and marks the workspace busy,
 * then runs ArchiveService through QtConcurrent. Its completion handler calls end(), stores the
 * result or report and emits operationFinished() last. Tool output travels from the worker through
 * a mutex-guarded mailbox that thins it out for display. A round number in the mailbox and a
 * generation number for openings let late results of earlier work be recognised and dropped.
 * Errors become sentences in message().
 */
#include "FileTools/ArchiveWorkspace.h"

#include "App/CapabilityStateStore.h"
#include "OS/FutureCall.h"

#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QSet>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace {
// cleanPath() drops a trailing slash, with which fileName() would be empty: "/a/b/" gives "b".
QString workspaceLastComponent(const QString& path)
{
    return QFileInfo(QDir::cleanPath(path)).fileName();
}

// The key for telling whether two paths are the same: "/a/./b/" and "/a/b" both become "/a/b". It
// works on the text alone and does not touch the disk, so a link and its target stay different.
QString workspaceStandardized(const QString& path)
{
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
}

// "a ZIP", "a TAR", "a TAR.GZ" or "a GZIP", as the name says.
QString workspaceFormatPhrase(const QString& name)
{
    // A name that detect() does not recognise is described as a ZIP, so the sentence in message()
    // still reads whole.
    switch (ArchiveFormats::detect(name).value_or(ArchiveFormat::zip)) {
    case ArchiveFormat::zip:
        return QStringLiteral("a ZIP");
    case ArchiveFormat::tar:
        return QStringLiteral("a TAR");
    case ArchiveFormat::tarGZ:
        return QStringLiteral("a TAR.GZ");
    case ArchiveFormat::gzip:
        break;
    }
    return QStringLiteral("a GZIP");
}

// What a worker hands back to the GUI thread: a value or the error. std::monostate is the value
// where success carries no data.
template <class T>
using Outcome = std::expected<T, ArchiveServiceError>;

} // namespace

ArchiveWorkspace::ArchiveWorkspace(QObject* parent) : QObject(parent) {}

ArchiveWorkspace::~ArchiveWorkspace()
{
    // Only at shutdown or in tests: the jobs post into this object.
    for (const auto& token : m_running)
        token->cancel();
    // The create and extract jobs hold `this` for their progress lines, so the object must outlive
    // them. The tokens are cancelled first so that this wait need not last for a whole archive.
    for (QFutureWatcherBase* watcher : findChildren<QFutureWatcherBase*>())
        watcher->waitForFinished();
}

std::shared_ptr<ArchiveWorkspace> ArchiveWorkspace::lookup(CapabilityStateStore& store)
{
    return store.getOrCreate<ArchiveWorkspace>(QStringLiteral("archive-utilities.workspace"));
}

void ArchiveWorkspace::setFormat(ArchiveFormat format)
{
    if (m_format == format)
        return;
    m_format = format;
    Q_EMIT formatChanged();
}

void ArchiveWorkspace::setLastReport(std::optional<ArchiveReport> report)
{
    // Clearing a report that is not there emits nothing, so begin(), addInputs() and
    // closeArchive() can call this without asking first.
    if (m_lastReport == report)
        return;
    m_lastReport = std::move(report);
    Q_EMIT reportChanged();
}

void ArchiveWorkspace::clearHistory()
{
    if (m_history.isEmpty())
        return;
    m_history.clear();
    Q_EMIT historyChanged();
}

void ArchiveWorkspace::clearInputs()
{
    // Both containers are emptied before the signal, so its handlers see them agree. A folder
    // check still running finds its paths gone from m_inputs and adds nothing for them.
    m_inputs.clear();
    m_folderInputs.clear();
    Q_EMIT inputsChanged();
    setLastReport(std::nullopt);
}

bool ArchiveWorkspace::canCreate() const
{
    // A gzip file holds a single input: with two staged, ZIP can be created and gzip cannot.
    return !m_inputs.isEmpty() && !m_busy && (m_format != ArchiveFormat::gzip || m_inputs.size() == 1);
}

bool ArchiveWorkspace::canExtract() const
{
    // An archive with no members has nothing to extract.
    return m_openedArchive.has_value() && !m_busy && m_previewTotalEntries > 0;
}

QString ArchiveWorkspace::openedArchiveName() const
{
    return m_openedArchive ? workspaceLastComponent(*m_openedArchive) : QString();
}

qsizetype ArchiveWorkspace::extractableFileCount() const
{
    // This is the listing's own file total, not a count of m_previewEntries, which may be cut
    // short. extract() records it in the history.
    return m_previewTotalFiles;
}

QString ArchiveWorkspace::suggestedArchiveName() const
{
    // With nothing staged, a made-up path supplies the base name, so the suggestion is built the
    // same way as for real inputs.
    if (m_inputs.isEmpty())
        return ArchiveService::defaultArchiveName({QStringLiteral("/Archive")}, m_format);
    return ArchiveService::defaultArchiveName(m_inputs, m_format);
}

void ArchiveWorkspace::addInputs(const QStringList& paths)
{
    QSet<QString> seen;
    for (const QString& input : std::as_const(m_inputs))
        seen.insert(workspaceStandardized(input));
    bool added = false;
    for (const QString& path : paths) {
        // The key only decides duplicates; the path is stored as it was given. As each key joins
        // `seen` at once, "/a/x" and "/a/./x" in one call leave only the first.
        const QString key = workspaceStandardized(path);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        m_inputs << path;
        added = true;
    }
    // With gzip chosen and a second file added, the size is 2 and the first format available for
    // two inputs takes over. An empty list is asked about as if it held one input. This comes
    // before inputsChanged(), so its handlers find the format already adjusted.
    if ((m_format == ArchiveFormat::gzip && m_inputs.size() != 1) || m_inputs.isEmpty())
        setFormat(ArchiveFormats::available(std::max<qsizetype>(1, m_inputs.size())).first());
    if (added) {
        Q_EMIT inputsChanged();
        learnFolders(paths);
    }
    setLastReport(std::nullopt);
}

void ArchiveWorkspace::learnFolders(const QStringList& paths)
{
    // Which inputs are folders decides only their icons: asked on a worker,
    // as a slow or sleeping drive must not hold the window.
    const auto folders = QtConcurrent::run([paths] {
        // The job works on its own copy of the paths and touches no member, so it needs no lock.
        QStringList found;
        for (const QString& path : paths) {
            if (QFileInfo(path).isDir())
                found << path;
        }
        return found;
    });
    os::whenFinished(this, folders, [this](const QStringList& found) {
        bool changed = false;
        for (const QString& folder : found) {
            // The list may have changed while the worker ran: a folder removed meanwhile is
            // skipped. The exact text is compared, as m_inputs keeps paths as given. One signal
            // serves the whole batch.
            if (m_inputs.contains(folder) && !m_folderInputs.contains(folder)) {
                m_folderInputs.insert(folder);
                changed = true;
            }
        }
        if (changed)
            Q_EMIT inputsChanged();
    });
}

void ArchiveWorkspace::removeInput(const QString& path)
{
    // Compared by key, so "/a/x/" also removes an input staged as "/a/x".
    const QString key = workspaceStandardized(path);
    const qsizetype removed = m_inputs.removeIf([&key](const QString& input) { return workspaceStandardized(input) == key; });
    if (removed > 0)
        Q_EMIT inputsChanged();
}

void ArchiveWorkspace::closeArchive()
{
    // Raising the generation makes a listing still being read count as outdated, so its arrival
    // cannot fill the preview again. The reading itself is not cancelled and the workspace stays
    // busy until it ends.
    ++m_openGeneration;
    m_openedArchive.reset();
    m_previewEntries.clear();
    m_previewTotalEntries = 0;
    m_previewTotalFiles = 0;
    Q_EMIT previewChanged();
    setLastReport(std::nullopt);
}

// The token is shared by m_running, the worker and the completion handler, so it lives as long as
// any of them needs it. The handler must pass the same token to end(), or the workspace would stay
// busy.
std::shared_ptr<ArchiveCancelToken> ArchiveWorkspace::begin(const QString& progress)
{
    auto token = std::make_shared<ArchiveCancelToken>();
    m_running.push_back(token);
    m_busy = true;
    m_progressText = progress;
    {
        QMutexLocker locked(&m_progressMailbox->lock);
        m_progressMailbox->latest.clear(); // a line of the last operation is not shown for this one
        // With posted false, the first line of this operation posts at once. The new round makes a
        // timer left from the last operation drop out; otherwise two chains of timers would empty
        // the same mailbox.
        m_progressMailbox->posted = false;
        ++m_progressMailbox->round;
    }
    Q_EMIT busyChanged();
    Q_EMIT progressChanged();
    setLastReport(std::nullopt);
    return token;
}

void ArchiveWorkspace::end(const std::shared_ptr<ArchiveCancelToken>& token)
{
    // std::erase compares pointers, so only this operation's token goes. openArchive() does not
    // wait for other work, so a listing can end while an extraction still runs.
    std::erase(m_running, token);
    if (!m_running.empty())
        return; // another operation still runs: busy, with its progress
    m_busy = false;
    m_progressText.reset();
    Q_EMIT busyChanged();
    Q_EMIT progressChanged();
}

void ArchiveWorkspace::cancel()
{
    // This only asks the jobs to stop. Their tokens stay in m_running, and the workspace stays
    // busy, until each completion handler calls end().
    for (const auto& token : m_running)
        token->cancel();
}

void ArchiveWorkspace::showProgressLine(const QString& line)
{
    // Called on the worker: hand the text to the GUI thread in output order.
    QString trimmed = line;
    // Blanks go from both ends and a carriage return from the end, so "\t a.txt \r" becomes
    // "a.txt". A line with nothing left is dropped below rather than wiping the text on show.
    while (!trimmed.isEmpty() && (trimmed.front() == QLatin1Char(' ') || trimmed.front() == QLatin1Char('\t')))
        trimmed.remove(0, 1);
    while (!trimmed.isEmpty()
           && (trimmed.back() == QLatin1Char(' ') || trimmed.back() == QLatin1Char('\t') || trimmed.back() == QLatin1Char('\r')))
        trimmed.chop(1);
    if (trimmed.isEmpty())
        return;
    ProgressMailbox& box = *m_progressMailbox;
    quint64 round = 0;
    {
        QMutexLocker locked(&box.lock);
        box.latest = trimmed;
        // While posted is true, a call to showLatestProgress() is queued or its timer is pending,
        // and it will pick up the text just stored. A flood of lines therefore does not fill the
        // GUI thread's event queue.
        if (box.posted)
            return; // shown at the end of the pause, if still the latest then
        box.posted = true;
        round = box.round;
    }
    // The queued call runs on this object's thread, where m_progressText may be changed. It
    // carries the round read under the lock, so it can tell later whether its operation is still
    // the current one.
    QMetaObject::invokeMethod(this, [this, round] { showLatestProgress(round); }, Qt::QueuedConnection);
}

void ArchiveWorkspace::showLatestProgress(quint64 round)
{
    // The first line shows at once; later ones wait out a tenth of a second
    // after the last shown, and only the newest of them shows.
    QString latest;
    {
        // Lines at 0, 30 and 60 ms: the first shows at once, the third at 100 ms and the second
        // not at all. At 200 ms the mailbox is empty and the chain ends, so the next line shows at
        // once again. The lock is released before the signal, so a slow handler does not hold up
        // the worker.
        QMutexLocker locked(&m_progressMailbox->lock);
        if (round != m_progressMailbox->round)
            return; // an earlier operation's pause; this one's lines post afresh
        latest = std::exchange(m_progressMailbox->latest, QString());
        // Finding the mailbox empty and lowering posted happen under one lock. A line arriving in
        // between would otherwise see posted still true and wait for a timer that never comes.
        if (latest.isEmpty()) {
            m_progressMailbox->posted = false;
            return;
        }
    }
    // Once end() has cleared the text, a late line must not bring it back.
    if (m_busy) {
        m_progressText = latest;
        Q_EMIT progressChanged();
    }
    // posted stays true through this pause, which is what keeps the worker from posting more.
    QTimer::singleShot(100, this, [this, round] { showLatestProgress(round); });
}

void ArchiveWorkspace::openArchive(const QString& archive)
{
    // The name alone decides here, before the generation is raised, so a refused file leaves the
    // archive already open as it was. operationFinished() still follows, though begin() was not
    // called.
    if (!ArchiveFormats::detect(archive)) {
        setLastReport(ArchiveReport{ArchiveReport::Kind::failed,
                                    QStringLiteral("“%1” isn’t a supported archive.").arg(workspaceLastComponent(archive)),
                                    std::nullopt});
        Q_EMIT operationFinished();
        return;
    }
    // Opening A takes generation 1 and then B takes 2: when A's listing arrives, 1 no longer
    // matches and it is dropped. The old preview is emptied at once so that it is not shown under
    // the new name.
    const quint64 generation = ++m_openGeneration;
    m_openedArchive = archive;
    m_previewEntries.clear();
    m_previewTotalEntries = 0;
    m_previewTotalFiles = 0;
    Q_EMIT previewChanged();
    auto token = begin(QStringLiteral("Reading %1…").arg(workspaceLastComponent(archive)));
    os::whenFinished(
        this, QtConcurrent::run([archive, token] { return ArchiveService::readListing(archive, token.get()); }),
        [this, token, generation](const Outcome<ArchiveListing>& outcome) {
            // An outdated opening must end its token too, or the workspace would stay busy. Ending
            // it before the preview is filled lets handlers of previewChanged() get the right
            // answer from canExtract().
            end(token);
            if (generation != m_openGeneration) {
                // Another archive was opened (or this one closed) meanwhile.
            } else if (outcome) {
                m_previewEntries = outcome->entries;
                m_previewTotalEntries = outcome->totalEntries;
                m_previewTotalFiles = outcome->totalFiles;
                Q_EMIT previewChanged();
            } else {
                // What could not be read is not open: no empty preview, no Extract.
                m_openedArchive.reset();
                Q_EMIT previewChanged();
                setLastReport(ArchiveReport{ArchiveReport::Kind::failed, message(outcome.error()), std::nullopt});
            }
            Q_EMIT operationFinished();
        });
}

void ArchiveWorkspace::createArchive(const QString& output)
{
    if (!canCreate())
        return;
    // Copies are taken here so that the worker does not read members the GUI thread may change
    // meanwhile.
    const QStringList inputs = m_inputs;
    const ArchiveFormat format = m_format;
    auto token = begin(QStringLiteral("Creating %1…").arg(workspaceLastComponent(output)));
    os::whenFinished(
        this,
        QtConcurrent::run([this, inputs, format, output, token]() -> Outcome<std::monostate> {
            const auto made = ArchiveService::create(
                inputs, format, output, [this](const QString& line) { showProgressLine(line); }, token.get());
            // Only the error has to travel back: the path for the report is the `output` the
            // handler already holds.
            if (!made)
                return std::unexpected(made.error());
            return std::monostate{};
        }),
        [this, output, token](const Outcome<std::monostate>& outcome) {
            end(token);
            if (outcome)
                setLastReport(ArchiveReport{ArchiveReport::Kind::created,
                                            QStringLiteral("Created %1").arg(workspaceLastComponent(output)), output});
            else
                setLastReport(ArchiveReport{ArchiveReport::Kind::failed, message(outcome.error()), std::nullopt});
            Q_EMIT operationFinished();
        });
}

void ArchiveWorkspace::extract(const QString& folder)
{
    if (!m_openedArchive || m_busy)
        return;
    // Name and count are taken now, as openArchive() may be called while this runs and the history
    // entry must describe the archive that was extracted.
    const QString archive = *m_openedArchive;
    const qsizetype count = extractableFileCount();
    auto token = begin(QStringLiteral("Extracting %1…").arg(workspaceLastComponent(archive)));
    os::whenFinished(
        this,
        QtConcurrent::run([this, archive, folder, token]() -> Outcome<std::pair<QString, ArchiveService::Renames>> {
            ArchiveService::Renames renamed;
            const auto extracted = ArchiveService::extract(
                archive, folder, [this](const QString& line) { showProgressLine(line); }, token.get(), &renamed);
            if (!extracted)
                return std::unexpected(extracted.error());
            return std::pair{*extracted, renamed};
        }),
        [this, archive, count, token](const Outcome<std::pair<QString, ArchiveService::Renames>>& outcome) {
            end(token);
            if (outcome) {
                // The history and the report show the path the service returned, not the folder
                // that was asked for.
                const QString& destination = outcome->first;
                m_history.prepend(ArchiveHistoryItem{QUuid::createUuid(), workspaceLastComponent(archive), destination,
                                                     count, QDateTime::currentDateTime()});
                Q_EMIT historyChanged();
                setLastReport(ArchiveReport{ArchiveReport::Kind::extracted,
                                            QStringLiteral("Extracted to “%1”").arg(workspaceLastComponent(destination))
                                                + renamedNote(outcome->second),
                                            destination});
            } else {
                setLastReport(ArchiveReport{ArchiveReport::Kind::failed, message(outcome.error()), std::nullopt});
            }
            Q_EMIT operationFinished();
        });
}

QString ArchiveWorkspace::renamedNote(const ArchiveService::Renames& renamed)
{
    // The user finds a changed name only if told which one it became.
    if (renamed.isEmpty())
        return {};
    constexpr qsizetype kShown = 3;
    QStringList shown;
    // Both names go in through one arg() call; with chained calls a "%2" inside a file name would
    // be taken for a placeholder. Five renames list three and end with "and 2 more".
    for (qsizetype i = 0; i < std::min(kShown, renamed.size()); ++i)
        shown << QStringLiteral("“%1” as “%2”").arg(renamed.at(i).first, renamed.at(i).second);
    // The note opens with a full stop because it is joined to "Extracted to “x”", which has none.
    // Without renames that text stands alone.
    QString note = QStringLiteral(". This drive can’t hold some names as they are, so it holds ") + shown.join(QStringLiteral(", "));
    if (renamed.size() > kShown)
        note += QStringLiteral(" and %1 more").arg(renamed.size() - kShown);
    return note + QLatin1Char('.');
}

QString ArchiveWorkspace::message(const ArchiveServiceError& error)
{
    using Kind = ArchiveServiceError::Kind;
    // What `detail` holds depends on the kind: tool output, a name, a path, or several of these
    // parted by line feeds. Each case must take it apart as its kind was filled.
    switch (error.kind) {
    // The tools' own lines are no sentences and name no file: the system's
    // cause where it gave one, else what the failure means here.
    case Kind::toolFailed:
        return QStringLiteral("The archive couldn’t be made. %1 Nothing was saved.")
            .arg(ArchiveService::failureCause(error.detail)
                     .value_or(QStringLiteral("A file to archive may have been moved or become unreadable.")));
    case Kind::extractionFailed:
        return QStringLiteral("Nothing was extracted. %1 What had been written was removed.")
            .arg(ArchiveService::failureCause(error.detail)
                     .value_or(QStringLiteral("The archive is damaged or cut short.")));
    case Kind::extractionFailedPartly: {
        // The first line is the folder and the rest is the tool's output: "/out/x\nsome error"
        // gives "/out/x" here and "some error" to failureCause().
        const QString folder = error.detail.section(QLatin1Char('\n'), 0, 0);
        return QStringLiteral("Extraction failed. %1 Part of the archive is still in “%2”; check it before use.")
            .arg(ArchiveService::failureCause(error.detail.section(QLatin1Char('\n'), 1))
                     .value_or(QStringLiteral("The archive is damaged or cut short.")),
                 folder);
    }
    case Kind::unreadableArchive:
        // The detail is the archive's name and serves twice: "b.zip" is named and then said to be
        // not really "a ZIP" archive.
        return QStringLiteral("“%1” couldn’t be read: it is damaged, cut short or not really %2 archive. Nothing was "
                              "changed.")
            .arg(error.detail, workspaceFormatPhrase(error.detail));
    case Kind::entryUnderLink:
        // The member comes first and the link after it: "a/b\na" reads as “a/b” lying under the
        // link “a”.
        return QStringLiteral("Nothing was extracted: “%1” lies under the link “%2” in the archive, so it could land "
                              "outside the chosen folder.")
            .arg(error.detail.section(QLatin1Char('\n'), 0, 0), error.detail.section(QLatin1Char('\n'), 1));
    case Kind::cannotLaunch:
        return QStringLiteral("Couldn’t run %1.").arg(error.detail);
    case Kind::unsupportedArchive:
        return QStringLiteral("That archive type isn’t supported.");
    case Kind::emptyInputs:
        return QStringLiteral("Add at least one file first.");
    case Kind::outputExists:
        return QStringLiteral("“%1” already exists. Choose another name — nothing was replaced.").arg(error.detail);
    case Kind::outputIsInput:
        return QStringLiteral("“%1” is one of the files being archived. Choose another name.").arg(error.detail);
    case Kind::unsafeEntry:
        return QStringLiteral("Nothing was extracted: “%1” would land outside the chosen folder.").arg(error.detail);
    case Kind::cancelled:
        // A detail here is the path where extracted files remain, shown by its last part: "/out/x"
        // gives “x”. Without one, nothing was left behind.
        if (!error.detail.isEmpty())
            return QStringLiteral("Cancelled. What was extracted so far is in “%1”.").arg(workspaceLastComponent(error.detail));
        return QStringLiteral("Cancelled. Nothing was written.");
    case Kind::refusedByDrive:
        // Counting from the end, "x\ny\nReason." gives the name "x\ny" and the sentence "Reason.".
        return QStringLiteral("Nothing was extracted: “%1” can’t be written to this drive. %2")
            // The sentence is the last line: a member's name may hold line feeds.
            .arg(error.detail.section(QLatin1Char('\n'), 0, -2), error.detail.section(QLatin1Char('\n'), -1));
    case Kind::writeFailed:
        return QStringLiteral("Nothing was extracted. %1 What had been written was removed.").arg(error.detail);
    case Kind::fileSystem:
        break;
    }
    return QStringLiteral("Something went wrong: ") + error.detail;
}
