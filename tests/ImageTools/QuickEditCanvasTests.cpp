/*
 * Tests the canvas as a value: operations return a new canvas, which is compared with the
 * untouched source. Many tests start from numbered(), whose pixel colours encode their
 * coordinates, so a copied or moved pixel can be traced back to its origin, while changedPixels()
 * counts how far an operation reached. Expected pixels are in premultiplied RGBA, so a cleared one
 * is (0, 0, 0, 0).
 */
#include "ImageTools/QuickEditCanvas.h"

#include <QTest>

#include <limits>

using Px = std::array<quint8, 4>;

namespace {
// A canvas whose pixel (x, y) is (x, y, 7, 255): every pixel tells where it came from.
QuickEditCanvas numbered(qint64 w, qint64 h)
{
    // Full opacity makes straight and premultiplied values equal, so the coordinates survive the
    // conversion. They wrap at 256: pixel (799, 599) is stored as (31, 87, 7, 255).
    QImage image(int(w), int(h), QImage::Format_RGBA8888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixelColor(x, y, QColor(x % 256, y % 256, 7, 255));
    return QuickEditCanvas::fromImage(image);
}

// Walks the size of a and reads b at the same coordinates, so b must be at least as large as a.
int changedPixels(const QuickEditCanvas& a, const QuickEditCanvas& b)
{
    int n = 0;
    for (qint64 y = 0; y < a.height(); ++y)
        for (qint64 x = 0; x < a.width(); ++x)
            n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}
} // namespace

class QuickEditCanvasTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fillIsStoredPremultiplied()
    {
        QCOMPARE(QuickEditCanvas(2, 2, {255, 0, 0, 128}).pixel(1, 1), (Px{128, 0, 0, 128}));
        QCOMPARE(QuickEditCanvas(2, 2, {10, 20, 30, 255}).pixel(0, 0), (Px{10, 20, 30, 255}));
        QCOMPARE(QuickEditCanvas(2, 2, {10, 20, 30, 0}).pixel(0, 0), (Px{0, 0, 0, 0}));
        // Four bytes a pixel with no padding between rows: 24 bytes here.
        QCOMPARE(QuickEditCanvas(3, 2, {1, 2, 3, 4}).pixels().size(), 3 * 2 * 4);
    }

    void blendIsSourceOverInPremultipliedForm()
    {
        const QuickEditCanvas white(1, 1, {255, 255, 255, 255});
        const QuickEditCanvas half(1, 1, {128, 0, 0, 128}); // stored (64, 0, 0, 128)
        QCOMPARE(half.pixel(0, 0), (Px{64, 0, 0, 128}));
        // The destination keeps 127/255 of its value: red is 64 + 127 = 191, green and blue are 0
        // + 127, alpha is 128 + 127 = 255.
        QCOMPARE(white.pasting(half, {0, 0}).pixel(0, 0), (Px{191, 127, 127, 255}));
    }

    void copyRegionClips()
    {
        const auto canvas = numbered(100, 100);
        // The rectangle spans -10 to 19 on both axes, so 20 × 20 pixels remain, and the result
        // starts at canvas pixel (0, 0), not at the requested corner.
        const auto region = canvas.copyRegion({-10, -10, 30, 30});
        QVERIFY(region);
        QCOMPARE(region->size(), (PixelSize{20, 20}));
        QCOMPARE(region->pixel(0, 0), canvas.pixel(0, 0));
        QCOMPARE(region->pixel(19, 19), canvas.pixel(19, 19));
        // Column 100 is one past the last, so nothing overlaps; the result is then no canvas at
        // all, not an empty one.
        QVERIFY(!canvas.copyRegion({100, 0, 10, 10}));
        QVERIFY(!canvas.copyRegion({5, 5, 0, 10}));
    }

    void clearingOutsideChangesNothing()
    {
        const auto canvas = numbered(50, 40);
        QCOMPARE(canvas.clearing({60, 60, 10, 10}), canvas);
        // Covers -5 to 4 on both axes, which leaves 5 × 5 = 25 pixels inside.
        const auto cleared = canvas.clearing({-5, -5, 10, 10});
        QCOMPARE(cleared.pixel(4, 4), (Px{0, 0, 0, 0}));
        QCOMPARE(cleared.pixel(5, 5), canvas.pixel(5, 5));
        QCOMPARE(changedPixels(canvas, cleared), 25);
    }

