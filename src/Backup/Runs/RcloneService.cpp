#include "Backup/Runs/RcloneService.h"

#include "Backup/Model/BackupConnection.h"
#include "Backup/Model/BackupConnectionStore.h"
#include "Backup/Model/BackupCredentialStore.h"
#include "Backup/Model/BackupJobStore.h"
#include "Backup/Model/BackupProvider.h"
#include "Backup/Model/BackupSourceGuard.h"
#include "Backup/Runs/BackupLockProbe.h"
#include "Backup/Runs/BackupScheduler.h"
#include "Backup/Runs/VersionStamp.h"
#include "OS/Notifications.h"
#include "OS/Paths.h"
#include "OS/UserDefaults.h"
#include "Tools/YTDLPToolLocator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimeZone>
#include <QtConcurrent/QtConcurrentRun>

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <map>

namespace {

const QString noticeShownKey = QStringLiteral("qorBackupConfigNoticeShown");

QString strictUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    return decoder.hasError() ? QString() : text;
}

// Trimmed of white space and line ends.
QString trimmedText(const QString& text)
{
    return text.trimmed();
}

// Calls `done` with the future's result on the context's thread once it is
// there; nothing when the context went away first.
template <typename T>
void whenReady(const QFuture<T>& future, QObject* context, std::function<void(T)> done)
{
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcher<T>::finished, context, [watcher, done = std::move(done)] {
        watcher->deleteLater();
        done(watcher->result());
    });
    watcher->setFuture(future);
}

void whenDone(const QFuture<void>& future, QObject* context, std::function<void()> done)
{
    auto* watcher = new QFutureWatcher<void>(context);
    QObject::connect(watcher, &QFutureWatcher<void>::finished, context, [watcher, done = std::move(done)] {
        watcher->deleteLater();
        done();
    });
    watcher->setFuture(future);
}

struct ToolResult {
    std::optional<RcloneService::Tool> tool;
    RcloneService::ServiceError error;
};

QString withoutFinalPeriod(QString text)
{
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

QString homeRelative(const QString& path)
{
    const QString home = os::Paths::home();
    if (!home.isEmpty() && (path == home || path.startsWith(home + QLatin1Char('/'))))
        return QStringLiteral("~") + path.mid(home.size());
    return path;
}

} // namespace

// ---------------------------------------------------------------- texts

QString RcloneService::ServiceError::message() const
{
    switch (kind) {
    case Kind::commandFailed:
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

QString RcloneService::busyMessage(const QString& jobName, std::optional<qint64> pid)
{
    QString text = QStringLiteral("Another backup of \u201C") + jobName + QStringLiteral("\u201D is running");
    if (pid)
        text += QStringLiteral(" (PID ") + QString::number(*pid) + QLatin1Char(')');
    return text + QStringLiteral(", so this one was not started. It will be up to date when that run finishes.");
}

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
        + homeRelative(os::Paths::applicationSupport()) + QStringLiteral(" is writable. (") + detail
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
        const auto rclone = YTDLPToolLocator::locate(QStringLiteral("rclone"));
        if (!rclone)
            return std::unexpected(ServiceError::rcloneMissing());
        auto environment = BackupCredentialStore::rcloneEnvironment();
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
        const QString source = QFileInfo(sourcePath.trimmed()).canonicalFilePath();
        if (source.isEmpty())
            return std::nullopt;
        for (const QString& folder : BackupSourceGuard::volumesDirectories()) {
            const QString resolved = QFileInfo(folder).canonicalFilePath();
            const auto root = BackupSourceGuard::volumeRoot(source, resolved.isEmpty() ? folder : resolved);
            if (!root)
                continue;
            const auto uuid = BackupSourceGuard::volumeUUID(*root);
            if (uuid && !uuid->trimmed().isEmpty())
                return uuid->trimmed().toUpper();
            return std::nullopt;
        }
        return std::nullopt;
    };
    return hooks;
}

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
    static auto* service = new RcloneService(BackupJobStore::shared(), BackupConnectionStore::shared());
    return *service;
}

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

void RcloneService::setState(ConnectionState state)
{
    m_state = std::move(state);
    Q_EMIT stateChanged();
}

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

void RcloneService::setPhase(Phase phase)
{
    const bool wasBusy = isBusy();
    m_phase = phase;
    if (wasBusy != isBusy())
        Q_EMIT busyChanged();
}

