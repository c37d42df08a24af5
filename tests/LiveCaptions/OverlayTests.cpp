/*
 * Checks the caption overlay at two levels: the controller, which creates a panel window on demand
 * and keeps its frame in the user defaults, and the content widget, which paints what a model
 * holds. The frame arithmetic and frame text are static functions, so their tests need no panel.
 * The others show a real panel and read its window flags and geometry, or grab the widget and look
 * at single pixels. Each test starts with its own TempHome and reset defaults, so a frame saved by
 * one is not the start position of the next.
 */
#include "OS/UserDefaults.h"
#include "Speech/SubtitleOverlayModel.h"
#include "Speech/UI/SubtitleOverlayContent.h"
#include "Speech/UI/SubtitleOverlayController.h"
#include "TempHome.h"

#include <QApplication>
#include <QScreen>
#include <QTest>
#include <QWindow>

class OverlayTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The home is replaced first, so whatever opens the standard defaults after the reset finds
    // the new one in place.
    void init()
    {
        m_home = std::make_unique<TempHome>();
        os::UserDefaults::resetStandard();
    }
    void cleanup()
    {
        m_home.reset();
        os::UserDefaults::resetStandard();
    }
    void defaultFrame_data();
    void defaultFrame();
    void frameText_data();
    void frameText();
    void onScreenTest();
    void panelFlagsAndClickThrough();
    void savedFrameIsUsedAndFollowsMoves();
    void savedFrameOffScreenFallsBack();
    void resetPutsPanelBack();
    void drawing();
    void withoutCompositorTheOverlayIsReadable();

private:
    std::unique_ptr<TempHome> m_home;
};

void OverlayTests::defaultFrame_data()
{
    QTest::addColumn<QRect>("visible");
    QTest::addColumn<QRect>("expected");
    // 1100 wide at most, centred; bottom edge 9 % of the visible height above the bottom.
    QTest::newRow("1920 wide") << QRect(0, 0, 1920, 1055) << QRect(410, 820, 1100, 140);
    // 922 is about 72 % of 1280, under the 1100 cap, and x is (1280 - 922) / 2 = 179. The visible
    // area ends at 25 + 775 = 800 and 9 % of 775 is 69.75, so the top is 800 - 69.75 - 140 =
    // 590.25, rounded to 590.
    QTest::newRow("1280 wide") << QRect(0, 25, 1280, 775) << QRect(179, 590, 922, 140);
    // The display's own origin is added: x is 1920 + (1600 - 1100) / 2 = 2170, and y is 900 - 81 -
    // 140 = 679.
    QTest::newRow("second display") << QRect(1920, 0, 1600, 900) << QRect(2170, 679, 1100, 140);
}

void OverlayTests::defaultFrame()
{
    QFETCH(QRect, visible);
    QFETCH(QRect, expected);
    QCOMPARE(SubtitleOverlayController::defaultFrame(visible), expected);
}

void OverlayTests::frameText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QRect>("expected");
    QTest::newRow("ours") << QStringLiteral("{{410, 820}, {1100, 140}}") << QRect(410, 820, 1100, 140);
    QTest::newRow("fractions") << QStringLiteral("{{410, 94.950000000000003}, {1100, 140}}")
                               << QRect(410, 95, 1100, 140);
    QTest::newRow("negative origin") << QStringLiteral("{{-300, -20}, {800, 140}}") << QRect(-300, -20, 800, 140);
    // A frame without area is refused like unreadable text: the parser gives no value, which
    // frameText() turns into a null QRect for the comparison.
    QTest::newRow("zero width") << QStringLiteral("{{0, 0}, {0, 140}}") << QRect();
    QTest::newRow("zero height") << QStringLiteral("{{0, 0}, {100, 0}}") << QRect();
    QTest::newRow("not a rectangle") << QStringLiteral("somewhere") << QRect();
    QTest::newRow("empty") << QString() << QRect();
}

