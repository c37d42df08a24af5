#include "Backup/Model/BackupConnection.h"
#include "Backup/Model/BackupConnectionStore.h"
#include "Backup/Model/BackupCredentialStore.h"
#include "Backup/Model/BackupCryptKeychain.h"
#include "Backup/Model/BackupDiskApproval.h"
#include "Backup/Model/BackupEncryptionSetup.h"
#include "Backup/Runs/BackupScheduler.h"
#include "Backup/Model/BackupJob.h"
#include "Backup/Model/BackupJobStore.h"
#include "Backup/Model/BackupKeyReminder.h"
#include "Backup/Model/BackupProvider.h"
#include "Backup/Model/BackupSourceGuard.h"
#include "Backup/Model/CredentialField.h"
#include "Backup/Runs/BackupSchedule.h"
#include "OS/JsonCodec.h"
#include "OS/Keychain.h"
#include "OS/Paths.h"
#include "OS/UserDefaults.h"
#include "TempHome.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

#include <cmath>

using os::json::Json;

namespace {

const QUuid kJobA = QUuid::fromString(QStringLiteral("{0E4C4C3A-9F6B-4C31-8D5D-1B2A3C4D5E6F}"));
BackupSourceGuard::Lookups fakeLookups(const QStringList& drives, const QString& uuid);
const QUuid kJobB = QUuid::fromString(QStringLiteral("{7A0B6C2D-1111-4222-8333-944455566677}"));

BackupJob makeJob(const QUuid& id = kJobA, const QString& remote = QStringLiteral("drive"),
                  const QString& folder = QStringLiteral("Photos"))
{
    BackupJob job;
    job.id = id;
    job.name = QStringLiteral("Photos");
    job.sourcePath = QStringLiteral("/home/me/Photos");
    job.remoteName = remote;
    job.remoteFolder = folder;
    return job;
}

BackupJob encrypted(BackupJob job, const QString& key, const QString& root)
{
    job.encryption = BackupEncryption{key, root};
    return job;
}

Json parse(const char* text)
{
    return *os::json::parse(QByteArray(text));
}

} // namespace

class BackupModelTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void jobReadsOlderRecordAndWritesTableOrder();
    void jobRejectsWrongTypes_data();
    void jobRejectsWrongTypes();
    void destinations();
    void destinationConflict_data();
    void destinationConflict();
    void passwordConflict_data();
    void passwordConflict();
    void routeSummaryAndNames();
    void runnerBlockQuotesEveryValue();
    void scheduleSummaryAndInterval_data();
    void scheduleSummaryAndInterval();
    void scheduleJsonAndProblems();
    void storeSaveRemoveAndStoredForm();
    void storeMigratesLegacyJob();
    void storeKeepsWhatAnotherProcessRemoved();
    void storeWritesInTheBackground();
    void storeKeepsUndecodableDataAside();
    void health_data();
    void health();
    void durationText_data();
    void durationText();
    void connectionStore();
    void accountLabels_data();
    void accountLabels();
    void unlinkWarning();
    void providerCatalogue();
    void credentialFields();
    void keyReminder();
    void guardVerdicts();
    void guardVolumes();
    void guardFollowsTheMountTable();
    void failedWritesAreReported();
    void keyringRefusalsKeepTheKeyringsWords();
    void guardMessages();
    void volumeUUIDFromTables();
    void diskApproval();
};

void BackupModelTests::jobReadsOlderRecordAndWritesTableOrder()
{
    const Json old = parse(R"({"sourcePath":"/a","name":"A","remoteFolder":"f","id":"0e4c4c3a-9f6b-4c31-8d5d-1b2a3c4d5e6f","remoteName":"drive","excludePatterns":[]})");
    const auto job = BackupJob::fromJson(old);
    QVERIFY(job);
    QCOMPARE(job->id, kJobA);
    QCOMPARE(job->providerID, QString());
    QCOMPARE(job->accountLabel, QString());
    QVERIFY(job->includedSubpaths.isEmpty());
    QVERIFY(job->excludePatterns && job->excludePatterns->isEmpty());
    QCOMPARE(QString::fromStdString(os::json::dump(job->toJson())),
             QStringLiteral(R"({"id":"0E4C4C3A-9F6B-4C31-8D5D-1B2A3C4D5E6F","name":"A","sourcePath":"\/a",)"
                            R"("remoteName":"drive","remoteFolder":"f","providerID":"","accountLabel":"",)"
                            R"("includedSubpaths":[],"excludePatterns":[]})"));

    BackupJob full = encrypted(makeJob(), QStringLiteral("Home"), QStringLiteral("Backups"));
    full.schedule = BackupSchedule{BackupSchedule::Frequency::weekly, 7, 30, 2};
    full.versionRetentionDays = 30;
    full.sourceVolumeID = QStringLiteral("ABCD-1234");
    full.includedSubpaths = {QStringLiteral("2024")};
    QStringList keys;
    const Json written = full.toJson();
    for (auto it = written.begin(); it != written.end(); ++it)
        keys << QString::fromStdString(it.key());
    QCOMPARE(keys, QStringList({"id", "name", "sourcePath", "remoteName", "remoteFolder", "providerID", "accountLabel",
                                "schedule", "includedSubpaths", "encryption", "versionRetentionDays", "sourceVolumeID"}));
    QCOMPARE(BackupJob::fromJson(written), std::optional<BackupJob>(full));
    // Without its own list the job follows the shared one: the key stays out.
    QVERIFY(!makeJob().toJson().contains("excludePatterns"));
}

void BackupModelTests::jobRejectsWrongTypes_data()
{
    QTest::addColumn<QString>("json");
    const QString base = QStringLiteral(R"("id":"0E4C4C3A-9F6B-4C31-8D5D-1B2A3C4D5E6F","name":"A","sourcePath":"/a","remoteName":"r")");
    QTest::newRow("missing remoteFolder") << QStringLiteral("{") + base + QStringLiteral("}");
    QTest::newRow("providerID a number") << QStringLiteral("{") + base + QStringLiteral(R"(,"remoteFolder":"f","providerID":3})");
    QTest::newRow("schedule without weekday")
        << QStringLiteral("{") + base + QStringLiteral(R"(,"remoteFolder":"f","schedule":{"frequency":"hourly","hour":1,"minute":5}})");
    QTest::newRow("unknown frequency")
        << QStringLiteral("{") + base + QStringLiteral(R"(,"remoteFolder":"f","schedule":{"frequency":"monthly","hour":1,"minute":5,"weekday":1}})");
    QTest::newRow("bad id") << QStringLiteral(R"({"id":"nope","name":"A","sourcePath":"/a","remoteName":"r","remoteFolder":"f"})");
    QTest::newRow("encryption without root")
        << QStringLiteral("{") + base + QStringLiteral(R"(,"remoteFolder":"f","encryption":{"keyName":"k"}})");
    // Out of range for its field: invalid, never narrowed (2^32 + 1 would read as 1).
    QTest::newRow("retention past int") << QStringLiteral("{") + base + QStringLiteral(R"(,"remoteFolder":"f","versionRetentionDays":4294967297})");
    QTest::newRow("retention past int64") << QStringLiteral("{") + base + QStringLiteral(R"(,"remoteFolder":"f","versionRetentionDays":18446744073709551615})");
    QTest::newRow("negative past int") << QStringLiteral("{") + base + QStringLiteral(R"(,"remoteFolder":"f","versionRetentionDays":-4294967297})");
    QTest::newRow("hour past int")
        << QStringLiteral("{") + base + QStringLiteral(R"(,"remoteFolder":"f","schedule":{"frequency":"daily","hour":4294967299,"minute":5,"weekday":1}})");
}