void RcloneService::withTool(QObject* context, std::function<void(std::expected<Tool, ServiceError>)> done)
{
    auto tool = m_hooks.tool;
    QFuture<ToolResult> future = QtConcurrent::run([tool] {
        ToolResult out;
        auto found = tool();
        if (found)
            out.tool = *found;
        else
            out.error = found.error();
        return out;
    });
    whenReady<ToolResult>(future, context, [done = std::move(done)](ToolResult result) {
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
    QPointer<QObject> guard(context);
    QObject::connect(child, &os::ChildProcess::finished, this,
                     [child, guard, done = std::move(done)](const os::ChildResult& result) {
                         child->deleteLater();
                         if (!guard)
                             return;
                         if (!result.started) {
                             done(std::unexpected(ServiceError::rcloneMissing()));
                             return;
                         }
                         const QString out = strictUtf8(result.standardOutput);
                         const QString err = strictUtf8(result.standardError);
                         if (!result.succeeded()) {
                             done(std::unexpected(ServiceError::commandFailed(trimmedText(err))));
                             return;
                         }
                         done(out + QLatin1Char('\n') + err);
                     });
    os::ChildSpec spec;
    spec.program = program;
    spec.arguments = arguments;
    spec.environment = environment;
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
    if (start >= 0 && end >= 0 && end >= start + 4) {
        const QString token = trimmedText(output.mid(start + 4, end - start - 4));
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
    const auto json = nlohmann::json::parse(lsjsonOutput.toStdString(), nullptr, false);
    if (json.is_discarded() || !json.is_array())
        return std::nullopt;
    for (const auto& item : json) {
        if (!item.is_object())
            return std::nullopt;
    }
    std::map<QString, int> tally;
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
        const QStringList pieces = text.split(QLatin1Char('@'), Qt::KeepEmptyParts);
        if (pieces.size() != 2 || pieces.at(0).isEmpty() || !pieces.at(1).contains(QLatin1Char('.'))
            || text.contains(QLatin1Char(' ')))
            continue;
        const QString address = text.toLower();
        if (!tally.contains(address))
            order << address;
        ++tally[address];
    }
    std::optional<QString> best;
    int bestCount = 0;
    for (const QString& address : order) {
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
    QMap<QString, QString> options = credentials;
    for (auto it = provider.backendOptions.cbegin(); it != provider.backendOptions.cend(); ++it)
        options.insert(it.key(), it.value());
    return options;
}

// ---------------------------------------------------------------- connections

void RcloneService::listRemotes(QObject* context, std::function<void(QStringList, bool)> done)
{
    QPointer<QObject> guard(context);
    withTool(this, [this, guard, done = std::move(done)](std::expected<Tool, ServiceError> tool) {
        if (!guard)
            return;
        if (!tool) {
            done({}, false);
            return;
        }
        run(tool->program, {QStringLiteral("listremotes")}, tool->environment, guard,
            [done](TextResult result) {
                if (!result)
                    done({}, false);
                else
                    done(RcloneText::nonEmptyTrimmedLines(*result), true);
            });
    });
}

void RcloneService::pruneConnections(QObject* context, std::function<void(bool)> done)
{
    QPointer<QObject> guard(context);
    const bool wantsAnswer = bool(done);
    listRemotes(this, [this, guard, wantsAnswer, done = std::move(done)](QStringList remotes, bool ok) {
        // A failed listing says nothing about which remotes exist.
        if (ok)
            m_connections.prune(remotes);
        if (wantsAnswer && guard)
            done(ok);
    });
}

void RcloneService::createRemote(const Tool& tool, const QString& name, const QString& backend,
                                 const QMap<QString, QString>& parameters, bool obscure, QObject* context,
                                 std::function<void(std::expected<void, ServiceError>)> done)
{
    // A short-lived remote-control server on the loopback address: the
    // values go in the request body, its access credentials in its
    // environment, so nothing secret is on any argument list.
    const QString user = QUuid::createUuid().toString(QUuid::Id128);
    const QString pass = QUuid::createUuid().toString(QUuid::Id128) + QUuid::createUuid().toString(QUuid::Id128);
    os::ProcessEnvironment environment = tool.environment;
    environment.insert(QStringLiteral("RCLONE_RC_USER"), user);
    environment.insert(QStringLiteral("RCLONE_RC_PASS"), pass);

    nlohmann::json params = nlohmann::json::object();
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
        params[it.key().toStdString()] = it.value().toStdString();
    nlohmann::json body = {{"name", name.toStdString()},
                           {"type", backend.toStdString()},
                           {"parameters", params},
                           {"opt", {{"obscure", obscure}, {"nonInteractive", true}}}};
    const QByteArray payload = QByteArray::fromStdString(body.dump());

    struct Session {
        std::optional<std::expected<void, ServiceError>> answer;
        bool asked = false;
        QStringList lastLines;
    };
    auto session = std::make_shared<Session>();
    auto* server = new os::ChildProcess(this);
    QPointer<QObject> guard(context);

    if (!m_network) {
        m_network = new QNetworkAccessManager(this);
        m_network->setProxy(QNetworkProxy::NoProxy);
    }

    QObject::connect(server, &os::ChildProcess::lineReceived, this,
                     [this, server, session, user, pass, payload](const QString& line, os::ChildProcess::Channel) {
                         session->lastLines << line;
                         if (session->lastLines.size() > 20)
                             session->lastLines.removeFirst();
                         if (session->asked)
                             return;
                         static const QRegularExpression serving(
                             QStringLiteral("Serving remote control on (http://127\\.0\\.0\\.1:\\d+/)"));
                         const auto match = serving.match(line);
                         if (!match.hasMatch())
                             return;
                         session->asked = true;
                         QNetworkRequest request(QUrl(match.captured(1) + QStringLiteral("config/create")));
                         request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
                         request.setRawHeader("Authorization",
                                              "Basic " + (user + QLatin1Char(':') + pass).toUtf8().toBase64());
                         request.setTransferTimeout(60000);
                         QNetworkReply* reply = m_network->post(request, payload);
                         QObject::connect(reply, &QNetworkReply::finished, server, [server, session, reply] {
                             reply->deleteLater();
                             const QByteArray bytes = reply->readAll();
                             const auto json = nlohmann::json::parse(bytes.toStdString(), nullptr, false);
                             auto text = [&](const char* key) {
                                 if (json.is_object() && json.contains(key) && json[key].is_string())
                                     return QString::fromStdString(json[key].get<std::string>()).trimmed();
                                 return QString();
                             };
                             if (reply->error() != QNetworkReply::NoError) {
                                 QString message = text("error");
                                 if (message.isEmpty())
                                     message = reply->errorString();
                                 session->answer = std::unexpected(ServiceError::commandFailed(message));
                             } else if (const QString error = text("Error"); !error.isEmpty()) {
                                 session->answer = std::unexpected(ServiceError::commandFailed(error));
                             } else {
                                 session->answer = std::expected<void, ServiceError>();
                             }
                             server->cancel();
                         });
                     });
    QObject::connect(server, &os::ChildProcess::finished, this,
                     [server, session, guard, done = std::move(done)](const os::ChildResult& result) {
                         server->deleteLater();
                         if (!guard)
                             return;
                         if (!result.started) {
                             done(std::unexpected(ServiceError::rcloneMissing()));
                             return;
                         }
                         if (session->answer) {
                             done(*session->answer);
                             return;
                         }
                         // Ended before it could be asked: its last words say why.
                         QString why;
                         for (const QString& line : session->lastLines) {
                             if (line.contains(QLatin1String("ERROR")) || line.contains(QLatin1String("Failed")))
                                 why = line.trimmed();
                         }
                         done(std::unexpected(ServiceError::commandFailed(why)));
                     });
    os::ChildSpec spec;
    spec.program = tool.program;
    spec.arguments = {QStringLiteral("rcd"), QStringLiteral("--rc-addr"), QStringLiteral("127.0.0.1:0")};
    spec.environment = environment;
    spec.mergeChannels = true;
    spec.timeLimitMs = 120000;
    server->start(spec);
}

void RcloneService::ensureConfigEncrypted(const Tool& tool, QObject* context,
                                          std::function<void(std::expected<void, ServiceError>)> done)
{
    QPointer<QObject> guard(context);
    auto withSupport = [this, tool, guard, done](bool supported) {
        if (!guard)
            return;
        if (supported) {
            run(tool.program, {QStringLiteral("config"), QStringLiteral("encryption"), QStringLiteral("check")},
                tool.environment, guard, [this, tool, guard, done](TextResult checked) {
                    if (checked) {
                        done({});
                        return;
                    }
                    run(tool.program,
                        {QStringLiteral("config"), QStringLiteral("encryption"), QStringLiteral("set")},
                        tool.environment, guard, [done](TextResult set) {
                            if (!set)
                                done(std::unexpected(set.error()));
                            else
                                done({});
                        });
                });
            return;
        }
        // This rclone cannot encrypt the file: keep it readable by the user alone.
        const QString config = tool.environment.value(QStringLiteral("RCLONE_CONFIG"),
                                                      BackupCredentialStore::configFilePath());
        const QString folder = QFileInfo(config).absolutePath();
        ::chmod(QFile::encodeName(folder).constData(), 0700);
        if (QFileInfo::exists(config))
            ::chmod(QFile::encodeName(config).constData(), 0600);
        os::UserDefaults& defaults = os::UserDefaults::standard();
        if (!defaults.boolValue(noticeShownKey).value_or(false)) {
            defaults.set(noticeShownKey, true);
            Q_EMIT configNotice(configNoticeText());
        }
        done({});
    };
    if (const auto known = m_encryptionSupport.constFind(tool.program); known != m_encryptionSupport.cend()) {
        withSupport(*known);
        return;
    }
    run(tool.program, {QStringLiteral("config"), QStringLiteral("--help")}, tool.environment, this,
        [this, tool, withSupport](TextResult help) {
            static const QRegularExpression command(QStringLiteral("(^|\\n)\\s+encryption\\s"));
            const bool supported = help && command.match(*help).hasMatch();
            // Only a real answer is kept: a failed run asks again next time.
            if (help)
                m_encryptionSupport.insert(tool.program, supported);
            withSupport(supported);
        });
}

void RcloneService::finishConnect(const Tool& tool, const BackupProvider& provider, const QString& label,
                                  const QMap<QString, QString>& parameters, bool obscure)
{
    auto fail = [this](const ServiceError& error) {
        setState({ConnectionState::Kind::failed, {}, error.message()});
    };
    run(tool.program, {QStringLiteral("listremotes")}, tool.environment, this,
        [=, this](TextResult listing) {
            const QStringList listed = listing ? RcloneText::nonEmptyTrimmedLines(*listing) : QStringList();
            const QString remote = RcloneText::uniqueRemoteName(provider.id, label, m_connections.connections(),
                                                                listed);
            createRemote(tool, remote, provider.backend, parameters, obscure, this,
                         [=, this](std::expected<void, ServiceError> created) {
                             if (!created) {
                                 fail(created.error());
                                 return;
                             }
                             ensureConfigEncrypted(tool, this, [=, this](std::expected<void, ServiceError> sealed) {
                                 if (!sealed) {
                                     fail(sealed.error());
                                     return;
                                 }
                                 BackupConnection connection;
                                 connection.providerID = provider.id;
                                 connection.remoteName = remote;
                                 connection.accountLabel = label;
                                 connection.connectedAt = QDateTime::currentDateTimeUtc();
                                 if (!m_connections.add(connection)) {
                                     fail(ServiceError::other(
                                         QStringLiteral("The account was connected, but Corvane couldn't save it "
                                                        "in its settings. Check that ")
                                         + homeRelative(os::Paths::defaultsFolder())
                                         + QStringLiteral(" is writable, then connect again.")));
                                     return;
                                 }
                                 setState({ConnectionState::Kind::connected, remote, {}});
                             });
                         });
        });
}

void RcloneService::connect(const BackupProvider& provider, const QMap<QString, QString>& credentials)
{
    setState({ConnectionState::Kind::waitingForBrowser, {}, {}});
    withTool(this, [this, provider, credentials](std::expected<Tool, ServiceError> tool) {
        if (!tool) {
            setState({ConnectionState::Kind::failed, {}, tool.error().message()});
            return;
        }
        finishConnect(*tool, provider, provider.accountLabel(credentials), connectOptions(provider, credentials),
                      true);
    });
}

void RcloneService::connectInBrowser(const BackupProvider& provider, const std::optional<QString>& accountLabel)
{
    setState({ConnectionState::Kind::waitingForBrowser, {}, {}});
    const QString label = accountLabel.value_or(QString());
    const int generation = ++m_signInGeneration;
    withTool(this, [this, provider, label, generation](std::expected<Tool, ServiceError> tool) {
        if (generation != m_signInGeneration)
            return; // cancelled before rclone started
        if (!tool) {
            setState({ConnectionState::Kind::failed, {}, tool.error().message()});
            return;
        }
        if (m_signIn) // one sign-in at a time: rclone listens on one local port
            m_signIn->cancel();
        m_signInCancelled = false;
        auto* child = new os::ChildProcess(this);
        m_signIn = child;
        QObject::connect(child, &os::ChildProcess::finished, this,
                         [this, child, provider, label, tool = *tool](const os::ChildResult& result) {
                             child->deleteLater();
                             if (m_signIn == child)
                                 m_signIn = nullptr;
                             if (result.cancelled && m_signInCancelled) {
                                 setState({ConnectionState::Kind::idle, {}, {}});
                                 return;
                             }
                             if (result.timedOut) {
                                 setState({ConnectionState::Kind::failed, {}, signInTimedOutMessage()});
                                 return;
                             }
                             if (!result.started) {
                                 setState({ConnectionState::Kind::failed, {}, ServiceError::rcloneMissing().message()});
                                 return;
                             }
                             const QString err = strictUtf8(result.standardError);
                             if (!result.succeeded()) {
                                 setState({ConnectionState::Kind::failed, {},
                                           ServiceError::commandFailed(trimmedText(err)).message()});
                                 return;
                             }
                             const auto token = authorizeToken(strictUtf8(result.standardOutput) + QLatin1Char('\n') + err);
                             if (!token) {
                                 setState({ConnectionState::Kind::failed, {}, token.error().message()});
                                 return;
                             }
                             QMap<QString, QString> parameters = provider.backendOptions;
                             parameters.insert(QStringLiteral("token"), *token);
                             finishConnect(tool, provider, label, parameters, false);
                         });
        os::ChildSpec spec;
        spec.program = tool->program;
        spec.arguments = {QStringLiteral("authorize"), provider.backend};
        spec.environment = tool->environment;
        spec.deliverLines = false;
        spec.outputBound = 1024 * 1024;
        spec.workingFolder = QStringLiteral("/");
        spec.timeLimitMs = m_signInTimeLimitMs;
        child->start(spec);
    });
}

void RcloneService::cancelConnect()
{
    if (m_state.kind != ConnectionState::Kind::waitingForBrowser && !m_signIn)
        return;
    ++m_signInGeneration;
    if (!m_signIn) {
        setState({ConnectionState::Kind::idle, {}, {}});
        return;
    }
    m_signInCancelled = true;
    m_signIn->cancel();
}

QString RcloneService::signInTimedOutMessage()
{
    return QStringLiteral("The sign-in didn't finish within 5 minutes, so it was stopped. Sign in again when you're "
                          "ready.");
}

void RcloneService::accountEmail(const QString& remoteName, QObject* context,
                                 std::function<void(std::optional<QString>)> done)
{
    QPointer<QObject> guard(context);
    withTool(this, [this, remoteName, guard, done = std::move(done)](std::expected<Tool, ServiceError> tool) {
        if (!guard)
            return;
        if (!tool) {
            done(std::nullopt);
            return;
        }
        const QStringList arguments{QStringLiteral("lsjson"),    QStringLiteral("--metadata"),
                                    QStringLiteral("--files-only"), QStringLiteral("--max-depth"),
                                    QStringLiteral("1"),         QStringLiteral("--contimeout"),
                                    QStringLiteral("20s"),       QStringLiteral("--timeout"),
                                    QStringLiteral("40s"),       QStringLiteral("--retries"),
                                    QStringLiteral("1"),         QStringLiteral("--low-level-retries"),
                                    QStringLiteral("1"),         remoteName + QLatin1Char(':')};
        run(tool->program, arguments, tool->environment, guard, [done](TextResult result) {
            if (!result) {
                done(std::nullopt);
                return;
            }
            const auto part = lsjsonPart(*result);
            done(part ? ownerEmail(*part) : std::nullopt);
        });
    });
}

void RcloneService::unlink(const QString& remoteName, QObject* context,
                           std::function<void(std::optional<QString>)> done)
{
    QPointer<QObject> guard(context);
    auto failed = [](const ServiceError& error) {
        return QStringLiteral("Couldn't unlink this account: ") + withoutFinalPeriod(error.message())
            + QStringLiteral(". Nothing was changed.");
    };
    withTool(this, [this, remoteName, guard, failed, done = std::move(done)](std::expected<Tool, ServiceError> tool) {
        if (!guard)
            return;
        if (!tool) {
            done(failed(tool.error()));
            return;
        }
        run(tool->program, {QStringLiteral("config"), QStringLiteral("delete"), remoteName}, tool->environment,
            guard, [this, remoteName, failed, done](TextResult result) {
                if (!result) {
                    done(failed(result.error()));
                    return;
                }
                m_connections.remove(remoteName);
                done(std::nullopt);
            });
    });
}

// ---------------------------------------------------------------- runs

RcloneService::StartAnswer RcloneService::startOrQueue(const BackupJob& job)
{
    if (!isBusy()) {
        startRun(job, false);
        return {StartResult::started, {}};
    }
    const bool isActive = !m_stopping && m_activeJob && m_activeJob->id == job.id;
    if (isActive || m_queuedJobIDs.contains(job.id))
        return {StartResult::alreadyActive, {}};
    QList<QUuid> queue = m_queuedJobIDs;
    queue << job.id;
    setQueue(queue);
    return {StartResult::queued, {}};
}

void RcloneService::dequeue(const QUuid& jobID)
{
    QList<QUuid> queue = m_queuedJobIDs;
    queue.removeAll(jobID);
    setQueue(queue);
}

void RcloneService::cancelAll()
{
    setQueue({});
    if (isBusy()) {
        // The stopped run still ends (outcome, lock release) before another
        // may take the service's single run slots.
        m_stopping = true;
        if (m_runningProcess)
            m_runningProcess->cancel();
    }
    setRunState({});
    setRunningJobID(std::nullopt);
}

void RcloneService::startRun(const BackupJob& job, bool fromQueue)
{
    m_activeJob = job;
    setPhase(Phase::preparing);
    whenReady<PreparedRun>(m_hooks.prepare(job), this,
                           [this, fromQueue](PreparedRun run) { prepared(run, fromQueue); });
}

void RcloneService::prepared(const PreparedRun& run, bool fromQueue)
{
    const BackupJob job = *m_activeJob;
    if (m_stopping)
        return abandonStopped();
    if (!run.ruleFiles) {
        if (auto guard = run.sourceVerdict.message(job.sourcePath))
            return refuseStart(job, *guard, fromQueue);
        if (run.ruleFilesError) {
            if (run.ruleFilesError->kind == BackupFilterBuilder::Error::Kind::noIncludedPaths)
                return refuseStart(job, run.ruleFilesError->message(), fromQueue);
            return refuseStart(job, ruleFilesMessage(run.ruleFilesError->message()), fromQueue);
        }
        return refuseStart(job, run.failure.value_or(BackupRunPreparation::timedOutMessage()), fromQueue);
    }
    if (auto busy = lockBusy(job))
        return refuseStart(job, *busy, fromQueue);
    ensureRunnerLockProtocol(job, [this, run, fromQueue] { launchPrepared(run, fromQueue); });
}

void RcloneService::launchPrepared(const PreparedRun& run, bool fromQueue)
{
    const BackupJob job = *m_activeJob;
    if (m_stopping)
        return abandonStopped();
    if (auto refusal = launchRun(job))
        return refuseStart(job, *refusal, fromQueue);
    m_prepared = run;
    if (run.timedOut || run.failure) {
        runFailed(run.rcloneMissing ? ServiceError::rcloneMissing().message()
                                    : run.failure.value_or(BackupRunPreparation::timedOutMessage()),
                  true);
        return;
    }
    performRun(run);
}

void RcloneService::refuseStart(const BackupJob& job, const QString& message, bool fromQueue)
{
    m_activeJob.reset();
    setPhase(Phase::idle);
    if (fromQueue)
        refuseQueued(job, message);
    else
        Q_EMIT startRefused(job.id, message);
    startNextQueued();
}

// A run stopped by cancelAll() before it took the lock: nothing to record.
void RcloneService::abandonStopped()
{
    m_activeJob.reset();
    m_stopping = false;
    setPhase(Phase::idle);
    startNextQueued();
}

std::optional<QString> RcloneService::lockBusy(const BackupJob& job) const
{
    const QString lock = BackupScheduler::runLockPath(job.id);
    const QString runnerName = QFileInfo(BackupScheduler::runnerScriptPath(job.id)).fileName();
    if (const auto snapshot = BackupLockProbe::snapshot(lock)) {
        if (BackupLockProbe::ownerIsLive(*snapshot, runnerName))
            return busyMessage(job.name, snapshot->pid());
    }
    return std::nullopt;
}

std::optional<QString> RcloneService::launchRun(const BackupJob& job)
{
    const QString lock = BackupScheduler::runLockPath(job.id);
    const QString runnerName = QFileInfo(BackupScheduler::runnerScriptPath(job.id)).fileName();
    const auto acquired = BackupLockProbe::acquire(lock, runnerName);
    if (!acquired.acquired)
        return busyMessage(job.name, acquired.holder);
    m_heldLock = lock;
    setProgress({});
    if (!m_warnings.isEmpty()) {
        m_warnings.clear();
        Q_EMIT warningsChanged();
    }
    setRunState({RunState::Kind::running, 0, {}});
    setRunningJobID(job.id);
    m_lastActivityAt = QDateTime::currentDateTimeUtc();
    Q_EMIT lastActivityAtChanged();
    m_runStartedAt = QDateTime::currentDateTimeUtc();
    setPhase(Phase::running);
    return std::nullopt;
}

void RcloneService::ensureRunnerLockProtocol(const BackupJob& job, std::function<void()> then)
{
    QFile script(BackupScheduler::runnerScriptPath(job.id));
    if (!script.open(QIODevice::ReadOnly))
        return then();
    const QString text = strictUtf8(script.readAll());
    if (text.contains(QLatin1String("LOCK_PROTOCOL=2")))
        return then();
    // Outdated runners learn the shared lock before this run takes it.
    whenDone(m_hooks.refreshAllRunners(m_jobs.jobs()), this, std::move(then));
}

void RcloneService::performRun(const PreparedRun& prepared)
{
    const BackupJob& job = *m_activeJob;
    const QString stamp = VersionStamp::format(QDateTime::currentDateTime());
    const auto arguments = RcloneArgumentBuilder::syncArguments(
        job, prepared.ruleFiles->skipListPath, prepared.ruleFiles->filterPath, stamp,
        TransferTuning::forProvider(job.providerID));
    if (!arguments) {
        runFailed(arguments.error().message(), false);
        return;
    }
    os::ChildSpec spec;
    spec.program = prepared.rclonePath;
    spec.arguments = *arguments;
    spec.environment = prepared.environment;
    spec.mergeChannels = true;
    spec.outputBound = 64 * 1024;
    spec.workingFolder = QStringLiteral("/");
    // The watchdog: terminate, then kill when rclone ignores it.
    spec.timeLimitMs = int(std::min<qint64>(m_watchdogMs, std::numeric_limits<int>::max()));
    spec.stopSequence = os::ChildSpec::terminateThenKill(m_killGraceMs);
    m_watchdogFired = false;
    m_runningProcess = std::make_unique<os::ChildProcess>();
    QObject::connect(m_runningProcess.get(), &os::ChildProcess::lineReceived, this,
                     [this](const QString& line, os::ChildProcess::Channel) {
                         const BackupProgress next = m_progress.applyingLine(line);
                         if (next.movedFrom(m_progress)) {
                             m_lastActivityAt = QDateTime::currentDateTimeUtc();
                             Q_EMIT lastActivityAtChanged();
                         }
                         setProgress(next);
                         if (const auto warning = rcloneWarning(line); warning && m_warnings.size() < 20) {
                             m_warnings << *warning;
                             Q_EMIT warningsChanged();
                         }
                     });
    QObject::connect(m_runningProcess.get(), &os::ChildProcess::finished, this,
                     [this](const os::ChildResult& result) { runFinished(result); });
    m_runningProcess->start(spec);
    const qint64 pid = m_runningProcess->processID();
    if (pid > 0 && m_heldLock) {
        const auto snapshot = BackupLockProbe::snapshot(*m_heldLock);
        if (snapshot && snapshot->pid() == qint64(::getpid()))
            BackupLockProbe::writeOwner(*m_heldLock, pid);
    }
}

void RcloneService::runFinished(const os::ChildResult& result)
{
    // Not deleted inside its own signal.
    if (m_runningProcess)
        m_runningProcess.release()->deleteLater();
    if (!result.started) {
        runFailed(result.startError, true);
        return;
    }
    if (result.timedOut) {
        m_watchdogFired = true;
        runFailed(watchdogMessage(), true);
        return;
    }
    // Only a clean exit of its own counts as a finished sync: a run ended by
    // a signal (or by cancel) has not copied everything, and pruning after
    // it would remove versions a later run still needs.
    if (result.succeeded()) {
        runEndedWell();
        return;
    }
    runFailed(m_warnings.isEmpty() ? stoppedMessage() : m_warnings.constLast(), true);
}

void RcloneService::runEndedWell()
{
    const BackupJob job = *m_activeJob;
    setRunState({RunState::Kind::finished, m_progress.filesDone, {}});
    BackupOutcome outcome;
    outcome.date = QDateTime::currentDateTimeUtc();
    outcome.filesTransferred = m_progress.filesDone;
    outcome.bytesTransferred = m_progress.bytesDone;
    outcome.duration = std::max<double>(0, m_runStartedAt.msecsTo(outcome.date) / 1000.0);
    outcome.succeeded = true;
    outcome.countsRecorded = true;
    m_jobs.recordOutcome(outcome, job.id);
    Q_EMIT runEnded(job.id);
    setPhase(Phase::ending);
    recordSourceVolume(job, [this, job] {
        const PreparedRun prepared = *m_prepared;
        pruneVersions(job, prepared.rclonePath, prepared.environment, [this] {
            finishRun();
            startNextQueued();
        });
    });
}

void RcloneService::runFailed(const QString& message, bool notify)
{
    const QUuid id = m_activeJob->id;
    setRunState({RunState::Kind::failed, 0, message});
    BackupOutcome outcome;
    outcome.date = QDateTime::currentDateTimeUtc();
    outcome.filesTransferred = m_progress.filesDone;
    outcome.bytesTransferred = m_progress.bytesDone;
    outcome.duration = m_runStartedAt.isValid() ? std::max<double>(0, m_runStartedAt.msecsTo(outcome.date) / 1000.0)
                                                : 0;
    outcome.succeeded = false;
    outcome.message = message;
    outcome.countsRecorded = true;
    m_jobs.recordOutcome(outcome, id);
    if (notify)
        m_hooks.notify(QStringLiteral("Backup"), message);
    Q_EMIT runEnded(id);
    finishRun();
    startNextQueued();
}

void RcloneService::recordSourceVolume(const BackupJob& job, std::function<void()> done)
{
    if (job.sourceVolumeID) {
        done();
        return;
    }
    auto lookup = m_hooks.sourceVolumeUUID;
    const QString source = job.sourcePath;
    whenReady<std::optional<QString>>(
        QtConcurrent::run([lookup, source] { return lookup(source); }), this,
        [this, job, done](std::optional<QString> uuid) {
            if (uuid && !uuid->isEmpty()) {
                auto stored = m_jobs.job(job.id);
                if (stored && stored->sourcePath == job.sourcePath && !stored->sourceVolumeID) {
                    stored->sourceVolumeID = uuid->toUpper();
                    if (m_jobs.save(*stored))
                        m_hooks.refreshRunnerScript(*stored);
                }
            }
            done();
        });
}

void RcloneService::finishRun()
{
    if (m_heldLock)
        BackupLockProbe::release(*m_heldLock);
    m_heldLock.reset();
    setRunningJobID(std::nullopt);
    if (m_runState.kind == RunState::Kind::running)
        setRunState({});
    m_activeJob.reset();
    m_prepared.reset();
    m_stopping = false;
    setPhase(Phase::idle);
}

void RcloneService::startNextQueued()
{
    while (!m_queuedJobIDs.isEmpty() && !isBusy()) {
        QList<QUuid> queue = m_queuedJobIDs;
        const QUuid id = queue.takeFirst();
        setQueue(queue);
        const auto job = m_jobs.job(id);
        if (!job)
            continue;
        startRun(*job, true);
        return;
    }
}

void RcloneService::refuseQueued(const BackupJob& job, const QString& message)
{
    BackupOutcome outcome;
    outcome.date = QDateTime::currentDateTimeUtc();
    outcome.succeeded = false;
    outcome.message = message;
    m_jobs.recordOutcome(outcome, job.id);
    m_hooks.notify(QStringLiteral("Backup"), message);
    Q_EMIT runEnded(job.id);
}

// ---------------------------------------------------------------- retention

void RcloneService::pruneVersions(const BackupJob& job, const QString& rclone,
                                  const os::ProcessEnvironment& environment, std::function<void()> done)
{
    const int keepDays = job.versionRetentionDays.value_or(0);
    if (keepDays < 1) {
        done();
        return;
    }
    const QString versions = job.versionsDestination();
    run(rclone, {QStringLiteral("lsf"), QStringLiteral("--dirs-only"), versions}, environment, this,
        [=, this](TextResult listing) {
            if (!listing) {
                done();
                return;
            }
            QStringList names;
            for (const QString& line : listing->split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                QString name = line;
                while (name.startsWith(QLatin1Char(' ')))
                    name.remove(0, 1);
                while (name.endsWith(QLatin1Char(' ')))
                    name.chop(1);
                if (!name.isEmpty())
                    names << name;
            }
            QStringList expired;
            for (const QString& name : VersionStamp::expiredVersionFolders(names, QDateTime::currentDateTime(),
                                                                           keepDays)) {
                if (VersionStamp::versionFolderDate(name))
                    expired << name;
            }
            // One folder after another; each result is logged and the rest still tried.
            auto next = std::make_shared<std::function<void(int)>>();
            std::weak_ptr<std::function<void(int)>> weak = next;
            *next = [=, this](int index) {
                const auto self = weak.lock();
                if (index >= expired.size()) {
                    done();
                    return;
                }
                const QString name = expired.at(index);
                run(rclone, {QStringLiteral("purge"), versions + QLatin1Char('/') + name}, environment, this,
                    [=, self = self](TextResult purged) {
                        if (purged)
                            appendLogLine(QStringLiteral("retention: removed versions/") + name
                                          + QStringLiteral(" of \u201C") + job.name + QStringLiteral("\u201D (older than ")
                                          + QString::number(keepDays) + QStringLiteral(" days)"));
                        else
                            appendLogLine(QStringLiteral("retention: could not remove versions/") + name
                                          + QStringLiteral(" of \u201C") + job.name + QStringLiteral("\u201D"));
                        (*self)(index + 1);
                    });
            };
            (*next)(0);
        });
}

void RcloneService::appendLogLine(const QString& text)
{
    const QString path = BackupScheduler::logPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QString line = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
        + QStringLiteral(" +0000: ") + text + QLatin1Char('\n');
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(line.toUtf8());
}
