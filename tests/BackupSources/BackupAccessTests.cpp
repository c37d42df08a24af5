/*
 * Runs the disk-access probe against real folders and checks how its verdicts become the state and
 * label of a backup source. The probe tests pass in the program that reads the sampled files,
 * either head or a small script, so that they can see what is read or make a read hang. Most
 * monitor tests replace the probe by a ManualProbe: the monitor calls it, the test waits for that
 * call, answers it and then waits for the state. PreRunAccessCheck is tested on top of such a
 * monitor. The executable has a second mode, chosen in main by an environment variable, in which
 * it only probes the paths it is given and prints the verdicts.
 */
#include "Backup/Sources/BackupAccessMonitor.h"
#include "Backup/Sources/BackupAccessProbe.h"
#include "Backup/Sources/PreRunAccessCheck.h"
#include "Backup/Sources/BackupSourceIO.h"
#include "SourceTree.h"
#include "TempHome.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QPromise>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThreadPool>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

using Result = BackupAccessProbe::Result;

namespace {

// Only the presence of this variable counts, not its value. refusedReadsAreDeniedForAnotherUser
// sets it in the child's environment alone, so the parent goes on running the tests.
const char* const kOtherUserVariable = "CORVANE_PROBE_AS_OTHER_USER";
// The time limit of probes that must finish: far above what they take even
// on a loaded machine. Only the test of the limit itself uses a short one.
constexpr int kAmpleSeconds = 120;

// These words are what the child process prints and the parent compares literally, so changing one
// means changing the expected output in refusedReadsAreDeniedForAnotherUser too.
QString kindName(const Result& r)
{
    switch (r.kind) {
    case Result::Kind::readable: return "readable";
    case Result::Kind::waiting: return "waiting";
    case Result::Kind::denied: return "denied";
    case Result::Kind::error: return "error";
    }
    // Reached only by a value outside the four kinds. Without a default case the compiler can
    // still warn when a new kind isn't handled above.
    return {};
}

QString writeScript(const QString& path, const QByteArray& body)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("#!/bin/sh\n" + body);
    // Closing writes out the buffered text, so the script is complete before a caller can start
    // it.
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    return path;
}

// A probe the test answers by hand.
struct ManualProbe {
    // calls and pending grow together: the path in calls[i] belongs to the promise in pending[i],
    // and answer() takes that same index.
    QList<QString> calls;
    QList<std::shared_ptr<QPromise<Result>>> pending;
    // The returned function keeps a pointer to this object, so the ManualProbe must outlive the
    // monitor that holds it. The tests declare the probe first, which destroys it last.
    BackupAccessMonitor::Probe function()
    {
        return [this](const QString& path) {
            calls.append(path);
            // QPromise can be moved but not copied; the shared pointer lets the list hold it and
            // keeps it alive until the test answers. A promise destroyed unfinished would cancel
            // its future.
            auto promise = std::make_shared<QPromise<Result>>();
            promise->start();
            pending.append(promise);
            return promise->future();
        };
    }
    // The probe must have been called already, or the index is out of range. Tests therefore wait
    // for calls to reach the expected size first, and answer each index once.
    void answer(int index, const Result& result)
    {
        pending[index]->addResult(result);
        pending[index]->finish();
    }
};

} // namespace

// QTest runs the private slots in the order of their declaration, after initTestCase. They share
// one home folder, so each test uses folder names of its own below it.
class BackupAccessTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void readableFolders();
    void missingPathIsAnErrorWithTheListersText();
    void sampleIsBoundedSortedAndSkipsLinks();
    void slowReaderGivesWaitingAndLeavesNothingBehind();
    void refusedReadsAreDeniedForAnotherUser();
    void shellFunctionsAndTexts();
    void twoChecksAtOnceStartOneProbe();
    void sourceThatIsNotAFolderIsNeverProbed();
    void storedStateWinsOverTheLastOutcome();
    void checkAllGoesOneAfterAnother();
    void realProbeThroughTheMonitor();
    void preRunCheckRestartAndCancel();
    void busyWalksNeverMakeAFolderLookDead();

private:
    TempHome m_home;
    // Becomes TMPDIR for this process and the children it starts, so that a temporary file left
    // behind by a probe can be found here.
    QTemporaryDir m_tmp;
    // A reader that reads nothing: it only notes which file it was asked to read, in m_readLog.
    QString m_recordingReader;
    QString m_readLog;
};

