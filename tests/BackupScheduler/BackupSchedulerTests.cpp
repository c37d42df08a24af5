#include "Backup/Model/BackupJob.h"
#include "Backup/Runs/BackupLockProbe.h"
#include "Backup/Runs/BackupScheduler.h"
#include "Backup/Runs/RcloneArgumentBuilder.h"
#include "OS/ChildProcess.h"
#include "OS/UserUnits.h"
#include "StandInSystemctl.h"
#include "TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <unistd.h>

namespace {

// A fixed id makes the label, and with it the unit, runner and lock paths, the same in each test
// and helper.
const QUuid kJob = QUuid(QStringLiteral("{6D1F0C2A-0B7E-4C55-9A3B-8E2D41F7A001}"));

// A file that can't be opened reads as an empty string, so comparing with non-empty text also
// fails when the file is missing.
QString readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Creates the parent folders first, because QFile does not. WriteOnly truncates, so old content is
// replaced, and the byte count is checked against the UTF-8 size, which can exceed the number of
// characters.
bool writeText(const QString& path, const QString& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) == text.toUtf8().size();
}

} // namespace

class BackupSchedulerTests : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> m_home;
    // Has to outlive m_scheduler, which is built with this object's runner; see the order in
    // cleanup.
    std::unique_ptr<StandInSystemctl> m_systemctl;
    std::unique_ptr<BackupScheduler> m_scheduler;
    BackupJob m_job;

    QString unitFolder() const { return BackupScheduler::unitDirectory(); }
    // The service and timer share one label and differ only in suffix. These two helpers give full
    // paths for file checks, while timerUnit() gives the bare unit name that systemctl takes.
    QString service() const { return unitFolder() + QLatin1Char('/') + BackupScheduler::label(kJob) + QStringLiteral(".service"); }
    QString timer() const { return unitFolder() + QLatin1Char('/') + BackupScheduler::label(kJob) + QStringLiteral(".timer"); }
    QString timerUnit() const { return BackupScheduler::label(kJob) + QStringLiteral(".timer"); }
    // Counts recorded calls by prefix: each match adds 1 because the bool converts to int. A call
    // such as "enable --now x.timer" counts for the prefix "enable", while "disable x.timer" does
    // not.
    int callsWith(const QString& prefix) const
    {
        int n = 0;
        for (const QString& call : m_systemctl->calls())
            n += call.startsWith(prefix);
        return n;
    }

