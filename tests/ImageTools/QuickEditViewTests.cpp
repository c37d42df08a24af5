/*
 * Drives a picture-editing page through its view, document and canvas, and checks what a person
 * would see: the status line, enabled buttons, panels and menu shortcuts. Tests act on the view or
 * directly on the document, then read the result from the other side, since the two share one
 * document. File panels, error messages and the resize sheet are replaced through setPanels, so no
 * dialog has to be answered. Opening and saving finish later than the call that starts them, so a
 * signal spy is set up before the call and waited on afterwards.
 */
#include "App/PageCommands.h"
#include "Shell/AppMenus.h"
#include "ImageFixtures.h"
#include "ImageTools/QuickEditDocument.h"
#include "ImageTools/UI/QuickEditCanvasView.h"
#include "ImageTools/UI/QuickEditView.h"
#include "SharedUI/QORButton.h"

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace ImageFixtures;

class QuickEditViewTests : public QObject {
    Q_OBJECT
private:
    // One folder serves the whole test object, so files written by one test are still there for
    // the next. Names must stay distinct, and nope.png must never be created, because
    // errorsAreShown needs it to be missing.
    QTemporaryDir m_dir;

    // The default argument is evaluated anew at each call, so tests that pass no document do not
    // share one. A test that needs the document after handing it over keeps its own shared pointer
    // or goes through view->document().
    std::unique_ptr<QuickEditView> makeView(std::shared_ptr<QuickEditDocument> doc = std::make_shared<QuickEditDocument>())
    {
        auto view = std::make_unique<QuickEditView>(std::move(doc));
        view->resize(1000, 760);
        view->show();
        return view;
    }

private Q_SLOTS:
    void pixelUnderAPoint()
    {
        // The view position is divided by the zoom and the fraction dropped: 41 / 2 = 20.5 gives
        // column 20, and 21 / 2 = 10.5 gives row 10.
        QCOMPARE(QuickEditCanvasView::pixelPoint({41, 21}, 2, {800, 600}), (PixelPoint{20, 10}));
        QCOMPARE(QuickEditCanvasView::pixelPoint({41, 21}, 0.5, {800, 600}), (PixelPoint{82, 42}));
        // At zoom 0.5 the point would be (82, 42), outside a 50 × 30 picture, so it is held to the
        // last pixel, (49, 29). Negative positions are held to 0 in the same way.
        QCOMPARE(QuickEditCanvasView::pixelPoint({41, 21}, 0.5, {50, 30}), (PixelPoint{49, 29}));
        QCOMPARE(QuickEditCanvasView::pixelPoint({-5, 9000}, 1, {50, 30}), (PixelPoint{0, 29}));
    }

    void aNewPageSaysNothingAboutAPicture()
    {
        auto view = makeView();
        auto& doc = view->document();
        QVERIFY(!doc.hasPicture());
        QVERIFY(view->statusText().isEmpty());
        QVERIFY(view->zoomText().isEmpty());
        for (const QString title : {"Save", "Save As", "Undo", "Copy", "Paste", "Resize", "Fit", "Zoom out", "Zoom in"})
            QVERIFY2(!view->button(title)->isEnabled(), qPrintable(title));
        QVERIFY(view->button(QStringLiteral("Open"))->isEnabled());
        QVERIFY(!view->canvasView()->isEnabled()); // no selection on a canvas that isn't shown
        // Shortcuts need an active window. Without this wait the key press could be lost, and the
        // zoom check below would pass without testing anything.
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        QTest::keyClick(view.get(), Qt::Key_Equal, Qt::ControlModifier);
        QCOMPARE(doc.zoom(), 1.0);
        int panels = 0;
        // The four hooks are, in order: choose a file to open, choose where to save, show an
        // error, show the resize sheet. The save hook here only counts its calls, to prove that
        // Save and Save As stop before asking for a path when there is no picture.
        view->setPanels({{}, [&](QWidget*, const QString&) -> std::optional<QString> {
                             ++panels;
                             return std::nullopt;
                         },
                         {}, {}});
        view->save();
        view->saveAs();
        QCOMPARE(panels, 0);

        // The spy must exist before open() is called, and its wait runs the event loop until the
        // picture has arrived.
        QSignalSpy opened(&doc, &QuickEditDocument::opened);
        doc.open(save(gradient(64, 48), m_dir.filePath(QStringLiteral("first.png"))));
        QVERIFY(opened.wait(60000));
        QCOMPARE(view->statusText(), QStringLiteral("first.png … 64 × 48 px"));
        QCOMPARE(view->zoomText(), QStringLiteral("100%"));
        for (const QString title : {"Save", "Save As", "Resize", "Fit", "Zoom out", "Zoom in"})
            QVERIFY2(view->button(title)->isEnabled(), qPrintable(title));
        QVERIFY(view->canvasView()->isEnabled());
    }

