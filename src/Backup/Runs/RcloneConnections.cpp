/*
 * Works through chains of asynchronous rclone runs: withTool supplies the program and its
 * environment, run delivers the output, and each next step starts in the callback of the one
 * before. Both ways to connect set waitingForBrowser and meet in finishConnect, which names and
 * creates the remote, sees to the configuration's protection and saves the connection before it
 * reports success. The browser sign-in shares m_signIn, m_signInGeneration and m_signInCancelled
 * with cancelConnect, so a change on one side has to fit the other.
 */
#include "Backup/Runs/RcloneService.h"

#include "Backup/Model/BackupConnection.h"
#include "Backup/Model/BackupConnectionStore.h"
#include "Backup/Model/BackupCredentialStore.h"
#include "Backup/Model/BackupProvider.h"
#include "Backup/Runs/RcloneServiceSupport.h"
#include "OS/HttpClient.h"
#include "OS/HttpReply.h"
#include "OS/JsonCodec.h"
#include "OS/Paths.h"
#include "OS/UserDefaults.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

// Account connections: the remote list, new remotes (through a loopback
// remote-control server, or a browser sign-in), the account's address and
// unlinking.

namespace {

// Remembers across starts that the notice was shown; under another key it would appear once more.
const QString rcloneConfigNoticeShownKey = QStringLiteral("qorBackupConfigNoticeShown");

// Lets a reason stand inside a longer sentence: "It failed." becomes "It failed", and unlink adds
// ". Nothing was changed." itself.
QString unlinkReasonWithoutFinalPeriod(QString text)
{
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

} // namespace

// The bool given to done tells an empty list from a failed one: no remotes gives ({}, true), a
// failure ({}, false). When the context is null or has been deleted by the time the tool is known,
// done isn't called.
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

// The listing runs with this object as its context rather than the caller's, so the pruning still
// happens when the caller has gone. Its own guard then decides whether done is called.
void RcloneService::pruneConnections(QObject* context, std::function<void(bool)> done)
{
    QPointer<QObject> guard(context);
    // done may be empty, and calling an empty std::function throws. The test is made here, before
    // done is moved into the callback.
    const bool wantsAnswer = bool(done);
    listRemotes(this, [this, guard, wantsAnswer, done = std::move(done)](QStringList remotes, bool ok) {
        // A failed listing says nothing about which remotes exist.
        if (ok)
            m_connections.prune(remotes);
        if (wantsAnswer && guard)
            done(ok);
    });
}

// The result travels in two stages: the reply handler stores it in the session and cancels the
// server, then the server's finished handler passes it to done. By the time the caller hears of
// it, the child has ended.
void RcloneService::createRemote(const Tool& tool, const QString& name, const QString& backend,
                                 const QMap<QString, QString>& parameters, bool obscure, QObject* context,
                                 std::function<void(std::expected<void, ServiceError>)> done)
{
    // A short-lived remote-control server on the loopback address: the
    // values go in the request body, its access credentials in its
    // environment, so nothing secret is on any argument list.
    const QString user = QUuid::createUuid().toString(QUuid::Id128);
    // Two identifiers of 32 hexadecimal digits each make a password of 64 characters. Neither it
    // nor the user name can contain the colon that separates them in the Authorization header.
    const QString pass = QUuid::createUuid().toString(QUuid::Id128) + QUuid::createUuid().toString(QUuid::Id128);
    os::ProcessEnvironment environment = tool.environment;
    environment.insert(QStringLiteral("RCLONE_RC_USER"), user);
    environment.insert(QStringLiteral("RCLONE_RC_PASS"), pass);

    nlohmann::json params = nlohmann::json::object();
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
        params[it.key().toStdString()] = it.value().toStdString();
    // nlohmann::json turns a braced list of pairs that start with a string into an object, so
    // "opt" becomes an object as well. nonInteractive keeps rclone from waiting for answers that
    // nobody could give here.
    nlohmann::json body = {{"name", name.toStdString()},
                           {"type", backend.toStdString()},
                           {"parameters", params},
                           {"opt", {{"obscure", obscure}, {"nonInteractive", true}}}};
    const QByteArray payload = QByteArray::fromStdString(body.dump());

    struct Session {
        // Stays empty until a reply has been read, which sets "no answer came" apart from a stored
        // success or failure.
        std::optional<std::expected<void, ServiceError>> answer;
        bool asked = false;
        QStringList lastLines;
    };
    // Shared by the line, reply and finished handlers, which run after this function has returned.
    auto session = std::make_shared<Session>();
    auto* server = new os::ChildProcess(this);
    QPointer<QObject> guard(context);

    // The server is on the loopback address: never through a proxy.
    if (!m_network)
        m_network = new os::HttpClient(this, os::HttpClient::Route::direct);

    QObject::connect(server, &os::ChildProcess::lineReceived, this,
                     [this, server, session, user, pass, payload](const QString& line, os::ChildProcess::Channel) {
                         session->lastLines << line;
                         // Keeps the last 20 lines, enough to look for a reason later without
                         // letting a talkative server fill memory.
                         if (session->lastLines.size() > 20)
                             session->lastLines.removeFirst();
                         if (session->asked)
                             return;
                         static const QRegularExpression serving(
                             QStringLiteral("Serving remote control on (http://127\\.0\\.0\\.1:\\d+/)"));
                         const auto match = serving.match(line);
                         if (!match.hasMatch())
                             return;
                         // Set before the request is sent, so a second matching line can't create
                         // the remote twice.
                         session->asked = true;
                         os::HttpRequest request;
                         request.url = QUrl(match.captured(1) + QStringLiteral("config/create"));
                         request.method = os::HttpRequest::Method::post;
                         request.body = payload;
                         request.headers = {
                             {"Content-Type", "application/json"},
                             {"Authorization", "Basic " + (user + QLatin1Char(':') + pass).toUtf8().toBase64()}};
                         // Half the server's own limit of 120 seconds, so a stalled request can
                         // normally end with its own error before the server is stopped.
                         request.transferTimeoutMs = 60000;
                         os::HttpReply* reply = m_network->send(request);
                         // The server is the context object of this connection: once it has been
                         // deleted, a late reply no longer calls the handler.
                         QObject::connect(reply, &os::HttpReply::finished, server, [server, session, reply] {
                             reply->deleteLater();
                             const QByteArray bytes = reply->readAll();
                             // Parsing without exceptions gives a discarded value for a malformed
                             // body. That is no object, so text() returns an empty string for it.
                             const auto json = nlohmann::json::parse(bytes.toStdString(), nullptr, false);
                             auto text = [&](const char* key) {
                                 if (json.is_object() && json.contains(key) && json[key].is_string())
                                     return QString::fromStdString(json[key].get<std::string>()).trimmed();
                                 return QString();
                             };
                             // A failed request explains itself under "error", with the
                             // transport's message as the fallback. A request that went through
                             // can still report a problem under "Error", so that is looked at
                             // before success is recorded.
                             if (reply->error() != os::HttpError::none) {
                                 QString message = text("error");
                                 if (message.isEmpty())
                                     message = reply->errorString();
                                 session->answer = std::unexpected(ServiceError::commandFailed(message));
                             } else if (const QString error = text("Error"); !error.isEmpty()) {
                                 session->answer = std::unexpected(ServiceError::commandFailed(error));
                             } else {
                                 session->answer = std::expected<void, ServiceError>();
                             }
                             // The server would otherwise keep serving until its time limit.
                             // Cancelling it leads to the finished handler, which reports the
                             // stored answer.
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
                         // Looked at before the way the child ended, because a server that gave
                         // its answer was cancelled on purpose.
                         if (session->answer) {
                             done(*session->answer);
                             return;
                         }
                         // Ended before it could be asked: its last words say why.
                         QString why;
                         // A later match replaces an earlier one, so the last line with "ERROR" or
                         // "Failed" becomes the reason; without any the reason stays empty.
                         for (const QString& line : session->lastLines) {
                             if (line.contains(QLatin1String("ERROR")) || line.contains(QLatin1String("Failed")))
                                 why = line.trimmed();
                         }
                         done(std::unexpected(ServiceError::commandFailed(why)));
                     });
    os::ChildSpec spec;
    spec.program = tool.program;
    // Port 0 lets the system choose a free port, which is why the address has to be read from the
    // server's output.
    spec.arguments = {QStringLiteral("rcd"), QStringLiteral("--rc-addr"), QStringLiteral("127.0.0.1:0")};
    spec.environment = environment;
    // With both channels merged, the line handler finds the address whichever of them rclone
    // writes it to.
    spec.mergeChannels = true;
    spec.timeLimitMs = 120000;
    server->start(spec);
}

// Has two paths, chosen by whether this rclone knows the "config encryption" command: check and,
// if needed, set the encryption, or else restrict the access rights. done is copied into the
// callbacks, not moved, because several branches may call it.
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
                    // A successful check means the file is already encrypted. Any failure leads to
                    // the set command, whose result then decides.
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
        // The folder of the file in use gets its rights narrowed, so the path comes from
        // RCLONE_CONFIG when the tool's environment has it. Mode 0700 leaves entry to the owner
        // alone.
        const QString folder = QFileInfo(config).absolutePath();
        ::chmod(QFile::encodeName(folder).constData(), 0700);
        // The file may not be there yet, and chmod needs an existing one. Mode 0600 drops the
        // access of group and others.
        if (QFileInfo::exists(config))
            ::chmod(QFile::encodeName(config).constData(), 0600);
        os::UserDefaults& defaults = os::UserDefaults::standard();
        if (!defaults.boolValue(rcloneConfigNoticeShownKey).value_or(false)) {
            // Shown once; should the mark not land, the notice only comes again.
            defaults.setSoon(rcloneConfigNoticeShownKey, true);
            Q_EMIT configNotice(configNoticeText());
        }
        done({});
    };
    // The answer is kept per program path, so another rclone is asked anew. With a kept "no", done
    // is called before this function returns; callers can't count on it coming later.
    if (const auto known = m_encryptionSupport.constFind(tool.program); known != m_encryptionSupport.cend()) {
        withSupport(*known);
        return;
    }
    // Runs with this object as its context, so the answer is kept even if the caller has gone;
    // withSupport tests the caller's guard itself.
    run(tool.program, {QStringLiteral("config"), QStringLiteral("--help")}, tool.environment, this,
        [this, tool, withSupport](TextResult help) {
            // Looks for the word as an indented entry of the help's command list, so a mention in
            // the middle of a sentence doesn't count.
            static const QRegularExpression command(QStringLiteral("(^|\\n)\\s+encryption\\s"));
            const bool supported = help && command.match(*help).hasMatch();
            // Only a real answer is kept: a failed run asks again next time.
            if (help)
                m_encryptionSupport.insert(tool.program, supported);
            withSupport(supported);
        });
}

// The order matters: the name needs the list of remotes, the configuration is protected once the
// new remote is in it, and the connection is saved last. A failure in creating, protecting or
// saving sets the failed state and ends the chain.
void RcloneService::finishConnect(const Tool& tool, const BackupProvider& provider, const QString& label,
                                  const QMap<QString, QString>& parameters, bool obscure)
{
    auto fail = [this](const ServiceError& error) {
        setState({ConnectionState::Kind::failed, {}, error.message()});
    };
    // The copying capture is needed: provider, label and parameters are references here, and the
    // callbacks run after the caller's own objects may be gone.
    run(tool.program, {QStringLiteral("listremotes")}, tool.environment, this,
        [=, this](TextResult listing) {
            const QStringList listed = listing ? RcloneText::nonEmptyTrimmedLines(*listing) : QStringList();
            // An account saved before gets its old name back, so the new values go to the remote
            // that its connection already refers to.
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
                                 // The remote exists in rclone's configuration by now, so the
                                 // message says that the account was connected and that saving it
                                 // is what failed.
                                 if (!m_connections.add(connection)) {
                                     fail(ServiceError::other(
                                         QStringLiteral("The account was connected, but Corvane couldn't save it "
                                                        "in its settings. Check that ")
                                         + RcloneServiceSupport::homeRelative(os::Paths::defaultsFolder())
                                         + QStringLiteral(" is writable, then connect again.")));
                                     return;
                                 }
                                 // Reached after all steps have succeeded; the state carries the
                                 // remote's name.
                                 setState({ConnectionState::Kind::connected, remote, {}});
                             });
                         });
        });
}