void BackupModelTests::keyringRefusalsKeepTheKeyringsWords()
{
    QCOMPARE(os::Keychain::refusalSentence(QStringLiteral("No such secret collection at path: /"), 0),
             QStringLiteral("The keyring refused the request: No such secret collection at path: /."));
    QCOMPARE(os::Keychain::refusalSentence({}, 0), QStringLiteral("The keyring refused the request."));
    QCOMPARE(os::Keychain::refusalSentence({}, 5), QStringLiteral("The keyring refused the request (error 5)."));
    const BackupCryptKeychain::KeychainError crypt{BackupCryptKeychain::KeychainError::Kind::unexpected,
                                                   QStringLiteral("Cannot create an item in a locked collection"), 0};
    QCOMPARE(crypt.message(), QStringLiteral("The keyring refused the request: Cannot create an item in a locked collection."));
    const BackupCredentialStore::KeychainError credential{BackupCredentialStore::KeychainError::Kind::unexpected, 0, QStringLiteral("The name is not activatable")};
    QCOMPARE(credential.message(), QStringLiteral("The keyring refused the request: The name is not activatable."));
}

void BackupModelTests::jobRejectsWrongTypes()
{
    QFETCH(QString, json);
    QVERIFY(!BackupJob::fromJson(*os::json::parse(json.toUtf8())));
}

void BackupModelTests::destinations()
{
    BackupJob job = makeJob(kJobA, QStringLiteral("drive"), QStringLiteral(" /Photos/ "));
    QCOMPARE(job.currentDestination(), QStringLiteral("drive:Photos/current"));
    QCOMPARE(job.versionsDestination(), QStringLiteral("drive:Photos/versions"));
    job = encrypted(job, QStringLiteral("Home"), QStringLiteral("/Backups/"));
    QCOMPARE(job.currentDestination(), QStringLiteral("qorbackupcrypt:Photos/current"));
    QCOMPARE(BackupEncryption::encryptedFolderLocation(job), std::optional<QString>(QStringLiteral("drive:Backups")));
    QVERIFY(!BackupEncryption::encryptedFolderLocation(makeJob()));
    QVERIFY(BackupEncryption::cryptEnvironment(makeJob(), QStringLiteral("x")).isEmpty());
    QVERIFY(BackupEncryption::runnerScriptSection(makeJob(), QStringLiteral("/usr/bin/rclone")).isEmpty());
    const auto env = BackupEncryption::cryptEnvironment(job, QStringLiteral("OBSCURED"));
    QCOMPARE(env.value(QStringLiteral("RCLONE_CONFIG_QORBACKUPCRYPT_REMOTE")), QStringLiteral("drive:Backups"));
    QCOMPARE(env.value(QStringLiteral("RCLONE_CONFIG_QORBACKUPCRYPT_PASSWORD")), QStringLiteral("OBSCURED"));
    QCOMPARE(env.size(), 5);
}

void BackupModelTests::destinationConflict_data()
{
    QTest::addColumn<BackupJob>("other");
    QTest::addColumn<bool>("conflicts");
    const BackupJob plain = makeJob(kJobA, QStringLiteral("drive"), QStringLiteral("Photos"));
    QTest::newRow("same folder, other case and slash") << makeJob(kJobB, QStringLiteral("drive"), QStringLiteral("photos/")) << true;
    QTest::newRow("inside the other's folder") << makeJob(kJobB, QStringLiteral("drive"), QStringLiteral("Photos/current")) << true;
    QTest::newRow("around the other's folder") << makeJob(kJobB, QStringLiteral("drive"), QStringLiteral("/")) << true;
    QTest::newRow("sibling sharing a prefix") << makeJob(kJobB, QStringLiteral("drive"), QStringLiteral("Photos2")) << false;
    QTest::newRow("remote differs in case") << makeJob(kJobB, QStringLiteral("Drive"), QStringLiteral("Photos")) << false;
    QTest::newRow("own stored copy") << makeJob(kJobA, QStringLiteral("drive"), QStringLiteral("Photos")) << false;
    QTest::newRow("encrypted vs plain") << encrypted(makeJob(kJobB), QStringLiteral("k"), QStringLiteral("Enc")) << false;
    QTest::newRow("encrypted root trims to nothing")
        << encrypted(makeJob(kJobB), QStringLiteral("k"), QStringLiteral(" / ")) << true;
}

void BackupModelTests::destinationConflict()
{
    QFETCH(BackupJob, other);
    QFETCH(bool, conflicts);
    const BackupJob job = makeJob();
    QCOMPARE(job.destinationConflict({other}).has_value(), conflicts);
    // Two encrypted jobs in one root and folder conflict whatever their password names.
    const BackupJob a = encrypted(makeJob(kJobA), QStringLiteral("Home"), QStringLiteral("Enc"));
    const BackupJob b = encrypted(makeJob(kJobB), QStringLiteral("Other"), QStringLiteral("/enc/"));
    QCOMPARE(a.destinationConflict({b}), std::optional<BackupJob>(b));
}

void BackupModelTests::passwordConflict_data()
{
    QTest::addColumn<BackupJob>("other");
    QTest::addColumn<bool>("conflicts");
    QTest::newRow("name differs in case") << encrypted(makeJob(kJobB), QStringLiteral("home"), QStringLiteral("backups ")) << true;
    QTest::newRow("same name with blanks") << encrypted(makeJob(kJobB), QStringLiteral("  Home\t"), QStringLiteral("backups")) << false;
    QTest::newRow("remote differs in case")
        << encrypted(makeJob(kJobB, QStringLiteral("GDrive")), QStringLiteral("Other"), QStringLiteral("Backups")) << false;
    QTest::newRow("other job not encrypted") << makeJob(kJobB, QStringLiteral("gdrive")) << false;
}

void BackupModelTests::passwordConflict()
{
    QFETCH(BackupJob, other);
    QFETCH(bool, conflicts);
    if (other.remoteName == QLatin1String("drive"))
        other.remoteName = QStringLiteral("gdrive");
    const BackupJob job = encrypted(makeJob(kJobA, QStringLiteral("gdrive")), QStringLiteral("Home"), QStringLiteral("/Backups/"));
    QCOMPARE(job.passwordConflict({other}).has_value(), conflicts);
    QVERIFY(!makeJob().passwordConflict({other}));
}

void BackupModelTests::routeSummaryAndNames()
{
    BackupJob job = makeJob();
    job.providerID = QStringLiteral("google-drive");
    job.accountLabel = QStringLiteral("Google Drive");
    QCOMPARE(job.routeSummary(), QStringLiteral("/home/me/Photos \u2192 Google Drive \u00B7 keeps all versions"));
    job.accountLabel = QStringLiteral("me@example.com");
    job.versionRetentionDays = 1;
    job = encrypted(job, QStringLiteral("k"), QStringLiteral("r"));
    QCOMPARE(job.routeSummary(), QStringLiteral("/home/me/Photos \u2192 Google Drive \u00B7 me@example.com \u00B7 encrypted "
                                                "\u00B7 keeps versions 1 day"));
    job.providerID = QStringLiteral("unknown");
    job.encryption.reset();
    job.versionRetentionDays = 30;
    QCOMPARE(job.routeSummary(), QStringLiteral("/home/me/Photos \u2192 drive \u00B7 me@example.com \u00B7 keeps versions 30 days"));
    QCOMPARE(BackupRetentionSection::summary(0), QStringLiteral("keeps all versions"));
    QCOMPARE(BackupRetentionSection::summary(-5), QStringLiteral("keeps all versions"));
    QCOMPARE(BackupJob::defaultName(QStringLiteral("/media/me/Photos Disk/2024")), QStringLiteral("2024"));
    QCOMPARE(BackupJob::defaultName(QStringLiteral("/media/me/Photos Disk/2024/")), QStringLiteral("2024"));
    QCOMPARE(BackupJob::defaultName(QStringLiteral("/")), QStringLiteral("Backup"));
}

