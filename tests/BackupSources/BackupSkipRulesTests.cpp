/*
 * Pins down how skip rules are read, matched, merged and written out, and how the resulting
 * figures are worded. Most tests are tables that feed strings or numbers straight to static
 * functions and compare one result. The tests for the shared list and for the rule files work on
 * disk, each under its own temporary home, and their steps build on each other: a file is created,
 * altered by hand, then merged or prepared again. Generated texts are compared whole, so a changed
 * word in one of them has to be changed here too.
 */
#include "Backup/Model/BackupJob.h"
#include "Backup/Sources/BackupAdvice.h"
#include "Backup/Sources/BackupByteFormat.h"
#include "Backup/Sources/BackupFilterBuilder.h"
#include "Backup/Sources/BackupScan.h"
#include "Backup/Sources/BackupSkipList.h"
#include "OS/Paths.h"
#include "TempHome.h"

#include <QLocale>
#include <QTest>
#include <QThread>

// QTest runs a slot once for each row that the slot of the same name ending in _data has added.
class BackupSkipRulesTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the other tests. Expected texts such as "12,345 files · 1.2 MB" need
    // English separators whatever the machine is set to.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void defaultTextHasTheRulesOfItsTable();
    void readingSkipLists_data();
    void readingSkipLists();
    void globMatching_data();
    void globMatching();
    void pathMatching_data();
    void pathMatching();
    void firstMatchWinsAndEmptyInputsMatchNothing();
    void newerDefaultRules();
    void appendingRules();
    void sharedListIsCreatedOnceAndMergedWithoutNeedlessWrites();
    void jobListText();
    void jobNameWithLineBreaksStaysOneNote();
    void listAndFilterNamesCarryTheIdentifier();
    void normalizedSubpaths_data();
    void normalizedSubpaths();
    void filterFileByteForByte();
    void preparingRuleFiles();
    void adviceCatalogueAndOrder();
    void figuresAndBytes_data();
    void figuresAndBytes();
    void sparseTestAndNotice_data();
    void sparseTestAndNotice();
    void selectionTests();
};

void BackupSkipRulesTests::defaultTextHasTheRulesOfItsTable()
{
    const QString& text = BackupSkipList::defaultListText();
    // 45 of these lines are rules, the rest notes and blanks. A final line feed would add an empty
    // 79th piece.
    QCOMPARE(text.split(u'\n').size(), 78);
    QVERIFY(!text.endsWith(u'\n'));
    // The order is part of the check, because the first rule that matches a path is the one its
    // bytes are booked under.
    const QStringList expected = {
        "node_modules/**", "*venv*/**", "__pycache__/**", "*.pyc", ".mypy_cache/**", ".pytest_cache/**",
        ".ruff_cache/**", "vendor/bundle/**", "Pods/**", "Carthage/Build/**", "dist/**", "build/**", ".build/**",
        ".swiftpm/**", "target/**", "out/**", ".next/**", ".turbo/**", ".parcel-cache/**", "DerivedData*/**",
        "*.xcworkspace/xcuserdata/**", "*.xcodeproj/xcuserdata/**", "ModuleCache.noindex/**", "*.sparsebundle/**",
        "*.dmg", "*.vbvm/**", "*.utm/**", "*.qcow2", "*.vdi", "*.vmdk", "*.img", "*.iso", "*.ipsw", "node-mac/**",
        "node-linux/**", "node-win/**", "**/include/node/**", ".DS_Store", ".Spotlight-V100/**", ".fseventsd/**",
        ".Trashes/**", ".TemporaryItems/**", "Caches/**", "*.tmp", "*.log"};
    QCOMPARE(BackupScan::rules(text), expected);
    QCOMPARE(BackupSkipList::newerDefaultRules(text), QStringList());
    // Measured against an empty text, the whole table counts as newer and comes back in table
    // order.
    QCOMPARE(BackupSkipList::newerDefaultRules(QString()), expected);
}

void BackupSkipRulesTests::readingSkipLists_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("rules");
    // A note may be indented and needs no space after its hash sign. Lines with nothing but white
    // space give no rule.
    QTest::newRow("notes and blanks") << "  # note\n\n\t\nbuild/**   \n#x" << QStringList{"build/**"};
    // The hash sign starts a note only as the first visible character, so here it stays part of
    // the rule.
    QTest::newRow("hash inside a rule") << "build/** # tmp" << QStringList{"build/** # tmp"};
    QTest::newRow("duplicates stay") << "a\na\n" << QStringList{"a", "a"};
    // A carriage return left at the end would make the rule "*.log\r", which ordinary log files
    // don't match.
    QTest::newRow("CR LF line ends") << "*.log\r\n  dist/** \r\n# n\r\n" << QStringList{"*.log", "dist/**"};
    QTest::newRow("tabs trimmed") << "\t*.tmp\t" << QStringList{"*.tmp"};
}

