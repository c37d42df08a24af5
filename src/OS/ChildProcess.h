#pragma once
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <csignal>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

namespace os {

class LineBuffer;

// A child's environment; callers outside this layer name it through here.
using ProcessEnvironment = QProcessEnvironment;
ProcessEnvironment systemEnvironment();

// What to run and how to bound it.
struct ChildSpec {
    QString program;
    QStringList arguments;
    QString workingFolder;                         // empty: inherit ours
    std::optional<ProcessEnvironment> environment; // unset: inherit ours
    // Written to the child's standard input, which is then closed. Without
    // it the child reads from /dev/null.
    std::optional<QByteArray> standardInput;
    // When set, standard output goes into this file (created or emptied)
    // and is neither kept nor read as lines.
    QString standardOutputFile;
    // Wall-clock limit from the start; 0 means none. When it passes, the
    // stop sequence runs and the result says timedOut.
    int timeLimitMs = 0;
    // How many of the last bytes of each stream the result keeps.
    qsizetype outputBound = 1024 * 1024;
    // One combined stream in the order written (everything arrives as
    // standard output) instead of two separate ones.
    bool mergeChannels = false;
    // Decode and emit lines as they arrive (off for binary or bulk output).
    bool deliverLines = true;
    // Background work (encodes): the child runs at nice 10 and the lowest
    // best-effort I/O priority.
    bool background = false;

    // One signal sent to the child's whole process group, `afterMs` after
    // the stop began (cancel or time limit).
    struct StopStep {
        int afterMs = 0;
        int signal = SIGTERM;
    };
    // Defaults to TERM now, KILL after two seconds. Whatever is left in the
    // group when the child has gone after a stop is killed as well.
    std::vector<StopStep> stopSequence = terminateThenKill(2000);

    static std::vector<StopStep> terminateThenKill(int graceMs)
    {
        return {{0, SIGTERM}, {graceMs, SIGKILL}};
    }
};

// How a run ended.
struct ChildResult {
    quint64 runID = 0;
    bool started = false;
    QString startError; // the system's sentence when !started
    int exitCode = 0;   // valid for a normal exit
    bool crashed = false; // ended by a signal
    int signal = 0;       // which, when crashed
    bool timedOut = false;
    bool cancelled = false;
    QByteArray standardOutput; // the last outputBound bytes
    QByteArray standardError;  // the last outputBound bytes (empty when merged)
    bool standardOutputTruncated = false;
    bool standardErrorTruncated = false;

    // Started, exited by itself with status 0 and was not stopped.
    bool succeeded() const { return started && !crashed && exitCode == 0 && !timedOut && !cancelled; }
    // The shell's convention: the exit status, or 128 + signal; -1 when it never started.
    int status() const { return !started ? -1 : crashed ? 128 + signal : exitCode; }
};

// Every child process of the application goes through this class. Each
// child leads its own process group, so stopping it reaches whatever it
// started (ffmpeg under yt-dlp). Starting never blocks: a program that
// cannot be started ends in `finished` with `started == false`.
// Nothing outlives the application: every live group is killed when the
// application object goes away and at exit.
class ChildProcess : public QObject {
    Q_OBJECT
public:
    enum class Channel { standardOutput, standardError };

    explicit ChildProcess(QObject* parent = nullptr);
    // Kills the group of a child still running (no signal is emitted).
    ~ChildProcess() override;

    // Starts a run and returns its id (new for every run, never 0). One run
    // at a time: starting while running returns 0 and does nothing.
    quint64 start(const ChildSpec& spec);
    // Runs the stop sequence; the result says cancelled. Does nothing when
    // idle or already stopping.
    void cancel();

    bool isRunning() const;
    quint64 currentRunID() const { return m_runID; }
    qint64 processID() const;

    // Runs a child to its end on the calling thread, with the same limits
    // and group stop. For worker threads only, never the GUI thread.
    static ChildResult run(const ChildSpec& spec);

    // Starts a program that lives on by itself (a browser); false when it
    // could not be started.
    static bool startDetached(const QString& program, const QStringList& arguments);

    // Kills every live child group of this process (also run at exit).
    static void killAll();

Q_SIGNALS:
    // One whole line, without its break, as soon as it is complete; the
    // unfinished last line comes just before `finished`.
    void lineReceived(const QString& line, os::ChildProcess::Channel channel);
    // The bytes of a stream exactly as read, for a caller that parses the
    // stream itself as it arrives (the lines above are decoded text). Every
    // chunk comes before the lines made from it and before `finished`; the
    // result's bound does not apply here, so such a caller keeps its own.
    void outputReceived(const QByteArray& bytes, os::ChildProcess::Channel channel);
    // Once per run, after every line; `result.runID` names the run.
    void finished(const os::ChildResult& result);

private:
    void readChannel(Channel channel);
    void beginStop();
    void finish(bool started, const QString& startError);
    void release();
    // Milliseconds until the first of this run's timers fires; -1 when none runs.
    int msUntilNextTimer() const;

    std::unique_ptr<QProcess> m_process;
    QPointer<QProcess> m_retired; // the last run's, awaiting deleteLater
    ChildSpec m_spec;
    ChildResult m_result;
    quint64 m_runID = 0;
    qint64 m_pgid = 0;
    bool m_stopping = false;
    bool m_finishing = false;
    std::vector<QTimer*> m_timers;
    std::unique_ptr<LineBuffer> m_outLines;
    std::unique_ptr<LineBuffer> m_errLines;
};

} // namespace os

Q_DECLARE_METATYPE(os::ChildResult)