void BackupModelTests::runnerBlockQuotesEveryValue()
{
    const BackupJob job = encrypted(makeJob(kJobA, QStringLiteral("it's")), QStringLiteral(" Disk's\nkey "), QStringLiteral("/Enc/"));
    const QStringList lines = BackupEncryption::runnerScriptSection(job, QStringLiteral("/opt/my rclone")).split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 39); // the name's own line feed adds two lines
    QCOMPARE(lines.at(1), QStringLiteral("# Disk's key \u2014 encryption password"));
    // Each keyring call has the runner's time limit, and running out of it
    // is told as such.
    QCOMPARE(lines.at(6), QStringLiteral("CRYPT_LISTING=\"$(keyring_tool search --all -- \\"));
    QCOMPARE(lines.at(7), QStringLiteral("  service 'org.corvane.Corvane.backup-crypt' \\"));
    QCOMPARE(lines.at(8), QStringLiteral("  account 'Disk'\\''s"));
    QCOMPARE(lines.at(9), QStringLiteral("key' 2>&1 >/dev/null)\" || CRYPT_STATUS=$?"));
    QCOMPARE(lines.at(10), QStringLiteral("[ \"$CRYPT_STATUS\" != 124 ] || refuse_silent_keyring"));
    QCOMPARE(lines.at(19), QStringLiteral("CRYPT_PLAIN=\"$(keyring_tool lookup -- \\"));
    QCOMPARE(lines.at(20), QStringLiteral("  service 'org.corvane.Corvane.backup-crypt' \\"));
    QCOMPARE(lines.at(21), QStringLiteral("  account 'Disk'\\''s"));
    QCOMPARE(lines.at(22), QStringLiteral("key' 2>/dev/null)\" || CRYPT_STATUS=$?"));
    QCOMPARE(lines.at(23), QStringLiteral("[ \"$CRYPT_STATUS\" != 124 ] || refuse_silent_keyring"));
    QCOMPARE(lines.at(28), QStringLiteral("RCLONE_CONFIG_QORBACKUPCRYPT_PASSWORD=\"$(printf '%s' \"$CRYPT_PLAIN\" | '/opt/my rclone' obscure - || true)\""));
    QCOMPARE(lines.at(36), QStringLiteral("export RCLONE_CONFIG_QORBACKUPCRYPT_REMOTE='it'\\''s:Enc'"));
}

void BackupModelTests::scheduleSummaryAndInterval_data()
{
    QTest::addColumn<BackupSchedule>("schedule");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("interval");
    using F = BackupSchedule::Frequency;
    QTest::newRow("hourly") << BackupSchedule{F::hourly, 9, 5, 3} << "Every hour, at 05 minutes past" << "Minute=5";
    QTest::newRow("daily") << BackupSchedule{F::daily, 7, 5, 3} << "Every day at 07:05" << "Hour=7 Minute=5";
    QTest::newRow("weekly 1 is Monday") << BackupSchedule{F::weekly, 23, 30, 1} << "Every Monday at 23:30" << "Hour=23 Minute=30 Weekday=1";
    QTest::newRow("weekly 0 is Sunday") << BackupSchedule{F::weekly, 8, 0, 0} << "Every Sunday at 08:00" << "Hour=8 Minute=0 Weekday=0";
    QTest::newRow("weekly 7 is Sunday") << BackupSchedule{F::weekly, 8, 0, 7} << "Every Sunday at 08:00" << "Hour=8 Minute=0 Weekday=7";
    QTest::newRow("weekly out of range") << BackupSchedule{F::weekly, 8, 0, -4} << "Every Sunday at 08:00" << "Hour=8 Minute=0 Weekday=-4";
}

void BackupModelTests::scheduleSummaryAndInterval()
{
    QFETCH(BackupSchedule, schedule);
    QFETCH(QString, summary);
    QFETCH(QString, interval);
    QCOMPARE(schedule.summary(), summary);
    QStringList entries;
    const auto map = schedule.calendarInterval();
    for (auto it = map.begin(); it != map.end(); ++it)
        entries << it.key() + QLatin1Char('=') + QString::number(it.value());
    QCOMPARE(entries.join(QLatin1Char(' ')), interval);
}

void BackupModelTests::scheduleJsonAndProblems()
{
    const BackupSchedule s{BackupSchedule::Frequency::weekly, 7, 30, 2};
    QCOMPARE(QString::fromStdString(os::json::dump(s.toJson())),
             QStringLiteral(R"({"frequency":"weekly","hour":7,"minute":30,"weekday":2})"));
    QCOMPARE(BackupSchedule::fromJson(s.toJson()), std::optional<BackupSchedule>(s));
    QVERIFY(!BackupSchedule::fromJson(parse(R"({"frequency":"daily","hour":"7","minute":30,"weekday":2})")));
    QCOMPARE(ScheduleProblem::notActive(QStringLiteral(" \n ")).message(),
             QStringLiteral("systemd did not load this backup's schedule, so it will not run on time."));
    QCOMPARE(ScheduleProblem::notActive(QStringLiteral("\nUnit not found.\n")).message(),
             QStringLiteral("systemd did not load this backup's schedule, so it will not run on time. (Unit not found.)"));
    QCOMPARE(ScheduleProblem::appMoved(QStringLiteral("/opt/corvane/bin/corvane")).message(),
             QStringLiteral("The schedule starts /opt/corvane/bin/corvane, which is no longer there. Move Corvane back "
                            "to where it was installed and open Backup again."));
}

void BackupModelTests::storeSaveRemoveAndStoredForm()
{
    TempHome home;
    os::UserDefaults defaults(home.file(QStringLiteral("defaults.json")));
    BackupJobStore store(defaults);
    BackupJob a = makeJob(kJobA);
    BackupJob b = makeJob(kJobB, QStringLiteral("drive"), QStringLiteral("Other"));
    store.save(a);
    store.save(b);
    a.name = QStringLiteral("Renamed");
    store.save(a);
    QCOMPARE(store.jobs().size(), std::size_t(2));
    QCOMPARE(store.jobs().front().name, QStringLiteral("Renamed"));

    const QDateTime when = QDateTime::fromSecsSinceEpoch(978307200 + 1000, QTimeZone::utc());
    store.recordOutcome(BackupOutcome{when, 3, 300, 1.5, true, {}, {}, true, {}}, kJobA);
    store.setExpectation(BackupExpectation{5, 500, 1, when}, kJobA);
    QCOMPARE(QString::fromUtf8(*defaults.data(BackupJobStore::outcomesKey)),
             QStringLiteral(R"(["0E4C4C3A-9F6B-4C31-8D5D-1B2A3C4D5E6F",{"date":1000,"filesTransferred":3,)"
                            R"("bytesTransferred":300,"duration":1.5,"succeeded":true,"countsRecorded":true}])"));

    BackupJobStore reread(defaults);
    QCOMPARE(reread.jobs(), store.jobs());
    QCOMPARE(reread.outcomes(), store.outcomes());
    QCOMPARE(reread.expectations(), store.expectations());

    store.remove(kJobA);
    BackupJobStore afterRemove(defaults);
    QCOMPARE(afterRemove.jobs().size(), std::size_t(1));
    QVERIFY(afterRemove.outcomes().isEmpty());
    QVERIFY(afterRemove.expectations().isEmpty());
}

// The window's store and the command line's are two processes over one file:
// a job the command line deleted took its outcome and expectation with it,
// and whatever the window records next must not bring them back.
void BackupModelTests::storeKeepsWhatAnotherProcessRemoved()
{
    TempHome home;
    const QString file = home.file(QStringLiteral("defaults.json"));
    const QDateTime when = QDateTime::fromSecsSinceEpoch(978307200 + 1000, QTimeZone::utc());
    const BackupOutcome outcome{when, 3, 300, 1.5, true, {}, {}, true, {}};
    const BackupExpectation expectation{5, 500, 1, when};
    {
        os::UserDefaults defaults(file);
        BackupJobStore setup(defaults);
        QVERIFY(setup.save(makeJob(kJobA)));
        QVERIFY(setup.save(makeJob(kJobB, QStringLiteral("drive"), QStringLiteral("Other"))));
        QVERIFY(setup.recordOutcome(outcome, kJobA));
        QVERIFY(setup.setExpectation(expectation, kJobA));
    }
    os::UserDefaults windowDefaults(file);
    BackupJobStore window(windowDefaults);
    QVERIFY(window.outcomes().contains(kJobA));
    {
        os::UserDefaults commandLineDefaults(file);
        BackupJobStore commandLine(commandLineDefaults);
        QVERIFY(commandLine.remove(kJobA));
    }
    // Each kind of write the window makes, one after the other.
    QVERIFY(window.recordOutcome(outcome, kJobB));
    QVERIFY(window.setExpectation(expectation, kJobB));
    QVERIFY(window.save(makeJob(kJobB, QStringLiteral("drive"), QStringLiteral("Renamed"))));

    os::UserDefaults reader(file);
    const BackupJobStore stored(reader);
    QCOMPARE(stored.jobs().size(), std::size_t(1));
    QVERIFY(!stored.outcomes().contains(kJobA));
    QVERIFY(!stored.expectations().contains(kJobA));
    QVERIFY(stored.outcomes().contains(kJobB));
    QVERIFY(stored.expectations().contains(kJobB));
    QVERIFY(!window.outcomes().contains(kJobA));
    QVERIFY(!window.expectations().contains(kJobA));
}