void BackupSkipRulesTests::readingSkipLists()
{
    QFETCH(QString, text);
    QFETCH(QStringList, rules);
    QCOMPARE(BackupScan::rules(text), rules);
}

void BackupSkipRulesTests::globMatching_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("matches");
    // The pieces before and after the star need characters of their own, so "a*a" takes no text
    // shorter than "aa".
    QTest::newRow("ending may not reuse the beginning") << "a*a" << "a" << false;
    QTest::newRow("star matches empty") << "*" << "" << true;
    QTest::newRow("stars only") << "**" << "" << true;
    QTest::newRow("middle pieces") << "a*b*c" << "abc" << true;
    QTest::newRow("prefix longer than text") << "ab*" << "a" << false;
    QTest::newRow("extension alone") << "*.log" << ".log" << true;
    QTest::newRow("case counts") << "A*" << "a" << false;
    // Only the star is special here. rclone reads question marks and brackets as wildcards, so
    // rules that use them can mean something else there.
    QTest::newRow("question mark is plain") << "a?*" << "ab" << false;
    QTest::newRow("brackets are plain") << "[a]*" << "[a]x" << true;
    QTest::newRow("no star is equality") << "venv" << "venv" << true;
    QTest::newRow("middle first occurrence") << "*venv*" << "coreml_venv" << true;
    // The pattern holds one accented character, the text an "e" with a combining accent. They
    // count as equal although their lengths differ.
    QTest::newRow("canonical equivalence") << QString::fromUtf8("caf\u00e9*") << QString::fromUtf8("cafe\u0301.txt")
                                           << true;
    // The text starts with an "e" that carries a combining mark. That is one character to a
    // reader, so a plain "e" must not match half of it.
    QTest::newRow("whole characters") << "e*" << QString::fromUtf8("e\u0331x") << false;
}

void BackupSkipRulesTests::globMatching()
{
    QFETCH(QString, pattern);
    QFETCH(QString, text);
    QFETCH(bool, matches);
    QCOMPARE(BackupScan::globMatches(pattern, text), matches);
}

void BackupSkipRulesTests::pathMatching_data()
{
    QTest::addColumn<QString>("rule");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("matches");
    QTest::newRow("folder rule, top") << "node_modules/**" << "node_modules/x.js" << true;
    QTest::newRow("folder rule, deep") << "node_modules/**" << "web/node_modules/a/b.js" << true;
    // A file at the top that bears the name of the rule's first folder matches, but the same name
    // one level down doesn't. "Carthage" and "top.txt" below show the same for other folder rules.
    QTest::newRow("folder rule, file at top") << "node_modules/**" << "node_modules" << true;
    QTest::newRow("folder rule, file below") << "node_modules/**" << "web/node_modules" << false;
    // The folders must follow each other directly, at whatever depth: App is passed over, then
    // Carthage and Build fit. The next row has no Build after Carthage, so it fails.
    QTest::newRow("two segments") << "Carthage/Build/**" << "App/Carthage/Build/x.o" << true;
    QTest::newRow("two segments, one missing") << "Carthage/Build/**" << "Carthage/x.o" << false;
    QTest::newRow("two segments, file at top") << "Carthage/Build/**" << "Carthage" << true;
    QTest::newRow("glob segment") << "*venv*/**" << "coreml_venv/lib/a.py" << true;
    QTest::newRow("glob segment plain") << "*venv*/**" << "venv/a.py" << true;
    QTest::newRow("glob suffix") << "DerivedData*/**" << "DerivedDataSim/x" << true;
    QTest::newRow("project user data") << "*.xcodeproj/xcuserdata/**" << "App.xcodeproj/xcuserdata/u/x" << true;
    QTest::newRow("leading doublestar") << "**/include/node/**" << "deps/include/node/node.h" << true;
    QTest::newRow("leading slash doesn't anchor") << "/build/**" << "a/build/x" << true;
    QTest::newRow("extension deep") << "*.pyc" << "a/b/c.pyc" << true;
    // An extension rule looks at the last part of the path only; a folder called c.pyc doesn't
    // take its contents along.
    QTest::newRow("extension only on the name") << "*.pyc" << "c.pyc/inner" << false;
    // Everything after the star is compared as one ending, not just the part after the last dot.
    QTest::newRow("double extension") << "*.tar.gz" << "x.tar.gz" << true;
    QTest::newRow("name rule on the name") << ".DS_Store" << "a/.DS_Store" << true;
    // A plain name without stars or slashes is compared with folders on the way as well as with
    // the file itself.
    QTest::newRow("name rule on a folder") << ".DS_Store" << ".DS_Store/inner/f" << true;
    QTest::newRow("folder name without stars") << "vendor/bundle" << "vendor/bundle/x" << false;
    QTest::newRow("slash name") << "/foo" << "foo" << false;
    // For file names a star counts only in front of a dot, as in "*.log". Neither this form nor a
    // star in the middle is a wildcard, although a folder name such as "*venv*" may have stars
    // elsewhere.
    QTest::newRow("other star forms") << "*~" << "a~" << false;
    QTest::newRow("star inside") << "Thumbs*.db" << "Thumbs1.db" << false;
    QTest::newRow("any folder") << "**/**" << "a/b/c" << true;
    QTest::newRow("any file at top") << "*/**" << "top.txt" << true;
    QTest::newRow("slash rule") << "/**" << "a/b" << false;
    // Empty parts are dropped before matching, which leaves web, node_modules and x.
    QTest::newRow("doubled slashes ignored") << "node_modules/**" << "//web//node_modules//x" << true;
}

