/*
 * Checks what the backup page tells its user: texts, job cards, access and schedule rows, and the
 * rule for offering a disk. Most card tests fill a BackupJobCard::Inputs by hand, pass it to the
 * static look() and compare the resulting Look, so no widget is needed. Tests about buttons,
 * callbacks or widget identity build a real card or row, push changes in through its setters and
 * click its buttons. One test takes the longer path from JSON outcome files through BackupJobStore
 * to the Look. Times are measured against a single captured now wherever a limit in seconds is
 * tested.
 */
#include "Backup/Model/BackupJob.h"
#include "Backup/Model/BackupJobStore.h"
#include "Backup/Runs/BackupScheduler.h"
#include "Backup/Runs/ScheduledRunOutcome.h"
#include "Backup/UI/BackupAccessRow.h"
#include "Backup/UI/BackupJobCard.h"
#include "Backup/UI/BackupScheduleProblemRow.h"
#include "Backup/UI/BackupSetupView.h"
#include "Backup/Model/BackupDiskApproval.h"
#include "Backup/UI/BackupText.h"
#include "OS/UserDefaults.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORLabel.h"
#include "TempHome.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QLocale>
#include <QTest>
#include <future>

namespace {

BackupJob makeJob(const QString& name, const QString& source)
{
    // Each call draws a new UUID, so jobs made in one test stay apart both in the store and in the
    // outcome paths built from the id.
    BackupJob job;
    job.id = QUuid::createUuid();
    job.name = name;
    job.sourcePath = source;
    job.remoteName = QStringLiteral("qor-local");
    job.remoteFolder = QStringLiteral("qor-workstation-backups");
    job.providerID = QStringLiteral("local");
    job.versionRetentionDays = 90;
    return job;
}

// A scheduled run's record, written where the runner writes it and read back
// the way the window reads it.
BackupOutcome outcomeFromFile(const QUuid& id, const QByteArray& json)
{
    // The path is derived from the job id alone. A second call for the same job would overwrite
    // the first record, because WriteOnly truncates the file.
    const QString path = BackupScheduler::outcomePath(id);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // QVERIFY expands to a plain return and cannot be used in a function that returns a value, so
    // a failed or short write ends the program through qFatal.
    if (!file.open(QIODevice::WriteOnly) || file.write(json) != json.size())
        qFatal("cannot write outcome file");
    // Closing flushes the buffered bytes to disk. Without it the second QFile below could read an
    // empty or partial record.
    file.close();
    QFile in(path);
    in.open(QIODevice::ReadOnly);
    const auto record = ScheduledRunOutcome::fromBytes(in.readAll());
    // fromBytes yields an empty optional for bytes it cannot accept. Stopping here keeps the
    // dereference below valid.
    if (!record)
        qFatal("outcome file not readable");
    return record->backupOutcome();
}

// Builds one run record as JSON. The extra text is spliced in just before the closing brace, so it
// must be empty or begin with a comma, as in ,"filesTransferred":0. The run is given a fixed
// length of 75 seconds, which the card test later expects as "1 min 15 s".
QByteArray outcomeJson(const QUuid& id, double finishedAt, int status, const char* extra = "")
{
    // Format 'f' with no decimals keeps epoch seconds as plain digits; the default number format
    // would switch to an exponent and lose precision. The extra text is substituted last, so a
    // percent sign followed by a digit inside it is not taken for a place marker.
    return QStringLiteral(R"({"jobID":"%1","startedAt":%2,"finishedAt":%3,"exitStatus":%4,"watchdogKilled":false%5})")
        .arg(id.toString(QUuid::WithoutBraces).toLower())
        .arg(finishedAt - 75, 0, 'f', 0)
        .arg(finishedAt, 0, 'f', 0)
        .arg(status)
        .arg(QLatin1String(extra))
        .toUtf8();
}

// Gathers what a card needs for one job from the store. A missing expectation or outcome becomes
// nullopt rather than a default value, because the card words "nothing known" differently from
// "zero files".
BackupJobCard::Inputs inputsFor(const BackupJobStore& store, const BackupJob& job, const QDateTime& now)
{
    BackupJobCard::Inputs in;
    in.job = job;
    // Both arms have to be optionals for the conditional to compile, hence the explicit
    // std::optional around the value.
    in.expectation = store.expectations().contains(job.id) ? std::optional(store.expectations().value(job.id))
                                                           : std::nullopt;
    in.outcome = store.outcomes().contains(job.id) ? std::optional(store.outcomes().value(job.id)) : std::nullopt;
    // Health is judged at the caller's now, the same instant the test hands to look(), so the chip
    // and the "ago" texts cannot disagree.
    in.health = store.health(job, now);
    // Empty but callable: the card gets a handler for each of these actions, and nothing happens
    // if one is called.
    in.onRun = [] {};
    in.onEdit = [] {};
    in.onCancel = [] {};
    return in;
}

} // namespace

