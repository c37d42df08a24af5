#include "ChildProcess.h"

#include "OS/LineBuffer.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QProcess>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace os {

namespace {

// The process groups of every child still running, so none outlives us.
struct Registry {
    QMutex lock;
    QSet<qint64> groups;
};

Registry& registry()
{
    static auto* instance = new Registry; // never destroyed: used from atexit
    return *instance;
}

void signalGroup(qint64 pgid, int sig)
{
    if (pgid > 0)
        ::kill(pid_t(-pgid), sig);
}

void watchExit()
{
    static std::once_flag atExit;
    std::call_once(atExit, [] { std::atexit([] { ChildProcess::killAll(); }); });
    // Once per application object: its destruction ends every child.
    static QPointer<QCoreApplication> hooked;
    if (auto* app = QCoreApplication::instance(); app && hooked != app) {
        hooked = app;
        qAddPostRoutine([] { ChildProcess::killAll(); });
    }
}

// Keeps the last `bound` bytes; trims only when twice over, so appends stay cheap.
void appendBounded(QByteArray& tail, const QByteArray& chunk, qsizetype bound, bool& truncated)
{
    tail += chunk;
    if (tail.size() > 2 * bound + 4096) {
        tail.remove(0, tail.size() - bound);
        truncated = true;
    }
}

void trimBounded(QByteArray& tail, qsizetype bound, bool& truncated)
{
    if (tail.size() > bound) {
        tail.remove(0, tail.size() - bound);
        truncated = true;
    }
}

quint64 nextRunID()
{
    static std::atomic<quint64> counter{0};
    return ++counter;
}

} // namespace

ProcessEnvironment systemEnvironment()
{
    return QProcessEnvironment::systemEnvironment();
}

ChildProcess::ChildProcess(QObject* parent)
    : QObject(parent)
{
    watchExit();
}

ChildProcess::~ChildProcess()
{
    for (QTimer* timer : m_timers)
        delete timer;
    m_timers.clear();
    if (m_process) {
        m_process->disconnect(this);
        signalGroup(m_pgid, SIGKILL);
        {
            QMutexLocker locker(&registry().lock);
            registry().groups.remove(m_pgid);
        }
        // QProcess's own destructor reaps the killed child.
    }
}

bool ChildProcess::isRunning() const
{
    return m_process != nullptr;
}

qint64 ChildProcess::processID() const
{
    return m_pgid;
}

