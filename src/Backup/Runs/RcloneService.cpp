/*
 * Supplies the parts of the service on which connecting, running and pruning rely: default hooks,
 * change-signalling setters, a runner for short rclone commands and parsers for what those
 * commands print. A caller gets a program and environment through withTool, which asks the tool
 * hook on a worker thread, and can then pass both to run. That joins the two output streams into
 * one text, which the static readers cut down to a token, a JSON list or an owner address.
 * Failures travel as ServiceError values and become sentences only in message(). The setters store
 * a value before they signal, so a slot that reads the service back sees the new state.
 */
#include "Backup/Runs/RcloneService.h"

#include "Backup/Model/BackupConnectionStore.h"
#include "Backup/Model/BackupCredentialStore.h"
#include "Backup/Model/BackupJobStore.h"
#include "Backup/Model/BackupProvider.h"
#include "Backup/Model/BackupSourceGuard.h"
#include "Backup/Runs/BackupScheduler.h"
#include "Backup/Runs/RcloneServiceSupport.h"
#include "OS/JsonCodec.h"
#include "OS/Notifications.h"
#include "OS/Paths.h"
#include "Tools/YTDLPToolLocator.h"

#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <nlohmann/json.hpp>

#include <map>

// The service's set-up, its texts, the one runner of short rclone commands
// and the readers of rclone's output. Connections, runs and retention are in
// RcloneConnections.cpp, RcloneRuns.cpp and RcloneRetention.cpp.

namespace {

// Carries the worker's answer back to withTool. A filled tool means success, and error then keeps
// its default and must not be read.
struct RcloneToolResult {
    std::optional<RcloneService::Tool> tool;
    RcloneService::ServiceError error;
};

} // namespace

// ---------------------------------------------------------------- texts

QString RcloneService::ServiceError::message() const
{
    switch (kind) {
    case Kind::commandFailed:
        // rclone can fail without writing to standard error, which leaves text empty, so a general
        // sentence stands in.
        return text.isEmpty() ? QStringLiteral("Couldn't save that connection.") : text;
    case Kind::rcloneMissing:
        return QStringLiteral("The backup engine isn't installed yet. Open Settings \u2192 Tools and install rclone.");
    case Kind::noToken:
        return QStringLiteral("Sign-in didn't complete. Nothing was saved \u2014 try connecting again.");
    case Kind::other:
        break;
    }
    return text;
}

// With PID 42 the middle reads "is running (PID 42), so this one was not started"; without a PID
// the brackets are left out. The text is joined piece by piece, so a "%1" in a job name stays as
// typed.
QString RcloneService::busyMessage(const QString& jobName, std::optional<qint64> pid)
{
    QString text = QStringLiteral("Another backup of \u201C") + jobName + QStringLiteral("\u201D is running");
    if (pid)
        text += QStringLiteral(" (PID ") + QString::number(*pid) + QLatin1Char(')');
    return text + QStringLiteral(", so this one was not started. It will be up to date when that run finishes.");
}

// The 4 hours are fixed wording that matches the default of m_watchdogMs. Changing that default
// means changing this sentence too.
QString RcloneService::watchdogMessage()
{
    return QStringLiteral(
        "The backup ran past 4 hours and was stopped. Check the skipped-items list, then run it again.");
}

QString RcloneService::stoppedMessage()
{
    return QStringLiteral("The backup stopped before it finished.");
}

QString RcloneService::ruleFilesMessage(const QString& detail)
{
    return QStringLiteral("Couldn't prepare the skip list, so the backup was not started \u2014 it would otherwise "
                          "upload everything. Check that ")
        + RcloneServiceSupport::homeRelative(os::Paths::applicationSupport()) + QStringLiteral(" is writable. (")
        + detail
        + QLatin1Char(')');
}

QString RcloneService::configNoticeText()
{
    return QStringLiteral("Your backup sign-ins are kept in a file that only your user account can read. A newer "
                          "rclone can also encrypt that file; you can install one in Settings \u2192 Tools.");
}

// ---------------------------------------------------------------- set-up

