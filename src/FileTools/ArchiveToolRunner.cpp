/*
 * Runs one archive program at a time in a child process and blocks the calling thread in a local
 * event loop until it ends. The path to start comes from a table of overrides shared by all
 * threads under one lock, falling back to the tool's built-in path. A cancel token ties a run to
 * other threads: the run attaches its child to the token before starting it and detaches it
 * afterwards, and cancelling posts a request to that child.
 */
#include "FileTools/ArchiveToolRunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QPointer>

namespace {
QMutex overrideLock;
// Returns a reference to shared data, so overrideLock must be held for as long as the result is
// used.
QHash<ArchiveTool, QString>& overrides()
{
    static QHash<ArchiveTool, QString> map;
    return map;
}

ArchiveServiceError runnerError(ArchiveServiceError::Kind kind, const QString& detail = {})
{
    return ArchiveServiceError{kind, detail};
}

// The name shown in messages: "/a/b/" is first cleaned to "/a/b" and gives "b". The root "/" gives
// an empty string.
QString runnerLastComponent(const QString& path)
{
    const QString clean = QDir::cleanPath(path);
    const qsizetype slash = clean.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? clean : clean.mid(slash + 1);
}
} // namespace

// ---------------------------------------------------------------- cancel

struct ArchiveCancelToken::State {
    // Guards both fields below, which the cancelling thread and the worker touch.
    mutable QMutex lock;
    bool cancelled = false;
    QPointer<os::ChildProcess> child;
};

ArchiveCancelToken::ArchiveCancelToken() : m_state(std::make_unique<State>()) {}
ArchiveCancelToken::~ArchiveCancelToken() = default;

void ArchiveCancelToken::cancel()
{
    QMutexLocker locker(&m_state->lock);
    // Set under the same lock that attach takes, so a cancel is not lost: one that comes before
    // attach is seen there as the flag, and a later one finds the child. The flag is not cleared
    // again, so a cancelled token refuses every later run.
    m_state->cancelled = true;
    // The child lives on the worker's thread: ask it there.
    if (m_state->child)
        QMetaObject::invokeMethod(m_state->child.data(), &os::ChildProcess::cancel, Qt::QueuedConnection);
}

bool ArchiveCancelToken::isCancelled() const
{
    QMutexLocker locker(&m_state->lock);
    return m_state->cancelled;
}

struct ArchiveRunAccess {
    // False when the token was cancelled before the child could start.
    static bool attach(ArchiveCancelToken* token, os::ChildProcess* child)
    {
        if (!token)
            return true;
        QMutexLocker locker(&token->m_state->lock);
        token->m_state->child = child;
        return !token->m_state->cancelled;
    }
    static void detach(ArchiveCancelToken* token)
    {
        if (!token)
            return;
        QMutexLocker locker(&token->m_state->lock);
        token->m_state->child = nullptr;
    }
};

// ---------------------------------------------------------------- running

QString ArchiveToolRunner::executable(ArchiveTool tool)
{
    QMutexLocker locker(&overrideLock);
    // The value is returned as a copy, so it stays valid once the lock is released.
    return overrides().value(tool, os::rawValue(tool));
}

void ArchiveToolRunner::setExecutableOverride(ArchiveTool tool, std::optional<QString> path)
{
    QMutexLocker locker(&overrideLock);
    if (path)
        overrides().insert(tool, *path);
    else
        overrides().remove(tool);
}

// A program that starts but fails is not an error here: it comes back as a RunResult with success
// false, which the caller must check. The unexpected cases are an output folder that can't be
// made, a cancel and a failed launch.
std::expected<ArchiveService::RunResult, ArchiveServiceError> ArchiveToolRunner::run(const ArchiveCommand& command,
                                                                                    const ChannelLineHandler& onLine,
                                                                                    ArchiveCancelToken* cancel,
                                                                                    qsizetype outputBound,
                                                                                    const ByteSink& sink)
{
    os::ChildSpec spec;
    spec.program = executable(command.tool);
    spec.arguments = command.arguments;
    if (command.workingDirectory)
        spec.workingFolder = *command.workingDirectory;
    // Member names in UTF-8 and the tools' listing layout, whatever the
    // user's locale: the parsers read that layout.
    os::ProcessEnvironment environment = os::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    spec.environment = environment;
    spec.outputBound = outputBound;
    if (command.stdoutToFile) {
        const QString folder = QFileInfo(*command.stdoutToFile).absolutePath();
        if (!QDir().mkpath(folder))
            return std::unexpected(
                runnerError(ArchiveServiceError::Kind::fileSystem,
                      QStringLiteral("The folder “%1” couldn’t be created.").arg(runnerLastComponent(folder))));
        spec.standardOutputFile = *command.stdoutToFile;
    }

    QEventLoop loop;
    os::ChildProcess child;
    os::ChildResult result;
    bool done = false;
    if (onLine) {
        QObject::connect(&child, &os::ChildProcess::lineReceived, &loop,
                         [&](const QString& line, os::ChildProcess::Channel channel) {
                             // Bytes that go to the sink are no lines.
                             if (!sink || channel != os::ChildProcess::Channel::standardOutput)
                                 onLine(line, channel);
                         });
    }
    // Tells a stop asked for by the sink from one asked for through the token, since both end in
    // child.cancel().
    bool sinkRefused = false;
    if (sink) {
        QObject::connect(&child, &os::ChildProcess::outputReceived, &loop,
                         [&](const QByteArray& bytes, os::ChildProcess::Channel channel) {
                             if (channel != os::ChildProcess::Channel::standardOutput || sinkRefused)
                                 return;
                             if (!sink(bytes)) {
                                 // Set before the cancel, so that output still arriving is dropped
                                 // and the sink isn't called again after refusing.
                                 sinkRefused = true;
                                 child.cancel();
                             }
                         });
    }
    QObject::connect(&child, &os::ChildProcess::finished, &loop, [&](const os::ChildResult& r) {
        result = r;
        done = true;
        loop.quit();
    });
    if (!ArchiveRunAccess::attach(cancel, &child))
        return std::unexpected(runnerError(ArchiveServiceError::Kind::cancelled));
    child.start(spec);
    // If finished was already emitted during start, quit() came before exec() and had no effect;
    // entering the loop then would wait forever.
    if (!done)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    ArchiveRunAccess::detach(cancel);
    // Let the helper's retired process go before this thread leaves.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    if (!result.started)
        return std::unexpected(runnerError(ArchiveServiceError::Kind::cannotLaunch, os::rawValue(command.tool)));
    // A sink's refusal falls through to an unsuccessful RunResult; a cancel without one is
    // reported as cancelled.
    if (result.cancelled && !sinkRefused)
        return std::unexpected(runnerError(ArchiveServiceError::Kind::cancelled));
    return ArchiveService::RunResult{result.succeeded() && !sinkRefused,
                                     sink ? QString() : QString::fromUtf8(result.standardOutput),
                                     QString::fromUtf8(result.standardError), result.status()};
}