    void statusLineAndButtons()
    {
        auto view = makeView();
        auto& doc = view->document();
        doc.commit(doc.canvas()); // an edit makes the new canvas a picture of its own
        QCOMPARE(view->statusText(), QStringLiteral("Untitled • edited … 800 × 600 px"));
        QCOMPARE(view->zoomText(), QStringLiteral("100%"));
        QVERIFY(!view->button(QStringLiteral("Copy"))->isEnabled());
        QVERIFY(!view->button(QStringLiteral("Paste"))->isEnabled());
        // The commit above made the document count as edited but left no undo step, so the stack
        // sizes checked further down start from zero.
        QVERIFY(!view->button(QStringLiteral("Undo"))->isEnabled());

        // Drag from pixel (10, 10) to pixel (20, 15) at zoom 2, right to left.
        doc.zoomIn();
        doc.zoomIn();
        // Each step in multiplies the zoom by 1.25, so two steps give 1.5625, shown as 156%.
        QCOMPARE(view->zoomText(), QStringLiteral("156%"));
        doc.zoomOut();
        doc.zoomOut();
        doc.zoomIn(); // 125 %
        doc.zoomOut();
        view->canvasView()->refresh();
        QuickEditCanvasView* canvas = view->canvasView();
        // Three steps in and three out have brought the zoom back to 1. The later drags rely on
        // that: they pass positions such as 12.5 without multiplying by z.
        const double z = doc.zoom();
        // dragChanged takes the start of the drag and the current position. A first call with both
        // equal stands for the press, and it decides whether the drag selects or moves.
        canvas->dragChanged({20.5 * z, 15.5 * z}, {20.5 * z, 15.5 * z});
        canvas->dragChanged({20.5 * z, 15.5 * z}, {10.5 * z, 10.5 * z});
        canvas->dragEnded();
        // The corners are put in order whichever way the drag went, and the far pixel is left out:
        // 20 - 10 = 10 wide and 15 - 10 = 5 high.
        QCOMPARE(doc.selection(), std::optional<PixelRect>(PixelRect{10, 10, 10, 5}));
        QVERIFY(view->button(QStringLiteral("Crop"))->isEnabled());

        // A press inside the selection moves its pixels once, on release.
        canvas->dragChanged({12.5, 12.5}, {12.5, 12.5});
        QCOMPARE(canvas->dragMode(), QuickEditCanvasView::DragMode::moving);
        // The drag covers +30 across and -10 down, which takes the selection from (10, 10) to (40,
        // 0). While the button is held there is nothing to undo; the release records the whole
        // move as one step.
        canvas->dragChanged({12.5, 12.5}, {42.5, 2.5});
        QVERIFY(!doc.canUndo());
        canvas->dragEnded();
        QCOMPARE(doc.selection(), std::optional<PixelRect>(PixelRect{40, 0, 10, 5}));
        QCOMPARE(doc.history().undoStack.size(), 1);
        // Pixel (12, 12) lay in the old place and not in the new one, so it shows that a move
        // leaves transparent pixels behind.
        QCOMPARE(doc.canvas().pixel(12, 12), (std::array<quint8, 4>{0, 0, 0, 0}));
        // Releasing where it started changes nothing.
        canvas->dragChanged({41.5, 1.5}, {41.5, 1.5});
        canvas->dragEnded();
        QCOMPARE(doc.history().undoStack.size(), 1);

        // Delete clears the pixels but keeps the selection, which is why the status line still
        // gives its size and Copy can be clicked next.
        view->button(QStringLiteral("Delete"))->click();
        QCOMPARE(view->statusText(), QStringLiteral("Untitled • edited … 800 × 600 px · sel 10×5"));
        QVERIFY(view->button(QStringLiteral("Undo"))->isEnabled());
        view->button(QStringLiteral("Copy"))->click();
        QVERIFY(view->button(QStringLiteral("Paste"))->isEnabled());
        // A click outside deselects.
        canvas->dragChanged({300.5, 300.5}, {300.5, 300.5});
        canvas->dragEnded();
        QVERIFY(!doc.hasSelection());
        QVERIFY(!view->button(QStringLiteral("Copy"))->isEnabled());
    }

