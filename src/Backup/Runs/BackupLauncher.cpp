#include "Backup/Runs/BackupScheduler.h"

#include "Backup/Runs/ScheduledRunOutcome.h"
#include "OS/ChildProcess.h"
#include "OS/Files.h"
#include "OS/JsonCodec.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <utility>
#include <unistd.h>

namespace {

constexpr std::array<int, 3> forwardedSignals = {SIGTERM, SIGINT, SIGHUP};
int signalPipe[2] = {-1, -1};

// Only stores the signal for the main flow, which forwards it to the runner.
void onStopSignal(int signal)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

void writeToStream(FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

void BackupScheduler::reportMissingRunner(const QUuid& jobID, const QString& outcomePath)
{
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    ScheduledRunOutcome record;
    record.jobID = jobID.toString(QUuid::WithoutBraces).toLower();
    record.startedAt = now;
    record.finishedAt = now;
    record.exitStatus = 1;
    record.watchdogKilled = false;
    record.reason = ScheduledRunOutcome::missingRunnerReason();
    // Nobody is there to hear of a failed write: the run already failed.
    QDir().mkpath(QFileInfo(outcomePath).absolutePath());
    os::Files::writeAtomically(outcomePath, os::json::dumpBytes(record.toJson()));
}

bool BackupScheduler::capLog(const QString& path, qint64 limit)
{
    if (QFileInfo(path).size() <= limit)
        return false;
    if (capLogFoundLong)
        std::exchange(capLogFoundLong, {})();
    // Launchers started together cap one after the other: the second finds
    // the log short again instead of copying an emptied log over the kept one.
    QLockFile lock(path + QStringLiteral(".lock"));
    lock.setStaleLockTime(60000);
    if (!lock.tryLock(10000))
        return false;
    QFile log(path);
    if (log.size() <= limit || !log.open(QIODevice::ReadWrite))
        return false;
    // Copied, not renamed: the service manager holds the log open for
    // appending, and a renamed file would keep receiving this run's lines.
    // Lines a running backup appends meanwhile go into the kept copy too.
    QByteArray kept = log.readAll();
    for (int round = 0; round < 8; ++round) {
        if (!os::Files::writeAtomically(path + QStringLiteral(".1"), kept))
            return false;
        const QByteArray more = log.readAll();
        if (more.isEmpty())
            break;
        kept += more;
    }
    return log.resize(0);
}

int BackupScheduler::runScheduledJob(const QUuid& jobID, const std::optional<QString>& script,
                                     const std::optional<QString>& outcome, const QString& shell)
{
    const QString scriptPath = script.value_or(runnerScriptPath(jobID));
    capLog(logPath());
    if (QFileInfo(scriptPath).exists())
        return spawnRunner(shell, {scriptPath});
    const QString date = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                         QStringLiteral(" +0000");
    writeToStream(stderr, date + QStringLiteral(": ") + scriptPath + QStringLiteral(" is missing \u2014 ")
                              + ScheduledRunOutcome::missingRunnerReason() + QLatin1Char('\n'));
    reportMissingRunner(jobID, outcome.value_or(outcomePath(jobID)));
    return 1;
}

int BackupScheduler::spawnRunner(const QString& program, const QStringList& arguments)
{
    std::unique_ptr<QCoreApplication> ownApp;
    static int fakeArgc = 1;
    static char fakeName[] = "corvane";
    static char* fakeArgv[] = {fakeName, nullptr};
    if (!QCoreApplication::instance())
        ownApp = std::make_unique<QCoreApplication>(fakeArgc, fakeArgv);

    // Signals are caught from before the start, so one arriving while the
    // runner is being started is forwarded as soon as it exists.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        writeToStream(stderr, QStringLiteral("error: could not start ") + program + QStringLiteral(" (")
                                  + QString::number(errno) + QStringLiteral(")\n"));
        return 1;
    }
    struct sigaction action{};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : forwardedSignals)
        ::sigaction(signal, &action, nullptr);

    os::ChildProcess child;
    QEventLoop loop;
    std::optional<os::ChildResult> result;
    std::vector<int> pending;

    const auto forward = [&](int signal) {
        const qint64 pid = child.processID();
        if (pid > 0)
            ::kill(pid_t(pid), signal);
        else
            pending.push_back(signal);
    };
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &loop, [&] {
        unsigned char byte = 0;
        while (::read(signalPipe[0], &byte, 1) == 1)
            forward(int(byte));
    });
    // The runner's lines go on to our own streams, which the service
    // manager appends to the backup log.
    QObject::connect(&child, &os::ChildProcess::lineReceived, &loop,
                     [](const QString& line, os::ChildProcess::Channel channel) {
                         writeToStream(channel == os::ChildProcess::Channel::standardError ? stderr : stdout,
                                       line + QLatin1Char('\n'));
                     });
    QObject::connect(&child, &os::ChildProcess::finished, &loop, [&](const os::ChildResult& r) {
        result = r;
        loop.quit();
    });

    os::ChildSpec spec;
    spec.program = program;
    spec.arguments = arguments;
    // The runner's texts name a run the schedule started as such.
    os::ProcessEnvironment environment = os::systemEnvironment();
    environment.insert(QStringLiteral("QOR_BACKUP_SCHEDULED"), QStringLiteral("1"));
    spec.environment = environment;
    spec.outputBound = 64 * 1024;
    // Wherever the launcher was started from: nothing the run gives a tool
    // is read from the folder it happens to be in.
    spec.workingFolder = QStringLiteral("/");
    // The runner stops rclone itself when told to; nothing here stops it.
    spec.stopSequence = {};
    child.start(spec);
    for (int signal : pending)
        forward(signal);
    pending.clear();
    if (!result)
        loop.exec();

    for (int signal : forwardedSignals)
        ::signal(signal, SIG_DFL);
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;

    if (!result || !result->started) {
        writeToStream(stderr, QStringLiteral("error: could not start ") + program + QStringLiteral(" (")
                                  + (result ? result->startError : QString()) + QStringLiteral(")\n"));
        return 1;
    }
    return result->status();
}
