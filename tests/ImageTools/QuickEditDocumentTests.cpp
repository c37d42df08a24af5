/*
 * Exercises an editable picture from the outside: selection, paste buffer, crop, resize and zoom,
 * the undo history, and opening and saving files. Edits on small pictures are complete when the
 * call returns, so those tests check the canvas at once; pictures above inlineEditBytes are edited
 * on a worker, and those tests wait until isEditing() turns false. Opening and saving report
 * through the opened and saved signals, which are awaited in a running event loop, so a signal spy
 * is attached before the call. The tests share one temporary directory for their files.
 */
#include "App/CapabilityStateStore.h"
#include "ImageFixtures.h"
#include "ImageTools/QuickEditDocument.h"
#include "TestDrives.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

#include <unistd.h>

using namespace ImageFixtures;
using Px = std::array<quint8, 4>;
// Lets PixelRect be a column type in the data-driven tests, which pass their values through
// QVariant.
Q_DECLARE_METATYPE(PixelRect)

namespace {
// Milliseconds. This is only an upper limit, since a wait ends as soon as its signal or condition
// arrives.
constexpr int kWait = 60000;

// Returns the error carried by the saved signal, or nothing on success. The wait counts only
// signals that arrive after it starts, so this relies on saveAs() never reporting before it
// returns. A timeout aborts the run, because QVERIFY cannot return from a function with a result.
std::optional<QuickEditImageError> saveAsAndWait(QuickEditDocument& doc, const QString& path)
{
    QSignalSpy spy(&doc, &QuickEditDocument::saved);
    doc.saveAs(path);
    if (!spy.wait(kWait))
        qFatal("save did not finish");
    return spy.first().first().value<std::optional<QuickEditImageError>>();
}

// The same pattern for opening: spy first, then the call, then the wait, with an empty result
// meaning success.
std::optional<QuickEditImageError> openAndWait(QuickEditDocument& doc, const QString& path)
{
    QSignalSpy spy(&doc, &QuickEditDocument::opened);
    doc.open(path);
    if (!spy.wait(kWait))
        qFatal("open did not finish");
    return spy.first().first().value<std::optional<QuickEditImageError>>();
}
} // namespace

class QuickEditDocumentTests : public QObject {
    Q_OBJECT
private:
    // Qt Test runs all the test functions on one object, so this directory outlives each of them.
    // Give new files names of their own, or one test will meet another's leftovers.
    QTemporaryDir m_dir;
    QString path(const QString& name) const { return m_dir.filePath(name); }

private Q_SLOTS:
    void aNewDocument()
    {
        CapabilityStateStore store;
        auto doc = QuickEditDocument::lookup(store);
        // Two lookups in the same store must yield the same document, not two equal ones.
        QCOMPARE(doc.get(), QuickEditDocument::lookup(store).get());
        QCOMPARE(doc->canvas().size(), (PixelSize{800, 600}));
        QCOMPARE(doc->canvas().pixel(799, 599), (Px{255, 255, 255, 255}));
        QCOMPARE(doc->displayName(), QStringLiteral("Untitled"));
        QVERIFY(doc->needsSaveAs());
        QVERIFY(!doc->isDirty());
        QCOMPARE(doc->zoom(), 1.0);
        QVERIFY(!doc->canUndo());
    }

    void twentyOneEditsThenTwentyOneUndos()
    {
        QuickEditDocument doc(QuickEditCanvas(30, 30, {255, 255, 255, 255}), std::nullopt);
        // Edit i clears pixel (i, 0), so the top row shows exactly which edits are in force. The
        // history holds 20 steps, so the 21st edit pushes out the first.
        for (int i = 0; i < 21; ++i) {
            doc.setSelection(PixelRect{i, 0, 1, 1});
            doc.deleteSelection();
        }
        QCOMPARE(doc.history().undoStack.size(), 20);
        // One call more than there are steps: the last undo finds an empty stack and must do
        // nothing.
        for (int i = 0; i < 21; ++i)
            doc.undo();
        // The oldest reachable state is the result of the first edit.
        QCOMPARE(doc.canvas().pixel(0, 0), (Px{0, 0, 0, 0}));
        // Pixel 1 is white again while pixel 0 stays clear: edits 2 to 21 were taken back, and the
        // first can no longer be.
        QCOMPARE(doc.canvas().pixel(1, 0), (Px{255, 255, 255, 255}));
        QVERIFY(!doc.canUndo());
        QCOMPARE(doc.history().redoStack.size(), 20);

        doc.redo();
        // After one redo 19 steps are still waiting. A new edit must discard them, since they were
        // recorded against a picture that no longer exists.
        doc.setSelection(PixelRect{5, 5, 2, 2});
        doc.deleteSelection();
        QVERIFY(!doc.canRedo());
        const QuickEditCanvas before = doc.canvas();
        // With nothing to redo, the call leaves the canvas as it is.
        doc.redo();
        QCOMPARE(doc.canvas(), before);
    }