// Sets the waiting state before the tool is looked up, although no browser takes part: it covers
// the whole connecting phase, and finishConnect or the missing tool ends it.
void RcloneService::connect(const BackupProvider& provider, const QMap<QString, QString>& credentials)
{
    setState({ConnectionState::Kind::waitingForBrowser, {}, {}});
    withTool(this, [this, provider, credentials](std::expected<Tool, ServiceError> tool) {
        if (!tool) {
            setState({ConnectionState::Kind::failed, {}, tool.error().message()});
            return;
        }
        // obscure is true because typed credentials can include passwords, which rclone expects in
        // its obscured form in the configuration.
        finishConnect(*tool, provider, provider.accountLabel(credentials), connectOptions(provider, credentials),
                      true);
    });
}

// Runs "rclone authorize", which opens the browser and prints a token, then hands that token to
// finishConnect as a parameter of the new remote.
void RcloneService::connectInBrowser(const BackupProvider& provider, const std::optional<QString>& accountLabel)
{
    setState({ConnectionState::Kind::waitingForBrowser, {}, {}});
    const QString label = accountLabel.value_or(QString());
    // Identifies this sign-in while the tool is being looked up. If it took number 3 and
    // cancelConnect or a newer sign-in has raised the counter to 4, the callback sees the
    // difference and starts nothing.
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
        // A mark left by an earlier cancelConnect must not be taken for a cancel of the child
        // started below.
        m_signInCancelled = false;
        auto* child = new os::ChildProcess(this);
        m_signIn = child;
        QObject::connect(child, &os::ChildProcess::finished, this,
                         [this, child, provider, label, tool = *tool](const os::ChildResult& result) {
                             child->deleteLater();
                             // A child that finishes late must not clear the pointer once it
                             // refers to its successor.
                             if (m_signIn == child)
                                 m_signIn = nullptr;
                             // The special endings are sorted out first, since a child that was
                             // cancelled, timed out or never started would otherwise get the
                             // general message of a failed command. A cancel asked for through
                             // cancelConnect is no failure and returns to idle.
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
                             const QString err = RcloneServiceSupport::strictUtf8(result.standardError);
                             if (!result.succeeded()) {
                                 setState({ConnectionState::Kind::failed, {},
                                           ServiceError::commandFailed(err.trimmed()).message()});
                                 return;
                             }
                             // Both channels are searched for the token. The line break between
                             // them keeps the last line of one from running into the first line of
                             // the other.
                             const auto token = authorizeToken(
                                 RcloneServiceSupport::strictUtf8(result.standardOutput) + QLatin1Char('\n') + err);
                             if (!token) {
                                 setState({ConnectionState::Kind::failed, {}, token.error().message()});
                                 return;
                             }
                             // Starts from a copy of the provider's fixed options; insert replaces
                             // an entry already named "token".
                             QMap<QString, QString> parameters = provider.backendOptions;
                             parameters.insert(QStringLiteral("token"), *token);
                             // obscure is false because the token is JSON that rclone must be able
                             // to read back as it stands.
                             finishConnect(tool, provider, label, parameters, false);
                         });
        os::ChildSpec spec;
        spec.program = tool->program;
        spec.arguments = {QStringLiteral("authorize"), provider.backend};
        spec.environment = tool->environment;
        spec.deliverLines = false;
        // Output is collected whole rather than line by line, up to 1 MiB, since the token is
        // looked for after the child has ended.
        spec.outputBound = 1024 * 1024;
        spec.workingFolder = QStringLiteral("/");
        spec.timeLimitMs = m_signInTimeLimitMs;
        child->start(spec);
    });
}