    void pastingOnlyWhereItOverlaps()
    {
        const QuickEditCanvas white(100, 100, {255, 255, 255, 255});
        const QuickEditCanvas red(10, 10, {255, 0, 0, 255});
        const auto corner = white.pasting(red, {95, 95});
        QCOMPARE(changedPixels(white, corner), 25);
        QCOMPARE(corner.pixel(99, 99), (Px{255, 0, 0, 255}));
        const auto topLeft = white.pasting(red, {-5, -5});
        QCOMPARE(changedPixels(white, topLeft), 25);
        QCOMPARE(topLeft.pixel(4, 4), (Px{255, 0, 0, 255}));
        QCOMPARE(white.pasting(red, {200, -50}), white);
    }

    void movingLeavesATransparentHole()
    {
        const auto canvas = numbered(40, 20);
        // Source columns 0 to 9 land on 5 to 14, overlapping themselves. Pixel (10, 3) must come
        // from the original (5, 3), so the source has to be read before the hole or the moved
        // pixels overwrite it.
        const auto moved = canvas.movingRegion({0, 0, 10, 10}, 5, 0);
        for (qint64 x = 0; x < 5; ++x)
            QCOMPARE(moved.pixel(x, 3), (Px{0, 0, 0, 0}));
        for (qint64 x = 5; x < 15; ++x)
            QCOMPARE(moved.pixel(x, 3), canvas.pixel(x - 5, 3));
        QCOMPARE(moved.pixel(15, 3), canvas.pixel(15, 3));
        QCOMPARE(moved.pixel(3, 10), canvas.pixel(3, 10));
    }

    void resizingKeepsTheTopLeftAnchor()
    {
        const auto canvas = numbered(800, 600);
        const auto larger = canvas.resizedCanvas({1000, 700});
        QCOMPARE(larger.size(), (PixelSize{1000, 700}));
        QCOMPARE(larger.pixel(799, 599), canvas.pixel(799, 599));
        QCOMPARE(larger.pixel(123, 456), canvas.pixel(123, 456));
        QCOMPARE(larger.pixel(800, 10), (Px{0, 0, 0, 0}));
        QCOMPARE(larger.pixel(10, 600), (Px{0, 0, 0, 0}));
        const auto smaller = canvas.resizedCanvas({400, 300});
        QCOMPARE(smaller.size(), (PixelSize{400, 300}));
        QCOMPARE(smaller.pixel(399, 299), canvas.pixel(399, 299));
        QCOMPARE(canvas.resizedCanvas({0, 300}), canvas);
    }

    void enormousSizesAreRefused()
    {
        const QuickEditCanvas small(4, 4, {1, 2, 3, 255});
        QCOMPARE(small.resizedCanvas({QuickEditCanvas::maxSide + 1, 10}), small);
        QCOMPARE(small.resizedCanvas({30000, 30000}), small); // each side allowed, the total is not
        // The product of these sides does not fit in 64 bits, so a check that simply multiplied
        // them could wrap round to an allowed size.
        QCOMPARE(small.resizedCanvas({std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max()}), small);
        // A constructor has no earlier canvas to return, so refusal shows as an empty one.
        QVERIFY(QuickEditCanvas(std::numeric_limits<qint64>::max(), 2, {0, 0, 0, 255}).isEmpty());
        QVERIFY(QuickEditCanvas::isAllowedSize(16000, 16000));
    }

    void imagesRoundTripAtTheirOwnSize()
    {
        const auto canvas = numbered(30, 20);
        const QImage image = canvas.makeImage();
        QCOMPARE(image.size(), QSize(30, 20));
        QCOMPARE(image.format(), QImage::Format_RGBA8888_Premultiplied);
        // Equality is exact because the exported image is already premultiplied, so nothing is
        // rounded on the way back.
        QCOMPARE(QuickEditCanvas::fromImage(image), canvas);
    }
};

QTEST_GUILESS_MAIN(QuickEditCanvasTests)
#include "QuickEditCanvasTests.moc"
