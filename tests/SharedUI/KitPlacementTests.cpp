/*
 * Checks two geometry functions, one placing a window and one placing a popup, against tables of
 * worked positions. Each _data() slot fills the rows, and the slot of the same name runs once for
 * each row. Besides the exact result, a general rule is checked: it stays on the screen wherever
 * it can.
 */
#include "SharedUI/QORPlacement.h"

#include <QTest>

namespace {
const QRect kLaptop(0, 0, 1366, 768);
const QMargins kFrame(1, 20, 1, 1); // a title bar of 20 px and thin borders
} // namespace

class KitPlacementTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void windowOpensWithinTheScreen_data();
    void windowOpensWithinTheScreen();
    void popupStaysOnTheScreenClearOfItsAnchor_data();
    void popupStaysOnTheScreenClearOfItsAnchor();
};

void KitPlacementTests::windowOpensWithinTheScreen_data()
{
    // The frame leaves 1364 × 747 of the laptop screen. Centring a width of 1180 gives x = 1 +
    // (1364 − 1180) / 2 = 93, and the height of 760 is cut to 747.
    QTest::addColumn<QRect>("available");
    QTest::addColumn<std::optional<QRect>>("saved");
    QTest::addColumn<QRect>("expected");
    // 1180 × 760 under a 20 px title bar ran below a 768-pixel screen.
    QTest::newRow("laptop, first start") << kLaptop << std::optional<QRect>() << QRect(93, 20, 1180, 747);
    QTest::newRow("small screen, first start")
        << QRect(0, 0, 1024, 720) << std::optional<QRect>() << QRect(1, 20, 1022, 699);
    QTest::newRow("panel on top, first start")
        << QRect(0, 30, 1366, 738) << std::optional<QRect>() << QRect(93, 50, 1180, 717);
    QTest::newRow("saved and fits") << kLaptop << std::optional(QRect(200, 100, 1000, 650))
                                    << QRect(200, 100, 1000, 650);
    // The right border ends the usable width at 1365, so x becomes 1365 − 1000 = 365.
    QTest::newRow("saved off to the right")
        << kLaptop << std::optional(QRect(900, 100, 1000, 650)) << QRect(365, 100, 1000, 650);
    QTest::newRow("saved on a larger screen")
        << QRect(0, 0, 1024, 720) << std::optional(QRect(300, 200, 1600, 1000)) << QRect(1, 20, 1022, 699);
    QTest::newRow("saved smaller than the minimum")
        << kLaptop << std::optional(QRect(10, 40, 400, 300)) << QRect(10, 40, 980, 640);
    // Here the minimum size wins over the screen: the window starts at the top left and runs off
    // the far edges.
    QTest::newRow("screen smaller than the minimum")
        << QRect(0, 0, 800, 600) << std::optional<QRect>() << QRect(1, 20, 980, 640);
}

void KitPlacementTests::windowOpensWithinTheScreen()
{
    QFETCH(QRect, available);
    QFETCH(std::optional<QRect>, saved);
    QFETCH(QRect, expected);
    const QRect placed = QORPlacement::windowGeometry(available, kFrame, QSize(1180, 760), QSize(980, 640), saved);
    QCOMPARE(placed, expected);
    // Containment is possible where the minimum size plus the frame fits; the 800 × 600 row is
    // exempt.
    if (available.width() >= 980 + 2 && available.height() >= 640 + 21)
        QVERIFY(available.contains(placed.marginsAdded(kFrame)));
}

void KitPlacementTests::popupStaysOnTheScreenClearOfItsAnchor_data()
{
    // Left edges align if the menu fits that way, else right edges do: 1330 + 24 − 300 = 1054.
    // Above the icon y is 744 − 492 = 252, below it 0 + 24 = 24.
    QTest::addColumn<QRect>("anchor");
    QTest::addColumn<QPoint>("expected");
    // A menu 300 × 492 from a 24-pixel tray icon on each edge of the screen.
    QTest::newRow("tray at the bottom right") << QRect(1330, 744, 24, 24) << QPoint(1054, 252);
    QTest::newRow("tray at the bottom left") << QRect(10, 744, 24, 24) << QPoint(10, 252);
    QTest::newRow("tray at the top right") << QRect(1330, 0, 24, 24) << QPoint(1054, 24);
    QTest::newRow("tray at the top left") << QRect(10, 0, 24, 24) << QPoint(10, 24);
    QTest::newRow("tray on the left edge, low") << QRect(0, 600, 24, 24) << QPoint(0, 108);
    QTest::newRow("tray on the right edge, high") << QRect(1342, 100, 24, 24) << QPoint(1066, 124);
    // A point in the middle: more room below than above, so it opens below
    // and is pushed up just enough.
    QTest::newRow("point in the middle") << QRect(600, 380, 1, 1) << QPoint(600, 276);
}

void KitPlacementTests::popupStaysOnTheScreenClearOfItsAnchor()
{
    QFETCH(QRect, anchor);
    QFETCH(QPoint, expected);
    const QSize menu(300, 492);
    const QPoint at = QORPlacement::popupPosition(menu, anchor, kLaptop);
    QCOMPARE(at, expected);
    const QRect placed(at, menu);
    QVERIFY(kLaptop.contains(placed));
    // The 1 × 1 anchor is exempt: the 387 px below it cannot hold 492, so the menu moves up to 768
    // − 492 = 276 and covers the point.
    if (anchor.width() > 1)
        QVERIFY(!placed.intersects(anchor));
}

QTEST_GUILESS_MAIN(KitPlacementTests)
#include "KitPlacementTests.moc"