// Qt Test calls every private slot as a test, pairing a slot with the one of the same name plus
// _data, which supplies its rows. The slots share no members, so each one sets up its own state
// and can be run alone.
class BackupPageTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Grouping commas, decimal points and English units in the expected strings depend on the
    // default locale. Fixing it before the first test makes "1,234 files" hold on a machine set to
    // another language.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void texts_data();
    void texts();
    void cardFromStoreAndOutcomeFiles();
    void chipPrecedence_data();
    void chipPrecedence();
    void runningPhasesAndFigures();
    void stallNotice_data();
    void stallNotice();
    void buttonsFollowRunKind();
    void noticesAndRowsHiddenWhileRunning();
    void cardUpdatesInPlace();
    void accessRowStates();
    void scheduleProblemRowCallsFixOnce();
    void diskApprovalOnlyAfterConfirmation();
    void diskApprovalRule();
};

// Each row stores a text already produced by BackupText next to the expected one. All calls are
// therefore made while the table is built, before the first row is compared.
void BackupPageTests::texts_data()
{
    QTest::addColumn<QString>("actual");
    QTest::addColumn<QString>("expected");

    // No expectation at all and an expectation of zero files are separate cases: the first reads
    // "not measured yet", the second "0 files" with "0 bytes".
    QTest::newRow("no expectation") << BackupText::expectationSummary(std::nullopt) << "not measured yet";
    QTest::newRow("empty expectation") << BackupText::expectationSummary(BackupExpectation{0, 0, 0, {}})
                                       << "0 files \u00B7 0 bytes";
    // Sizes use decimal units: 5,600,000 bytes is 5.6 MB, where units of 1024 would give about
    // 5.3.
    QTest::newRow("expectation") << BackupText::expectationSummary(BackupExpectation{1234, 5'600'000, 3, {}})
                                 << "1,234 files \u00B7 5.6 MB";

    // The counts are filled in on purpose. The row shows that the skipped flag takes precedence
    // over 5 files and 10 bytes.
    BackupOutcome skipped;
    skipped.skipped = true;
    skipped.filesTransferred = 5;
    skipped.bytesTransferred = 10;
    // Left at its defaults, which must read as "not recorded". Zero counts alone do not mean that
    // nothing needed sending.
    BackupOutcome none;
    BackupOutcome notRecorded;
    notRecorded.countsRecorded = false;
    // Same zero counts as the two outcomes above, but with countsRecorded set to true. That flag
    // turns the text from "not recorded" into "nothing — everything was already there".
    BackupOutcome nothing;
    nothing.countsRecorded = true;
    // countsRecorded stays at its default here, as it does in none, yet the counts are expected in
    // the text: non-zero figures are shown without the flag.
    BackupOutcome sent;
    sent.filesTransferred = 12;
    sent.bytesTransferred = 3'000'000;
    QTest::newRow("no outcome") << BackupText::outcomeSummary(std::nullopt) << "\u2014";
    QTest::newRow("skipped wins") << BackupText::outcomeSummary(skipped) << "skipped \u2014 another backup was running";
    QTest::newRow("counts absent") << BackupText::outcomeSummary(none) << "not recorded";
    QTest::newRow("counts false") << BackupText::outcomeSummary(notRecorded) << "not recorded";
    QTest::newRow("nothing to send") << BackupText::outcomeSummary(nothing) << "nothing \u2014 everything was already there";
    QTest::newRow("sent") << BackupText::outcomeSummary(sent) << "12 files \u00B7 3 MB";

    // excludePatterns has three states that the summary must keep apart: unset means the shared
    // list, set but empty means no rules, and set with entries means the job's own rules.
    BackupJob job;
    QTest::newRow("shared list") << BackupText::skipRuleSummary(job) << "shared skip list";
    job.excludePatterns = QStringList{};
    QTest::newRow("own empty") << BackupText::skipRuleSummary(job) << "no skip rules";
    // Only entries that act as rules are counted. The note still counts as a comment after its
    // leading blanks, and the entry of blanks and a tab is empty once trimmed, so 1 of 3 remains.
    job.excludePatterns = QStringList{"  # note", "  \t ", "*.tmp"};
    QTest::newRow("comment, blank, rule") << BackupText::skipRuleSummary(job) << "1 skip rule";
    job.excludePatterns = QStringList{"*.tmp", "*.tmp", "# x", "cache/**"};
    QTest::newRow("duplicates count") << BackupText::skipRuleSummary(job) << "3 skip rules";

    // A label of only white space counts as missing, so the provider's name is used. The last
    // argument decides whether the word "account" follows it.
    QTest::newRow("blank label") << BackupText::accountLabel("  ", "Dropbox", false) << "Dropbox account";
    QTest::newRow("blank label bare") << BackupText::accountLabel("\t", "Dropbox", true) << "Dropbox";
    // A label that merely repeats the provider name carries no address, so for Google Drive the
    // text says that the email is unknown.
    QTest::newRow("google fallback") << BackupText::accountLabel("Google Drive", "Google Drive", false)
                                     << "Google account (email unknown)";
    QTest::newRow("label trimmed") << BackupText::accountLabel("  me@example.org ", "Dropbox", false)
                                   << "me@example.org";
}

