#include "YTDLPService.h"

#include "OS/ChildProcess.h"
#include "Tools/ManagedToolPaths.h"
#include "Tools/ToolInstaller.h"
#include "Tools/YTDLPToolLocator.h"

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

YTDLPService::YTDLPService(QObject* parent)
    : QObject(parent)
    , m_child(new os::ChildProcess(this))
{
}

// The child object kills a group still running when it goes.
YTDLPService::~YTDLPService() = default;

bool YTDLPService::isRunning() const
{
    return m_child->isRunning();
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

    const auto program = YTDLPToolLocator::locate(QStringLiteral("yt-dlp"));
    if (!program)
        return std::unexpected(RunError{std::nullopt, program.error().message()});

    os::ChildSpec spec;
    spec.program = *program;
    spec.arguments = m_argumentBuilder.arguments(request);
    spec.environment = ToolInstaller::environment(ManagedToolPaths::appBinFolder(), os::systemEnvironment());
    spec.stopSequence = {{0, SIGTERM}, {interruptDelayMs, SIGINT}, {killDelayMs, SIGKILL}};
    // One stream in the order written: an error line stays next to the
    // progress line it belongs to.
    spec.mergeChannels = true;

    m_child->disconnect(this);
    const quint64 runID = m_child->start(spec);
    if (runID == 0)
        return std::unexpected(RunError{ServiceError::alreadyRunning, description(ServiceError::alreadyRunning)});

    connect(m_child, &os::ChildProcess::lineReceived, this,
            [onLine, onProgress, parser = m_progressParser](const QString& line) {
                if (onLine)
                    onLine(line);
                if (const auto reading = parser.parse(line); reading && onProgress)
                    onProgress(*reading);
            });
    connect(m_child, &os::ChildProcess::finished, this, [this, runID, onExit](const os::ChildResult& result) {
        if (result.runID != runID)
            return;
        m_child->disconnect(this);
        int code = result.crashed ? result.signal : result.exitCode;
        if (result.crashed && code == 0)
            code = 1;
        if (!result.started)
            code = -1;
        if (onExit)
            onExit(code, result.started ? QString() : result.startError);
    });
    return RunningHandle{runID, m_child->processID()};
}

void YTDLPService::cancel(const RunningHandle& handle)
{
    if (handle.runID != 0 && m_child->isRunning() && m_child->currentRunID() == handle.runID)
        m_child->cancel();
}