RcloneService::Hooks RcloneService::defaultHooks()
{
    Hooks hooks;
    hooks.tool = []() -> std::expected<Tool, ServiceError> {
        // The program is looked up before the credential store is asked, so a missing rclone is
        // reported as such and not as a credential problem.
        const auto rclone = YTDLPToolLocator::locate(QStringLiteral("rclone"));
        if (!rclone)
            return std::unexpected(ServiceError::rcloneMissing());
        auto environment = BackupCredentialStore::rcloneEnvironment();
        // The store's own error is reduced to its sentence here, and kind other shows that
        // sentence unchanged.
        if (!environment)
            return std::unexpected(ServiceError::other(environment.error().message()));
        return Tool{*rclone, *environment};
    };
    hooks.prepare = [](const BackupJob& job) { return BackupRunPreparation::prepare(job); };
    hooks.refreshRunnerScript = [](const BackupJob& job) {
        // Failures land in the scheduler's own error state.
        BackupScheduler::shared().refreshRunnerScriptInBackground(job);
    };
    hooks.refreshAllRunners = [](const std::vector<BackupJob>& jobs) {
        return BackupScheduler::shared().refreshInBackground(jobs);
    };
    hooks.notify = [](const QString& title, const QString& body) { os::Notifications::post(title, body); };
    hooks.sourceVolumeUUID = [](const QString& sourcePath) -> std::optional<QString> {
        // canonicalFilePath resolves symbolic links, so the drive is judged by where the data
        // really lies. It returns an empty string for a path that doesn't exist, which ends the
        // look-up.
        const QString source = QFileInfo(sourcePath.trimmed()).canonicalFilePath();
        if (source.isEmpty())
            return std::nullopt;
        // Any drive of its own, wherever it is mounted, as the runner records.
        const auto root = BackupSourceGuard::driveRoot(source);
        if (!root)
            return std::nullopt;
        const auto uuid = BackupSourceGuard::volumeUUID(*root);
        // A blank UUID counts as none. Trimming and upper-casing give one spelling, so "ab-1" and
        // "AB-1 " both come out as "AB-1".
        if (uuid && !uuid->trimmed().isEmpty())
            return uuid->trimmed().toUpper();
        return std::nullopt;
    };
    return hooks;
}

// The stores are held by reference and must outlive the service. The hooks start as the defaults,
// so the service works without a call to setHooks.
RcloneService::RcloneService(BackupJobStore& jobs, BackupConnectionStore& connections, QObject* parent)
    : QObject(parent)
    , m_jobs(jobs)
    , m_connections(connections)
    , m_hooks(defaultHooks())
{
}

RcloneService::~RcloneService() = default;

RcloneService& RcloneService::shared()
{
    // Created on first use and never deleted, so its destructor doesn't run at exit. A QObject
    // belongs to the thread that creates it, so the first call has to come from the GUI thread.
    static auto* service = new RcloneService(BackupJobStore::shared(), BackupConnectionStore::shared());
    return *service;
}

// Replaces the whole set of hooks. An empty member gets its default, not the hook installed
// earlier, so a caller may fill in just the ones it needs and the service can call each without
// testing it.
void RcloneService::setHooks(Hooks hooks)
{
    const Hooks fallback = defaultHooks();
    if (!hooks.tool)
        hooks.tool = fallback.tool;
    if (!hooks.prepare)
        hooks.prepare = fallback.prepare;
    if (!hooks.refreshRunnerScript)
        hooks.refreshRunnerScript = fallback.refreshRunnerScript;
    if (!hooks.refreshAllRunners)
        hooks.refreshAllRunners = fallback.refreshAllRunners;
    if (!hooks.notify)
        hooks.notify = fallback.notify;
    if (!hooks.sourceVolumeUUID)
        hooks.sourceVolumeUUID = fallback.sourceVolumeUUID;
    m_hooks = std::move(hooks);
}

// Signals even when the new state equals the old one, unlike the setters below, so a second
// identical failure is still announced.
void RcloneService::setState(ConnectionState state)
{
    m_state = std::move(state);
    Q_EMIT stateChanged();
}