    void deletingTransparencyAddsNoStepButDirties()
    {
        QuickEditDocument doc(QuickEditCanvas(10, 10, {0, 0, 0, 0}), std::nullopt);
        doc.setSelection(PixelRect{0, 0, 5, 5});
        // The pixels are equal before and after, so there is nothing to record for undo, yet the
        // document still counts as changed.
        doc.deleteSelection();
        QVERIFY(!doc.canUndo());
        QVERIFY(doc.isDirty());
    }

    void copyCutPasteAndCrop()
    {
        QuickEditDocument doc(QuickEditCanvas(20, 20, {255, 255, 255, 255}), std::nullopt);
        // Lies wholly outside the 20 × 20 canvas, so it clips to no selection, and copying then
        // leaves the paste buffer empty.
        doc.setSelection(PixelRect{30, 30, 5, 5});
        doc.copySelection();
        QVERIFY(!doc.pasteBuffer());
        QVERIFY(!doc.hasSelection());

        // A half-transparent buffer pasted with no selection lands at the top-left and is selected;
        // pasting again draws it over itself.
        QuickEditDocument layered(QuickEditCanvas(4, 4, {0, 0, 0, 0}), std::nullopt);
        // commit() takes a finished canvas as one edit, which lets a test set up pixels that no
        // selection command would produce.
        layered.commit(layered.canvas().pasting(QuickEditCanvas(2, 2, {255, 0, 0, 128}), {0, 0}));
        layered.setSelection(PixelRect{0, 0, 2, 2});
        layered.cutSelection();
        QCOMPARE(layered.canvas().pixel(0, 0), (Px{0, 0, 0, 0}));
        layered.setSelection(std::nullopt);
        layered.paste();
        QCOMPARE(layered.selection(), std::optional<PixelRect>(PixelRect{0, 0, 2, 2}));
        QCOMPARE(layered.canvas().pixel(1, 1), (Px{128, 0, 0, 128}));
        layered.paste();
        // Source-over on itself gives an alpha of 128 + 128 × 127/255, about 192. Replacing the
        // pixels instead would leave 128.
        QVERIFY(layered.canvas().pixel(1, 1)[3] > 128);

        // A buffer larger than the canvas selects beyond it; Copy takes only the visible part.
        QuickEditDocument small(QuickEditCanvas(5, 5, {9, 9, 9, 255}), std::nullopt);
        small.setSelection(PixelRect{0, 0, 5, 5});
        small.copySelection();
        // Shrinking the canvas leaves the paste buffer at 5 × 5, so the next paste is larger than
        // the picture.
        small.resizeCanvas({3, 3});
        small.setSelection(std::nullopt);
        small.paste();
        QCOMPARE(small.selection(), std::optional<PixelRect>(PixelRect{0, 0, 5, 5}));
        small.copySelection();
        QCOMPARE(small.pasteBuffer()->size(), (PixelSize{3, 3}));

        doc.setSelection(PixelRect{2, 3, 10, 5});
        doc.cropToSelection();
        QVERIFY(!doc.selection());
        QCOMPARE(doc.canvas().size(), (PixelSize{10, 5}));
        // Undo brings back the cropped-off pixels and the old size, but not the selection that was
        // used for the crop.
        doc.undo();
        QCOMPARE(doc.canvas().size(), (PixelSize{20, 20}));
        QVERIFY(!doc.selection());
    }

    void resizeAndMove()
    {
        QuickEditDocument doc(QuickEditCanvas(50, 40, {255, 255, 255, 255}), std::nullopt);
        // Asking for the current size succeeds without adding an undo step, whereas a zero side
        // fails.
        QVERIFY(doc.resizeCanvas({50, 40}));
        QVERIFY(!doc.canUndo());
        QVERIFY(!doc.resizeCanvas({0, 10}));
        // Too large: refused with a sentence, nothing changed.
        QVERIFY(QuickEditDocument::sizeRefusal({100000, 10}));
        QVERIFY(QuickEditDocument::sizeRefusal({100000, 10})->endsWith(QStringLiteral("Nothing was changed.")));
        QVERIFY(!doc.resizeCanvas({30000, 30000}));
        // One side alone is far beyond the limit, and multiplying the two would overflow, so the
        // answer must not depend on the product.
        QVERIFY(!doc.resizeCanvas({std::numeric_limits<qint64>::max(), 2}));
        QCOMPARE(doc.canvas().size(), (PixelSize{50, 40}));
        QVERIFY(!doc.canUndo());

        doc.setSelection(PixelRect{40, 30, 10, 10});
        doc.moveSelection(5, 5);
        // The moved square would span 45 to 54 by 35 to 44. Clipped to the 50 × 40 canvas it keeps
        // 5 × 5 pixels, and the selection shrinks with it.
        QCOMPARE(doc.selection(), std::optional<PixelRect>(PixelRect{45, 35, 5, 5}));
        QCOMPARE(doc.canvas().pixel(44, 34), (Px{0, 0, 0, 0}));
        QVERIFY(doc.canUndo());
    }

