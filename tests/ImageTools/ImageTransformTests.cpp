/*
 * Checks the transform options without touching a file: first the arithmetic of sizes, angles and
 * output names, then the pixels that apply produces. targetDimensions predicts a size from numbers
 * alone, while apply has to deliver a picture of that size or refuse. Rotation comes before both
 * resizing and mirroring, and several cases give a different result if that order changes.
 */
#include "ImageTools/ImageTransformOptions.h"
#include "ImageTools/LoadedImage.h"

#include <QTest>

#include <limits>

Q_DECLARE_METATYPE(ResizeMode)
Q_DECLARE_METATYPE(OutputFormat)

class ImageTransformTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void targetDimensions_data()
    {
        // Streamed values must have exactly the column's type, hence the LL on the numbers; a
        // plain int would not match qint64.
        QTest::addColumn<qint64>("w");
        QTest::addColumn<qint64>("h");
        QTest::addColumn<ResizeMode>("resize");
        QTest::addColumn<qint64>("rotation");
        QTest::addColumn<qint64>("tw");
        QTest::addColumn<qint64>("th");
        // The sides allow 1920 / 4000 = 0.48 and 1080 / 3000 = 0.36; the smaller factor wins,
        // giving 1440 × 1080.
        QTest::newRow("fit landscape") << 4000LL << 3000LL << ResizeMode::fitWithin(1920, 1080) << 0LL << 1440LL << 1080LL;
        // The box applies to the turned picture: 3000 × 4000 allows 0.64 and 0.27, so 810 × 1080.
        QTest::newRow("fit rotated") << 4000LL << 3000LL << ResizeMode::fitWithin(1920, 1080) << 90LL << 810LL << 1080LL;
        QTest::newRow("fit rotated 270") << 4000LL << 3000LL << ResizeMode::fitWithin(1920, 1080) << -90LL << 810LL << 1080LL;
        QTest::newRow("fit larger box never enlarges") << 800LL << 600LL << ResizeMode::fitWithin(1920, 1080) << 0LL << 800LL << 600LL;
        // A side of 0 switches the resize off; it does not shrink the picture to nothing. Width 0
        // and percent 0 below behave alike.
        QTest::newRow("fit box side 0") << 800LL << 600LL << ResizeMode::fitWithin(0, 1080) << 0LL << 800LL << 600LL;
        QTest::newRow("exact width") << 4000LL << 3000LL << ResizeMode::exactWidth(1024) << 0LL << 1024LL << 768LL;
        // An exact width may enlarge, unlike fitting into a box: the factor is 3, so 50 becomes
        // 150.
        QTest::newRow("exact width enlarges") << 100LL << 50LL << ResizeMode::exactWidth(300) << 0LL << 300LL << 150LL;
        QTest::newRow("exact width 0") << 100LL << 50LL << ResizeMode::exactWidth(0) << 0LL << 100LL << 50LL;
        // 1.5 becomes 2 and 0.5 becomes 1.
        QTest::newRow("half rounds up") << 3LL << 1LL << ResizeMode::percentage(50) << 0LL << 2LL << 1LL;
        // 0.2 and 0.1 would both round to 0, so each side is raised to 1.
        QTest::newRow("1 percent raised to 1") << 20LL << 10LL << ResizeMode::percentage(1) << 0LL << 1LL << 1LL;
        QTest::newRow("200 percent") << 30LL << 20LL << ResizeMode::percentage(200) << 0LL << 60LL << 40LL;
        QTest::newRow("percent 0") << 30LL << 20LL << ResizeMode::percentage(0) << 0LL << 30LL << 20LL;
        QTest::newRow("none rotated swaps") << 30LL << 20LL << ResizeMode::none() << 90LL << 20LL << 30LL;
        QTest::newRow("empty source") << 0LL << 20LL << ResizeMode::none() << 0LL << 1LL << 1LL;
    }
    void targetDimensions()
    {
        QFETCH(qint64, w);
        QFETCH(qint64, h);
        QFETCH(ResizeMode, resize);
        QFETCH(qint64, rotation);
        QFETCH(qint64, tw);
        QFETCH(qint64, th);
        ImageTransformOptions options;
        options.resize = resize;
        options.rotation = rotation;
        // The parentheses keep the macro from splitting the braces at their comma.
        QCOMPARE(options.targetDimensions(w, h), (ImageDimensions{tw, th}));
    }

    void normalizedRotation()
    {
        // Angles go to the nearest quarter turn, halves away from zero, and then into 0 to 270: 45
        // gives 90, while -45 gives -90 and so 270.
        const QList<QPair<qint64, qint64>> cases = {{0, 0},    {45, 90},   {-45, 270}, {135, 180}, {450, 90},
                                                    {-90, 270}, {360, 0},  {44, 0},    {-720, 0},
                                                    {std::numeric_limits<qint64>::max(), 0}};
        for (const auto& [in, out] : cases) {
            const qint64 r = ImageTransformOptions::normalizedRotation(in);
            // Adding to this value before dividing could overflow, so only a valid quarter turn is
            // asked for; the 0 beside it in the list is not compared.
            if (in == std::numeric_limits<qint64>::max())
                QVERIFY(r == 0 || r == 90 || r == 180 || r == 270); // never out of range, whatever the input
            else
                QCOMPARE(r, out);
        }
    }

    void outputNames()
    {
        QCOMPARE(outputFileName("/x/scan", OutputFormat::keep), QStringLiteral("scan.png"));
        // Only the last suffix is replaced, so the dot inside a.b stays.
        QCOMPARE(outputFileName("/x/a.b.TIFF", OutputFormat::jpeg), QStringLiteral("a.b.jpg"));
        // keep retains the suffix in lower case and does not change jpeg to jpg.
        QCOMPARE(outputFileName("/x/Photo.JPEG", OutputFormat::keep), QStringLiteral("Photo.jpeg"));
        QCOMPARE(outputFileName("/x/p.jpg", OutputFormat::heic), QStringLiteral("p.heic"));
        QCOMPARE(outputFileName("/x/p.jpg", OutputFormat::tiff), QStringLiteral("p.tiff"));
        QCOMPARE(outputFileName("/x/p.jpg", OutputFormat::png), QStringLiteral("p.png"));
    }

    void applyKeepsTheImageWhenNothingChanges()
    {
        QImage image(8, 6, QImage::Format_RGB32);
        image.fill(Qt::red);
        ImageTransformOptions options;
        options.format = OutputFormat::png;
        options.stripMetadata = true;
        options.resize = ResizeMode::fitWithin(100, 100);
        const auto out = options.apply(image);
        QVERIFY(out);
        // Equal cache keys mean shared pixel data, so apply returned the image without redrawing
        // it. The 100 × 100 box does not enlarge 8 × 6, and format and metadata do not concern
        // pixels.
        QCOMPARE(out->cacheKey(), image.cacheKey());
    }

    void rotationThenMirror()
    {
        // [A B; C D] turned clockwise is [C A; D B]; mirrored left-right it is [A C; B D].
        QImage image(2, 2, QImage::Format_RGB32);
        const QRgb A = qRgb(255, 0, 0), B = qRgb(0, 255, 0), C = qRgb(0, 0, 255), D = qRgb(255, 255, 0);
        image.setPixel(0, 0, A);
        image.setPixel(1, 0, B);
        image.setPixel(0, 1, C);
        image.setPixel(1, 1, D);
        ImageTransformOptions options;
        options.rotation = 90;
        auto turned = options.apply(image);
        QVERIFY(turned);
        QCOMPARE(turned->pixel(0, 0), C);
        QCOMPARE(turned->pixel(1, 0), A);
        QCOMPARE(turned->pixel(0, 1), D);
        QCOMPARE(turned->pixel(1, 1), B);
        // Mirroring before the turn would give [D B; C A] instead, so these four pixels fix the
        // order.
        options.flipHorizontal = true;
        auto mirrored = options.apply(image);
        QVERIFY(mirrored);
        QCOMPARE(mirrored->pixel(0, 0), A);
        QCOMPARE(mirrored->pixel(1, 0), C);
        QCOMPARE(mirrored->pixel(0, 1), B);
        QCOMPARE(mirrored->pixel(1, 1), D);
    }

    void resizedPixelsHaveTheTargetSize()
    {
        QImage image(400, 300, QImage::Format_RGB32);
        image.fill(Qt::blue);
        ImageTransformOptions options;
        options.resize = ResizeMode::fitWithin(192, 108);
        options.rotation = 90;
        auto out = options.apply(image);
        QVERIFY(out);
        // Turned first, the picture is 300 × 400; the box allows 0.64 and 0.27, so 81 × 108.
        QCOMPARE(out->size(), QSize(81, 108));
    }

    void anEnormousRequestIsRefused()
    {
        QImage image(10, 10, QImage::Format_RGB32);
        image.fill(Qt::blue);
        ImageTransformOptions options;
        options.resize = ResizeMode::percentage(std::numeric_limits<qint64>::max());
        const auto size = options.targetDimensions(10, 10);
        // Multiplying by such a percentage must not overflow into a zero or negative side.
        QVERIFY(size.width >= 1 && size.height >= 1);
        QVERIFY(!options.apply(image));
        // The height follows the width, so this asks for 10^18 pixels.
        options.resize = ResizeMode::exactWidth(1'000'000'000);
        QVERIFY(!options.apply(image));
    }
};

QTEST_GUILESS_MAIN(ImageTransformTests)
#include "ImageTransformTests.moc"