// An equal value is dropped without a signal, so repeated reports cost the listeners nothing.
void RcloneService::setRunState(RunState state)
{
    if (m_runState == state)
        return;
    m_runState = std::move(state);
    Q_EMIT runStateChanged();
}

void RcloneService::setProgress(const BackupProgress& progress)
{
    if (m_progress == progress)
        return;
    m_progress = progress;
    Q_EMIT progressChanged();
}

void RcloneService::setRunningJobID(std::optional<QUuid> id)
{
    if (m_runningJobID == id)
        return;
    m_runningJobID = id;
    Q_EMIT runningJobIDChanged();
}

void RcloneService::setQueue(QList<QUuid> queue)
{
    if (m_queuedJobIDs == queue)
        return;
    m_queuedJobIDs = std::move(queue);
    Q_EMIT queuedJobIDsChanged();
}

// Busy is derived from the phase, so it is read before and after the change. Going from preparing
// to running emits nothing; going from idle to preparing, or from ending to idle, emits once.
void RcloneService::setPhase(Phase phase)
{
    const bool wasBusy = isBusy();
    m_phase = phase;
    if (wasBusy != isBusy())
        Q_EMIT busyChanged();
}

void RcloneService::withTool(QObject* context, std::function<void(std::expected<Tool, ServiceError>)> done)
{
    // The worker gets its own copy of the hook, so it doesn't touch m_hooks while setHooks may be
    // replacing it.
    auto tool = m_hooks.tool;
    QFuture<RcloneToolResult> future = QtConcurrent::run([tool] {
        RcloneToolResult out;
        auto found = tool();
        if (found)
            out.tool = *found;
        else
            out.error = found.error();
        return out;
    });
    os::whenFinished(context, future,
                     [done = std::move(done)](RcloneToolResult result) {
                                                          if (result.tool)
                                                              done(*result.tool);
                                                          else
                                                              done(std::unexpected(result.error));
                                                      });
}

// ---------------------------------------------------------------- process runner

void RcloneService::run(const QString& program, const QStringList& arguments,
                        const os::ProcessEnvironment& environment, QObject* context,
                        std::function<void(TextResult)> done)
{
    auto* child = new os::ChildProcess(this);
    // The child belongs to the service and may outlast the context. The guarded pointer turns null
    // when the context is destroyed, and the result is then dropped. A null context counts as gone
    // from the outset, so done would never be called.
    QPointer<QObject> guard(context);
    QObject::connect(child, &os::ChildProcess::finished, this,
                     [child, guard, done = std::move(done)](const os::ChildResult& result) {
                         // Deletion is put off because this code runs inside the child's own
                         // signal. It comes before the early returns so that each path frees the
                         // child.
                         child->deleteLater();
                         if (!guard)
                             return;
                         // A program that couldn't be started is reported as a missing rclone; one
                         // that ran and failed is reported with its trimmed standard error.
                         if (!result.started) {
                             done(std::unexpected(ServiceError::rcloneMissing()));
                             return;
                         }
                         const QString out = RcloneServiceSupport::strictUtf8(result.standardOutput);
                         const QString err = RcloneServiceSupport::strictUtf8(result.standardError);
                         if (!result.succeeded()) {
                             done(std::unexpected(ServiceError::commandFailed(err.trimmed())));
                             return;
                         }
                         // The line feed is added even when standard error is empty, so a list
                         // printed as "[]" arrives as "[]\n", the form lsjsonPart looks for first.
                         done(out + QLatin1Char('\n') + err);
                     });
    os::ChildSpec spec;
    spec.program = program;
    spec.arguments = arguments;
    spec.environment = environment;
    // The handler above reads the output whole from the result once the child has ended.
    spec.deliverLines = false;
    spec.outputBound = 16 * 1024 * 1024;
    // Independent of wherever the application was started.
    spec.workingFolder = QStringLiteral("/");
    child->start(spec);
}

// ---------------------------------------------------------------- readers

