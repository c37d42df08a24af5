/*
 * Drives the image page as a user would, with real widgets, and checks labels, options, menu
 * commands, export and layout. Each test builds a view on its own ImageBatch and adds generated
 * files. The batch reports back through signals, so the tests wait for a signal or poll before
 * reading results. Functions given to setPanels answer in place of dialogs, so nothing blocks on a
 * person. PageCommands::shared is one object for the whole process, filled while a view is shown.
 */
#include "App/PageCommands.h"
#include "ImageFixtures.h"
#include "ImageTools/ImageBatch.h"
#include "ImageTools/UI/ImageSelectionView.h"
#include "ImageTools/UI/ImageUtilitiesView.h"
#include "SharedUI/QORButton.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace ImageFixtures;

namespace {
// Upper limit in milliseconds; a wait ends as soon as its signal or condition arrives.
constexpr int kWait = 60000;

// wait counts only signals that come after it is called, so this relies on added being sent later
// from the event loop and not from inside addImages. Callers read totals directly afterwards.
void addAndWait(ImageUtilitiesView& view, const QStringList& paths)
{
    QSignalSpy spy(&view.batch(), &ImageBatch::added);
    view.addImages(paths);
    QVERIFY(spy.wait(kWait));
}

// isVisibleTo leaves out labels hidden anywhere between themselves and root, so text prepared on a
// hidden part of the page does not count as shown.
QStringList labelTexts(const QWidget* root)
{
    QStringList out;
    for (const auto* label : root->findChildren<QLabel*>()) {
        if (label->isVisibleTo(root))
            out << label->text();
    }
    return out;
}
} // namespace

class ImageUtilitiesViewTests : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    // save creates folders as needed, so a name such as rep/a.png works without further
    // preparation.
    QString png(const QString& name, int w = 64, int h = 48) { return save(gradient(w, h), m_dir.filePath(name)); }

    // A new batch each time keeps images and options from passing between tests. The view has to
    // be shown, because isVisible is false for children of a window that is not.
    std::unique_ptr<ImageUtilitiesView> makeView()
    {
        auto view = std::make_unique<ImageUtilitiesView>(std::make_shared<ImageBatch>());
        view->resize(1000, 760);
        view->show();
        return view;
    }

