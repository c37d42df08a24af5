/*
 * Checks which subfolders of a source are listed and in what order, how their sizes are measured
 * in the background, and how BackupSourceIO::run gives up on a read that takes too long. In the
 * model, loadChildren leads to a listing announced by childrenChanged; the listed folders then
 * stand in sizing() until their result moves to sizes(). Results arrive through the event loop, so
 * the tests wait with signal spies or QTRY macros.
 */
#include "Backup/Sources/BackupFolderModel.h"
#include "Backup/Sources/BackupSourceIO.h"
#include "SourceTree.h"
#include "TempHome.h"

#include <QSignalSpy>
#include <QThread>
#include <QTest>

class BackupFolderModelTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void listingOrderAndWhatIsListed();
    void listedFoldersAreMeasuredWithTheRules();
    void folderWithoutSubfoldersStartsNoMeasurement();
    void vanishedFolderMeasuresZero();
    void measuringIsNeverRepeatedAndSurvivesCancel();
    void readsThatHangAreGivenUpAfterTheLimit();

private:
    TempHome m_home;
};

void BackupFolderModelTests::listingOrderAndWhatIsListed()
{
    SourceTree tree(m_home.file("order"));
    for (const char* name : {"B", "a10", "a2", ".hidden", "Tool.app/Contents", "sub/inner"})
        tree.folder(name);
    tree.file("file.txt");
    tree.link(tree.path("B"), "link-to-B");
    const QList<BackupFolderNode> top = BackupFolderNode::children(tree.root(), "");
    QStringList names;
    for (const auto& node : top)
        names.append(node.name);
    // Case is ignored and digits compare as numbers, so a2 comes before a10 and B before sub. The
    // hidden folder, the plain file and the link to a folder are left out, while Tool.app is
    // listed like any folder.
    QCOMPARE(names, (QStringList{"a2", "a10", "B", "sub", "Tool.app"}));
    // A node holds its path relative to the source's root, then its bare name.
    QCOMPARE(BackupFolderNode::children(tree.root(), "sub"), (QList<BackupFolderNode>{{"sub/inner", "inner"}}));
    QCOMPARE(BackupFolderNode::children(tree.root(), "missing"), QList<BackupFolderNode>());
}

void BackupFolderModelTests::listedFoldersAreMeasuredWithTheRules()
{
    SourceTree tree(m_home.file("sizes"));
    tree.file("Code/main.c", 100);
    tree.file("Code/node_modules/x.js", 5000);
    tree.file("Code/debug.log", 70);
    tree.file("Docs/a.txt", 30);
    BackupFolderModel model(tree.root(), {"node_modules/**", "*.log"});
    QSignalSpy listed(&model, &BackupFolderModel::childrenChanged);
    model.loadChildren("");
    QVERIFY(!model.children().contains("")); // not until the listing arrives
    QVERIFY(listed.wait(5000));
    QCOMPARE(model.children().value("").size(), 2);
    QCOMPARE(model.sizing(), (QSet<QString>{"Code", "Docs"}));
    QTRY_VERIFY(model.sizing().isEmpty());
    // The rules leave only main.c with its 100 bytes: node_modules (5000) and debug.log (70) are
    // excluded.
    QCOMPARE(model.sizes().value("Code"), 100);
    QCOMPARE(model.sizes().value("Docs"), 30);
    // Without rules everything counts: 100 + 5000 + 70.
    QCOMPARE(BackupFolderModel::folderSize(tree.root(), {}, "Code"), 5170);
}

void BackupFolderModelTests::folderWithoutSubfoldersStartsNoMeasurement()
{
    SourceTree tree(m_home.file("flat"));
    tree.file("only.txt");
    BackupFolderModel model(tree.root(), {});
    QSignalSpy listed(&model, &BackupFolderModel::childrenChanged);
    model.loadChildren("");
    QVERIFY(listed.wait(5000));
    QCOMPARE(model.children().value(""), QList<BackupFolderNode>());
    QVERIFY(model.sizing().isEmpty());
    QVERIFY(model.sizes().isEmpty());
}

void BackupFolderModelTests::vanishedFolderMeasuresZero()
{
    SourceTree tree(m_home.file("vanish"));
    BackupFolderModel model(tree.root(), {});
    model.startSizing("gone");
    // contains() matters here, since value() would also give 0 for a folder that was never
    // measured.
    QTRY_VERIFY(model.sizes().contains("gone"));
    QCOMPARE(model.sizes().value("gone"), 0);
}

void BackupFolderModelTests::measuringIsNeverRepeatedAndSurvivesCancel()
{
    SourceTree tree(m_home.file("repeat"));
    for (int i = 0; i < 300; ++i)
        tree.file(QStringLiteral("big/f%1").arg(i), 10);
    BackupFolderModel model(tree.root(), {});
    QSignalSpy sized(&model, &BackupFolderModel::sizeChanged);
    model.startSizing("big");
    model.startSizing("big"); // under way: nothing more
    // Cancelling doesn't stop a measurement already running: big stays in sizing() and its result
    // still arrives, 300 files of 10 bytes each.
    model.cancelSizing();
    QVERIFY(model.sizing().contains("big"));
    QTRY_VERIFY(model.sizes().contains("big")); // the walk still reports
    QCOMPARE(model.sizes().value("big"), 3000);
    QVERIFY(!model.sizing().contains("big"));
    model.startSizing("big"); // measured: nothing more
    QTest::qWait(100);
    // Three calls of startSizing gave one signal; the wait before leaves time for a wrong second
    // one.
    QCOMPARE(sized.size(), 1);
}

void BackupFolderModelTests::readsThatHangAreGivenUpAfterTheLimit()
{
    // Each read's answers apart: on a loaded machine either may come first.
    QList<std::optional<int>> slow, quick;
    // The read sleeps 600 ms against a limit of 100, so the callback gets nullopt instead of 1.
    BackupSourceIO::run(this, 100, [] { QThread::msleep(600); return 1; },
                        [&](std::optional<int> value) { slow.append(value); });
    BackupSourceIO::run(this, 2000, [] { return 2; }, [&](std::optional<int> value) { quick.append(value); });
    QTRY_COMPARE(slow.size() + quick.size(), 2);
    QVERIFY(quick == QList<std::optional<int>>{2});
    QVERIFY(slow == QList<std::optional<int>>{std::nullopt});
    QTest::qWait(800); // the slow read finishing later is dropped
    QCOMPARE(slow.size(), 1);
}

// Supplies a main with a QCoreApplication, whose event loop the waits in these tests need, but
// without a GUI.
QTEST_GUILESS_MAIN(BackupFolderModelTests)
#include "BackupFolderModelTests.moc"