// The window records outcomes every few seconds; with the settings file held
// by another process (a --backup- verb, a slow home folder) it goes on at
// once, and the record lands once the file is free.
void BackupModelTests::storeWritesInTheBackground()
{
    TempHome home;
    const QString file = home.file(QStringLiteral("defaults.json"));
    os::UserDefaults defaults(file);
    BackupJobStore store(defaults);
    store.setWritesInBackground(true);
    QVERIFY(store.save(makeJob(kJobA)));
    QVERIFY(defaults.waitForPendingWrites());
    const BackupOutcome outcome{QDateTime::fromSecsSinceEpoch(978307200 + 1000, QTimeZone::utc()), 3, 300, 1.5,
                                true, {}, {}, true, {}};
    {
        QLockFile held(file + QStringLiteral(".lock"));
        QVERIFY(held.tryLock(0));
        QVERIFY(store.recordOutcome(outcome, kJobA));
        QCOMPARE(store.outcomes().value(kJobA), outcome);
        os::UserDefaults other(file);
        QVERIFY(!other.contains(BackupJobStore::outcomesKey));
    }
    QTRY_VERIFY_WITH_TIMEOUT(os::UserDefaults(file).contains(BackupJobStore::outcomesKey), 30000);
    os::UserDefaults reader(file);
    QCOMPARE(BackupJobStore(reader).outcomes().value(kJobA), outcome);

    // A record that cannot land is told.
    QSignalSpy failed(&store, &BackupJobStore::writeFailed);
    const QString folder = QFileInfo(file).absolutePath() + QStringLiteral("/blocked");
    QVERIFY(QFile(folder).open(QIODevice::WriteOnly));
    os::UserDefaults blocked(folder + QStringLiteral("/defaults.json"));
    BackupJobStore unwritable(blocked);
    unwritable.setWritesInBackground(true);
    QSignalSpy told(&unwritable, &BackupJobStore::writeFailed);
    QVERIFY(unwritable.recordOutcome(outcome, kJobA));
    QTRY_VERIFY_WITH_TIMEOUT(!told.isEmpty(), 30000);
    QVERIFY(told.first().first().toString().startsWith(QStringLiteral("Couldn't save the stored results of the last backup runs")));
    QCOMPARE(failed.count(), 0);
}

void BackupModelTests::storeMigratesLegacyJob()
{
    TempHome home;
    os::UserDefaults defaults(home.file(QStringLiteral("defaults.json")));
    const QByteArray legacy = os::json::dumpBytes(makeJob().toJson());
    defaults.set(BackupJobStore::legacyJobKey, legacy);
    defaults.set(BackupJobStore::legacyLastRunKey, QStringLiteral("x"));
    {
        BackupJobStore store(defaults);
        QCOMPARE(store.jobs().size(), std::size_t(1));
        QVERIFY(!defaults.contains(BackupJobStore::legacyJobKey));
        QVERIFY(!defaults.contains(BackupJobStore::legacyLastRunKey));
        QVERIFY(defaults.contains(BackupJobStore::jobsKey));
    }
    // The window's store moves it without waiting on a held settings file;
    // the old record leaves the file with, never before, the new one.
    {
        const QString path = home.file(QStringLiteral("window.json"));
        os::UserDefaults window(path);
        QVERIFY(window.set(BackupJobStore::legacyJobKey, legacy));
        QLockFile held(path + QStringLiteral(".lock"));
        QVERIFY(held.tryLock(0));
        BackupJobStore store(window, true);
        QCOMPARE(store.jobs().size(), std::size_t(1));
        QVERIFY(!window.contains(BackupJobStore::legacyJobKey));
        QVERIFY(os::UserDefaults(path).contains(BackupJobStore::legacyJobKey));
        QVERIFY(!os::UserDefaults(path).contains(BackupJobStore::jobsKey));
        held.unlock();
        QVERIFY(window.waitForPendingWrites());
        QVERIFY(!os::UserDefaults(path).contains(BackupJobStore::legacyJobKey));
        os::UserDefaults reread(path);
        QCOMPARE(BackupJobStore(reread).jobs().size(), std::size_t(1));
    }
    // An undecodable legacy job stays where it is.
    os::UserDefaults other(home.file(QStringLiteral("other.json")));
    other.set(BackupJobStore::legacyJobKey, QByteArray("{broken"));
    BackupJobStore store(other);
    QVERIFY(store.jobs().empty());
    QVERIFY(other.contains(BackupJobStore::legacyJobKey));
}

void BackupModelTests::storeKeepsUndecodableDataAside()
{
    TempHome home;
    const QString path = home.file(QStringLiteral("Corvane/defaults.json"));
    os::UserDefaults defaults(path);
    // One bad record makes the whole list unreadable.
    const QByteArray stored = R"([{"id":"0E4C4C3A-9F6B-4C31-8D5D-1B2A3C4D5E6F","name":"A","sourcePath":"/a","remoteName":"r","remoteFolder":"f"},{"id":1}])";
    defaults.set(BackupJobStore::jobsKey, stored);
    defaults.set(BackupConnectionStore::key, QByteArray("not json"));
    BackupJobStore store(defaults);
    QVERIFY(store.jobs().empty());
    // The job list is kept aside at once, so where it is can be told; the
    // connections only before they are replaced.
    const QStringList atStart =
        QDir(home.file(QStringLiteral("Corvane"))).entryList({QStringLiteral("*undecodable*")}, QDir::Files);
    QCOMPARE(atStart.size(), 1);
    QVERIFY(atStart.first().startsWith(BackupJobStore::jobsKey + QStringLiteral("-undecodable-")));
    QCOMPARE(store.unreadableJobList(),
             QStringLiteral("The list of backup jobs in “%1” couldn't be read. A copy was kept as “%2”.")
                 .arg(path, home.file(QStringLiteral("Corvane/")) + atStart.value(0)));
    // Read again, the same copy serves.
    QCOMPARE(BackupJobStore(defaults).unreadableJobList(), store.unreadableJobList());
    store.save(makeJob(kJobB));
    store.save(makeJob(kJobB));
    BackupConnectionStore connections(defaults);
    connections.add(BackupConnection{QStringLiteral("s3"), QStringLiteral("s3-1"), QStringLiteral("label"), QDateTime::currentDateTimeUtc()});

    const QStringList kept = QDir(home.file(QStringLiteral("Corvane"))).entryList({QStringLiteral("*undecodable*")}, QDir::Files, QDir::Name);
    QCOMPARE(kept.size(), 2); // once per key, not once per write
    QFile jobsCopy(home.file(QStringLiteral("Corvane/")) + kept.filter(BackupJobStore::jobsKey).value(0));
    QVERIFY(jobsCopy.open(QIODevice::ReadOnly));
    QCOMPARE(jobsCopy.readAll(), stored);
    QFile log(home.file(QStringLiteral(".local/state/Corvane/backup.log")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().contains("The stored list of backup jobs could not be read, so it was kept as"));
}

void BackupModelTests::health_data()
{
    QTest::addColumn<qint64>("age");
    QTest::addColumn<BackupOutcome>("outcome");
    QTest::addColumn<int>("frequency"); // -1: no schedule
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("message");
    using K = BackupJobStore::Health::Kind;
    const BackupOutcome ok{{}, 1, 1, 1, true, {}, {}, {}, {}};
    BackupOutcome skipped = ok;
    skipped.skipped = true;
    BackupOutcome access = ok;
    access.needsAccess = true;
    BackupOutcome failed = ok;
    failed.succeeded = false;
    const int daily = int(BackupSchedule::Frequency::daily);
    QTest::newRow("daily at the limit") << qint64(172800) << ok << daily << int(K::healthy) << QString();
    QTest::newRow("daily one second late") << qint64(172801) << ok << daily << int(K::behind) << "Last ran 2 days ago";
    QTest::newRow("hourly late") << qint64(10801) << ok << int(BackupSchedule::Frequency::hourly) << int(K::behind) << "Last ran 3 hours ago";
    QTest::newRow("weekly in time") << qint64(777600) << ok << int(BackupSchedule::Frequency::weekly) << int(K::healthy) << QString();
    QTest::newRow("no schedule, a year ago") << qint64(365 * 86400) << ok << -1 << int(K::healthy) << QString();
    QTest::newRow("skipped wins") << qint64(0) << skipped << -1 << int(K::behind) << "Skipped \u2014 another backup is running.";
    QTest::newRow("access wins over success") << qint64(0) << access << daily << int(K::needsAccess)
                                              << "Corvane can't read the backup drive \u2014 check its file permissions, then open Corvane.";
    QTest::newRow("failed without message") << qint64(0) << failed << daily << int(K::failed) << "The last run didn't finish.";
}

void BackupModelTests::health()
{
    QFETCH(qint64, age);
    QFETCH(BackupOutcome, outcome);
    QFETCH(int, frequency);
    QFETCH(int, kind);
    QFETCH(QString, message);
    TempHome home;
    os::UserDefaults defaults(home.file(QStringLiteral("defaults.json")));
    BackupJobStore store(defaults);
    BackupJob job = makeJob();
    if (frequency >= 0)
        job.schedule = BackupSchedule{BackupSchedule::Frequency(frequency), 1, 0, 1};
    QCOMPARE(store.health(job).kind, BackupJobStore::Health::Kind::neverRun);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    outcome.date = now.addSecs(-age);
    store.recordOutcome(outcome, job.id);
    const auto health = store.health(job, now);
    QCOMPARE(int(health.kind), kind);
    QCOMPARE(health.message, message);
}

void BackupModelTests::durationText_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("59.9") << 59.9 << "59 s";
    QTest::newRow("60") << 60.0 << "1 min";
    QTest::newRow("61") << 61.0 << "1 min 1 s";
    QTest::newRow("3599") << 3599.0 << "59 min 59 s";
    QTest::newRow("3600") << 3600.0 << "1 h 0 min";
    QTest::newRow("7260") << 7260.0 << "2 h 1 min";
    QTest::newRow("not a number") << std::nan("") << "\u2014";
}