void BackupPageTests::texts()
{
    QFETCH(QString, actual);
    QFETCH(QString, expected);
    QCOMPARE(actual, expected);
}

// Follows three jobs through saving, outcome files, recording and a second store to the finished
// Look: one never run, one failed and one that succeeded. TempHome comes first because the
// defaults file and the source folders lie inside it.
void BackupPageTests::cardFromStoreAndOutcomeFiles()
{
    TempHome home;
    os::UserDefaults defaults(home.file(QStringLiteral("defaults.json")));
    BackupJobStore store(defaults);
    // Taken once and reused for the expectation, the health and the look, so the ages below do not
    // depend on how long the test takes.
    const QDateTime now = QDateTime::currentDateTimeUtc();

    BackupJob fresh = makeJob(QStringLiteral("Fresh"), home.file(QStringLiteral("fresh")));
    BackupJob failed = makeJob(QStringLiteral("Photos"), home.file(QStringLiteral("photos")));
    // The schedule makes the first row's expected text come from summary(). The job without a
    // schedule reads "Only when you ask" in the same place.
    failed.schedule = BackupSchedule{BackupSchedule::Frequency::daily, 2, 30, 1};
    failed.excludePatterns = QStringList{"*.tmp", "# note"};
    BackupJob good = makeJob(QStringLiteral("Work"), home.file(QStringLiteral("work")));
    QVERIFY(store.save(fresh));
    QVERIFY(store.save(failed));
    QVERIFY(store.save(good));
    QVERIFY(store.setExpectation(BackupExpectation{40, 2'000'000, 0, now}, failed.id));

    // Epoch seconds drop the fraction of now, so a stored age can come out up to one second longer
    // than the offset subtracted below. The offsets of 3600 and 30 seconds leave room for that.
    const double t = double(now.toSecsSinceEpoch());
    // Exit status 1 together with a reason makes this run a failure. Its reason is expected again,
    // word for word, as the card's health notice.
    QVERIFY(store.recordOutcome(
        outcomeFromFile(failed.id, outcomeJson(failed.id, t - 3600, 1, R"(,"reason":"The backup stopped before it finished.","filesTransferred":3,"bytesTransferred":1500000)")),
        failed.id));
    QVERIFY(store.recordOutcome(
        outcomeFromFile(good.id, outcomeJson(good.id, t - 30, 0, R"(,"filesTransferred":0,"bytesTransferred":0)")),
        good.id));

    // Read back from the defaults file, as another process would see it.
    BackupJobStore reread(defaults);

    // With no outcome the "actual" column has nothing to report: the run row says "never" and the
    // others show a dash. Its state is absent rather than notGood, so a new job does not look
    // broken.
    const auto neverRun = BackupJobCard::look(inputsFor(reread, fresh, now), now);
    QCOMPARE(neverRun.chip, QStringLiteral("Not run yet"));
    QCOMPARE(neverRun.chipTone, BackupJobCard::Look::Tone::secondary);
    QCOMPARE(neverRun.rows.at(0).expected, QStringLiteral("Only when you ask"));
    QCOMPARE(neverRun.rows.at(0).actual, QStringLiteral("never"));
    QCOMPARE(neverRun.rows.at(0).state, BackupJobCard::Look::RowState::absent);
    QCOMPARE(neverRun.rows.at(1).actual, QStringLiteral("\u2014"));
    QCOMPARE(neverRun.rows.at(1).expected, QStringLiteral("not measured yet"));
    QCOMPARE(neverRun.rows.at(3).actual, QStringLiteral("\u2014"));
    QCOMPARE(neverRun.healthNotice, QStringLiteral("Run it once to confirm everything is set up."));
    QCOMPARE(neverRun.buttons, BackupJobCard::Look::Buttons::runAndEdit);

    // The figures trace back to the record: finished 3600 s ago gives "1 hr. ago", 1,500,000 bytes
    // gives "1.5 MB", and the 75 s between start and finish gives "1 min 15 s".
    const auto bad = BackupJobCard::look(inputsFor(reread, failed, now), now);
    QCOMPARE(bad.chip, QStringLiteral("Failed"));
    QCOMPARE(bad.chipTone, BackupJobCard::Look::Tone::danger);
    QCOMPARE(bad.rows.at(0).expected, failed.schedule->summary());
    QCOMPARE(bad.rows.at(0).actual, QStringLiteral("1 hr. ago"));
    QCOMPARE(bad.rows.at(0).state, BackupJobCard::Look::RowState::notGood);
    QCOMPARE(bad.rows.at(1).expected, QStringLiteral("40 files \u00B7 2 MB"));
    QCOMPARE(bad.rows.at(1).actual, QStringLiteral("last run sent 3 files \u00B7 1.5 MB"));
    QCOMPARE(bad.rows.at(1).state, BackupJobCard::Look::RowState::notGood);
    // The job was saved with "*.tmp" and "# note"; only the first is a rule.
    QCOMPARE(bad.rows.at(2).expected, QStringLiteral("1 skip rule"));
    QCOMPARE(bad.rows.at(3).actual, QStringLiteral("1 min 15 s"));
    QCOMPARE(bad.healthNotice, QStringLiteral("The backup stopped before it finished."));

    // Zero files with exit status 0 is a good result. Since the record holds the counts, the row
    // says that everything was already there, and no notice is shown.
    const auto ok = BackupJobCard::look(inputsFor(reread, good, now), now);
    QCOMPARE(ok.chip, QStringLiteral("Healthy"));
    QCOMPARE(ok.rows.at(0).actual, QStringLiteral("just now"));
    QCOMPARE(ok.rows.at(0).state, BackupJobCard::Look::RowState::good);
    QCOMPARE(ok.rows.at(1).actual, QStringLiteral("last run sent nothing \u2014 everything was already there"));
    QCOMPARE(ok.rows.at(1).state, BackupJobCard::Look::RowState::good);
    QVERIFY(!ok.healthNotice);
    // 59 s reads "just now"; 60 s goes to the relative text.
    BackupOutcome o;
    o.date = now.addSecs(-59);
    QCOMPARE(BackupJobCard::lastRunText(o, now), QStringLiteral("just now"));
    o.date = now.addSecs(-60);
    QCOMPARE(BackupJobCard::lastRunText(o, now), QStringLiteral("1 min. ago"));
}

