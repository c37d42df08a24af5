/*
 * Keeps a row for each tool in the catalogue, telling where the tool was found or what state it is
 * in, and drives installations and version checks from those rows. refresh() rebuilds the rows
 * from the disk, then queues probes that run the found tools; their answers are remembered by tool
 * id with path, date and size, and can turn a found row into an outdated one. An installation
 * takes over its row until it ends, and a success leads back into refresh(). Slow work reports
 * back through callbacks that look the row up again by id, because the list may have been replaced
 * meanwhile.
 */
#include "Tools/ToolSetupModel.h"

#include "FileTools/MetadataWriter.h"
#include "OS/FutureCall.h"
#include "Speech/WhisperModel.h"
#include "Speech/WhisperService.h"
#include "Tools/ManagedToolPaths.h"
#include "Tools/ModelsFolder.h"
#include "Tools/ToolInstaller.h"
#include "Tools/YTDLPToolLocator.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include "OS/ChildProcess.h"
#include "OS/StartupHold.h"
#include <QRegularExpression>
#include <QTimer>

#include <utility>

namespace {
constexpr int kProbeTimeoutMs = 10000;
// The limit itself counts as outdated: 89 full days pass, 90 do not.
constexpr int kOutdatedDays = 90;

// How each tool tells its version, from the catalogue; others are not asked.
std::optional<QStringList> versionArguments(const QString& toolID)
{
    // An unknown id and a tool without version arguments both give nothing, and probeVersions()
    // skips either.
    const auto tool = ManagedTool::withID(toolID);
    return tool ? tool->versionArguments : std::nullopt;
}
} // namespace

// The rows are filled before the move of the models starts, so they show the places as they are
// now; startMigration() refreshes again when files were moved or the move failed.
ToolSetupModel::ToolSetupModel(QObject* parent, Migration migration) : QObject(parent)
{
    refresh();
    if (!migration)
        migration = [](const QString& root, const std::function<void(qint64, qint64)>& progress) {
            return WhisperModel::migrateModelsFolderIfNeeded(root, progress);
        };
    startMigration(std::move(migration));
}

void ToolSetupModel::startMigration(Migration migration)
{
    // The models may be many and large: they move on a worker, and the
    // models folder section shows it. The folder in use is read here.
    m_migrating = true;
    const QString root = ModelsFolder::current();
    // The worker gets copies of these two handles and of the folder, never `this`, so it does not
    // reach into the model from its own thread.
    auto done = m_migrationDone;
    auto total = m_migrationTotal;
    auto* poll = new QTimer(this);
    poll->setInterval(100);
    // Starting from -1 makes the first tick announce a count of 0 too. Later ticks stay silent
    // while the done count stands still, even if the total changes.
    connect(poll, &QTimer::timeout, this, [this, last = std::make_shared<qint64>(-1)] {
        const qint64 now = m_migrationDone->load();
        if (now != *last) {
            *last = now;
            Q_EMIT migrationChanged();
        }
    });
    poll->start();
    const auto moved = QtConcurrent::run([migration = std::move(migration), root, done, total] {
        return migration(root, [done, total](qint64 d, qint64 t) {
            done->store(d);
            total->store(t);
        });
    });
    // Polling ends before the state changes. A result of 0 means nothing moved and the rows still
    // hold; an error refreshes as well. The last signal comes after m_migrating is cleared, so a
    // listener reading the model then sees the finished state.
    os::whenFinished(this, moved, [this, poll](const std::expected<int, QString>& result) {
        poll->deleteLater();
        m_migrating = false;
        if (!result)
            m_migrationProblem = result.error();
        // The speech model's row names where its file lies now.
        if (!result || *result > 0)
            refresh();
        Q_EMIT migrationChanged();
    });
}

// The two counters are loaded one after the other while the worker may be storing, so the pair
// need not come from a single report.
std::pair<qint64, qint64> ToolSetupModel::migrationProgress() const
{
    return {m_migrationDone->load(), m_migrationTotal->load()};
}