std::expected<QString, RcloneService::ServiceError> RcloneService::authorizeToken(const QString& output)
{
    const qsizetype start = output.indexOf(QStringLiteral("--->"));
    const qsizetype end = output.indexOf(QStringLiteral("<---End paste"));
    // The 4 is the length of the opening marker, and the test keeps the length given to mid from
    // going negative. In "--->\n{t}\n<---End paste" start is 0 and end is 9, so mid(4, 5) takes
    // "\n{t}\n" and trimming leaves "{t}".
    if (start >= 0 && end >= 0 && end >= start + 4) {
        const QString token = output.mid(start + 4, end - start - 4).trimmed();
        // An empty space between the markers is final: the search for a JSON line below is for
        // output without a usable pair of markers.
        if (token.isEmpty())
            return std::unexpected(ServiceError::noToken());
        return token;
    }
    if (const auto line = RcloneText::tokenJSONLine(output))
        return *line;
    return std::unexpected(ServiceError::noToken());
}

std::optional<QString> RcloneService::lsjsonPart(const QString& output)
{
    // Cuts off what follows the list, such as notices from standard error. "[1]\nnote" has its
    // last "]\n" at 2, so the first 4 characters stay. Text in front of the list is kept.
    const qsizetype withBreak = output.lastIndexOf(QStringLiteral("]\n"));
    if (withBreak >= 0)
        return output.left(withBreak + 2);
    const qsizetype bracket = output.lastIndexOf(QLatin1Char(']'));
    if (bracket >= 0)
        return output.left(bracket + 1);
    return std::nullopt;
}

std::optional<QString> RcloneService::ownerEmail(const QString& lsjsonOutput)
{
    // With exceptions turned off, malformed text gives a discarded value, which the next test
    // turns into no answer.
    const auto json = nlohmann::json::parse(lsjsonOutput.toStdString(), nullptr, false);
    if (json.is_discarded() || !json.is_array())
        return std::nullopt;
    // One element that isn't an object rejects the whole list, whereas the loop below merely skips
    // objects without a usable owner.
    for (const auto& item : json) {
        if (!item.is_object())
            return std::nullopt;
    }
    std::map<QString, int> tally;
    // The map sorts by address, so the order of first appearance is kept separately to settle
    // ties.
    QStringList order;
    for (const auto& item : json) {
        const auto metadata = item.find("Metadata");
        if (metadata == item.end() || !metadata->is_object())
            continue;
        const auto owner = metadata->find("owner");
        if (owner == metadata->end() || !owner->is_string())
            continue;
        QString text = QString::fromStdString(owner->get<std::string>());
        while (text.startsWith(QLatin1Char(' ')))
            text.remove(0, 1);
        while (text.endsWith(QLatin1Char(' ')))
            text.chop(1);
        // Accepts one "@" with text before it and a dot somewhere after it. Empty parts are kept
        // so that a leading or doubled "@" shows up in the pieces and is turned away.
        const QStringList pieces = text.split(QLatin1Char('@'), Qt::KeepEmptyParts);
        if (pieces.size() != 2 || pieces.at(0).isEmpty() || !pieces.at(1).contains(QLatin1Char('.'))
            || text.contains(QLatin1Char(' ')))
            continue;
        // Lower-casing before counting makes spellings that differ only in case share one tally.
        const QString address = text.toLower();
        if (!tally.contains(address))
            order << address;
        ++tally[address];
    }
    std::optional<QString> best;
    int bestCount = 0;
    for (const QString& address : order) {
        // Strictly greater lets the earlier address win a tie: owners A, B, B, A give 2 each, and
        // A stays. With no valid owner the loop doesn't run and the result is empty.
        if (tally[address] > bestCount) {
            best = address;
            bestCount = tally[address];
        }
    }
    return best;
}

QMap<QString, QString> RcloneService::connectOptions(const BackupProvider& provider,
                                                     const QMap<QString, QString>& credentials)
{
    // The entered values go in first because insert replaces an existing key. Reversing the order
    // would let an entered value override what the provider fixes.
    QMap<QString, QString> options = credentials;
    for (auto it = provider.backendOptions.cbegin(); it != provider.backendOptions.cend(); ++it)
        options.insert(it.key(), it.value());
    return options;
}