void BackupModelTests::durationText()
{
    QFETCH(double, seconds);
    QFETCH(QString, text);
    BackupOutcome o;
    o.duration = seconds;
    QCOMPARE(o.durationText(), text);
}

void BackupModelTests::connectionStore()
{
    TempHome home;
    os::UserDefaults defaults(home.file(QStringLiteral("defaults.json")));
    const QDateTime when = QDateTime::fromSecsSinceEpoch(978307200 + 5, QTimeZone::utc());
    BackupConnectionStore store(defaults);
    store.add({QStringLiteral("google-drive"), QStringLiteral("gdrive"), QStringLiteral("Google Drive"), when});
    store.add({QStringLiteral("s3"), QStringLiteral("s3-1"), QStringLiteral("key ···ABCD"), when});
    store.add({QStringLiteral("google-drive"), QStringLiteral("gdrive"), QStringLiteral("New"), when});
    QCOMPARE(store.connections().size(), std::size_t(2));
    QCOMPARE(store.connections().back().accountLabel, QStringLiteral("New"));
    QCOMPARE(store.connections(QStringLiteral("s3")).size(), std::size_t(1));
    QCOMPARE(QString::fromUtf8(*defaults.data(BackupConnectionStore::key)),
             QStringLiteral(R"([{"providerID":"s3","remoteName":"s3-1","accountLabel":"key ···ABCD","connectedAt":5},)"
                            R"({"providerID":"google-drive","remoteName":"gdrive","accountLabel":"New","connectedAt":5}])"));

    defaults.remove(QStringLiteral("marker"));
    const QByteArray before = *defaults.data(BackupConnectionStore::key);
    store.prune({QStringLiteral("gdrive"), QStringLiteral("s3-1"), QStringLiteral("extra")});
    QCOMPARE(*defaults.data(BackupConnectionStore::key), before);
    store.prune({});
    QCOMPARE(QString::fromUtf8(*defaults.data(BackupConnectionStore::key)), QStringLiteral("[]"));
    QCOMPARE(BackupConnectionStore(defaults).connections().size(), std::size_t(0));
}