void OverlayTests::frameText()
{
    QFETCH(QString, text);
    QFETCH(QRect, expected);
    const std::optional<QRect> parsed = SubtitleOverlayController::parseFrame(text);
    QCOMPARE(parsed.value_or(QRect()), expected);
    // Accepted text must survive being written and parsed again. Rectangles are compared rather
    // than strings, because a fraction such as 94.95 has already been rounded to 95.
    if (parsed)
        QCOMPARE(SubtitleOverlayController::parseFrame(SubtitleOverlayController::frameString(*parsed)), parsed);
}

void OverlayTests::onScreenTest()
{
    // QRect::right() is the last column inside the rectangle, so a left edge at right() - 30
    // leaves 31 columns on screen and one at right() - 10 leaves 11: one case on each side of the
    // 20-point limit.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QVERIFY(SubtitleOverlayController::isOnScreen(QRect(screen.x() + 10, screen.y() + 10, 400, 140)));
    // Overlapping by more than 20 points on both axes counts.
    QVERIFY(SubtitleOverlayController::isOnScreen(QRect(screen.right() - 30, screen.bottom() - 30, 400, 140)));
    // A sliver does not.
    QVERIFY(!SubtitleOverlayController::isOnScreen(QRect(screen.right() - 10, screen.y() + 10, 400, 140)));
    QVERIFY(!SubtitleOverlayController::isOnScreen(QRect(screen.right() + 5000, 0, 400, 140)));
}

void OverlayTests::panelFlagsAndClickThrough()
{
    SubtitleOverlayController overlay;
    QVERIFY(!overlay.panel());
    QVERIFY(!overlay.isVisible());
    overlay.show();
    QVERIFY(overlay.isVisible());
    SubtitleOverlayContent* panel = overlay.panel();
    // The flags are read from the native window, which is there because show() has run; before
    // that, panel() was null.
    const Qt::WindowFlags flags = panel->windowHandle()->flags();
    QVERIFY(flags.testFlag(Qt::Tool));
    QVERIFY(flags.testFlag(Qt::FramelessWindowHint));
    QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
    QVERIFY(flags.testFlag(Qt::WindowTransparentForInput));
    QVERIFY(panel->testAttribute(Qt::WA_TranslucentBackground));
    QVERIFY(panel->testAttribute(Qt::WA_ShowWithoutActivating));
    QCOMPARE(panel->focusPolicy(), Qt::NoFocus);

    // Unlocked it takes the mouse, in place; locked again it lets clicks through.
    const QRect before = panel->geometry();
    // QWidget::setWindowFlags hides a shown widget and can give it a new native window, so
    // visibility, geometry and the handle's flags are all looked up again after the switch.
    overlay.setClickThrough(false);
    QVERIFY(!overlay.content()->clickThrough());
    QVERIFY(!panel->windowHandle()->flags().testFlag(Qt::WindowTransparentForInput));
    QVERIFY(overlay.isVisible());
    QCOMPARE(panel->geometry(), before);
    overlay.setClickThrough(true);
    QVERIFY(panel->windowHandle()->flags().testFlag(Qt::WindowTransparentForInput));

    overlay.hide();
    QVERIFY(!overlay.isVisible());
    QCOMPARE(overlay.panel(), panel); // hiding keeps the panel
}

void OverlayTests::savedFrameIsUsedAndFollowsMoves()
{
    QVERIFY(os::UserDefaults::standard().set(SubtitleOverlayController::frameKey,
                                             QStringLiteral("{{30, 40}, {500, 140}}")));
    SubtitleOverlayController overlay;
    overlay.show();
    QCOMPARE(overlay.panel()->geometry(), QRect(30, 40, 500, 140));

    overlay.panel()->move(60, 90);
    // Polled, since the frame may be stored some time after the move. The size stays 500 by 140;
    // the origin alone changes.
    QTRY_COMPARE(os::UserDefaults::standard().string(SubtitleOverlayController::frameKey).value_or(QString()),
                 QStringLiteral("{{60, 90}, {500, 140}}"));
    QCOMPARE(SubtitleOverlayController::savedFrame(), QRect(60, 90, 500, 140));
}