    void aLargeEditShowsThePageBusy()
    {
        // The selection below covers 360,000 pixels, enough for the edit to outlast the click. The
        // small deletes elsewhere in these tests are checked without such a wait.
        auto doc = std::make_shared<QuickEditDocument>(QuickEditCanvas(1100, 1100, {255, 255, 255, 255}), std::nullopt);
        auto view = makeView(doc);
        doc->setSelection(PixelRect{0, 0, 600, 600});
        QVERIFY(view->workingText().isEmpty());
        view->button(QStringLiteral("Delete"))->click();
        // At the click: the note shows and no other edit can start.
        QVERIFY(!view->workingText().isEmpty());
        for (const QString title : {"Delete", "Crop", "Undo", "Resize"})
            QVERIFY2(!view->button(title)->isEnabled(), qPrintable(title));
        // This keeps the event loop running until the edit is finished; a plain check here would
        // come too early.
        QTRY_VERIFY_WITH_TIMEOUT(view->workingText().isEmpty(), 60000);
        QVERIFY(view->button(QStringLiteral("Undo"))->isEnabled());
        QVERIFY(view->button(QStringLiteral("Delete"))->isEnabled());
        // A 600 pixel selection starting at 0 ends at 599, so this is its last pixel and shows
        // that the edit reached the far corner.
        QCOMPARE(doc->canvas().pixel(599, 599), (std::array<quint8, 4>{0, 0, 0, 0}));
    }

    void resizeSheetRefusesWhatIsTooLarge()
    {
        auto view = makeView();
        ResizeCanvasSheet* shown = nullptr;
        // The hook catches the sheet in place of showing it, so the test can fill in the fields
        // and call apply() directly.
        view->setPanels({{}, {}, {}, [&](ResizeCanvasSheet* sheet) { shown = sheet; }});
        view->showResizeSheet();
        QVERIFY(shown);
        QCOMPARE(shown->widthField()->text(), QStringLiteral("800"));
        shown->widthField()->setText(QStringLiteral("200000"));
        shown->apply();
        QVERIFY(shown->refusal().contains(QStringLiteral("too large")));
        QCOMPARE(view->document().canvas().size(), (PixelSize{800, 600}));
        shown->widthField()->setText(QStringLiteral("0"));
        shown->heightField()->setText(QStringLiteral("-4"));
        // Sizes below 1 are raised to 1 instead of being refused, so 0 × -4 becomes 1 × 1. The
        // same sheet is used again after its refusal.
        shown->apply();
        QCOMPARE(view->document().canvas().size(), (PixelSize{1, 1}));
        // The test disposes of the sheet itself, while the view it came from still exists.
        delete shown;
    }

    void fileMenuReachesThePage()
    {
        QMainWindow window;
        QMenu* file = window.menuBar()->addMenu(QStringLiteral("&File"));
        auto* commands = new FileMenuCommands(PageCommands::shared(), file);
        auto doc = std::make_shared<QuickEditDocument>();
        auto* view = new QuickEditView(doc);
        // The window takes ownership of the page, hence the plain new. The document stays usable
        // through doc, whatever happens to the page.
        window.setCentralWidget(view);
        window.resize(1000, 760);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QCOMPARE(commands->openAction()->text(), QStringLiteral("Open Image…"));
        QCOMPARE(commands->saveAction()->text(), QStringLiteral("Save Image"));
        QCOMPARE(commands->saveAsAction()->text(), QStringLiteral("Save Image As…"));

        const QString image = save(gradient(30, 20), m_dir.filePath(QStringLiteral("menu.png")));
        int opens = 0;
        QString suggested;
        view->setPanels({[&](QWidget*) -> std::optional<QString> {
                             ++opens;
                             return image;
                         },
                         [&](QWidget*, const QString& name) -> std::optional<QString> {
                             suggested = name;
                             return m_dir.filePath(QStringLiteral("saved.png"));
                         },
                         {}, {}});
        QSignalSpy opened(doc.get(), &QuickEditDocument::opened);
        // The key goes to the window and not to the page, so the test covers the whole route from
        // shortcut through menu command to the page's open hook.
        QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(opens, 1);
        QVERIFY(opened.wait(60000));
        QCOMPARE(doc->canvas().size(), (PixelSize{30, 20}));

        // Save on an opened file writes back without a panel.
        doc->setSelection(PixelRect{0, 0, 3, 3});
        doc->deleteSelection();
        QSignalSpy saved(doc.get(), &QuickEditDocument::saved);
        QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
        QVERIFY(saved.wait(60000));
        // The save hook fills suggested, so an empty string proves that it was not called.
        QVERIFY(suggested.isEmpty());
        QVERIFY(!doc->isDirty());
        QCOMPARE(QuickEditDocument::readImage(image)->pixel(0, 0), (std::array<quint8, 4>{0, 0, 0, 0}));

        QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        // The hook is offered the current file name. Once the save is done the document takes the
        // chosen name, so saved.png is shown from then on.
        QCOMPARE(suggested, QStringLiteral("menu.png"));
        QVERIFY(saved.wait(60000));
        QCOMPARE(doc->displayName(), QStringLiteral("saved.png"));

        // A new document's Save goes to the save panel with Untitled.png.
        auto fresh = std::make_shared<QuickEditDocument>();
        // Without this commit the new document would not count as a picture, and Save would return
        // before reaching the panel.
        fresh->commit(fresh->canvas());
        auto* second = new QuickEditView(fresh);
        second->setPanels({{}, [&](QWidget*, const QString& name) -> std::optional<QString> {
                               suggested = name;
                               return std::nullopt;
                           },
                           {}, {}});
        // Replacing the central widget gives up the first page, so view must not be used after
        // this.
        window.setCentralWidget(second); // the first page leaves; the second publishes its commands
        second->show();
        commands->saveAction()->trigger();
        QCOMPARE(suggested, QStringLiteral("Untitled.png"));
    }