void BackupSkipRulesTests::pathMatching()
{
    QFETCH(QString, rule);
    QFETCH(QString, path);
    QFETCH(bool, matches);
    QCOMPARE(BackupScan::firstMatchingRule(path, {rule}).has_value(), matches);
}

void BackupSkipRulesTests::firstMatchWinsAndEmptyInputsMatchNothing()
{
    QCOMPARE(BackupScan::firstMatchingRule("a/x.log", {"*.tmp", "a/**", "*.log"}), QString("a/**"));
    // A path without any parts matches nothing, not even the widest rule. Slashes alone come to
    // the same.
    QCOMPARE(BackupScan::firstMatchingRule("", {"*"}), std::nullopt);
    QCOMPARE(BackupScan::firstMatchingRule("///", {"**/**"}), std::nullopt);
    QCOMPARE(BackupScan::firstMatchingRule("a/b", {}), std::nullopt);
}

void BackupSkipRulesTests::newerDefaultRules()
{
    QString text = BackupSkipList::defaultListText();
    text.replace("\n*.log", "");
    QCOMPARE(BackupSkipList::newerDefaultRules(text), QStringList{"*.log"});
    // Asked again with the same text, the answer must not change: offering a rule doesn't use it
    // up.
    QCOMPARE(BackupSkipList::newerDefaultRules(text), QStringList{"*.log"});

    text = BackupSkipList::defaultListText();
    // Each edit works on the text left by the one before. Indenting a rule doesn't hide it, since
    // lines are trimmed before they are compared.
    text.replace("\nnode_modules/**", "\n   node_modules/**");
    QVERIFY(!BackupSkipList::newerDefaultRules(text).contains("node_modules/**"));
    // A shortened spelling is a different rule, so the default one is offered again.
    text.replace("   node_modules/**", "node_modules/");
    QVERIFY(BackupSkipList::newerDefaultRules(text).contains("node_modules/**"));
    // A rule that is only mentioned in a note counts as absent.
    text.replace("node_modules/", "# node_modules/**");
    QVERIFY(BackupSkipList::newerDefaultRules(text).contains("node_modules/**"));
}

void BackupSkipRulesTests::appendingRules()
{
    const QString once = BackupSkipList::appendingRules({"*.pkg"}, "a/**", "Skipping installers");
    // The old text has no final line feed. One is added first; otherwise the blank line would be
    // lost and the heading would follow directly.
    QCOMPARE(once, QString("a/**\n\n# --- Skipping installers ---\n*.pkg\n"));
    // With no new rule to add, the text comes back unchanged and no heading is left without rules.
    QCOMPARE(BackupSkipList::appendingRules({"*.pkg"}, once, "Skipping installers"), once);
    QCOMPARE(BackupSkipList::appendingRules({"*.pkg", "*.exe"}, "", "X"), QString("\n# --- X ---\n*.pkg\n*.exe\n"));
}