// The first two rows combine flags with a failed health to fix the order running, then queued,
// then health. The remaining rows clear both flags and go through the health kinds one at a time.
void BackupPageTests::chipPrecedence_data()
{
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("queued");
    // The enum travels through the table as an int and is cast back to Kind in chipPrecedence().
    QTest::addColumn<int>("health");
    QTest::addColumn<QString>("chip");
    using K = BackupJobStore::Health::Kind;
    QTest::newRow("running beats all") << true << true << int(K::failed) << "Running";
    QTest::newRow("queued beats failed") << false << true << int(K::failed) << "Waiting";
    QTest::newRow("failed") << false << false << int(K::failed) << "Failed";
    QTest::newRow("needs access") << false << false << int(K::needsAccess) << "Needs your OK";
    QTest::newRow("healthy") << false << false << int(K::healthy) << "Healthy";
    QTest::newRow("never run") << false << false << int(K::neverRun) << "Not run yet";
    QTest::newRow("behind") << false << false << int(K::behind) << "Behind";
}

void BackupPageTests::chipPrecedence()
{
    QFETCH(bool, running);
    QFETCH(bool, queued);
    QFETCH(int, health);
    QFETCH(QString, chip);
    BackupJobCard::Inputs in;
    in.job = makeJob("A", "/tmp/a");
    in.isRunning = running;
    in.isQueued = queued;
    in.health.kind = BackupJobStore::Health::Kind(health);
    // Set for every kind, also those that must not show it. A healthy or needsAccess card that
    // leaked the text would fail the check at the end.
    in.health.message = QStringLiteral("Message.");
    const auto look = BackupJobCard::look(in);
    QCOMPARE(look.chip, chip);
    // Only behind and failed carry their message into the notice, whether
    // or not a run is under way.
    const bool notice = in.health.kind == BackupJobStore::Health::Kind::behind
        || in.health.kind == BackupJobStore::Health::Kind::failed;
    // For neverRun a notice must exist, but it is not compared with "Message." here because the
    // card uses wording of its own. For healthy and needsAccess there must be none.
    if (notice)
        QCOMPARE(look.healthNotice, QStringLiteral("Message."));
    else
        QCOMPARE(look.healthNotice.has_value(), in.health.kind == BackupJobStore::Health::Kind::neverRun);
}

