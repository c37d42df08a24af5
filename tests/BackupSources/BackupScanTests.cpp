/*
 * Runs BackupScan over real folder trees and checks what it includes, what it skips and under
 * which rule, and what it advises. Expected figures are worked out by hand, gathered by matching
 * each relative path on its own, or taken from the file list that the real rclone prints. The test
 * functions share one temporary home, and each builds its tree in a folder with its own name, so
 * one test's files stay out of another's counts. The runner test repeats a scan through signals
 * and needs a running event loop.
 */
#include "Backup/Sources/BackupFilterBuilder.h"
#include "Backup/Sources/BackupScan.h"
#include "Backup/Sources/BackupScanRunner.h"
#include "Backup/Sources/BackupSkipList.h"
#include "SourceTree.h"
#include "TempHome.h"

#include <QDirIterator>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

class BackupScanTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void missingAndEmptyFoldersGiveZeros();
    void filesInsideASkippedFolderAreCountedUnderItsRule();
    void chosenSubfoldersLimitTheWalk();
    void largeTreeWithSparseFileProgressAndCancel();
    void agreesWithRclone_data();
    void agreesWithRclone();
    void runnerReportsProgressAndResult();
    void walkCountsWhatEachPathMatches();

private:
    // Lives as long as the test object. The shared skip list written for the first row of
    // agreesWithRclone is therefore still there for the second.
    TempHome m_home;
};

void BackupScanTests::missingAndEmptyFoldersGiveZeros()
{
    const QString missing = m_home.file("nowhere");
    // A folder that doesn't exist gives a default result, just like an empty one, so a caller
    // can't tell the two apart from the figures.
    QCOMPARE(BackupScan::run(missing, {}, {"*.log"}, {}), BackupScan());
    QCOMPARE(BackupScan::measure(missing, {}, {"*.log"}), BackupScan());
    SourceTree tree(m_home.file("empty"));
    QCOMPARE(BackupScan::run(tree.root(), {}, {}, {}), BackupScan());
}

void BackupScanTests::filesInsideASkippedFolderAreCountedUnderItsRule()
{
    SourceTree tree(m_home.file("deps"));
    tree.file("node_modules/a.js", 100);
    tree.file("node_modules/b/c.js", 50);
    tree.file("node_modules/b/d.log", 7);
    // d.log matches both rules, but the folder rule stands first and takes it. All 100 + 50 + 7 =
    // 157 bytes land in one group, and "*.log" gets no group at all.
    const BackupScan scan = BackupScan::run(tree.root(), {}, {"node_modules/**", "*.log"}, {});
    QCOMPARE(scan.includedFiles, 0);
    QCOMPARE(scan.excludedFiles, 3);
    QCOMPARE(scan.excludedBytes, 157);
    QCOMPARE(scan.skipped.size(), size_t(1));
    QCOMPARE(scan.skipped[0], (BackupScan::SkippedGroup{"node_modules/**", 3, 157}));
}

void BackupScanTests::chosenSubfoldersLimitTheWalk()
{
    SourceTree tree(m_home.file("chosen"));
    tree.file("Projects/Web/index.html", 10);
    tree.file("Projects/Web/deep/app.js", 20);
    tree.file("Projects/Web/x.log", 5);
    tree.file("Projects/readme.txt", 1000);
    tree.file("Music/song.mp3", 5000);
    tree.file(".DS_Store", 3);
    tree.file("Projects/Web/model.gguf", 40);
    tree.link(tree.path("Music"), "Projects/Web/music-link");
    // Included are 10 + 20 + 40 = 70 bytes. readme.txt and song.mp3 lie outside the chosen folder
    // and match no rule, so they are in neither count, and the link to Music doesn't bring the
    // song in.
    const BackupScan scan = BackupScan::run(tree.root(), {"Projects/Web"}, {".DS_Store", "*.log"}, {});
    QCOMPARE(scan.includedFiles, 3);
    QCOMPARE(scan.includedBytes, 70);
    // Above the chosen folder, yet it matches a rule: counted as skipped.
    QCOMPARE(scan.excludedFiles, 2);
    // .DS_Store with 3 bytes and x.log with 5.
    QCOMPARE(scan.excludedBytes, 8);
    QCOMPARE(scan.advice.size(), size_t(1));
    QCOMPARE(scan.advice[0].id, QString("model-weights"));
    // Advice doesn't take a file out of the scan: these 40 bytes are also part of the 70 included
    // ones.
    QCOMPARE(scan.advice[0].files, 1);
    QCOMPARE(scan.advice[0].bytes, 40);
}

