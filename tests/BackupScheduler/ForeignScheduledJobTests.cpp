#include "Backup/Model/BackupCredentialStore.h"
#include "Backup/Runs/BackupScheduler.h"
#include "Backup/Runs/ForeignJobRemovalController.h"
#include "Backup/Runs/ForeignScheduledJob.h"
#include "StandInSystemctl.h"
#include "TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// Creates missing parent folders, then counts a short write as a failure. The file closes when the
// function returns, so the bytes are there for a scan that follows.
bool writeText(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// Keeps the order of the jobs, so comparing the result checks sorting as well as membership.
QStringList labels(const std::vector<ForeignScheduledJob>& jobs)
{
    QStringList out;
    for (const auto& job : jobs)
        out.append(job.label);
    return out;
}

// The two flags are unloaded and file removed, in that order; with both true and no problem text
// the entry stands for a removal that fully worked.
BackupScheduler::RemovalReport::Entry complete(const QString& label) { return {label, true, true, std::nullopt}; }

} // namespace

class ForeignScheduledJobTests : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<StandInSystemctl> m_systemctl;
    // Declared last so that it is also destroyed first, before the script its runner launches.
    std::unique_ptr<BackupScheduler> m_scheduler;

    QString units() const { return BackupScheduler::unitDirectory(); }
    QString unit(const QString& name) const { return units() + QLatin1Char('/') + name; }
    // Supplies no crontab text; a test that wants one sets it on the returned value. Units whose
    // names start with the given prefix are the application's own and must stay out of the
    // results.
    ForeignScheduledJob::ScanInputs inputs(const QStringList& remotes) const
    {
        return {units(), remotes, BackupCredentialStore::configFilePath(), QStringLiteral("org.corvane.Corvane.backup"),
                m_home->home(), std::nullopt};
    }