// Moves a single Inputs through listing, comparing and uploading by adding progress figures step
// by step. The steps build on one another, so values set earlier are still in force in the later
// checks.
void BackupPageTests::runningPhasesAndFigures()
{
    BackupJobCard::Inputs in;
    in.job = makeJob("A", "/tmp/a");
    // With this provider id the expected sentences name the destination by remoteName, here
    // "myremote".
    in.job.providerID = QStringLiteral("no-such-provider");
    in.job.remoteName = QStringLiteral("myremote");
    in.isRunning = true;

    auto look = BackupJobCard::look(in);
    QCOMPARE(look.phase, BackupJobCard::Look::Phase::listing);
    QCOMPARE(look.phaseDetail,
             QStringLiteral("Asking myremote what it already has. Nothing moves until this finishes."));
    in.progress.listedObjects = 1234;
    // 59 seconds is the last value at which no elapsed time is shown; from 60 on the card repeats
    // elapsedText().
    in.progress.elapsedSeconds = 59;
    look = BackupJobCard::look(in);
    QVERIFY(look.phaseDetail.startsWith(QStringLiteral("1,234 files listed so far on myremote.")));
    QVERIFY(!look.elapsed);
    in.progress.elapsedSeconds = 60;
    QCOMPARE(BackupJobCard::look(in).elapsed, in.progress.elapsedText());

    // One finished check is enough to leave the listing phase, although listedObjects is still
    // set.
    in.progress.checksDone = 1;
    look = BackupJobCard::look(in);
    QCOMPARE(look.phase, BackupJobCard::Look::Phase::comparing);
    QCOMPARE(look.phaseDetail,
             QStringLiteral("Comparing your folder with the cloud. Transfers start once this finishes."));
    // The comparing text uses the best total it has: none at first, then the 2,000 files of the
    // expectation, and then checksTotal, which wins over the expectation once it is known.
    in.expectation = BackupExpectation{2000, 1, 0, {}};
    QVERIFY(BackupJobCard::look(in).phaseDetail.startsWith(QStringLiteral("Comparing 2,000 files with myremote.")));
    in.progress.checksTotal = 10;
    QCOMPARE(BackupJobCard::look(in).phaseDetail,
             QStringLiteral("1 of 10 files compared with myremote. Only what changed will move."));

    // A current file alone already means uploading; no total means 0 %.
    in.progress.currentFile = QStringLiteral("deep/folder/photo.jpg");
    in.progress.currentFilePercent = 40;
    in.progress.bytesDone = 5'000'000;
    // A total of zero must not reach a division. The card then reports 0 percent and shows only
    // the 5 MB done, without a slash and a total.
    in.progress.bytesTotal = 0;
    look = BackupJobCard::look(in);
    QCOMPARE(look.phase, BackupJobCard::Look::Phase::uploading);
    QCOMPARE(look.percent, 0);
    QCOMPARE(look.fraction, 0.0);
    QCOMPARE(look.bytesText, QStringLiteral("5 MB"));
    // Only the last path component is shown: deep/folder/photo.jpg becomes photo.jpg. The 40%
    // belongs to that file, while percent above covers the whole run.
    QCOMPARE(look.currentFile, QStringLiteral("photo.jpg \u2014 40%"));

    // 5 of 20 million bytes is a quarter, so percent is 25 and the text now names the total.
    in.progress.bytesTotal = 20'000'000;
    look = BackupJobCard::look(in);
    QCOMPARE(look.percent, 25);
    QCOMPARE(look.bytesText, QStringLiteral("5 MB / 20 MB"));
    // More bytes done than the total would give 150 percent. Both percent and fraction are capped,
    // at 100 and 1.0.
    in.progress.bytesDone = 30'000'000;
    look = BackupJobCard::look(in);
    QCOMPARE(look.percent, 100);
    QCOMPARE(look.fraction, 1.0);
}

// An empty minutes string means that no notice is expected. The limit is exclusive: 300 s is still
// quiet, 301 s is not. Minutes are rounded down, so 301 s gives 5 and 719 s, one short of twelve
// minutes, gives 11.
void BackupPageTests::stallNotice_data()
{
    QTest::addColumn<int>("quiet");
    QTest::addColumn<QString>("minutes");
    QTest::newRow("300 s") << 300 << QString();
    QTest::newRow("301 s") << 301 << "5";
    QTest::newRow("719 s") << 719 << "11";
}

void BackupPageTests::stallNotice()
{
    QFETCH(int, quiet);
    QFETCH(QString, minutes);
    // The same now dates the last activity and judges it. Two clock readings could turn 300 s into
    // slightly more and move the first row over the limit.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    BackupJobCard::Inputs in;
    in.job = makeJob("A", "/tmp/a");
    in.isRunning = true;
    in.lastActivityAt = now.addSecs(-quiet);
    const auto look = BackupJobCard::look(in, now);
    if (minutes.isEmpty()) {
        QVERIFY(!look.stallNotice);
        return;
    }
    QCOMPARE(look.stallNotice,
             QStringLiteral("Possibly stalled \u2014 nothing has moved for %1 min. A wedged connection retries itself; "
                            "past 4 hours the run is stopped automatically.")
                 .arg(minutes));
}

