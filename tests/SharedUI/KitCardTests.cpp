/*
 * Renders single kit widgets off screen or in a small host and checks pixels and geometry against
 * exact numbers. Colours are compared with what the theme gives for the current appearance, so the
 * tests set an override on the shared appearance state before they grab a widget. The meter test
 * is driven by a table of fractions and expected widths; the plate and action row tests each build
 * their own widget.
 */
#include "SharedUI/QORAppearance.h"
#include "SharedUI/QORCard.h"
#include "SharedUI/QORMeterBar.h"
#include "SharedUI/QORPlate.h"
#include "SharedUI/QORTheme.h"

#include <QBoxLayout>
#include <QPushButton>
#include <QTest>

namespace {

// How many pixels of the bar's middle line are drawn in `color` (the level).
int levelWidth(QORMeterBar& bar, const QColor& color)
{
    // grab() draws the widget into a pixmap without showing it. Only the middle row is scanned,
    // where rounded corners cut off the least.
    const QImage image = bar.grab().toImage();
    int width = 0;
    for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, image.height() / 2);
        // Each channel may differ by 2, so small rounding in blending doesn't lose pixels of the
        // level, while the track still has to differ by more.
        if (qAbs(c.red() - color.red()) <= 2 && qAbs(c.green() - color.green()) <= 2
            && qAbs(c.blue() - color.blue()) <= 2)
            ++width;
    }
    return width;
}

} // namespace

// The pieces pages build their cards from: the level bar, the tinted plate
// and the row of actions.
class KitCardTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The override sits in a process-wide object, so it is cleared once the last test has run.
    void cleanupTestCase() { QORAppearanceState::instance().setOverride(std::nullopt); }

    void meterShowsItsLevelAndNeverLessThanItsMinimum_data()
    {
        QTest::addColumn<double>("fraction");
        QTest::addColumn<int>("expected");
        // Widths are for the 200 pixel bar of the test: 0.5 gives 100 and 1.7 counts as 1.0, so
        // 200. 0.01 would be 2 pixels and is raised to 8.
        QTest::newRow("half") << 0.5 << 100;
        QTest::newRow("empty keeps the minimum") << 0.0 << 8;
        QTest::newRow("a sliver keeps the minimum") << 0.01 << 8;
        QTest::newRow("full") << 1.0 << 200;
        QTest::newRow("past full") << 1.7 << 200;
        QTest::newRow("below empty") << -0.4 << 8;
    }

    void meterShowsItsLevelAndNeverLessThanItsMinimum()
    {
        QFETCH(double, fraction);
        QFETCH(int, expected);
        QORAppearanceState::instance().setOverride(QORColorScheme::dark);
        QORMeterBar bar(10, 5, 0.25, 8);
        bar.resize(200, 10);
        bar.setLevel(fraction, QORTheme::accent());
        // Out-of-range input such as 1.7 or -0.4 must be clamped in the stored value too, not just
        // when drawn.
        QVERIFY(bar.fraction() >= 0 && bar.fraction() <= 1);
        // Rounded ends blend into the track: the last pixel at each end is mixed.
        QVERIFY2(qAbs(levelWidth(bar, QORTheme::accent().color()) - expected) <= 2,
                 qPrintable(QString::number(levelWidth(bar, QORTheme::accent().color()))));
    }

    void plateFollowsTheAppearance()
    {
        // Colours are passed as functions, so the theme can be asked again at each paint instead
        // of once at construction.
        QORPlate plate([] { return QORTheme::surface().color(); }, [] { return QORTheme::border().color(); }, 8);
        plate.resize(120, 60);
        QORAppearanceState::instance().setOverride(QORColorScheme::light);
        QCOMPARE(plate.grab().toImage().pixelColor(60, 30).name(), QORTheme::surface().light.name());
        // The same widget, drawn again after the switch, takes the dark colour.
        QORAppearanceState::instance().setOverride(QORColorScheme::dark);
        QCOMPARE(plate.grab().toImage().pixelColor(60, 30).name(), QORTheme::surface().dark.name());
    }

    void actionRowPutsTrailingContentAtTheFarEnd()
    {
        QWidget host;
        auto* column = new QVBoxLayout(&host);
        auto* first = new QPushButton(QStringLiteral("Refresh"));
        auto* second = new QPushButton(QStringLiteral("Rescan"));
        auto* status = new QPushButton(QStringLiteral("Status"));
        column->addLayout(QORCard::actionRow({first, second}, {status}, 6));
        // Takes up the spare height, so the row stays at the top and its y shows only the space
        // above it.
        column->addStretch(1);
        host.resize(600, 80);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // QRect::right() is the last column inside the rectangle, so + 1 is the first one past the
        // button; the 10 is the gap.
        QCOMPARE(second->x(), first->geometry().right() + 1 + 10);
        QCOMPARE(status->geometry().right(), host.width() - 1 - column->contentsMargins().right());
        QCOMPARE(first->y() - column->contentsMargins().top(), 6);
    }
};

QTEST_MAIN(KitCardTests)
#include "KitCardTests.moc"
