#include "YTDLPService.h"

#include "OS/ChildProcess.h"
#include "OS/FutureCall.h"
#include "OS/Paths.h"
#include "Tools/FFmpegOutput.h"
#include "Tools/ManagedToolPaths.h"
#include "Tools/ToolInstaller.h"
#include "Tools/YTDLPToolLocator.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// A value of ffmpeg's FFREPORT setting: ':' separates its fields, '\'
// escapes, '%' starts a field of the file name.
QString reportValue(const QString& path)
{
    QString out;
    for (const QChar c : path) {
        if (c == QLatin1Char('%'))
            out += QStringLiteral("%%");
        else if (c == QLatin1Char(':') || c == QLatin1Char('\\') || c == QLatin1Char('\'') || c == QLatin1Char('='))
            out += QLatin1Char('\\') + QString(c);
        else
            out += c;
    }
    return out;
}

// The first line of ffmpeg's reports in `folder` that says a write of its
// output failed; the folder goes afterwards. Each report is read up to a
// bound: the lines that matter close it.
QString writeFailureInReports(const QString& folder)
{
    QString found;
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files, QDir::Time | QDir::Reversed)) {
        QFile report(dir.filePath(name));
        if (found.isEmpty() && report.open(QIODevice::ReadOnly)) {
            constexpr qint64 kTail = 256 * 1024;
            if (report.size() > kTail)
                report.seek(report.size() - kTail);
            for (const QString& line : QString::fromUtf8(report.readAll()).split(QLatin1Char('\n'))) {
                if (FFmpegOutput::writeError(line, {})) {
                    found = line.trimmed();
                    break;
                }
            }
        }
    }
    QDir(folder).removeRecursively();
    return found;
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
    // ffmpeg exits with status 0 when only its last writes failed (a drive
    // that fills up while it finishes a merge or a conversion), and yt-dlp
    // then keeps the cut-short file. Its own error lines, which yt-dlp shows
    // only when ffmpeg fails, go to reports of each run that are read once
    // yt-dlp has ended. A damaged frame is not such a line.
    QString reports = os::Paths::temporary() + QStringLiteral("/qor-ffmpeg-")
        + QString::number(QDateTime::currentMSecsSinceEpoch(), 36) + QLatin1Char('-')
        + QString::number(quintptr(this), 36);
    if (QDir().mkpath(reports))
        spec.environment->insert(QStringLiteral("FFREPORT"), QStringLiteral("file=") + reportValue(reports)
                                                               + QStringLiteral("/%p-%t.log:level=16"));
    else
        reports.clear();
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
    connect(m_child, &os::ChildProcess::finished, this,
            [this, runID, onLine, onExit, reports](const os::ChildResult& result) {
        if (result.runID != runID)
            return;
        m_child->disconnect(this);
        int code = result.crashed ? result.signal : result.exitCode;
        if (result.crashed && code == 0)
            code = 1;
        if (!result.started)
            code = -1;
        const QString startError = result.started ? QString() : result.startError;
        if (reports.isEmpty()) {
            if (onExit)
                onExit(code, startError);
            return;
        }
        // The reports are read off this thread; the exit follows them.
        os::whenFinished(this, QtConcurrent::run([reports] { return writeFailureInReports(reports); }),
                         [code, startError, onLine, onExit](const QString& failure) {
                             int status = code;
                             if (!failure.isEmpty() && status >= 0) {
                                 // Told as yt-dlp tells a failed ffmpeg run.
                                 if (onLine)
                                     onLine(QStringLiteral("ERROR: Postprocessing: ") + failure);
                                 if (status == 0)
                                     status = 1;
                             }
                             if (onExit)
                                 onExit(status, startError);
                         });
    });
    return RunningHandle{runID, m_child->processID()};
}

void YTDLPService::cancel(const RunningHandle& handle)
{
    if (handle.runID != 0 && m_child->isRunning() && m_child->currentRunID() == handle.runID)
        m_child->cancel();
}
