/*
 * Runs /bin/sh scripts through ChildProcess and checks the lines, raw bytes, exit details and stop
 * behaviour that come back. A test fills a ChildSpec and then takes one of two paths. It either
 * attaches a Recorder, calls start() and turns the event loop until the result is set, or it calls
 * the blocking run() on a pool thread and waits for the future. Attaching has to come before
 * start(), since a run reports only through signals. Scripts that leave a background process print
 * its pid, so the test can probe afterwards whether that process is gone too.
 */
#include "OS/ChildProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <sys/types.h>

using os::ChildProcess;
using os::ChildResult;
using os::ChildSpec;

namespace {
// The script travels as one argument after -c, so its quotes, pipes and redirections are read by
// the shell alone.
ChildSpec shell(const QString& script)
{
    ChildSpec spec;
    spec.program = QStringLiteral("/bin/sh");
    spec.arguments = {QStringLiteral("-c"), script};
    return spec;
}

// Signal 0 delivers nothing and only looks the process up. A refusal such as EPERM still means it
// exists, so ESRCH is the one answer that counts as gone. Pass a positive pid: 0 addresses the
// caller's own group and would read as alive. A dead process that is not yet reaped also reads as
// alive, so poll for the end.
bool alive(pid_t pid)
{
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

// Collects one run's lines and result.
struct Recorder {
    QStringList out, err;
    // Empty until finished arrives, which makes it the condition the tests wait on.
    std::optional<ChildResult> result;
    // The lambdas keep a bare pointer to this recorder, so it must neither move nor go away while
    // the child can still emit.
    void attach(ChildProcess& child)
    {
        QObject::connect(&child, &ChildProcess::lineReceived, &child,
                         [this](const QString& line, ChildProcess::Channel channel) {
                             (channel == ChildProcess::Channel::standardOutput ? out : err).append(line);
                         });
        QObject::connect(&child, &ChildProcess::finished, &child, [this](const ChildResult& r) { result = r; });
    }
};
} // namespace

class ChildProcessTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void linesArriveInOrder_data();
    void linesArriveInOrder();
    void inputEnvironmentAndFolderReachTheChild();
    void tailsStayWithinTheirBound();
    void rawOutputComesWholeAndFirst();
    void timeLimitEndsTheChildAndItsGrandchild();
    void cancelEscalatesToKillForAChildIgnoringTerminate();
    void missingProgramFailsToStartWithoutBlocking();
    void blockingRunFromAPoolThread();
    void blockingRunSleepsWhileTheChildRuns();
    void killAllEndsEveryLiveGroup();
};

void ChildProcessTests::linesArriveInOrder_data()
{
    QTest::addColumn<bool>("merged");
    QTest::addColumn<QStringList>("out");
    QTest::addColumn<QStringList>("err");
    // Both rows run the same script. Separate channels keep order only within each stream, while
    // merging puts all five lines on standard output and leaves the error list empty.
    QTest::newRow("separate") << false << QStringList{"one", "three", "five"} << QStringList{"two", "four"};
    QTest::newRow("merged") << true << QStringList{"one", "two", "three", "four", "five"} << QStringList{};
}

void ChildProcessTests::linesArriveInOrder()
{
    QFETCH(bool, merged);
    QFETCH(QStringList, out);
    QFETCH(QStringList, err);
    ChildProcess child;
    Recorder rec;
    rec.attach(child);
    // The pauses keep writes to the two streams apart in time, so the merged row can expect one
    // fixed order. The last word has no newline, which checks that an unfinished line is still
    // delivered when the stream ends.
    ChildSpec spec = shell(QStringLiteral("echo one; sleep 0.05; echo two >&2; sleep 0.05; echo three; sleep 0.05; "
                                          "echo four >&2; sleep 0.05; printf five; exit 4"));
    spec.mergeChannels = merged;
    QVERIFY(child.start(spec) != 0);
    // The macro turns the event loop while it waits, which lets the child's signals arrive. The 20
    // seconds are a ceiling, not a delay.
    QTRY_VERIFY_WITH_TIMEOUT(rec.result.has_value(), 20000);
    QCOMPARE(rec.out, out);
    QCOMPARE(rec.err, err);
    QVERIFY(rec.result->started);
    QCOMPARE(rec.result->exitCode, 4);
    QVERIFY(!rec.result->crashed && !rec.result->timedOut && !rec.result->cancelled);
    QCOMPARE(rec.result->status(), 4);
    QVERIFY(!rec.result->succeeded());
    QCOMPARE(rec.result->standardOutput.endsWith("five"), true);
    // In the merged row the error text belongs to the output tail, so the error tail must be
    // empty; in the separate row it must not be.
    QCOMPARE(rec.result->standardError.isEmpty(), merged);
}

