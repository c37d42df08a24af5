/*
 * Checks the way from an image to text: the layout of recognised fragments by position, the real
 * engine run on text drawn here, and the document that loads files, raw data and drops and keeps
 * the result. Fragment positions are fractions of the image measured from its lower left corner,
 * so a larger midY is higher up. The document is given its recogniser as a function, so several
 * tests replace the engine with one that returns fixed fragments or the image's width as text.
 * Reads finish later than the call that starts them, so the tests poll with the event loop running
 * before they compare. The settings suites are named per test, because a stored layout changes
 * what a new document starts with.
 */
#include "ImageTools/HeifCodec.h"
#include "ImageTools/ImageMetadata.h"
#include "OS/ModuleLoader.h"
#include "OS/UserDefaults.h"
#include "TempHome.h"
#include "TextTools/GrabTextDocument.h"
#include "TextTools/TextRecognizer.h"

#include <QBuffer>
#include <QFont>
#include <QMimeData>
#include <QPainter>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

namespace {
// Builds a fragment from its left edge and width, while RecognizedLine holds both edges:
// frag("op", 0.50, 0.77, 0.05) spans 0.50 to 0.55. The default height of 0.02 matters too, because
// row gaps are judged in line heights.
RecognizedLine frag(const char* text, double minX, double midY, double width = 0.1, double height = 0.02)
{
    // The order differs from the parameters: midY comes before minX. All of these are doubles, so
    // a swap would compile and merely move the fragment.
    return {QString::fromUtf8(text), midY, minX, minX + width, height};
}

// Draws black text centred on white. Without a size the image is fitted to the text, with 40
// pixels spare at each side and 30 above and below, so that no glyph touches the edge.
QImage textImage(const QString& text, int pixelSize, QSize size = {})
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    const QFontMetrics metrics(font);
    if (size.isEmpty())
        size = QSize(metrics.horizontalAdvance(text) + 80, metrics.height() + 60);
    QImage image(size, QImage::Format_RGB32);
    // A new QImage holds uninitialised pixels, so the background has to be filled before drawing.
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QRect(QPoint(0, 0), size), Qt::AlignCenter, text);
    return image;
}

