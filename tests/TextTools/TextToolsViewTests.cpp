/*
 * Drives the text tool pages through key presses, mouse clicks, the clipboard, drops and menu
 * commands, then checks both what the widgets show and what the models behind them hold. Each page
 * is built on a model that the test creates first, so a change can be made from either side and
 * followed to the other. Opening, saving, long counts and image reading finish later: a test
 * starts one, checks the busy state while no events have run, and then lets a QTRY macro turn the
 * event loop until the result arrives. A failed check returns from its function at once, so
 * settings and gates that outlive a test are put back by scope guards.
 */
#include "App/AppSettings.h"
#include "App/CapabilityStateStore.h"
#include "App/PageCommands.h"
#include "Shell/CapabilityCatalogue.h"
#include "OS/UserDefaults.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORCard.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORAppearance.h"
#include "SharedUI/QORControlStyle.h"
#include "SharedUI/QORTheme.h"
#include "TempHome.h"
#include "TestDrives.h"
#include "SharedUI/QORDropZone.h"
#include "TextTools/GrabTextDocument.h"
#include "TextTools/TextDiffState.h"
#include "TextTools/TextDocument.h"
#include "TextTools/TextTransforms.h"
#include "TextTools/UI/DiffLineModel.h"
#include "TextTools/UI/GrabTextView.h"
#include "TextTools/UI/SelectableTextEditor.h"
#include "TextTools/UI/TextDiffView.h"
#include "TextTools/UI/TextPanel.h"
#include "TextTools/UI/TextToolsCapability.h"
#include "TextTools/UI/TextUtilitiesView.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QListView>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSemaphore>
#include <QTest>

namespace {
// An unreadable file gives a marker text instead of an empty array. Without it, the check in
// fileMenuCommandsFollowThePage that saving an empty text leaves an empty file would also pass if
// the file did not exist.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Positions are those of the view, where a line break counts as one, so they equal text offsets
// only while no CR LF comes before them. The anchor goes to the first position and the caret to
// the second; equal values give a bare caret, as in selectRange(editor, 2, 2).
void selectRange(QPlainTextEdit* editor, int from, int to)
{
    QTextCursor cursor = editor->textCursor();
    cursor.setPosition(from);
    cursor.setPosition(to, QTextCursor::KeepAnchor);
    // textCursor() hands out a copy, so the moves above reach the editor, and through it the
    // document's selection, only with this call.
    editor->setTextCursor(cursor);
}

// One Text Utilities page with its document and its menu commands, where the three dialogs are
// replaced by answers that a test sets beforehand. The callbacks capture this, so a fixture has to
// stay where it was built.
struct UtilitiesFixture {
    TempHome home;
    TextDocument document;
    PageCommands commands;
    // Members are built in the order they are declared and destroyed in reverse. The view holds on
    // to the document and the commands, so it has to come after both.
    TextUtilitiesView view{document, commands};
    // The answer of the open dialog; an empty optional stands for a cancelled dialog. The callback
    // reads it when it is called, so a test sets it before performOpen().
    std::optional<QString> openPath;
    // The answer of the save dialog, again with an empty optional for a cancel. It keeps its value
    // between calls, so a later Save As in the same test gets the same path unless it is set anew.
    std::optional<QString> savePath;
    // The file name the page last offered to the save dialog. It stays empty until the dialog is
    // asked for, which lets a test tell that Save asked for a place instead of writing straight to
    // a file.
    QString proposedName;
    // The answer to the question asked before the text is cleared. It starts as a refusal, so a
    // test has to agree explicitly before Clear takes effect.
    bool confirm = false;

    UtilitiesFixture()
    {
        os::UserDefaults::resetStandard();
        view.setPanels({[this](QWidget*) { return openPath; },
                        [this](QWidget*, const QString& proposed) {
                            proposedName = proposed;
                            return savePath;
                        },
                        [this](QWidget*) { return confirm; }});
        view.resize(900, 700);
    }
};
} // namespace