void ChildProcessTests::inputEnvironmentAndFolderReachTheChild()
{
    QTemporaryDir folder;
    // cat returns only at end of input, so the later lines appear only if the child's input is
    // closed after the bytes are written.
    ChildSpec spec = shell(QStringLiteral("cat; echo \"$CHILD_TEST_VALUE\"; pwd"));
    spec.standardInput = QByteArray("from input\n");
    // Extending a copy of the system environment keeps PATH and the rest available to the script.
    auto env = os::systemEnvironment();
    env.insert(QStringLiteral("CHILD_TEST_VALUE"), QStringLiteral("a value"));
    spec.environment = env;
    spec.workingFolder = folder.path();
    ChildProcess child;
    Recorder rec;
    rec.attach(child);
    child.start(spec);
    QTRY_VERIFY_WITH_TIMEOUT(rec.result.has_value(), 20000);
    QVERIFY(rec.result->succeeded());
    // The temporary folder may lie behind a symbolic link, hence the resolved path. The extra
    // parentheses keep the list's commas from splitting the macro's arguments.
    QCOMPARE(rec.out, (QStringList{"from input", "a value", QDir(folder.path()).canonicalPath()}));

    // Without input the child reads an empty stream rather than waiting forever.
    const ChildResult noInput = QtConcurrent::run([] { return ChildProcess::run(shell("cat; echo done")); }).result();
    QCOMPARE(noInput.standardOutput, QByteArray("done\n"));
}

void ChildProcessTests::tailsStayWithinTheirBound()
{
    // Far more than the bound on both streams; the result keeps each stream's end.
    ChildSpec spec = shell(QStringLiteral("head -c 3000000 /dev/zero | tr '\\0' x; echo OUT-END; "
                                          "head -c 2000000 /dev/zero | tr '\\0' y >&2; echo ERR-END >&2"));
    // The bound counts bytes per stream. OUT-END with its newline takes 8, so the kept tail is 992
    // x's followed by those 8.
    spec.outputBound = 1000;
    ChildProcess child;
    Recorder rec;
    rec.attach(child);
    child.start(spec);
    QTRY_VERIFY_WITH_TIMEOUT(rec.result.has_value(), 30000);
    QCOMPARE(rec.result->standardOutput.size(), 1000);
    QCOMPARE(rec.result->standardError.size(), 1000);
    QVERIFY(rec.result->standardOutput.endsWith("xxxOUT-END\n"));
    QVERIFY(rec.result->standardError.endsWith("yyyERR-END\n"));
    QVERIFY(rec.result->standardOutputTruncated && rec.result->standardErrorTruncated);
    // No newline separates the x's from OUT-END, so both belong to one line.
    QVERIFY(rec.out.last().endsWith(QStringLiteral("xOUT-END")));

    spec = shell(QStringLiteral("echo small"));
    spec.outputBound = 1000;
    const ChildResult small = QtConcurrent::run([spec] { return ChildProcess::run(spec); }).result();
    QCOMPARE(small.standardOutput, QByteArray("small\n"));
    QVERIFY(!small.standardOutputTruncated);
}

void ChildProcessTests::rawOutputComesWholeAndFirst()
{
    // Every byte of both streams, past the result's bound and split over
    // many reads, in order, before the end; the lines still come as well.
    ChildSpec spec = shell(QStringLiteral("head -c 3000000 /dev/zero | tr '\\0' x; printf 'caf\\303\\251\\n'; "
                                          "echo oops >&2"));
    spec.outputBound = 1000;
    ChildProcess child;
    Recorder rec;
    rec.attach(child);
    QByteArray out, err;
    int chunks = 0;
    bool afterEnd = false;
    QObject::connect(&child, &ChildProcess::outputReceived, &child,
                     [&](const QByteArray& bytes, ChildProcess::Channel channel) {
                         // Stays true once set. It relies on the recorder's finished handler
                         // filling the result, so any bytes arriving after that are caught.
                         afterEnd = afterEnd || rec.result.has_value();
                         ++chunks;
                         (channel == ChildProcess::Channel::standardOutput ? out : err) += bytes;
                     });
    child.start(spec);
    QTRY_VERIFY_WITH_TIMEOUT(rec.result.has_value(), 30000);
    QVERIFY(!afterEnd);
    // One chunk per stream would make two, so a larger count shows that output was passed on in
    // pieces.
    QVERIFY(chunks > 2);
    // The 6 extra bytes are c, a, f, the two bytes of the accented letter and the newline.
    QCOMPARE(out.size(), 3000000 + 6);
    QCOMPARE(out.count('x'), 3000000);
    QVERIFY(out.endsWith("caf\xC3\xA9\n"));
    QCOMPARE(err, QByteArray("oops\n"));
    // The raw bytes C3 A9 reach the line signal decoded as a single character.
    QVERIFY(rec.out.last().endsWith(QStringLiteral("xcaf\u00E9")));
    QCOMPARE(rec.err, QStringList{"oops"});
    QCOMPARE(rec.result->standardOutput.size(), 1000); // the result's own bound is unchanged
}