// This has to happen here, while m_rows and m_versions still exist: QObject's own destructor
// deletes children only after the members are gone. Disconnecting first keeps a dying probe from
// calling applyVersion() on a model that is half destroyed.
ToolSetupModel::~ToolSetupModel()
{
    // Version probes still running are ended, not left behind.
    for (os::ChildProcess* probe : findChildren<os::ChildProcess*>()) {
        probe->disconnect();
        delete probe; // kills its group
    }
}

// The application object owns the model, and the QPointer turns null when it is deleted, so a
// later call builds a new one instead of returning a dangling reference. Call it while the
// application object exists, or the model has no parent to delete it.
ToolSetupModel& ToolSetupModel::shared()
{
    static QPointer<ToolSetupModel> instance;
    if (!instance)
        instance = new ToolSetupModel(QCoreApplication::instance());
    return *instance;
}

// A remembered version counts only for the path the row shows now; after the tool is found
// elsewhere the result is empty until that copy has answered. It is also empty when the probe gave
// no line.
QString ToolSetupModel::versionOf(const QString& toolID) const
{
    const int index = indexOf(toolID);
    const auto it = m_versions.constFind(toolID);
    if (index < 0 || it == m_versions.constEnd() || it->path != m_rows[index].status.path)
        return {};
    return shortVersion(it->line);
}

// Sizes are known for speech models alone, matched by file name; other tools give nothing.
std::optional<qint64> ToolSetupModel::approximateDownloadBytes(const ManagedTool& tool)
{
    if (tool.installLocation != ManagedTool::InstallLocation::models)
        return std::nullopt;
    for (const WhisperModel& model : WhisperModel::catalogue()) {
        if (model.fileName == tool.fileName())
            return model.approximateBytes;
    }
    return std::nullopt;
}

// True from the moment yt-dlp is found until its probe has answered for that same path. A failed
// probe also leaves an entry, so the check does not appear to go on for ever.
bool ToolSetupModel::isCheckingVersion(const QString& toolID) const
{
    const int index = indexOf(toolID);
    if (index < 0 || m_rows[index].status.kind != Status::Kind::found || toolID != QLatin1String("yt-dlp"))
        return false;
    const auto probed = m_versions.constFind(toolID);
    return probed == m_versions.constEnd() || probed->path != m_rows[index].status.path;
}

QList<std::pair<ManagedTool, QString>> ToolSetupModel::outdatedTools() const
{
    QList<std::pair<ManagedTool, QString>> outdated;
    for (const Row& row : m_rows) {
        if (row.status.kind == Status::Kind::outdated)
            outdated.append({row.tool, versionNote(row.status.version, row.status.ageDays)});
    }
    return outdated;
}

bool ToolSetupModel::hasMissingTools() const
{
    return std::any_of(m_rows.begin(), m_rows.end(),
                       [](const Row& row) { return row.status.kind == Status::Kind::missing; });
}

void ToolSetupModel::refresh()
{
    QList<Row> rows;
    for (const ManagedTool& tool : ManagedTool::all()) {
        // A running installation keeps its progress row until it ends.
        const int current = indexOf(tool.id);
        // Both conditions are needed: install() sets them together, and its completion clears the
        // id first so that the refresh after a success looks the tool up afresh.
        if (m_installing.contains(tool.id) && current >= 0 &&
            m_rows[current].status.kind == Status::Kind::downloading) {
            rows.append(m_rows[current]);
            continue;
        }
        Status located = status(tool);
        // The same file as last probed: its verdict stands until the probe
        // answers again, so an out-of-date copy never shows as fine meanwhile.
        const auto probed = m_versions.constFind(tool.id);
        if (located.kind == Status::Kind::found && probed != m_versions.constEnd() && probed->path == located.path) {
            const QFileInfo file(located.path);
            // A copy replaced at the same path differs in date or size, so the old line is not
            // applied to it and the row stays plainly found until the new probe answers.
            if (file.lastModified() == probed->modified && file.size() == probed->size)
                located = verdict(tool, located, probed->line, QDateTime::currentDateTimeUtc());
        }
        rows.append({tool, located});
    }
    setRows(std::move(rows));
    // Raising the number makes probe timers queued by earlier refreshes lapse.
    ++m_generation;
    // Once per hold: the probes then take the latest refresh's rows.
    if (!std::exchange(m_probesWaiting, true)) {
        os::StartupHold::runWhenReleased(this, [this] {
            m_probesWaiting = false;
            scheduleProbes();
        });
    }
}