// Takes one card through scheduled, window, queued, checking and idle states, and verifies at each
// step which buttons exist and which callback they reach. Every change to the inputs is followed
// by setInputs(), which passes it to the card.
void BackupPageTests::buttonsFollowRunKind()
{
    // Declared before the card because the callbacks hold references to it; locals are destroyed
    // in reverse order, so it outlives the card.
    int cancels = 0;
    BackupJobCard::Inputs in;
    in.job = makeJob("A", "/tmp/a");
    in.onRun = [] {};
    in.onEdit = [] {};
    in.onCancel = [&cancels] { ++cancels; };
    in.isRunning = true;
    in.isScheduledRun = true;
    BackupJobCard card(in);
    // A run started by its schedule offers neither Pause nor "Back up now".
    QCOMPARE(card.currentLook().buttons, BackupJobCard::Look::Buttons::onSchedule);
    QVERIFY(!card.button(QStringLiteral("Pause")));
    QVERIFY(!card.button(QStringLiteral("Back up now")));

    in.isScheduledRun = false;
    card.setInputs(in);
    // Pause, on a run the window started, ends up in onCancel, which is why the cancel counter
    // goes to 1.
    QVERIFY(card.button(QStringLiteral("Pause")));
    card.button(QStringLiteral("Pause"))->click();
    QCOMPARE(cancels, 1);

    // While a job is queued its button reads Cancel but calls the same onCancel as Pause did,
    // taking the count from 1 to 2. Edit is gone until the job leaves the queue.
    in.isRunning = false;
    in.isQueued = true;
    card.setInputs(in);
    QCOMPARE(card.currentLook().chip, QStringLiteral("Waiting"));
    QVERIFY(card.button(QStringLiteral("Cancel")));
    QVERIFY(!card.button(QStringLiteral("Edit")));
    card.button(QStringLiteral("Cancel"))->click();
    QCOMPARE(cancels, 2);

    // A separate counter, because Cancel during an access check must call onCancelAccessCheck
    // instead. The run counter has to stay at 2.
    int cancelledChecks = 0;
    in.isQueued = false;
    in.isCheckingAccess = true;
    in.onCancelAccessCheck = [&cancelledChecks] { ++cancelledChecks; };
    card.setInputs(in);
    QVERIFY(!card.button(QStringLiteral("Back up now")));
    card.button(QStringLiteral("Cancel"))->click();
    QCOMPARE(cancelledChecks, 1);
    QCOMPARE(cancels, 2);

    in.isCheckingAccess = false;
    card.setInputs(in);
    QVERIFY(card.button(QStringLiteral("Back up now")));
    QVERIFY(card.button(QStringLiteral("Edit")));
}

// Turns on every notice at once for an idle job, then starts a run and checks which of them
// disappear. The disk, schedule and access rows go away; the health notice and the password
// warning stay.
void BackupPageTests::noticesAndRowsHiddenWhileRunning()
{
    BackupJobCard::Inputs in;
    in.job = makeJob("A", "/tmp/a");
    in.health = {BackupJobStore::Health::Kind::behind, QStringLiteral("Last ran 3 days ago")};
    in.passwordUnconfirmed = true;
    // The handlers are needed even though nothing is clicked: page state and callbacks together
    // decide whether the matching rows are offered.
    in.onApproveDisk = [] {};
    in.onCheckAccess = [] {};
    in.onFixSchedule = [] {};
    in.scheduleProblem = ScheduleProblem::notActive(QStringLiteral("unit not loaded"));
    auto look = BackupJobCard::look(in);
    QVERIFY(look.diskApprovalText && look.showsScheduleProblem && look.showsAccessRow);
    // The job has no encryption set yet, so there is no key name and the quotation marks in the
    // warning stay empty.
    QCOMPARE(look.passwordWarning,
             QStringLiteral("Password not confirmed saved \u2014 save \u201C\u201D in your password manager. Without it "
                            "this backup can never be opened."));
    in.job.encryption = BackupEncryption{};
    // Blanks and the tab around the name are trimmed before it is quoted.
    in.job.encryption->keyName = QStringLiteral("  Family key \t");
    QVERIFY(BackupJobCard::look(in).passwordWarning->contains(QStringLiteral("\u201CFamily key\u201D")));

    in.isRunning = true;
    in.isScheduledRun = true;
    look = BackupJobCard::look(in);
    QVERIFY(!look.diskApprovalText && !look.showsScheduleProblem && !look.showsAccessRow);
    // The health notice stays under the live progress: until this run has
    // ended, it says what the backup holds.
    for (const auto& health : {BackupJobStore::Health{BackupJobStore::Health::Kind::behind, QStringLiteral("Last ran 3 days ago")},
                               BackupJobStore::Health{BackupJobStore::Health::Kind::failed,
                                                      QStringLiteral("The destination is full, so the backup stopped "
                                                                     "before it finished.")}}) {
        in.health = health;
        QCOMPARE(BackupJobCard::look(in).healthNotice, std::optional<QString>(health.message));
    }
    // This look was taken after isRunning was set, so it proves that the password warning survives
    // a run.
    QVERIFY(look.passwordWarning);
}