private Q_SLOTS:
    void init()
    {
        // The home comes first because the later lines resolve the unit directory, which has to
        // land in this test's folder.
        m_home = std::make_unique<TempHome>();
        m_systemctl = std::make_unique<StandInSystemctl>();
        m_scheduler = std::make_unique<BackupScheduler>(m_systemctl->runner(), BackupScheduler::unitDirectory());
        // Without this replacement the result could depend on the crontab of whoever runs the
        // tests.
        m_scheduler->setCrontabReader([] { return std::optional<QString>(); });
    }

    void cleanup()
    {
        m_scheduler.reset();
        m_systemctl.reset();
        m_home.reset();
    }

    void scanFindsUnitsThatUseARemote()
    {
        const QString config = BackupCredentialStore::configFilePath();
        // The next line cuts the home off by length, which only makes sense if the config path
        // really starts with it.
        QVERIFY(config.startsWith(m_home->home() + QLatin1Char('/')));
        // Keeps the leading slash, so it can follow $HOME or ~ directly: home /tmp/h and config
        // /tmp/h/x give /x, hence ~/x.
        const QString rest = config.mid(m_home->home().size());
        // The unit that runs this never mentions rclone itself, so finding it proves that the scan
        // reads the script named in ExecStart.
        const QString script = m_home->write(QStringLiteral("bin/nightly.sh"),
                                             "#!/bin/sh\nrclone copy ~/Documents work:docs\n");
        // The command takes 21 bytes and the padding 1,000,001, so the file exceeds a million
        // bytes. Its unit is expected to be absent even though the remote is named right at the
        // start.
        const QString bigScript = m_home->write(QStringLiteral("bin/big.sh"),
                                                "rclone sync a work:x\n" + QByteArray(1'000'001, '#'));
        // Byte 0xE9 followed by a space is not valid UTF-8, and the unit running this script is
        // expected to be absent. The space also ends the hex escape.
        const QString latin1Script = m_home->write(QStringLiteral("bin/latin1.sh"), "rclone sync \xe9 work:x\n");
        // Gives a-sync an existing log behind its StandardOutput line, from which a last run can
        // be told.
        const QString log = m_home->write(QStringLiteral("logs/sync.log"), "done\n");

        struct Case { const char* name; QByteArray text; };
        // Near misses sit beside real matches. homework: and work-2: contain the text work but are
        // other remotes. A bare work does not count in d-bare, yet does in e-bare-config and
        // j-tilde, which also name the config file through $HOME or ~. The rsync unit mentions
        // work: without using rclone.
        const Case cases[] = {
            {"a-sync.service", "[Service]\nExecStart=/usr/local/bin/rclone sync /home/me/Photos work:backup\n"
                               "StandardOutput=append:" + log.toUtf8() + "\n"},
            {"b-homework.service", "[Service]\nExecStart=/usr/bin/rclone sync /x homework:backup\n"},
            {"c-work2.service", "[Service]\nExecStart=/usr/bin/rclone sync /x work-2:backup\n"},
            {"d-bare.service", "[Service]\nExecStart=/usr/bin/rclone lsd work\n"},
            {"e-bare-config.service", "[Service]\nExecStart=/usr/bin/rclone lsd work\nEnvironment=\"RCLONE_CONFIG=$HOME" + rest.toUtf8() + "\"\n"},
            {"f-script.service", "[Service]\nExecStart=/bin/sh " + script.toUtf8() + "\n"},
            {"g-big.service", "[Service]\nExecStart=/bin/sh " + bigScript.toUtf8() + "\n"},
            {"h-latin1.service", "[Service]\nExecStart=/bin/sh " + latin1Script.toUtf8() + "\n"},
            {"org.corvane.Corvane.backup.service", "[Service]\nExecStart=/usr/bin/rclone sync /x work:a\n"},
            {"org.corvane.Corvane.backup.1234.service", "[Service]\nExecStart=/usr/bin/rclone sync /x work:a\n"},
            {"i-notrclone.service", "[Service]\nExecStart=/usr/bin/rsync /x work:backup\n"},
            {"j-tilde.service", "[Service]\nExecStart=/usr/bin/rclone --config ~" + rest.toUtf8() + " sync /x work\n"},
            {"k-login.service", "[Service]\nExecStart=/usr/bin/rclone sync /x personal:a work:b\n[Install]\nWantedBy=default.target\n"},
        };
        for (const Case& c : cases)
            QVERIFY(writeText(unit(QString::fromLatin1(c.name)), c.text));
        // Belongs to a-sync.service through the shared base name, as no Unit= line is given.
        QVERIFY(writeText(unit(QStringLiteral("a-sync.timer")), "[Timer]\nOnCalendar=Mon *-*-* 09:05:00\nPersistent=true\n"));
        // Here the names differ, so the schedule can reach f-script only through the Unit= line.
        QVERIFY(writeText(unit(QStringLiteral("nightly.timer")),
                          "[Timer]\nOnUnitActiveSec=2h\nUnit=f-script.service\n"));
        // Uses a wanted remote but lies in a subfolder; its absence below shows that the scan does
        // not descend.
        QVERIFY(writeText(unit(QStringLiteral("sub/z-nested.service")), "[Service]\nExecStart=/usr/bin/rclone sync /x work:b\n"));

        // Positions in the result: 0 a-sync, 1 e-bare-config, 2 f-script, 3 j-tilde, 4 k-login.
        // The checks below rely on them.
        const auto found = ForeignScheduledJob::scan(inputs({QStringLiteral("work"), QStringLiteral("personal")}));
        QCOMPARE(labels(found), QStringList({QStringLiteral("a-sync"), QStringLiteral("e-bare-config"),
                                             QStringLiteral("f-script"), QStringLiteral("j-tilde"),
                                             QStringLiteral("k-login")}));
        QCOMPARE(found[0].remoteNames, QStringList{QStringLiteral("work")});
        QCOMPARE(found[0].unitPath, unit(QStringLiteral("a-sync.service")));
        QCOMPARE(found[0].schedule, std::optional(QStringLiteral("Every Monday at 09:05")));
        QVERIFY(found[0].lastRun.has_value());
        QCOMPARE(found[2].schedule, std::optional(QStringLiteral("Every 2 h")));
        // One command can use several remotes; personal comes first here although the request
        // listed work first.
        QCOMPARE(found[4].remoteNames, QStringList({QStringLiteral("personal"), QStringLiteral("work")}));
        // No timer points at this unit, so the text comes from WantedBy=default.target.
        QCOMPARE(found[4].schedule, std::optional(QStringLiteral("At login")));
        // With no timer, no install section and no log, both halves of the summary fall back to
        // their unknown wording.
        QCOMPARE(found[1].summary(), QStringLiteral("Schedule unknown · never run, or no log"));

        // With no remotes to look for, even the units that name the config file are not reported.
        QVERIFY(ForeignScheduledJob::scan(inputs({})).empty());
        QVERIFY(ForeignScheduledJob::scan(inputs({QStringLiteral("homework")})).size() == 1);
    }

    void scanReadsTheCrontabWithoutChangingIt()
    {
        auto in = inputs({QStringLiteral("work")});
        in.crontab = QStringLiteral("# m h dom mon dow command\nMAILTO=me\n30 2 * * * /usr/bin/rclone sync /x work:b\n"
                                    "0 3 * * * /usr/bin/rclone sync /x homework:b\n@reboot rclone mount work: /mnt\n");
        const auto found = ForeignScheduledJob::scan(in);
        QCOMPARE(labels(found), QStringList({QStringLiteral("crontab line 3"), QStringLiteral("crontab line 5")}));
        QVERIFY(found[0].fromCrontab);
        QCOMPARE(found[0].schedule, std::optional(QStringLiteral("Every day at 02:30")));
        QCOMPARE(found[1].schedule, std::optional(QStringLiteral("At start-up")));

        // Such a line is shown, never removed.
        const auto report = m_scheduler->removeForeignJobs({found[0]});
        QCOMPARE(report.entries.size(), size_t(1));
        QVERIFY(!report.entries.front().unloaded);
        QVERIFY(report.entries.front().problem->contains(QStringLiteral("crontab")));
        // Not even a daemon-reload may be issued for a crontab entry.
        QVERIFY(m_systemctl->calls().isEmpty());
    }

    // Qt Test runs scheduleTexts once per row, with init and cleanup around each.
    void scheduleTexts_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("text");
        QTest::newRow("weekday") << "Mon *-*-* 09:05:00" << "Every Monday at 09:05";
        QTest::newRow("sunday") << "Sun *-*-* 10:00" << "Every Sunday at 10:00";
        QTest::newRow("daily") << "*-*-* 23:30:00" << "Every day at 23:30";
        QTest::newRow("daily shorthand") << "daily" << "Every day at 00:00";
        // A wildcard hour with a fixed minute is an hourly job; when the minute is a wildcard too,
        // as in the last row, the general text is used.
        QTest::newRow("hourly") << "*-*-* *:30:00" << "Every hour at 30 minutes past";
        QTest::newRow("monthly") << "*-*-15 08:00:00" << "Monthly on day 15 at 08:00";
        // Valid to systemd but without a wording of its own, so the neutral fallback is expected
        // instead of a half-right sentence.
        QTest::newRow("list of days") << "Mon,Tue *-*-* 09:00" << "Calendar schedule";
        QTest::newRow("every minute") << "*-*-* *:*:00" << "Calendar schedule";
    }
    void scheduleTexts()
    {
        QFETCH(QString, expression);
        QFETCH(QString, text);
        QCOMPARE(ForeignScheduledJob::calendarText(expression), text);
    }

    void intervalsAndTimers()
    {
        // The largest unit that divides evenly is used: 7200 is 2 × 3600 and 300 is 5 × 60, while
        // 90 is not a whole number of minutes and stays in seconds.
        QCOMPARE(ForeignScheduledJob::intervalText(7200), QStringLiteral("Every 2 h"));
        QCOMPARE(ForeignScheduledJob::intervalText(300), QStringLiteral("Every 5 min"));
        QCOMPARE(ForeignScheduledJob::intervalText(90), QStringLiteral("Every 90 s"));
        // Parts add up: 3600 + 1800 = 5400.
        QCOMPARE(ForeignScheduledJob::timeSpanSeconds(QStringLiteral("1h 30min")), std::optional<qint64>(5400));
        QCOMPARE(ForeignScheduledJob::timeSpanSeconds(QStringLiteral("soon")), std::nullopt);
        // Repeated OnCalendar lines all count, joined in file order.
        QCOMPARE(ForeignScheduledJob::timerScheduleText(QStringLiteral("[Timer]\nOnCalendar=Mon *-*-* 09:05\n"
                                                                       "OnCalendar=Fri *-*-* 17:00\n")),
                 std::optional(QStringLiteral("Every Monday at 09:05; Every Friday at 17:00")));
        // A zero interval yields no schedule at all, not "Every 0 s".
        QCOMPARE(ForeignScheduledJob::timerScheduleText(QStringLiteral("[Timer]\nOnUnitActiveSec=0\n")), std::nullopt);
        // The delay of five minutes is dropped from the text; only the trigger is told.
        QCOMPARE(ForeignScheduledJob::timerScheduleText(QStringLiteral("[Timer]\nOnBootSec=5min\n")),
                 std::optional(QStringLiteral("At login")));
    }

    void removalUnloadsAndDeletesOnlyInsideTheFolder()
    {
        QVERIFY(writeText(unit(QStringLiteral("a-sync.service")), "[Service]\nExecStart=/usr/bin/rclone sync /x work:b\n"));
        QVERIFY(writeText(unit(QStringLiteral("a-sync.timer")), "[Timer]\nOnCalendar=daily\n"));
        QVERIFY(writeText(unit(QStringLiteral("b-keep.service")), "[Service]\nExecStart=/usr/bin/rclone sync /x work:c\n"));
        const QString outside = m_home->write(QStringLiteral("elsewhere/c-out.service"), "[Service]\nExecStart=rclone sync /x work:d\n");
        m_systemctl->set(QStringLiteral("active-a-sync.timer"));
        m_systemctl->set(QStringLiteral("enabled-a-sync.timer"));
        m_scheduler->reloadForeignJobsNow({QStringLiteral("work")});
        auto jobs = m_scheduler->foreignJobs();
        QCOMPARE(labels(jobs), QStringList({QStringLiteral("a-sync"), QStringLiteral("b-keep")}));
        QCOMPARE(m_scheduler->foreignJobs(QStringLiteral("work")).size(), size_t(2));
        // Remotes are compared by whole name, so a prefix matches nothing.
        QVERIFY(m_scheduler->foreignJobs(QStringLiteral("wor")).empty());

        // Copies of a genuine job with only label and path changed, which leaves the path as the
        // reason for refusal.
        ForeignScheduledJob stray = jobs[1];
        stray.label = QStringLiteral("c-out");
        stray.unitPath = outside;
        ForeignScheduledJob nested = jobs[1];
        nested.label = QStringLiteral("nested");
        // Starts with the units folder as text, but resolves to sub/x.service, which is not
        // directly inside it. A plain prefix comparison would let it through.
        nested.unitPath = units() + QStringLiteral("/sub/../sub/x.service");

        // Attached after the first reload, so it counts just what the removal emits.
        QSignalSpy changed(m_scheduler.get(), &BackupScheduler::foreignJobsChanged);
        const auto report = m_scheduler->removeForeignJobs({jobs[0], stray, nested});
        QCOMPARE(report.entries.size(), size_t(3));
        QCOMPARE(report.entries[0], complete(QStringLiteral("a-sync")));
        const QString leftAlone = QStringLiteral("Its file is outside the systemd user units folder, so it was left alone.");
        QCOMPARE(report.entries[1].problem, std::optional(leftAlone));
        QCOMPARE(report.entries[2].problem, std::optional(leftAlone));
        QVERIFY(!QFile::exists(unit(QStringLiteral("a-sync.service"))));
        // The timer file has to go along with the service, though the job's path names only the
        // service.
        QVERIFY(!QFile::exists(unit(QStringLiteral("a-sync.timer"))));
        QVERIFY(QFile::exists(outside));
        QVERIFY(!m_systemctl->isActive(QStringLiteral("a-sync.timer")));
        // The refusal must come before any command is sent: no logged call may mention either
        // refused unit.
        for (const QString& call : m_systemctl->calls())
            QVERIFY2(!call.contains(QStringLiteral("c-out")) && !call.contains(QStringLiteral("x.service")), qPrintable(call));
        QCOMPARE(labels(m_scheduler->foreignJobs()), QStringList{QStringLiteral("b-keep")});
        // Three entries were handled, yet listeners are told once.
        QCOMPARE(changed.count(), 1);

        // The manager will not let go: reported with its words, file kept.
        m_systemctl->set(QStringLiteral("active-b-keep.service"));
        // Makes disable and stop print "Access denied" and exit with 1; those words must come back
        // in the report.
        m_systemctl->set(QStringLiteral("refuse-unload"));
        const auto refused = m_scheduler->removeForeignJobs({jobs[1]});
        QCOMPARE(refused.entries.front().problem, std::optional(QStringLiteral("systemd refused to unload it: Access denied")));
        QCOMPARE(refused.entries.front().summaryLine(),
                 QStringLiteral("b-keep: still loaded, schedule file kept. systemd refused to unload it: Access denied"));
        QVERIFY(QFile::exists(unit(QStringLiteral("b-keep.service"))));
        QCOMPARE(labels(m_scheduler->foreignJobs()), QStringList{QStringLiteral("b-keep")});
    }

    void reportLines()
    {
        BackupScheduler::RemovalReport report;
        report.entries = {complete(QStringLiteral("a")), complete(QStringLiteral("b"))};
        report.leftInPlace = {QStringLiteral("c")};
        // Finished entries get a line each, while labels left in place are gathered in one closing
        // line.
        QCOMPARE(report.summary(), QStringList({QStringLiteral("a: unloaded, schedule file removed."),
                                                QStringLiteral("b: unloaded, schedule file removed."),
                                                QStringLiteral("Left in place, still scheduled: c.")}));
        // The label c does not count as a leftover, since both entries were completed.
        QVERIFY(report.leftovers().empty());
        BackupScheduler::RemovalReport note;
        note.connectionNote = QStringLiteral("The sign-in “work” was removed.");
        QCOMPARE(note.summary(), QStringList{*note.connectionNote});
        BackupScheduler::RemovalReport::Entry kept{QStringLiteral("x"), true, false,
                                                   QStringLiteral("Its schedule file could not be deleted.")};
        QCOMPARE(kept.summaryLine(),
                 QStringLiteral("x: unloaded, schedule file kept. Its schedule file could not be deleted."));
    }

    void controllerOffersRemovesAndKeeps()
    {
        QVERIFY(writeText(unit(QStringLiteral("a.service")), "[Service]\nExecStart=/usr/bin/rclone sync /x work:b\n"));
        QVERIFY(writeText(unit(QStringLiteral("b.service")), "[Service]\nExecStart=/usr/bin/rclone sync /x home:b\n"));
        m_scheduler->reloadForeignJobsNow({QStringLiteral("work"), QStringLiteral("home")});
        const auto jobs = m_scheduler->foreignJobs();
        QCOMPARE(jobs.size(), size_t(2));

        ForeignJobRemovalController controller(*m_scheduler);
        // Attached before the first offer, so the count checked further down covers all four
        // offers, including the two without jobs.
        QSignalSpy offering(&controller, &ForeignJobRemovalController::isOfferingChanged);

        // A report without agents is shown, with no confirmation.
        BackupScheduler::RemovalReport own;
        own.entries = {complete(QStringLiteral("org.corvane.Corvane.backup.x"))};
        controller.offer({}, QStringLiteral("“Photos”"), own);
        QCOMPARE(controller.report(), std::optional(own));
        QVERIFY(!controller.isOffering());
        // An empty report clears it.
        controller.offer({}, QString(), BackupScheduler::RemovalReport{});
        QCOMPARE(controller.report(), std::nullopt);

        // Two offers in a row raise the confirmation afresh.
        controller.offer({jobs[0]}, QStringLiteral("work"), own);
        controller.offer({jobs[0]}, QStringLiteral("work"), own);
        QCOMPARE(offering.count(), 4);
        QVERIFY(controller.isOffering());
        QCOMPARE(controller.confirmationTitle(), QStringLiteral("Also remove another scheduled job using this connection?"));
        QVERIFY(controller.confirmationMessage().contains(QStringLiteral("• a — Schedule unknown · never run, or no log")));
        controller.setOffering(true);
        QVERIFY(controller.isOffering());
        controller.setOffering(false);
        QVERIFY(!controller.isOffering());

        // Remove: the job's own entries and the agent's in one report.
        QSignalSpy removing(&controller, &ForeignJobRemovalController::removingChanged);
        controller.remove();
        // The pending list empties at once, while the removal itself finishes later.
        QVERIFY(controller.pending().empty());
        // Runs the event loop until work has ended; two signals mean one for the start and one for
        // the end.
        QTRY_VERIFY_WITH_TIMEOUT(!controller.isRemoving() && removing.count() == 2, 30000);
        // A failed check leaves the test here, so the lines below never dereference an empty
        // report.
        QVERIFY(controller.report());
        // The entry passed in with the offer stays first and the removed job is appended.
        QCOMPARE(controller.report()->entries.size(), size_t(2));
        QCOMPARE(controller.report()->entries[1], complete(QStringLiteral("a")));
        QVERIFY(!QFile::exists(unit(QStringLiteral("a.service"))));

        // Leave in place: the kept label joins the report, its remote is watched.
        controller.offer({jobs[1]}, QStringLiteral("home"), controller.report());
        QCOMPARE(controller.confirmationTitle(), QStringLiteral("Also remove another scheduled job using this connection?"));
        controller.leaveInPlace();
        QCOMPARE(controller.report()->summary().last(), QStringLiteral("Left in place, still scheduled: b."));
        QVERIFY(m_scheduler->watchedRemoteNames().contains(QStringLiteral("home")));
        QVERIFY(QFile::exists(unit(QStringLiteral("b.service"))));
        // Later scans keep looking for it.
        m_scheduler->reloadForeignJobsNow({});
        QCOMPARE(labels(m_scheduler->foreignJobs()), QStringList{QStringLiteral("b")});

        controller.clearReport();
        QCOMPARE(controller.report(), std::nullopt);
    }
};

// Needs no display, yet provides the application object whose event loop the timed wait depends
// on.
QTEST_GUILESS_MAIN(ForeignScheduledJobTests)
#include "ForeignScheduledJobTests.moc"