// The zero timer lets the current event finish first. If two refreshes give generations 4 and 5, a
// timer holding 4 finds 5 and does nothing, so superseded rows start no processes.
void ToolSetupModel::scheduleProbes()
{
    // Only the latest refresh probes: rows rebuilt meanwhile replace its paths.
    const quint64 generation = m_generation;
    QTimer::singleShot(0, this, [this, generation] {
        if (generation == m_generation)
            probeVersions();
    });
}

// The first match wins: the app's own folder, then the bundled one, then the system. An
// app-managed copy therefore hides a system copy of the same tool. Speech models take a separate
// path and never reach those folders.
ToolSetupModel::Status ToolSetupModel::status(const ManagedTool& tool)
{
    if (tool.installLocation == ManagedTool::InstallLocation::models) {
        const auto installed = WhisperModel::installed();
        if (!installed.isEmpty()) {
            // The last entry of the list stands for all of them; with three models installed the
            // source ends in "+2 more".
            const auto& [model, file] = installed.last();
            QString source = model.displayName + QStringLiteral(" · ") + modelSourceLabel(file);
            if (installed.size() > 1)
                source += QStringLiteral(" · +%1 more").arg(installed.size() - 1);
            return Status::found(file, source);
        }
        const QString folder = ModelsFolder::current();
        // No model in a folder that cannot be written is reported as unavailable, not missing,
        // which keeps installMissing() from starting a download into it.
        if (ModelsFolder::canWrite(folder))
            return Status::missing();
        return Status::unavailable(QStringLiteral("Models folder unavailable — ") + folder);
    }

    const QString appBin = ManagedToolPaths::appBinFolder();
    // If the service finds nothing, whisper-cli falls through to the general search below.
    if (tool.id == QLatin1String("whisper-cli")) {
        if (const auto found = WhisperService::whisperExecutableURL())
            return Status::found(*found, found->startsWith(appBin) ? QStringLiteral("app-managed")
                                                                   : QStringLiteral("system"));
    }

    const QString name = tool.fileName();
    if (ManagedToolPaths::isExecutableFile(appBin + QLatin1Char('/') + name))
        return Status::found(appBin + QLatin1Char('/') + name, QStringLiteral("app-managed"));
    if (const auto bundled = ManagedToolPaths::bundledBinFolder()) {
        const QString candidate = *bundled + QLatin1Char('/') + name;
        if (ManagedToolPaths::isExecutableFile(candidate))
            return Status::found(candidate, QStringLiteral("bundled"));
    }

    std::optional<QString> found;
    if (tool.id == QLatin1String("ffprobe")) {
        // ffprobe is only taken from beside the ffmpeg that is used.
        if (const auto ffmpeg = YTDLPToolLocator::locate(QStringLiteral("ffmpeg"))) {
            const QString candidate = QFileInfo(*ffmpeg).absolutePath() + QStringLiteral("/ffprobe");
            if (ManagedToolPaths::isExecutableFile(candidate))
                found = candidate;
        }
    } else if (tool.id == QLatin1String("exiftool")) {
        found = MetadataWriter::locateExiftool();
    } else if (const auto located = YTDLPToolLocator::locate(name)) {
        found = *located;
    }
    return found ? Status::found(*found, QStringLiteral("system")) : Status::missing();
}

QString ToolSetupModel::modelSourceLabel(const QString& modelFile)
{
    // The label comes from the path alone: a model outside the current models folder's whisper
    // part is "system", whoever put it there.
    const QString whisperFolder = ModelsFolder::current() + QStringLiteral("/whisper");
    if (!modelFile.startsWith(whisperFolder))
        return QStringLiteral("system");
    return ModelsFolder::isCustom() ? QStringLiteral("chosen folder") : QStringLiteral("app-managed");
}

