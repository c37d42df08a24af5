/*
 * Drives the rename page and the titles page as real widgets and checks the texts, counts and
 * button states they show. Each page test shares one model object with its view: input goes in
 * through drops, fields and pickers or straight into the model, and results are read from both
 * sides. Reading folders, renaming and writing end on the event loop, so the tests poll for them.
 * Changing a field or picker from code does not send the signals of a user's edit, so textEdited
 * and activated are emitted by hand right after.
 */
#include "App/AppSettings.h"
#include "App/CapabilityStateStore.h"
#include "App/PageCommands.h"
#include "Shell/CapabilityCatalogue.h"
#include "FileTools/BatchRenameDocument.h"
#include "FileTools/FileMetadataState.h"
#include "FileTools/UI/BatchRenameView.h"
#include "FileTools/UI/FileMetadataView.h"
#include "OS/ModuleLoader.h"
#include "OS/UserDefaults.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORTheme.h"
#include "TempHome.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Visibility is asked relative to root, so labels count even while root itself is not on screen,
// and labels inside a hidden part are left out.
QStringList labelTexts(QWidget* root)
{
    QStringList texts;
    for (QLabel* label : root->findChildren<QLabel*>())
        if (label->isVisibleTo(root))
            texts << label->text();
    return texts;
}
} // namespace

class RenameAndTitlesPagesTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void bothWorkspacesAreInTheCatalogue()
    {
        TempHome home;
        // Settings stored by an earlier test must not shape the descriptors.
        os::UserDefaults::resetStandard();
        AppSettings settings(os::UserDefaults::standard());
        CapabilityStateStore store;
        QStringList ids;
        // The title checks run only when an id turns up. A workspace that is absent is caught by
        // the order checks after the loop.
        for (const auto& factory : CapabilityCatalogue::factories()) {
            const CapabilityDescriptor descriptor = factory(settings, store);
            ids << descriptor.id;
            if (descriptor.id == QStringLiteral("batch-rename")) {
                QCOMPARE(descriptor.title, QStringLiteral("Batch Rename"));
                QCOMPARE(descriptor.destinations.first().id, QStringLiteral("batch-rename.main"));
            }
            if (descriptor.id == QStringLiteral("file-metadata")) {
                QCOMPARE(descriptor.title, QStringLiteral("Metadata"));
                QCOMPARE(descriptor.destinations.first().id, QStringLiteral("file-metadata.main"));
            }
        }
        // A missing id has index -1, while the right side is at least 0, so an absent workspace
        // fails here too.
        QVERIFY(ids.indexOf("file-metadata") == ids.indexOf("color-tools") + 1);
        QVERIFY(ids.indexOf("batch-rename") == ids.indexOf("clipboard") + 1);
        // Two lookups in one store must give the same object, so everyone who asks shares one list
        // of files.
        QCOMPARE(BatchRenameDocument::lookup(store), BatchRenameDocument::lookup(store));
        QCOMPARE(FileMetadataState::lookup(store), FileMetadataState::lookup(store));
    }

    void aLongListIsPreviewedWhileThePageGoesOn()
    {
        TempHome home;
        // Enough rows that the preview lags behind the typing. With the three files of the next
        // test, the counts are checked right after an edit.
        for (int i = 0; i < 600; ++i)
            home.write(QStringLiteral("long/f%1.txt").arg(i), "x");
        auto document = std::make_shared<BatchRenameDocument>();
        BatchRenameView view(document);
        view.resize(900, 700);
        view.show();
        view.handleDrop({home.file("long")});
        QVERIFY(document->isAdding());
        QTRY_COMPARE_WITH_TIMEOUT(view.readyText(), QStringLiteral("0 to rename"), 30000);

        // Two keys in a row: the page says the preview is catching up, then shows the latest rules.
        view.findField()->setText("f");
        Q_EMIT view.findField()->textEdited("f");
        QCOMPARE(view.readyText(), QStringLiteral("Updating the preview\u2026"));
        // The second line edit in the page is the Replace field; the next test checks this by its
        // placeholder.
        auto replace = view.findChildren<QLineEdit*>().at(1);
        replace->setText("g");
        Q_EMIT replace->textEdited("g");
        QTRY_COMPARE_WITH_TIMEOUT(view.readyText(), QStringLiteral("600 to rename"), 30000);
        // An empty replacement would also have given 600 renames, so the count can't prove that
        // the second edit was used. The name g0.txt does.
        QCOMPARE(document->preview().first().newName, QStringLiteral("g0.txt"));
        QVERIFY(view.renameButton()->isEnabled());

        // While a folder is still being read, Rename waits for it.
        view.handleDrop({home.file("long")});
        // These files are listed already, so it is the reading itself that holds the button back,
        // not new rows. It comes back once the reading ends.
        QVERIFY(!view.renameButton()->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(view.renameButton()->isEnabled(), 30000);
    }

    void renamePageCountsAndSummarises()
    {
        TempHome home;
        const QString d = home.file("d");
        home.write("d/1.txt", "1");
        home.write("d/2.txt", "2");
        home.write("d/3.txt", "3");
        auto document = std::make_shared<BatchRenameDocument>();
        BatchRenameView view(document);
        view.resize(900, 700);
        view.show();
        QVERIFY(view.isEmptyStateShown());
        QCOMPARE(view.fileCountText(), QString());
        QCOMPARE(view.readyText(), QString());
        QVERIFY(!view.renameButton()->isEnabled());
        QVERIFY(!view.clearButton()->isEnabled());
        // The page on show provides the Open command that the rest of the program reaches through
        // the shared object.
        QCOMPARE(PageCommands::shared().open()->title, QStringLiteral("Add Files…"));

        // One unchanged row, one colliding with it, one ready.
        view.handleDrop({d + "/1.txt", d + "/2.txt", d + "/3.txt"});
        QTRY_VERIFY_WITH_TIMEOUT(!document->isAdding(), 30000);
        view.findField()->setText("1");
        Q_EMIT view.findField()->textEdited("1");
        auto replace = view.findChildren<QLineEdit*>().at(1);
        QCOMPARE(replace->placeholderText(), QStringLiteral("Replace"));
        replace->setText("2");
        Q_EMIT replace->textEdited("2");
        // 1.txt would become 2.txt, a name its neighbour keeps, so it needs attention. The other
        // two names contain no 1 and stay as they are, which leaves nothing to rename.
        QCOMPARE(view.fileCountText(), QStringLiteral("3 files"));
        QCOMPARE(view.readyText(), QStringLiteral("0 to rename"));
        QCOMPARE(view.attentionText(), QStringLiteral("· 1 need attention"));
        QVERIFY(!view.renameButton()->isEnabled());
        view.casePicker()->setCurrentIndex(3);
        Q_EMIT view.casePicker()->activated(3);
        QCOMPARE(document->options().caseMode, CaseMode::title);
        // Back to the first entry, so that the letter case does not add changes to the counts that
        // follow.
        view.casePicker()->setCurrentIndex(0);
        Q_EMIT view.casePicker()->activated(0);
        view.handleDrop({d + "/3.txt"}); // already listed
        QTRY_VERIFY_WITH_TIMEOUT(!document->isAdding(), 30000);
        QCOMPARE(view.fileCountText(), QStringLiteral("3 files"));

        // 3.txt → 3_01… with numbering; switching it off and on restores the defaults.
        view.numberingToggle()->click();
        QVERIFY(document->options().numbering);
        view.startField()->setText("7");
        Q_EMIT view.startField()->textEdited("7");
        QCOMPARE(document->options().numbering->start, 7);
        // Numbers out of range are refused in a sentence and change nothing.
        for (const char* typed : {"10000000000", "99999999999999999999999"}) {
            // The first number is too large for 32 bits and the second, with 23 digits, for 64
            // bits. Both must be refused as out of range and not wrap round to a value that looks
            // valid.
            view.padField()->setText(typed);
            Q_EMIT view.padField()->textEdited(typed);
            QCOMPARE(view.numberLimitText(), QStringLiteral("Pad can be from 0 to 12 digits."));
            // 2 is the default padding, which was never edited; the start keeps the 7 typed before
            // the loop.
            QCOMPARE(document->options().numbering->padding, 2);
            view.startField()->setText(typed);
            Q_EMIT view.startField()->textEdited(typed);
            QCOMPARE(view.numberLimitText(),
                     QStringLiteral("Start can be from %1 to %2.")
                         .arg(QLocale().toString(-999999999), QLocale().toString(999999999)));
            QCOMPARE(document->options().numbering->start, 7);
        }
        view.padField()->setText("4");
        Q_EMIT view.padField()->textEdited("4");
        // An accepted value takes the sentence away again.
        QCOMPARE(view.numberLimitText(), QString());
        QCOMPARE(document->options().numbering->padding, 4);
        view.numberingToggle()->click();
        QVERIFY(!document->options().numbering);
        view.numberingToggle()->click();
        // Switching numbering off discards its options, so the start of 7 and the padding of 4 are
        // gone and the field shows 1.
        QCOMPARE(*document->options().numbering, NumberingOptions{});
        QCOMPARE(view.startField()->text(), QStringLiteral("1"));
        // Off once more, so the rename below changes names by find and replace alone.
        view.numberingToggle()->click();

        // Only the ready row is renamed; the skips include a collision.
        RenameOptions options = document->options();
        options.find = QStringLiteral("3");
        options.replace = QStringLiteral("three");
        // The rules go straight into the document here, past the fields, and the page must follow.
        // Only 3.txt contains a 3 and becomes three.txt; the other two rows are unchanged.
        document->setOptions(options);
        QCOMPARE(view.readyText(), QStringLiteral("1 to rename"));
        QCOMPARE(view.attentionText(), QString());
        QVERIFY(view.renameButton()->isEnabled());
        view.rename();
        // The summary exists only once the rename is over, so waiting for it also makes the report
        // below ready to read.
        QTRY_VERIFY_WITH_TIMEOUT(view.resultSummary(), 30000);
        QCOMPARE(document->lastReport()->renamed.size(), 1);
        QStringList texts = labelTexts(view.resultSummary());
        QVERIFY2(texts.contains("Renamed") && texts.contains("Skipped") && texts.contains("Failed"), qPrintable(texts.join('|')));
        QVERIFY(!texts.contains(BatchRenameView::skippedNote())); // "no change" skips only

        // A collision skip brings the note.
        home.write("d/1x.txt", "1x");
        home.write("d/2x.txt", "2x");
        document->clear();
        document->addFiles({d + "/1x.txt", d + "/2x.txt"});
        QTRY_VERIFY_WITH_TIMEOUT(!document->isAdding(), 30000);
        options = RenameOptions{};
        // The replacement stays empty, so the x is cut out: 1x.txt heads for 1.txt and 2x.txt for
        // 2.txt, names that the first half of the test left in the folder.
        options.find = QStringLiteral("x");
        document->setOptions(options);
        home.write("d/1.txt", "taken");
        view.rename();
        QTRY_VERIFY_WITH_TIMEOUT(document->lastReport().has_value(), 30000);
        // The summary is waited for apart from the report, because the page may build it a little
        // after the document has its result.
        QTRY_VERIFY(view.resultSummary());
        QVERIFY(labelTexts(view.resultSummary()).contains(BatchRenameView::skippedNote()));
        QCOMPARE(BatchRenameView::clearTitle(1), QStringLiteral("Clear all 1 file from this batch?"));
        QCOMPARE(BatchRenameView::clearTitle(2), QStringLiteral("Clear all 2 files from this batch?"));
        // The callback answers yes in place of a dialog, so confirmClear can run without anyone to
        // click.
        view.setPanels({{}, [](QWidget*, const QString&, const QString&, const QString&) { return true; }});
        view.confirmClear();
        QVERIFY(view.isEmptyStateShown());
        QTRY_VERIFY(!view.resultSummary());
    }

    void titlesPageShowsCountsHintAndReport()
    {
        TempHome home;
        home.write("t/notes.txt", "n");
        home.write("t/readme", "r");
        auto state = std::make_shared<FileMetadataState>();
        FileMetadataView view(state);
        bool exiftool = false;
        // The page asks this callback whether exiftool is there. It holds a reference to the flag,
        // so the test can change the answer midway without touching any tool; the flag must
        // outlive the page's last question.
        view.setPanels({{}, {}, [&exiftool] { return exiftool; }});
        view.resize(900, 700);
        view.show();
        QVERIFY(view.isDropZoneShown());
        QVERIFY(!view.isPreviewShown());
        QVERIFY(view.isHintShown());
        QVERIFY(labelTexts(&view).contains(FileMetadataView::exiftoolHint()));
        QVERIFY(!view.isReportShown());

        view.handleDrop({home.file("t/notes.txt"), home.file("t/readme")});
        QTRY_VERIFY_WITH_TIMEOUT(!state->isAdding(), 30000);
        QCOMPARE(view.countText(), QStringLiteral("2 files · 0 writable"));
        QVERIFY(view.isPreviewShown());
        QCOMPARE(view.writeButtonText(), QStringLiteral("Write titles · 0 files"));
        QVERIFY(!view.writeButton()->isEnabled());
        QCOMPARE(view.badgeTexts(), QStringList({"unsupported", "unsupported"}));

        view.handleDrop({home.file("t/photo.jpg"), home.file("t/song.mp3")});
        // Flipped between two drops on purpose: the photo was judged without exiftool, the clip is
        // judged with it.
        exiftool = true;
        view.handleDrop({home.file("t/clip.mp4")});
        QTRY_VERIFY_WITH_TIMEOUT(!state->isAdding(), 30000);
        // A row keeps the verdict of its own drop, so the photo still needs exiftool. That leaves
        // the song and the clip as the 2 writable files out of 5. None of these three exist on
        // disk; their names are enough to list them.
        QCOMPARE(view.badgeTexts(), QStringList({"unsupported", "unsupported", "needs exiftool", "OK", "OK"}));
        QCOMPARE(view.countText(), QStringLiteral("5 files · 2 writable"));
        view.hide();
        view.show();
        // The hint went away after the page was hidden and shown again with the flag now true.
        QVERIFY(!view.isHintShown());

        view.startWrite(); // none of the writable files exist: both fail
        QCOMPARE(view.writeButtonText(), QStringLiteral("Writing…"));
        QTRY_VERIFY_WITH_TIMEOUT(view.isReportShown(), 60000);
        // Written, skipped and failed: the two unsupported files and the photo make 3 skips, the
        // missing song and clip 2 failures.
        QCOMPARE(view.reportNumbers(), QStringList({"0", "3", "2"}));
        QCOMPARE(view.failedNumberColor(), QORTheme::dangerTint().color());
        QVERIFY(labelTexts(&view).contains(FileMetadataView::reportNote()));
        QCOMPARE(view.writeButtonText(), QStringLiteral("Write titles · 2 files"));

        // A part of the program that is missing is told in the report's note.
        {
            QTemporaryDir empty;
            os::ModuleLoader::setSearchFoldersForTesting({empty.path()});
            const auto restore = qScopeGuard([] { os::ModuleLoader::setSearchFoldersForTesting({}); });
            view.startWrite();
            // The report of the first write may still be on show, so the end of writing is awaited
            // instead. The wait stays inside the block, because the guard puts the module folders
            // back when the block ends and the worker still needs the empty one.
            QTRY_VERIFY_WITH_TIMEOUT(!state->isWriting(), 60000);
            QVERIFY(view.reportNoteText().contains(QStringLiteral("libcorvane-tag.so")));
            QVERIFY(labelTexts(&view).contains(view.reportNoteText()));
        }
        view.handleDrop({});
        // An empty add clears the state's report, and the page has to take its own report down
        // with it.
        state->add({}, true);
        QVERIFY(!view.isReportShown());
    }
};

QTEST_MAIN(RenameAndTitlesPagesTests)
#include "RenameAndTitlesPagesTests.moc"