void BackupAccessTests::initTestCase()
{
    QVERIFY(m_tmp.isValid());
    qputenv("TMPDIR", QFile::encodeName(m_tmp.path()));
    // The log lies outside m_tmp, so it can't be mistaken for a temporary file that a probe left
    // behind.
    m_readLog = m_home.file("reads.log");
    // The reader gets the file's path as its fourth argument and appends it as one line. The log
    // path stands in single quotes in the script, so the home folder's path must not contain one.
    // The script prints nothing and succeeds, which the probe takes as a successful read.
    m_recordingReader = writeScript(m_home.file("record-reader"),
                                    "printf '%s\\n' \"$4\" >> '" + m_readLog.toUtf8() + "'\n");
}

void BackupAccessTests::readableFolders()
{
    // A folder with nothing to read still counts as readable: being able to list it is enough.
    SourceTree empty(m_home.file("probe/empty"));
    QCOMPARE(BackupAccessProbe::runScript(empty.root(), kAmpleSeconds, "/usr/bin/head"), Result::readable());
    SourceTree hidden(m_home.file("probe/hidden"));
    hidden.file(".only-hidden");
    QCOMPARE(BackupAccessProbe::runScript(hidden.root(), kAmpleSeconds, "/usr/bin/head"), Result::readable());
    SourceTree plain(m_home.file("probe/plain"));
    plain.file("a.txt");
    plain.file("sub/b.txt");
    // The same verdict through probe(), which returns a future; result() blocks until the probe
    // has finished.
    QCOMPARE(BackupAccessProbe::probe(plain.root(), kAmpleSeconds, "/usr/bin/head").result(), Result::readable());
}

void BackupAccessTests::missingPathIsAnErrorWithTheListersText()
{
    // Double quotes, spaces and a backslash in the name check two things: that the path reaches
    // the lister in one piece, and that the detail is stripped of characters that could upset
    // quoted text.
    const QString missing = m_home.file("probe/no \"such\" \\folder");
    const Result r = BackupAccessProbe::runScript(missing, kAmpleSeconds, "/usr/bin/head");
    QCOMPARE(r.kind, Result::Kind::error);
    // Only the start and the end are compared, because the path between them appears without its
    // double quotes and backslash. The wording is that of GNU ls in English.
    QVERIFY2(r.detail.startsWith("/bin/ls: cannot access '"), qPrintable(r.detail));
    QVERIFY2(r.detail.endsWith("': No such file or directory"), qPrintable(r.detail));
    QVERIFY(!r.detail.contains(u'"') && !r.detail.contains(u'\\'));
}

void BackupAccessTests::sampleIsBoundedSortedAndSkipsLinks()
{
    SourceTree many(m_home.file("probe/many"));
    // Created from f099 down to f000, so the order of creation can't pass for sorting. The zero
    // padding makes the order of names equal to that of numbers.
    for (int i = 99; i >= 0; --i)
        many.file(QStringLiteral("f%1").arg(i, 3, 10, QChar(u'0')));
    many.file(".hidden");
    // The link would sort right after f010, well within the first 64 names, so following it would
    // show up in the log.
    many.link(many.path("f000"), "f010-link");
    // The reader appends, so the log of an earlier run has to go first.
    QFile::remove(m_readLog);
    QCOMPARE(BackupAccessProbe::runScript(many.root(), kAmpleSeconds, m_recordingReader), Result::readable());
    QFile log(m_readLog);
    QVERIFY(log.open(QIODevice::ReadOnly));
    // Of the 100 plain files, f000 to f063 are read: the sample ends after 64. Neither .hidden nor
    // the link takes up a place in it.
    QStringList expected;
    for (int i = 0; i < 64; ++i)
        expected.append(many.path(QStringLiteral("f%1").arg(i, 3, 10, QChar(u'0'))));
    QCOMPARE(QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts), expected);

    SourceTree mixed(m_home.file("probe/mixed"));
    mixed.file("a/x1");
    mixed.file("a/x2");
    mixed.file("c");
    mixed.link(mixed.path("c"), "b");
    mixed.link(mixed.path("a"), "d");
    QFile::remove(m_readLog);
    QCOMPARE(BackupAccessProbe::runScript(mixed.root(), kAmpleSeconds, m_recordingReader), Result::readable());
    QFile log2(m_readLog);
    QVERIFY(log2.open(QIODevice::ReadOnly));
    // A subfolder contributes only its first file: a/x1 is read and a/x2 is not. The links b (to a
    // file) and d (to a folder) are passed over, which leaves c.
    QCOMPARE(QString::fromUtf8(log2.readAll()).split(u'\n', Qt::SkipEmptyParts),
             (QStringList{mixed.path("a/x1"), mixed.path("c")}));
}