// Does nothing unless a connection is under way. Before the child exists the state returns to idle
// here; with a child running, its finished handler makes that change once the process has ended.
void RcloneService::cancelConnect()
{
    if (m_state.kind != ConnectionState::Kind::waitingForBrowser && !m_signIn)
        return;
    // Raised before m_signIn is tested, so a sign-in still waiting for its tool is stopped as
    // well.
    ++m_signInGeneration;
    if (!m_signIn) {
        setState({ConnectionState::Kind::idle, {}, {}});
        return;
    }
    // Must be set before cancel(), because the finished handler reads it to tell a cancel from a
    // failure.
    m_signInCancelled = true;
    m_signIn->cancel();
}

// The five minutes are fixed text, not worked out from m_signInTimeLimitMs, so a change of that
// limit has to be carried over here by hand.
QString RcloneService::signInTimedOutMessage()
{
    return QStringLiteral("The sign-in didn't finish within 5 minutes, so it was stopped. Sign in again when you're "
                          "ready.");
}

// Finds the address indirectly: it lists files at the top of the remote with their metadata and
// looks for an owner there. A missing tool, a failed listing and a listing without a usable part
// each give nullopt, with no reason attached.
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
        // A depth of 1 keeps the listing out of subfolders. Short time limits and single attempts
        // make an unreachable account give up soon instead of going through rclone's longer
        // defaults.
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

// done receives nullopt on success and the sentence to show on failure, so a value here means that
// something went wrong.
void RcloneService::unlink(const QString& remoteName, QObject* context,
                           std::function<void(std::optional<QString>)> done)
{
    QPointer<QObject> guard(context);
    // Captures nothing, so it can be copied into both callbacks and used after this function has
    // returned.
    auto failed = [](const ServiceError& error) {
        return QStringLiteral("Couldn't unlink this account: ") + unlinkReasonWithoutFinalPeriod(error.message())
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
                // The saved connection goes after rclone has deleted its remote. In the other
                // order a failed deletion would leave a remote that the application no longer
                // lists, and the message's "Nothing was changed" would be untrue.
                m_connections.remove(remoteName);
                done(std::nullopt);
            });
    });
}