// Encodes in memory, giving the bytes a file or a drop would carry. The buffer writes straight
// into the array, which therefore has to be declared before it.
QByteArray png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A recogniser that answers with the image's width as text once released.
struct SlowRecognizer {
    // Starts with no permits, so a read blocks until a test releases one. It is shared because a
    // worker may still be waiting on it when the test's own objects are gone.
    std::shared_ptr<QSemaphore> gate = std::make_shared<QSemaphore>(0);
    GrabTextDocument::Recognizer make() const
    {
        // The lambda takes its own copy of the pointer instead of capturing this, so the returned
        // function stays valid after the struct is destroyed.
        auto g = gate;
        return [g](const QImage& image, const std::atomic_bool&) -> TextRecognizer::Result {
            g->acquire();
            return QList<RecognizedLine>{{QString::number(image.width()), 0.5, 0.1, 0.5, 0.05}};
        };
    }
};
} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot whose name ends in
// _data supplies the rows for the one without the suffix. A failed check returns from its slot at
// once, so whatever must be undone sits in a scope guard.
class TextRecognitionTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void positionedLayout()
    {
        using TR = TextRecognizer::RecognitionError;
        QCOMPARE(TextRecognizer::positionedText({}), QString());
        QCOMPARE(TextRecognizer::plainText({}), QString());
        // 40 columns: "abcd" and "efghi" at 0.10 and 0.50, then "jklmn" and "op".
        // Widths give 40 characters per unit of width.
        const QList<RecognizedLine> table = {frag("abcd", 0.10, 0.80, 0.1), frag("efghi", 0.50, 0.80, 0.125),
                                             frag("jklmn", 0.10, 0.77, 0.125), frag("op", 0.50, 0.77, 0.05)};
        // 4 characters over 0.1, 5 over 0.125 and 2 over 0.05 all come to 40 per unit of width, so
        // the estimate is the same however the fragments are weighed.
        QCOMPARE(TextRecognizer::estimatedColumns(table), 40);
        // Columns count from the leftmost fragment: (0.50 - 0.10) * 40 = 16. The first row is
        // padded with 12 spaces after "abcd" and the second with 11 after "jklmn", which lines up
        // the right-hand column.
        QCOMPARE(TextRecognizer::positionedText(table), QStringLiteral("abcd            efghi\njklmn           op"));
        // A single fragment starts in column 0; an overlapping one follows after one space.
        QCOMPARE(TextRecognizer::positionedText({frag("alone", 0.7, 0.5)}), QStringLiteral("alone"));
        // The second fragment starts only 0.02 to the right, which falls inside the five letters
        // already written, so its own column can't be used.
        QCOMPARE(TextRecognizer::positionedText({frag("first", 0.1, 0.5), frag("second", 0.12, 0.5)}),
                 QStringLiteral("first second"));
        // Gaps: 0.17 apart with h = 0.02 gives one empty line, exactly 1.8 h none.
        QCOMPARE(TextRecognizer::positionedText({frag("a", 0.1, 0.9), frag("b", 0.1, 0.73)}), QStringLiteral("a\n\nb"));
        // (h = 5/256 makes 1.8 h and the gap exact in binary.)
        const double h = 5.0 / 256;
        // The gap is 0.5 - 0.46484375 = 0.03515625, or 9/256, and 1.8 * 5/256 is the same number.
        // An empty line therefore needs a gap above the limit, not equal to it.
        QCOMPARE(TextRecognizer::positionedText({frag("a", 0.1, 0.5, 0.1, h), frag("b", 0.1, 0.46484375, 0.1, h)}),
                 QStringLiteral("a\nb"));
        // No positive height: no empty lines, tolerance 0.012.
        QCOMPARE(TextRecognizer::positionedText({frag("a", 0.1, 0.9, 0.1, 0), frag("b", 0.1, 0.2, 0.1, 0)}),
                 QStringLiteral("a\nb"));
        // A sloping line drifting past the tolerance from its first fragment splits.
        const auto rows = TextRecognizer::groupIntoRows(
            {frag("a", 0.1, 0.500), frag("b", 0.2, 0.492), frag("c", 0.3, 0.484)}, 0.012);
        // Neighbours are 0.008 apart, within the tolerance, but "c" lies 0.016 below "a".
        // Comparing with the row's first fragment keeps "a" and "b" together and starts a second
        // row at "c".
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].size(), 2);
        // Plain: close rows left to right, others top to bottom.
        QCOMPARE(TextRecognizer::plainText({frag("right", 0.6, 0.505), frag("left", 0.1, 0.5), frag("top", 0.5, 0.9)}),
                 QStringLiteral("top\nleft\nright"));
        QCOMPARE(TR::failed(QStringLiteral("x")).message(), QStringLiteral("Text recognition failed: x"));
        QCOMPARE(TR::unreadableImage().message(),
                 QStringLiteral("Couldn't read that image. PNG, JPEG, HEIC and TIFF work."));
    }

    // Rounding goes to the nearest whole column, with halves going up: 40.4 gives 40 and 40.5
    // gives 41. The last row shows the lower limit, where 20 characters per unit of width are
    // raised to 40 columns.
    void columnEstimate_data()
    {
        QTest::addColumn<double>("perWidth");
        QTest::addColumn<int>("columns");
        QTest::newRow("40.4") << 40.4 << 40;
        QTest::newRow("40.5") << 40.5 << 41;
        QTest::newRow("99.5") << 99.5 << 100;
        QTest::newRow("20") << 20.0 << 40;
    }

    void columnEstimate()
    {
        QFETCH(double, perWidth);
        QFETCH(int, columns);
        // 10 characters over a width of 10 / perWidth.
        QCOMPARE(TextRecognizer::estimatedColumns({frag("0123456789", 0.0, 0.5, 10.0 / perWidth)}), columns);
        // A fragment without characters and one without width both give no usable density. With
        // nothing left to measure, the estimate falls back to 80, which also avoids a division by
        // zero.
        QCOMPARE(TextRecognizer::estimatedColumns({frag("", 0.0, 0.5), frag("x", 0.3, 0.5, 0)}), 80);
    }

    // Pins the boundary: at 1599 pixels wide both sides are doubled, and at 1600 the size stays as
    // it is.
    void upscaling()
    {
        QCOMPARE(TextRecognizer::upscaledForRecognition(QImage(1599, 100, QImage::Format_RGB32)).size(), QSize(3198, 200));
        QCOMPARE(TextRecognizer::upscaledForRecognition(QImage(1600, 100, QImage::Format_RGB32)).size(), QSize(1600, 100));
    }

    void recognisesRenderedText()
    {
        const auto result = TextRecognizer::recognizeLines(textImage(QStringLiteral("Invoice 2024 total"), 48));
        // The error is read only when there is no value, since a successful result has none to
        // give.
        QVERIFY2(result.has_value(), qPrintable(result ? QString() : result.error().message()));
        QString all;
        // The engine may return the sentence as one fragment or several, so the pieces are joined
        // with spaces and the words looked up one by one.
        for (const RecognizedLine& line : *result) {
            all += line.text + u' ';
            QVERIFY(line.maxX >= line.minX && line.height > 0 && line.midY > 0 && line.midY < 1);
        }
        for (const QString& word : {QStringLiteral("Invoice"), QStringLiteral("2024"), QStringLiteral("total")})
            QVERIFY2(all.contains(word), qPrintable(all));
        // Lower-left origin: the upper of two lines has the larger midY.
        QImage two(900, 300, QImage::Format_RGB32);
        // The painter lives in the block below so that it has finished with the image before the
        // recogniser reads it.
        two.fill(Qt::white);
        {
            QPainter painter(&two);
            QFont font(QStringLiteral("DejaVu Sans"));
            font.setPixelSize(40);
            painter.setFont(font);
            painter.drawText(40, 80, QStringLiteral("Upper line"));
            painter.drawText(40, 240, QStringLiteral("Lower line"));
            // A second column on the same baseline stays a fragment of its own.
            painter.drawText(600, 240, QStringLiteral("Column"));
        }
        const auto lines = TextRecognizer::recognizeLines(two);
        // The count is checked before the elements are used, and it also fixes the order: top to
        // bottom, then left to right within a row.
        QVERIFY(lines && lines->size() == 3);
        QVERIFY((*lines)[0].text.startsWith(QStringLiteral("Upper")));
        QVERIFY((*lines)[0].midY > (*lines)[1].midY);
        QCOMPARE((*lines)[2].text, QStringLiteral("Column"));
        // The word was drawn at x = 600 in an image 900 wide, so its left edge lies near 0.67.
        QVERIFY((*lines)[2].minX > 0.6);
        // A blank image has no text and no error.
        QImage blank(400, 200, QImage::Format_RGB32);
        blank.fill(Qt::white);
        const auto none = TextRecognizer::recognizeLines(blank);
        QVERIFY(none && none->isEmpty());
    }

    void aMissingModuleIsToldInASentence()
    {
        // The engine lives in a module opened on first use; without it the
        // page says why in a sentence instead of failing quietly.
        QTemporaryDir folder;
        // The search folders are state shared by the whole process. The guard on the next line
        // puts them back even if a check fails, or the later tests would find no engine either.
        os::ModuleLoader::setSearchFoldersForTesting({folder.path()});
        const auto cleanup = qScopeGuard([] { os::ModuleLoader::setSearchFoldersForTesting({}); });
        const QImage image = textImage(QStringLiteral("Invoice"), 48);
        // An earlier test has already used the engine, so this also shows that new search folders
        // take effect on the next call.
        auto missing = TextRecognizer::recognizeLines(image);
        QVERIFY(!missing);
        QCOMPARE(missing.error().kind, TextRecognizer::RecognitionError::Case::unavailable);
        QCOMPARE(missing.error().message(),
                 QString::fromUtf8("Text recognition isn’t available: its part of Corvane, “libcorvane-ocr.so”, "
                                   "wasn’t found. Reinstalling Corvane puts it back."));
        // A damaged file in its place is refused with the loader's reason.
        QFile damaged(folder.filePath(os::ModuleLoader::fileName(QStringLiteral("ocr"))));
        QVERIFY(damaged.open(QIODevice::WriteOnly) && damaged.write("not a library") > 0);
        // Closing flushes the buffered bytes, so the loader meets the damaged file and not an
        // empty one.
        damaged.close();
        auto refused = TextRecognizer::recognizeLines(image);
        QVERIFY(!refused);
        // Only the beginning is compared, because the text in the brackets is the loader's own
        // reason and differs between systems.
        QVERIFY2(refused.error().message().startsWith(QString::fromUtf8(
                     "Text recognition isn’t available: its part of Corvane, “libcorvane-ocr.so”, couldn’t be opened (")),
                 qPrintable(refused.error().message()));
        // Found again where it was built, it reads.
        os::ModuleLoader::setSearchFoldersForTesting({});
        // The same call that failed twice now succeeds, so a failure isn't remembered for the rest
        // of the process.
        const auto read = TextRecognizer::recognizeLines(image);
        QVERIFY2(read && !read->isEmpty(), qPrintable(read ? QString() : read.error().message()));
    }

    // One document goes through good and bad input in turn, and the order matters: the checks that
    // text and name are kept rely on the HEIC read having succeeded before the refusals.
    void documentLoadsRefusesAndKeeps()
    {
        TempHome home;
        auto defaults = os::UserDefaults::suite(QStringLiteral("grab-text-tests"));
        GrabTextDocument document(GrabTextDocument::standardRecognizer(), *defaults);
        QSignalSpy finished(&document, &GrabTextDocument::recognitionFinished);

        // The upper-case extension is deliberate: the check for image names has to ignore case.
        const QString shot = home.write(QStringLiteral("Shot.PNG"), png(textImage(QStringLiteral("Invoice 2024 total"), 48)));
        document.loadFile(shot);
        QTRY_VERIFY_WITH_TIMEOUT(!document.isLoading() && !document.isRecognizing(), 60000);
        QVERIFY2(document.recognizedText().contains(QStringLiteral("Invoice")), qPrintable(document.recognizedText()));
        QCOMPARE(document.sourceName().value_or(QString()), QStringLiteral("Shot.PNG"));

        // A phone's HEIC photo is read through libheif.
        const auto heic = HeifCodec::encode(textImage(QStringLiteral("Receipt 1234"), 48), 0.95, ImageMetadata());
        QVERIFY(heic);
        document.loadFile(home.write(QStringLiteral("IMG_0001.HEIC"), *heic));
        QTRY_VERIFY_WITH_TIMEOUT(!document.isLoading() && !document.isRecognizing(), 60000);
        QVERIFY2(document.recognizedText().contains(QStringLiteral("Receipt")), qPrintable(document.recognizedText()));

        for (const QString& name : {QStringLiteral("notes.txt"), QStringLiteral("noextension")}) {
            // The outcome is compared without waiting, so a refusal by file name has to be set
            // before loadFile returns. The folder below is refused in the same way.
            document.loadFile(home.write(name, "text"));
            QCOMPARE(document.outcome()->message(), QStringLiteral("That doesn't look like an image file."));
        }
        document.loadFile(home.path());
        QCOMPARE(document.outcome()->kind, GrabTextDocument::Outcome::Case::notAnImageFile);

        const QString text = document.recognizedText();
        document.loadFile(home.write(QStringLiteral("broken.jpg"), "not a jpeg at all"));
        // This name passes as an image, so the refusal comes later, from the content. The wait
        // asks for the exact kind, because an outcome left by the folder would satisfy a plain
        // check for any outcome.
        QTRY_VERIFY_WITH_TIMEOUT(document.outcome()
                                     && document.outcome()->kind == GrabTextDocument::Outcome::Case::unreadableImage,
                                 20000);
        QCOMPARE(document.outcome()->message(),
                 QStringLiteral("Couldn't read that image. PNG, JPEG, HEIC and TIFF work."));
        // A failed load replaces neither the text nor the source name; both still belong to the
        // HEIC photo.
        QCOMPARE(document.recognizedText(), text);
        QCOMPARE(document.sourceName().value_or(QString()), QStringLiteral("IMG_0001.HEIC"));

        // A JPEG cut off half-way is told as incomplete, not as a format that doesn't work.
        QByteArray jpeg;
        {
            QBuffer buffer(&jpeg);
            buffer.open(QIODevice::WriteOnly);
            QVERIFY(textImage(QStringLiteral("Half a photo"), 48).save(&buffer, "JPEG"));
        }
        // Half of the bytes still begin with a valid JPEG header, so the format is recognised and
        // the missing end is what gets reported.
        document.loadFile(home.write(QStringLiteral("cut.jpg"), jpeg.left(jpeg.size() / 2)));
        QTRY_VERIFY_WITH_TIMEOUT(document.outcome() && document.outcome()->kind == GrabTextDocument::Outcome::Case::failed,
                                 20000);
        QCOMPARE(document.outcome()->message(),
                 QStringLiteral("That image file is incomplete: the file ends before its picture does."));
        QCOMPARE(document.recognizedText(), text);

        QMimeData empty;
        document.pasteClipboardImage(&empty);
        QCOMPARE(document.outcome()->message(),
                 QStringLiteral("No image on the clipboard. Copy a screenshot or an image file, then try again."));

        // A blank image: empty text and "No text found".
        QImage blank(300, 120, QImage::Format_RGB32);
        blank.fill(Qt::white);
        document.load(blank, QStringLiteral("blank"));
        QTRY_VERIFY_WITH_TIMEOUT(!document.isRecognizing(), 60000);
        // Finding nothing counts as a completed read, so unlike the failures above it does replace
        // the earlier text. The summary then counts one line even for empty text.
        QCOMPARE(document.outcome()->message(), QStringLiteral("No text found in that image."));
        QCOMPARE(document.summaryLine(), QStringLiteral("0 chars \u00b7 0 words \u00b7 1 line"));
    }

    // The widths 111, 222 and 333 serve as names: the text that ends up in the document tells
    // which image it came from.
    void secondLoadWinsAndClearDrops()
    {
        TempHome home;
        auto defaults = os::UserDefaults::suite(QStringLiteral("grab-text-tests"));
        SlowRecognizer slow;
        // A failing check must not leave a worker waiting at exit.
        const auto openGate = qScopeGuard([gate = slow.gate] { gate->release(100); });
        GrabTextDocument document(slow.make(), *defaults);
        document.load(QImage(111, 10, QImage::Format_RGB32), QStringLiteral("first"));
        document.load(QImage(222, 10, QImage::Format_RGB32), QStringLiteral("second"));
        QVERIFY(document.isRecognizing());
        slow.gate->release(); // one of the two finishes
        // Runs the event loop so that the first finished read is delivered. Whichever of the two
        // it was, the result for the older image must not be shown.
        QTest::qWait(50);
        slow.gate->release();
        QTRY_VERIFY_WITH_TIMEOUT(!document.isRecognizing(), 20000);
        QCOMPARE(document.recognizedText(), QStringLiteral("222"));
        QCOMPARE(document.sourceName().value_or(QString()), QStringLiteral("second"));

        document.load(QImage(333, 10, QImage::Format_RGB32), QStringLiteral("third"));
        document.clear();
        // Clearing takes effect at once, while the worker is still held at the gate. The release
        // that follows lets its late answer arrive, and the text must stay empty.
        QVERIFY(!document.isRecognizing() && document.image().isNull());
        slow.gate->release();
        QTest::qWait(100);
        QVERIFY(document.recognizedText().isEmpty());
    }

    void refusedImageDuringAReadLetsTheReadFinish()
    {
        TempHome home;
        auto defaults = os::UserDefaults::suite(QStringLiteral("grab-text-tests"));
        SlowRecognizer slow;
        // Declared before the document, so it runs after the document is destroyed. If a check
        // fails earlier, the document is torn down while its worker still waits, so a destructor
        // that waited for that worker would hang.
        const auto openGate = qScopeGuard([gate = slow.gate] { gate->release(100); });
        GrabTextDocument document(slow.make(), *defaults);
        document.load(QImage(111, 10, QImage::Format_RGB32), QStringLiteral("first"));
        QVERIFY(document.isLoading());
        // Bytes that are no image arrive while the first image is being read.
        document.loadData("not an image", QStringLiteral("dropped"));
        // The gate is still shut here, which fixes the order: the refusal is reported first and
        // the first image's read ends afterwards.
        QTRY_VERIFY_WITH_TIMEOUT(document.outcome()
                                     && document.outcome()->kind == GrabTextDocument::Outcome::Case::unreadableImage,
                                 20000);
        slow.gate->release();
        QTRY_VERIFY_WITH_TIMEOUT(!document.isLoading(), 20000);
        QCOMPARE(document.recognizedText(), QStringLiteral("111"));
        QCOMPARE(document.sourceName().value_or(QString()), QStringLiteral("first"));
        // The finished read delivers its text but leaves the later refusal standing, so the user
        // still learns that the second image wasn't taken.
        QCOMPARE(document.outcome()->kind, GrabTextDocument::Outcome::Case::unreadableImage);
    }

    void layoutIsStoredAndRebuildsWithoutRecognising()
    {
        TempHome home;
        // A suite of its own, since the first check expects the default layout and this test
        // stores another one.
        auto defaults = os::UserDefaults::suite(QStringLiteral("grab-text-layout"));
        int calls = 0;
        GrabTextDocument::Recognizer counting = [&calls](const QImage&, const std::atomic_bool&) -> TextRecognizer::Result {
            ++calls;
            // Both fragments have midY 0.5, so they share a row: the positioned layout puts them
            // on one line, the plain layout on two.
            return QList<RecognizedLine>{frag("left", 0.1, 0.5), frag("right", 0.6, 0.5)};
        };
        {
            GrabTextDocument document(counting, *defaults);
            QCOMPARE(document.layout(), GrabTextLayout::positioned);
            document.load(QImage(10, 10, QImage::Format_RGB32), std::nullopt);
            QTRY_VERIFY_WITH_TIMEOUT(!document.isRecognizing(), 20000);
            QVERIFY(document.recognizedText().startsWith(QStringLiteral("left ")));
            document.setRecognizedText(QStringLiteral("edited"));
            // Choosing the layout already in use must not rebuild the text, or the user's edits
            // would be lost.
            document.setLayout(GrabTextLayout::positioned);
            QCOMPARE(document.recognizedText(), QStringLiteral("edited"));
            // A real change rebuilds from the fragments kept from the last read. The edit is
            // dropped, and the recogniser's call count stays at 1.
            document.setLayout(GrabTextLayout::plain);
            QCOMPARE(document.recognizedText(), QStringLiteral("left\nright"));
            QCOMPARE(calls, 1);
            // The longest line is "right", with 5 characters.
            QCOMPARE(document.longestLineLength(), 5);
        }
        QCOMPARE(defaults->string(QStringLiteral("grabText.layout")).value_or(QString()), QStringLiteral("plain"));
        GrabTextDocument again(counting, *defaults);
        QCOMPARE(again.layout(), GrabTextLayout::plain);
        defaults->set(QStringLiteral("grabText.layout"), QStringLiteral("sideways"));
        GrabTextDocument odd(counting, *defaults);
        // An unknown stored value falls back to the default layout instead of failing.
        QCOMPARE(odd.layout(), GrabTextLayout::positioned);
    }

    // The three images are 40, 50 and 60 pixels wide, so the recognised width shows which was
    // taken. Their pixels are never set, which is fine because this recogniser looks at nothing
    // but the width.
    void dropsTakeTheFirstFileOverData()
    {
        TempHome home;
        auto defaults = os::UserDefaults::suite(QStringLiteral("grab-text-tests"));
        GrabTextDocument document(
            [](const QImage& image, const std::atomic_bool&) -> TextRecognizer::Result {
                return QList<RecognizedLine>{{QString::number(image.width()), 0.5, 0.1, 0.5, 0.05}};
            },
            *defaults);
        const QString a = home.write(QStringLiteral("a.png"), png(QImage(40, 10, QImage::Format_RGB32)));
        const QString b = home.write(QStringLiteral("b.png"), png(QImage(50, 10, QImage::Format_RGB32)));
        QMimeData mixed;
        mixed.setData(QStringLiteral("image/png"), png(QImage(60, 10, QImage::Format_RGB32)));
        mixed.setUrls({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)});
        // The mixed drop offers image data and two files. 40 means the first file won over both,
        // and the name comes from that file, not from the fallback passed in.
        QVERIFY(document.acceptDrop(&mixed, QStringLiteral("Dropped image")));
        QTRY_COMPARE_WITH_TIMEOUT(document.recognizedText(), QStringLiteral("40"), 20000);
        QCOMPARE(document.sourceName().value_or(QString()), QStringLiteral("a.png"));
        QMimeData data;
        data.setData(QStringLiteral("image/png"), png(QImage(60, 10, QImage::Format_RGB32)));
        QVERIFY(document.acceptDrop(&data, QStringLiteral("Dropped image")));
        QTRY_COMPARE_WITH_TIMEOUT(document.recognizedText(), QStringLiteral("60"), 20000);
        // Raw data has no file name, so the name passed to acceptDrop is used.
        QCOMPARE(document.sourceName().value_or(QString()), QStringLiteral("Dropped image"));
        QMimeData text;
        text.setText(QStringLiteral("hello"));
        QVERIFY(!document.acceptDrop(&text, QStringLiteral("Dropped image")));
    }
};

// Drawing text with QFont and QPainter needs a GUI application object, which this macro creates
// before the tests run.
QTEST_MAIN(TextRecognitionTests)
#include "TextRecognitionTests.moc"