void OverlayTests::savedFrameOffScreenFallsBack()
{
    QVERIFY(os::UserDefaults::standard().set(SubtitleOverlayController::frameKey,
                                             QStringLiteral("{{9000, 9000}, {500, 140}}")));
    SubtitleOverlayController overlay;
    overlay.show();
    QCOMPARE(overlay.panel()->geometry(), SubtitleOverlayController::defaultFrame());
}

void OverlayTests::resetPutsPanelBack()
{
    SubtitleOverlayController overlay;
    overlay.show();
    overlay.panel()->move(5, 5);
    overlay.hide();
    // Called on a hidden panel, this must show it again as well as move it. The saved frame is
    // compared without polling, so it has to be stored by the time the call returns.
    overlay.moveToDefaultFrame();
    QVERIFY(overlay.isVisible());
    QCOMPARE(overlay.panel()->geometry(), SubtitleOverlayController::defaultFrame());
    QCOMPARE(SubtitleOverlayController::savedFrame(), SubtitleOverlayController::defaultFrame());
}

void OverlayTests::drawing()
{
    SubtitleOverlayModel model;
    SubtitleOverlayContent content(&model);
    content.resize(800, 140);

    // Each call renders the widget afresh, without a window on screen, so the alpha reflects the
    // model's state at that moment.
    auto alphaAt = [&content](QPoint at) { return content.grab().toImage().pixelColor(at).alpha(); };
    // Locked and empty: nothing visible at all.
    QVERIFY(content.captionBox().isEmpty());
    QCOMPARE(alphaAt(QPoint(400, 70)), 0);
    QCOMPARE(alphaAt(QPoint(400, 130)), 0);
    // Unlocked: the dark backdrop shows at once.
    model.setClickThrough(false);
    QVERIFY(alphaAt(QPoint(400, 20)) > 60);
    model.setClickThrough(true);
    QCOMPARE(alphaAt(QPoint(400, 20)), 0);

    // The caption sits at the bottom centre; a fourth line is cut off.
    model.setText(QStringLiteral("one\ntwo\nthree\nfour"));
    QCOMPARE(content.drawnLines(), QStringList({QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}));
    const QRect box = content.captionBox();
    QCOMPARE(box.bottom(), content.rect().bottom());
    QCOMPARE(box.center().x(), content.rect().center().x());
    // Sampled 3 pixels inside the left edge, away from the centred text, and polled so that a box
    // which reaches its full opacity gradually still passes.
    QTRY_VERIFY(alphaAt(QPoint(box.left() + 3, box.center().y())) > 100);
    QCOMPARE(alphaAt(QPoint(400, 2)), 0); // above the box, still clear
}

// Without a compositing manager a translucent window is an opaque black
// slab: the overlay then draws a dark panel with its text, or a placeholder.
void OverlayTests::withoutCompositorTheOverlayIsReadable()
{
    SubtitleOverlayModel model;
    SubtitleOverlayContent content(&model);
    content.resize(800, 140);
    // The fallback is switched on by hand, so the result does not depend on whether the machine
    // running the test has a compositor.
    content.setOpaqueFallback(true);
    const auto shot = [&content] { return content.grab().toImage(); };
    // Counts pixels lighter than the dark panel, which stand for drawn text without tying the test
    // to a font.
    const auto lightPixels = [](const QImage& image) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += image.pixelColor(x, y).lightness() > 150 ? 1 : 0;
        return n;
    };
    // Empty: every pixel opaque, and the placeholder says what it is for.
    QImage image = shot();
    QCOMPARE(image.pixelColor(2, 2).alpha(), 255);
    QCOMPARE(image.pixelColor(400, 70).alpha(), 255);
    QVERIFY(lightPixels(image) > 50);
    QCOMPARE(SubtitleOverlayContent::placeholderText(), QStringLiteral("Live captions appear here"));

    // With a caption: opaque and the white text shows.
    model.setText(QStringLiteral("Hello there."));
    QTRY_VERIFY(lightPixels(shot()) > 50);
    QCOMPARE(shot().pixelColor(2, 2).alpha(), 255);
}

QTEST_MAIN(OverlayTests)
#include "OverlayTests.moc"