void ChildProcessTests::timeLimitEndsTheChildAndItsGrandchild()
{
    // The background sleep is the grandchild, and $! is its pid. Ending the shell alone would
    // leave it running, so its death shows that the stop reaches further than the direct child.
    ChildSpec spec = shell(QStringLiteral("sleep 300 & echo $!; wait"));
    spec.timeLimitMs = 500;
    ChildProcess child;
    Recorder rec;
    rec.attach(child);
    child.start(spec);
    QTRY_VERIFY_WITH_TIMEOUT(!rec.out.isEmpty(), 20000);
    const pid_t grandchild = pid_t(rec.out.first().toInt());
    QVERIFY(grandchild > 0);
    QVERIFY(alive(grandchild));
    QTRY_VERIFY_WITH_TIMEOUT(rec.result.has_value(), 20000);
    QVERIFY(rec.result->timedOut);
    QVERIFY(!rec.result->cancelled);
    QVERIFY(rec.result->crashed);
    // No stop sequence is set here, so the default one applies, and its SIGTERM is enough for a
    // shell that does not ignore it.
    QCOMPARE(rec.result->signal, SIGTERM);
    QTRY_VERIFY_WITH_TIMEOUT(!alive(grandchild), 20000);
    QVERIFY(!child.isRunning());
}

void ChildProcessTests::cancelEscalatesToKillForAChildIgnoringTerminate()
{
    // The shell and its sleeps ignore TERM; only the kill after the grace ends them.
    ChildSpec spec = shell(QStringLiteral("trap '' TERM INT; sleep 300 & echo $!; while :; do sleep 0.1; done"));
    // Each pair is a delay in milliseconds and a signal. An ignored signal stays ignored in
    // programs the shell starts, so TERM and INT pass without effect on the sleeps as well.
    spec.stopSequence = {{0, SIGTERM}, {300, SIGINT}, {800, SIGKILL}};
    ChildProcess child;
    Recorder rec;
    rec.attach(child);
    child.start(spec);
    QTRY_VERIFY_WITH_TIMEOUT(!rec.out.isEmpty(), 20000);
    const pid_t grandchild = pid_t(rec.out.first().toInt());
    // Started before cancel(), so the measured time cannot come out shorter than the real grace.
    QElapsedTimer clock;
    clock.start();
    child.cancel();
    child.cancel(); // a second press changes nothing
    QTRY_VERIFY_WITH_TIMEOUT(rec.result.has_value(), 20000);
    // The kill step came no earlier than its grace allows.
    QVERIFY(clock.elapsed() >= 800);
    QVERIFY(rec.result->cancelled);
    QVERIFY(!rec.result->timedOut);
    QVERIFY(rec.result->crashed);
    QCOMPARE(rec.result->signal, SIGKILL);
    // A death by signal is reported the shell's way: 128 + 9 = 137.
    QCOMPARE(rec.result->status(), 128 + SIGKILL);
    QTRY_VERIFY_WITH_TIMEOUT(!alive(grandchild), 20000);

    // The same object runs again with a new id.
    const quint64 first = rec.result->runID;
    // Without this the next wait would pass at once on the old result.
    rec.result.reset();
    const quint64 second = child.start(shell(QStringLiteral("true")));
    QVERIFY(second != 0 && second != first);
    QTRY_VERIFY_WITH_TIMEOUT(rec.result.has_value(), 20000);
    QCOMPARE(rec.result->runID, second);
    QVERIFY(rec.result->succeeded());
}

void ChildProcessTests::missingProgramFailsToStartWithoutBlocking()
{
    ChildProcess child;
    QSignalSpy spy(&child, &ChildProcess::finished);
    ChildSpec spec;
    spec.program = QStringLiteral("/nonexistent/corvane-no-such-program");
    child.start(spec);
    QCOMPARE(spy.count(), 0); // arrives later, never inside start()
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 20000);
    const auto result = spy.first().first().value<ChildResult>();
    QVERIFY(!result.started);
    QVERIFY(!result.startError.isEmpty());
    QVERIFY(!result.succeeded());
    // With no exit code and no signal to report, the status is -1.
    QCOMPARE(result.status(), -1);
    QVERIFY(!child.isRunning());

    // The blocking form reports the same.
    const ChildResult blocking = QtConcurrent::run([spec] { return ChildProcess::run(spec); }).result();
    QVERIFY(!blocking.started);
    QVERIFY(!blocking.startError.isEmpty());
}