void BackupSkipRulesTests::sharedListIsCreatedOnceAndMergedWithoutNeedlessWrites()
{
    TempHome home;
    const QString path = BackupSkipList::sharedListPath();
    QCOMPARE(path, home.file(".local/share/Corvane/backup-excludes.txt"));
    // Asking for the path must not create the folder; that is left to ensureSharedList.
    QVERIFY(!QFileInfo::exists(os::Paths::applicationSupport()));
    QCOMPARE(BackupSkipList::ensureSharedList(), path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(file.readAll()), BackupSkipList::defaultListText());
    file.close();

    // Emptied by the user: left alone.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.close();
    QCOMPARE(BackupSkipList::ensureSharedList(), path);
    // An empty file still counts as an existing list, so the default rules aren't put back.
    QCOMPARE(QFileInfo(path).size(), 0);

    QVERIFY(BackupSkipList::addRulesToSharedList({"*.pkg"}, "Skipping installers").has_value());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The rule is added to the emptied list as it stands. The defaults don't slip in with the
    // merge.
    QCOMPARE(file.readAll(), QByteArray("\n# --- Skipping installers ---\n*.pkg\n"));
    file.close();

    const QDateTime before = QFileInfo(path).lastModified();
    // Gives a needless rewrite time to show as a later modification time. The equal times below
    // then mean that the file wasn't written.
    QThread::msleep(20);
    QVERIFY(BackupSkipList::addRulesToSharedList({"*.pkg"}, "Again").has_value());
    QCOMPARE(QFileInfo(path).lastModified(), before);

    // A list that isn't UTF-8 is reported and left as it was.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The byte 0xFF can't occur in UTF-8. Two such bytes and the six of "*.log\n" make the size of
    // 8 checked below; decoding them with replacement characters and writing that back would make
    // the file longer.
    file.write("\xff\xfe*.log\n");
    file.close();
    const auto failed = BackupSkipList::addRulesToSharedList({"*.exe"}, "X");
    QVERIFY(!failed.has_value());
    QVERIFY(!failed.error().isEmpty());
    QCOMPARE(QFileInfo(path).size(), 8);

    // A stray file past the limit is refused by size, not read whole, and
    // left as it was.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // One byte past the limit, the smallest size that has to be refused.
    file.write(QByteArray(BackupSkipList::kSkipListLimitBytes + 1, '#'));
    file.close();
    const auto tooLarge = BackupSkipList::readSharedList();
    QVERIFY(!tooLarge.has_value());
    QVERIFY(tooLarge.error().contains(QLatin1String("larger than 1 MB")));
    // Adding rules has to read the list first, so it fails for the same reason and writes nothing.
    QVERIFY(!BackupSkipList::addRulesToSharedList({"*.exe"}, "X").has_value());
    QCOMPARE(QFileInfo(path).size(), BackupSkipList::kSkipListLimitBytes + 1);
}

void BackupSkipRulesTests::jobListText()
{
    const QString header = QString::fromUtf8(
        "# Skip list for the backup “Photos”.\n"
        "# Generated by Corvane from the job itself and rewritten\n"
        "# whenever its runner is written — edit the job, not this file.\n"
        "# The shared “What to skip” list does not apply to this job.\n\n");
    QCOMPARE(BackupSkipList::jobListText("Photos", {"*.tmp", "", "  .Trashes/** \t"}),
             header + "*.tmp\n.Trashes/**\n\n# --- macOS volume bookkeeping (always skipped) ---\n"
                      ".Spotlight-V100/**\n.fseventsd/**\n.TemporaryItems/**\n.DocumentRevisions-V100/**\n");
    // A job with no patterns still gets all five bookkeeping rules.
    QCOMPARE(BackupSkipList::jobListText("Photos", {}),
             header + "\n# --- macOS volume bookkeeping (always skipped) ---\n"
                      ".Spotlight-V100/**\n.fseventsd/**\n.Trashes/**\n.TemporaryItems/**\n.DocumentRevisions-V100/**\n");
    const QString all = BackupSkipList::jobListText("Photos", BackupSkipList::volumeBookkeepingRules());
    // With nothing left to add, the heading goes too.
    QVERIFY(!all.contains("volume bookkeeping"));
    QVERIFY(all.endsWith(".DocumentRevisions-V100/**\n"));
}