void BackupAccessTests::slowReaderGivesWaitingAndLeavesNothingBehind()
{
    SourceTree tree(m_home.file("probe/slow"));
    tree.file("a.txt");
    // With exec the shell turns into sleep, so there is no shell left in between that could be
    // stopped while its child lives on. The odd duration lets pgrep recognise this very process
    // below.
    const QString sleeper = writeScript(m_home.file("sleep-reader"), "exec /bin/sleep 47.25\n");
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(BackupAccessProbe::runScript(tree.root(), 1, sleeper), Result::waiting());
    QVERIFY(timer.elapsed() < 40000); // not held until the reader's 47 s were up
    // The probe's temporary files would land here through TMPDIR; hidden ones are listed as well.
    QCOMPARE(QDir(m_tmp.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    QProcess pgrep;
    pgrep.start("pgrep", {"-f", "sleep 47.25"});
    QVERIFY(pgrep.waitForFinished());
    // pgrep never reports itself, so empty output means that the reader was ended along with the
    // probe.
    QCOMPARE(pgrep.readAllStandardOutput(), QByteArray());
}

// Refusals need a user other than root: the test runs this executable again
// as "nobody", which probes the paths it is given and prints the verdicts.
// Only a source that can't be listed is refused; an unreadable file or
// folder inside a readable source is not.
void BackupAccessTests::refusedReadsAreDeniedForAnotherUser()
{
    if (::getuid() != 0)
        QSKIP("Needs root to start the probe as another user (setpriv); running as a normal user already.");
    QTemporaryDir fixture(QStringLiteral("/tmp/corvane-probe-XXXXXX"));
    // QTemporaryDir creates its folder for the owner only. Without the chmod that follows, nobody
    // couldn't enter it and every path below would be refused.
    QVERIFY(fixture.isValid());
    ::chmod(QFile::encodeName(fixture.path()).constData(), 0755);
    SourceTree tree(fixture.path());
    tree.file("locked/a.txt");
    tree.file("open/readable.txt");
    tree.file("open/secret.txt");
    tree.file("ok/a.txt");
    tree.file("ok/sub/b.txt");
    // A drive root: everything readable but a root-only lost+found.
    tree.file("drive/a.txt");
    tree.file("drive/lost+found/x");
    // The modes are set explicitly because the umask would otherwise decide what another user may
    // read.
    for (const char* dir : {"open", "ok", "ok/sub", "drive"})
        ::chmod(QFile::encodeName(tree.path(dir)).constData(), 0755);
    for (const char* file : {"open/readable.txt", "ok/a.txt", "ok/sub/b.txt", "drive/a.txt"})
        ::chmod(QFile::encodeName(tree.path(file)).constData(), 0644);
    ::chmod(QFile::encodeName(tree.path("locked")).constData(), 0700);
    ::chmod(QFile::encodeName(tree.path("open/secret.txt")).constData(), 0600);
    ::chmod(QFile::encodeName(tree.path("drive/lost+found")).constData(), 0700);

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kOtherUserVariable, "1");
    // The inherited TMPDIR is m_tmp, a folder only root can enter; the child needs one where
    // nobody can write.
    env.insert("TMPDIR", "/tmp");
    child.setProcessEnvironment(env);
    // The child prints one verdict per path in the order of these arguments, and the comparison at
    // the end relies on that order.
    child.start("setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                            QCoreApplication::applicationFilePath(), tree.path("locked"), tree.path("open"),
                            tree.path("ok"), tree.path("drive")});
    if (!child.waitForStarted())
        QSKIP("setpriv is not available, so the probe cannot run as another user.");
    QVERIFY(child.waitForFinished(60'000));
    // 126 and 127 are the customary exit codes for a command that can't be executed or isn't
    // found, for example when nobody has no access to the build folder. That says nothing about
    // the probe, so the test is skipped.
    if (child.exitCode() == 126 || child.exitCode() == 127)
        QSKIP(qPrintable("This executable cannot be started as nobody: " + child.readAllStandardError()));
    // In order: locked has mode 0700 and can't be listed; open is readable despite secret.txt, ok
    // has no restrictions, and drive is readable despite lost+found.
    QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()), QString("denied\nreadable\nreadable\nreadable\n"));
}