void BackupScanTests::largeTreeWithSparseFileProgressAndCancel()
{
    SourceTree tree(m_home.file("large"));
    for (int i = 0; i < 4000; ++i)
        tree.file(QStringLiteral("d%1/f%2.txt").arg(i % 40).arg(i), 1);
    // Two billion bytes to a reader, with hardly any blocks behind them. The check on allocated
    // bytes below needs a file system that can store holes.
    tree.sparse("vm/disk.img.raw", 2'000'000'000);
    tree.file("a.log", 4);
    tree.file("node_modules/x.js", 300);

    QList<qint64> reported;
    const BackupScan scan = BackupScan::run(tree.root(), {}, {"*.log", "node_modules/**"},
                                            [&](qint64 n) { reported.append(n); });
    // Skipped files count towards progress too. The tree holds 4001 + 2 = 4003 files, so a report
    // every 2000 files comes twice and the last three go unreported.
    QCOMPARE(reported, (QList<qint64>{2000, 4000}));
    QCOMPARE(scan.includedFiles, 4001);
    // The sparse file enters the total at its full logical size, not at what it takes up on disk.
    QCOMPARE(scan.includedBytes, 4000 + 2'000'000'000LL);
    QCOMPARE(scan.excludedFiles, 2);
    QCOMPARE(scan.skipped.size(), size_t(2));
    QCOMPARE(scan.skipped[0].rule, QString("node_modules/**")); // more bytes first
    QCOMPARE(scan.sparseFiles, 1);
    QCOMPARE(scan.sparseLogicalBytes, 2'000'000'000);
    QVERIFY(scan.sparseAllocatedBytes < 1'000'000);
    QVERIFY(scan.sparseNotice().has_value());
    QVERIFY(scan.sparseNotice()->contains("one sparse disk image"));
    QCOMPARE(BackupScan::measure(tree.root(), {}, {"*.log", "node_modules/**"}), scan);

    // Cancelled as the 2000th file is reported: stops before the next entry.
    std::stop_source stop;
    const BackupScan partial = BackupScan::run(
        tree.root(), {}, {"*.log", "node_modules/**"},
        [&](qint64 n) {
            if (n == 2000)
                stop.request_stop();
        },
        stop.get_token());
    // The counts made before the stop are kept. Only the sum is certain, because the order in
    // which folders are read decides how many of the 2000 were skipped.
    QCOMPARE(partial.includedFiles + partial.excludedFiles, 2000);
    QVERIFY(std::is_sorted(partial.skipped.begin(), partial.skipped.end(),
                           [](const auto& a, const auto& b) { return a.bytes > b.bytes; }));

    std::stop_source before;
    before.request_stop();
    // A token that is already stopped prevents even the first file from being counted.
    QCOMPARE(BackupScan::run(tree.root(), {}, {}, {}, before.get_token()), BackupScan());
}

void BackupScanTests::agreesWithRclone_data()
{
    QTest::addColumn<QStringList>("subpaths");
    QTest::newRow("whole folder") << QStringList();
    // Brackets and braces are glob syntax to rclone, and " Old " differs from "Old" by spaces
    // alone. The tree below also holds "Photos 2019" and "Old", which must stay out.
    QTest::newRow("chosen folders") << QStringList{"Code/app", "Photos [2019] {raw}", " Old ", "web"};
}

// The scan's estimate and the real run must agree on which files go, for
// the rule forms both understand the same way: the files rclone lists with
// the job's skip list and filter file are exactly the files the scan includes.
void BackupScanTests::agreesWithRclone()
{
    QFETCH(QStringList, subpaths);
    SourceTree tree(m_home.file("compare"));
    const QStringList files = {
        "readme.md", "notes.log", "Code/app/main.cpp", "Code/app/build/out.o", "Code/app/node_modules/x/i.js",
        "Code/lib/a.c", "Code/app/__pycache__/m.pyc", "Code/app/src/util.pyc", "Code/app/.DS_Store",
        "Code/app/coreml_venv/lib/p.py", "Code/app/deps/include/node/node.h", "Code/app/App.xcodeproj/xcuserdata/u/x",
        "Code/app/App.xcodeproj/project.pbxproj", "Code/app/DerivedDataSim/i", "Code/app/Carthage/Build/f.o",
        "Code/app/Carthage/Checkouts/f.swift", "Photos [2019] {raw}/a.jpg", "Photos [2019] {raw}/cache.tmp",
        "Photos 2019/b.jpg", " Old /kept.txt", "Old/other.txt", "web/node_modules.txt", "web/dist/bundle.js",
        "web/src/index.ts", "web/.next/cache/x", "disk/vm.qcow2", "disk/vm.qcow2.txt",
        QString::fromUtf8("Fotos/Ünïcode.txt"), "Caches/a/b", "lib/Caches.txt"};
    for (const QString& f : files)
        tree.file(f, 3);

    const QUuid id = QUuid::createUuid();
    // No patterns of its own means the job uses the shared list, which is created here with the
    // default rules if it isn't there yet.
    const auto prepared = BackupFilterBuilder::prepareRuleFiles(id, "Compare", std::nullopt, subpaths);
    QVERIFY(prepared.has_value());
    QFile list(prepared->skipListPath);
    QVERIFY(list.open(QIODevice::ReadOnly));
    // Read back from disk so that the scan works from the same text that rclone is given.
    const QStringList rules = BackupScan::rules(QString::fromUtf8(list.readAll()));
    QCOMPARE(rules.size(), 45);

    QStringList args = {"lsf", "-R", "--files-only", "--exclude-from", prepared->skipListPath};
    if (prepared->filterPath)
        args << "--filter-from" << *prepared->filterPath;
    // Ends the options, so the root is taken as a path whatever it begins with.
    args << "--" << tree.root();
    QProcess rclone;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // An empty configuration keeps the user's own rclone settings out of the comparison.
    env.insert("RCLONE_CONFIG", m_home.write("rclone.conf", ""));
    rclone.setProcessEnvironment(env);
    rclone.start("/usr/bin/rclone", args);
    // Also false when rclone can't be started, so a machine without it at this path fails the test
    // instead of passing it over.
    QVERIFY(rclone.waitForFinished(30'000));
    QVERIFY2(rclone.exitCode() == 0, rclone.readAllStandardError().constData());
    QStringList listed = QString::fromUtf8(rclone.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);

    QStringList included;
    const QStringList chosen = BackupFilterBuilder::normalizedSubpaths(subpaths);
    for (const QString& f : files) {
        // A skip rule wins over the selection. The empty case needs its own check because
        // isInsideSelection is false for every path when nothing is chosen.
        if (!BackupScan::firstMatchingRule(f, rules) && (chosen.isEmpty() || BackupScan::isInsideSelection(f, chosen)))
            included.append(f);
    }
    listed.sort();
    included.sort();
    QCOMPARE(listed, included);
    // Two empty lists would agree as well. The chosen folders leave seven files, among them
    // web/node_modules.txt, whose name only begins like a skipped folder.
    QVERIFY(included.size() >= 6);
    const BackupScan scan = BackupScan::run(tree.root(), subpaths, rules, {});
    QCOMPARE(scan.includedFiles, included.size());
    QCOMPARE(scan.includedBytes, 3 * included.size());
}

void BackupScanTests::runnerReportsProgressAndResult()
{
    SourceTree tree(m_home.file("runner"));
    // One report comes at 2000 and the remaining 100 files bring no other, so the last progress
    // figure is below the final count.
    for (int i = 0; i < 2100; ++i)
        tree.file(QStringLiteral("f%1").arg(i), 1);
    BackupScanRunner runner;
    QSignalSpy progress(&runner, &BackupScanRunner::progress);
    QSignalSpy finished(&runner, &BackupScanRunner::finished);
    runner.start(tree.root(), {}, {});
    QVERIFY(finished.wait(10'000));
    QCOMPARE(finished.first().first().value<BackupScan>().includedFiles, 2100);
    QCOMPARE(progress.last().first().toLongLong(), 2000);
    QVERIFY(!runner.isRunning());

    // A cancelled scan never reports.
    runner.start(tree.root(), {}, {});
    runner.cancel();
    // No event loop runs between start and cancel, so even a scan that ends at once has had no
    // chance to deliver a queued result. The one signal counted below is the first scan's.
    QVERIFY(!finished.wait(300));
    QCOMPARE(finished.size(), 1);
}

QTEST_GUILESS_MAIN(BackupScanTests)
// The walk reads its rules once and matches a folder stack; it must count
// exactly what matching each path on its own gives: a rule written twice, a
// rule in decomposed accents against composed names, and the advice groups.
void BackupScanTests::walkCountsWhatEachPathMatches()
{
    SourceTree tree(m_home.file("same"));
    // An "e" followed by a combining accent, while the file names below use the single character
    // U+00E9. Compared unit by unit, the two would differ.
    const QString decomposed = QString::fromUtf8("cafe\u0301");
    const QStringList rules = {"*.log", decomposed + "/**", "*.log", "node_modules/**", "Build*/**", ".DS_Store"};
    const QStringList files = {
        "a.log", "x/b.log", QString::fromUtf8("caf\u00e9/menu.txt"), QString::fromUtf8("deep/caf\u00e9/x/y"),
        "web/node_modules/a.js", "BuildOutput/o.o", "src/BuildOutput.txt", "x/.DS_Store/y", "kept.txt",
        "m/model.gguf", "m/blobs/sha", "Tools/x.app/Contents/bin", "y.deb", "z/y.DEB"};
    QMap<QString, QPair<qint64, qint64>> skipped;
    QMap<QString, QPair<qint64, qint64>> advice;
    qint64 included = 0;
    for (qsizetype i = 0; i < files.size(); ++i) {
        // Sizes run from 10 to 23 with no repeats, so a file put in the wrong group shows up in
        // the byte totals.
        const qint64 size = 10 + i;
        tree.file(files[i], size);
        if (const auto rule = BackupScan::firstMatchingRule(files[i], rules)) {
            skipped[*rule].first += 1;
            skipped[*rule].second += size;
            continue;
        }
        ++included;
        if (const auto match = BackupAdvice::firstMatch(files[i])) {
            const QString id = BackupAdvice::catalogue()[size_t(match->index)].id;
            advice[id].first += 1;
            advice[id].second += size;
        }
    }
    QCOMPARE(skipped.size(), 5); // every rule but the repeated one took a file

    const BackupScan scan = BackupScan::run(tree.root(), {}, rules, {});
    QCOMPARE(scan.includedFiles, included);
    QMap<QString, QPair<qint64, qint64>> scannedSkips;
    for (const BackupScan::SkippedGroup& group : scan.skipped) {
        // Checked before the insert, because the map would quietly overwrite a second group for
        // the repeated "*.log".
        QVERIFY2(!scannedSkips.contains(group.rule), qPrintable(group.rule));
        scannedSkips[group.rule] = {group.files, group.bytes};
    }
    QCOMPARE(scannedSkips, skipped);
    QMap<QString, QPair<qint64, qint64>> scannedAdvice;
    for (const BackupAdvice& group : scan.advice)
        scannedAdvice[group.id] = {group.files, group.bytes};
    QCOMPARE(scannedAdvice, advice);
    // Makes sure the comparison above wasn't between two empty maps.
    QCOMPARE(advice.size(), 3);
}

#include "BackupScanTests.moc"