void BackupSkipRulesTests::jobNameWithLineBreaksStaysOneNote()
{
    // A name typed with line breaks must not turn into rules: a line of "**"
    // would skip everything and the run would still report success.
    const QString text = BackupSkipList::jobListText("Photos\n**\r\n*\rend", {"*.tmp"});
    // Reads the text back the way the scan does: one rule from the job, then the bookkeeping
    // rules, and nothing from the name.
    QCOMPARE(BackupScan::rules(text), (QStringList{"*.tmp"} + BackupSkipList::volumeBookkeepingRules()));
    // In a name, each line break becomes one space, and a carriage return with its line feed
    // counts as a single break.
    QVERIFY(text.startsWith(QString::fromUtf8("# Skip list for the backup “Photos ** * end”.\n")));

    // The same holds for a stored pattern: each stays one rule.
    const QString patterns = BackupSkipList::jobListText("Photos", {"*.tmp\n**", "a\r\n*\rb"});
    // In a pattern each break character is replaced on its own, so "\r\n" gives two question
    // marks. To rclone a question mark stands for one character, which keeps the length of the
    // pattern.
    QCOMPARE(BackupScan::rules(patterns),
             (QStringList{"*.tmp?**", "a??*?b"} + BackupSkipList::volumeBookkeepingRules()));
}

void BackupSkipRulesTests::listAndFilterNamesCarryTheIdentifier()
{
    TempHome home;
    const QUuid id("{0f8fad5b-d9cb-469f-a165-70867728950e}");
    const QString folder = home.file(".local/share/Corvane/");
    // The job list spells the identifier in lower case, the filter file in upper case. Where the
    // file system tells case apart, changing either would point to a different file.
    QCOMPARE(BackupSkipList::jobListPath(id), folder + "backup-excludes-0f8fad5b-d9cb-469f-a165-70867728950e.txt");
    QCOMPARE(BackupFilterBuilder::filterFilePath(id), folder + "backup-filter-0F8FAD5B-D9CB-469F-A165-70867728950E.txt");
    QCOMPARE(BackupSkipList::displayFolder(), QString("~/.local/share/Corvane"));
}

void BackupSkipRulesTests::normalizedSubpaths_data()
{
    using Origin = BackupFilterBuilder::Origin;
    QTest::addColumn<QStringList>("input");
    // The enum value travels as an int and is turned back into an Origin in the test.
    QTest::addColumn<int>("origin");
    QTest::addColumn<QStringList>("output");
    // " /Projects/ " loses its spaces and slashes and becomes a repeat of "Projects", which also
    // covers "Projects/Web". The empty entry and the lone slash vanish, and the rest is sorted.
    QTest::newRow("hand-written list")
        << QStringList{"Projects/Web", " /Projects/ ", "", "/", "Music", "Projects"} << int(Origin::handWritten)
        << QStringList{"Music", "Projects"};
    // Only "a/b" continues "a" with a slash and is dropped. "ab" and "a b" merely start with the
    // same letter and stay.
    QTest::newRow("only inside whole components") << QStringList{"a", "ab", "a b", "a/b"} << int(Origin::chosen)
                                                  << QStringList{"a", "a b", "ab"};
    QTest::newRow("nesting is case-sensitive") << QStringList{"Docs", "docs/x"} << int(Origin::chosen)
                                               << QStringList{"Docs", "docs/x"};
    // Sorted by character value, not by the rules of a language, so the same selection gives the
    // same order on every machine.
    QTest::newRow("upper case first") << QStringList{"b", "B", "a"} << int(Origin::chosen)
                                      << QStringList{"B", "a", "b"};
    QTest::newRow("repeats and slashes") << QStringList{"/x/", "x", "//"} << int(Origin::chosen) << QStringList{"x"};
    // Folder names chosen in the picker are real names, spaces included.
    QTest::newRow("chosen names keep their spaces") << QStringList{" Old ", "Old", " "} << int(Origin::chosen)
                                                    << QStringList{" ", " Old ", "Old"};
    // The same input as in the row above: " Old " and "Old" become one entry, and the single space
    // is trimmed away to nothing.
    QTest::newRow("hand-written names are trimmed") << QStringList{" Old ", "Old", " "} << int(Origin::handWritten)
                                                    << QStringList{"Old"};
}

void BackupSkipRulesTests::normalizedSubpaths()
{
    QFETCH(QStringList, input);
    QFETCH(int, origin);
    QFETCH(QStringList, output);
    QCOMPARE(BackupFilterBuilder::normalizedSubpaths(input, BackupFilterBuilder::Origin(origin)), output);
}

