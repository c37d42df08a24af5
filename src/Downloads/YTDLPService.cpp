#include "YTDLPService.h"

#include "Downloads/LineBuffer.h"
#include "Tools/ManagedToolPaths.h"
#include "Tools/ToolInstaller.h"
#include "Tools/YTDLPToolLocator.h"

#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace {
// The process group is the child's own pid (set before exec), so signalling
// it reaches ffmpeg and anything else yt-dlp started.
void signalGroup(qint64 pgid, int sig)
{
    if (pgid > 0)
        ::kill(pid_t(-pgid), sig);
}

void deleteProcessLater(QProcess* process)
{
    if (process)
        process->deleteLater();
}
} // namespace

QString YTDLPService::description(ServiceError error)
{
    switch (error) {
    case ServiceError::invalidURL:
        return QStringLiteral("Please enter a valid URL.");
    case ServiceError::alreadyRunning:
        return QStringLiteral("A download is already running.");
    }
    return {};
}

std::expected<QString, QString> YTDLPService::locateTool(const QString& name)
{
    auto found = YTDLPToolLocator::locate(name);
    if (!found)
        return std::unexpected(found.error().message());
    return *found;
}

YTDLPService::YTDLPService(QObject* parent)
    : QObject(parent)
{
}

YTDLPService::~YTDLPService()
{
    // Leave nothing of ours running behind the application.
    if (m_currentProcess && m_currentProcess->state() != QProcess::NotRunning) {
        const qint64 pgid = m_currentProcess->processId();
        m_currentProcess->disconnect(this);
        signalGroup(pgid, SIGKILL);
        m_currentProcess->waitForFinished(2000);
    }
}

bool YTDLPService::isRunning() const
{
    return m_currentProcess && m_currentProcess->state() != QProcess::NotRunning;
}

std::expected<YTDLPService::RunningHandle, YTDLPService::RunError>
YTDLPService::run(const DownloadRequest& request, LineCallback onLine, ProgressCallback onProgress,
                  ExitCallback onExit)
{
    if (isRunning())
        return std::unexpected(RunError{ServiceError::alreadyRunning, description(ServiceError::alreadyRunning)});
    // A link that is not a web link must never reach yt-dlp's command line.
    if (!YTDLPArgumentBuilder::isAcceptableLink(request.sourceURL))
        return std::unexpected(RunError{ServiceError::invalidURL, description(ServiceError::invalidURL)});

    const auto program = locateTool(QStringLiteral("yt-dlp"));
    if (!program)
        return std::unexpected(RunError{std::nullopt, program.error()});

    std::shared_ptr<QProcess> process(new QProcess, deleteProcessLater);
    process->setProgram(*program);
    process->setArguments(m_argumentBuilder.arguments(request));
    process->setProcessEnvironment(
        ToolInstaller::environment(ManagedToolPaths::appBinFolder(), QProcessEnvironment::systemEnvironment()));
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->setChildProcessModifier([] { ::setpgid(0, 0); });

    auto buffer = std::make_shared<LineBuffer>();
    auto deliver = [buffer, onLine, onProgress, parser = m_progressParser](const QStringList& lines) {
        for (const QString& line : lines) {
            if (onLine)
                onLine(line);
            if (const auto reading = parser.parse(line); reading && onProgress)
                onProgress(*reading);
        }
    };
    QProcess* raw = process.get();
    connect(raw, &QProcess::readyReadStandardOutput, this,
            [raw, buffer, deliver] { deliver(buffer->append(raw->readAllStandardOutput())); });
    connect(raw, &QProcess::readyReadStandardError, this,
            [raw, buffer, deliver] { deliver(buffer->append(raw->readAllStandardError())); });

    process->start(QIODevice::ReadOnly);
    if (!process->waitForStarted(10000)) {
        const QString message = process->errorString();
        process->disconnect(this);
        return std::unexpected(RunError{std::nullopt, message});
    }
    const qint64 pgid = process->processId();
    ::setpgid(pid_t(pgid), pid_t(pgid)); // closes the race with the child's own call

    QPointer<YTDLPService> self(this);
    connect(raw, &QProcess::finished, this, [self, raw, buffer, deliver, onExit, pgid](int exitCode, QProcess::ExitStatus status) {
        raw->disconnect(self.data());
        deliver(buffer->append(raw->readAllStandardOutput()));
        deliver(buffer->append(raw->readAllStandardError()));
        deliver(buffer->flush());
        if (raw->property("corvaneCancelled").toBool())
            signalGroup(pgid, SIGKILL); // whatever yt-dlp left running in its group
        if (self && self->m_currentProcess.get() == raw)
            self->m_currentProcess.reset();
        int code = exitCode;
        if (status == QProcess::CrashExit && code == 0)
            code = 1;
        if (onExit)
            onExit(code);
    });

    m_currentProcess = process;
    return RunningHandle{process};
}

void YTDLPService::cancel(const RunningHandle& handle)
{
    QProcess* process = handle.process.get();
    if (!process || process->state() == QProcess::NotRunning)
        return;
    const qint64 pgid = process->processId();
    process->setProperty("corvaneCancelled", true);
    signalGroup(pgid, SIGTERM);

    std::weak_ptr<QProcess> weak = handle.process;
    auto stillRunning = [weak, pgid] {
        auto p = weak.lock();
        return p && p->state() != QProcess::NotRunning && p->processId() == pgid;
    };
    // Precise timers: coarse ones may fire up to 5% early, cutting the grace period short.
    QTimer::singleShot(interruptDelayMs, Qt::PreciseTimer, this, [stillRunning, pgid] {
        if (stillRunning())
            signalGroup(pgid, SIGINT);
    });
    QTimer::singleShot(killDelayMs, Qt::PreciseTimer, this, [stillRunning, pgid] {
        if (stillRunning())
            signalGroup(pgid, SIGKILL);
    });
}