quint64 ChildProcess::start(const ChildSpec& spec)
{
    if (m_process)
        return 0;
    watchExit();
    m_spec = spec;
    m_spec.outputBound = std::max<qsizetype>(spec.outputBound, 1);
    m_runID = nextRunID();
    m_result = ChildResult{};
    m_result.runID = m_runID;
    m_pgid = 0;
    m_stopping = false;
    m_finishing = false;
    m_outLines = std::make_unique<LineBuffer>();
    m_errLines = std::make_unique<LineBuffer>();

    m_process = std::make_unique<QProcess>();
    QProcess* process = m_process.get();
    process->setProgram(spec.program);
    process->setArguments(spec.arguments);
    if (!spec.workingFolder.isEmpty())
        process->setWorkingDirectory(spec.workingFolder);
    if (spec.environment)
        process->setProcessEnvironment(*spec.environment);
    process->setProcessChannelMode(spec.mergeChannels ? QProcess::MergedChannels : QProcess::SeparateChannels);
    if (!spec.standardInput)
        process->setStandardInputFile(QProcess::nullDevice());
    if (!spec.standardOutputFile.isEmpty() && !spec.mergeChannels)
        process->setStandardOutputFile(spec.standardOutputFile, QIODevice::Truncate);
    // Its own group: stopping the child reaches everything it started.
    const bool background = spec.background;
    process->setChildProcessModifier([background] {
        ::setpgid(0, 0);
        if (background) {
            // Utility priority: CPU nice 10 and the lowest best-effort I/O
            // class, so long encodes leave the desktop responsive. Only
            // async-signal-safe calls here (we are between fork and exec).
            ::setpriority(PRIO_PROCESS, 0, 10);
            constexpr int ioprioClassBestEffort = 2;
            constexpr int ioprioWhoProcess = 1;
            ::syscall(SYS_ioprio_set, ioprioWhoProcess, 0, (ioprioClassBestEffort << 13) | 7);
        }
    });

    const quint64 run = m_runID;
    connect(process, &QProcess::readyReadStandardOutput, this, [this] { readChannel(Channel::standardOutput); });
    connect(process, &QProcess::readyReadStandardError, this, [this] { readChannel(Channel::standardError); });
    connect(process, &QProcess::errorOccurred, this, [this, run](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart || m_runID != run || m_finishing)
            return;
        m_finishing = true;
        const QString message = m_process ? m_process->errorString() : QString();
        // Always later, never inside start(): callers connect after starting.
        QMetaObject::invokeMethod(
            this, [this, run, message] {
                if (m_runID == run && m_process)
                    finish(false, message);
            },
            Qt::QueuedConnection);
    });
    connect(process, &QProcess::finished, this, [this, run] {
        if (m_runID == run && m_process && !m_finishing)
            finish(true, {});
    });

    process->start(spec.standardInput ? QIODevice::ReadWrite : QIODevice::ReadOnly);
    if (const qint64 pid = process->processId(); pid > 0) {
        m_pgid = pid;
        ::setpgid(pid_t(pid), pid_t(pid)); // closes the race with the child's own call
        QMutexLocker locker(&registry().lock);
        registry().groups.insert(pid);
    }
    if (spec.standardInput && !m_finishing) {
        process->write(*spec.standardInput);
        process->closeWriteChannel();
    }
    if (spec.timeLimitMs > 0 && !m_finishing) {
        auto* timer = new QTimer(this);
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        connect(timer, &QTimer::timeout, this, [this, run] {
            if (m_runID != run || !m_process || m_finishing)
                return;
            m_result.timedOut = true;
            beginStop();
        });
        timer->start(spec.timeLimitMs);
        m_timers.push_back(timer);
    }
    return run;
}

void ChildProcess::cancel()
{
    if (!m_process || m_finishing || m_stopping)
        return;
    m_result.cancelled = true;
    beginStop();
}

void ChildProcess::beginStop()
{
    if (m_stopping)
        return;
    m_stopping = true;
    const quint64 run = m_runID;
    for (const ChildSpec::StopStep& step : m_spec.stopSequence) {
        if (step.afterMs <= 0) {
            signalGroup(m_pgid, step.signal);
            continue;
        }
        // Precise: coarse timers may fire up to 5% early and cut a grace period short.
        auto* timer = new QTimer(this);
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        const int sig = step.signal;
        connect(timer, &QTimer::timeout, this, [this, run, sig] {
            if (m_runID == run && m_process && !m_finishing)
                signalGroup(m_pgid, sig);
        });
        timer->start(step.afterMs);
        m_timers.push_back(timer);
    }
}

void ChildProcess::readChannel(Channel channel)
{
    if (!m_process)
        return;
    const bool out = channel == Channel::standardOutput;
    const QByteArray chunk = out ? m_process->readAllStandardOutput() : m_process->readAllStandardError();
    if (chunk.isEmpty())
        return;
    if (out)
        appendBounded(m_result.standardOutput, chunk, m_spec.outputBound, m_result.standardOutputTruncated);
    else
        appendBounded(m_result.standardError, chunk, m_spec.outputBound, m_result.standardErrorTruncated);
    const quint64 run = m_runID;
    Q_EMIT outputReceived(chunk, channel);
    if (m_runID != run || !m_spec.deliverLines)
        return; // a listener ended this run and started another
    const QStringList lines = (out ? m_outLines : m_errLines)->append(chunk);
    for (const QString& line : lines) {
        Q_EMIT lineReceived(line, channel);
        if (m_runID != run)
            return; // a listener ended this run and started another
    }
}