void BackupSkipRulesTests::filterFileByteForByte()
{
    // Without the backslashes rclone would take "[2019]" as a set of characters and "{raw}" as a
    // list of choices, and the folder of that name wouldn't be found.
    QCOMPARE(BackupFilterBuilder::escapedGlob("Photos [2019] {raw}"), QString("Photos \\[2019\\] \\{raw\\}"));
    QCOMPARE(BackupFilterBuilder::escapedGlob("a*b?c\\d e"), QString("a\\*b\\?c\\\\d e"));
    // Given with Documents first, but written in sorted order.
    const auto text = BackupFilterBuilder::filterText({"Documents", "Code/app", "Photos [2019] {raw}"});
    QVERIFY(text.has_value());
    QCOMPARE(text->toUtf8(), QByteArray("# Generated by Corvane from the folders you chose.\n"
                                        "# Overwritten on every save \xe2\x80\x94 change the selection in the app.\n"
                                        "# The skip list is a separate file, passed to rclone ahead of this\n"
                                        "# one so its rules still apply inside the folders below.\n"
                                        "\n"
                                        "+ /Code/app/**\n"
                                        "+ /Documents/**\n"
                                        "+ /Photos \\[2019\\] \\{raw\\}/**\n"
                                        "\n"
                                        "# Everything else is out.\n"
                                        "- *\n"));
    // A line feed in a folder name cannot start a rule of its own.
    const auto odd = BackupFilterBuilder::filterText({"a\n- *\nb"});
    // The line feeds turn into question marks and the star is escaped, so the whole name stays on
    // one include line.
    QVERIFY(odd->contains("+ /a?- \\*?b/**\n"));
    // An error, not a filter: with no folders only "- *" would be left, and that excludes
    // everything.
    QCOMPARE(BackupFilterBuilder::filterText({"/", ""}).error().kind, BackupFilterBuilder::Error::Kind::noIncludedPaths);
}

void BackupSkipRulesTests::preparingRuleFiles()
{
    TempHome home;
    const QUuid id = QUuid::createUuid();
    const QString shared = BackupSkipList::sharedListPath();

    // Own list: rewritten every time, and the shared list is never made for it.
    const auto own = BackupFilterBuilder::prepareRuleFiles(id, "Photos", QStringList{"*.tmp"}, {});
    QVERIFY(own.has_value());
    QCOMPARE(own->skipListPath, BackupSkipList::jobListPath(id));
    QCOMPARE(own->filterPath, std::nullopt);
    QVERIFY(!QFileInfo::exists(shared));
    home.write(".local/share/Corvane/" + QFileInfo(own->skipListPath).fileName(), "edited by hand");
    QVERIFY(BackupFilterBuilder::prepareRuleFiles(id, "Photos", QStringList{"*.tmp"}, {}).has_value());
    QFile list(own->skipListPath);
    QVERIFY(list.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(list.readAll()), BackupSkipList::jobListText("Photos", {"*.tmp"}));

    // Shared list with chosen folders.
    const auto both = BackupFilterBuilder::prepareRuleFiles(id, "Photos", std::nullopt, {"Code/app", "Documents"});
    QVERIFY(both.has_value());
    QCOMPARE(both->skipListPath, shared);
    QCOMPARE(both->filterPath, BackupFilterBuilder::filterFilePath(id));
    QFile filter(*both->filterPath);
    QVERIFY(filter.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(filter.readAll()), *BackupFilterBuilder::filterText({"Code/app", "Documents"}));
    // Paths worked out from the identifier and the two flags must be those the preparation
    // returned, here the shared list together with a filter file.
    QCOMPARE(BackupFilterBuilder::ruleFilePaths(id, false, true), *both);

    // Nothing left after normalising: the skip list is still prepared.
    QFile::remove(shared);
    const auto none = BackupFilterBuilder::prepareRuleFiles(id, "Photos", std::nullopt, {"/", "//"});
    QCOMPARE(none.error().kind, BackupFilterBuilder::Error::Kind::noIncludedPaths);
    QCOMPARE(none.error().message(), QString("No folders are selected, so the backup would send nothing. Choose at "
                                             "least one folder, or back up the whole thing."));
    QVERIFY(QFileInfo::exists(shared));

    // From the job record: its own, empty list and its chosen folders.
    BackupJob job;
    job.id = id;
    job.name = "Job";
    // Set but empty, so the job has its own list holding just the bookkeeping rules.
    job.excludePatterns = QStringList();
    job.includedSubpaths = {"Docs"};
    const auto fromJob = BackupFilterBuilder::prepareRuleFiles(job);
    QVERIFY(fromJob.has_value());
    QCOMPARE(*fromJob, BackupFilterBuilder::ruleFilePaths(job));
    QCOMPARE(fromJob->skipListPath, BackupSkipList::jobListPath(id));

    BackupFilterBuilder::removeRuleFiles(id);
    // The second call finds nothing to remove and must pass quietly.
    BackupFilterBuilder::removeRuleFiles(id);
    QVERIFY(!QFileInfo::exists(BackupSkipList::jobListPath(id)));
    QVERIFY(!QFileInfo::exists(BackupFilterBuilder::filterFilePath(id)));
    // The shared list belongs to the other jobs as well and outlives the removal of one.
    QVERIFY(QFileInfo::exists(shared));
}

