/*
 * Checks the menu bar's status text, the process sampler with its filter and family grouping, the
 * process handles, and the backup status lines, by feeding each known input and comparing exact
 * results. Two table-driven tests take their rows from a matching _data slot. The sampler is first
 * run on a fake /proc tree with a hand-driven clock, and later on real child processes, whose
 * samples go through the user filter and then the grouping. The backup tests write jobs and
 * outcomes to a store in a temporary home and read back the lines derived from it.
 */
#include "Backup/Model/BackupJobStore.h"
#include "OS/ProcessHandle.h"
#include "OS/UserDefaults.h"
#include "System/MenuBarBackupStatus.h"
#include "System/ProcessFamily.h"
#include "System/ProcessSampler.h"
#include "System/StatusSegment.h"
#include "ProcessFixtures.h"
#include "TempHome.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <unistd.h>

// QFETCH and addColumn carry table values through QVariant, so a column type has to be known to
// Qt's meta-type system.
Q_DECLARE_METATYPE(StatusSegment::Readings)
Q_DECLARE_METATYPE(std::optional<StorageSnapshot>)

namespace {

// Typed as qint64 so that products are computed in 64 bits: 1024 * GiB is 2^40, which would
// overflow an int.
constexpr qint64 GiB = 1073741824;
constexpr qint64 MiB = 1048576;

// "C| 42%:green|  :label|…": every piece with its kind, for exact comparison.
QString describe(const QList<StatusSegment>& segments)
{
    QStringList parts;
    for (const StatusSegment& s : segments) {
        QString kind = QStringLiteral("label");
        if (!s.kind.isLabel()) {
            // Indexed by the numeric value of the severity, so the order here has to match the
            // enum. A severity added or moved there needs the same change here, or the lookup
            // gives a wrong name or runs past the end.
            static const char* names[] = {"green", "amber", "red", "neutral"};
            kind = QString::fromLatin1(names[int(s.kind.severity)]);
        }
        // The text goes in unchanged, with its padding spaces, so a change of column width fails
        // the comparison as surely as a wrong number does.
        parts << s.text + QLatin1Char(':') + kind;
    }
    return parts.join(QLatin1Char('|'));
}

// The CPU value is a fraction, not a percentage: 0.42 is shown as 42%. Fields not set here keep
// the defaults of TelemetrySnapshot.
TelemetrySnapshot snapshot(double cpu, qint64 used, qint64 total, double down)
{
    TelemetrySnapshot s;
    s.cpuUsage = cpu;
    s.ramUsedBytes = used;
    s.ramTotalBytes = total;
    s.downloadBytesPerSecond = down;
    return s;
}

// The result points into the given vector, so it lasts only as long as that vector lives
// unchanged. A pid that is absent gives nullptr, which tests also use to prove that a process was
// left out.
const ProcessSample* findPid(const std::vector<ProcessSample>& samples, qint32 pid)
{
    for (const ProcessSample& s : samples) {
        if (s.pid == pid)
            return &s;
    }
    return nullptr;
}

// Signal 0 delivers nothing and merely asks whether the pid can be signalled. An ended but
// unreaped child would still pass that, hence the QProcess state as well. The state is checked
// first because processId() is 0 for a process that is not running, and kill with pid 0 addresses
// the caller's own process group.
bool isAlive(QProcess* p)
{
    return p->state() == QProcess::Running && ::kill(pid_t(p->processId()), 0) == 0;
}

} // namespace

class SystemMonitorTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The rows sit on or next to the colour limits. CPU turns amber at 0.5 and red at 0.8, and RAM
    // is amber at 0.6 and red at 0.85. Disk is judged by the free share: 12 of 1024 GiB (about
    // 1.2%) is red, 5% and 120 of 1024 GiB (about 11.7%) are amber, and 15% is green.
    void segmentTable_data()
    {
        QTest::addColumn<TelemetrySnapshot>("snap");
        QTest::addColumn<std::optional<StorageSnapshot>>("storage");
        QTest::addColumn<StatusSegment::Readings>("readings");
        QTest::addColumn<QString>("expected");
        // The flags stand in the order CPU, RAM, disk, network, which is also the order of the
        // segments in the expected text.
        const StatusSegment::Readings all{true, true, true, true};
        // Total comes first, then free space: the disk reading shows the 120 GiB that are left,
        // not the amount in use.
        const auto tb = std::optional<StorageSnapshot>(StorageSnapshot{1024 * GiB, 120 * GiB});
        QTest::newRow("all four") << snapshot(0.42, 71, 100, 12 * 1024) << tb << all
                                  << "C:label| 42%:green|  :label|M:label| 71%:amber|  :label|D:label|"
                                     "120G:amber|  :label|↓:label|  12K:neutral";
        QTest::newRow("none") << TelemetrySnapshot{} << tb << StatusSegment::Readings{false, false, false, false}
                              << "";
        // A reading shown alone has no separator label before or after it.
        QTest::newRow("disk only") << TelemetrySnapshot{} << tb << StatusSegment::Readings{false, false, true, false}
                                   << "D:label|120G:amber";
        const StatusSegment::Readings cpu{true, false, false, false};
        QTest::newRow("cpu 0.5 amber") << snapshot(0.5, 0, 0, 0) << tb << cpu << "C:label| 50%:amber";
        // The colour follows the raw fraction and not the rounded text: 0.499 is printed as 50%
        // like the row above, yet stays green.
        QTest::newRow("cpu 0.499 green") << snapshot(0.499, 0, 0, 0) << tb << cpu << "C:label| 50%:green";
        QTest::newRow("cpu 0.8 red") << snapshot(0.8, 0, 0, 0) << tb << cpu << "C:label| 80%:red";
        const StatusSegment::Readings ram{false, true, false, false};
        // With a total of 0 there is no share to compute, so 5 used bytes must give 0% and green
        // instead of a division by zero.
        QTest::newRow("ram total 0") << snapshot(0, 5, 0, 0) << tb << ram << "M:label|  0%:green";
        QTest::newRow("ram 0.85 red") << snapshot(0, 85, 100, 0) << tb << ram << "M:label| 85%:red";
        QTest::newRow("ram 0.6 amber") << snapshot(0, 60, 100, 0) << tb << ram << "M:label| 60%:amber";
        const StatusSegment::Readings disk{false, false, true, false};
        // An absent snapshot means the figure is unknown: a dash, padded to the usual four
        // characters, in neutral. The next row has a snapshot with zero sizes, which counts as a
        // full disk and is red.
        QTest::newRow("storage absent") << TelemetrySnapshot{} << std::optional<StorageSnapshot>() << disk
                                        << "D:label|   —:neutral";
        QTest::newRow("total 0 red") << TelemetrySnapshot{} << std::optional<StorageSnapshot>(StorageSnapshot{0, 0})
                                     << disk << "D:label|  0G:red";
        QTest::newRow("12G of 1T red") << TelemetrySnapshot{}
                                       << std::optional<StorageSnapshot>(StorageSnapshot{1024 * GiB, 12 * GiB})
                                       << disk << "D:label| 12G:red";
        QTest::newRow("5% free amber") << TelemetrySnapshot{}
                                       << std::optional<StorageSnapshot>(StorageSnapshot{100 * GiB, 5 * GiB}) << disk
                                       << "D:label|  5G:amber";
        QTest::newRow("15% free green") << TelemetrySnapshot{}
                                        << std::optional<StorageSnapshot>(StorageSnapshot{100 * GiB, 15 * GiB})
                                        << disk << "D:label| 15G:green";
        QTest::newRow("rate 0") << TelemetrySnapshot{} << tb << StatusSegment::Readings{false, false, false, true}
                                << "↓:label|   0K:neutral";
        // A load of 1.3 is capped at 100%. RAM and disk are switched off between the two readings,
        // and still just one separator appears.
        QTest::newRow("cpu and net") << snapshot(1.3, 0, 0, 3.0 * MiB) << tb
                                     << StatusSegment::Readings{true, false, false, true}
                                     << "C:label|100%:red|  :label|↓:label| 3.0M:neutral";
    }
    void segmentTable()
    {
        QFETCH(TelemetrySnapshot, snap);
        QFETCH(std::optional<StorageSnapshot>, storage);
        QFETCH(StatusSegment::Readings, readings);
        QFETCH(QString, expected);
        QCOMPARE(describe(StatusSegment::segments(snap, storage, readings)), expected);
    }

    // The formatters run while the table is being built, so each row already holds the finished
    // text and the test slot merely compares. Percentages and sizes are padded to at least four
    // characters, rates to at least five.
    void compactFormatters_data()
    {
        QTest::addColumn<QString>("actual");
        QTest::addColumn<QString>("expected");
        QTest::newRow("pct 5") << StatusSegment::percentText(0.05) << "  5%";
        QTest::newRow("pct neg") << StatusSegment::percentText(-1) << "  0%";
        // NaN compares false with any number, so an ordinary clamp to a range would let it
        // through; it has to come out as zero.
        QTest::newRow("pct nan") << StatusSegment::percentText(std::nan("")) << "  0%";
        // 42.5 goes up to 43; rounding halves to the even neighbour would give 42.
        QTest::newRow("pct half up") << StatusSegment::percentText(0.425) << " 43%";
        QTest::newRow("size 5G") << StatusSegment::compactSize(5 * GiB) << "  5G";
        QTest::newRow("size 512G") << StatusSegment::compactSize(512 * GiB) << "512G";
        // The number rounds to 1000 but the unit stays G, so the text is five characters long: the
        // padding is a minimum width, not a limit.
        QTest::newRow("size 999.7G") << StatusSegment::compactSize(qint64(999.7 * GiB)) << "1000G";
        // 1.5 * 1024 is made the whole number 1536 before the multiplication by GiB. Small numbers
        // keep one decimal, as in 1.5T, while 20T in the next row has none.
        QTest::newRow("size 1.5T") << StatusSegment::compactSize(qint64(1.5 * 1024) * GiB) << "1.5T";
        QTest::newRow("size 20T") << StatusSegment::compactSize(20 * 1024 * GiB) << " 20T";
        QTest::newRow("size negative") << StatusSegment::compactSize(-5) << "  0G";
        QTest::newRow("rate 2K") << StatusSegment::compactRate(2048) << "   2K";
        QTest::newRow("rate 640K") << StatusSegment::compactRate(640 * 1024) << " 640K";
        // One byte per second short of a MiB. The unit is chosen from the raw rate before
        // rounding, so 1023.999 K is printed as 1024K and not as 1.0M.
        QTest::newRow("rate below M") << StatusSegment::compactRate(1048575) << "1024K";
        QTest::newRow("rate 1.5M") << StatusSegment::compactRate(1.5 * MiB) << " 1.5M";
        QTest::newRow("rate 12M") << StatusSegment::compactRate(12.0 * MiB) << "  12M";
        QTest::newRow("rate 25M") << StatusSegment::compactRate(25.0 * MiB) << "  25M";
        QTest::newRow("rate 3G") << StatusSegment::compactRate(3.0 * GiB) << " 3.0G";
        QTest::newRow("rate 12G") << StatusSegment::compactRate(12.0 * GiB) << "  12G";
        QTest::newRow("rate nan") << StatusSegment::compactRate(std::nan("")) << "   0K";
        QTest::newRow("rate negative") << StatusSegment::compactRate(-5) << "   0K";
    }
    void compactFormatters()
    {
        QFETCH(QString, actual);
        QFETCH(QString, expected);
        QCOMPARE(actual, expected);
    }

    void samplerReadsFixtureTree()
    {
        FakeProc proc;
        // Tick counts below are derived from this rate, so the expected percentages don't depend
        // on the clock rate of the machine.
        const qint64 hz = ProcessSampler::ticksPerSecond();
        // Our own process with a readable exe, one whose exe cannot be read
        // (argv[0] then gives the long name the kernel cut to 15 characters),
        // a login shell, a kernel thread and a line the kernel never writes.
        proc.add(100, "Atlas Browser H", 1000, 0, 0, 5000, 20480, "/opt/Atlas Browser Helper (Renderer)\0--type\0",
                 "/opt/atlas/Atlas Browser Helper (Renderer)");
        // The length is given so that the closing NUL is kept: 31 characters and the NUL make 32.
        // A bare literal is converted only up to its first NUL. No exe is passed, so no link is
        // made and the name has to come from the command line.
        proc.add(101, "Chatter Helper", 1000, 10, 0, 6000, 1024, QByteArray("/usr/lib/chatter/Chatter Helper\0", 32));
        proc.add(102, "bash", 1000, 0, 0, 7000, 4096, QByteArray("-bash\0", 6));
        proc.add(2, "kthreadd", 0, 0, 0, 1, -1, {});
        // Like pid 2 this entry has no command line, no exe and no VmRSS line, but pid 2 is
        // expected in the result and this one is not. What sets it apart is the flags value, here
        // passed in place of the default.
        proc.add(3, "kworker/u32:0-events", 0, 0, 0, 2, -1, {}, {}, 0x00208040);
        // The exe link leads to an in-memory file, whose target is no useful name. The sample must
        // be called runc, not something taken from the link.
        proc.add(104, "runc", 1000, 0, 0, 8000, 512, QByteArray("runc\0init\0", 10), "/memfd:sealed-9117 (deleted)");
        // Written by hand because FakeProc::add() produces well-formed stat lines. The sampler
        // must pass over this entry and still return the others.
        QDir().mkpath(proc.root() + "/proc/103");
        QFile garbage(proc.root() + "/proc/103/stat");
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write("103 no brackets");
        // QFile buffers its writes, so the file is closed before the sampler reads the tree.
        garbage.close();

        ProcessSampler sampler(proc.root());
        qint64 clock = 0;
        // The clock counts milliseconds and is captured by reference, so assigning to the variable
        // moves time forward without any waiting.
        sampler.setClock([&] { return clock; });
        auto first = sampler.read();
        // Seven pids exist; the kernel thread 3 and the malformed 103 drop out, leaving 2, 100,
        // 101, 102 and 104.
        QCOMPARE(first.size(), size_t(5));
        QCOMPARE(findPid(first, 104)->name, QStringLiteral("runc"));
        const ProcessSample* atlas = findPid(first, 100);
        QVERIFY(atlas);
        QCOMPARE(atlas->name, QStringLiteral("Atlas Browser Helper (Renderer)"));
        QCOMPARE(atlas->uid, 1000u);
        QCOMPARE(atlas->memoryBytes, qint64(20480) * 1024);
        QCOMPARE(atlas->startTicks, quint64(5000));
        QCOMPARE(atlas->cpuPercent, 0.0); // no previous read
        QCOMPARE(findPid(first, 101)->name, QStringLiteral("Chatter Helper"));
        // The kernel name is plain bash; the leading dash in argv[0] is what marks a login shell.
        QVERIFY(findPid(first, 102)->loginShell);
        QCOMPARE(findPid(first, 2)->memoryBytes, qint64(0));
        QVERIFY(!findPid(first, 3)); // a kernel thread

        // Two seconds later: pid 100 ran one second of ticks (50 %); pid 101
        // is a new process under the same pid (another start time), so it has
        // no figure yet.
        clock = 2000;
        // User and system time both count. At 100 ticks a second, 50 + 50 ticks are one second of
        // work in two seconds of clock, hence 50%. The start time stays 5000, so the sampler can
        // set this reading against the first one.
        proc.add(100, "Atlas Browser H", 1000, quint64(hz) / 2, quint64(hz) / 2, 5000, 20480,
                 "/opt/Atlas Browser Helper (Renderer)\0", "/opt/atlas/Atlas Browser Helper (Renderer)");
        // The start time moves from 6000 to 9000. Matching by pid alone would charge 490 ticks to
        // the new process, which at 100 ticks a second is 245%.
        proc.add(101, "Chatter Helper", 1000, 500, 0, 9000, 1024, QByteArray("/usr/lib/chatter/Chatter Helper\0", 32));
        const auto second = sampler.read();
        QCOMPARE(findPid(second, 100)->cpuPercent, 50.0);
        QCOMPARE(findPid(second, 101)->cpuPercent, 0.0);
    }

    void filterAndFamilies()
    {
        const quint32 me = 501;
        const auto sample = [](qint32 pid, quint32 uid, const QString& name, double cpu = 0, qint64 mem = 0) {
            ProcessSample s;
            s.pid = pid;
            s.uid = uid;
            s.name = name;
            s.cpuPercent = cpu;
            s.memoryBytes = mem;
            return s;
        };
        // Letter case matters for some names: Finder is dropped while finder is kept, yet
        // ReportCrash is dropped in both spellings. gnome-session-b has fifteen characters, the
        // length at which the kernel cuts a name, so the filter must know the cut form too.
        std::vector<ProcessSample> all = {
            sample(1, 502, "Editor"),                  // another user
            sample(2, me, "Editor"),                   // this application
            sample(3, me, "Finder"),                   sample(4, me, "mds_stores"),
            sample(5, me, "com.apple.WebKit.WebContent"), sample(6, me, "ReportCrash"),
            sample(7, me, "finder"),                   sample(8, me, "reportcrash"),
            sample(9, me, "pipewire"),                 sample(10, me, "gvfsd-fuse"),
            sample(11, me, "at-spi2-registryd"),       sample(12, me, "xdg-desktop-portal-gtk"),
            sample(13, me, "systemd"),                 sample(14, me, "Xwayland"),
            sample(15, me, "Editor Helper (Plugin)", 10, 100), sample(16, me, "Editor Helper (Renderer)", 5, 300),
            sample(17, me, "editor", 1, 50),           sample(18, me, "gpg-agent"),
            // The desktop itself: shells, compositors, session managers.
            sample(21, me, "gnome-shell"),             sample(22, me, "plasmashell"),
            sample(23, me, "kwin_wayland"),            sample(24, me, "gnome-session-b"),
            sample(25, me, "ksmserver"),               sample(26, me, "xfce4-session"),
            sample(27, me, "xfwm4"),                   sample(28, me, "gsd-power"),
        };
        // Two shells with the same name, one a login shell and one not. Only the second may pass,
        // so the filter has to look at the flag and not at the name.
        ProcessSample login = sample(19, me, "bash");
        login.loginShell = true;
        all.push_back(login);
        all.push_back(sample(20, me, "bash", 2, 10));
        // The last argument is the application's own pid, which removes sample 2 although its user
        // and name would otherwise be acceptable.
        const auto kept = ProcessSample::userProcesses(all, me, 2);
        QStringList names;
        for (const auto& s : kept)
            names << s.name;
        QCOMPARE(names, QStringList({"finder", "Editor Helper (Plugin)", "Editor Helper (Renderer)", "editor", "bash"}));

        // Both helpers reduce to Editor and join the lower-case editor, giving 10 + 5 + 1 = 16%
        // CPU and 100 + 300 + 50 = 450 bytes. finder and bash form the other two families. Both
        // orderings put the largest total first.
        auto families = ProcessFamily::group(kept);
        std::stable_sort(families.begin(), families.end(), ProcessFamily::byTotalCPU);
        QCOMPARE(families.size(), size_t(3));
        QCOMPARE(families[0].name, QStringLiteral("Editor"));
        QCOMPARE(families[0].members.size(), size_t(3));
        QCOMPARE(families[0].totalCPU(), 16.0);
        std::stable_sort(families.begin(), families.end(), ProcessFamily::byTotalMemory);
        QCOMPARE(families[0].totalMemory(), qint64(450));

        // The shown name: shorter, then capitalised, then smaller.
        const auto names2 = ProcessFamily::group({sample(1, me, "editor"), sample(2, me, "Editor")});
        QCOMPARE(names2.front().name, QStringLiteral("Editor"));

        // A suffix is removed only if something is left, so Helper alone keeps its name. Of
        // several bracketed parts just the last goes: Foo (bar) (baz) becomes Foo (bar).
        // Surrounding blanks are trimmed.
        const QList<QPair<QString, QString>> cases = {
            {"Atlas Browser Helper (GPU)", "Atlas Browser"}, {"Chatter Helper", "Chatter"}, {"viewer", "viewer"},
            {"Helper", "Helper"}, {"GPU Helper", "GPU"}, {"Foo (bar) (baz)", "Foo (bar)"},
            {"  Editor Helper (Renderer)\t", "Editor"}, {"Tool crashpad handler", "Tool"}};
        for (const auto& [name, family] : cases)
            QCOMPARE(ProcessFamily::familyName(name), family);
    }

    void realHelperFoldsIntoItsApplication()
    {
        NamedProcesses spawned;
        QProcess* edit = spawned.start(QStringLiteral("Edit"));
        QProcess* helper = spawned.start(QStringLiteral("Edit Helper"));
        // start() returns nullptr when sleep can't be found, copied or started, so both pointers
        // are checked before use.
        QVERIFY(edit && helper);
        ProcessSampler sampler;
        const auto samples = ProcessSample::userProcesses(sampler.read(), quint32(::getuid()), qint32(::getpid()));
        const auto* helperSample = findPid(samples, qint32(helper->processId()));
        QVERIFY(helperSample);
        QCOMPARE(helperSample->name, QStringLiteral("Edit Helper")); // longer names than the kernel's 15 stay whole
        QVERIFY(helperSample->memoryBytes > 0);
        // The machine's other processes are in the list as well, so the family is looked up by its
        // id, which is lower case while the shown name keeps its capital.
        for (const ProcessFamily& family : ProcessFamily::group(samples)) {
            if (family.id() != QStringLiteral("edit"))
                continue;
            QCOMPARE(family.name, QStringLiteral("Edit"));
            QList<qint64> pids;
            for (const auto& m : family.members)
                pids << m.pid;
            // Tests for containment and not for an exact list, since the user may have other
            // processes that fall into the same family.
            QVERIFY(pids.contains(edit->processId()) && pids.contains(helper->processId()));
            return;
        }
        QFAIL("no Edit family");
    }

    void handlesReachOnlyTheSampledProcess()
    {
        NamedProcesses spawned;
        QProcess* target = spawned.start(QStringLiteral("Edit"));
        QVERIFY(target);
        const qint32 pid = qint32(target->processId());
        // A pid can be reused, so the pid and its start time together identify one process. The
        // test needs the true value to build both a matching and a mismatching request.
        const auto start = os::ProcessHandle::startTicksOf(pid);
        QVERIFY(start);

        // A sample of another process that had this pid before: no handle, no signal.
        QVERIFY(!os::ProcessHandle::open(pid, *start + 1));
        QVERIFY(isAlive(target));

        // A handle whose process ended and was reaped signals nobody, even
        // if the pid comes round again.
        auto handle = os::ProcessHandle::open(pid, *start);
        QVERIFY(handle);
        target->kill();
        // Waiting also reaps the child. Until then it would remain as a zombie that still holds
        // its pid, and sending it a signal could still succeed.
        QVERIFY(target->waitForFinished(10000));
        QVERIFY(!handle->kill());
        QVERIFY(!os::ProcessHandle::open(pid, *start));
    }

    void backupLinesFromRealStores()
    {
        TempHome home;
        os::UserDefaults defaults(home.file(QStringLiteral("defaults.json")));
        BackupJobStore store(defaults);
        // Taken once and used for all ages, so the expected texts don't shift while the test runs.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        using RunState = BackupRunControl::RunState;
        // The store is captured by reference and read anew on each call, so jobs and outcomes
        // saved later show up in the next result.
        const auto lines = [&](RunState state = {}, BackupRunControl::Progress progress = {}) {
            return MenuBarBackupStatus::make(store, state, progress, now);
        };
        QCOMPARE(lines(), (MenuBarBackupStatus{"No backups yet", {}, "Set up backup…"}));
        QVERIFY(!MenuBarBackupStatus::jobToRun(store, now));

        // Each job gets a default-made schedule. That is what makes a job without a recent success
        // count as needing attention.
        const auto makeJob = [&](int i) {
            BackupJob job;
            job.id = QUuid::createUuid();
            job.name = QStringLiteral("Job %1").arg(i);
            job.sourcePath = home.home();
            job.remoteName = QStringLiteral("remote");
            job.remoteFolder = QStringLiteral("folder%1").arg(i);
            job.providerID = QStringLiteral("sftp");
            job.schedule = BackupSchedule{};
            store.save(job);
            return job;
        };
        const BackupJob first = makeJob(1);
        // A scheduled job that has never run already needs attention. With a single job the text
        // carries no count, unlike the "2 of 5" further down.
        QCOMPARE(lines(), (MenuBarBackupStatus{"Backup needs attention", {}, "Back up now"}));

        std::vector<BackupJob> jobs{first};
        for (int i = 2; i <= 5; ++i)
            jobs.push_back(makeJob(i));
        const auto record = [&](const BackupJob& job, qint64 secondsAgo, bool ok = true) {
            BackupOutcome outcome;
            outcome.date = now.addSecs(-secondsAgo);
            outcome.succeeded = ok;
            store.recordOutcome(outcome, job.id);
        };
        for (const BackupJob& job : jobs)
            record(job, 7200);
        // All five outcomes are 7200 seconds old, which is exactly two hours.
        QCOMPARE(lines().statusText, QStringLiteral("Last backup 2 hours ago"));
        record(jobs[3], 3 * 86400); // behind a daily schedule
        record(jobs[1], 60, false); // failed
        QCOMPARE(lines().statusText, QStringLiteral("2 of 5 backups need attention"));
        // jobs[1] failed a minute ago and jobs[3] succeeded three days ago. The failed one is
        // picked although its last run is the more recent.
        QCOMPARE(MenuBarBackupStatus::jobToRun(store, now)->id, jobs[1].id);

        // A run in progress takes precedence over the two jobs that still need attention in the
        // store. 99.9% is cut to 99, so 100% doesn't appear before the end.
        QCOMPARE(lines({RunState::Kind::running}, {999, 1000}),
                 (MenuBarBackupStatus{"Backing up — 99%", {}, "Pause backup"}));
        QCOMPARE(lines({RunState::Kind::running}, {0, 0}).statusText, QStringLiteral("Backing up — 0%"));
        // In floating point 0.29 * 100 comes out just under 29, and cutting that off would show
        // 28%. This pins the exact result.
        QCOMPARE(lines({RunState::Kind::running}, {29, 100}).statusText, QStringLiteral("Backing up — 29%"));
        // More done than the total is capped at 100%, just as the zero total above gives 0% and no
        // division by zero.
        QCOMPARE(lines({RunState::Kind::running}, {5000, 1000}).statusText, QStringLiteral("Backing up — 100%"));
        QCOMPARE(lines({RunState::Kind::failed, 0, "The remote refused the password."}),
                 (MenuBarBackupStatus{"Backup failed", "The remote refused the password.", "Open Backup…"}));
    }

    // The schedule is left unset here, unlike in the jobs of the previous test, so the age of the
    // last success can't make the job overdue.
    void neverRunJobsSummary()
    {
        TempHome home;
        os::UserDefaults defaults(home.file(QStringLiteral("defaults.json")));
        BackupJobStore store(defaults);
        // An unscheduled job that succeeded yesterday is healthy.
        BackupJob job;
        job.id = QUuid::createUuid();
        job.name = QStringLiteral("Docs");
        job.sourcePath = home.home();
        job.remoteName = QStringLiteral("remote");
        job.remoteFolder = QStringLiteral("docs");
        job.providerID = QStringLiteral("sftp");
        store.save(job);
        BackupOutcome outcome;
        outcome.succeeded = true;
        outcome.date = QDateTime::currentDateTimeUtc().addDays(-1);
        store.recordOutcome(outcome, job.id);
        // The time is read again after the outcome was dated, so the age is a full day or slightly
        // more and not a fraction less. It also covers the singular "day".
        QCOMPARE(MenuBarBackupStatus::summary(store, QDateTime::currentDateTimeUtc()),
                 QStringLiteral("Last backup 1 day ago"));
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(SystemMonitorTests)
#include "SystemMonitorTests.moc"