void ChildProcess::finish(bool started, const QString& startError)
{
    m_finishing = true;
    const quint64 run = m_runID;
    if (started) {
        readChannel(Channel::standardOutput);
        if (!m_spec.mergeChannels)
            readChannel(Channel::standardError);
        if (m_runID != run)
            return;
        if (m_spec.deliverLines) {
            for (Channel channel : {Channel::standardOutput, Channel::standardError}) {
                for (const QString& line : (channel == Channel::standardOutput ? m_outLines : m_errLines)->flush())
                    Q_EMIT lineReceived(line, channel);
            }
        }
        if (m_runID != run)
            return;
        m_result.started = true;
        if (m_process->exitStatus() == QProcess::CrashExit) {
            m_result.crashed = true;
            m_result.signal = m_process->exitCode(); // Qt reports the signal there
            if (m_result.signal <= 0)
                m_result.signal = SIGKILL;
        } else {
            m_result.exitCode = m_process->exitCode();
        }
    } else {
        m_result.started = false;
        m_result.startError = startError.isEmpty() ? QStringLiteral("The program could not be started.") : startError;
    }
    // After a stop, whatever the child left in its group goes too.
    if (m_stopping)
        signalGroup(m_pgid, SIGKILL);
    {
        QMutexLocker locker(&registry().lock);
        registry().groups.remove(m_pgid);
    }
    trimBounded(m_result.standardOutput, m_spec.outputBound, m_result.standardOutputTruncated);
    trimBounded(m_result.standardError, m_spec.outputBound, m_result.standardErrorTruncated);
    release();
    const ChildResult result = m_result;
    Q_EMIT finished(result);
}

void ChildProcess::release()
{
    for (QTimer* timer : m_timers) {
        timer->stop();
        timer->deleteLater();
    }
    m_timers.clear();
    if (m_process) {
        m_process->disconnect(this);
        // Not inside its own signal: deleted once control is back in the loop.
        m_retired = m_process.release();
        m_retired->deleteLater();
    }
    m_stopping = false;
}

int ChildProcess::msUntilNextTimer() const
{
    int next = -1;
    for (const QTimer* timer : m_timers) {
        const int left = timer->remainingTime();
        if (left >= 0 && (next < 0 || left < next))
            next = left;
    }
    return next;
}

ChildResult ChildProcess::run(const ChildSpec& spec)
{
    Q_ASSERT_X(!(QCoreApplication::instance() && QCoreApplication::instance()->inherits("QGuiApplication")
                 && QThread::currentThread() == QCoreApplication::instance()->thread()),
               "ChildProcess::run", "blocking child run on the GUI thread");
    QEventLoop loop;
    ChildProcess child;
    ChildResult out;
    bool done = false;
    QObject::connect(&child, &ChildProcess::finished, &loop, [&](const ChildResult& result) {
        out = result;
        done = true;
        loop.quit();
    });
    child.start(spec);
    // Waiting on the process itself (its pipes and its exit), not on the
    // loop's exit notice alone: on a busy worker thread that notice has been
    // seen to go missing, leaving an unreaped child and a thread that never
    // returns. The wait lasts until the child ends or the first of its own
    // timers (time limit, stop steps) is due; the loop then turns for that
    // timer and for queued results. So a thread waiting on a quiet child
    // sleeps instead of waking every few milliseconds.
    while (!done) {
        if (child.m_process && child.m_process->state() != QProcess::NotRunning)
            child.m_process->waitForFinished(child.msUntilNextTimer());
        loop.processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    // A worker thread may never return to an event loop to run deleteLater.
    delete child.m_retired.data();
    return out;
}

bool ChildProcess::startDetached(const QString& program, const QStringList& arguments)
{
    return QProcess::startDetached(program, arguments);
}

void ChildProcess::killAll()
{
    QMutexLocker locker(&registry().lock);
    for (qint64 pgid : std::as_const(registry().groups))
        signalGroup(pgid, SIGKILL);
}

} // namespace os