// Progress arrives often during a run, so a card must change its existing labels and not rebuild
// itself. Rebuilding would drop focus, hover and clicks in progress.
void BackupPageTests::cardUpdatesInPlace()
{
    BackupJobCard::Inputs in;
    in.job = makeJob("A", "/tmp/a");
    in.isRunning = true;
    BackupJobCard card(in);
    // Holds the pointers of all descendants in order. The later comparison therefore fails if a
    // widget is added, removed or replaced, and not only if their number changes.
    const QList<QWidget*> before = card.findChildren<QWidget*>();
    // The last pass leaves 50 of 100 million bytes, which gives the "50" and "50 MB / 100 MB"
    // expected below.
    for (int i = 1; i <= 50; ++i) {
        in.progress.bytesDone = i * 1'000'000;
        in.progress.bytesTotal = 100'000'000;
        in.progress.filesDone = i;
        card.setInputs(in);
    }
    QCOMPARE(card.findChildren<QWidget*>(), before);
    QCOMPARE(card.findChild<QORLabel*>(QStringLiteral("percent"))->text(), QStringLiteral("50"));
    QCOMPARE(card.findChild<QORLabel*>(QStringLiteral("bytes"))->text(), QStringLiteral("50 MB / 100 MB"));
}

// Switches one row through its access states with setState() and checks what can be seen in each,
// without ever showing the row on screen.
void BackupPageTests::accessRowStates()
{
    int checks = 0;
    QStringList revealed;
    BackupAccessRow row(BackupAccessState::needsOK(true), QStringLiteral("/media/me/Disk/Photos"), [&checks] { ++checks; });
    // Records the path in place of opening the folder, so the click can be checked without
    // involving the desktop.
    row.revealFolder = [&revealed](const QString& path) { revealed << path; };
    // isVisibleTo() asks whether a button would show if the row did. Plain isVisible() would be
    // false throughout, since the row itself is never shown.
    auto visibleButtons = [&row] {
        QStringList out;
        for (QORButton* b : row.findChildren<QORButton*>())
            if (b->isVisibleTo(&row))
                out << b->text();
        return out;
    };
    auto* explanation = row.findChild<QORLabel*>(QStringLiteral("accessExplanation"));
    QCOMPARE(explanation->text(), BackupAccessRow::explanation(true));
    QVERIFY(explanation->text().startsWith(QStringLiteral("The system is asking whether Corvane may read this drive.")));
    QCOMPARE(visibleButtons(), QStringList({BackupAccessRow::showFolderTitle(), QStringLiteral("Check again")}));
    // findChildren() also returns hidden buttons, so the positions are fixed: 0 shows the folder
    // and 1 starts a check, whatever the state.
    row.findChildren<QORButton*>().at(0)->click();
    QCOMPARE(revealed, QStringList{QStringLiteral("/media/me/Disk/Photos")});
    QCOMPARE(checks, 0);

    row.setState(BackupAccessState::needsOK(false), QStringLiteral("/media/me/Disk/Photos"));
    QVERIFY(explanation->text().startsWith(QStringLiteral("The system hasn't allowed Corvane to read this drive.")));

    row.setState(BackupAccessState::unknown(), QStringLiteral("/x"));
    QVERIFY(!explanation->isVisibleTo(&row));
    QCOMPARE(visibleButtons(), QStringList{QStringLiteral("Check now")});
    // Still position 1, although "Check now" is the only button visible in this state.
    row.findChildren<QORButton*>().at(1)->click();
    QCOMPARE(checks, 1);

    // In these states there is nothing for the user to do, so neither buttons nor explanation
    // appear. The unavailable state comes last on purpose: the summary checked after the loop
    // belongs to it.
    for (const auto& state : {BackupAccessState::checking(), BackupAccessState::allowed(),
                              BackupAccessState::unavailable(QStringLiteral("the folder isn't there"))}) {
        row.setState(state, QStringLiteral("/x"));
        QVERIFY(visibleButtons().isEmpty());
        QVERIFY(!explanation->isVisibleTo(&row));
    }
    QCOMPARE(row.findChild<QORLabel*>(QStringLiteral("accessSummary"))->text(),
             QStringLiteral("Disk access: not checked \u2014 the folder isn't there"));
}

