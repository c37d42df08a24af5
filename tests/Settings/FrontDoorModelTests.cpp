// Home attention items, the resume tracker, the policy's Markdown subset and
// the legal texts with their override folder.
#include "App/WorkspaceRouter.h"
#include "Backup/Model/BackupJobStore.h"
#include "OS/UserDefaults.h"
#include "Settings/HomeResume.h"
#include "Settings/HomeStatus.h"
#include "Settings/LegalDocuments.h"
#include "Settings/PolicyMarkdown.h"
#include "TempHome.h"

#include <QDir>
#include <QFile>
#include <QTest>

using HomeStatus::Item;
using Kind = PolicyMarkdown::Line::Kind;

namespace {

// Keeps the list order and any duplicates, so comparing the result with an expected list checks
// the order of the items as well as which ones are there.
QStringList ids(const QList<Item>& items)
{
    QStringList out;
    for (const Item& item : items)
        out << item.id;
    return out;
}

// Fills Storage by position, free bytes first and total second. The round total keeps the limits
// exact: 5.0 gives 50'000'000'000 of 1'000'000'000'000 bytes, which is 5 % and not a fraction
// beside it.
HomeStatus::Storage percentFree(double percent)
{
    const qint64 total = 1'000'000'000'000;
    return {qint64(total * percent / 100.0), total};
}

// As many missing tools as asked, by name.
QStringList missingToolNames(int count)
{
    // Numbering starts at 1, so a count of 2 gives "tool 1" and "tool 2". A count of 0 gives an
    // empty list, which means that no tool is missing.
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << QStringLiteral("tool %1").arg(i + 1);
    return names;
}

} // namespace