void BackupAccessTests::shellFunctionsAndTexts()
{
    const QString& functions = BackupAccessProbe::shellFunctions();
    // The text is compared at its seams: no leading blank line, no newline after the last brace,
    // and one blank line between the two functions.
    QVERIFY(functions.startsWith("probe_read() {\n"));
    QVERIFY(functions.endsWith("\n}"));
    QVERIFY(functions.contains("}\n\n# probe_source"));

    // Quotes and line breaks are dropped, not replaced by a space, so the newline before x leaves
    // 2024x.
    QCOMPARE(BackupAccessProbe::notificationMessage(true, "/mnt/Photos \"2024\"\nx"),
             QString::fromUtf8("The system is waiting for permission to read /mnt/Photos 2024x — open Corvane"));
    QCOMPARE(BackupAccessProbe::notificationMessage(false, QString::fromUtf8("/a\\b\u2028c\r\nd")),
             QString::fromUtf8("The system has not allowed Corvane to read /abcd — open Corvane"));
    // The URL opens the folder that contains the source, not the source itself.
    QCOMPARE(BackupAccessProbe::filesAndFoldersSettingsURL("/mnt/drive/Photos"),
             QUrl::fromLocalFile("/mnt/drive"));

    QCOMPARE(BackupAccessState::unknown().label(), QString("Disk access: not checked yet"));
    QCOMPARE(BackupAccessState::checking().label(),
             QString::fromUtf8("Disk access: checking… if the system asks, choose Allow"));
    QCOMPARE(BackupAccessState::allowed().label(), QString("Disk access: allowed"));
    // The flag tells a pending question (true) from a refusal (false); the label is the same for
    // both.
    QCOMPARE(BackupAccessState::needsOK(true).label(), QString("Disk access: needs your OK"));
    QCOMPARE(BackupAccessState::needsOK(false).label(), QString("Disk access: needs your OK"));
    QCOMPARE(BackupAccessState::unavailable("").label(), QString::fromUtf8("Disk access: not checked — "));
}

void BackupAccessTests::twoChecksAtOnceStartOneProbe()
{
    ManualProbe probe;
    BackupAccessMonitor monitor(probe.function());
    QSignalSpy changes(&monitor, &BackupAccessMonitor::stateChanged);
    const QUuid id = QUuid::createUuid();
    SourceTree tree(m_home.file("monitor/one"));
    const QFuture<BackupAccessState> first = monitor.check(id, tree.root());
    const QFuture<BackupAccessState> second = monitor.check(id, tree.root());
    // check() returns before the probe is called, so the call has to be waited for.
    QTRY_COMPARE(probe.calls.size(), 1);
    QCOMPARE(monitor.states().value(id), BackupAccessState::checking());
    monitor.check(id, tree.root());
    // Gives a wrongly started second probe time to appear; without the wait the comparison could
    // pass too early.
    QTest::qWait(50);
    QCOMPARE(probe.calls.size(), 1); // still one probe
    probe.answer(0, Result::denied());
    QTRY_VERIFY(first.isFinished() && second.isFinished());
    QCOMPARE(first.result(), BackupAccessState::needsOK(false));
    QCOMPARE(second.result(), BackupAccessState::needsOK(false));
    QCOMPARE(probe.calls.size(), 1);
    // One change to checking and one to the outcome; the joined checks add none.
    QCOMPARE(changes.size(), 2);
    QCOMPARE(monitor.states().value(id), BackupAccessState::needsOK(false));
}