void ToolSetupModel::probeVersions()
{
    for (const Row& row : m_rows) {
        // Rows already judged outdated are not asked again; refresh() judges them anew from the
        // remembered line. Once the file changes, the row becomes found and is probed.
        if (row.status.kind != Status::Kind::found)
            continue;
        const auto args = versionArguments(row.tool.id);
        if (!args)
            continue;
        // Id and path are copied because the row may be gone when the answer arrives;
        // applyVersion() uses the path to recognise a late one.
        const QString id = row.tool.id;
        const QString path = row.status.path;
        reportedVersion(path, *args, this,
                        [this, id, path](const std::optional<QString>& line) { applyVersion(id, path, line); });
    }
}

// Stores a probe's answer and judges the row by it. An answer for a path the row no longer shows
// is dropped, so a slow probe of an old copy cannot mark the new one.
void ToolSetupModel::applyVersion(const QString& toolID, const QString& path, const std::optional<QString>& line)
{
    const int index = indexOf(toolID);
    if (index < 0 || m_rows[index].status.path != path)
        return;
    // A probe that gave nothing is an answer too: the tool is taken as it is.
    const QFileInfo file(path);
    // A missing line is stored as an empty one. It yields no release date, so later refreshes
    // leave the tool as found.
    m_versions.insert(toolID, {path, file.lastModified(), file.size(), line.value_or(QString())});
    if (!line) {
        Q_EMIT rowsChanged();
        return;
    }

    Row& row = m_rows[index];
    // A row that meanwhile turned into an installation is left alone.
    if (row.status.kind == Status::Kind::found || row.status.kind == Status::Kind::outdated) {
        // verdict() judges only found rows, so an outdated row is first turned back into a found
        // one; otherwise it could never lose that mark.
        const Status located = Status::found(row.status.path, row.status.source);
        row.status = verdict(row.tool, located, *line, QDateTime::currentDateTimeUtc());
    }
    Q_EMIT rowsChanged();
}

ToolSetupModel::Status ToolSetupModel::verdict(const ManagedTool& tool, const Status& located,
                                               const std::optional<QString>& versionLine, const QDateTime& now)
{
    // Only yt-dlp has a dated version that ages.
    if (located.kind != Status::Kind::found || !versionLine || tool.id != QLatin1String("yt-dlp"))
        return located;
    const auto released = ToolInstaller::releaseDate(*versionLine);
    if (!released)
        return located;
    // Whole days, rounded down: 7,772,400 seconds (89 days and 23 hours) give 89 and the tool
    // still passes. A release date in the future gives a negative age or 0 and passes too.
    const qint64 age = released->secsTo(now) / 86400;
    if (age < kOutdatedDays)
        return located;
    return Status::outdated(located.path, located.source, *versionLine, int(age));
}

// Runs `program` and hands `done` the first line of its standard output that is not blank, or
// nothing if the run failed or printed none. The process belongs to `context` and is deleted with
// it, in which case `done` may never be called.
void ToolSetupModel::reportedVersion(const QString& program, const QStringList& args, QObject* context,
                                     std::function<void(std::optional<QString>)> done)
{
    auto* process = new os::ChildProcess(context);
    connect(process, &os::ChildProcess::finished, process, [process, done](const os::ChildResult& result) {
        // Deletion waits for the event loop, since this handler runs inside the process's own
        // signal.
        process->deleteLater();
        if (!result.succeeded())
            return done(std::nullopt);
        const QString output = QString::fromUtf8(result.standardOutput);
        for (const QString& line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            // Strips blanks at both ends and a trailing carriage return: "  2024.10.22\r" becomes
            // "2024.10.22".
            static const QRegularExpression edges(QStringLiteral("^[ \\t]+|[ \\t\\r]+$"));
            const QString trimmed = QString(line).remove(edges);
            if (!trimmed.isEmpty())
                return done(trimmed);
        }
        done(std::nullopt);
    });
    os::ChildSpec spec;
    spec.program = program;
    spec.arguments = args;
    spec.timeLimitMs = kProbeTimeoutMs;
    // SIGKILL is the single stop step; a process cannot catch or ignore it, so a hung tool cannot
    // outlive the time limit by refusing to quit.
    spec.stopSequence = {{0, SIGKILL}};
    spec.deliverLines = false;
    spec.outputBound = 64 * 1024;
    process->start(spec);
}