    void errorsAreShown()
    {
        auto view = makeView();
        QStringList shown;
        QString chosen = m_dir.filePath(QStringLiteral("nope.png"));
        // The hook captures chosen by reference, so assigning a new path later changes what the
        // next openImage() reads.
        view->setPanels({[&](QWidget*) -> std::optional<QString> { return chosen; },
                         {}, [&](QWidget*, const QString& message) { shown << message; }, {}});
        QSignalSpy opened(&view->document(), &QuickEditDocument::opened);
        view->openImage();
        // The signal comes for a failed open as well, and the error has been passed to the hook by
        // the time the wait returns.
        QVERIFY(opened.wait(60000));
        QCOMPARE(shown, QStringList{QStringLiteral("That file couldn't be opened as an image.")});

        // A photo cut off half-way, as an interrupted download leaves it: its
        // reader would paint the missing rows grey; the page says why instead.
        chosen = m_dir.filePath(QStringLiteral("cut.jpg"));
        QVERIFY(gradient(120, 90).save(chosen, "JPEG"));
        QFile cut(chosen);
        QVERIFY(cut.open(QIODevice::ReadWrite));
        QVERIFY(cut.resize(cut.size() / 2));
        cut.close();
        // A copy of the canvas is kept to compare by value: a failed open must leave the current
        // picture as it was.
        const QuickEditCanvas before = view->document().canvas();
        view->openImage();
        QVERIFY(opened.wait(60000));
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown.last(), QStringLiteral("That image file is incomplete: the file ends before its picture does."));
        QCOMPARE(view->document().canvas(), before);
    }

    // The page with a selection, as a person would see it.
    void selectionRender()
    {
        auto view = makeView();
        auto& doc = view->document();
        // load() takes the pixels directly, and the path only gives the document a name; no file
        // is written there.
        doc.load(QuickEditCanvas::fromImage(gradient(800, 600)), m_dir.filePath(QStringLiteral("screenshot.png")));
        doc.setSelection(PixelRect{200, 150, 300, 180});
        doc.copySelection();
        doc.deleteSelection();
        doc.setSelection(PixelRect{120, 90, 300, 180});
        doc.paste();
        doc.zoomToFit(900, 560);
        // Lets pending layout and paint events run, so the grab shows the page after the paste and
        // the zoom change.
        QApplication::processEvents();
        const QString dir = qEnvironmentVariableIsSet("CORVANE_SHOT_DIR") ? qEnvironmentVariable("CORVANE_SHOT_DIR")
                                                                         : m_dir.path();
        QVERIFY(view->grab().save(dir + QStringLiteral("/quick-edit.png")));
    }
};

// Widgets need a full QApplication, which this macro creates when QtWidgets is in use. The moc
// file is included below because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(QuickEditViewTests)
#include "QuickEditViewTests.moc"