// The title and the button are two ways to the same callback, and each click must call it exactly
// once. The counter goes from 0 to 1 to 2.
void BackupPageTests::scheduleProblemRowCallsFixOnce()
{
    int fixes = 0;
    BackupScheduleProblemRow row(ScheduleProblem::appMoved(QStringLiteral("/opt/old/corvane")), [&fixes] { ++fixes; });
    QCOMPARE(row.fixButton()->text(), QStringLiteral("Check again"));
    QCOMPARE(row.titleButton()->toolTip(), QStringLiteral("Check again"));
    row.titleButton()->click();
    QCOMPARE(fixes, 1);
    row.fixButton()->click();
    QCOMPARE(fixes, 2);
    // Changing the problem relabels the existing button: a moved app can only be checked again,
    // while a schedule that is not active can be reinstalled.
    row.setProblem(ScheduleProblem::notActive(QStringLiteral("failed")));
    QCOMPARE(row.fixButton()->text(), QStringLiteral("Reinstall schedule"));
    QCOMPARE(BackupScheduleProblemRow::title(ScheduleProblem::notActive({})),
             QStringLiteral("Schedule not active \u2014 click to fix"));
}

// Clicks the approval button twice, first declining and then accepting, to show that onApproveDisk
// depends on the answer and not on the click.
void BackupPageTests::diskApprovalOnlyAfterConfirmation()
{
    int approvals = 0;
    BackupJobCard::Inputs in;
    in.job = makeJob("A", "/tmp/a");
    in.onApproveDisk = [&approvals] { ++approvals; };
    BackupJobCard card(in);
    bool answer = false;
    QString asked;
    // Stands in for the modal question, which would otherwise block the test. It captures answer
    // by reference, so changing that variable later changes the reply without a new handler.
    card.confirmDisk = [&](QWidget*, const QString& title, const QString&) {
        asked = title;
        return answer;
    };
    card.button(QStringLiteral("Use this disk from now on"))->click();
    QCOMPARE(asked, QStringLiteral("Use this disk for this backup from now on?"));
    QCOMPARE(approvals, 0);
    answer = true;
    card.button(QStringLiteral("Use this disk from now on"))->click();
    QCOMPARE(approvals, 1);
}

void BackupPageTests::diskApprovalRule()
{
    // The rule asks the mount table and may run findmnt: never on the GUI thread.
    const auto offers = [](const BackupJob& job, const QStringList& volumes) {
        // A thread of its own: waiting on a pool task may run it right here.
        return std::async(std::launch::async, [job, volumes] {
                   // Both arguments were captured by value, so the worker thread shares no data
                   // with the test. get() blocks until the answer is there, which keeps the calls
                   // in order.
                   return BackupSetupView::offersDiskApproval(job, volumes);
               }).get();
    };
    TempHome home;
    BackupJob job = makeJob(QStringLiteral("A"), home.file(QStringLiteral("plain/photos")));
    QVERIFY(QDir().mkpath(job.sourcePath));
    // The temporary home serves as the volumes folder, so the source does lie below it. That alone
    // must not be enough: the folder is on no drive of its own.
    const QStringList volumes{home.home()};
    QVERIFY(!offers(job, volumes)); // no drive recorded
    job.sourceVolumeID = QString();
    QVERIFY(!offers(job, volumes)); // an empty one
    job.sourceVolumeID = QStringLiteral("1234-abcd");
    QVERIFY(!offers(job, volumes)); // a plain folder, no drive
    QVERIFY(!offers(job, {home.file(QStringLiteral("elsewhere"))})); // startup disk
    job.sourcePath = home.file(QStringLiteral("gone"));
    QVERIFY(!offers(job, volumes)); // no such folder

    // A mounted file system below the volumes folder that reports no drive
    // UUID (a tmpfs here) is a drive other than the recorded one.
    const auto device = [](const char* path) { return BackupDiskApproval::deviceID(QString::fromLatin1(path)); };
    // The positive case needs two different device ids. Where /dev/shm is missing or shares the
    // device of /dev, the rest is skipped, since the offer could not be expected there.
    if (!device("/dev/shm") || device("/dev") == device("/dev/shm"))
        QSKIP("no separate file system under /dev here");
    // QTemporaryDir replaces the X characters with a unique suffix and deletes the folder when the
    // test ends.
    QTemporaryDir onDrive(QStringLiteral("/dev/shm/qor-page-XXXXXX"));
    QVERIFY(onDrive.isValid());
    job.sourcePath = onDrive.path();
    // The job still carries the recorded id "1234-abcd" from above. That, together with the
    // existing folder on another file system, makes this the one case where the offer appears.
    QVERIFY(offers(job, {QStringLiteral("/dev")}));
    // Same folder, but with no recorded drive there is nothing to differ from, so the offer
    // disappears again.
    job.sourceVolumeID.reset();
    QVERIFY(!offers(job, {QStringLiteral("/dev")}));
}

// Supplies main() with an application object, which widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_MAIN(BackupPageTests)
#include "BackupPageTests.moc"