    void zoom()
    {
        QuickEditDocument doc;
        doc.zoomIn();
        // A step multiplies or divides by 1.25: 1.25, then 1.5625, and 0.8 on the way out. The
        // cast drops the fraction, hence 156.
        QCOMPARE(qint64(doc.zoom() * 100), 125);
        doc.zoomIn();
        QCOMPARE(qint64(doc.zoom() * 100), 156);
        QuickEditDocument out;
        out.zoomOut();
        QCOMPARE(qint64(out.zoom() * 100), 80);
        // More steps than needed to reach either end, so the results show the limits of 0.1 and
        // 16. From 0.1, 23 steps in would already reach the top.
        for (int i = 0; i < 40; ++i)
            out.zoomOut();
        QCOMPARE(out.zoom(), 0.1);
        for (int i = 0; i < 60; ++i)
            out.zoomIn();
        QCOMPARE(out.zoom(), 16.0);

        // The tighter side decides: 900/4000 = 0.225 beats 560/1000 = 0.56. A picture that already
        // fits is not enlarged past 1.0, and 900/20000 = 0.045 is raised to the lower zoom limit.
        const QList<QPair<PixelSize, double>> fits = {{{4000, 1000}, 0.225}, {{100, 100}, 1.0}, {{20000, 100}, 0.1}};
        for (const auto& [size, zoom] : fits) {
            QuickEditDocument d(QuickEditCanvas(size.width, size.height, {0, 0, 0, 255}), std::nullopt);
            d.zoomToFit(900, 560);
            QCOMPARE(d.zoom(), zoom);
        }
    }

    void roundTrips()
    {
        QuickEditDocument doc(QuickEditCanvas::fromImage(gradient(48, 32)), std::nullopt);
        // A half-transparent corner shows that lossless files keep alpha.
        doc.commit(doc.canvas().clearing({0, 0, 4, 4}));
        for (const QString ext : {"png", "jpg", "tiff", "heic"}) {
            const QString file = path(QStringLiteral("rt.") + ext);
            QCOMPARE(saveAsAndWait(doc, file), std::nullopt);
            // A successful Save As makes the new file the document's own and clears the changed
            // mark, so the next extension starts from a clean document.
            QCOMPARE(doc.filePath(), std::optional<QString>(file));
            QVERIFY(!doc.isDirty());
            auto back = QuickEditDocument::readImage(file);
            QVERIFY2(back, qPrintable(ext));
            QCOMPARE(back->size(), (PixelSize{48, 32}));
            // PNG and TIFF must match exactly, alpha included. The lossy formats are compared only
            // from (8, 8) on, away from the transparent corner, and with a tolerance for
            // compression error.
            if (ext == QLatin1String("png") || ext == QLatin1String("tiff"))
                QCOMPARE(maxDifference(back->makeImage(), doc.canvas().makeImage()), 0);
            else
                QVERIFY(maxDifference(back->makeImage().copy(8, 8, 30, 20), doc.canvas().makeImage().copy(8, 8, 30, 20)) <=
                        40);
            // No metadata of ours; an encoder's own default orientation is fine.
            const QJsonObject t = tags(file);
            QVERIFY(!t.contains(QStringLiteral("Orientation")) || t.value(QStringLiteral("Orientation")).toInt() == 1);
            QVERIFY(!t.contains(QStringLiteral("GPSLatitude")));
        }
    }