QString ToolSetupModel::versionNote(const QString& version, int ageDays)
{
    // 59 gives "59 days old", 60 "about 2 months old" and 100 "about 3 months old", as the
    // division drops the rest.
    const QString age = ageDays < 60 ? QStringLiteral("%1 days old").arg(ageDays)
                                     : QStringLiteral("about %1 months old").arg(ageDays / 30);
    return QStringLiteral("Version ") + version + QStringLiteral(" is ") + age +
           QStringLiteral(" — YouTube blocks downloads from out-of-date copies. Update to fix it.");
}

QString ToolSetupModel::shortVersion(const QString& line)
{
    static const QRegularExpression afterWord(QStringLiteral("\\bversion\\s+(\\S+)"));
    if (const auto match = afterWord.match(line); match.hasMatch())
        return match.captured(1);
    // "rclone v1.60.1-DEV", "true (GNU coreutils) 9.1": the first word that
    // looks like a version number.
    static const QRegularExpression number(QStringLiteral("^v?\\d"));
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString& word : words) {
        if (number.match(word).hasMatch())
            return word;
    }
    return line.left(40);
}

void ToolSetupModel::install(const QString& toolID)
{
    const int index = indexOf(toolID);
    // A second install of a tool already being installed is refused.
    if (index < 0 || m_installing.contains(toolID))
        return;
    // A copy, because a refresh may replace m_rows while the installation is still running.
    const ManagedTool tool = m_rows[index].tool;
    m_installing.insert(toolID);
    m_rows[index].status = Status::downloading(0);
    Q_EMIT rowsChanged();
    setBusy(true);
    ToolInstaller::install(
        tool, this, [this, toolID](double fraction) { updateProgress(toolID, fraction); },
        [this, toolID](const ToolInstaller::Result& result) {
            // The id goes first, or refresh() could keep the row as downloading. A failure changes
            // just its own row, without a refresh, because looking the tool up again would wipe
            // the message. updateBusy() comes last, when this row no longer counts as downloading.
            m_installing.remove(toolID);
            if (result) {
                refresh();
            } else if (const int at = indexOf(toolID); at >= 0) {
                m_rows[at].status = Status::failed(result.error().message());
                Q_EMIT rowsChanged();
            }
            updateBusy();
        });
}

void ToolSetupModel::updateProgress(const QString& toolID, double fraction)
{
    const int index = indexOf(toolID);
    if (index < 0)
        return;
    m_rows[index].status = Status::downloading(fraction);
    Q_EMIT rowsChanged();
}

void ToolSetupModel::installMissing()
{
    // The ids are gathered before anything starts, since install() changes the rows being walked.
    // No installation waits here for the one before it to complete.
    QStringList ids;
    for (const Row& row : m_rows) {
        if (row.status.kind == Status::Kind::missing)
            ids << row.tool.id;
    }
    for (const QString& id : ids)
        install(id);
}

// Takes every row, including tools that are up to date; install() turns away those already in
// progress.
void ToolSetupModel::updateAll()
{
    QStringList ids;
    for (const Row& row : m_rows)
        ids << row.tool.id;
    for (const QString& id : ids)
        install(id);
}

void ToolSetupModel::setRows(QList<Row> rows)
{
    m_rows = std::move(rows);
    Q_EMIT rowsChanged();
}

void ToolSetupModel::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    Q_EMIT busyChanged(busy);
}

// Busy is worked out from the rows, so it stays true until the last of several installations has
// left the downloading state.
void ToolSetupModel::updateBusy()
{
    setBusy(std::any_of(m_rows.begin(), m_rows.end(),
                        [](const Row& row) { return row.status.kind == Status::Kind::downloading; }));
}

// Gives -1 for an unknown id, which callers must test before indexing. The position holds only
// until the rows are next replaced, so keep the id, not the index, across callbacks.
int ToolSetupModel::indexOf(const QString& toolID) const
{
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].tool.id == toolID)
            return i;
    }
    return -1;
}