private Q_SLOTS:
    void init()
    {
        m_home = std::make_unique<TempHome>();
        m_systemctl = std::make_unique<StandInSystemctl>();
        m_scheduler = std::make_unique<BackupScheduler>(m_systemctl->runner(), BackupScheduler::unitDirectory());
        // The three providers replace lookups on the real machine, so results don't depend on what
        // is installed there. Tests swap the rclone locator for an empty one to play a missing
        // engine.
        m_scheduler->setRcloneLocator([] { return std::optional<QString>(QStringLiteral("/usr/bin/rclone")); });
        // With no installed program the service starts /bin/bash with the runner script; with one,
        // it starts that program in its scheduled-run mode.
        m_scheduler->setExecutableProvider([] { return std::optional<QString>(); });
        m_scheduler->setCrontabReader([] { return std::optional<QString>(); });
        m_job = BackupJob{};
        m_job.id = kJob;
        m_job.name = QStringLiteral("Photos");
        m_job.sourcePath = m_home->file(QStringLiteral("Pictures"));
        QDir().mkpath(m_job.sourcePath);
        m_job.remoteName = QStringLiteral("work");
        m_job.remoteFolder = QStringLiteral("Backups/Photos");
        m_job.providerID = QStringLiteral("drive");
        // Daily at hour 2, minute 15, which shows up as "02:15" in the timer text that the refresh
        // test edits.
        m_job.schedule = BackupSchedule{BackupSchedule::Frequency::daily, 2, 15, 1};
    }

    // Tears down in the reverse order of init, so the scheduler is gone before the systemctl
    // object and the home it works with.
    void cleanup()
    {
        m_scheduler.reset();
        m_systemctl.reset();
        m_home.reset();
    }

    void installWritesRunnerAndUnitsAndConfirmsTheLoad()
    {
        QSignalSpy problems(m_scheduler.get(), &BackupScheduler::scheduleProblemsChanged);
        QVERIFY(m_scheduler->reinstall(m_job));
        QCOMPARE(m_scheduler->lastError(), std::nullopt);
        QVERIFY(m_scheduler->scheduleProblems().isEmpty());

        const QFileInfo runner(BackupScheduler::runnerScriptPath(kJob));
        QVERIFY(runner.isFile());
        // Qt keeps one hex digit each for owner, current user, group and others, so 0x7755 is rwx
        // for the first two and r-x for the last two, the usual mode 755. The mask drops any other
        // bits.
        QCOMPARE(runner.permissions() & 0x7777, QFile::Permissions(0x7755));
        // The third argument is the installed program. It is empty here to match the provider set
        // in init; another value would give a different service text.
        const auto expected = BackupScheduler::unitText(kJob, *m_job.schedule, std::nullopt);
        QVERIFY(expected);
        QCOMPARE(readAll(service()), expected->service);
        QCOMPARE(readAll(timer()), expected->timer);
        QVERIFY(QFileInfo(BackupScheduler::logPath()).absoluteDir().exists());
        QVERIFY(m_scheduler->isInstalled(kJob));
        QVERIFY(m_systemctl->calls().contains(QStringLiteral("daemon-reload")));
        // contains() compares a whole recorded call, so the unit name and the option order have to
        // match exactly, unlike in callsWith().
        QVERIFY(m_systemctl->calls().contains(QStringLiteral("enable --now ") + timerUnit()));
        QVERIFY(m_systemctl->calls().contains(QStringLiteral("is-active ") + timerUnit()));
        QVERIFY(m_systemctl->isActive(timerUnit()));

        // Twice in a row: the same files, and still confirmed.
        const QString script = readAll(runner.filePath());
        QVERIFY(m_scheduler->reinstall(m_job));
        QCOMPARE(readAll(runner.filePath()), script);
        QCOMPARE(readAll(service()), expected->service);
        QVERIFY(m_scheduler->scheduleProblems().isEmpty());

        // A job without a schedule cannot be reinstalled.
        BackupJob unscheduled = m_job;
        unscheduled.schedule.reset();
        // Forgets the earlier calls, so the empty list below proves that the refusal came before
        // systemctl was asked anything.
        m_systemctl->clearCalls();
        QVERIFY(!m_scheduler->reinstall(unscheduled));
        QVERIFY(m_systemctl->calls().isEmpty());
    }

    void installWithoutRcloneWritesNothing()
    {
        // The locator is asked at install time, so replacing it after construction is enough to
        // make rclone missing.
        m_scheduler->setRcloneLocator([] { return std::optional<QString>(); });
        QSignalSpy errors(m_scheduler.get(), &BackupScheduler::lastErrorChanged);
        QVERIFY(!m_scheduler->reinstall(m_job));
        QCOMPARE(m_scheduler->lastError(),
                 std::optional(QStringLiteral("The backup engine isn't installed. Open Settings → Tools first.")));
        // One failed install announces its error once, although the message is also used in the
        // job's schedule problem.
        QCOMPARE(errors.count(), 1);
        QVERIFY(!QFile::exists(BackupScheduler::runnerScriptPath(kJob)));
        QVERIFY(!QFile::exists(service()));
        QVERIFY(!QFile::exists(timer()));
        // The manager does not know the unit either, so it is not active.
        QCOMPARE(m_scheduler->scheduleProblem(kJob),
                 std::optional(ScheduleProblem::notActive(*m_scheduler->lastError())));
        // The next install clears the message.
        m_scheduler->setRcloneLocator([] { return std::optional<QString>(QStringLiteral("/usr/bin/rclone")); });
        QVERIFY(m_scheduler->reinstall(m_job));
        QCOMPARE(m_scheduler->lastError(), std::nullopt);
        QCOMPARE(m_scheduler->scheduleProblem(kJob), std::nullopt);
    }

    void secondLoadAttemptAfterTheWait()
    {
        // Refused once: accepted on the retry, no problem left.
        m_systemctl->set(QStringLiteral("reject-bootstrap"), "1");
        QElapsedTimer clock;
        clock.start();
        QVERIFY(m_scheduler->reinstall(m_job));
        // The retry wait is still the default here, so the elapsed time shows that the scheduler
        // really paused between the two enable calls instead of repeating at once.
        QVERIFY(clock.elapsed() >= 1400);
        QCOMPARE(callsWith(QStringLiteral("enable --now")), 2);
        QCOMPARE(m_scheduler->scheduleProblem(kJob), std::nullopt);

        // Refused twice: the second refusal is the problem and the error.
        m_scheduler->setRetryWaitMs(10);
        // The first half left the timer active. Clearing that makes the coming failure a notActive
        // problem; a failure with the old timer still loaded is reported as notChanged instead.
        m_systemctl->unset(QStringLiteral("active-") + timerUnit());
        // Two refusals use up both the first attempt and the retry, so the install itself fails.
        m_systemctl->set(QStringLiteral("reject-bootstrap"), "2");
        QVERIFY(!m_scheduler->reinstall(m_job));
        const QString refusal = QStringLiteral("Failed to enable unit: Unit ") + timerUnit()
                                + QStringLiteral(" failed to load properly: boom.");
        QCOMPARE(m_scheduler->lastError(), std::optional(refusal));
        QCOMPARE(m_scheduler->scheduleProblem(kJob), std::optional(ScheduleProblem::notActive(refusal)));
        // Files written stay.
        QVERIFY(QFile::exists(service()));
    }

    // Covers units with a fixed name that carries no job id. An install removes them as a side
    // effect, but only after the manager has let go of the timer.
    void legacyUnitGoesOnlyOnceUnloaded()
    {
        const QString legacyService = unitFolder() + QStringLiteral("/org.corvane.Corvane.backup.service");
        const QString legacyTimer = unitFolder() + QStringLiteral("/org.corvane.Corvane.backup.timer");
        QVERIFY(writeText(legacyService, QStringLiteral("[Service]\nExecStart=/bin/true\n")));
        QVERIFY(writeText(legacyTimer, QStringLiteral("[Timer]\nOnCalendar=daily\n")));

        // Still active after its stop was refused: kept.
        m_systemctl->set(QStringLiteral("active-org.corvane.Corvane.backup.timer"));
        m_systemctl->set(QStringLiteral("refuse-unload"));
        // A legacy unit that refuses to stop does not make the new install fail: reinstall still
        // returns true and the old files wait for a later try.
        QVERIFY(m_scheduler->reinstall(m_job));
        QVERIFY(QFile::exists(legacyService));
        QVERIFY(QFile::exists(legacyTimer));

        m_systemctl->unset(QStringLiteral("refuse-unload"));
        // Nothing but the refusal has changed, so this shows that the clean-up is tried again on
        // each of these installs and not just the first.
        QVERIFY(m_scheduler->reinstall(m_job));
        QVERIFY(!QFile::exists(legacyService));
        QVERIFY(!QFile::exists(legacyTimer));
        QVERIFY(!m_systemctl->isActive(QStringLiteral("org.corvane.Corvane.backup.timer")));
    }

    void refreshRepairsAStaleRunnerAndLeavesCurrentOnesAlone()
    {
        QVERIFY(m_scheduler->reinstall(m_job));
        const QString runner = BackupScheduler::runnerScriptPath(kJob);
        const QString script = readAll(runner);

        // Current and loaded: nothing is rewritten or reloaded.
        m_systemctl->clearCalls();
        m_scheduler->refresh({m_job});
        QCOMPARE(callsWith(QStringLiteral("enable")), 0);
        QCOMPARE(m_scheduler->scheduleProblem(kJob), std::nullopt);

        // One character changed: reinstalled.
        QString changed = script;
        // Replaces the character before the last one, so the length stays the same and only a
        // comparison of content can notice the difference.
        changed[changed.size() - 2] = QLatin1Char('#');
        QVERIFY(writeText(runner, changed));
        m_systemctl->clearCalls();
        m_scheduler->refresh({m_job});
        QCOMPARE(readAll(runner), script);
        QCOMPARE(callsWith(QStringLiteral("enable --now ")), 1);

        // A changed timer counts too, and so does a timer the manager lost.
        QVERIFY(writeText(timer(), readAll(timer()).replace(QStringLiteral("02:15"), QStringLiteral("02:16"))));
        m_scheduler->refresh({m_job});
        QVERIFY(readAll(timer()).contains(QStringLiteral("02:15")));
        // The files on disk are now all current, so only asking the manager can reveal that the
        // timer is no longer loaded.
        m_systemctl->unset(QStringLiteral("active-") + timerUnit());
        m_scheduler->refresh({m_job});
        QVERIFY(m_systemctl->isActive(timerUnit()));

        // Never installs what is not there.
        BackupJob other = m_job;
        // A new id leads to other paths, where nothing has been installed. Refresh treats that as
        // nothing to repair, even though the job has a schedule.
        other.id = QUuid::createUuid();
        m_systemctl->clearCalls();
        m_scheduler->refresh({other});
        QVERIFY(!QFile::exists(BackupScheduler::runnerScriptPath(other.id)));
        QCOMPARE(callsWith(QStringLiteral("enable")), 0);
    }

    void refreshLeavesARunningJobAloneByTheLocksOwnRule()
    {
        QVERIFY(m_scheduler->reinstall(m_job));
        const QString runner = BackupScheduler::runnerScriptPath(kJob);
        // The text "stale" differs from the generated script, so refresh would normally replace
        // it. As long as it survives, refresh has taken the job to be running.
        QVERIFY(writeText(runner, QStringLiteral("stale")));
        // The lock is a folder, and the file "pid" inside it names the owner.
        const QString lock = BackupScheduler::runLockPath(kJob);
        QVERIFY(QDir().mkpath(lock));

        // A lock whose owner file has no readable pid yet, made just now: a
        // run that is starting. Left alone.
        QVERIFY(writeText(lock + QStringLiteral("/pid"), QString()));
        m_scheduler->refresh({m_job});
        QCOMPARE(readAll(runner), QStringLiteral("stale"));

        // A runner process that really runs this job's script holds it.
        os::ChildSpec spec;
        spec.program = QStringLiteral("/bin/bash");
        // The script lies outside the scheduler's own runner path but has the job's id in its
        // name, in lower case and without braces. The lock has to be recognised from that name on
        // the process's command line. The sleep keeps the process alive while refresh looks at it.
        const QString fakeRunner = m_home->write(QStringLiteral("x/run-backup-") + kJob.toString(QUuid::WithoutBraces).toLower()
                                                     + QStringLiteral(".sh"),
                                                 "sleep 30\n");
        os::ChildProcess holder;
        spec.arguments = {fakeRunner};
        QVERIFY(holder.start(spec));
        QTRY_VERIFY(holder.processID() > 0);
        // The owner file starts with the pid on its own line, followed by two more lines. This
        // replaces the empty file from the step before.
        QVERIFY(writeText(lock + QStringLiteral("/pid"), QString::number(holder.processID()) + QStringLiteral("\n1\nrunner\n")));
        // The pid can be known before the process shows the script on its command line. Refreshing
        // too early could find a live pid that doesn't look like a runner, and the script would be
        // repaired.
        QTRY_VERIFY_WITH_TIMEOUT(BackupLockProbe::commandLine(holder.processID()).value_or(QString()).contains(
                                     QStringLiteral("run-backup-")),
                                 10000);
        m_scheduler->refresh({m_job});
        QCOMPARE(readAll(runner), QStringLiteral("stale"));
        holder.cancel();

        // The pid now belongs to something else (this test): not a run, so
        // the stale runner is repaired instead of being skipped forever.
        QVERIFY(writeText(lock + QStringLiteral("/pid"), QString::number(::getpid()) + QStringLiteral("\n1\nrunner\n")));
        m_scheduler->refresh({m_job});
        QVERIFY(readAll(runner) != QStringLiteral("stale"));

        // An injected live run is skipped even when everything is stale.
        QVERIFY(writeText(runner, QStringLiteral("stale")));
        // The lock still names this test's pid, which was just shown not to count as a run. Only
        // the injected answer can therefore make refresh skip the job.
        BackupScheduler::RefreshInputs inputs;
        inputs.runIsLive = [](const QUuid&) { return true; };
        m_scheduler->refresh({m_job}, inputs);
        QCOMPARE(readAll(runner), QStringLiteral("stale"));
    }

    void refreshReportsAMovedApplication()
    {
        const QString app = m_home->write(QStringLiteral("opt/bin/corvane"), "#!/bin/sh\nexit 0\n");
        QFile::setPermissions(app, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The provider and the test share one value, so the test can later change what the
        // scheduler finds without setting a new provider.
        auto installed = std::make_shared<std::optional<QString>>(app);
        m_scheduler->setExecutableProvider([installed] { return *installed; });
        QVERIFY(m_scheduler->reinstall(m_job));
        // With an installed program the unit's command is that program, the scheduled-run option
        // and the job id in lower case without braces, each as its own argument.
        QCOMPARE(BackupScheduler::execStartArguments(readAll(service())),
                 QStringList({app, QStringLiteral("--backup-run-scheduled"), kJob.toString(QUuid::WithoutBraces).toLower()}));

        // The executable vanished and no installed copy is found.
        QVERIFY(QFile::rename(app, app + QStringLiteral(".moved")));
        *installed = std::nullopt;
        // Kept to prove that refresh only reports the move. With no program to point to, it
        // neither rewrites the unit nor enables it again.
        const QString unit = readAll(service());
        m_systemctl->clearCalls();
        m_scheduler->refresh({m_job});
        QCOMPARE(m_scheduler->scheduleProblem(kJob), std::optional(ScheduleProblem::appMoved(app)));
        QCOMPARE(readAll(service()), unit);
        QCOMPARE(callsWith(QStringLiteral("enable")), 0);

        // Also when rclone cannot be found to build the expected runner.
        m_scheduler->setRcloneLocator([] { return std::optional<QString>(); });
        m_scheduler->refresh({m_job});
        QCOMPARE(m_scheduler->scheduleProblem(kJob), std::optional(ScheduleProblem::appMoved(app)));
        m_scheduler->setRcloneLocator([] { return std::optional<QString>(QStringLiteral("/usr/bin/rclone")); });

        // Back in place: the next refresh clears it.
        QVERIFY(QFile::rename(app + QStringLiteral(".moved"), app));
        *installed = app;
        m_scheduler->refresh({m_job});
        QCOMPARE(m_scheduler->scheduleProblem(kJob), std::nullopt);
    }

    // A change of schedule that fails while the old timer stays loaded is
    // a problem to show: the card would otherwise read the new schedule.
    void aFailedChangeKeepingTheOldTimerIsAProblem()
    {
        QVERIFY(m_scheduler->reinstall(m_job));
        QVERIFY(m_systemctl->isActive(timerUnit()));
        BackupJob changed = m_job;
        // Moves the hour from 2 to 5, and the remainder keeps it within 0 to 23. Only the copy
        // changes; m_job keeps the schedule that is really installed.
        changed.schedule->hour = (changed.schedule->hour + 3) % 24;
        m_scheduler->setRcloneLocator([] { return std::optional<QString>(); });
        QVERIFY(!m_scheduler->applySchedule(changed));
        QVERIFY(m_systemctl->isActive(timerUnit()));
        const auto problem = m_scheduler->scheduleProblem(kJob);
        // Same missing engine as in installWithoutRcloneWritesNothing, but there no timer was
        // loaded and the kind was notActive. Here the old timer still fires, so the kind is
        // notChanged, and its message wraps the scheduler's last error in brackets.
        QCOMPARE(problem, std::optional(ScheduleProblem::notChanged(*m_scheduler->lastError())));
        QCOMPARE(problem->message(),
                 QStringLiteral("The new schedule could not be installed, so this backup still runs on its old one. "
                                "(The backup engine isn't installed. Open Settings \u2192 Tools first.)"));

        // Taking the schedule away fails the same way when the timer stays.
        m_scheduler->setRcloneLocator([] { return std::optional<QString>(QStringLiteral("/usr/bin/rclone")); });
        // Applying the schedule that is already installed clears the problem, so the removal below
        // starts from a clean state.
        QVERIFY(m_scheduler->applySchedule(m_job));
        QCOMPARE(m_scheduler->scheduleProblem(kJob), std::nullopt);
        BackupJob manual = m_job;
        manual.schedule.reset();
        // With no schedule in the job, applySchedule has to take the timer away, and this flag
        // makes the manager keep it.
        m_systemctl->set(QStringLiteral("refuse-unload"), "");
        QVERIFY(!m_scheduler->applySchedule(manual));
        QCOMPARE(m_scheduler->scheduleProblem(kJob)->kind, ScheduleProblem::Kind::notChanged);
        m_systemctl->unset(QStringLiteral("refuse-unload"));
        QVERIFY(m_scheduler->applySchedule(manual));
        QCOMPARE(m_scheduler->scheduleProblem(kJob), std::nullopt);
    }

    void aJobWithoutItsScheduleLosesItsUnits()
    {
        QVERIFY(m_scheduler->reinstall(m_job));
        // Same id, no schedule: the units on disk still belong to this job, and if refresh left
        // them the timer would go on starting backups that the job no longer asks for.
        BackupJob replaced = m_job;
        replaced.schedule.reset();
        m_scheduler->refresh({replaced});
        QVERIFY(!QFile::exists(service()));
        QVERIFY(!QFile::exists(timer()));
        QVERIFY(!QFile::exists(BackupScheduler::runnerScriptPath(kJob)));
        QVERIFY(!m_systemctl->isActive(timerUnit()));

        // The same through applySchedule, as a replaced job is saved.
        QVERIFY(m_scheduler->applySchedule(m_job));
        QVERIFY(QFile::exists(service()));
        QVERIFY(m_scheduler->applySchedule(replaced));
        QVERIFY(!QFile::exists(service()));
        QVERIFY(m_scheduler->scheduleProblems().isEmpty());
    }

    void removeScheduleReportsWhatHappened()
    {
        // Never installed: an empty report, and a runner left over is deleted.
        QVERIFY(writeText(BackupScheduler::runnerScriptPath(kJob), QStringLiteral("#!/bin/bash\n")));
        auto report = m_scheduler->removeSchedule(kJob);
        // Entries stand for units that had to be dealt with. A lone runner script is deleted
        // without one.
        QVERIFY(report.entries.empty());
        QVERIFY(!QFile::exists(BackupScheduler::runnerScriptPath(kJob)));

        QVERIFY(m_scheduler->reinstall(m_job));
        report = m_scheduler->removeSchedule(kJob);
        // The service and its timer are reported together, as one entry under their shared label.
        QCOMPARE(report.entries.size(), size_t(1));
        QCOMPARE(report.summary(), QStringList{BackupScheduler::label(kJob) + QStringLiteral(": unloaded, schedule file removed.")});
        QVERIFY(!QFile::exists(service()));
        QVERIFY(!QFile::exists(timer()));
        QVERIFY(!QFile::exists(BackupScheduler::runnerScriptPath(kJob)));
        QVERIFY(m_systemctl->calls().contains(QStringLiteral("daemon-reload")));

        // The manager keeps it: the runner stays for the unit that still uses it.
        QVERIFY(m_scheduler->reinstall(m_job));
        m_systemctl->set(QStringLiteral("refuse-unload"));
        report = m_scheduler->removeSchedule(kJob);
        QCOMPARE(report.entries.size(), size_t(1));
        QCOMPARE(report.entries.front().problem, std::optional(QStringLiteral("systemd still lists it.")));
        QCOMPARE(report.entries.front().summaryLine(),
                 BackupScheduler::label(kJob)
                     + QStringLiteral(": still loaded, schedule file kept. systemd still lists it."));
        QVERIFY(QFile::exists(BackupScheduler::runnerScriptPath(kJob)));
        QVERIFY(QFile::exists(service()));

        // No user manager to ask.
        m_systemctl->unset(QStringLiteral("refuse-unload"));
        // The units kept by the refused removal are still on disk, so this removal has something
        // to report, and front() has an entry to return.
        m_systemctl->set(QStringLiteral("show-fails"));
        report = m_scheduler->removeSchedule(kJob);
        // When the manager can't be asked, the report says that the result is unconfirmed and
        // passes on systemctl's own words.
        QCOMPARE(report.entries.front().problem,
                 std::optional(QStringLiteral("Couldn't confirm with systemd: Failed to connect to bus: No medium found")));
    }

    void backgroundCallsPublishOnTheGuiThread()
    {
        QSignalSpy problems(m_scheduler.get(), &BackupScheduler::scheduleProblemsChanged);
        // Both attempts are refused, so the background install ends with false and leaves a
        // problem to publish.
        m_systemctl->set(QStringLiteral("reject-bootstrap"), "2");
        m_scheduler->setRetryWaitMs(10);
        QFutureWatcher<bool> watcher;
        // The spy is connected before the future is set, so a job that finishes very quickly can't
        // slip past it.
        QSignalSpy done(&watcher, &QFutureWatcher<bool>::finished);
        watcher.setFuture(m_scheduler->installInBackground(m_job));
        QVERIFY(done.wait(60000));
        QVERIFY(!watcher.result());
        // The problem list may arrive in a later turn of the event loop than the watcher's
        // finished signal, so this keeps handling events until it does.
        QTRY_VERIFY(problems.count() >= 1);
        QVERIFY(m_scheduler->scheduleProblem(kJob).has_value());
    }

    void writeRunnerScriptAndItsRefresh()
    {
        // Refresh only rewrites a runner that exists.
        QCOMPARE(m_scheduler->refreshRunnerScriptReporting(m_job), std::nullopt);
        QVERIFY(!QFile::exists(BackupScheduler::runnerScriptPath(kJob)));

        // Writes the script alone: no unit files appear and systemctl is not called. The result
        // holds either the path written or an error.
        const auto written = m_scheduler->writeRunnerScript(m_job, TransferTuning::forProvider(m_job.providerID));
        QVERIFY(written);
        QCOMPARE(*written, BackupScheduler::runnerScriptPath(kJob));
        QVERIFY(!QFile::exists(service()));
        QVERIFY(m_systemctl->calls().isEmpty());

        QVERIFY(writeText(*written, QStringLiteral("old")));
        QCOMPARE(m_scheduler->refreshRunnerScriptReporting(m_job), std::nullopt);
        QVERIFY(readAll(*written) != QStringLiteral("old"));

        m_scheduler->setRcloneLocator([] { return std::optional<QString>(); });
        // The runner exists at this point, so refresh has to build a new text and fails without
        // rclone. With no runner on disk it would have had nothing to do.
        QCOMPARE(m_scheduler->refreshRunnerScriptReporting(m_job),
                 std::optional(QStringLiteral("The backup engine isn't installed. Open Settings → Tools first.")));
        QCOMPARE(m_scheduler->writeRunnerScript(m_job, {}).error().kind, BackupScheduler::SchedulerError::Kind::rcloneMissing);
    }

    void theServiceUnitsCommandRunsTheRunner()
    {
        // Both forms a unit can take: bash with the runner, and the installed
        // program's scheduled-run mode (played by this build's binary).
        const QString binary = QString::fromLocal8Bit(qgetenv("CORVANE_BINARY"));
        QVERIFY(QFileInfo(binary).isExecutable());
        for (const std::optional<QString>& executable : {std::optional<QString>(), std::optional<QString>(binary)}) {
            // Captured by value because the scheduler keeps the provider after this pass of the
            // loop has ended.
            m_scheduler->setExecutableProvider([executable] { return executable; });
            QVERIFY(m_scheduler->reinstall(m_job));
            const QStringList command = BackupScheduler::execStartArguments(readAll(service()));
            QVERIFY(!command.isEmpty());
            QCOMPARE(command.first(), executable.value_or(QStringLiteral("/bin/bash")));

            // The generated runner, made to leave a mark when it starts.
            const QString runner = BackupScheduler::runnerScriptPath(kJob);
            const QString marker = m_home->file(QStringLiteral("runner-started"));
            // Both passes use the same marker path. Without the removal, the file from the first
            // pass would let the second one succeed even if its runner never started.
            QFile::remove(marker);
            QString script = readAll(runner);
            // The position just after the first newline, so the script's first line stays first
            // and the mark is written before anything else in the runner happens.
            const qsizetype firstLine = script.indexOf(QLatin1Char('\n')) + 1;
            script.insert(firstLine, QStringLiteral("echo \"$@\" > '") + marker + QStringLiteral("'\n"));
            QVERIFY(writeText(runner, script));
            QFile::setPermissions(runner, QFileInfo(runner).permissions() | QFile::ExeOwner);

            os::ChildSpec spec;
            spec.program = command.first();
            // The first element of the parsed command is the program, and the rest are its
            // arguments, so the process is started from what the unit file says and not from
            // values the test made up.
            spec.arguments = command.mid(1);
            spec.timeLimitMs = 120000;
            const auto result = os::ChildProcess::run(spec);
            QVERIFY2(result.started, qPrintable(result.startError));
            QVERIFY2(QFile::exists(marker), result.standardError.constData());
            // The launcher hands back the runner's own status.
            os::ChildSpec direct;
            direct.program = QStringLiteral("/bin/bash");
            direct.arguments = {runner};
            direct.timeLimitMs = 120000;
            // The status need not be zero. What counts is that starting through the unit's command
            // gives the same status as running the script directly with bash.
            QCOMPARE(result.status(), os::ChildProcess::run(direct).status());
        }
    }

    // The arguments are the program now running, the home folder and the path where an installed
    // copy would be.
    void installedExecutableIsOnlyAnInstalledCopy()
    {
        const QString home = m_home->home();
        const QString local = m_home->write(QStringLiteral(".local/bin/corvane"), "#!/bin/sh\n");
        QFile::setPermissions(local, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString build = m_home->write(QStringLiteral("src/build/src/corvane"), "#!/bin/sh\n");
        QFile::setPermissions(build, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Only a path: unlike the two above, this file is never created.
        const QString missing = m_home->file(QStringLiteral("prefix/bin/corvane"));
        QCOMPARE(BackupScheduler::installedAppExecutable(local, home, missing), std::optional(local));
        // A copy in a build folder is not accepted even though it exists and is executable. Units
        // outlive the program that writes them, so they need a path that stays.
        QCOMPARE(BackupScheduler::installedAppExecutable(build, home, missing), std::nullopt);
        // Running from the build folder still gives a usable result when the installed copy
        // exists; that copy is returned, not the running one.
        QCOMPARE(BackupScheduler::installedAppExecutable(build, home, local), std::optional(local));
    }

    void theUserManagerIsReportedMissing()
    {
        // CI has no user manager: the standard runner says so at once.
        const auto reason = os::UserUnits::managerUnavailable();
        // This check needs a machine without a user manager; where one is running there is no
        // reason to return and the test fails here.
        QVERIFY(reason);
        const auto result = os::UserUnits::systemctl({QStringLiteral("is-active"), QStringLiteral("x.timer")});
        // The missing manager is reported like a failed command, with the reason as its output, so
        // callers handle it in the same way as a refusal from systemctl.
        QCOMPARE(result.status, 1);
        QCOMPARE(result.output, *reason);

        BackupScheduler scheduler;
        scheduler.setRcloneLocator([] { return std::optional<QString>(QStringLiteral("/usr/bin/rclone")); });
        scheduler.setRetryWaitMs(10);
        QVERIFY(!scheduler.reinstall(m_job));
        QCOMPARE(scheduler.lastError(), reason);
    }
};

// Starts a QCoreApplication without a GUI, which still gives the event loop that the signal spies
// and the future watcher rely on. The moc include is needed because the Q_OBJECT class is declared
// in a .cpp file.
QTEST_GUILESS_MAIN(BackupSchedulerTests)
#include "BackupSchedulerTests.moc"
