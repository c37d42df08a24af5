/*
 * Drives the backup scan card, the folder picker and the skip list editor as real widgets, without
 * a person at the screen. Hand-made scan results go into the card, a folder tree written to disk
 * goes through the model into the picker, and the editor reads and writes a real list file. Checks
 * read back visible label texts, button states, signal arguments and file contents. Listing,
 * sizing, loading and saving finish later, so those tests wait with the QTRY macros before they
 * compare. Several cases build on the state left by the steps above them, so the order of
 * statements inside a test matters.
 */
#include "Backup/Sources/BackupFolderModel.h"
#include "Backup/Sources/BackupSkipList.h"
#include "Backup/Sources/UI/BackupExcludeEditor.h"
#include "Backup/Sources/UI/BackupFolderPicker.h"
#include "Backup/Sources/UI/BackupScanCard.h"
#include "SharedUI/QORSymbol.h"
#include "SourceTree.h"
#include "TempHome.h"

#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QSignalSpy>
#include <QTest>

namespace {

// isVisibleTo(w) asks whether a label would show if w itself were shown, so this also works for a
// card that was never put on screen. Hidden and blank labels are dropped, which lets callers
// compare the whole list exactly.
QStringList labelTexts(const QWidget* w)
{
    QStringList texts;
    for (const QLabel* l : w->findChildren<QLabel*>()) {
        if (l->isVisibleTo(w) && !l->text().isEmpty())
            texts.append(l->text());
    }
    return texts;
}

// Takes a copy of a catalogue entry and fills in the counts. The index isn't checked and must be
// inside the catalogue; the tests rely on entry 0 being the model weights and entry 1 the
// installers.
BackupAdvice adviceGroup(int index, qint64 files, qint64 bytes)
{
    BackupAdvice a = BackupAdvice::catalogue()[size_t(index)];
    a.files = files;
    a.bytes = bytes;
    return a;
}

// Builds a scan with fixed totals and the first `groups` rules, largest first. There are seven
// rules, so `groups` must not exceed 7. The excluded totals are summed from the groups: with 3
// they are 40,000 + 35,000 + 30,000 = 105,000 files.
BackupScan sampleScan(int groups)
{
    BackupScan scan;
    scan.includedFiles = 12'345;
    scan.includedBytes = 8'400'000'000;
    // The sizes agree with each other: 8.4 GB less 3.1 GB is 5.3 GB, and the sparse file alone
    // accounts for 6.0 less 0.7, also 5.3 GB. The sparse sentence checked later depends on this.
    scan.includedAllocatedBytes = 3'100'000'000;
    scan.sparseFiles = 1;
    scan.sparseLogicalBytes = 6'000'000'000;
    scan.sparseAllocatedBytes = 700'000'000;
    const QStringList rules = {"node_modules/**", "*venv*/**", "build/**", "*.log", "**/include/node/**",
                               "DerivedData*/**", "*.tmp"};
    for (int i = 0; i < groups; ++i) {
        scan.skipped.push_back({rules[i], 40'000 - i * 5000, 900'000'000 - i * 100'000'000});
        scan.excludedFiles += scan.skipped.back().files;
        scan.excludedBytes += scan.skipped.back().bytes;
    }
    scan.advice = {adviceGroup(0, 3, 14'000'000'000), adviceGroup(1, 12, 2'300'000'000)};
    return scan;
}

} // namespace

// Qt Test runs the private slots in declaration order, with initTestCase() once before them. A
// slot ending in _data isn't a test itself: it supplies the rows for the slot of the same name.
class BackupSourcesUITests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The expected texts contain "12,345" and "8.4 GB", so the separators must not depend on the
    // machine's locale.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void symbolsAreBundled();
    void scanCardWhileScanning();
    void scanCardResults();
    void scanCardAdviceButtons();
    void skipExplanationAndRuleLabels_data();
    void skipExplanationAndRuleLabels();
    void tickStatesAndToggling();
    void pickerTreeSummaryAndDone();
    void editorLoadsTypesAndOffersDefaults();
    void editorRestoreCancelAndSave();

private:
    // Lives as long as the test object and holds the picker's tree and the saved images. The
    // editor tests each make their own home, so a list left by one can't reach the other.
    TempHome m_home;
};

void BackupSourcesUITests::symbolsAreBundled()
{
    for (const char* name : {"checkmark.square.fill", "checkmark.square", "minus.square.fill", "square",
                             "chevron.down", "chevron.right", "largecircle.fill.circle", "circle", "sparkles",
                             "info.circle", "exclamationmark.triangle.fill"})
        QVERIFY2(QORSymbol::isKnown(QString::fromLatin1(name)), name);
}

void BackupSourcesUITests::scanCardWhileScanning()
{
    BackupScanCard card;
    // The scan is set first to show that scanning hides results already there: the exact
    // comparison leaves no room for any rule or total.
    card.setScan(sampleScan(3));
    card.setScanning(true);
    QCOMPARE(labelTexts(&card), (QStringList{"What will be backed up", QString::fromUtf8("Looking through your folder…")}));
    QVERIFY(!card.button(QString::fromUtf8("Edit skip list…"))->isEnabled());
    card.setScannedSoFar(12'000);
    QVERIFY(labelTexts(&card).contains(QString::fromUtf8("Looking through your folder — 12,000 files so far")));
    card.setScanning(false);
    QVERIFY(card.button(QString::fromUtf8("Edit skip list…"))->isEnabled());
    QSignalSpy edit(&card, &BackupScanCard::editRulesRequested);
    card.button(QString::fromUtf8("Edit skip list…"))->click();
    QCOMPARE(edit.size(), 1);
}

void BackupSourcesUITests::scanCardResults()
{
    BackupScanCard card;
    BackupScan nothingSkipped;
    nothingSkipped.includedFiles = 1;
    nothingSkipped.includedBytes = 2000;
    card.setScan(nothingSkipped);
    // Covers the singular "1 file" and decimal units, where 2000 bytes are 2 KB. Both sections
    // stay in place even when nothing was skipped.
    QCOMPARE(labelTexts(&card), (QStringList{"What will be backed up", "BACKING UP", QString::fromUtf8("1 file · 2 KB"),
                                             "SKIPPING", QString::fromUtf8("0 files · 0 KB")}));

    card.setScan(sampleScan(5));
    QStringList texts = labelTexts(&card);
    QVERIFY(texts.contains(QString::fromUtf8("12,345 files · 8.4 GB")));
    // This is the fifth rule, the last that still gets a row of its own. With exactly five there
    // is no "more rules" line.
    QVERIFY(texts.contains("include/node"));
    QVERIFY(!texts.filter("more rules").size());
    QVERIFY(texts.contains(QString::fromUtf8(
        "These files take up only 3.1 GB on disk. The difference is 5.3 GB of empty space inside one sparse disk "
        "image — space that is still uploaded in full, because that is how the file reads.")));

    card.setScan(sampleScan(7));
    texts = labelTexts(&card);
    QVERIFY(texts.contains("and 2 more rules"));
    QVERIFY(!texts.contains("DerivedData")); // only the largest five are listed
    // Seven groups add up to 175,000 skipped files. Out of 175,000 + 12,345 = 187,345 that is
    // 93.4%, shown as 93%.
    QVERIFY(texts.contains(QString::fromUtf8("Skipping these removes 93% of the files to upload. They're all "
                                             "rebuildable — dependencies, build output and caches — and cloud "
                                             "backups are slowed by the number of files far more than by their size.")));
    QVERIFY(texts.contains("AI model weights"));
    QVERIFY(texts.contains(QString::fromUtf8("3 files · 14 GB")));
    QVERIFY(texts.contains("Installers"));
    QVERIFY(texts.contains("Could skip more"));

    card.resize(560, card.sizeHint().height());
    const QImage image = card.grab().toImage();
    QVERIFY(!image.isNull());
    QVERIFY(image.save(m_home.file("backup-scan.png")));
}

void BackupSourcesUITests::scanCardAdviceButtons()
{
    BackupScanCard card;
    BackupScan scan = sampleScan(1);
    QSignalSpy accepted(&card, &BackupScanCard::adviceAccepted);
    card.setScan(scan);
    QVERIFY(card.button("Apply all"));
    card.button("Apply all")->click();
    QCOMPARE(accepted.last().first().value<QList<BackupAdvice>>().size(), 2);
    QCOMPARE(accepted.last().first().value<QList<BackupAdvice>>().first().id, QString("model-weights"));

    // With a skip list of its own, the card drops the button for everything at once but keeps the
    // one on each group.
    card.setHasOwnSkipList(true);
    QVERIFY(!card.button("Apply all"));
    // findChildren() also returns hidden widgets, so the count of three shows that rebuilding left
    // no old buttons behind.
    QCOMPARE(card.findChildren<QPushButton*>().size(), 3); // Edit skip list… and two Skip these

    scan.advice = {adviceGroup(1, 12, 2'300'000'000)};
    // Switched back first, so that the missing "Apply all" below can only come from there being a
    // single group.
    card.setHasOwnSkipList(false);
    card.setScan(scan);
    QVERIFY(!card.button("Apply all"));
    card.button("Skip these")->click();
    QCOMPARE(accepted.last().first().value<QList<BackupAdvice>>(), QList<BackupAdvice>{scan.advice[0]});
}

void BackupSourcesUITests::skipExplanationAndRuleLabels_data()
{
    QTest::addColumn<qint64>("skipped");
    QTest::addColumn<qint64>("included");
    QTest::addColumn<QString>("start");
    QTest::newRow("3 of 100") << qint64(3) << qint64(97) << "Skipping these removes 3% ";
    QTest::newRow("1 of 100") << qint64(1) << qint64(99) << "Skipping these removes 1% ";
    // 2 of 3 is 66.7%, so the percentage is cut off, not rounded.
    QTest::newRow("2 of 3") << qint64(2) << qint64(1) << "Skipping these removes 66% ";
    // 1 of 501 is about 0.2%, which would otherwise read as 0%. The row above it with 1 of 100 is
    // the smallest share given as a number.
    QTest::newRow("under one percent") << qint64(1) << qint64(500) << "Skipping these removes less than 1% ";
    QTest::newRow("nothing") << qint64(0) << qint64(5) << "Nothing in this folder matches the skip list.";
    // No files at all: the total is zero, so a percentage can't be worked out.
    QTest::newRow("empty") << qint64(0) << qint64(0) << "Nothing in this folder matches the skip list.";
}

void BackupSourcesUITests::skipExplanationAndRuleLabels()
{
    QFETCH(qint64, skipped);
    QFETCH(qint64, included);
    QFETCH(QString, start);
    BackupScan scan;
    scan.excludedFiles = skipped;
    scan.includedFiles = included;
    QVERIFY2(BackupScanCard::skipExplanation(scan).startsWith(start), qPrintable(BackupScanCard::skipExplanation(scan)));

    // Wildcards at the ends go, while inner slashes and dots stay. The table doesn't depend on the
    // data row and is simply checked again for each.
    const QList<QPair<QString, QString>> labels = {{"node_modules/**", "node_modules"}, {"*venv*/**", "venv"},
                                                   {"*.pyc", ".pyc"}, {"**/include/node/**", "include/node"},
                                                   {"DerivedData*/**", "DerivedData"},
                                                   {"*.xcworkspace/xcuserdata/**", ".xcworkspace/xcuserdata"}};
    for (const auto& [rule, label] : labels)
        QCOMPARE(BackupScanCard::ruleLabel(rule), label);
}

void BackupSourcesUITests::tickStatesAndToggling()
{
    using Kind = BackupFolderPicker::TickState::Kind;
    const QSet<QString> inner = {"A/B"};
    QCOMPARE(BackupFolderPicker::tickState("A", inner).kind, Kind::partial);
    // AB only begins with the same letter; it is neither above nor below A/B, so it stays
    // unchosen.
    QCOMPARE(BackupFolderPicker::tickState("AB", inner).kind, Kind::notChosen);
    QCOMPARE(BackupFolderPicker::symbolName(BackupFolderPicker::tickState("A", inner)), QString("minus.square.fill"));
    QCOMPARE(BackupFolderPicker::symbolName(BackupFolderPicker::tickState("AB", inner)), QString("square"));
    // Ticking a partly chosen folder puts the folder itself in place of the choices inside it, so
    // A/B is gone from the result.
    QCOMPARE(BackupFolderPicker::toggledSelection("A", inner), QSet<QString>{"A"});
    QCOMPARE(BackupFolderPicker::toggledSelection("A", {"A"}), QSet<QString>());

    const auto covered = BackupFolderPicker::tickState("A/B/C", {"A"});
    QCOMPARE(covered, (BackupFolderPicker::TickState{Kind::coveredBy, "A"}));
    QCOMPARE(BackupFolderPicker::symbolName(covered), QString("checkmark.square"));
    QCOMPARE(BackupFolderPicker::helpText(covered),
             QString("Already included with A. Untick that folder to choose parts of it."));
    // A covered folder can't be toggled on its own; the selection comes back unchanged.
    QCOMPARE(BackupFolderPicker::toggledSelection("A/B/C", {"A"}), QSet<QString>{"A"});
    QCOMPARE(BackupFolderPicker::helpText({Kind::chosen, {}}), QString("This folder and everything in it is backed up."));
    QCOMPARE(BackupFolderPicker::helpText({Kind::partial, {}}), QString("Some folders inside this one are chosen."));
    QCOMPARE(BackupFolderPicker::helpText({Kind::notChosen, {}}), QString("Not backed up."));
}

void BackupSourcesUITests::pickerTreeSummaryAndDone()
{
    SourceTree tree(m_home.file("Projects"));
    tree.file("a2/x.bin", 1'500'000);
    tree.file("a10/y.bin", 250'000);
    tree.file("a10/node_modules/z.js", 9'000'000);
    tree.file("B/Photos 2024/p.jpg", 48'000'000);
    tree.file("B/Photos 2023/p.jpg", 31'000'000);
    tree.file("B/notes.txt", 2'000);
    tree.file(" Old /kept.txt", 700'000);
    tree.folder(".git");

    auto* model = new BackupFolderModel(tree.root(), {"node_modules/**"});
    // The stored choice has slashes at both ends; the picker drops them so that it matches the
    // model's relative paths.
    BackupFolderPicker picker(tree.root(), {"node_modules/**"}, {"/B/Photos 2024/"}, model);
    QCOMPARE(picker.selection(), QSet<QString>{"B/Photos 2024"});
    picker.show();
    QTRY_COMPARE(model->children().value("").size(), 4);
    QStringList order;
    for (const auto& [node, depth] : picker.visibleRows())
        order.append(node.name);
    // Of the five top folders .git is left out. Numbers in names sort by value, a2 before a10, and
    // case is ignored, or B would come before both.
    QCOMPARE(order, (QStringList{" Old ", "a2", "a10", "B"}));
    QCOMPARE(picker.summaryText(), QString::fromUtf8("1 folder · 0 KB+ so far")); // its parent isn't listed yet

    picker.toggleExpanded("B");
    QTRY_VERIFY(model->children().contains("B"));
    // Sizes arrive separately from the listing, so the checks below must wait until none is
    // pending.
    QTRY_VERIFY(model->sizing().isEmpty());
    // Four top rows plus the two Photos folders make six; notes.txt is a file and gets no row. B
    // is at index 3, so index 4 is its first child, at depth 1.
    QCOMPARE(picker.visibleRows().size(), 6);
    QCOMPARE(picker.visibleRows()[4].second, 1);
    // The 9 MB in node_modules match the skip rule and aren't counted.
    QCOMPARE(model->sizes().value("a10"), 250'000);
    QCOMPARE(picker.summaryText(), QString::fromUtf8("1 folder · 48 MB"));

    picker.tapFolder(" Old ");
    // 48,000,000 + 700,000 bytes give 48.7 MB.
    QCOMPARE(picker.summaryText(), QString::fromUtf8("2 folders · 48.7 MB"));
    picker.tapFolder("B/Photos 2024/x"); // covered: nothing changes
    QTest::qWait(50);
    QVERIFY(picker.grab().save(m_home.file("backup-picker.png")));

    // Clicking a row's own controls rebuilds the rows only after the click
    // has been handled: the widget that got the click is still there.
    const auto expandButtons = [&] {
        QList<QToolButton*> found;
        for (auto* b : picker.findChildren<QToolButton*>())
            if (b->accessibleName() == "Expand folder" && b->isVisible())
                found.append(b);
        return found;
    };
    // QPointer turns null when its object is destroyed, which is what makes the check after the
    // click meaningful. value(0) gives null for an empty list instead of reading past its end.
    QPointer<QToolButton> expand = expandButtons().value(0);
    QVERIFY(expand);
    const int rowsBefore = picker.visibleRows().size();
    QTest::mouseClick(expand, Qt::LeftButton);
    QVERIFY(expand);
    // " Old " has no subfolders, so expanding it adds no row; its listing having arrived counts as
    // success too.
    QTRY_VERIFY(picker.visibleRows().size() > rowsBefore || model->children().contains(" Old "));

    QSignalSpy done(&picker, &BackupFolderPicker::done);
    picker.finish();
    // The picked name keeps its spaces.
    QCOMPARE(done.last().first().toStringList(), (QStringList{" Old ", "B/Photos 2024"}));
    picker.chooseWholeFolder();
    QCOMPARE(picker.summaryText(), QString("Backing up the whole folder."));
    picker.finish();
    // The whole folder is reported as an empty list, not as a list of every folder.
    QCOMPARE(done.last().first().toStringList(), QStringList());
    QSignalSpy cancelled(&picker, &BackupFolderPicker::cancelled);
    picker.reject();
    QCOMPARE(cancelled.size(), 1);
}

void BackupSourcesUITests::editorLoadsTypesAndOffersDefaults()
{
    TempHome home;
    BackupExcludeEditor editor([] {}, [] {});
    editor.show();
    // Read on a worker: until then nothing is offered and nothing can be saved.
    QVERIFY(editor.loading());
    QCOMPARE(editor.shownBanner(), QString());
    QVERIFY(!editor.saveButton()->isEnabled());
    QTRY_VERIFY(!editor.loading());
    QVERIFY(QFileInfo::exists(BackupSkipList::sharedListPath()));
    QCOMPARE(editor.text(), BackupSkipList::defaultListText());
    QVERIFY(!editor.saveButton()->isEnabled());
    QCOMPARE(editor.shownBanner(), QString());

    // Save follows a comparison with the loaded text, not a flag for edits: putting the same text
    // back disables it again.
    editor.setText(editor.text() + "x");
    QVERIFY(editor.saveButton()->isEnabled());
    editor.setText(BackupSkipList::defaultListText());
    QVERIFY(!editor.saveButton()->isEnabled());

    QString text = BackupSkipList::defaultListText();
    // Works only while these two rules stand next to each other in the defaults. Otherwise nothing
    // is removed and the headline check fails.
    text.replace("\n*.tmp\n*.log", "");
    editor.setText(text);
    QCOMPARE(editor.shownBanner(), QString("2 newer default rules aren't in your list"));
    QTRY_VERIFY(labelTexts(&editor).contains("*.tmp, *.log"));
    QTest::qWait(50);
    QVERIFY(editor.grab().save(m_home.file("backup-skiplist.png")));
    editor.addNewerDefaults();
    QVERIFY(editor.text().endsWith("\n\n# --- Added from updated defaults ---\n*.tmp\n*.log\n"));
    QCOMPARE(editor.shownBanner(), QString());

    QCOMPARE(BackupExcludeEditor::bannerHeadline({"*.log"}), QString("1 newer default rule isn't in your list"));
    const QStringList all = BackupSkipList::newerDefaultRules("");
    // Six rules are spelled out and the rest counted: 6 + 39 = 45.
    QCOMPARE(BackupExcludeEditor::bannerList(all),
             QString("node_modules/**, *venv*/**, __pycache__/**, *.pyc, .mypy_cache/**, .pytest_cache/**, and 39 more"));
}

void BackupSourcesUITests::editorRestoreCancelAndSave()
{
    TempHome home;
    home.write(".local/share/Corvane/backup-excludes.txt", "mine/**\n");
    QStringList calls;
    BackupExcludeEditor editor([&] { calls.append("saved"); }, [&] { calls.append("closed"); });
    editor.load();
    QTRY_COMPARE(editor.text(), QString("mine/**\n"));
    // Restoring changes only the text in the editor. Rejecting then closes without writing, so the
    // file keeps its old content and "saved" isn't called.
    editor.restoreDefaults();
    editor.reject();
    QCOMPARE(calls, QStringList{"closed"});
    QFile file(BackupSkipList::sharedListPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("mine/**\n"));
    file.close();

    calls.clear();
    editor.setText("other/**\n");
    editor.save();
    // Written on a worker: the sheet stays, its Save disabled, until then.
    QVERIFY(editor.saving());
    QVERIFY(calls.isEmpty());
    QVERIFY(!editor.saveButton()->isEnabled());
    // A second save during the write must not add callbacks: one "saved" and one "closed" are
    // expected, in that order.
    editor.save();
    QTRY_COMPARE(calls, (QStringList{"saved", "closed"}));
    QVERIFY(!editor.saving());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("other/**\n"));
    file.close();

    // A list that cannot be replaced: reported in place, nothing called.
    calls.clear();
    QFile::remove(BackupSkipList::sharedListPath());
    // A directory at the list's path makes the write fail whatever rights the user running the
    // tests has.
    QDir().mkpath(BackupSkipList::sharedListPath());
    editor.setText("again/**\n");
    editor.save();
    QTRY_VERIFY(!editor.saving());
    QVERIFY(calls.isEmpty());
    // After a failure the text is kept and Save is enabled, so the user can try again.
    QVERIFY(editor.saveButton()->isEnabled());
    QCOMPARE(editor.text(), QString("again/**\n"));
    QVERIFY(editor.saveError().has_value());
    QVERIFY(editor.saveError()->startsWith("Couldn't save the skip list: "));
    QVERIFY(editor.saveError()->endsWith(". Nothing was changed."));
    // The system's reason is placed before ". Nothing was changed.", so a full stop of its own
    // would show up doubled.
    QVERIFY2(!editor.saveError()->contains(".."), qPrintable(*editor.saveError()));
}

// Creates the application object before the test object; widgets can't be made without it.
QTEST_MAIN(BackupSourcesUITests)
#include "BackupSourcesUITests.moc"