// Every store write says whether it landed; a job whose approval could not
// be saved is not approved.
void BackupModelTests::failedWritesAreReported()
{
    TempHome home;
    home.write(QStringLiteral("blocker"), "a file where the defaults folder should be");
    os::UserDefaults defaults(home.file(QStringLiteral("blocker/defaults.json")));
    const QDateTime when = QDateTime::fromSecsSinceEpoch(978307200 + 5, QTimeZone::utc());

    BackupConnectionStore connections(defaults);
    QVERIFY(!connections.add({QStringLiteral("s3"), QStringLiteral("s3-1"), QStringLiteral("key"), when}));
    QVERIFY(!connections.remove(QStringLiteral("s3-1")));
    BackupKeyReminder reminder(defaults);
    QVERIFY(!reminder.remember(QStringLiteral("Photos key")));
    // The command line's step writes before it returns, and says so on standard error.
    {
        const QString standard = os::UserDefaults::standardFilePath();
        QVERIFY(os::UserDefaults::standard().waitForPendingWrites());
        QFile::remove(standard);
        QVERIFY(QDir().mkpath(standard)); // a folder where the file should be
        QTest::ignoreMessage(QtWarningMsg,
                             "Couldn't add \u201CPhotos key\u201D to the passwords waiting for a saved copy: the settings "
                             "file is busy or can't be written. Keep a copy of that password now; Corvane may not "
                             "remind you later.");
        BackupEncryptionSetup::defaultSteps().remember(QStringLiteral(" Photos key "));
        QVERIFY(QDir(standard).removeRecursively());
    }
    BackupJobStore jobs(defaults);
    BackupJob job = makeJob();
    QVERIFY(!jobs.save(job));
    QVERIFY(!jobs.recordOutcome(BackupOutcome{}, job.id));
    // The backup log says so.
    QFile log(os::Paths::logs() + QStringLiteral("/backup.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(QString::fromUtf8(log.readAll()).contains(QStringLiteral("Couldn't save the stored list of backup jobs")));

    // Approving a drive whose record can't be saved fails and leaves the old ID.
    const QString drive = home.file(QStringLiteral("media/Disk"));
    home.write(QStringLiteral("media/Disk/Photos/a.jpg"), "x");
    job.name = QStringLiteral("Photos");
    job.sourcePath = drive + QStringLiteral("/Photos");
    job.sourceVolumeID = QStringLiteral("OLD");
    (void)jobs.save(job);
    int refreshed = 0;
    const auto approval = BackupDiskApproval::approve(job.id, jobs, [&](const BackupJob&) -> std::optional<QString> { ++refreshed; return std::nullopt; },
                                                      {home.file(QStringLiteral("media"))},
                                                      fakeLookups({drive}, QStringLiteral("ABCD-EF01")));
    QVERIFY(!approval);
    QCOMPARE(approval.error().message(),
             QString::fromUtf8("Couldn't save the backup “Photos”, so this disk was not approved. Try again."));
    QCOMPARE(jobs.job(job.id)->sourceVolumeID, std::optional<QString>(QStringLiteral("OLD")));
    QCOMPARE(refreshed, 0);
}

void BackupModelTests::accountLabels_data()
{
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QVariantMap>("values");
    QTest::addColumn<QString>("label");
    QTest::newRow("sign-in") << "dropbox" << QVariantMap{} << "Dropbox";
    QTest::newRow("key of 4") << "s3" << QVariantMap{{"access_key_id", "ABCD"}} << "Amazon S3";
    QTest::newRow("key of 20") << "s3" << QVariantMap{{"access_key_id", "AKIAIOSFODNN7EXAMPLE"}} << "key \u00B7\u00B7\u00B7MPLE";
    QTest::newRow("b2 account") << "backblaze" << QVariantMap{{"account", "0051234567"}} << "key \u00B7\u00B7\u00B74567";
    QTest::newRow("user and url") << "webdav" << QVariantMap{{"user", "bob"}, {"url", "https://dav.example.com/x"}}
                                  << "bob@https://dav.example.com/x";
    QTest::newRow("url alone") << "webdav" << QVariantMap{{"url", "https://dav.example.com"}} << "https://dav.example.com";
    QTest::newRow("password in the address")
        << "webdav" << QVariantMap{{"user", "bob"}, {"url", "https://bob:s3cret@dav.example.com/x@y"}}
        << "bob@https://dav.example.com/x@y";
    QTest::newRow("password in a bare host") << "sftp" << QVariantMap{{"host", "bob:s3cret@server"}} << "server";
}

void BackupModelTests::accountLabels()
{
    QFETCH(QString, provider);
    QFETCH(QVariantMap, values);
    QFETCH(QString, label);
    QMap<QString, QString> credentials;
    for (auto it = values.begin(); it != values.end(); ++it)
        credentials.insert(it.key(), it.value().toString());
    QCOMPARE(BackupProvider::provider(provider)->accountLabel(credentials), label);
}

void BackupModelTests::unlinkWarning()
{
    const BackupConnection c{QStringLiteral("google-drive"), QStringLiteral("gdrive"), QStringLiteral("x"), {}};
    const QString first = QStringLiteral("Its sign-in is removed from this computer. Files already backed up stay in the cloud and are not touched.");
    QCOMPARE(c.unlinkWarning({makeJob(kJobA, QStringLiteral("other"))}, {}), first);
    BackupJob a = makeJob(kJobA, QStringLiteral("gdrive"));
    a.name = QStringLiteral("A");
    BackupJob b = makeJob(kJobB, QStringLiteral("gdrive"));
    b.name = QStringLiteral("B");
    QCOMPARE(c.unlinkWarning({a, b}, {QStringLiteral("the label")}),
             first + QStringLiteral("\n\n2 backups use this account and can't run until you pick another one: A, B. A "
                                    "scheduled run against it will fail and notify you.\n\nAnother scheduled job on "
                                    "this computer also uses this sign-in and will fail once it's gone: the label. "
                                    "You'll be asked whether to remove it next."));
    QCOMPARE(c.unlinkWarning({a}, {QStringLiteral("x"), QStringLiteral("y")}),
             first + QStringLiteral("\n\n1 backup uses this account and can't run until you pick another one: A. A "
                                    "scheduled run against it will fail and notify you.\n\n2 other scheduled jobs on "
                                    "this computer also use this sign-in and will fail once it's gone: x, y. You'll be "
                                    "asked whether to remove them next."));
}

void BackupModelTests::providerCatalogue()
{
    QCOMPARE(BackupProvider::all().size(), std::size_t(19));
    QCOMPARE(&BackupProvider::all(), &BackupProvider::all());
    QCOMPARE(BackupProvider::provider(QStringLiteral("google-drive")), &BackupProvider::all().front());
    for (const char* id : {"Google-Drive", " google-drive", "google-drive ", ""})
        QVERIFY(!BackupProvider::provider(QString::fromLatin1(id)));
    QCOMPARE(BackupProvider::provider(QStringLiteral("s3"))->displayName, QStringLiteral("Amazon S3"));
    const auto groups = BackupProvider::groupedByAuthentication();
    QCOMPARE(groups.size(), std::size_t(3));
    QCOMPARE(groups[0].second.size(), std::size_t(10));
    QCOMPARE(groups[1].second.front().id, QStringLiteral("s3"));
    QCOMPARE(groups[2].second.back().id, QStringLiteral("nextcloud"));
    QCOMPARE(groups[2].first, BackupProvider::Authentication::serverCredentials);
    QCOMPARE(os::fromRawValue<BackupProvider::Authentication>(u"accessKey"), BackupProvider::Authentication::accessKey);
    QVERIFY(!os::fromRawValue<BackupProvider::Authentication>(u"AccessKey"));
}

void BackupModelTests::credentialFields()
{
    QVERIFY(CredentialField::fields(QStringLiteral("google-drive")).empty());
    QVERIFY(!CredentialField::helpText(QStringLiteral("icloud")));
    QCOMPARE(CredentialField::fields(QStringLiteral("s3")).front().label, QStringLiteral("Access key ID"));
    QCOMPARE(CredentialField::fields(QStringLiteral("wasabi")).front().label, QStringLiteral("Access key"));
    QCOMPARE(CredentialField::fields(QStringLiteral("oracle")).at(2).defaultValue, QString());
    QStringList optional;
    for (const BackupProvider& p : BackupProvider::all()) {
        for (const CredentialField& f : CredentialField::fields(p.id)) {
            if (!f.isRequired)
                optional << p.id + QLatin1Char('.') + f.rcloneKey + QLatin1Char('=') + f.defaultValue;
        }
    }
    QCOMPARE(optional, QStringList({"sftp.port=22", "smb.domain=WORKGROUP"}));

    // One rule decides "filled" and the value handed on; secrets keep their spaces.
    const auto sftp = CredentialField::fields(QStringLiteral("sftp"));
    QMap<QString, QString> values;
    CredentialField::applyDefaults(sftp, values);
    QCOMPARE(values, (QMap<QString, QString>{{"port", "22"}}));
    QVERIFY(CredentialField::isMissingRequired(sftp, values));
    values = {{"host", "  server \n"}, {"user", "   "}, {"pass", " pw \r\n"}, {"port", ""}};
    QVERIFY(CredentialField::isMissingRequired(sftp, values));
    values[QStringLiteral("user")] = QStringLiteral(" bob");
    QVERIFY(!CredentialField::isMissingRequired(sftp, values));
    QCOMPARE(CredentialField::trimmedValues(sftp, values),
             (QMap<QString, QString>{{"host", "server"}, {"user", "bob"}, {"pass", " pw "}}));
    values[QStringLiteral("pass")] = QStringLiteral("\n");
    QVERIFY(CredentialField::isMissingRequired(sftp, values));
    QVERIFY(!CredentialField::trimmedValues(sftp, values).contains(QStringLiteral("pass")));
    // A value of spaces is kept by applyDefaults.
    values = {{"port", " "}};
    CredentialField::applyDefaults(sftp, values);
    QCOMPARE(values.value(QStringLiteral("port")), QStringLiteral(" "));
}

void BackupModelTests::keyReminder()
{
    TempHome home;
    os::UserDefaults defaults(home.file(QStringLiteral("defaults.json")));
    BackupKeyReminder reminder(defaults);
    reminder.remember(QStringLiteral("  Home  "));
    reminder.remember(QStringLiteral("Home"));
    QCOMPARE(reminder.names(), QStringList{QStringLiteral("Home")});
    QVERIFY(reminder.isAwaitingConfirmation(encrypted(makeJob(), QStringLiteral("Home\t"), QStringLiteral("r"))));
    QVERIFY(!reminder.isAwaitingConfirmation(makeJob()));
    reminder.confirmSaved(QStringLiteral("Home "));
    QVERIFY(reminder.names().isEmpty());
    QVERIFY(defaults.contains(BackupKeyReminder::key));
    defaults.set(BackupKeyReminder::key, QVariantList{1, 2});
    QVERIFY(reminder.names().isEmpty());
}

namespace {

// Device numbers by path prefix: paths under a "drive" folder get their own device.
BackupSourceGuard::Lookups fakeLookups(const QStringList& drives, const QString& uuid)
{
    return {[drives](const QString& path) -> std::optional<quint64> {
                if (!QFileInfo::exists(path))
                    return std::nullopt;
                for (int i = 0; i < drives.size(); ++i) {
                    if (path == drives.at(i) || path.startsWith(drives.at(i) + QLatin1Char('/')))
                        return quint64(100 + i);
                }
                return quint64(1);
            },
            [uuid](const QString&) -> std::optional<QString> {
                if (uuid.isEmpty())
                    return std::nullopt;
                return uuid;
            },
            [drives](const QString& path) -> std::optional<QString> {
                for (const QString& drive : drives) {
                    if (path == drive || path.startsWith(drive + QLatin1Char('/')))
                        return drive;
                }
                return QStringLiteral("/");
            }};
}

// Lookups over a mountinfo table: the drive is the mount holding the path.
BackupSourceGuard::Lookups tableLookups(const QString& mountinfo, const QString& uuid)
{
    auto lookups = fakeLookups({}, uuid);
    lookups.mountPoint = [mountinfo](const QString& path) { return BackupSourceGuard::mountPoint(path, mountinfo); };
    return lookups;
}

} // namespace

void BackupModelTests::guardVerdicts()
{
    using V = BackupSourceGuard::Verdict;
    TempHome home;
    const QString media = home.file(QStringLiteral("media"));
    const QString drive = media + QStringLiteral("/Backup Disk");
    QDir().mkpath(drive + QStringLiteral("/Photos"));
    const auto lookups = fakeLookups({drive}, QStringLiteral("ABCD-EF01"));
    const QStringList folders = {media + QLatin1Char('/')};

    QCOMPARE(BackupSourceGuard::verdict(home.write(QStringLiteral("file"), "x"), {}, folders, lookups), V::missing());
    QCOMPARE(BackupSourceGuard::verdict(home.file(QStringLiteral("nothing")), {}, folders, lookups), V::missing());
    // Bookkeeping alone, including what a fresh Linux drive holds, counts as empty.
    for (const char* name : {".DS_Store", ".Spotlight-V100", "lost+found", ".Trash-1000"}) {
        if (QString::fromLatin1(name).startsWith(QLatin1String(".Trash")) || QString::fromLatin1(name) == QLatin1String("lost+found"))
            QDir().mkpath(drive + QStringLiteral("/Photos/") + QString::fromLatin1(name));
        else
            home.write(QStringLiteral("media/Backup Disk/Photos/") + QString::fromLatin1(name), "x");
    }
    const QString source = drive + QStringLiteral("/Photos");
    QCOMPARE(BackupSourceGuard::verdict(source, {}, folders, lookups), V::empty());
    home.write(QStringLiteral("media/Backup Disk/Photos/.Trash-x"), "real file");
    QCOMPARE(BackupSourceGuard::verdict(source, {}, folders, lookups), V::ready());
    // The expected UUID compares in upper case; an empty one is not checked.
    QCOMPARE(BackupSourceGuard::verdict(source, QStringLiteral("abcd-ef01"), folders, lookups), V::ready());
    QCOMPARE(BackupSourceGuard::verdict(source, QString(), folders, fakeLookups({drive}, {})), V::ready());
    QCOMPARE(BackupSourceGuard::verdict(source, QStringLiteral("1111-2222"), folders, lookups),
             V::wrongVolume(drive, QStringLiteral("1111-2222"), QStringLiteral("ABCD-EF01")));
    QCOMPARE(BackupSourceGuard::verdict(source, QStringLiteral("abcd-ef01"), folders, fakeLookups({drive}, {})),
             V::wrongVolume(drive, QStringLiteral("ABCD-EF01"), std::nullopt));
    // A leftover folder on the same device as the volumes folder.
    QCOMPARE(BackupSourceGuard::verdict(source, {}, folders, fakeLookups({}, {})), V::notMounted(drive));
    // A source outside every volumes folder, on no drive of its own, is
    // ready when no drive was recorded for it; when one was, the drive is
    // gone and this is the folder left where it was mounted, wherever that was.
    QDir().mkpath(home.file(QStringLiteral("Documents/x")));
    QCOMPARE(BackupSourceGuard::verdict(home.file(QStringLiteral("Documents")), {}, folders, fakeLookups({}, {})), V::ready());
    QCOMPARE(BackupSourceGuard::verdict(home.file(QStringLiteral("Documents")), QStringLiteral("1111"), folders, fakeLookups({}, {})),
             V::notMounted(QFileInfo(home.file(QStringLiteral("Documents"))).canonicalFilePath()));
}

// Drives are found from the mount that holds the source, wherever it is
// mounted; only the root and home file systems are never a drive.
void BackupModelTests::guardFollowsTheMountTable()
{
    using V = BackupSourceGuard::Verdict;
    TempHome home;
    const QString mnt = home.file(QStringLiteral("mnt"));
    const QString data = home.file(QStringLiteral("data"));
    const QString srv = home.file(QStringLiteral("srv/x"));
    home.write(QStringLiteral("mnt/photos/a.jpg"), "x");
    home.write(QStringLiteral("data/photos/a.jpg"), "x");
    home.write(QStringLiteral("srv/x/photos/a.jpg"), "x");
    home.write(QStringLiteral("Documents/a.txt"), "x");
    home.write(QStringLiteral("mountinfo"),
               ("22 1 0:21 / / rw - ext4 /dev/root rw\n"
                "90 22 8:1 / " + mnt.toUtf8() + " rw - ext4 /dev/sdz1 rw\n"
                "91 22 8:2 / " + data.toUtf8() + " rw - ext4 /dev/sdz2 rw\n"
                "92 22 8:3 / " + srv.toUtf8() + " rw - ext4 /dev/sdz3 rw\n"));
    const auto lookups = tableLookups(home.file(QStringLiteral("mountinfo")), QStringLiteral("ABCD-EF01"));
    const QStringList folders = {mnt};

    // A drive mounted at the volumes folder itself is mounted.
    QCOMPARE(BackupSourceGuard::verdict(mnt + QStringLiteral("/photos"), {}, folders, lookups), V::ready());
    // Drives elsewhere are checked for their identity.
    QCOMPARE(BackupSourceGuard::verdict(data + QStringLiteral("/photos"), QStringLiteral("1111"), folders, lookups),
             V::wrongVolume(data, QStringLiteral("1111"), QStringLiteral("ABCD-EF01")));
    QCOMPARE(BackupSourceGuard::verdict(srv + QStringLiteral("/photos"), QStringLiteral("abcd-ef01"), folders, lookups),
             V::ready());
    // The home folder's own file system is no drive: a folder there is
    // ready, unless a drive was recorded for it (it is then the folder left
    // where that drive was mounted).
    QCOMPARE(BackupSourceGuard::verdict(home.file(QStringLiteral("Documents")), {}, folders, lookups), V::ready());
    QCOMPARE(BackupSourceGuard::verdict(home.file(QStringLiteral("Documents")), QStringLiteral("1111"), folders, lookups),
             V::notMounted(QFileInfo(home.file(QStringLiteral("Documents"))).canonicalFilePath()));
    QCOMPARE(BackupSourceGuard::driveRoot(home.file(QStringLiteral("Documents")), lookups), std::nullopt);
    // The system's own table, which tells no size before it is read.
    QCOMPARE(BackupSourceGuard::mountPoint(QStringLiteral("/proc/self")), std::optional<QString>(QStringLiteral("/proc")));

    // And a drive anywhere can be approved.
    os::UserDefaults defaults(home.file(QStringLiteral("defaults.json")));
    BackupJobStore store(defaults);
    BackupJob job = makeJob();
    job.sourcePath = srv + QStringLiteral("/photos");
    QVERIFY(store.save(job));
    const auto approved = BackupDiskApproval::approve(kJobA, store, {}, folders, lookups);
    QVERIFY2(approved, qPrintable(approved ? QString() : approved.error().message()));
    QCOMPARE(approved->recorded, std::optional<QString>(QStringLiteral("ABCD-EF01")));
}

void BackupModelTests::guardVolumes()
{
    QCOMPARE(BackupSourceGuard::volumeRoot(QStringLiteral("/media/me/Disk/a/b"), QStringLiteral("/media/me/")),
             std::optional<QString>(QStringLiteral("/media/me/Disk")));
    QCOMPARE(BackupSourceGuard::volumeRoot(QStringLiteral("/MEDIA/me/Disk"), QStringLiteral("/media/me")),
             std::optional<QString>(QStringLiteral("/media/me/Disk")));
    QVERIFY(!BackupSourceGuard::volumeRoot(QStringLiteral("/media/me"), QStringLiteral("/media/me")));
    QVERIFY(!BackupSourceGuard::volumeRoot(QStringLiteral("/media/meX/Disk"), QStringLiteral("/media/me")));
    qputenv("USER", "someone");
    QCOMPARE(BackupSourceGuard::volumesDirectories(),
             QStringList({"/media/someone", "/run/media/someone", "/mnt"}));
    QCOMPARE(BackupSourceGuard::volumeRoot(QStringLiteral("/mnt/usb/x"), BackupSourceGuard::volumesDirectories()),
             std::optional<QString>(QStringLiteral("/mnt/usb")));
}

void BackupModelTests::guardMessages()
{
    using V = BackupSourceGuard::Verdict;
    const QString src = QStringLiteral("/media/me/Disk/Photos");
    QVERIFY(!V::ready().message(src));
    QCOMPARE(*V::missing().message(src), QStringLiteral("/media/me/Disk/Photos isn't available \u2014 is the drive plugged in?"));
    QCOMPARE(*V::empty().message(src),
             QStringLiteral("The folder to back up is empty, so the backup was not run \u2014 an empty source would move the "
                            "whole backup into its versions folder. Check that the right drive is plugged in."));
    QCOMPARE(*V::notMounted(QStringLiteral("/media/me/Disk")).message(src),
             QStringLiteral("/media/me/Disk is a plain folder, not a mounted drive, so the backup was not run. Plug the "
                            "drive in (or remove the leftover folder) and try again."));
    QCOMPARE(*V::wrongVolume(QStringLiteral("/media/me/Disk"), QStringLiteral("A"), {}).message(src),
             QStringLiteral("The drive at /media/me/Disk is not the one this backup was made from (its volume ID is "
                            "different), so the backup was not run \u2014 it would replace the backup with another "
                            "disk's files. Plug in the original drive \u2014 or, if you replaced or reformatted it on "
                            "purpose, choose \u201CUse this disk from now on\u201D on the backup's card."));
    BackupJob job = makeJob();
    job.name = QStringLiteral("Photos");
    job.sourcePath = QStringLiteral("/media/") + qEnvironmentVariable("USER") + QStringLiteral("/Disk/Photos");
    QCOMPARE(BackupDiskApproval::wrongDriveText(job),
             QStringLiteral("The drive at /media/") + qEnvironmentVariable("USER")
                 + QStringLiteral("/Disk is not the one this backup was made from, so it will not run. If you replaced "
                                  "or reformatted that drive on purpose, approve this one."));
    QCOMPARE(BackupDiskApproval::confirmationText(job),
             QStringLiteral("Only do this if you replaced or reformatted the drive on purpose \u2014 for example, you "
                            "restored it onto a new disk. From the next run, \u201CPhotos\u201D backs up the disk "
                            "plugged in now. Anything in the backup that this disk no longer has moves to the versions "
                            "folder; nothing in the cloud is deleted or moved by this step. If you did not change the "
                            "drive, cancel and plug in the original one."));
}

void BackupModelTests::volumeUUIDFromTables()
{
    TempHome home;
    const QString mnt = home.file(QStringLiteral("mnt/My Disk"));
    QDir().mkpath(mnt + QStringLiteral("/sub"));
    home.write(QStringLiteral("dev/sdz1"), "");
    QDir().mkpath(home.file(QStringLiteral("dev/disk/by-uuid")));
    QFile::link(QStringLiteral("../../sdz1"), home.file(QStringLiteral("dev/disk/by-uuid/1a2b-3c4d")));
    QString escaped = mnt;
    escaped.replace(QLatin1Char(' '), QStringLiteral("\\040"));
    home.write(QStringLiteral("mountinfo"),
               ("22 1 0:21 / / rw - ext4 /dev/root rw\n"
                "90 22 8:1 / " + escaped.toUtf8() + " rw,nosuid - vfat " + home.file(QStringLiteral("dev/sdz1")).toUtf8() + " rw\n"));
    QCOMPARE(BackupSourceGuard::volumeUUID(mnt + QStringLiteral("/sub"), home.file(QStringLiteral("mountinfo")),
                                           home.file(QStringLiteral("dev/disk/by-uuid")), false),
             std::optional<QString>(QStringLiteral("1A2B-3C4D")));
    QVERIFY(!BackupSourceGuard::volumeUUID(home.file(QStringLiteral("dev")), home.file(QStringLiteral("mountinfo")),
                                           home.file(QStringLiteral("dev/disk/by-uuid")), false));
}

void BackupModelTests::diskApproval()
{
    using F = BackupDiskApproval::Failure;
    TempHome home;
    os::UserDefaults defaults(home.file(QStringLiteral("defaults.json")));
    BackupJobStore store(defaults);
    const QString media = home.file(QStringLiteral("media"));
    const QString drive = media + QStringLiteral("/Disk");
    home.write(QStringLiteral("media/Disk/Photos/a.jpg"), "x");
    home.write(QStringLiteral("Pictures/b.jpg"), "x");
    const auto lookups = fakeLookups({drive}, QStringLiteral("ABCD-EF01"));
    int refreshed = 0;
    const auto refresh = [&](const BackupJob&) -> std::optional<QString> { ++refreshed; return std::nullopt; };

    QCOMPARE(BackupDiskApproval::approve(kJobB, store, refresh, {media}, lookups).error(),
             (F{F::Kind::unknownJob, QStringLiteral("7a0b6c2d-1111-4222-8333-944455566677")}));
    QCOMPARE((F{F::Kind::unknownJob, QStringLiteral("x")}.message()), QStringLiteral("No saved job with id x."));

    BackupJob job = makeJob();
    job.sourcePath = home.file(QStringLiteral("Pictures"));
    store.save(job);
    const auto onSystemDisk = BackupDiskApproval::approve(kJobA, store, refresh, {media}, lookups);
    QCOMPARE(onSystemDisk.error().message(),
             job.sourcePath + QStringLiteral(" is not on a separate drive, so there is no disk to approve. Nothing was changed."));

    job.sourcePath = media + QStringLiteral("/Gone/Photos");
    store.save(job);
    QCOMPARE(BackupDiskApproval::approve(kJobA, store, refresh, {media}, lookups).error().message(),
             job.sourcePath + QStringLiteral(" isn't available \u2014 is the drive plugged in? Nothing was changed."));
    QCOMPARE(refreshed, 0);

    job.sourcePath = drive + QStringLiteral("/Photos");
    job.sourceVolumeID = QStringLiteral("OLD");
    store.save(job);
    const auto first = BackupDiskApproval::approve(kJobA, store, refresh, {media}, lookups);
    QVERIFY(first);
    QCOMPARE(first->previous, std::optional<QString>(QStringLiteral("OLD")));
    QCOMPARE(first->recorded, std::optional<QString>(QStringLiteral("ABCD-EF01")));
    const auto second = BackupDiskApproval::approve(kJobA, store, refresh, {media}, lookups);
    QCOMPARE(second->previous, second->recorded);
    QCOMPARE(store.job(kJobA)->sourceVolumeID, std::optional<QString>(QStringLiteral("ABCD-EF01")));
    QCOMPARE(BackupJobStore(defaults).job(kJobA)->sourceVolumeID, std::optional<QString>(QStringLiteral("ABCD-EF01")));
    QCOMPARE(refreshed, 2);
    QCOMPARE(first->runnerProblem, std::nullopt);

    // A runner that could not be rewritten is reported; the approval stands.
    const QString engineMissing = QStringLiteral("The backup engine isn't installed. Open Settings → Tools first.");
    const auto failing = [&](const BackupJob&) -> std::optional<QString> { return engineMissing; };
    const auto third = BackupDiskApproval::approve(kJobA, store, failing, {media}, lookups);
    QVERIFY(third);
    QVERIFY(third->runnerProblem && third->runnerProblem->endsWith(engineMissing));
    QVERIFY(third->runnerProblem->contains(job.name));

    // The standard refresh rewrites the job's runner for the new drive.
    const QString runner = BackupScheduler::runnerScriptPath(kJobA);
    home.write(runner.mid(home.home().size() + 1), "old");
    const auto fourth = BackupDiskApproval::approve(kJobA, store, BackupDiskApproval::standardRunnerRefresh(), {media}, lookups);
    QVERIFY(fourth);
    QCOMPARE(fourth->runnerProblem, std::nullopt);
    QFile written(runner);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QVERIFY(written.readAll() != "old");
}

QTEST_GUILESS_MAIN(BackupModelTests)
#include "BackupModelTests.moc"