void BackupAccessTests::sourceThatIsNotAFolderIsNeverProbed()
{
    ManualProbe probe;
    BackupAccessMonitor monitor(probe.function());
    const QUuid id = QUuid::createUuid();
    const QString file = m_home.write("monitor/file.txt", "x");
    const QFuture<BackupAccessState> checked = monitor.check(id, file);
    QTRY_VERIFY(checked.isFinished());
    // A plain file gets the text of a folder that isn't there, and the check finishes without any
    // answer from the probe.
    QCOMPARE(checked.result(), BackupAccessState::unavailable("the folder isn't there (is the drive connected?)"));
    QCOMPARE(monitor.states().value(id).label(),
             QString::fromUtf8("Disk access: not checked — the folder isn't there (is the drive connected?)"));
    QVERIFY(probe.calls.isEmpty());
}

void BackupAccessTests::storedStateWinsOverTheLastOutcome()
{
    ManualProbe probe;
    BackupAccessMonitor monitor(probe.function());
    const QUuid id = QUuid::createUuid();
    // Before any check the flag passed in decides: true gives needsOK(true), false gives unknown.
    QCOMPARE(monitor.state(id, true), BackupAccessState::needsOK(true));
    QCOMPARE(monitor.state(id, false), BackupAccessState::unknown());
    SourceTree tree(m_home.file("monitor/stored"));
    const auto checked = monitor.check(id, tree.root());
    QTRY_COMPARE(probe.calls.size(), 1);
    probe.answer(0, Result::readable());
    QTRY_VERIFY(checked.isFinished());
    // Once a check has ended, its outcome wins even though the flag is still true.
    QCOMPARE(monitor.state(id, true), BackupAccessState::allowed());
}

void BackupAccessTests::checkAllGoesOneAfterAnother()
{
    ManualProbe probe;
    BackupAccessMonitor monitor(probe.function());
    // An empty list must give a future that finishes, or a caller waiting for it would hang.
    QTRY_VERIFY(monitor.checkAll(QList<BackupAccessMonitor::Source>()).isFinished());

    SourceTree a(m_home.file("monitor/all-a"));
    SourceTree b(m_home.file("monitor/all-b"));
    const QUuid ida = QUuid::createUuid(), idb = QUuid::createUuid();
    const QFuture<void> all = monitor.checkAll(QList<BackupAccessMonitor::Source>{{ida, a.root()}, {idb, b.root()}});
    QTRY_COMPARE(probe.calls.size(), 1);
    QTest::qWait(100);
    QCOMPARE(probe.calls.size(), 1); // the second waits for the first
    // Any outcome lets the next source start, even one that still needs the user's OK.
    probe.answer(0, Result::waiting());
    QTRY_COMPARE(probe.calls.size(), 2);
    QCOMPARE(probe.calls[1], b.root());
    // The text of an error becomes the reason shown in the unavailable state.
    probe.answer(1, Result::error("status 4"));
    QTRY_VERIFY(all.isFinished());
    QCOMPARE(monitor.states().value(ida), BackupAccessState::needsOK(true));
    QCOMPARE(monitor.states().value(idb), BackupAccessState::unavailable("status 4"));
}