void BackupSkipRulesTests::adviceCatalogueAndOrder()
{
    // Positions in the catalogue carry meaning: a match names its group by index, and earlier
    // groups win over later ones.
    const auto& catalogue = BackupAdvice::catalogue();
    QCOMPARE(catalogue.size(), size_t(4));
    QCOMPARE(catalogue[0].title, QString("AI model weights"));
    QCOMPARE(catalogue[0].detail, QString("These are among the largest files on most computers. Only skip them if "
                                          "you can download them again."));
    QCOMPARE(catalogue[1].detail, QString("Usually downloads from a vendor that can be fetched again. If one is a "
                                          "signed copy you made yourself, keep it."));
    QCOMPARE(catalogue[2].title, QString("Built and staged applications"));
    QCOMPARE(catalogue[3].rules, (QStringList{"*.xcresult/**", "*.xcarchive/**"}));
    QCOMPARE(BackupAdvice::firstMatch("docs/readme.md"), std::nullopt);
    // Both the weights and the applications group match: the earlier wins.
    QCOMPARE(BackupAdvice::firstMatch("Tool.app/Contents/model.onnx"), (BackupAdvice::Match{0, "*.onnx"}));
    QCOMPARE(BackupAdvice::firstMatch("Tool.app/Contents/x"), (BackupAdvice::Match{2, "*.app/**"}));

    BackupScan scan;
    auto group = [&](int index, qint64 files, qint64 bytes) {
        BackupAdvice a = catalogue[size_t(index)];
        a.files = files;
        a.bytes = bytes;
        return a;
    };
    // Groups are offered by bytes, largest first. Two have the same billion bytes, and there the
    // 5000 files go ahead of the 2000, although they come later in this input. The group with no
    // files is left out.
    scan.advice = {group(1, 2000, 1'000'000'000), group(0, 3, 10'000'000'000), group(2, 0, 0),
                   group(3, 5000, 1'000'000'000)};
    const auto offered = scan.applicableAdvice();
    QCOMPARE(offered.size(), size_t(3));
    QCOMPARE(offered[0].id, QString("model-weights"));
    QCOMPARE(offered[1].id, QString("xcode-results"));
    QCOMPARE(offered[2].id, QString("installers"));
    QVERIFY(BackupScan().applicableAdvice().empty());
}

void BackupSkipRulesTests::figuresAndBytes_data()
{
    QTest::addColumn<qint64>("files");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("one") << qint64(1) << qint64(2'000) << QString::fromUtf8("1 file · 2 KB");
    // Kilobytes are the smallest unit in these summaries, even for nothing at all.
    QTest::newRow("none") << qint64(0) << qint64(0) << QString::fromUtf8("0 files · 0 KB");
    // Units are powers of 1000. Megabytes get one decimal here, while gigabytes get up to two, as
    // 1.23 GB shows below.
    QTest::newRow("grouped") << qint64(12345) << qint64(1'234'567) << QString::fromUtf8("12,345 files · 1.2 MB");
    QTest::newRow("gigabytes") << qint64(3) << qint64(5'000'000'000) << QString::fromUtf8("3 files · 5 GB");
    QTest::newRow("two decimals") << qint64(3) << qint64(1'234'567'890) << QString::fromUtf8("3 files · 1.23 GB");
    QTest::newRow("no terabytes") << qint64(3) << qint64(2'000'000'000'000) << QString::fromUtf8("3 files · 2,000 GB");
    // Anything above zero shows as at least 1 KB, so a small file doesn't look empty.
    QTest::newRow("a few bytes") << qint64(1) << qint64(12) << QString::fromUtf8("1 file · 1 KB");
    // Rounding would give 1,000 KB, so the unit moves up to 1 MB.
    QTest::newRow("rounds up a unit") << qint64(2) << qint64(999'999) << QString::fromUtf8("2 files · 1 MB");
}

void BackupSkipRulesTests::figuresAndBytes()
{
    QFETCH(qint64, files);
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE((BackupScan::SkippedGroup{"x", files, bytes}.summaryText()), text);
    // With every unit allowed, small sizes stay in bytes and large ones reach terabytes. The
    // summary above does neither: it gives 1 KB for 12 bytes and stops at gigabytes.
    QCOMPARE(BackupByteFormat::format(12, BackupByteFormat::Units::any), QString("12 bytes"));
    QCOMPARE(BackupByteFormat::format(3'000'000'000'000, BackupByteFormat::Units::any), QString("3 TB"));
}

void BackupSkipRulesTests::sparseTestAndNotice_data()
{
    QTest::addColumn<qint64>("logical");
    QTest::addColumn<qint64>("allocated");
    QTest::addColumn<bool>("sparse");
    QTest::newRow("VM disk") << qint64(128'000'000'000) << qint64(35'000'000'000) << true;
    // Half the space is unused and the gap is 100 MB, which is enough on both counts.
    QTest::newRow("half empty") << qint64(200'000'000) << qint64(100'000'000) << true;
    // Nothing is allocated, yet a gap of 60 MB is too small to matter.
    QTest::newRow("difference too small") << qint64(60'000'000) << qint64(0) << false;
    // The gap is 100 MB as in the half-empty row, so here it is the share in use that decides.
    QTest::newRow("90 percent used") << qint64(1'000'000'000) << qint64(900'000'000) << false;
    QTest::newRow("empty file") << qint64(0) << qint64(0) << false;
}

void BackupSkipRulesTests::sparseTestAndNotice()
{
    QFETCH(qint64, logical);
    QFETCH(qint64, allocated);
    QFETCH(bool, sparse);
    QCOMPARE(BackupScan::isSparse(logical, allocated), sparse);

    BackupScan scan;
    // Overall 10 - 8 = 2 GB aren't on disk, and the sparse image accounts for 2.5 - 0.5 = 2 GB, so
    // it explains the whole difference.
    scan.includedBytes = 10'000'000'000;
    scan.includedAllocatedBytes = 8'000'000'000;
    scan.sparseFiles = 1;
    scan.sparseLogicalBytes = 2'500'000'000;
    scan.sparseAllocatedBytes = 500'000'000;
    QCOMPARE(scan.sparseNotice(),
             QString::fromUtf8("These files take up only 8 GB on disk. The difference is 2 GB of empty space inside "
                               "one sparse disk image — space that is still uploaded in full, because that is how "
                               "the file reads."));
    scan.sparseFiles = 2;
    QVERIFY(scan.sparseNotice()->contains("inside 2 sparse disk images —"));
    // The gap grows to 30 - 8 = 22 GB, of which the sparse images explain only 2. Blaming them
    // would mislead, so no notice is given.
    scan.includedBytes = 30'000'000'000;
    QCOMPARE(scan.sparseNotice(), std::nullopt);
}

void BackupSkipRulesTests::selectionTests()
{
    const QStringList chosen = {"Projects/Web"};
    // The empty path is the root of the tree, which lies above every chosen folder.
    QVERIFY(BackupScan::leadsToSelection("", chosen));
    QVERIFY(BackupScan::leadsToSelection("Projects", chosen));
    QVERIFY(BackupScan::leadsToSelection("Projects/Web/x", chosen));
    // Whole folder names are compared, so sharing the first letters with "Projects" isn't enough.
    QVERIFY(!BackupScan::leadsToSelection("Proj", chosen));
    // With nothing chosen both functions say no. A caller for whom an empty choice means the whole
    // folder has to test for that first.
    QVERIFY(!BackupScan::leadsToSelection("Music", {}));
    QVERIFY(BackupScan::isInsideSelection("Projects/Web", chosen));
    QVERIFY(!BackupScan::isInsideSelection("Projects/Website/x", chosen));
    // A folder above the chosen one leads to it but isn't inside it: the walk may go through,
    // while files lying directly in it aren't part of the selection.
    QVERIFY(!BackupScan::isInsideSelection("Projects", chosen));
    QVERIFY(!BackupScan::isInsideSelection("x", {}));
}

// The tests need no window system, so the main function sets up a core application only.
QTEST_GUILESS_MAIN(BackupSkipRulesTests)
#include "BackupSkipRulesTests.moc"