// QTest runs each private slot as a test of its own. The slots build their own models and pages,
// but the clipboard, the standard defaults and the appearance state are shared by the whole
// process, so a test sets what it needs of them first.
class TextToolsViewTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void catalogueHasBothWorkspacesInTheirSlots()
    {
        TempHome home;
        // The standard defaults are one object for the process, and dropBlankLinesSetting stores a
        // value there. The reset comes before AppSettings is given them, so the catalogue is not
        // built on what another test left.
        os::UserDefaults::resetStandard();
        AppSettings settings(os::UserDefaults::standard());
        CapabilityStateStore store;
        QStringList ids;
        for (const auto& factory : CapabilityCatalogue::factories())
            ids << factory(settings, store).id;
        // Every workspace sits in its fixed slot: the catalogue lists them in this order.
        const QStringList slots = {
            QStringLiteral("downloads"),       QStringLiteral("media-convert"),     QStringLiteral("subtitles"),
            QStringLiteral("grab-text"),       QStringLiteral("qr-code"),           QStringLiteral("color-tools"),
            QStringLiteral("file-metadata"),   QStringLiteral("text-diff"),         QStringLiteral("quick-edit"),
            QStringLiteral("clipboard"),       QStringLiteral("batch-rename"),      QStringLiteral("archive-utilities"),
            QStringLiteral("pdf-utilities"),   QStringLiteral("image-utilities"),   QStringLiteral("password-generator"),
            QStringLiteral("hash-generator"),  QStringLiteral("text-utilities"),    QStringLiteral("backup")};
        // All eighteen, each once: a missing or doubled factory fails here.
        QCOMPARE(ids, slots);
        // The models outlive the pages.
        QCOMPARE(TextToolsCapability::textDocument(store), TextToolsCapability::textDocument(store));
        // Two calls with one store have to yield the same model. If each call made a new one, text
        // typed into a page would be gone when the page is built again.
        QCOMPARE(TextToolsCapability::textDiffState(store), TextToolsCapability::textDiffState(store));
    }

    // Follows one diff page through its states: nothing to compare, a result, a result older than
    // the texts, a refused comparison, cleared, and built again on the same state.
    void diffPageComparesCopiesAndFails()
    {
        TempHome home;
        TextDiffState state;
        TextDiffView view(state);
        view.resize(800, 700);
        // The page has to be shown before the checks below: isVisible() is true only when the
        // widget and all its parents are shown, whereas isHidden() looks at the widget's own flag
        // alone.
        view.show();
        QVERIFY(!view.compareButton()->isEnabled());
        // One character on one side is enough to allow a comparison; the other side may stay
        // empty.
        QTest::keyClicks(view.originalEditor(), QStringLiteral("x"));
        QVERIFY(view.compareButton()->isEnabled());
        view.originalEditor()->setPlainText(QStringLiteral("a\nb"));
        view.changedEditor()->setPlainText(QStringLiteral("b\na"));
        QVERIFY(view.changesCard()->isHidden());
        QTest::mouseClick(view.compareButton(), Qt::LeftButton);
        QVERIFY(view.changesCard()->isVisible());
        // The texts a, b and b, a share one line in order. The result is a removed, b kept, a
        // added: three rows, of which two count as changed.
        QCOMPARE(view.model()->rowCount(), 3);
        QCOMPARE(view.countLabel()->text(), QStringLiteral("2 changed lines"));
        // On screen a removed line is marked with the minus sign U+2212, while the copied diff
        // below uses the plain ASCII hyphen.
        QCOMPARE(DiffLineDelegate::marker(DiffLine::Kind::removed), QString(QChar(0x2212)));

        // Editing keeps the shown result until the next compare.
        view.changedEditor()->setPlainText(QStringLiteral("b"));
        QCOMPARE(view.model()->rowCount(), 3);

        // Copying takes the result on show, not the present texts. The changed side is now just b,
        // which would give only a removed a and a kept b, yet the clipboard still receives the
        // added a of the last comparison.
        QTest::mouseClick(view.copyButton(), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("- a\n  b\n+ a"));
        QCOMPARE(view.copyButton()->text(), QStringLiteral("Copied"));
        // The button says Copied for a moment and then returns to its own title by itself, so this
        // waits on the event loop for the change.
        QTRY_COMPARE_WITH_TIMEOUT(view.copyButton()->text(), QStringLiteral("Copy unified diff"), 5000);

        QStringList many;
        // The bound is inclusive, so this makes 4001 lines, one more than the limit.
        // diffListShows8000RowsThroughOneView covers the other side of it with exactly 4000 lines.
        for (int k = 0; k <= 4000; ++k)
            many << QString::number(k);
        view.originalEditor()->setPlainText(many.join(u'\n'));
        QTest::mouseClick(view.compareButton(), Qt::LeftButton);
        // A refused comparison also takes the earlier result off the page, so an old diff is not
        // left beside the error message.
        QVERIFY(view.changesCard()->isHidden());
        QCOMPARE(view.errorLabel()->text(),
                 QString::fromUtf8("That's over 4000 lines per side \u2014 split the files and compare in parts."));

        // The button is picked by its place among the page's child buttons. Adding or moving a
        // button ahead of it makes this click land on another one; diffPageKeepsPastedLineEnds
        // relies on the same place.
        QTest::mouseClick(view.findChildren<QORButton*>().at(1), Qt::LeftButton); // Clear
        QVERIFY(view.originalEditor()->toPlainText().isEmpty());
        QVERIFY(view.errorLabel()->text().isEmpty());

        // A page built anew shows the same state.
        state.setOriginalText(QStringLiteral("kept"));
        TextDiffView again(state);
        QCOMPARE(again.originalEditor()->toPlainText(), QStringLiteral("kept"));
    }

    // The editors show a line break as one character whatever its ending, so these checks read the
    // state's texts, where CR LF and LF can be told apart.
    void diffPageKeepsPastedLineEnds()
    {
        TextDiffState state;
        TextDiffView view(state);
        view.resize(800, 700);
        view.show();
        // Pasted into an empty editor, a CR LF text stays CR LF.
        QGuiApplication::clipboard()->setText(QStringLiteral("one\r\ntwo\r\n"));
        view.originalEditor()->setFocus();
        QTest::keyClick(view.originalEditor(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(state.originalText(), QStringLiteral("one\r\ntwo\r\n"));
        QGuiApplication::clipboard()->setText(QStringLiteral("one\ntwo\n"));
        view.changedEditor()->setFocus();
        QTest::keyClick(view.changedEditor(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(state.changedText(), QStringLiteral("one\ntwo\n"));
        // Typing a line break follows the text's own ending.
        QTest::keyClick(view.originalEditor(), Qt::Key_End, Qt::ControlModifier);
        view.originalEditor()->setFocus();
        QTest::keyClicks(view.originalEditor(), QStringLiteral("x"));
        // The text so far ends its lines with CR LF, so Return has to add two code units to it
        // even though the view gains a single break.
        QTest::keyClick(view.originalEditor(), Qt::Key_Return);
        QCOMPARE(state.originalText(), QStringLiteral("one\r\ntwo\r\nx\r\n"));
        // The first Backspace takes CR and LF away together and the second takes the x. Were only
        // one half of the pair removed, a lone CR would remain and the text would not match.
        QTest::keyClick(view.originalEditor(), Qt::Key_Backspace);
        QTest::keyClick(view.originalEditor(), Qt::Key_Backspace);
        QCOMPARE(state.originalText(), QStringLiteral("one\r\ntwo\r\n"));

        // One side now has CR LF and the other LF around the same words. Lines are compared
        // without their endings, so the count alone would make the texts look identical.
        QTest::mouseClick(view.compareButton(), Qt::LeftButton);
        // The lines are the same; the notice says the endings differ.
        QCOMPARE(view.countLabel()->text(), QStringLiteral("0 changed lines"));
        QVERIFY(view.noticeLabel()->isVisibleTo(&view));
        QVERIFY(view.noticeLabel()->text().startsWith(QStringLiteral("The two texts differ only in their line endings")));
        QTest::mouseClick(view.findChildren<QORButton*>().at(1), Qt::LeftButton); // Clear
        QVERIFY(view.noticeLabel()->isHidden());
    }

    void editorKeepsTextAroundViewParagraphs()
    {
        // The view breaks lines at U+2029, U+FDD0 and U+FDD1 too; the bound
        // text keeps them and every line ending as it was.
        const QString original = QString::fromUtf8("a\r\nb\nc") + QChar(0xFDD0) + QStringLiteral("d") + QChar(0xFDD1)
                                 + QStringLiteral("e") + QChar(0x2029) + QStringLiteral("f\rg");
        QString text = original;
        TextSelection selection;
        // The editor owns no text of its own here: it reads and writes through two pairs of
        // functions bound to the local variables. Those variables are declared first because the
        // functions refer to them for as long as the editor lives.
        SelectableTextEditor editor(QORBinding<QString>{[&text] { return text; }, [&text](const QString& t) { text = t; }},
                                    QORBinding<TextSelection>{[&selection] { return selection; },
                                                              [&selection](const TextSelection& s) { selection = s; }});
        editor.show();
        QTextCursor cursor = editor.textCursor();
        cursor.movePosition(QTextCursor::End);
        editor.setTextCursor(cursor);
        // One typed character is enough to show the rule. If the editor wrote back its plain text
        // after a key press, all the separators would come out as line feeds; the bound text may
        // change only where the edit took place.
        QTest::keyClicks(&editor, QStringLiteral("!"));
        QCOMPARE(text, original + QStringLiteral("!"));
        // A selection is a start and a length in the bound text. The original has 14 code units,
        // with CR LF counting as two, so the caret after the typed character is at 15 with length
        // 0.
        QCOMPARE(selection, (TextSelection{original.size() + 1, 0}));
    }

    // Uses one editor to check filling, the mapping between text and view positions, and a second
    // text that arrives before the first is fully in.
    void editorFillsLongTextInSlices()
    {
        // A long text comes in a slice at a time; once in, the view shows all
        // of it, the caret and typing map onto the text's own CR LF endings,
        // and the read-only state asked for meanwhile holds.
        QString line = QStringLiteral("r\u00e9sum\u00e9 \U0001F600 line\r\n");
        QString original;
        for (int k = 0; k < 20000; ++k)
            original += line;
        original += QStringLiteral("end");
        QString text;
        TextSelection selection;
        SelectableTextEditor editor(QORBinding<QString>{[&text] { return text; }, [&text](const QString& t) { text = t; }},
                                    QORBinding<TextSelection>{[&selection] { return selection; },
                                                              [&selection](const TextSelection& s) { selection = s; }});
        editor.show();
        text = original;
        // A plain variable cannot announce that it changed, so the test asks the editor to read
        // the binding again. The checks that follow rely on no events running in between, since
        // the fill goes on only with the event loop.
        editor.sync();
        QVERIFY(editor.isReadOnly());
        editor.setReadOnly(false); // the page lets editing go on once its open ends
        // The request is remembered but not yet obeyed: typing into a partly filled view would be
        // mapped onto a text whose rest is not shown. It takes effect when the fill ends.
        QVERIFY(editor.isReadOnly());
        QTRY_VERIFY_WITH_TIMEOUT(!editor.isFilling(), 30000);
        QVERIFY(!editor.isReadOnly());
        QCOMPARE(editor.document()->blockCount(), 20001);
        QCOMPARE(editor.document()->toPlainText(), QString(original).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
        // Filling must leave no undo steps, or Undo would take away parts of the loaded text as if
        // the user had typed them.
        QVERIFY(!editor.document()->isUndoAvailable());
        // Filling is also no edit: the bound text must not be written back with the view's own
        // line breaks.
        QCOMPARE(text, original);

        // The start of the last line, in the text and in the view.
        const qsizetype lastLine = original.size() - 3;
        QCOMPARE(editor.textOffset(editor.viewPosition(lastLine)), lastLine);
        // The text has 20000 lines of 16 units and a last line of 3, so the last line starts at
        // 320000. Each CR LF before it is one position in the view, which puts it at 320000 -
        // 20000 = 300000.
        QCOMPARE(editor.viewPosition(lastLine), int(lastLine - 20000));
        QTextCursor cursor = editor.textCursor();
        cursor.movePosition(QTextCursor::End);
        editor.setTextCursor(cursor);
        QTest::keyClick(&editor, Qt::Key_Return);
        QTest::keyClicks(&editor, QStringLiteral("!"));
        QCOMPARE(text, original + QStringLiteral("\r\n!"));
        // Return added CR LF and then one character was typed, so the caret moved by 3 in the
        // text, though by only 2 in the view.
        QCOMPARE(selection, (TextSelection{original.size() + 3, 0}));

        // A short text that replaces a long one on its way wins.
        text = original;
        // Starts a new long fill that is still under way when the next sync() arrives, because no
        // events run between the two. Slices of the long text that came in afterwards would show
        // up as extra blocks.
        editor.sync();
        text = QStringLiteral("short\nnow");
        editor.sync();
        QTRY_VERIFY_WITH_TIMEOUT(!editor.isFilling(), 30000);
        QCOMPARE(editor.document()->blockCount(), 2);
        QCOMPARE(editor.toPlainText(), text);
        // characterCount() includes the separator that closes the last block, so one less is the
        // end position: 10 - 1 = 9, the length of the short text.
        QCOMPARE(editor.textOffset(editor.document()->characterCount() - 1), text.size());
    }

    void transformButtonsAreAllInSight()
    {
        UtilitiesFixture f;
        // The page's narrowest width: every button is whole and visible.
        f.view.resize(780, 700);
        f.view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.view));
        for (const QString& title : {QStringLiteral("snake_case"), QStringLiteral("kebab-case"),
                                     QStringLiteral("Capitalise Sentences"), QStringLiteral("Normalize Line Endings")}) {
            QORButton* button = f.view.button(title);
            QVERIFY(button);
            // The visible region is what is left after clipping by the parents, so it equals the
            // whole button only when nothing cuts it off. The check is repeated because the layout
            // may settle after the window is exposed.
            QTRY_VERIFY2(button->visibleRegion().boundingRect() == button->rect(), qPrintable(title));
            // A button can be fully visible and still squeezed; being at least as wide as its size
            // hint means the title has its room.
            QVERIFY2(button->width() >= button->sizeHint().width(), qPrintable(title));
        }
    }

    // On the white card of the light appearance each Diff box is outlined
    // and says what goes in it, as every other text box does.
    void diffBoxesShowOnTheLightCard()
    {
        TempHome home;
        QORAppearanceState::instance().setOverride(QORColorScheme::light);
        // The appearance state is shared by all the tests, so the override is lifted on every way
        // out, also when a check fails and returns early.
        auto back = qScopeGuard([] { QORAppearanceState::instance().setOverride(std::nullopt); });
        TextDiffState state;
        TextDiffView view(state);
        view.resize(800, 700);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        for (QPlainTextEdit* editor : {view.originalEditor(), view.changedEditor()}) {
            QVERIFY(!editor->placeholderText().isEmpty());
            auto* panel = qobject_cast<TextPanel*>(editor->parentWidget());
            QVERIFY(panel);
            // The box's edge against the card just outside it.
            QWidget* card = panel->parentWidget();
            // The card is painted into an image and measured there, so the check covers what is
            // really drawn and not just a style setting.
            const QImage shot = card->grab().toImage();
            // The left edge of the panel at half its height, in the card's coordinates. Half the
            // height keeps the sample away from the corners, where a rounded outline would lie
            // further in.
            const QPoint middle = panel->mapTo(card, QPoint(0, panel->height() / 2));
            const QColor cardColor = shot.pixelColor(middle - QPoint(3, 0));
            int edge = 0;
            // Looks at the first three pixels from the edge inwards and keeps the largest
            // difference in one colour channel, so the outline may sit on any of them. A card of
            // 255 and an outline of 225 would give 30, which passes the limit of 20.
            for (int dx = 0; dx < 3; ++dx) {
                const QColor c = shot.pixelColor(middle + QPoint(dx, 0));
                edge = std::max({edge, std::abs(c.red() - cardColor.red()), std::abs(c.green() - cardColor.green()),
                                 std::abs(c.blue() - cardColor.blue())});
            }
            QVERIFY2(edge > 20, qPrintable(QString::number(edge)));
        }
    }

    // A bar shows only where there is something to scroll, and it is the
    // kit's slim one.
    void scrollBarsOnlyWhereSomethingScrolls()
    {
        UtilitiesFixture f;
        f.view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.view));
        QScrollBar* editorBar = f.view.editor()->verticalScrollBar();
        // Whether the bar is needed is known only after layout, so both this check and the later
        // one for a shown bar wait for it.
        QTRY_VERIFY(!editorBar->isVisible());
        QStringList lines;
        for (int k = 0; k < 400; ++k)
            lines << QString::number(k);
        // 400 lines cannot fit into a page 700 pixels high, so now there is something to scroll.
        f.view.editor()->setPlainText(lines.join(u'\n'));
        QTRY_VERIFY(editorBar->isVisible());
        QVERIFY(editorBar->property(QORControlStyle::slimScrollBarProperty).toBool());

        TextDiffState state;
        state.setOriginalText(QStringLiteral("a"));
        state.setChangedText(QStringLiteral("b"));
        TextDiffView diff(state);
        diff.resize(800, 700);
        diff.show();
        QVERIFY(QTest::qWaitForWindowExposed(&diff));
        // The comparison is started on the state and not with the button; the page has to follow
        // the state by itself. With a on one side and b on the other it gives one removed and one
        // added row.
        state.compare();
        QCOMPARE(diff.model()->rowCount(), 2);
        QTRY_VERIFY(!diff.list()->verticalScrollBar()->isVisible());
        QVERIFY(!diff.originalEditor()->verticalScrollBar()->isVisible());
    }

    // The largest diff allowed: 4000 lines per side with none in common, so each line appears once
    // as removed or added and the list has 8000 rows.
    void diffListShows8000RowsThroughOneView()
    {
        TextDiffState state;
        QStringList a, b;
        for (int k = 0; k < 4000; ++k) {
            a << QStringLiteral("left %1").arg(k);
            b << QStringLiteral("right %1").arg(k);
        }
        state.setOriginalText(a.join(u'\n'));
        state.setChangedText(b.join(u'\n'));
        TextDiffView view(state);
        view.resize(800, 700);
        view.show();
        state.compare();
        QCOMPARE(view.model()->rowCount(), 8000);
        // Rows are painted by the delegate: no widget per row.
        QVERIFY(view.list()->findChildren<QWidget*>().size() < 20);
        QScrollBar* bar = view.list()->verticalScrollBar();
        // Page through the whole list, painting each step (for the record, not a limit).
        QElapsedTimer timer;
        timer.start();
        int pages = 0;
        // The step is the bar's own page, so each turn brings rows into view that were not painted
        // before.
        for (int value = 0; value < bar->maximum(); value += bar->pageStep(), ++pages) {
            bar->setValue(value);
            view.list()->viewport()->grab(); // forces a paint of the visible rows
        }
        qInfo("painted %d pages of 8000 rows in %lld ms", pages, timer.elapsed());
        bar->setValue(bar->maximum());
        // Asks which row lies 5 pixels above the bottom edge after scrolling to the end. It has to
        // be one of the last, which shows that the scroll range covers all the rows and not only a
        // part.
        QVERIFY(view.list()->indexAt(QPoint(10, view.list()->viewport()->height() - 5)).row() > 7900);
    }

    // With no text, saving, copying, clearing and transforming are off, and opening stays
    // available. Buttons are looked up by their exact title, with the ellipsis as the single
    // character U+2026.
    void emptyDocumentDisablesTextActions()
    {
        UtilitiesFixture f;
        for (const QString& title : {QStringLiteral("Save"), QStringLiteral("Save As\u2026"), QStringLiteral("Copy All"),
                                     QStringLiteral("Clear"), QStringLiteral("UPPERCASE"), QStringLiteral("Reverse")})
            QVERIFY2(!f.view.button(title)->isEnabled(), qPrintable(title));
        QVERIFY(f.view.button(QStringLiteral("Open\u2026"))->isEnabled());
        QCOMPARE(f.view.countsText(), QStringLiteral("0 0 0 0"));
        QCOMPARE(f.view.noteLabel()->text(), QStringLiteral("Transforms apply to everything"));
        QCOMPARE(f.view.nameLabel()->text(), QStringLiteral("Untitled.txt"));
    }

    void selectedLinesAndTheNote()
    {
        UtilitiesFixture f;
        f.view.show();
        f.document.setText(QStringLiteral("abc\ndef\n"));
        selectRange(f.view.editor(), 1, 2); // the b
        // Start 1 and length 1: selecting from position 1 to 2 in the editor reaches the document
        // as a start and a length, not as two ends.
        QCOMPARE(f.document.selection(), (TextSelection{1, 1}));
        QCOMPARE(f.view.noteLabel()->text(), QStringLiteral("Transforms apply to 1 selected line"));
        // Only the b is selected, but the whole line it lies on is changed. A selection picks
        // lines, not characters, and the second line stays in lower case.
        QTest::mouseClick(f.view.button(QStringLiteral("UPPERCASE")), Qt::LeftButton);
        QCOMPARE(f.document.text(), QStringLiteral("ABC\ndef\n"));
        QCOMPARE(f.view.editor()->toPlainText(), QStringLiteral("ABC\ndef\n"));
        // The selection collapsed to a caret at its former start.
        QCOMPARE(f.document.selection(), (TextSelection{1, 0}));
        QCOMPARE(f.view.noteLabel()->text(), QStringLiteral("Transforms apply to everything"));
        QCOMPARE(f.view.nameLabel()->text(), QStringLiteral("Untitled.txt \u2022 edited"));

        f.document.setText(QStringLiteral("one\ntwo\nthree\nfour"));
        // The lines start at 0, 4, 8 and 14. A selection from 1 to 10 begins inside the first and
        // ends inside the third, and lines touched only in part count, which makes three.
        selectRange(f.view.editor(), 1, 10);
        QCOMPARE(f.view.noteLabel()->text(), QStringLiteral("Transforms apply to 3 selected lines"));

        // Positions count UTF-16 code units.
        f.document.setText(QString::fromUtf8("\U0001F600a"));
        // The emoji takes two code units, so position 2 is the caret between it and the letter.
        // Counting whole characters would give 1.
        selectRange(f.view.editor(), 2, 2);
        QCOMPARE(f.document.selection(), (TextSelection{2, 0}));
        // An outside change that shortens the text puts the caret at its end.
        f.document.setText(QStringLiteral("long text here"));
        selectRange(f.view.editor(), 12, 12);
        // The caret was at 12, and the new text has just 2 units. Keeping the old position would
        // leave a selection that points past the end.
        f.document.apply([](const QString&) { return QStringLiteral("ab"); });
        QCOMPARE(f.document.selection(), (TextSelection{2, 0}));
    }

    void aLongFileIsCountedOffTheGuiThread()
    {
        // Well past what is counted at once: the counts come from a worker,
        // and the file edits like any other.
        UtilitiesFixture f;
        f.view.show();
        QByteArray bytes;
        // Each line holds a no-break space, which is one code unit in the text but two bytes in
        // the file, so the character and byte counts differ by more than the line endings alone
        // explain.
        for (int i = 0; bytes.size() < 600'000; ++i)
            bytes += "line " + QByteArray::number(i) + "\xc2\xa0" "x\r\n";
        const QString path = f.home.write(QStringLiteral("long.txt"), bytes);
        f.openPath = path;
        f.commands.performOpen();
        QTRY_COMPARE_WITH_TIMEOUT(f.document.filePath().value_or(QString()), path, 30000);
        const QString text = QString::fromUtf8(bytes);
        // The document has its text before the editor shows all of it, so this waits for the view
        // as well. Each CR LF ends one block, and the file's last ending leaves an empty one,
        // hence the extra 1.
        QTRY_COMPARE_WITH_TIMEOUT(f.view.editor()->blockCount(), int(text.count(QStringLiteral("\r\n")) + 1), 30000);
        // Counts the same text directly, giving the values the page must reach: characters, words,
        // lines and bytes, in that order.
        const TextCounts counts(text);
        QTRY_COMPARE_WITH_TIMEOUT(f.view.countsText(), QStringLiteral("%1 %2 %3 %4")
                                                           .arg(counts.characters)
                                                           .arg(counts.words)
                                                           .arg(counts.lines)
                                                           .arg(counts.bytes),
                                  30000);
        // Typing at the end of the first line lands in the text with its own line ending.
        QTextCursor cursor = f.view.editor()->textCursor();
        cursor.setPosition(8); // after "line 0" and the no-break space and "x"
        f.view.editor()->setTextCursor(cursor);
        f.view.editor()->setFocus();
        QTest::keyClick(f.view.editor(), Qt::Key_Return);
        QVERIFY(f.document.text().startsWith(QString::fromUtf8("line 0\u00a0x\r\n\r\nline 1")));
        // Return in a CR LF text adds two code units, and nothing else in the long text may have
        // changed.
        QCOMPARE(f.document.text().size(), text.size() + 2);
    }

    void typingKeepsLineEndingsAndSaves()
    {
        UtilitiesFixture f;
        f.view.show();
        // The literal is split after the no-break space because a hex escape takes in every hex
        // digit that follows; unsplit, the 2 would become part of it.
        const QString path = f.home.write(QStringLiteral("crlf.txt"), "one\r\ntwo\xc2\xa0" "2\xe2\x80\xa8three\r\n");
        f.openPath = path;
        f.commands.performOpen();
        QTRY_COMPARE(f.document.filePath().value_or(QString()), path);
        // The characters are 3 + 1 + 3 + 1 + 1 + 1 + 5 + 1 = 16, with each CR LF counted as one.
        // The bytes are 3 + 2 + 3 + 2 + 1 + 3 + 5 + 2 = 21, since the no-break space takes two and
        // U+2028 three.
        QCOMPARE(f.view.countsText(), QStringLiteral("16 1 1 21"));
        // Type at the end of the first line, then a line break and a word.
        QTextCursor cursor = f.view.editor()->textCursor();
        cursor.setPosition(3);
        f.view.editor()->setTextCursor(cursor);
        f.view.editor()->setFocus();
        QTest::keyClicks(f.view.editor(), QStringLiteral("!"));
        QTest::keyClick(f.view.editor(), Qt::Key_Return);
        QTest::keyClicks(f.view.editor(), QStringLiteral("new"));
        QCOMPARE(f.document.text(), QString::fromUtf8("one!\r\nnew\r\ntwo\u00a02\u2028three\r\n"));
        // The first line now has 4 units, its ending 2 and the new word 3, so the caret is at 9 in
        // the text, while the view has it at 8.
        QCOMPARE(f.document.selection(), (TextSelection{9, 0}));
        QVERIFY(!f.document.isDirty()); // typing alone does not mark it
        // The editor's own undo takes back typing.
        QTest::keyClick(f.view.editor(), Qt::Key_Z, Qt::ControlModifier);
        // How much one undo takes back depends on how the editor groups typing, so this asks only
        // that something changed. The redo that follows must restore exactly the same text, line
        // endings included.
        QVERIFY(f.document.text() != QString::fromUtf8("one!\r\nnew\r\ntwo\u00a02\u2028three\r\n"));
        QTest::keyClick(f.view.editor(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(f.document.text(), QString::fromUtf8("one!\r\nnew\r\ntwo\u00a02\u2028three\r\n"));

        f.commands.performSave();
        QTRY_VERIFY(!f.document.isSaving());
        // The bytes on disk show that the no-break space, U+2028 and both CR LF endings went
        // through reading, editing and writing unchanged.
        QCOMPARE(readAll(path), QByteArray("one!\r\nnew\r\ntwo\xc2\xa0" "2\xe2\x80\xa8three\r\n"));
    }

    // Undo across an open brings back the earlier file's text with that
    // file's name: Save never writes one file's text over another.
    void undoAcrossAnOpenKeepsEachTextWithItsFile()
    {
        UtilitiesFixture f;
        f.view.show();
        const QString oldPath = f.home.write(QStringLiteral("list-old.txt"), "apple\nbanana\n");
        const QString newPath = f.home.write(QStringLiteral("list-new.txt"), "cherry\ndate\n");
        // The helpers take the fixture as an argument because two are in use below. A check that
        // fails inside a helper returns from the helper only; the test is marked as failed but its
        // body runs on.
        const auto open = [](UtilitiesFixture& in, const QString& path) {
            in.openPath = path;
            in.commands.performOpen();
            QTRY_VERIFY_WITH_TIMEOUT(!in.document.isOpening(), 20000);
            QCOMPARE(in.document.filePath().value_or(QString()), path);
        };
        const auto save = [](UtilitiesFixture& in) {
            in.commands.performSave();
            QTRY_VERIFY_WITH_TIMEOUT(!in.document.isSaving(), 20000);
        };
        const auto click = [](UtilitiesFixture& in, const QString& title) {
            QVERIFY(in.view.button(title)->isEnabled());
            QTest::mouseClick(in.view.button(title), Qt::LeftButton);
        };

        // One file, then another, then Undo and Save.
        open(f, oldPath);
        // Changes the first file's text without saving, so the upper case exists only in memory
        // when the second file is opened.
        f.document.apply(TextTransforms::uppercase);
        open(f, newPath);
        click(f, QStringLiteral("Undo"));
        QCOMPARE(f.document.text(), QStringLiteral("APPLE\nBANANA\n"));
        save(f);
        // The second file is read first: if Undo had brought back the text but not the name, the
        // save would have written the fruit list here.
        QCOMPARE(readAll(newPath), QByteArray("cherry\ndate\n"));
        QCOMPARE(f.document.filePath().value_or(QString()), oldPath);
        QCOMPARE(readAll(oldPath), QByteArray("APPLE\nBANANA\n"));
        // Redo goes forward to the second file, under its own name.
        click(f, QStringLiteral("Redo"));
        QCOMPARE(f.document.text(), QStringLiteral("cherry\ndate\n"));
        QCOMPARE(f.document.filePath().value_or(QString()), newPath);

        // A name given by Save As goes with its text through Undo and Redo.
        const QString renamed = f.home.file(QStringLiteral("list-renamed.txt"));
        f.savePath = renamed;
        // The Redo above left the second file's text in the editor, so the new name is given to
        // that step of the history.
        f.commands.performSaveAs();
        QTRY_COMPARE_WITH_TIMEOUT(f.document.filePath().value_or(QString()), renamed, 20000);
        click(f, QStringLiteral("Undo"));
        QCOMPARE(f.document.filePath().value_or(QString()), oldPath);
        click(f, QStringLiteral("Redo"));
        // The step carries the name from Save As and not the one it was opened under; otherwise a
        // later Save would go to the file the user had moved away from.
        QCOMPARE(f.document.filePath().value_or(QString()), renamed);

        // Into an empty editor: Undo gives the untitled empty text back, and
        // Save asks where to put it rather than emptying the file.
        UtilitiesFixture g;
        g.view.show();
        open(g, oldPath);
        click(g, QStringLiteral("Undo"));
        QCOMPARE(g.document.text(), QString());
        QCOMPARE(g.document.displayName(), QStringLiteral("Untitled.txt"));
        // No save path was set in this fixture, so the dialog counts as cancelled and no save
        // starts. The proposed name proves that the page did ask.
        save(g);
        QCOMPARE(g.proposedName, QStringLiteral("Untitled.txt"));
        QCOMPARE(readAll(oldPath), QByteArray("APPLE\nBANANA\n"));
    }

    // While a file opens, the editor takes no typing and nothing else
    // changes the text; a change made anyway is one Undo away, and said so.
    void typingWhileAFileOpensIsNotLost()
    {
        UtilitiesFixture f;
        f.view.show();
        f.document.setText(QStringLiteral("draft"));
        f.openPath = f.home.write(QStringLiteral("notes.txt"), "from the file");
        f.commands.performOpen();
        // Opening is marked as under way before performOpen() returns. The read is completed
        // through the event loop, so the checks up to the first wait all see the busy state.
        QVERIFY(f.document.isOpening());
        f.view.editor()->setFocus();
        QTest::keyClicks(f.view.editor(), QStringLiteral("typed"));
        QCOMPARE(f.document.text(), QStringLiteral("draft"));
        QVERIFY(f.view.editor()->isReadOnly());
        for (const QString& title : {QStringLiteral("UPPERCASE"), QStringLiteral("Clear"), QStringLiteral("Undo")})
            QVERIFY2(!f.view.button(title)->isEnabled(), qPrintable(title));
        QVERIFY(f.document.isOpening()); // nothing above let the read finish
        QTRY_VERIFY_WITH_TIMEOUT(!f.document.isOpening(), 20000);
        QCOMPARE(f.document.text(), QStringLiteral("from the file"));
        QVERIFY(!f.view.editor()->isReadOnly());
        // Nothing changed the text during this open, so there is nothing to tell. The second open
        // below is the case with a message.
        QVERIFY(f.view.messageLabel()->isHidden());

        // A change that reaches the document during an open is kept for Undo.
        f.openPath = f.home.write(QStringLiteral("other.txt"), "other file");
        f.commands.performOpen();
        // Goes straight to the document and so past the read-only editor, as another caller could.
        // The opened file still wins, but this text has to remain one step back in the history.
        f.document.setText(QStringLiteral("changed meanwhile"));
        QTRY_VERIFY_WITH_TIMEOUT(!f.document.isOpening(), 20000);
        QCOMPARE(f.document.text(), QStringLiteral("other file"));
        QCOMPARE(f.view.messageLabel()->text(),
                 QStringLiteral("\u201cother.txt\u201d replaced the text that was changed while it opened. Undo "
                                "brings that text back."));
        f.document.undo();
        QCOMPARE(f.document.text(), QStringLiteral("changed meanwhile"));
    }

    void fileMenuCommandsFollowThePage()
    {
        UtilitiesFixture f;
        // The page offers its menu commands only while it is shown: there are none before show(),
        // and they are gone again after hide() at the end.
        QVERIFY(!f.commands.open());
        f.view.show();
        QCOMPARE(f.commands.open()->title, QStringLiteral("Open Text File\u2026"));
        QCOMPARE(f.commands.save()->title, QStringLiteral("Save Text"));
        QCOMPARE(f.commands.saveAs()->title, QStringLiteral("Save Text As\u2026"));

        // Save on a new document asks with "Untitled.txt"; cancelling keeps it without a file.
        f.document.setText(QStringLiteral("hello"));
        f.commands.performSave();
        QCOMPARE(f.proposedName, QStringLiteral("Untitled.txt"));
        // No save path is set yet, which stands for a cancelled dialog, so the document must not
        // take on the proposed name as its file.
        QVERIFY(!f.document.filePath());
        // Save As writes and takes the location.
        f.savePath = f.home.file(QStringLiteral("out.txt"));
        f.commands.performSaveAs();
        QTRY_COMPARE(f.document.filePath(), f.savePath);
        QCOMPARE(readAll(*f.savePath), QByteArray("hello"));
        // The menu's Save Text writes an empty text too.
        f.document.setText(QString());
        // The Save button is off for an empty text, as emptyDocumentDisablesTextActions checks,
        // but the menu command still writes. The document has a file by now, so no dialog is
        // needed.
        f.commands.performSave();
        QTRY_VERIFY(!f.document.isSaving());
        QCOMPARE(readAll(*f.savePath), QByteArray());
        // A failed write is told, and the document keeps its file.
        f.savePath = f.home.write(QStringLiteral("blocker"), "x") + QStringLiteral("/x.txt");
        f.commands.performSaveAs();
        QTRY_VERIFY(!f.document.isSaving());
        QVERIFY(f.view.messageLabel()->isVisibleTo(&f.view));
        QVERIFY(f.view.messageLabel()->text().startsWith(QStringLiteral("Couldn't save")));
        // The location is taken over only after a successful write. If the failed path were kept,
        // the next Save would go there again instead of to out.txt.
        QCOMPARE(f.document.displayName(), QStringLiteral("out.txt"));

        f.view.hide();
        QVERIFY(!f.commands.open());
    }


    // A save runs on a worker: the page says so, a slow or full drive never
    // holds the window, the drive's reason is told, and the file on the
    // drive stays as it was. A change made while the save runs stays edited.
    void savingOntoPluggedInDrives()
    {
        UtilitiesFixture f;
        TestDrives drives(f.home.file(QStringLiteral("drives")));
        SKIP_WITHOUT_DRIVES(drives);
        f.view.show();
        for (const TestDrives::Kind kind : {TestDrives::Kind::fat, TestDrives::Kind::ntfs}) {
            const QString path = drives.path(kind) + QStringLiteral("/Notes.txt");
            // Gives the document a text and a path directly, without reading a file. The transform
            // after it makes the document edited, which load alone does not provide for the check
            // that follows.
            f.document.load(QStringLiteral("line one\r\n"), path);
            f.document.apply(TextTransforms::uppercase);
            QVERIFY(f.document.isDirty());
            f.commands.performSave();
            QVERIFY(f.document.isSaving());
            QCOMPARE(f.view.messageLabel()->text(), QStringLiteral("Saving \u201cNotes.txt\u201d\u2026"));
            // The save works with the text as it was when it started. The file must therefore get
            // the upper case, while this later change leaves the document edited, although the
            // save itself succeeded.
            f.document.apply(TextTransforms::lowercase); // before the save's answer comes in
            QTRY_VERIFY_WITH_TIMEOUT(!f.document.isSaving(), 30000);
            QVERIFY2(f.view.messageLabel()->isHidden(), qPrintable(f.view.messageLabel()->text()));
            QCOMPARE(readAll(path), QByteArray("LINE ONE\r\n"));
            QVERIFY(f.document.isDirty());
            // Hidden files are listed too, so a temporary file left behind by the save would show
            // up here.
            QCOMPARE(QDir(drives.path(kind)).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("Notes.txt")});
        }
        const QString full = drives.path(TestDrives::Kind::full) + QStringLiteral("/Notes.txt");
        {
            // The inner block closes the file, and so writes its four bytes out, before the drive
            // is filled. Left open, they could still sit in the buffer when no room remains.
            QFile original(full);
            QVERIFY(original.open(QIODevice::WriteOnly));
            QVERIFY(original.write("kept") == 4);
        }
        QVERIFY(drives.fill());
        f.document.load(QString(200'000, QLatin1Char('x')), full);
        f.document.apply(TextTransforms::uppercase);
        f.commands.performSave();
        QTRY_VERIFY_WITH_TIMEOUT(!f.document.isSaving(), 30000);
        QCOMPARE(f.view.messageLabel()->text(),
                 QStringLiteral("Couldn't save \u201cNotes.txt\u201d: The drive is full. Nothing on the drive was changed."));
        // The old content has to survive a save that ran out of room, so the target must not be
        // emptied before the new text is completely written.
        QCOMPARE(readAll(full), QByteArray("kept"));
        QVERIFY(f.document.isDirty());
        // With this variable set, the page with its error message is also saved as a picture in
        // that folder; without it the step is skipped. The events are processed first so that the
        // new size is laid out.
        if (const QString screens = qEnvironmentVariable("CORVANE_SCREENSHOT_DIR"); !screens.isEmpty()) {
            f.view.resize(1000, 640);
            QCoreApplication::processEvents();
            QVERIFY(f.view.grab().save(screens + QStringLiteral("/text-save-full.png")));
        }
        QStringList names = QDir(drives.path(TestDrives::Kind::full)).entryList(QDir::Files | QDir::Hidden);
        // The file that takes up the room is expected on the drive and is left out of the
        // comparison; apart from it only the target may remain.
        names.removeAll(QStringLiteral(".filler"));
        QCOMPARE(names, QStringList{QStringLiteral("Notes.txt")});
    }
    // Covers the ways a whole text is replaced on the page: Clear with and without consent, Undo
    // after it, and dropped files.
    void clearConfirmUndoAndDrops()
    {
        UtilitiesFixture f;
        f.view.show();
        f.document.setText(QStringLiteral("keep me"));
        f.confirm = false;
        QTest::mouseClick(f.view.button(QStringLiteral("Clear")), Qt::LeftButton);
        QCOMPARE(f.document.text(), QStringLiteral("keep me"));
        f.confirm = true;
        QTest::mouseClick(f.view.button(QStringLiteral("Clear")), Qt::LeftButton);
        QVERIFY(f.document.text().isEmpty());
        QTest::mouseClick(f.view.button(QStringLiteral("Undo")), Qt::LeftButton);
        QCOMPARE(f.document.text(), QStringLiteral("keep me"));
        QCOMPARE(f.view.editor()->toPlainText(), QStringLiteral("keep me"));

        const QString first = f.home.write(QStringLiteral("first.txt"), "first");
        const QString second = f.home.write(QStringLiteral("second.txt"), "second");
        const QString binary = f.home.write(QStringLiteral("bad.txt"), "\xff\xfe\x00");
        // A drop without files is turned down, which the return value reports.
        QVERIFY(!f.view.handleDrop({}));
        // The result says that the drop was taken, not that the file could be used. The byte 0xFF
        // does not occur in UTF-8, so this file cannot be read as text and the present text stays.
        QVERIFY(f.view.handleDrop({QUrl::fromLocalFile(binary)}));
        QTest::qWait(0);
        QCoreApplication::processEvents();
        QCOMPARE(f.document.text(), QStringLiteral("keep me"));
        // Of several files dropped together only the first is opened.
        QVERIFY(f.view.handleDrop({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)}));
        QTRY_COMPARE(f.document.text(), QStringLiteral("first"));
        QCOMPARE(f.view.nameLabel()->text(), QStringLiteral("first.txt"));
    }

    void dropBlankLinesSetting()
    {
        UtilitiesFixture f;
        QVERIFY(f.view.dropBlankLinesBox()->isChecked());
        QVERIFY(f.view.button(QStringLiteral("Sort A\u2192Z"))->toolTip().startsWith(QStringLiteral("Blank lines are removed")));
        f.view.dropBlankLinesBox()->setChecked(false);
        // The value is read with true as the fallback, so the check passes only if false was
        // really stored, not if the key is absent.
        QVERIFY(!os::UserDefaults::standard().boolValue(QStringLiteral("textTransform.sortDropsBlankLines")).value_or(true));
        QVERIFY(f.view.button(QStringLiteral("Sort Z\u2192A"))->toolTip().startsWith(QStringLiteral("Blank lines are kept")));
        f.document.setText(QStringLiteral("b\n\na"));
        QTest::mouseClick(f.view.button(QStringLiteral("Sort A\u2192Z")), Qt::LeftButton);
        // The lines b, empty and a are sorted with the empty one kept, and it comes first because
        // an empty string orders before any other. The result therefore begins with a line break.
        QCOMPARE(f.document.text(), QStringLiteral("\na\nb"));
    }

    // Takes the page from empty through a refused clipboard, a drag, reading and editing back to
    // empty. A recogniser made for the test returns fixed fragments whatever the image is.
    void grabTextPageFollowsTheDocument()
    {
        TempHome home;
        auto defaults = os::UserDefaults::suite(QStringLiteral("grab-text-page"));
        // The semaphore starts with no permits, so the recogniser waits and the page can be
        // examined while it reads. It is held by a shared pointer because a worker may still be
        // using it after this function has returned.
        auto gate = std::make_shared<QSemaphore>(0);
        // A failing check must not leave a worker waiting at exit.
        const auto openGate = qScopeGuard([gate] { gate->release(100); });
        GrabTextDocument document(
            [gate](const QImage&, const std::atomic_bool&) -> TextRecognizer::Result {
                // Blocks the worker until the test hands out a permit. Without the wait, reading
                // could be over before the reading row is checked.
                gate->acquire();
                return QList<RecognizedLine>{{QStringLiteral("Total due"), 0.8, 0.1, 0.4, 0.05},
                                             {QStringLiteral("42.00"), 0.8, 0.6, 0.8, 0.05}};
            },
            *defaults);
        GrabTextView view(document);
        view.resize(1000, 700);
        view.show();
        QVERIFY(view.dropZone()->isVisible());
        QVERIFY(view.hint()->isVisible());

        QGuiApplication::clipboard()->clear();
        view.useClipboardImage();
        QCOMPARE(view.outcomeLabel()->text(),
                 QStringLiteral("No image on the clipboard. Copy a screenshot or an image file, then try again."));
        QVERIFY(view.outcomeLabel()->isVisible());

        // A drag over the Input box lights the drop zone.
        QMimeData mime;
        QImage shot(200, 80, QImage::Format_RGB32);
        shot.fill(Qt::white);
        mime.setImageData(shot);
        QWidget* input = view.findChild<QWidget*>(QStringLiteral("inputCard"));
        QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // The events are sent straight to the input card, with no real drag under way. The event
        // only points to the mime data, which therefore has to live until after the call.
        QCoreApplication::sendEvent(input, &enter);
        QVERIFY(view.isDropTargeted() && view.dropZone()->isTargeted());
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(input, &leave);
        QVERIFY(!view.isDropTargeted());

        const QString name = QStringLiteral("a-very-long-screenshot-name-from-the-afternoon-meeting-notes.png");
        document.load(shot, name);
        QVERIFY(view.readingRow()->isVisible());
        QVERIFY(view.hint()->isVisible());
        QVERIFY(!view.outcomeLabel()->isVisible());
        // A name too long for its place is shortened in the middle, so its start and its extension
        // both stay readable.
        QVERIFY(view.previewName()->text().contains(QChar(0x2026)));
        QVERIFY(view.previewName()->text().startsWith(QStringLiteral("a-very")));
        QVERIFY(view.previewName()->text().endsWith(QStringLiteral(".png")));
        // One permit lets exactly one reading finish. A second reading would wait again, so the
        // later change of layout has to work from the fragments already found.
        gate->release();
        QTRY_VERIFY_WITH_TIMEOUT(!document.isRecognizing(), 20000);
        QVERIFY(view.readingRow()->isHidden());
        QVERIFY(view.editor()->isVisible());
        // The starting layout puts both fragments on one line and pads between them: 9 characters
        // and 11 spaces, so the amount begins at column 20.
        QCOMPARE(document.recognizedText(), QStringLiteral("Total due") + QString(11, u' ') + QStringLiteral("42.00"));

        // Edits count in the summary and in Copy All.
        view.editor()->setPlainText(QStringLiteral("Total 42"));
        QCOMPARE(view.summaryLabel()->text(), QStringLiteral("8 chars \u00b7 2 words \u00b7 1 line"));
        view.copyAll();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Total 42"));

        // A refused file leaves the image and text.
        view.setChooseImage([&home](QWidget*) { return std::optional<QString>(home.write(QStringLiteral("x.txt"), "x")); });
        view.openImagePanel();
        QCOMPARE(view.outcomeLabel()->text(), QStringLiteral("That doesn't look like an image file."));
        QCOMPARE(document.recognizedText(), QStringLiteral("Total 42"));

        // Plain layout rebuilds from the fragments.
        document.setLayout(GrabTextLayout::plain);
        // Rebuilding drops the edit made above: the text is again that of the two fragments, now
        // each on its own line.
        QCOMPARE(view.editor()->toPlainText(), QStringLiteral("Total due\n42.00"));

        // The button is found by its title, so its place on the page does not matter here. After
        // the click the page must look as it did before the first image.
        for (QORButton* button : view.findChildren<QORButton*>()) {
            if (button->text() == QStringLiteral("Clear"))
                QTest::mouseClick(button, Qt::LeftButton);
        }
        QVERIFY(view.dropZone()->isVisible());
        QVERIFY(view.hint()->isVisible());
        QVERIFY(!view.outcomeLabel()->isVisible());
    }
};

// Creates the application object that widgets need and runs the slots of the class. The moc output
// has to be included below because a class with Q_OBJECT is defined in this source file and not in
// a header.
QTEST_MAIN(TextToolsViewTests)
#include "TextToolsViewTests.moc"