    void failuresAndTheirSentences()
    {
        QuickEditDocument doc;
        doc.commit(doc.canvas().clearing({0, 0, 5, 5}));
        QSignalSpy saved(&doc, &QuickEditDocument::saved);
        // The document has no file yet. The failure arrives through the saved signal like any
        // other result, so callers need only one path for errors.
        doc.save();
        QVERIFY(saved.wait(kWait));
        const auto noDestination = saved.first().first().value<std::optional<QuickEditImageError>>();
        QCOMPARE(QuickEditDocument::errorText(*noDestination), QStringLiteral("Choose where to save first."));

        // The extension alone rules this out: no file is made, and the document neither adopts the
        // path nor loses its changed mark.
        const auto bmp = saveAsAndWait(doc, path(QStringLiteral("picture.bmp")));
        QCOMPARE(QuickEditDocument::errorText(*bmp), QStringLiteral("Save to PNG, JPEG, TIFF, or HEIC."));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("picture.bmp"))));
        QVERIFY(doc.needsSaveAs());
        QVERIFY(doc.isDirty());

        // A picture's name with plain text inside, so the failure has to come from reading the
        // content. A failed open must leave the current canvas and its unsaved state alone.
        QFile text(path(QStringLiteral("notes.png")));
        text.open(QIODevice::WriteOnly);
        text.write("not a picture");
        text.close();
        const QuickEditCanvas before = doc.canvas();
        const auto unreadable = openAndWait(doc, text.fileName());
        QCOMPARE(QuickEditDocument::errorText(*unreadable), QStringLiteral("That file couldn't be opened as an image."));
        QCOMPARE(doc.canvas(), before);
        QVERIFY(doc.isDirty());
    }

    void openingTurnsAPhotoUpright()
    {
        // Stored 60 × 40 with the tag that asks viewers to turn it a quarter clockwise.
        const QString photo = save(gradient(60, 40), path(QStringLiteral("turned.jpg")), "JPEG", 95);
        tagAsCameraPhoto(photo, 6);
        QuickEditDocument doc;
        // Gives the old document a selection and a paste buffer, so that the checks below prove
        // opening drops both.
        doc.setSelection(PixelRect{1, 1, 3, 3});
        doc.copySelection();
        QCOMPARE(openAndWait(doc, photo), std::nullopt);
        QCOMPARE(doc.canvas().size(), (PixelSize{40, 60}));
        // The stored bottom-left corner (no red, full green) is now top-left.
        const Px corner = doc.canvas().pixel(0, 0);
        // JPEG shifts colours a little, so the corners are checked against bounds and not exact
        // values.
        QVERIFY2(corner[0] < 24 && corner[1] > 230, qPrintable(QStringLiteral("%1 %2").arg(corner[0]).arg(corner[1])));
        // The turn brings the stored top-left corner, with neither red nor green, here. Together
        // the two corners tell a quarter turn from a mirrored one.
        const Px topRight = doc.canvas().pixel(39, 0);
        QVERIFY(topRight[0] < 24 && topRight[1] < 24);
        QCOMPARE(doc.displayName(), QStringLiteral("turned.jpg"));
        QVERIFY(!doc.isDirty());
        QVERIFY(!doc.pasteBuffer());
        QVERIFY(!doc.selection());
        QVERIFY(!doc.canUndo());
    }

    void orientationTagsTurnAndMirror_data()
    {
        // Positions are in the upright picture. For tag 6, stored (x, y) goes to (3 - y, x), so
        // (0, 0) lands on (3, 0); for tag 8 it goes to (y, 5 - x), which gives (0, 5).
        QTest::addColumn<int>("orientation");
        QTest::addColumn<int>("cornerX"); // where the stored top-left pixel lands
        QTest::addColumn<int>("cornerY");
        QTest::newRow("1 as stored") << 1 << 0 << 0;
        QTest::newRow("2 mirrored") << 2 << 5 << 0;
        QTest::newRow("3 half turn") << 3 << 5 << 3;
        QTest::newRow("4 flipped") << 4 << 0 << 3;
        QTest::newRow("5 transposed") << 5 << 0 << 0;
        QTest::newRow("6 quarter clockwise") << 6 << 3 << 0;
        QTest::newRow("7 transverse") << 7 << 3 << 5;
        QTest::newRow("8 quarter anticlockwise") << 8 << 0 << 5;
    }
    void orientationTagsTurnAndMirror()
    {
        QFETCH(int, orientation);
        QFETCH(int, cornerX);
        QFETCH(int, cornerY);
        // 6 × 4, black but for a red top-left pixel; PNG keeps it exact.
        QImage image(6, 4, QImage::Format_RGB32);
        image.fill(Qt::black);
        image.setPixel(0, 0, qRgb(255, 0, 0));
        const QString file = save(image, path(QStringLiteral("o%1.png").arg(orientation)));
        // The # makes exiftool take the value as a raw number and not as a description, and
        // -overwrite_original stops it from leaving a backup copy beside the file.
        exiftool({QStringLiteral("-overwrite_original"), QStringLiteral("-Orientation#=%1").arg(orientation), file});
        auto canvas = QuickEditDocument::readImage(file);
        QVERIFY(canvas);
        // Tags 5 to 8 swap the axes, so a 6 × 4 file opens as 4 × 6.
        const bool turned = orientation >= 5;
        QCOMPARE(canvas->size(), turned ? (PixelSize{4, 6}) : (PixelSize{6, 4}));
        QCOMPARE(canvas->pixel(cornerX, cornerY), (Px{255, 0, 0, 255}));
    }

    void undoStaysWithinItsMemory()
    {
        QuickEditHistory history;
        history.current = QuickEditCanvas(100, 100, {0, 0, 0, 255});
        history.byteLimit = 100 * 100 * 4 * 3; // three steps of this size
        // push() makes its argument current and stores the previous pixels as a step. After ten
        // pushes the current red is 10 and the steps hold 7, 8 and 9, which fill the 120,000 bytes
        // allowed.
        for (quint8 n = 1; n <= 10; ++n)
            history.push(QuickEditCanvas(100, 100, {n, 0, 0, 255}));
        QCOMPARE(history.undoStack.size(), 3);
        QVERIFY(history.trimmedForMemory);
        QCOMPARE(history.undoStack.first().pixels.pixel(0, 0)[0], quint8(7)); // the latest steps stay
        history.undo();
        QCOMPARE(history.redoStack.size(), 1);
        QVERIFY(history.storedBytes() <= history.byteLimit);

        // One step larger than the whole limit is still kept: undo never loses the last edit.
        QuickEditHistory big;
        big.current = QuickEditCanvas(100, 100, {0, 0, 0, 255});
        big.byteLimit = 1000;
        big.push(QuickEditCanvas(100, 100, {1, 0, 0, 255}));
        // A step takes 40,000 bytes against a limit of 1,000. This push drops the step holding 0
        // and keeps the newest, holding 1, although it is still over the limit.
        big.push(QuickEditCanvas(100, 100, {2, 0, 0, 255}));
        QCOMPARE(big.undoStack.size(), 1);
        QCOMPARE(big.undoStack.first().pixels.pixel(0, 0)[0], quint8(1));

        QuickEditDocument doc;
        QVERIFY(!doc.historyNotice());
    }

    void undoKeepsOnlyWhatAnEditChanged_data()
    {
        // These numbers pick the case in the switch of the test below, so keep both in step.
        QTest::addColumn<int>("edit"); // 0 delete, 1 move, 2 cut, 3 paste, 4 crop
        QTest::addColumn<qint64>("stepBytes");
        QTest::addColumn<PixelRect>("changed");
        // On a 300 × 200 picture with (10, 10, 20, 20) selected.
        QTest::newRow("delete") << 0 << qint64(20 * 20 * 4) << PixelRect{10, 10, 20, 20};
        // The step covers both the old and the new place: columns 10 to 34, so 25 × 20 pixels at 4
        // bytes, or 2,000 bytes.
        QTest::newRow("move by (5, 0)") << 1 << qint64(25 * 20 * 4) << PixelRect{10, 10, 25, 20};
        QTest::newRow("cut") << 2 << qint64(20 * 20 * 4) << PixelRect{10, 10, 20, 20};
        QTest::newRow("paste at the selection") << 3 << qint64(20 * 20 * 4) << PixelRect{10, 10, 20, 20};
        // This differs from the larger crop in cropAndResizeKeepOnlyWhatTheyCutOff, where the step
        // counts only the frame that was cut off. Here the step holds all 240,000 bytes.
        QTest::newRow("crop keeps the whole picture") << 4 << qint64(300 * 200 * 4) << PixelRect{0, 0, 300, 200};
    }
    void undoKeepsOnlyWhatAnEditChanged()
    {
        QFETCH(int, edit);
        QFETCH(qint64, stepBytes);
        QFETCH(PixelRect, changed);
        QuickEditDocument doc(QuickEditCanvas::fromImage(gradient(300, 200)), std::nullopt);
        const QuickEditCanvas original = doc.canvas();
        doc.setSelection(PixelRect{10, 10, 20, 20});
        switch (edit) {
        case 0: doc.deleteSelection(); break;
        case 1: doc.moveSelection(5, 0); break;
        case 2: doc.cutSelection(); break;
        case 3:
            doc.copySelection();
            // Clears the area first, because pasting the copied pixels over themselves would
            // change nothing and so record no step.
            doc.commit(doc.canvas().clearing({10, 10, 20, 20}));
            doc.paste();
            break;
        case 4: doc.cropToSelection(); break;
        }
        QCOMPARE(doc.history().undoStack.last().bytes(), stepBytes);
        QCOMPARE(doc.history().undoStack.last().area, changed);
        const QuickEditCanvas edited = doc.canvas();
        // The paste case has two steps, the clearing and the paste. For the others the second undo
        // finds nothing and is harmless, and the same goes for the redos below.
        doc.undo();
        doc.undo();
        QCOMPARE(doc.canvas(), original);
        doc.redo();
        doc.redo();
        QCOMPARE(doc.canvas(), edited);
    }

    void largePictureEditsRunOnAWorker()
    {
        // Above the size edited at once: the edit is made on a worker and the
        // picture changes when it is done, one edit at a time.
        const qint64 side = 1100;
        // 1100 × 1100 × 4 is 4,840,000 bytes. Should the inline limit be raised above that, this
        // fails first and points to the cause.
        QVERIFY(side * side * 4 > QuickEditDocument::inlineEditBytes);
        QuickEditDocument doc(QuickEditCanvas(side, side, {255, 255, 255, 255}), std::nullopt);
        QSignalSpy changed(&doc, &QuickEditDocument::changed);
        doc.setSelection(PixelRect{100, 100, 50, 40});
        doc.deleteSelection();
        QVERIFY(doc.isEditing());
        // The event loop has not run since the call, so the old picture must still be showing.
        QCOMPARE(doc.canvas().pixel(100, 100), (Px{255, 255, 255, 255}));
        doc.moveSelection(10, 10); // refused while the delete is under way
        QTRY_VERIFY_WITH_TIMEOUT(!doc.isEditing(), kWait);
        QCOMPARE(doc.canvas().pixel(100, 100), (Px{0, 0, 0, 0}));
        QCOMPARE(doc.canvas().pixel(160, 150), (Px{255, 255, 255, 255}));
        // A single step, although a move was asked for too: an edit requested during another is
        // turned away, not queued.
        QCOMPARE(doc.history().undoStack.size(), 1);
        QCOMPARE(doc.history().storedBytes(), qint64(50 * 40 * 4));
        QVERIFY(doc.isDirty());

        doc.undo();
        // Undo of a large picture goes through the worker as well, so its result must be awaited
        // like that of an edit.
        QVERIFY(doc.isEditing());
        QTRY_VERIFY_WITH_TIMEOUT(!doc.isEditing(), kWait);
        QCOMPARE(doc.canvas().pixel(100, 100), (Px{255, 255, 255, 255}));
        QVERIFY(doc.canRedo());

        // A file opened while an edit is made wins: the edit's result is dropped.
        const QString small = save(gradient(20, 10), path(QStringLiteral("small.png")));
        // Starts a redo and leaves it running, so that the open below competes with it.
        doc.redo();
        QCOMPARE(openAndWait(doc, small), std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(!doc.isEditing(), kWait);
        QCOMPARE(doc.canvas().size(), (PixelSize{20, 10}));
        QVERIFY(!doc.canUndo());
        QVERIFY(!doc.canRedo());
    }

    void cropAndResizeKeepOnlyWhatTheyCutOff()
    {
        // Move, Delete, Crop, Resize back, then Undo three times, on a picture
        // large enough to be edited on a worker.
        QuickEditDocument doc(QuickEditCanvas::fromImage(gradient(1100, 1000)), std::nullopt);
        const QuickEditCanvas original = doc.canvas();
        const qint64 picture = original.byteCount();
        // Must follow each edit, undo or redo on this picture, since the next one would be refused
        // while the worker is busy.
        auto settled = [&] { QTRY_VERIFY_WITH_TIMEOUT(!doc.isEditing(), kWait); };
        doc.setSelection(PixelRect{100, 100, 200, 150});
        doc.moveSelection(40, 30);
        settled();
        const QuickEditCanvas moved = doc.canvas();
        doc.deleteSelection();
        settled();
        // The move spans 240 × 180 pixels and the delete 200 × 150, so about 293,000 bytes of
        // steps stand against a picture of 4,400,000.
        const qint64 small = doc.history().storedBytes();
        QVERIFY(small < picture / 4);
        doc.setSelection(PixelRect{50, 0, 1000, 900});
        doc.cropToSelection();
        settled();
        // The crop keeps 3,600,000 of the 4,400,000 bytes, so its step needs only the remaining
        // 800,000.
        const qint64 frame = picture - 1000 * 900 * 4;
        QCOMPARE(doc.history().undoStack.last().bytes(), frame); // not the whole earlier picture
        doc.resizeCanvas({1100, 1000});
        settled();
        const QuickEditCanvas resized = doc.canvas();
        QCOMPARE(doc.history().undoStack.last().bytes(), qint64(0)); // a larger canvas cut nothing off
        // The total is the current picture plus the steps of the crop, the move and the delete;
        // the enlargement adds nothing.
        QCOMPARE(doc.heldBytes(), picture + frame + small);
        // Takes back the resize, the crop and the delete, in that order, which leaves the picture
        // as it was after the move.
        for (int i = 0; i < 3; ++i) {
            doc.undo();
            settled();
        }
        QCOMPARE(doc.canvas(), moved);
        doc.undo();
        settled();
        QCOMPARE(doc.canvas(), original);
        // Redo of a crop and of a larger canvas needs no pixels of its own.
        QVERIFY(doc.heldBytes() <= 2 * picture);
        for (int i = 0; i < 4; ++i) {
            doc.redo();
            settled();
        }
        QCOMPARE(doc.canvas(), resized);
    }

    void editsStayWithinTheirMemory()
    {
        // A 100 × 100 picture (40 000 bytes) in a document allowed 100 000.
        QuickEditDocument doc(QuickEditCanvas::fromImage(gradient(100, 100)), std::nullopt);
        doc.setMemoryBudget(100'000);
        QSignalSpy refused(&doc, &QuickEditDocument::editRefused);
        // Each quarter needs a step of 10,000 bytes. The picture and four such steps come to
        // 80,000, yet a notice is expected below, so what heldBytes() reports between edits is not
        // all that the budget has to cover.
        const PixelRect quarters[] = {{0, 0, 50, 50}, {50, 0, 50, 50}, {0, 50, 50, 50}, {50, 50, 50, 50}};
        for (const PixelRect& quarter : quarters) {
            doc.setSelection(quarter);
            doc.deleteSelection();
            QVERIFY2(doc.heldBytes() <= 100'000, qPrintable(QString::number(doc.heldBytes())));
        }
        QCOMPARE(doc.canvas().pixel(99, 99), (Px{0, 0, 0, 0}));
        QVERIFY(doc.canUndo());
        QVERIFY(doc.historyNotice()); // older steps were let go, and the page says so
        doc.undo();
        QCOMPARE(doc.canvas().pixel(99, 99), (Px{255, 255, 128, 255}));

        // A copy of the whole picture is the picture itself; a larger canvas fits beside it.
        doc.setSelection(PixelRect{0, 0, 100, 100});
        doc.copySelection();
        // Shared pixels cost nothing extra. Once the canvas grows to 60,000 bytes the buffer's
        // 40,000 count separately, which reaches the 100,000 exactly.
        QVERIFY(doc.pasteBuffer()->sharesPixels(doc.canvas()));
        QVERIFY(doc.resizeCanvas({100, 150}));
        QCOMPARE(doc.canvas().size(), (PixelSize{100, 150}));
        QVERIFY(doc.heldBytes() <= 100'000);
        QCOMPARE(refused.size(), 0);

        // A paste would hold three pictures: refused in a sentence, nothing changed.
        const QuickEditCanvas before = doc.canvas();
        // The current canvas and the pasted result take 60,000 bytes each and the buffer 40,000,
        // so 160,000 would be needed at once. Dropping undo steps cannot make room for that.
        doc.paste();
        QCOMPARE(refused.size(), 1);
        QVERIFY(refused.first().first().toString().startsWith(QStringLiteral("That change needs more memory")));
        QCOMPARE(doc.canvas(), before);
        QVERIFY(doc.pasteBuffer());
    }

    void savesWaitForEditsAndLandInOrder()
    {
        // Save As while a large edit is being made writes the edited picture.
        const qint64 side = 1100;
        QuickEditDocument doc(QuickEditCanvas(side, side, {255, 255, 255, 255}), std::nullopt);
        doc.setSelection(PixelRect{100, 100, 50, 40});
        doc.deleteSelection();
        QVERIFY(doc.isEditing());
        const QString edited = path(QStringLiteral("during-edit.png"));
        // The save is asked for while the delete is still running, and must wait for it: the file
        // has to show the hole, and the document must end unchanged since its save.
        QCOMPARE(saveAsAndWait(doc, edited), std::nullopt);
        QVERIFY(!doc.isEditing());
        QCOMPARE(QuickEditDocument::readImage(edited)->pixel(100, 100), (Px{0, 0, 0, 0}));
        QVERIFY(!doc.isDirty());
        QCOMPARE(doc.filePath(), std::optional(edited));

        // A slow save of a large noisy picture, then a crop and a quick save
        // of the small result to the same file: the file ends as the later one.
        QImage noise(2000, 2000, QImage::Format_RGB32);
        // A fixed seed gives the same noise on every run, and noise compresses badly, which keeps
        // the first save busy for long.
        quint32 seed = 12345;
        for (int y = 0; y < noise.height(); ++y) {
            // Rows are written as 32-bit words, the layout of Format_RGB32. The unsigned
            // arithmetic wraps by definition, and the shift leaves 24 bits of colour below the
            // opaque top byte.
            auto* row = reinterpret_cast<quint32*>(noise.scanLine(y));
            for (int x = 0; x < noise.width(); ++x)
                row[x] = 0xff000000u | ((seed = seed * 1664525u + 1013904223u) >> 8);
        }
        QuickEditDocument noisy(QuickEditCanvas::fromImage(noise), std::nullopt);
        const QString target = path(QStringLiteral("in-order.png"));
        QSignalSpy saved(&noisy, &QuickEditDocument::saved);
        // Not awaited, so that the crop and the second save are requested while this one may still
        // be running.
        noisy.saveAs(target);
        noisy.setSelection(PixelRect{0, 0, 10, 10});
        noisy.cropToSelection();
        QTRY_VERIFY_WITH_TIMEOUT(!noisy.isEditing(), kWait);
        QCOMPARE(noisy.canvas().size(), (PixelSize{10, 10}));
        noisy.saveAs(target);
        // Both saves must report, and without error. Checking the file after the first signal
        // could find the large picture still in place.
        QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 2, kWait);
        QVERIFY(!noisy.isBusy());
        for (const auto& signal : saved)
            QCOMPARE(signal.first().value<std::optional<QuickEditImageError>>(), std::nullopt);
        QCOMPARE(QuickEditDocument::readImage(target)->size(), (PixelSize{10, 10}));
        QVERIFY(!noisy.isDirty());
    }

    void savingReplacesOnlyTheChosenFile()
    {
        // A second name for the same file keeps its old bytes: the save lands in
        // a new file renamed over the chosen one, never written into the old file.
        const QString chosen = save(gradient(10, 10), path(QStringLiteral("chosen.png")));
        const QString other = path(QStringLiteral("other-name.png"));
        // A hard link gives one file two names. Writing into the file would change what both of
        // them read, while a rename over one name leaves the other with the old content.
        QVERIFY(::link(QFile::encodeName(chosen).constData(), QFile::encodeName(other).constData()) == 0);
        const QByteArray original = readAll(other);
        QuickEditDocument doc;
        QCOMPARE(openAndWait(doc, chosen), std::nullopt);
        doc.setSelection(PixelRect{0, 0, 5, 5});
        doc.deleteSelection();
        QSignalSpy saved(&doc, &QuickEditDocument::saved);
        doc.save();
        QVERIFY(saved.wait(kWait));
        QCOMPARE(saved.first().first().value<std::optional<QuickEditImageError>>(), std::nullopt);
        QVERIFY(!doc.isDirty());
        QCOMPARE(readAll(other), original);
        QVERIFY(readAll(chosen) != original);
        QCOMPARE(QuickEditDocument::readImage(chosen)->pixel(0, 0), (Px{0, 0, 0, 0}));
    }
    void saveOntoPluggedInDrives_data()
    {
        QTest::addColumn<TestDrives::Kind>("drive");
        QTest::addColumn<QString>("name");
        // The sentence expected as the second argument of the saved signal.
        QTest::addColumn<QString>("refusal"); // empty when the save lands under `name`
        using D = TestDrives::Kind;
        QTest::newRow("FAT") << D::fat << "shot.png" << "";
        QTest::newRow("FAT colon") << D::fat << "at 10:30.png" << "This drive can't hold names with ':'.";
        // Formatted for Windows: the same rule as FAT, though ntfs-3g would take ':'.
        QTest::newRow("NTFS colon") << D::ntfs << "at 10:30.png" << "This drive can't hold names with ':'.";
        QTest::newRow("full") << D::full << "shot.png" << "The drive is full.";
    }

    void saveOntoPluggedInDrives()
    {
        QFETCH(TestDrives::Kind, drive);
        QFETCH(QString, name);
        QFETCH(QString, refusal);
        // The row's tag is part of the path, so each row works in a place of its own.
        TestDrives drives(path(QStringLiteral("drives-") + QTest::currentDataTag()));
        SKIP_WITHOUT_DRIVES(drives);
        const QString folder = drives.path(drive);
        if (drive == TestDrives::Kind::full)
            QVERIFY(drives.fill());
        QuickEditDocument doc;
        // The source lies outside the drive, so even on the full one the document opens normally
        // and only the save can fail.
        QCOMPARE(openAndWait(doc, save(gradient(64, 48), path(QStringLiteral("drive-source.png")))), std::nullopt);
        doc.setSelection(PixelRect{0, 0, 5, 5});
        doc.deleteSelection();
        QSignalSpy saved(&doc, &QuickEditDocument::saved);
        doc.saveAs(folder + QLatin1Char('/') + name);
        QVERIFY(saved.wait(kWait));
        const auto error = saved.first().at(0).value<std::optional<QuickEditImageError>>();
        // The error value is the same for every refusal here, so this sentence is what tells a bad
        // name from a full drive.
        QCOMPARE(saved.first().at(1).toString(), refusal);
        QStringList expected;
        if (refusal.isEmpty()) {
            QCOMPARE(error, std::nullopt);
            QCOMPARE(QuickEditDocument::readImage(folder + QLatin1Char('/') + name)->pixel(0, 0), (Px{0, 0, 0, 0}));
            expected << name;
        } else {
            QCOMPARE(error, std::optional(QuickEditImageError::writeFailed));
            QVERIFY(doc.isDirty());
        }
        // Nothing half written stays behind, under the name or a private one.
        if (drive == TestDrives::Kind::full)
            expected << QStringLiteral(".filler");
        // Hidden names must be listed too, or a leftover whose name starts with a dot would go
        // unnoticed and .filler would be missing from the result.
        QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        names.sort();
        expected.sort();
        QCOMPARE(names, expected);
    }
};

// Runs without a display, yet still creates the application object whose event loop delivers the
// results of saves, opens and worker edits.
QTEST_GUILESS_MAIN(QuickEditDocumentTests)
#include "QuickEditDocumentTests.moc"