void BackupAccessTests::realProbeThroughTheMonitor()
{
    BackupAccessMonitor monitor([](const QString& path) { return BackupAccessProbe::probe(path, kAmpleSeconds, "/usr/bin/head"); });
    SourceTree tree(m_home.file("monitor/real"));
    tree.file("a.txt");
    const auto checked = monitor.check(QUuid::createUuid(), tree.root());
    // A real shell has to start and finish here, so the wait is longer than the five seconds
    // QTRY_VERIFY allows by default.
    QTRY_VERIFY_WITH_TIMEOUT(checked.isFinished(), 10'000);
    QCOMPARE(checked.result(), BackupAccessState::allowed());
}

// Folder walks fill their own pool; the quick checks still answer, and a
// limit counts only from when its work starts, not while it waits.
void BackupAccessTests::busyWalksNeverMakeAFolderLookDead()
{
    QSemaphore release;
    QThreadPool* walks = BackupSourceIO::pool(BackupSourceIO::Lane::walk);
    // Four more tasks than threads: every walk thread is blocked and others are queued behind
    // them.
    for (int i = 0; i < walks->maxThreadCount() + 4; ++i)
        QtConcurrent::run(walks, [&release] { release.acquire(); });
    // A failed check returns from the function early; the guard still unblocks the walks and waits
    // for them before the semaphore they refer to is destroyed. The 1000 permits must cover all
    // the tasks started above.
    auto unblockWalks = qScopeGuard([&] { release.release(1000); walks->waitForDone(30'000); });

    BackupAccessMonitor monitor([](const QString& path) { return BackupAccessProbe::probe(path, kAmpleSeconds, "/usr/bin/head"); });
    monitor.setFolderCheckLimit(2'000);
    SourceTree tree(m_home.file("monitor/busy"));
    tree.file("a.txt");
    const auto checked = monitor.check(QUuid::createUuid(), tree.root());
    QTRY_VERIFY_WITH_TIMEOUT(checked.isFinished(), 20'000);
    QCOMPARE(checked.result(), BackupAccessState::allowed());

    // Waiting for a thread of a full quick pool doesn't count against the limit.
    QSemaphore releaseQuick;
    QThreadPool* quick = BackupSourceIO::pool(BackupSourceIO::Lane::quick);
    for (int i = 0; i < quick->maxThreadCount(); ++i)
        QtConcurrent::run(quick, [&releaseQuick] { releaseQuick.acquire(); });
    QObject context;
    // The outer optional tells whether the callback has run at all, the inner one whether the read
    // finished in time or was given up.
    std::optional<std::optional<int>> answer;
    BackupSourceIO::run(&context, 200, [] { return 7; }, [&](std::optional<int> value) { answer = value; });
    // Far longer than the limit of 200. Had the limit counted from the call, the callback would
    // have reported a read given up by now.
    QTest::qWait(700);
    QVERIFY(!answer);
    releaseQuick.release(quick->maxThreadCount());
    QTRY_VERIFY(answer.has_value());
    QCOMPARE(*answer, std::optional<int>(7));
    // The blocking tasks refer to the local semaphore, so they must end before this function does.
    quick->waitForDone(30'000);
}

void BackupAccessTests::preRunCheckRestartAndCancel()
{
    ManualProbe probe;
    BackupAccessMonitor monitor(probe.function());
    PreRunAccessCheck preRun;
    const QUuid id = QUuid::createUuid();
    SourceTree tree(m_home.file("monitor/prerun"));
    QList<int> completed;
    // Both starts below go through the same monitor and id, so the second joins the probe already
    // under way instead of starting another.
    auto checkJob = [&] { return monitor.check(id, tree.root()); };

    // Started twice: only the second completion runs, after the one probe.
    preRun.start(id, checkJob, [&](const BackupAccessState&) { completed.append(1); });
    preRun.start(id, checkJob, [&](const BackupAccessState& s) {
        // QCOMPARE returns only from this lambda when it fails; completed then stays empty and the
        // comparison below fails as well.
        QCOMPARE(s, BackupAccessState::allowed());
        completed.append(2);
    });
    QVERIFY(preRun.checking().contains(id));
    QTRY_COMPARE(probe.calls.size(), 1);
    probe.answer(0, Result::readable());
    QTRY_COMPARE(completed, QList<int>{2});
    QVERIFY(preRun.checking().isEmpty());

    // Cancelled at once: never completes, yet the monitor records the answer.
    preRun.start(id, checkJob, [&](const BackupAccessState&) { completed.append(3); });
    // Cancelling drops the completion and the id from checking(), but not the monitor's check,
    // which goes on to call the probe.
    preRun.cancel(id);
    QVERIFY(preRun.checking().isEmpty());
    // The count covers the whole test: the finished first check isn't reused, so this start brings
    // a second call, answered at index 1.
    QTRY_COMPARE(probe.calls.size(), 2);
    probe.answer(1, Result::denied());
    QTRY_COMPARE(monitor.states().value(id), BackupAccessState::needsOK(false));
    QTest::qWait(50);
    QCOMPARE(completed, QList<int>{2});
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Decided before the test object exists, so the child sets up no home folder and QTest never
    // sees the paths in argv. The exit code is 0 whatever the verdicts are; they travel through
    // the output only.
    if (qEnvironmentVariableIsSet(kOtherUserVariable)) {
        for (int i = 1; i < argc; ++i)
            std::printf("%s\n", qPrintable(kindName(BackupAccessProbe::runScript(QString::fromLocal8Bit(argv[i]), kAmpleSeconds,
                                                                                  "/usr/bin/head"))));
        return 0;
    }
    BackupAccessTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "BackupAccessTests.moc"