// Checks the rules behind Home and the legal texts through plain values, without building a
// widget. The table-driven tests come in pairs: the slot ending in _data fills the rows, and the
// slot of the same name runs once for each row. Tests that need stored settings use a defaults
// file in a temporary home of their own, so they share no state.
class FrontDoorModelTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void levelsFromRawValues()
    {
        // 0 and 2 are the two ends of the valid range. The numbers just outside it, 3 and -1, must
        // give no level at all instead of being moved to the nearest one.
        QCOMPARE(HomeStatus::levelFromRaw(0), HomeStatus::Level::urgent);
        QCOMPARE(HomeStatus::levelFromRaw(2), HomeStatus::Level::info);
        QVERIFY(!HomeStatus::levelFromRaw(3));
        QVERIFY(!HomeStatus::levelFromRaw(-1));
    }

    void attentionOrder_data()
    {
        // The values of a row are matched to these columns by position, and attentionOrder()
        // fetches them by name, so a new or moved column has to be changed in all three places.
        QTest::addColumn<bool>("hasJobs");
        QTest::addColumn<QString>("behind");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("neverRun");
        QTest::addColumn<double>("freePercent"); // below 0: no snapshot
        QTest::addColumn<int>("missingTools");
        QTest::addColumn<int>("downloads");
        QTest::addColumn<QStringList>("expected");

        // The -1.0 means no disk reading, so this row has nothing to report except that no backup
        // exists.
        QTest::newRow("nothing at all") << false << "" << "" << false << -1.0 << 0 << 0 << QStringList{"backup-none"};
        // 4.0 is below the 5 % limit, so the disk item is the critical one. This row also fixes
        // the order across the groups: failed backup, disk, tools, downloads.
        QTest::newRow("the full house") << true << "" << "Photos: The last run didn't finish." << false << 4.0 << 1 << 1
                                        << QStringList{"backup-failed", "disk-critical", "tools-missing",
                                                       "downloads-active"};
        // The limits themselves belong to the milder side: 5.0 is no longer critical, and 10.0 in
        // the next row gives no disk item at all.
        QTest::newRow("exactly 5 % is low") << true << "" << "" << false << 5.0 << 0 << 0 << QStringList{"disk-low"};
        QTest::newRow("exactly 10 % is fine") << true << "" << "" << false << 10.0 << 0 << 0 << QStringList{};
        // There are no jobs here either, yet "backup-none" is absent, unlike in the first row,
        // which has neither a download nor a disk reading.
        QTest::newRow("no jobs, downloads only") << false << "" << "" << false << 50.0 << 0 << 3
                                                 << QStringList{"downloads-active"};
        // anyNeverRun is true here and in the next row, but the backups give one item only: a
        // failure or a late backup takes the place of the never-run hint.
        QTest::newRow("failure hides never-run") << true << "" << "A: x" << true << -1.0 << 0 << 0
                                                 << QStringList{"backup-failed"};
        QTest::newRow("behind hides never-run") << true << "B: Last ran 4 days ago" << "" << true << -1.0 << 0 << 0
                                                << QStringList{"backup-behind"};
        // The never-run hint comes after the missing tools, while a failed backup comes before
        // them. The backup items therefore have no common place in the order.
        QTest::newRow("never run, tools missing")
            << true << "" << "" << true << -1.0 << 2 << 0 << QStringList{"tools-missing", "backup-never-run"};
    }

    void attentionOrder()
    {
        QFETCH(bool, hasJobs);
        QFETCH(QString, behind);
        QFETCH(QString, failure);
        QFETCH(bool, neverRun);
        QFETCH(double, freePercent);
        QFETCH(int, missingTools);
        QFETCH(int, downloads);
        QFETCH(QStringList, expected);
        HomeStatus::Backups backups;
        backups.hasJobs = hasJobs;
        // An empty column leaves the field as it was built, so the code under test sees a detail
        // that was never set and not one set to an empty text. The failure column works the same
        // way.
        if (!behind.isEmpty())
            backups.behindDetail = behind;
        if (!failure.isEmpty())
            backups.failureDetail = failure;
        backups.anyNeverRun = neverRun;
        // Only a negative value means "no reading". A row with 0.0 would go through percentFree()
        // and describe a full volume.
        const HomeStatus::Storage storage = freePercent < 0 ? HomeStatus::Storage{} : percentFree(freePercent);
        QCOMPARE(ids(HomeStatus::items(backups, downloads, missingToolNames(missingTools), storage)), expected);
    }

    void attentionTexts()
    {
        HomeStatus::Backups backups;
        backups.hasJobs = true;
        // Storage takes the free bytes first: 40'000'000'000 of 1'000'000'000'000 is 4 %, which is
        // below the critical limit of 5 %.
        const QList<Item> items = HomeStatus::items(backups, 3, {QStringLiteral("yt-dlp"), QStringLiteral("Speech model")},
                                                    {qint64(40'000'000'000), qint64(1'000'000'000'000)});
        // hasJobs without any detail adds no backup item, so the three are disk, tools and
        // downloads. The check also guards the indexes below, because a failed QCOMPARE leaves the
        // test function.
        QCOMPARE(items.size(), 3);
        QCOMPARE(items[0].title, QStringLiteral("Almost out of space"));
        // The size is in decimal units: 40'000'000'000 bytes divided by 1'000'000'000 is 40 GB.
        QCOMPARE(items[0].detail, QStringLiteral("40 GB free. Linux starts misbehaving below about 5%."));
        QCOMPARE(items[0].workspaceID, QStringLiteral("system"));
        QCOMPARE(items[1].title, QStringLiteral("2 tools aren't set up"));
        // The missing tools are named and the item leads to Settings › Tools.
        QCOMPARE(items[1].detail, QStringLiteral("Missing: yt-dlp, Speech model. Settings \u203A Tools sets them up "
                                                 "or says how to get them."));
        // An item for Settings carries a pane and no workspace, so opening it has no workspace to
        // switch to.
        QVERIFY(!items[1].workspaceID);
        QCOMPARE(items[1].settingsPane, QStringLiteral("tools"));
        QCOMPARE(items[2].title, QStringLiteral("3 downloads in progress"));
        QCOMPARE(items[2].segmentID, QStringLiteral("downloads.download"));

        // A count of one has its own wording in both items. The empty storage value gives no disk
        // item, so the tools item moves up to index 0.
        const QList<Item> one = HomeStatus::items(backups, 1, {QStringLiteral("Speech model")}, {});
        QCOMPARE(one[0].title, QStringLiteral("One tool isn't set up"));
        QCOMPARE(one[0].detail,
                 QStringLiteral("Speech model is missing. Settings \u203A Tools sets it up or says how to get it."));
        QCOMPARE(one[1].title, QStringLiteral("1 download in progress"));
        // A volume without a total gives no disk item.
        QVERIFY(HomeStatus::items(backups, 0, {}, {qint64(0), qint64(0)}).isEmpty());
    }

    // A tool that is there but too old to work is no all-clear: it is listed
    // with the same note Settings › Tools gives, and leads there.
    void anOutdatedToolNeedsAttention()
    {
        // The age is part of a fixed text and is not worked out here, so the test does not depend
        // on today's date. The note must come out in the detail unchanged.
        const QString note = QStringLiteral("Version 2023.03.04 is about 46 months old — YouTube blocks downloads "
                                            "from out-of-date copies. Update to fix it.");
        HomeStatus::Backups none;
        const QList<Item> items =
            HomeStatus::items(none, 0, {}, {}, {{QStringLiteral("yt-dlp"), QStringLiteral("yt-dlp"), note}});
        // The id ends in the tool's own id, and the outdated tool is the only entry: no
        // "backup-none" is added beside it.
        QCOMPARE(ids(items), QStringList{QStringLiteral("tool-outdated-yt-dlp")});
        QCOMPARE(items[0].level, HomeStatus::Level::attention);
        QCOMPARE(items[0].title, QStringLiteral("yt-dlp is out of date"));
        QCOMPARE(items[0].detail, note);
        QCOMPARE(items[0].settingsPane, QStringLiteral("tools"));
    }

    void backupsFromTheStore()
    {
        // Locals are destroyed in reverse order, so the store goes before the defaults it was
        // built on, and both go before the temporary home that holds their file.
        TempHome home;
        os::UserDefaults defaults(home.file(QStringLiteral("defaults.json")));
        BackupJobStore store(defaults);
        QVERIFY(HomeStatus::gatherBackups(store, QDateTime::currentDateTimeUtc()).hasJobs == false);

        // Saves the job first and then records the outcome under its id. With nullopt the job
        // stays saved without any outcome, which is how a job that has never run looks.
        const auto addJob = [&store](const QString& name, std::optional<BackupOutcome> outcome) {
            BackupJob job;
            job.id = QUuid::createUuid();
            job.name = name;
            store.save(job);
            if (outcome)
                store.recordOutcome(*outcome, job.id);
        };
        // The outcomes and the gathering below share this one time, so every outcome has an age of
        // zero. A job counted as behind is behind because it was skipped, not because its last run
        // is old.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        BackupOutcome failed;
        failed.date = now;
        failed.message = QStringLiteral("rclone stopped.");
        // The variants are copies of the failed outcome and differ from it only in one flag and
        // the message.
        BackupOutcome locked = failed;
        locked.needsAccess = true;
        locked.message = QStringLiteral("No access.");
        BackupOutcome skipped = failed;
        skipped.skipped = true;
        skipped.message = QStringLiteral("Skipped.");
        // Skipped and failed jobs alternate so that first and last can be told apart. Were the
        // last skipped job to win, the result would be "Third: Skipped."; were the first failure
        // to win, it would be "Second: rclone stopped."
        addJob(QStringLiteral("First"), skipped);
        addJob(QStringLiteral("Second"), failed);
        addJob(QStringLiteral("Third"), skipped);
        addJob(QStringLiteral("Fourth"), locked);
        // The only job without an outcome, so anyNeverRun below depends on it alone.
        addJob(QStringLiteral("Fifth"), std::nullopt);

        const HomeStatus::Backups b = HomeStatus::gatherBackups(store, now);
        QVERIFY(b.hasJobs);
        // The first job behind wins; the last failed or locked-out one wins.
        QCOMPARE(b.behindDetail, QStringLiteral("First: Skipped."));
        QCOMPARE(b.failureDetail, QStringLiteral("Fourth: No access."));
        QVERIFY(b.anyNeverRun);
    }

    void resumeFollowsTheRouter()
    {
        TempHome home;
        os::UserDefaults defaults(home.file(QStringLiteral("defaults.json")));
        // Has to be stored before the router is built, because the router takes its starting
        // workspace from here. HomeResume is built later still and sees no change to "media", so
        // it must ask for the current selection.
        defaults.set(QString::fromLatin1(WorkspaceRouter::keyLastWorkspaceID), QStringLiteral("media"));
        WorkspaceRouter router(defaults);
        HomeResume resume(router);
        // The selection at start counts.
        QCOMPARE(resume.workspaceID(), QStringLiteral("media"));
        // Going to Home does not count as a place to resume; the workspace visited before it is
        // kept.
        router.selectWorkspace(QStringLiteral("home"));
        QCOMPARE(resume.workspaceID(), QStringLiteral("media"));
        router.selectWorkspace(QStringLiteral("system"));
        router.selectWorkspace(QStringLiteral("home"));
        // After media, system and home, the latest workspace other than Home is system.
        QCOMPARE(resume.workspaceID(), QStringLiteral("system"));
    }

    void markdownRules_data()
    {
        QTest::addColumn<QString>("line");
        // The kind travels as a plain int, so the table needs no metatype for the enum.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("title") << "# Word" << int(Kind::title) << "Word";
        QTest::newRow("heading") << "## Word" << int(Kind::heading) << "Word";
        // Only one or two hashes make a title or heading. With three, the line is an ordinary
        // paragraph and keeps its hashes.
        QTest::newRow("third level is verbatim") << "### Word" << int(Kind::paragraph) << "### Word";
        QTest::newRow("bullet") << "- Word" << int(Kind::bullet) << "Word";
        QTest::newRow("indented bullet") << "   \t- Word" << int(Kind::bullet) << "Word";
        QTest::newRow("hyphen without space") << "-Word" << int(Kind::paragraph) << "-Word";
        QTest::newRow("hash without space") << "#Word" << int(Kind::paragraph) << "#Word";
        // The line is trimmed before its marker is looked for: "- " becomes "-", which no longer
        // has the space that makes a bullet.
        QTest::newRow("lone hyphen and space") << "- " << int(Kind::paragraph) << "-";
        QTest::newRow("emphasis is verbatim") << "*a* **b** [c](https://x)" << int(Kind::paragraph)
                                              << "*a* **b** [c](https://x)";
        QTest::newRow("numbered line is verbatim") << "1. one" << int(Kind::paragraph) << "1. one";
        // Spaces and tabs alone count as a blank line, and the gap carries no text.
        QTest::newRow("blank") << " \t " << int(Kind::gap) << "";
        QTest::newRow("trailing spaces trimmed") << "Text  " << int(Kind::paragraph) << "Text";
    }

    void markdownRules()
    {
        QFETCH(QString, line);
        QFETCH(int, kind);
        QFETCH(QString, text);
        const QList<PolicyMarkdown::Line> lines = PolicyMarkdown::parse(line);
        // No row contains a line feed, so each must give one line; the check also guards the index
        // below.
        QCOMPARE(lines.size(), 1);
        QCOMPARE(int(lines[0].kind), kind);
        QCOMPARE(lines[0].text, text);
    }

    void markdownLines()
    {
        // k line feeds give k + 1 lines; paragraphs apart by one empty line.
        const QList<PolicyMarkdown::Line> lines = PolicyMarkdown::parse(QStringLiteral("# T\n\nBody\n"));
        // Three line feeds give four lines: title, gap, paragraph, and a last gap for the empty
        // text after the final line feed.
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[1].kind, Kind::gap);
        QCOMPARE(lines[3].kind, Kind::gap);
        // A CR LF pair ends no line: the whole text is one heading.
        const QList<PolicyMarkdown::Line> crlf = PolicyMarkdown::parse(QStringLiteral("# T\r\nBody\r\n"));
        QCOMPARE(crlf.size(), 1);
        QCOMPARE(crlf[0].kind, Kind::title);
        // Only the "# " marker is cut off; both CR LF pairs stay in the text, the last one too. A
        // policy file saved with such line ends would appear as a single title.
        QCOMPARE(crlf[0].text, QStringLiteral("T\r\nBody\r\n"));
    }

    void legalTextsAndOverride()
    {
        TempHome home;
        os::UserDefaults defaults(home.file(QStringLiteral("defaults.json")));
        // Without a folder in the settings, the path leads to the resource built into the program.
        QCOMPARE(LegalDocuments::sourcePath(LegalDocuments::Document::policy, defaults),
                 QStringLiteral(":/legal/Policy.md"));
        QCOMPARE(os::rawValue(LegalDocuments::Document::notices), QStringLiteral("Notices"));
        // The raw values are case-sensitive: "Licence" is found, while "licence" gives no
        // document.
        QCOMPARE(os::fromRawValue<LegalDocuments::Document>(u"Licence"), LegalDocuments::Document::licence);
        QVERIFY(!os::fromRawValue<LegalDocuments::Document>(u"licence"));

        const QString folder = home.file(QStringLiteral("legal"));
        // The folder is made and set before it holds a file, so the first load below finds a
        // folder but no policy in it.
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(defaults.set(QString::fromLatin1(LegalDocuments::keyTextsFolder), folder));
        // A folder without the file: the policy says it is missing.
        QCOMPARE(LegalDocuments::loadPolicyText(defaults), QStringLiteral("Policy text is missing from the app bundle."));
        // Not UTF-8: missing too.
        home.write(QStringLiteral("legal/Policy.md"), QByteArray("# Bad \xff\xfe"));
        // The bytes ff and fe never occur in UTF-8. The whole text is then given up, including its
        // readable start, instead of being shown with replacement characters.
        QCOMPARE(LegalDocuments::loadPolicyText(defaults), QStringLiteral("Policy text is missing from the app bundle."));
        // Read again on every call.
        home.write(QStringLiteral("legal/Policy.md"), QByteArray("# Policy\n- One \xe2\x80\x94 two"));
        // The three bytes e2 80 94 are one character, U+2014, so the comparison also shows that
        // the file is decoded as UTF-8.
        QCOMPARE(LegalDocuments::loadPolicyText(defaults), QStringLiteral("# Policy\n- One \u2014 two"));
    }
};

// Runs under a QCoreApplication, so these tests need no display; a test that builds a widget
// cannot go here.
QTEST_GUILESS_MAIN(FrontDoorModelTests)
#include "FrontDoorModelTests.moc"