private Q_SLOTS:
    void labelsFollowTheNumberOfImages()
    {
        auto view = makeView();
        QCOMPARE(view->groupTitle(), QStringLiteral("Preview"));
        QVERIFY(!view->clearButton()->isEnabled());
        QVERIFY(!view->exportButton()->isEnabled());
        QVERIFY(labelTexts(view.get()).contains(QStringLiteral("Drop images here")));
        QVERIFY(!labelTexts(view.get()).contains(QStringLiteral("0 images")));

        addAndWait(*view, {png(QStringLiteral("one.png"))});
        QCOMPARE(view->groupTitle(), QStringLiteral("Preview"));
        QCOMPARE(view->groupCount(), QStringLiteral("1 image"));
        // Saving in place and saving as are offered for exactly one image; with three they are
        // hidden and only export is left.
        QVERIFY(view->saveButton()->isVisible());
        QVERIFY(view->saveAsButton()->isVisible());
        QCOMPARE(view->saveButton()->toolTip(), QStringLiteral("Overwrites one.png in place"));
        QCOMPARE(view->exportTitle(), QStringLiteral("Export…"));
        QVERIFY(view->selectionView()->hasPreview());
        QCOMPARE(view->selectionView()->nameText(), QStringLiteral("one.png"));

        // Adding appends to the batch: these two join one.png and make 3.
        addAndWait(*view, {png(QStringLiteral("two.png")), png(QStringLiteral("three.png"))});
        QCOMPARE(view->groupTitle(), QStringLiteral("Images"));
        QCOMPARE(view->groupCount(), QStringLiteral("3 images"));
        QVERIFY(!view->saveButton()->isVisible());
        QVERIFY(!view->saveAsButton()->isVisible());
        QCOMPARE(view->exportTitle(), QStringLiteral("Export 3…"));
        QCOMPARE(view->listView()->model()->rowCount(), 3);
    }

    void optionControls()
    {
        auto view = makeView();
        addAndWait(*view, {png(QStringLiteral("opt.png"), 200, 100)});
        view->setResizeKind(ImageUtilitiesView::ResizeKind::width);
        QCOMPARE(view->batch().options().resize, ResizeMode::exactWidth(1024));
        QVERIFY(view->exactWidthField()->isVisible());
        view->exactWidthField()->clear();
        QTest::keyClicks(view->exactWidthField(), QStringLiteral("0"));
        // A width of 0 would switch resizing off, so while the user is typing it counts as 1.
        QCOMPARE(view->batch().options().resize, ResizeMode::exactWidth(1));
        // The field must keep the typed 0: the next keys make 050, read as 50. Had it been
        // rewritten to 1, the result would be 150.
        QTest::keyClicks(view->exactWidthField(), QStringLiteral("50"));
        QCOMPARE(view->batch().options().resize, ResizeMode::exactWidth(50));
        QCOMPARE(view->resizeKind(), ImageUtilitiesView::ResizeKind::width);

        QVERIFY(!view->qualityBox()->isVisible());
        view->formatPicker()->setCurrentIndex(3);
        // setCurrentIndex does not emit activated, which Qt keeps for a choice made by the user,
        // so the test sends it.
        Q_EMIT view->formatPicker()->activated(3);
        QCOMPARE(view->batch().options().format, OutputFormat::heic);
        QVERIFY(view->qualityBox()->isVisible());
        QVERIFY(labelTexts(view.get()).contains(QStringLiteral("Quality 85%")));
        view->formatPicker()->setCurrentIndex(1);
        Q_EMIT view->formatPicker()->activated(1);
        QVERIFY(!view->qualityBox()->isVisible());

        view->rotateLeft();
        QCOMPARE(view->rotationText(), QStringLiteral("270°"));
        QCOMPARE(view->selectionView()->badges(), QStringList{QStringLiteral("270°")});
        // The width of 50 set above still applies, and to the turned picture: 100 × 200 halves to
        // 50 × 100.
        QVERIFY(view->selectionView()->sizesText().startsWith(QStringLiteral("200×100 → 50×100")));
        view->rotateRight();
        QCOMPARE(view->rotationText(), QStringLiteral("No rotation"));
        // Four quarter turns make a full circle, which has to read as no rotation and not as 360°.
        for (int i = 0; i < 4; ++i)
            view->rotateRight();
        QCOMPARE(view->rotationText(), QStringLiteral("No rotation"));
        QVERIFY(view->selectionView()->badges().isEmpty());
        // The estimate arrives some time after the options change, so the text is polled for its ~
        // sign.
        QTRY_VERIFY_WITH_TIMEOUT(view->selectionView()->bytesText().contains(QStringLiteral("~")), kWait);
    }

    void fileMenuCommandsBelongToThePageWhileShown()
    {
        auto view = makeView();
        auto& commands = PageCommands::shared();
        QVERIFY(commands.open());
        QCOMPARE(commands.open()->title, QStringLiteral("Add Images…"));
        QCOMPARE(commands.save()->title, QStringLiteral("Export Images…"));
        QCOMPARE(commands.saveAs()->title, QStringLiteral("Save Image As…"));

        addAndWait(*view, {png(QStringLiteral("menu-a.png")), png(QStringLiteral("menu-b.png"))});
        QString suggested;
        // The third function stands for the save panel; it records the suggested name and returns
        // a path. The empty ones are not needed here.
        view->setPanels({{}, {}, [&](QWidget*, const QString& name) -> std::optional<QString> {
                             suggested = name;
                             return m_dir.filePath(QStringLiteral("menu-out.png"));
                         },
                         {}});
        // The panel answers within this call, so the suggested name can be checked on the next
        // line without waiting.
        commands.performSaveAs();
        QCOMPARE(suggested, QStringLiteral("menu-a.png"));
        QVERIFY(!view->batch().lastReport());
        QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("menu-out.png"))));

        view->hide();
        // Hiding the page has to withdraw its commands, or the menu would go on acting on a page
        // nobody sees.
        QVERIFY(!commands.open());
    }

    void exportReportAndClear()
    {
        auto view = makeView();
        const QString a = png(QStringLiteral("rep/a.png"));
        const QString b = png(QStringLiteral("rep/b.png"));
        addAndWait(*view, {a, b});
        const QString out = m_dir.filePath(QStringLiteral("rep-out"));
        QDir().mkpath(out);
        // Puts a file of the same name into the target folder beforehand, so that exporting a.png
        // meets it while b.png has a free name.
        QFile::copy(a, out + QStringLiteral("/a.png"));
        bool asked = false;
        view->setPanels({{}, [&](QWidget*) -> std::optional<QString> { return out; }, {},
                         [&](QWidget*, const QString& title, const QString&) {
                             // Becomes true only when the question has exactly this title, so the
                             // count of images is checked too.
                             asked = title == QStringLiteral("Clear all 2 images?");
                             return true;
                         }});
        QSignalSpy spy(&view->batch(), &ImageBatch::reportChanged);
        view->chooseExportFolder();
        QVERIFY(spy.wait(kWait));
        // The widget may be built after the signal, so it is polled and not read at once.
        QTRY_VERIFY(view->reportWidget());
        const QStringList texts = labelTexts(view->reportWidget());
        // The skipped file is named, with the file its name met.
        QVERIFY2(texts.contains(QStringLiteral("a.png was skipped: “a.png” is already there. Nothing was overwritten.")),
                 qPrintable(texts.join(u'|')));

        view->confirmClear();
        QVERIFY(asked);
        QVERIFY(view->batch().items().isEmpty());
        QVERIFY(!view->reportWidget());
        // Clearing empties the list and leaves the source files on disk.
        QVERIFY(QFileInfo::exists(a) && QFileInfo::exists(b));
    }

    // At the window's smallest size the page has about 915 × 571 px (seen in
    // the running app): the size estimate and every line under the preview
    // keep their full height below the preview, inside the page, with the
    // action bar under them.
    void estimateStaysVisibleAtTheSmallestWindow()
    {
        auto view = std::make_unique<ImageUtilitiesView>(std::make_shared<ImageBatch>());
        view->resize(915, 571);
        view->show();
        // Geometry can be trusted only once the window is really on screen with its layout done.
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        addAndWait(*view, {png(QStringLiteral("small-window.png"), 1200, 800)});
        ImageSelectionView* selection = view->selectionView();
        QTRY_VERIFY_WITH_TIMEOUT(selection->bytesText().contains(QStringLiteral("~")), kWait);
        QWidget* estimate = selection->estimateLabel();
        // Measured again on every poll, because the layout may still settle after the text
        // arrives.
        const auto placed = [&] {
            const QRect inView(estimate->mapTo(view.get(), QPoint(0, 0)), estimate->size());
            const QRect inSelection(estimate->mapTo(selection, QPoint(0, 0)), estimate->size());
            // geometry is relative to the canvas's parent while the label is mapped to selection,
            // so comparing the two relies on both having the same origin.
            const QRect preview = selection->previewCanvas()->geometry();
            const QRect exportButton(view->exportButton()->mapTo(view.get(), QPoint(0, 0)),
                                     view->exportButton()->size());
            // A label at least as tall as its size hint is not squeezed, and lying inside both
            // rectangles it is not cut off. bottom is the last row inside a rectangle, so a
            // greater top means no overlap. The 100 px minimum rules out making room by collapsing
            // the preview.
            return estimate->isVisible() && estimate->height() >= estimate->sizeHint().height() &&
                   view->rect().contains(inView) && selection->rect().contains(inSelection) &&
                   inSelection.top() > preview.bottom() && preview.height() >= 100 &&
                   view->rect().contains(exportButton) && exportButton.top() > inView.bottom();
        };
        QTRY_VERIFY(placed());
    }

    // A mixed batch as a user would see it; the picture lands beside the test's files
    // (or in CORVANE_SHOT_DIR when set) for a person to look at.
    void mixedBatchRender()
    {
        auto view = makeView();
        view->resize(1100, 800);
        const QString jpg = save(gradient(1600, 1200), m_dir.filePath(QStringLiteral("mix/Holiday.jpg")), "JPEG");
        const QString tif = save(gradient(800, 1000), m_dir.filePath(QStringLiteral("mix/scan.tiff")), "TIFF");
        const QString pn = png(QStringLiteral("mix/screenshot.png"), 1280, 800);
        // QFile creates no folders; mix exists because save made it for the JPEG.
        QFile heic(m_dir.filePath(QStringLiteral("mix/phone.heic")));
        heic.open(QIODevice::WriteOnly);
        heic.write(*encodeImage(gradient(640, 480), "heic", 0.8, ImageMetadata()));
        // Closing puts the bytes on disk before the batch reads the file.
        heic.close();
        addAndWait(*view, {jpg, tif, pn, heic.fileName()});
        QCOMPARE(view->batch().items().size(), 4);
        view->setResizeKind(ImageUtilitiesView::ResizeKind::fit);
        view->rotateRight();
        // The picture is taken only after the estimate for the batch is there, so it does not show
        // a page still calculating.
        QTRY_VERIFY_WITH_TIMEOUT(view->batch().estimatedBytes().has_value(), kWait);
        // Lets pending updates reach the widgets before they are drawn into the picture.
        QApplication::processEvents();
        const QString dir = qEnvironmentVariableIsSet("CORVANE_SHOT_DIR") ? qEnvironmentVariable("CORVANE_SHOT_DIR")
                                                                         : m_dir.path();
        QVERIFY(view->grab().save(dir + QStringLiteral("/image-utilities.png")));
    }
};

// Widgets need a full QApplication, which this macro creates.
QTEST_MAIN(ImageUtilitiesViewTests)
#include "ImageUtilitiesViewTests.moc"