void ChildProcessTests::blockingRunFromAPoolThread()
{
    // Output and status, from a pool thread.
    const ChildResult plain =
        QtConcurrent::run([] { return ChildProcess::run(shell(QStringLiteral("echo hi; echo oops >&2; exit 3"))); })
            .result();
    QVERIFY(plain.started);
    QCOMPARE(plain.exitCode, 3);
    QCOMPARE(plain.standardOutput, QByteArray("hi\n"));
    QCOMPARE(plain.standardError, QByteArray("oops\n"));

    // Its time limit ends the child and its grandchild too.
    ChildSpec spec = shell(QStringLiteral("sleep 300 & echo $!; wait"));
    spec.timeLimitMs = 300;
    // result() blocks this thread without turning its event loop, so the pool thread's run has to
    // enforce the limit without help from here.
    const ChildResult limited = QtConcurrent::run([spec] { return ChildProcess::run(spec); }).result();
    QVERIFY(limited.timedOut);
    const pid_t grandchild = pid_t(limited.standardOutput.trimmed().toInt());
    // toInt() gives 0 when no pid was printed, and that must be ruled out before the probe.
    QVERIFY(grandchild > 0);
    QTRY_VERIFY_WITH_TIMEOUT(!alive(grandchild), 20000);
}

void ChildProcessTests::blockingRunSleepsWhileTheChildRuns()
{
    // The waiting thread goes to sleep a handful of times (start, output,
    // exit), not once every few milliseconds for as long as the child runs.
    const auto [result, sleeps] = QtConcurrent::run([] {
        // RUSAGE_THREAD covers only the calling thread, so both readings are taken inside the
        // lambda, right around run(). Their difference in voluntary context switches counts how
        // often the thread gave up the processor to wait.
        rusage before {}, after {};
        ::getrusage(RUSAGE_THREAD, &before);
        const ChildResult r = ChildProcess::run(shell(QStringLiteral("sleep 1.5; echo done")));
        ::getrusage(RUSAGE_THREAD, &after);
        return std::pair(r, after.ru_nvcsw - before.ru_nvcsw);
    }).result();
    QVERIFY(result.succeeded());
    QCOMPARE(result.standardOutput, QByteArray("done\n"));
    // Waking every 10 ms during the 1.5 second child would give about 150 sleeps, far over this
    // limit.
    QVERIFY2(sleeps < 12, qPrintable(QStringLiteral("%1 sleeps").arg(sleeps)));

    // Its stop steps still come in turn while it sleeps: a child that ignores
    // TERM ends with the KILL after the grace.
    ChildSpec stubborn = shell(QStringLiteral("trap '' TERM; sleep 300 & echo $!; while :; do sleep 0.1; done"));
    stubborn.timeLimitMs = 300;
    stubborn.stopSequence = {{0, SIGTERM}, {400, SIGKILL}};
    QElapsedTimer clock;
    clock.start();
    const ChildResult killed = QtConcurrent::run([stubborn] { return ChildProcess::run(stubborn); }).result();
    // The 300 ms limit plus the 400 ms grace gives 700 ms as the earliest possible end.
    QVERIFY(clock.elapsed() >= 700);
    QVERIFY(killed.timedOut);
    QCOMPARE(killed.signal, SIGKILL);
    const pid_t grandchild = pid_t(killed.standardOutput.trimmed().toInt());
    QVERIFY(grandchild > 0);
    QTRY_VERIFY_WITH_TIMEOUT(!alive(grandchild), 20000);
}

void ChildProcessTests::killAllEndsEveryLiveGroup()
{
    ChildProcess a, b;
    Recorder ra, rb;
    ra.attach(a);
    rb.attach(b);
    a.start(shell(QStringLiteral("echo up; sleep 300")));
    b.start(shell(QStringLiteral("echo up; sleep 300")));
    // Seeing a line from each shell proves both are running before the kill.
    QTRY_VERIFY_WITH_TIMEOUT(!ra.out.isEmpty() && !rb.out.isEmpty(), 20000);
    ChildProcess::killAll();
    QTRY_VERIFY_WITH_TIMEOUT(ra.result && rb.result, 20000);
    // SIGKILL is the first signal to end them, although neither script ignores TERM, so killAll()
    // does not wait through a stop sequence.
    QCOMPARE(ra.result->signal, SIGKILL);
    QCOMPARE(rb.result->signal, SIGKILL);
}

// Provides a main with a QCoreApplication, which gives the signals an event loop without needing a
// display. The moc output is included after it because the Q_OBJECT class is declared in a source
// file.
QTEST_GUILESS_MAIN(ChildProcessTests)
#include "ChildProcessTests.moc"
