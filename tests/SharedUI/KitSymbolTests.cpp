/*
 * Checks that symbol names resolve to bundled files and that drawing them gives the right colour,
 * size and opacity. Rendered pixmaps and icons are turned into images and read pixel by pixel, so
 * the tests judge what was really drawn. Unknown names are covered too: they must still resolve to
 * a file and yield a picture.
 */
#include "SharedUI/QORSymbol.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTest>

class KitSymbolTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everyKnownSymbolHasABundledFile();
    void pixmapIsRecolouredToTheTint_data();
    void pixmapIsRecolouredToTheTint();
    void unknownNamesDrawAPlaceholder();
    void iconFollowsRequestedSizeAndRatio();
};

void KitSymbolTests::everyKnownSymbolHasABundledFile()
{
    const QStringList names = QORSymbol::knownNames();
    QVERIFY(names.size() > 100);
    for (const QString& name : names) {
        // Existence alone proves little, because an unknown name also resolves to an existing
        // file; the next check therefore rules out a known name landing on the square-dot file.
        QVERIFY2(QFile::exists(QORSymbol::resourcePath(name)), qPrintable(name));
        QVERIFY2(!QORSymbol::resourcePath(name).contains(QStringLiteral("square-dot")), qPrintable(name));
    }
    // The names the shell, the status bar and the kit draw themselves.
    for (const char* name : {"house", "gauge", "gearshape", "moon", "sun.max", "circle.lefthalf.filled", "cpu",
                             "memorychip", "network", "internaldrive", "checkmark.circle", "exclamationmark.triangle",
                             "square.grid.2x2", "arrow.down.circle", "photo", "qrcode.viewfinder",
                             "tray.and.arrow.down", "photo.badge.plus", "folder", "textformat", "doc.on.clipboard",
                             "externaldrive.badge.icloud", "photo.on.rectangle.angled"})
        QVERIFY2(QORSymbol::isKnown(QString::fromLatin1(name)), name);
}

void KitSymbolTests::pixmapIsRecolouredToTheTint_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QColor>("tint");
    QTest::newRow("outline") << QStringLiteral("checkmark.circle") << QColor(0x3E, 0xA0, 0xFF);
    QTest::newRow("filled") << QStringLiteral("checkmark.circle.fill") << QColor(0xC2, 0x43, 0x38);
}

void KitSymbolTests::pixmapIsRecolouredToTheTint()
{
    QFETCH(QString, name);
    QFETCH(QColor, tint);
    const QImage img = QORSymbol::pixmap(name, 48, tint, 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(img.size(), QSize(48, 48));
    int opaque = 0;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            const QColor px = img.pixelColor(x, y);
            // Edge pixels are translucent and lose colour precision at low alpha, so just the
            // nearly opaque ones are compared. rgb() leaves alpha out of that comparison.
            if (px.alpha() < 250)
                continue;
            ++opaque;
            QCOMPARE(px.rgb(), tint.rgb());
        }
    }
    // Without this count a blank image would pass, since no pixel would reach the comparison.
    QVERIFY(opaque > 40);
}

void KitSymbolTests::unknownNamesDrawAPlaceholder()
{
    QVERIFY(!QORSymbol::isKnown(QStringLiteral("no.such.symbol")));
    QVERIFY(QFile::exists(QORSymbol::resourcePath(QStringLiteral("no.such.symbol"))));
    for (const QString& name : {QStringLiteral("no.such.symbol"), QString()}) {
        const QImage img = QORSymbol::pixmap(name, 24, Qt::black, 2.0).toImage();
        QCOMPARE(img.size(), QSize(48, 48));
        QVERIFY(!img.isNull());
    }
    // A size of 0 and a ratio of 0 must still give a pixmap, not a null one.
    QPixmap tiny = QORSymbol::pixmap(QStringLiteral("house"), 0, Qt::black, 0.0);
    QVERIFY(!tiny.isNull());
}

void KitSymbolTests::iconFollowsRequestedSizeAndRatio()
{
    const QIcon icon = QORSymbol::icon(QStringLiteral("gearshape"), QColor(Qt::red));
    QVERIFY(!icon.isNull());
    // 18 logical px at ratio 2 need 36 device pixels, while the device-independent size stays 18.
    const QPixmap pm = icon.pixmap(QSize(18, 18), 2.0);
    QCOMPARE(pm.deviceIndependentSize(), QSizeF(18, 18));
    QCOMPARE(pm.size(), QSize(36, 36));
    const QImage disabled = icon.pixmap(QSize(18, 18), 1.0, QIcon::Disabled).toImage();
    int maxAlpha = 0;
    for (int y = 0; y < disabled.height(); ++y)
        for (int x = 0; x < disabled.width(); ++x)
            maxAlpha = qMax(maxAlpha, disabled.pixelColor(x, y).alpha());
    // Something must be drawn, yet even its strongest pixel stays well below full opacity: a
    // disabled icon is faded, not blank.
    QVERIFY(maxAlpha > 0 && maxAlpha < 200);
}

QTEST_MAIN(KitSymbolTests)
#include "KitSymbolTests.moc"
