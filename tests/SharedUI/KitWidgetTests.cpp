/*
 * Exercises the widget kit on live widgets: it shows them, grabs their pixels, sends clicks, keys
 * and drag events, and compares colours, sizes, texts and callbacks. The appearance is one
 * process-wide state, which init() sets to dark before each test and data row; tests then switch
 * it through setScheme(), often while widgets are alive. The rail and the segment bar get their
 * selection through a getter and setter owned by the test, which can so watch what is read and
 * written. Translucent fills are checked over a known opaque background, with the expected blend
 * worked out by over().
 */
#include "EventTally.h"
#include "SharedUI/CopyButton.h"
#include "SharedUI/QORActivityRail.h"
#include "SharedUI/QORBackdrop.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORButtonStyle.h"
#include "SharedUI/QORCard.h"
#include "SharedUI/QORColorToken.h"
#include "SharedUI/QORControlStyle.h"
#include "SharedUI/QORDialogs.h"
#include "SharedUI/QORDropZone.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORPageLayouts.h"
#include "SharedUI/QORResultSummary.h"
#include "SharedUI/QORSegmentBar.h"
#include "SharedUI/QORSegmentedSwitch.h"
#include "SharedUI/QORSemantic.h"
#include "SharedUI/QORStatusBar.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORWindowKeys.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionSlider>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

namespace {

// Overrides the appearance for the whole process, not for one widget. It stays in force until the
// next call, so a test that switches to light relies on init() to put dark back for the next one.
void setScheme(QORColorScheme scheme)
{
    QORAppearanceState::instance().setOverride(scheme);
}

// Renders the widget with its children afresh on each call, so a colour read after setScheme()
// shows the new appearance. The position counts image pixels, which equal widget coordinates at a
// device pixel ratio of 1.
QColor pixel(QWidget* w, QPoint at)
{
    return w->grab().toImage().pixelColor(at);
}

// Colours are compared per channel with a small tolerance for blending.
bool near(const QColor& a, const QColor& b, int tolerance = 2)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance;
}

// Gives the opaque colour that results from painting top at the given alpha over an opaque bottom.
// Each channel moves from bottom towards top by that share: #3ea0ff at 0.16 over black is 62, 160
// and 255 times 0.16, rounded to 10, 26 and 41.
QColor over(const QColor& top, qreal alpha, const QColor& bottom)
{
    auto mix = [&](int t, int b) { return qRound(b + (t - b) * alpha); };
    return QColor(mix(top.red(), bottom.red()), mix(top.green(), bottom.green()), mix(top.blue(), bottom.blue()));
}

// WCAG relative luminance and contrast ratio, to tell a readable label from
// one that melts into its fill.
double luminance(const QColor& c)
{
    // Undoes the sRGB curve for a channel in the range 0 to 1; near black the curve is a straight
    // line. The three weights below add up to 1, so white has luminance 1 and black 0.
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The order of the arguments does not matter, as the lighter one always goes on top. Equal colours
// give 1, the lowest ratio, and black against white gives 1.05 / 0.05 = 21.
double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A macro and not a function, because QVERIFY2 returns from the function it stands in and reports
// that line; inside a helper it would end the helper and let the test run on. The arguments are
// written out twice, so they should have no side effects.
#define QVERIFY_NEAR(actual, expected)                                                                       \
    QVERIFY2(near(actual, expected),                                                                         \
             qPrintable(QStringLiteral("%1 is not %2").arg((actual).name(), (expected).name())))

} // namespace

class KitWidgetTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QTest runs this before each test function and each data row, so a test that needs light must
    // ask for it, and none inherits the scheme of the one before.
    void init() { setScheme(QORColorScheme::dark); }
    // Runs once after the last test and hands the choice of appearance back to the system's
    // setting.
    void cleanupTestCase() { QORAppearanceState::instance().setOverride(std::nullopt); }

    void paletteTokensMatchTheirHexValues();
    void policyAndSignature();
    void railAccentSwitchesWithoutRebuild();
    void surfacesTakeTheirAppearanceColours_data();
    void surfacesTakeTheirAppearanceColours();
    void disabledButtonDrawsDimmed();
    void disabledButtonLabelsStayReadable_data();
    void disabledButtonLabelsStayReadable();
    void resultSummaryColoursAndParts();
    void messageBoxesShowTheirTitleAndTheKitSymbol();
    void secondaryWindowKeys();
    void segmentBarNeedsTwoSegments();
    void segmentedSwitchKeepsOneChosen();
    void railWritesSelectionAndOwnsNoState();
    void railShortcutsCoverFirstNineItems();
    void dropZoneAcceptsOnlyLocalFilesThePageTakes();
    void dropZoneBrowseButton();
    void statusChipInteraction();
    void statusChipTextChangeStaysInTheBar();
    void statusChipFollowsFontAndTint();
    void copyButtonCopiesAndConfirms();
    void uncheckedBoxesStandOutInBothSchemes();
    void slimScrollBarGeometryAndPaging();
    void styleSheetTextFollowsTheAppearance();
};

void KitWidgetTests::paletteTokensMatchTheirHexValues()
{
    QCOMPARE(QORColorToken::blue400().name(), QStringLiteral("#3ea0ff"));
    QCOMPARE(QORColorToken::blue800().name(), QStringLiteral("#1b4f82"));
    QCOMPARE(QORColorToken::amber800().name(), QStringLiteral("#a14d00"));
    QCOMPARE(QORColorToken::navy950().name(), QStringLiteral("#060d1f"));
    QCOMPARE(QORColorToken::slate300().name(), QStringLiteral("#aeb7c8"));
    // The same accessor is read before and after the switch: accent() resolves to blue400 in dark
    // and to blue800 in light.
    QCOMPARE(QORTheme::accent().color().name(), QStringLiteral("#3ea0ff"));
    setScheme(QORColorScheme::light);
    QCOMPARE(QORTheme::accent().color().name(), QStringLiteral("#1b4f82"));
    QCOMPARE(QORTheme::background().color().name(), QStringLiteral("#f1f2f5"));
    // Accessors share one object; the status pairs are separate objects with equal values.
    QCOMPARE(&QORTheme::accent(), &QORTheme::accent());
    QVERIFY(&QORTheme::success() != &QORTheme::successTint());
    QCOMPARE(QORTheme::success(), QORTheme::successTint());
    QCOMPARE(&QORType::sectionLabel(), &QORType::sectionLabel());
    // The switch also reaches the application palette: its window colour equals the light
    // background checked above, so plain Qt widgets follow too.
    QCOMPARE(QApplication::palette().color(QPalette::Window).name(), QStringLiteral("#f1f2f5"));
}

void KitWidgetTests::policyAndSignature()
{
    // The starting policy is checked here, so this must run before anything calls setPolicy().
    // Dark-only names a preferred scheme, while the system policy below answers nullopt, meaning
    // no preference.
    QCOMPARE(QORAppearance::policy(), QORAppearancePolicy::darkOnly);
    QCOMPARE(QORAppearance::preferredColorScheme(), std::optional(QORColorScheme::dark));
    QORAppearance::setPolicy(QORAppearancePolicy::system);
    QCOMPARE(QORAppearance::preferredColorScheme(), std::nullopt);
    QCOMPARE(QORSignatures::accent(QORSignature::gold).color().name(), QStringLiteral("#e8c25a"));
    QCOMPARE(QORSignatures::brand(QORSignature::violet).color().name(), QStringLiteral("#5558e3"));
    QCOMPARE(QORSignatures::accent(QORSignature::none), QORTheme::accent());
    // The desktop's answer counts only while the application has not chosen.
    auto& state = QORAppearanceState::instance();
    // init() has forced dark, and an override hides the system's answer, so it is cleared first.
    // The spy is created after that, so a signal from the clearing itself is not counted.
    state.setOverride(std::nullopt);
    QSignalSpy changed(&state, &QORAppearanceState::changed);
    const auto before = state.systemColorScheme();
    // The opposite scheme is chosen so that setting it is a real change on any desktop. Setting
    // the current one would leave the count below with nothing to measure.
    const auto other = before == QORColorScheme::dark ? QORColorScheme::light : QORColorScheme::dark;
    state.setSystemColorScheme(other);
    QCOMPARE(state.colorScheme(), other);
    QCOMPARE(changed.count(), 1);
    // The system state still holds the other scheme here, so getting the first one back shows that
    // the override wins.
    state.setOverride(before);
    QCOMPARE(state.colorScheme(), before);
    // The state is shared by the process, so the original system scheme is put back for the tests
    // that follow.
    state.setSystemColorScheme(before);
}

void KitWidgetTests::railAccentSwitchesWithoutRebuild()
{
    // The rail reads and writes this string through the two lambdas, which hold it by reference;
    // it is declared before the rail so that it outlives it.
    QString selection = QStringLiteral("home");
    QORActivityRail rail({{QStringLiteral("home"), QStringLiteral("Home"), QStringLiteral("house")},
                          {QStringLiteral("media"), QStringLiteral("Media"), QStringLiteral("arrow.down.circle")}},
                         {[&] { return selection; }, [&](const QString& v) { selection = v; }});
    rail.resize(64, 300);
    rail.show();
    QWidget* first = rail.itemButtons().constFirst();
    // Two px in from the item's left edge, at half its height, lies the accent bar that marks the
    // selected item.
    const QPoint bar(first->x() + 2, first->y() + first->height() / 2);
    QCOMPARE(pixel(&rail, bar).name(), QStringLiteral("#3ea0ff"));
    // The rail is neither rebuilt nor told of the change: the next grab must already use the light
    // accent.
    setScheme(QORColorScheme::light);
    QCOMPARE(pixel(&rail, bar).name(), QStringLiteral("#1b4f82"));
    // Unselected items show no bar; the rail background is the quiet fill.
    QWidget* second = rail.itemButtons().at(1);
    QCOMPARE(pixel(&rail, QPoint(second->x() + 5, second->y() + second->height() / 2)).name(),
             QStringLiteral("#edeef2"));
}

void KitWidgetTests::surfacesTakeTheirAppearanceColours_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

void KitWidgetTests::surfacesTakeTheirAppearanceColours()
{
    QFETCH(bool, dark);
    setScheme(dark ? QORColorScheme::dark : QORColorScheme::light);
    // Picks the light or dark half of the colour pair directly. The expected value thus does not
    // depend on the appearance lookup that the widgets themselves go through.
    auto expect = [dark](const QORDynamicColor& c) { return dark ? c.dark : c.light; };

    QORBackdrop backdrop;
    backdrop.resize(2400, 1600);
    auto* card = new QORCard(QStringLiteral("Card"), QString(), &backdrop);
    // The card covers x 1100 to 1399 and y 600 to 799. Of the points read below, (1250, 600) is on
    // its top border, (1250, 796) just inside its foot and (1250, 812) a little under it.
    card->setGeometry(1100, 600, 300, 200);
    backdrop.show();
    const QImage img = backdrop.grab().toImage();
    // Far from both glows the backdrop is its gradient, from background to backgroundDeep.
    QVERIFY_NEAR(img.pixelColor(0, 0), expect(QORSemantic::background()));
    QVERIFY_NEAR(img.pixelColor(2399, 1599), expect(QORSemantic::backgroundDeep()));
    // Card: surface under a sheen that has faded out at the bottom; hairline border.
    QVERIFY_NEAR(img.pixelColor(1250, 796), expect(QORSemantic::surface()));
    QVERIFY_NEAR(img.pixelColor(1250, 600), expect(QORSemantic::border()));
    // The shadow darkens the backdrop under the card.
    const QColor beside = img.pixelColor(1250, 812);
    // Read in the same row as the point under the card but 100 px beyond its right edge, so the
    // two differ by the shadow and hardly by the gradient.
    const QColor far = img.pixelColor(1500, 812);
    QVERIFY(beside.lightness() < far.lightness());

    QORStatusBar bar(new QORStatusChip(QStringLiteral("CPU 12%"), QStringLiteral("cpu"), QORTheme::textSecondary()),
                     nullptr);
    bar.resize(400, 26);
    bar.show();
    QCOMPARE(bar.height(), 26);
    // With a chip at the left and nothing at the right, a point 10 px from the bar's right end
    // shows the bare fill.
    QCOMPARE(pixel(&bar, QPoint(390, 13)).name(), expect(QORSemantic::subtleFill()).name());
    // The chip's plate is its tint at 12 % over the bar.
    QVERIFY_NEAR(pixel(&bar, QPoint(14, 5)), over(expect(QORSemantic::textSecondary()), 0.12,
                                                 expect(QORSemantic::subtleFill())));

    QString selected = QStringLiteral("b");
    QWidget host;
    auto* segments = new QORSegmentBar(
        {{QStringLiteral("a"), QStringLiteral("Alpha")}, {QStringLiteral("b"), QStringLiteral("Beta")}},
        {[&] { return selected; }, {}});
    auto* hostLayout = new QVBoxLayout(&host);
    hostLayout->addWidget(segments);
    // Without this the host would not paint its palette colour, and the blend below would have no
    // known base. Black is set as the window colour so that the translucent pill is the one source
    // of colour.
    host.setAutoFillBackground(true);
    QPalette hp = host.palette();
    hp.setColor(QPalette::Window, Qt::black);
    host.setPalette(hp);
    host.show();
    QWidget* pill = segments->pills().at(1);
    // Three px inside the pill's left edge at half its height is fill and not label. The second
    // pill is taken because the getter answers "b". In dark the expected colour is the accent at
    // 16 % over black, (10, 26, 41).
    const QPoint inPill = pill->mapTo(&host, QPoint(3, pill->height() / 2));
    QVERIFY_NEAR(host.grab().toImage().pixelColor(inPill), over(expect(QORSemantic::accent()), 0.16, Qt::black));

    QWidget zoneHost;
    auto* zone = new QORDropZone(QStringLiteral("Drop an image"), QStringLiteral("PNG or JPEG"), QStringLiteral("photo"));
    auto* zl = new QVBoxLayout(&zoneHost);
    zl->addWidget(zone);
    zoneHost.setPalette(hp);
    zoneHost.setAutoFillBackground(true);
    zoneHost.resize(300, 200);
    zoneHost.show();
    const QPoint inside = zone->mapTo(&zoneHost, QPoint(12, 12));
    // At rest the zone's interior is fully transparent, so the host's black must come through
    // exactly. The same point is read again once the zone is targeted; in dark it should then be
    // about (5, 13, 20).
    QCOMPARE(zoneHost.grab().toImage().pixelColor(inside), QColor(Qt::black));
    zone->setTargeted(true);
    QVERIFY_NEAR(zoneHost.grab().toImage().pixelColor(inside), over(expect(QORSemantic::accent()), 0.08, Qt::black));
}

void KitWidgetTests::disabledButtonDrawsDimmed()
{
    setScheme(QORColorScheme::light);
    QWidget host;
    host.setAutoFillBackground(true);
    QPalette p = host.palette();
    p.setColor(QPalette::Window, Qt::white);
    host.setPalette(p);
    auto* button = new QORButton(QORButtonStyle::primary, QStringLiteral("Export"), &host);
    button->move(10, 10);
    host.resize(200, 60);
    host.show();
    // Four px in from the button's left edge lies plain fill, clear of the label. The same point
    // serves for the enabled and the disabled state.
    const QPoint fill = button->mapTo(&host, QPoint(4, button->height() / 2));
    QCOMPARE(host.grab().toImage().pixelColor(fill).name(), QStringLiteral("#2465d6"));
    // The two opacities multiply: 0.22 × 0.55 = 0.121, so about an eighth of the gray lies over
    // white. Dropping either factor would give a visibly darker fill.
    button->setEnabled(false);
    // Gray at 0.22 under a whole-button opacity of 0.55.
    QVERIFY_NEAR(host.grab().toImage().pixelColor(fill), over(QORButtonBody::disabledGray(), 0.22 * 0.55, Qt::white));
    QCOMPARE(QORButtonBody::disabledOpacity, 0.55);
}

void KitWidgetTests::disabledButtonLabelsStayReadable_data()
{
    QTest::addColumn<QORButtonStyle>("style");
    QTest::addColumn<QORColorScheme>("scheme");
    QTest::addColumn<bool>("onCard");
    const std::pair<const char*, QORButtonStyle> styles[] = {{"primary", QORButtonStyle::primary},
                                                             {"secondary", QORButtonStyle::secondary},
                                                             {"tertiary", QORButtonStyle::tertiary},
                                                             {"danger", QORButtonStyle::danger}};
    // Four styles, two backgrounds and two schemes make 16 rows, each with its own name so that a
    // failure tells which combination lost contrast.
    for (const auto& [name, style] : styles) {
        for (bool card : {false, true}) {
            QTest::addRow("%s light %s", name, card ? "card" : "page") << style << QORColorScheme::light << card;
            QTest::addRow("%s dark %s", name, card ? "card" : "page") << style << QORColorScheme::dark << card;
        }
    }
}

// A disabled button keeps a label one can read, on the page and on a card,
// in both appearances: white on a washed-out fill was all but invisible.
void KitWidgetTests::disabledButtonLabelsStayReadable()
{
    QFETCH(QORButtonStyle, style);
    QFETCH(QORColorScheme, scheme);
    QFETCH(bool, onCard);
    setScheme(scheme);
    // Must follow setScheme(), because color() resolves to the appearance in force at the moment
    // of the call.
    const QColor behind = onCard ? QORTheme::surface().color() : QORTheme::background().color();
    QImage image(160, 40, QImage::Format_ARGB32);
    image.fill(behind);
    {
        // The body is painted straight into the image, without a widget. The block ends the
        // painter before the pixels are read.
        QPainter painter(&image);
        QORButtonBody::State state;
        state.enabled = false;
        QORButtonBody::paint(painter, QRectF(0, 0, 160, 40), qorButtonPalette(style), state,
                             QStringLiteral("Download"));
    }
    // The fill beside the label, then the label's strongest pixel against it.
    const QColor fill = image.pixelColor(5, 20);
    // 1 is the ratio of a colour to itself. The scan keeps to y 8 to 31 and x 20 to 139, away from
    // the edge, so a strong border cannot pass for a readable label.
    double strongest = 1;
    for (int y = 8; y < 32; ++y) {
        for (int x = 20; x < 140; ++x)
            strongest = std::max(strongest, contrast(image.pixelColor(x, y), fill));
    }
    // One strong pixel is enough, as thin strokes are mostly blended with the fill. A label close
    // to its fill stays near 1 and fails at the limit of 3.
    QVERIFY2(strongest >= 3.0, qPrintable(QStringLiteral("label contrast %1").arg(strongest, 0, 'f', 2)));
}

// A short question used to open 187 px wide, its window title cut to a few
// letters, with the platform's stock icon.
void KitWidgetTests::messageBoxesShowTheirTitleAndTheKitSymbol()
{
    const QString title = QStringLiteral("Clear the list of pages?");
    for (auto tone : {QORDialogs::Tone::warning, QORDialogs::Tone::information, QORDialogs::Tone::failure}) {
        // The box has no parent, so nothing else would delete it; the unique_ptr releases it at
        // the end of each round.
        const std::unique_ptr<QMessageBox> box(
            QORDialogs::messageBox(nullptr, tone, title, title, QStringLiteral("The files are not touched.")));
        box->addButton(QMessageBox::Cancel);
        box->show();
        // The width is read once the window is really on screen, after its layout has settled.
        QVERIFY(QTest::qWaitForWindowExposed(box.get()));
        // The title is measured in bold, the wider case, and 100 px are added for what else shares
        // the title bar with it.
        QFont bold = box->font();
        bold.setBold(true);
        QVERIFY2(box->width() >= QFontMetrics(bold).horizontalAdvance(title) + 100,
                 qPrintable(QStringLiteral("%1 px wide").arg(box->width())));
        // Both checks are needed: a stock icon also has a pixmap, and NoIcon alone would accept a
        // box without any picture.
        QCOMPARE(box->icon(), QMessageBox::NoIcon);
        QVERIFY(!box->iconPixmap().isNull());
    }
}

// Ctrl+Q quits from a secondary window as from the main one; Escape and
// Ctrl+W close it.
void KitWidgetTests::secondaryWindowKeys()
{
    // Each closing key gets a window of its own, since the first one ends with the window hidden.
    for (const QKeySequence& close : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        QWidget window;
        int quits = 0;
        QORWindowKeys::install(&window, [&quits] { ++quits; });
        window.resize(240, 120);
        window.show();
        // Window shortcuts answer in the active window, so the keys are sent after activation has
        // been confirmed.
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTest::keySequence(&window, QKeySequence(Qt::CTRL | Qt::Key_Q));
        QCOMPARE(quits, 1);
        // Ctrl+Q just runs the callback; the window itself stays open, and what quitting means is
        // left to the caller.
        QVERIFY(window.isVisible());
        QTest::keySequence(&window, close);
        QVERIFY2(!window.isVisible(), qPrintable(close.toString()));
    }
}

void KitWidgetTests::resultSummaryColoursAndParts()
{
    using Count = QORResultSummary::Count;
    bool dismissed = false;
    const QORResultSummary summary({Count(QStringLiteral("Renamed"), 0, Count::Emphasis::primary),
                                    Count(QStringLiteral("Skipped"), 12345, Count::Emphasis::neutral),
                                    Count(QStringLiteral("Failed"), 2, Count::Emphasis::failure)},
                                   QString(),
                                   {QORResultSummary::Failure(QStringLiteral("a.txt"), QStringLiteral("Permission denied")),
                                    QORResultSummary::Failure(QStringLiteral("b.txt"), QStringLiteral("Name taken"))},
                                   [&] { dismissed = true; });
    // A failure count turns red from 1 upwards, and at 0 it is as quiet as secondary text. A
    // primary count keeps the accent even at 0.
    QCOMPARE(Count(QStringLiteral("Failed"), 0, Count::Emphasis::failure).numberColor(), QORTheme::textSecondary());
    QCOMPARE(Count(QStringLiteral("Failed"), 1, Count::Emphasis::failure).numberColor(), QORTheme::danger());
    QCOMPARE(Count(QStringLiteral("Renamed"), 0, Count::Emphasis::primary).numberColor(), QORTheme::accent());

    // makeWidget() hands over a widget without a parent, so the caller owns it and must delete it.
    std::unique_ptr<QWidget> widget(summary.makeWidget());
    widget->resize(500, 200);
    widget->show();
    const auto failures = widget->findChildren<QORLabel*>(QStringLiteral("qorSummaryFailure"));
    QCOMPARE(failures.size(), 2);
    QCOMPARE(failures.at(0)->text(), QStringLiteral("\u2022 a.txt: Permission denied"));
    QVERIFY(failures.at(0)->textInteractionFlags() & Qt::TextSelectableByMouse);
    QCOMPARE(failures.at(0)->palette().color(QPalette::WindowText).name(), QStringLiteral("#f97066"));
    // The same labels follow a switch of appearance.
    setScheme(QORColorScheme::light);
    QCOMPARE(failures.at(1)->palette().color(QPalette::WindowText).name(), QStringLiteral("#c24338"));
    // The drawn text of a failure line is danger-coloured.
    const QImage img = failures.at(0)->grab().toImage();
    // Antialiasing blends thin strokes with the background, hence the wider tolerance of 8. A
    // single matching pixel is enough, and both loops stop at the first one.
    bool sawDanger = false;
    for (int y = 0; y < img.height() && !sawDanger; ++y)
        for (int x = 0; x < img.width() && !sawDanger; ++x)
            sawDanger = near(img.pixelColor(x, y), QColor(0xC2, 0x43, 0x38), 8);
    QVERIFY(sawDanger);

    // Index 1 is the Skipped count. Its number is written without a thousands separator, whatever
    // the locale would use.
    const auto numbers = widget->findChildren<QORLabel*>(QStringLiteral("qorSummaryNumber"));
    QCOMPARE(numbers.at(1)->text(), QStringLiteral("12345"));
    // No note line for an empty note; Dismiss calls back.
    QCOMPARE(widget->findChildren<QORLabel*>().size(), 3 * 2 + 2);
    // Finding the button by type alone works because Dismiss is the one button expected in this
    // summary.
    auto* dismiss = widget->findChild<QORButton*>();
    QVERIFY(dismiss);
    QCOMPARE(dismiss->text(), QStringLiteral("Dismiss"));
    dismiss->click();
    QVERIFY(dismissed);

    // With no failures and no callback there are two labels for the count and one for the note, 3
    // in all, and no button.
    const QORResultSummary bare({Count(QStringLiteral("Done"), 3, Count::Emphasis::primary)},
                                QStringLiteral("Nothing was overwritten."), {});
    std::unique_ptr<QWidget> bareWidget(bare.makeWidget());
    QVERIFY(!bareWidget->findChild<QORButton*>());
    QCOMPARE(bareWidget->findChildren<QORLabel*>().size(), 3);
}

void KitWidgetTests::segmentBarNeedsTwoSegments()
{
    QVERIFY(!QORSegmentBar::isShown(0));
    QVERIFY(!QORSegmentBar::isShown(1));
    QVERIFY(QORSegmentBar::isShown(2));
    for (int count : {0, 1, 2, 3}) {
        QList<QORSegment> segments;
        for (int i = 0; i < count; ++i)
            segments.append({QString::number(i), QStringLiteral("Segment %1").arg(i)});
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* trailing = new QLabel(QStringLiteral("trailing"));
        // The getter always answers "0" and the setter is empty, as nothing is chosen here. Only
        // the number of segments differs from round to round.
        auto* bar = new QORSegmentBar(segments, {[] { return QStringLiteral("0"); }, {}}, trailing);
        layout->addWidget(bar);
        // A widget counts as visible only if its ancestors are, so the window is shown first. Then
        // the bar is shown explicitly: with fewer than two segments even that must leave it
        // hidden, along with its trailing widget.
        window.show();
        bar->show();
        QCOMPARE(bar->isVisible(), count >= 2);
        QCOMPARE(trailing->isVisible(), count >= 2);
    }
}

void KitWidgetTests::segmentedSwitchKeepsOneChosen()
{
    QORSegmentedSwitch picker({QStringLiteral("Create Archive"), QStringLiteral("Open && Extract")});
    // The height is fixed at 32 so that the segments' height of 28, checked below, follows from
    // it: 4 px less than the switch.
    picker.setFixedHeight(32);
    picker.show();
    QSignalSpy activated(&picker, &QORSegmentedSwitch::activated);
    QCOMPARE(picker.currentIndex(), 0);
    // Chosen by the page: no signal.
    picker.setCurrentIndex(1);
    QCOMPARE(picker.currentIndex(), 1);
    QVERIFY(activated.isEmpty());
    // Chosen by the user, again and then back: one signal each, one segment on.
    QTest::mouseClick(picker.segment(1), Qt::LeftButton);
    QTest::mouseClick(picker.segment(0), Qt::LeftButton);
    QCOMPARE(activated.size(), 2);
    // The signal carries the index of the segment; the second click chose segment 0. The first
    // click fell on the segment already chosen and was reported too.
    QCOMPARE(activated.at(1).at(0).toInt(), 0);
    QVERIFY(picker.segment(0)->isChecked() && !picker.segment(1)->isChecked());
    // The segments fill the height the page gives; "&&" is one ampersand and no shortcut.
    QTRY_COMPARE(picker.segment(1)->height(), 28);
    QVERIFY(picker.segment(1)->shortcut().isEmpty());
    // Disabled while the page is busy: clicks change nothing.
    picker.setEnabled(false);
    QTest::mouseClick(picker.segment(1), Qt::LeftButton);
    QCOMPARE(picker.currentIndex(), 0);
    QCOMPARE(activated.size(), 2);
}

void KitWidgetTests::railWritesSelectionAndOwnsNoState()
{
    // A selection that fits no item is allowed: the rail must cope with it and must not write a
    // choice of its own.
    QString selection = QStringLiteral("nothing-matches");
    QStringList writes;
    QORActivityRail rail({{QStringLiteral("a"), QStringLiteral("A long workspace title that wraps"), QStringLiteral("house")},
                          {QStringLiteral("b"), QStringLiteral("B"), QStringLiteral("gauge")}},
                         {[&] { return selection; },
                          [&](const QString& v) {
                              writes << v;
                              selection = v;
                          }});
    rail.show();
    QCOMPARE(rail.width(), 64);
    auto* second = qobject_cast<QAbstractButton*>(rail.itemButtons().at(1));
    second->click();
    // The second click falls on the item already selected and is written again. The rail does not
    // filter repeats, so a setter must bear being called with the current value.
    second->click();
    QCOMPARE(writes, QStringList({QStringLiteral("b"), QStringLiteral("b")}));
    // Read back through the getter, this shows that the rail sees the test's variable.
    QCOMPARE(rail.selection(), QStringLiteral("b"));
    QCOMPARE(second->toolTip(), QStringLiteral("B"));
}

void KitWidgetTests::railShortcutsCoverFirstNineItems()
{
    QList<QORRailItem> items;
    // Twelve items, w0 to w11, go past the nine digits, so the last three must get no shortcut.
    for (int i = 0; i < 12; ++i)
        items.append({QStringLiteral("w%1").arg(i), QStringLiteral("W%1").arg(i), QStringLiteral("folder")});
    QString selection;
    QORActivityRail rail(items, {[&] { return selection; }, [&](const QString& v) { selection = v; }}, std::nullopt,
                         true);
    const auto shortcuts = rail.findChildren<QShortcut*>();
    QCOMPARE(shortcuts.size(), 9);
    QStringList keys;
    for (QShortcut* s : shortcuts)
        keys << s->key().toString();
    // The order of the found children is not relied on; sorted as text, the first and last keys
    // frame the range Ctrl+1 to Ctrl+9.
    keys.sort();
    QCOMPARE(keys.constFirst(), QStringLiteral("Ctrl+1"));
    QCOMPARE(keys.constLast(), QStringLiteral("Ctrl+9"));
    // The signal is emitted directly, so the rail need not be shown or active. Ctrl+9 is the ninth
    // item, which counted from 0 is w8.
    for (QShortcut* s : shortcuts) {
        if (s->key() == QKeySequence(QStringLiteral("Ctrl+9")))
            Q_EMIT s->activated();
    }
    QCOMPARE(selection, QStringLiteral("w8"));

    // Shortcuts must be asked for by the last argument, left out here; without it the same items
    // create none.
    QORActivityRail plain(items, {[&] { return selection; }, {}});
    QVERIFY(plain.findChildren<QShortcut*>().isEmpty());
}

void KitWidgetTests::dropZoneAcceptsOnlyLocalFilesThePageTakes()
{
    QORDropZone zone(QStringLiteral("Drop images"), std::nullopt, QStringLiteral("photo"));
    QCOMPARE(zone.accessibilityHint(), QStringLiteral("Drop a file here, or use the button to choose one"));
    QList<bool> targeted;
    QList<QUrl> dropped;
    // The page's own rule, which takes the files when all paths end in .png. The zone has a
    // condition of its own besides this, tested below with web addresses that would satisfy the
    // rule.
    zone.setAcceptRule([](const QList<QUrl>& files) {
        return std::all_of(files.begin(), files.end(), [](const QUrl& u) { return u.path().endsWith(QStringLiteral(".png")); });
    });
    zone.setOnTargetedChanged([&](bool t) { targeted << t; });
    zone.setOnDrop([&](const QList<QUrl>& files) { dropped = files; });
    zone.resize(300, 200);
    zone.show();

    // Sends a drag-enter event straight to the zone and returns its answer. The mime data is
    // local, which is enough because sendEvent() returns after the event has been handled.
    auto enter = [&](const QList<QUrl>& urls) {
        QMimeData mime;
        mime.setUrls(urls);
        QDragEnterEvent e(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&zone, &e);
        return e.isAccepted();
    };
    QVERIFY(!enter({QUrl(QStringLiteral("https://example.com/a.png"))}));
    // One remote address spoils the whole drag, even next to a local file that would be taken
    // alone.
    QVERIFY(!enter({QUrl::fromLocalFile(QStringLiteral("/tmp/a.png")), QUrl(QStringLiteral("https://x/b.png"))}));
    QVERIFY(!enter({QUrl::fromLocalFile(QStringLiteral("/tmp/a.txt"))}));
    QVERIFY(!zone.isTargeted());
    // A refused drag must not even flash the highlight: the callback has not run at all so far.
    QVERIFY(targeted.isEmpty());

    const QList<QUrl> pngs{QUrl::fromLocalFile(QStringLiteral("/tmp/a.png")), QUrl::fromLocalFile(QStringLiteral("/tmp/b.png"))};
    QVERIFY(enter(pngs));
    QVERIFY(zone.isTargeted());
    QMimeData mime;
    mime.setUrls(pngs);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&zone, &drop);
    QCOMPARE(dropped, pngs);
    QVERIFY(!zone.isTargeted());
    // The callback reports changes, once each: true on entering and false on the drop. A repeated
    // value here would mean that it also runs without a change.
    QCOMPARE(targeted, QList<bool>({true, false}));
}

void KitWidgetTests::dropZoneBrowseButton()
{
    QORDropZone zone(QStringLiteral("Drop"), QStringLiteral("Detail"), QStringLiteral("photo"));
    // The detail text, when there is one, serves as the accessibility hint; without it the zone
    // falls back on the general sentence seen in the test above.
    QCOMPARE(zone.accessibilityHint(), QStringLiteral("Detail"));
    QVERIFY(!zone.browseButton());
    int browsed = 0;
    // The button comes into being with the first call, labelled with the default text.
    zone.setBrowse([&] { ++browsed; });
    QCOMPARE(zone.browseButton()->text(), QStringLiteral("Choose…"));
    // A second call replaces the first in label and action. Both lambdas raise the same counter,
    // so one click giving 2 would mean that the old action is still connected.
    zone.setBrowse([&] { ++browsed; }, QStringLiteral("Pick a File"));
    QCOMPARE(zone.browseButton()->text(), QStringLiteral("Pick a File"));
    zone.browseButton()->click();
    QCOMPARE(browsed, 1);
}

void KitWidgetTests::statusChipInteraction()
{
    QORStatusChip quiet(QStringLiteral("3 tools"), std::nullopt, QORTheme::textSecondary());
    // Without an action the chip is plain text: no tooltip, no place in the tab order and nothing
    // to click.
    QVERIFY(quiet.toolTip().isEmpty());
    QCOMPARE(quiet.focusPolicy(), Qt::NoFocus);
    QVERIFY(!quiet.isActionable());
    int clicks = 0;
    QORStatusChip button(QStringLiteral("CPU 3%"), QStringLiteral("cpu"), QORTheme::textSecondary(),
                         QStringLiteral("Open System"), [&] { ++clicks; });
    button.show();
    QCOMPARE(button.toolTip(), QStringLiteral("Open System"));
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(clicks, 1);
    // Without a symbol the chip is narrower by the symbol and its gap.
    QORStatusChip noSymbol(QStringLiteral("CPU 3%"), std::nullopt, QORTheme::textSecondary());
    QVERIFY(noSymbol.sizeHint().width() < button.sizeHint().width());
}


// A live reading's chip changes every few seconds: its repaint stays inside
// the opaque bar (the page behind it is not painted again), and only a text
// of another width lays the window out again.
void KitWidgetTests::statusChipTextChangeStaysInTheBar()
{
    QWidget page;
    auto* pageLayout = new QVBoxLayout(&page);
    // Its first reading arrives before it is shown: shown, it fits that reading.
    auto* chip = new QORStatusChip(QStringLiteral("CPU —"), QStringLiteral("cpu"), QORTheme::textSecondary());
    // Changed before any layout has run, so the size checked below must belong to this text and
    // not to the shorter one before it.
    chip->setText(QStringLiteral("CPU 12%"));
    pageLayout->addStretch(1);
    pageLayout->addWidget(new QORStatusBar(chip, nullptr));
    page.resize(500, 200);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QCOMPARE(chip->size(),
             QORStatusChip(QStringLiteral("CPU 12%"), QStringLiteral("cpu"), QORTheme::textSecondary()).sizeHint());
    EventTally pageEvents;
    // The counters are attached once the window is exposed and its size checked, so the first
    // painting and layout do not count.
    page.installEventFilter(&pageEvents);
    EventTally chipEvents;
    chip->installEventFilter(&chipEvents);
    const QSize before = chip->size();

    // Digits are equally wide: the same size, a repaint of the chip alone.
    chip->setText(QStringLiteral("CPU 13%"));
    QTRY_VERIFY_WITH_TIMEOUT(chipEvents.paints >= 1, 30000);
    // Once the chip has been repainted, whatever is still queued is worked off. Otherwise a late
    // layout request or page repaint would arrive after the zero checks and go unnoticed.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(chip->size(), before);
    QCOMPARE(pageEvents.paints, 0);
    QCOMPARE(pageEvents.layouts, 0);

    // A wider text makes the chip wider.
    chip->setText(QStringLiteral("CPU 100% of all processors"));
    // The chip grows when the layout runs, not inside setText(), so the test has to wait for it.
    QTRY_VERIFY_WITH_TIMEOUT(chip->width() > before.width(), 30000);
    QCOMPARE(chip->size(), chip->sizeHint());
}

// A chip measures its text and draws its symbol once, and again when its
// font or colour changes.
void KitWidgetTests::statusChipFollowsFontAndTint()
{
    QORStatusChip chip(QStringLiteral("CPU 12%"), QStringLiteral("cpu"), QORTheme::danger());
    // Asking for the size now makes the chip measure its text in the small font; a measurement
    // kept past setFont() would then show in the checks below.
    const QSize small = chip.sizeHint();
    QFont big = chip.font();
    big.setPointSizeF(big.pointSizeF() * 2);
    chip.setFont(big);
    QVERIFY(chip.sizeHint().width() > small.width());
    QVERIFY(chip.sizeHint().height() > small.height());

    // No layout manages this chip, so it is given its size by hand before it is grabbed.
    chip.resize(chip.sizeHint());
    // Pixels of the symbol (left of the text) close to a colour.
    const auto symbolPixels = [&chip](const QColor& colour) {
        const QImage image = chip.grab().toImage();
        int near = 0;
        for (int y = 0; y < image.height(); ++y) {
            // The symbol starts after 8 px of padding; half the chip's height is scanned from
            // there, short of the text, which has the same tint.
            for (int x = 8; x < 8 + image.height() / 2; ++x) {
                const QColor c = image.pixelColor(x, y);
                // The sum is compared with 30 first, and the result, 0 or 1, is added: near counts
                // pixels whose three channels together are off by less than 30.
                near += std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                            std::abs(c.blue() - colour.blue()) < 30;
            }
        }
        return near;
    };
    const QColor danger = QORTheme::danger().color();
    const QColor success = QORTheme::success().color();
    // The old colour is found first, so that finding none of it after setTint() means something.
    // The grab also makes the chip draw its symbol once in the old tint.
    QVERIFY(symbolPixels(danger) > 0);
    chip.setTint(QORTheme::success());
    QVERIFY(symbolPixels(success) > 0);
    QCOMPARE(symbolPixels(danger), 0);
}

void KitWidgetTests::copyButtonCopiesAndConfirms()
{
    CopyButton button;
    // With no text set there is nothing to copy, so the button starts disabled.
    QVERIFY(!button.isEnabled());
    QCOMPARE(button.text(), QStringLiteral("Copy"));
    button.setCopyText(QStringLiteral("secret-free text"));
    QVERIFY(button.isEnabled());
    button.click();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("secret-free text"));
    QCOMPARE(button.text(), QStringLiteral("Copied"));
    // The confirmation is temporary: a timer gives the label back by itself, and 3 seconds is the
    // upper limit for that.
    QTRY_COMPARE_WITH_TIMEOUT(button.text(), QStringLiteral("Copy"), 3000);
}

void KitWidgetTests::uncheckedBoxesStandOutInBothSchemes()
{
    // The style is installed on the application and stays there for the tests that run later.
    QORControlStyle::install();
    for (QORColorScheme scheme : {QORColorScheme::dark, QORColorScheme::light}) {
        setScheme(scheme);
        QWidget host;
        host.setAutoFillBackground(true);
        auto* box = new QCheckBox(QStringLiteral("Keep originals"), &host);
        box->adjustSize();
        // Leaves 4 px of host around the box, so the grab shows the box against the painted window
        // colour.
        host.resize(box->size() + QSize(8, 8));
        box->move(4, 4);
        const QImage image = host.grab().toImage();
        QStyleOptionButton option;
        option.initFrom(box);
        // The style answers in the box's own coordinates; adding its position turns them into
        // those of the grabbed host.
        const QRect indicator =
            box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box).translated(box->pos());
        // The strongest contrast along the indicator's left edge against the
        // window behind it: a box drawn dark on dark scores near nothing.
        const QColor window = host.palette().color(QPalette::Window);
        int strongest = 0;
        for (int y = indicator.top(); y <= indicator.bottom(); ++y) {
            // Two columns are read, so a border that is blended or sits one pixel further in is
            // still found.
            for (int x = indicator.left(); x <= indicator.left() + 1; ++x) {
                const QColor c = image.pixelColor(x, y);
                strongest = std::max(strongest, qAbs(qGray(c.rgb()) - qGray(window.rgb())));
            }
        }
        // The unit is gray levels from 0 to 255, so the border must differ from the window by
        // almost a quarter of the range.
        QVERIFY2(strongest >= 60, qPrintable(QStringLiteral("contrast %1 in %2")
                                                 .arg(strongest)
                                                 .arg(scheme == QORColorScheme::dark ? "dark" : "light")));
    }
}

// The kit's slim bar: its measures, a handle that stays in its track, and
// clicks beside the handle that page as on any bar.
void KitWidgetTests::slimScrollBarGeometryAndPaging()
{
    // Also called in the checkbox test, so each of the two can run alone and a second call must do
    // no harm.
    QORControlStyle::install();
    QScrollArea area;
    auto* content = new QWidget;
    // Far taller than the 400 px area: a handle in proportion would be about 400 × 400 / 20000 = 8
    // px high, well below the shortest allowed.
    content->setMinimumSize(200, 20000);
    area.setWidget(content);
    // Marks this one bar for the slim look; the style leaves other bars as they are, as the end of
    // this test shows.
    qorStyleScrollBar(area.verticalScrollBar());
    area.resize(300, 400);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    QScrollBar* bar = area.verticalScrollBar();
    QCOMPARE(bar->width(), 10);

    QStyleOptionSlider option;
    // Fills the option from the bar's present state on each call, so it can be asked again after
    // scrolling or resizing. The option is shared with the lines below, which must therefore come
    // after a first call.
    const auto handle = [&] {
        option.initFrom(bar);
        option.subControls = QStyle::SC_All;
        option.orientation = Qt::Vertical;
        option.minimum = bar->minimum();
        option.maximum = bar->maximum();
        option.pageStep = bar->pageStep();
        option.singleStep = bar->singleStep();
        option.sliderPosition = bar->sliderPosition();
        option.sliderValue = bar->value();
        return bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
    };
    // A fiftieth of the content shows, yet the handle is never shorter than 32 px.
    QRect atTop = handle();
    QCOMPARE(atTop.top(), 2);
    QCOMPARE(atTop.height(), 32);
    // right() is the last column inside, so on a bar 10 px wide it is 7, which leaves a gap of 2
    // px.
    QCOMPARE(atTop.right(), bar->width() - 3);
    // The slim bar has no arrow buttons, so the whole length belongs to the track.
    QVERIFY(bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarAddLine, bar).isEmpty());

    // A click below the handle pages down; at the end the handle meets the track's foot.
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(4, atTop.bottom() + 40));
    // The bar started at 0, so one click in the track moves it by exactly one page.
    QCOMPARE(bar->value(), bar->pageStep());
    bar->setValue(bar->maximum());
    // Again a gap of 2 px, as at the top: the last row of the bar is height − 1.
    QCOMPARE(handle().bottom(), bar->height() - 3);

    // A bar shorter than the shortest handle is all handle.
    area.resize(300, 30);
    // The scroll area resizes its bar through its layout, so the new height may take a moment.
    QTRY_VERIFY(bar->height() < 32);
    // The minimum of 32 gives way here. The handle fills the track, the bar's height less 2 px at
    // each end, and so never sticks out.
    QCOMPARE(handle().height(), bar->height() - 4);

    // Without the mark a bar keeps the platform's measures.
    QScrollBar plain(Qt::Vertical);
    QCOMPARE(plain.sizeHint().width(), plain.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &plain));
}

void KitWidgetTests::styleSheetTextFollowsTheAppearance()
{
    // A page button styled by its own sheet (colours for its border and
    // checked state only) takes its text colour from the appearance in force.
    setScheme(QORColorScheme::dark);
    QWidget host;
    auto* button = new QPushButton(QStringLiteral("Create Archive"), &host);
    button->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid #888; background: transparent; }"));
    host.show();
    // Once shown, the button has been polished with its sheet, the step at which a style sheet can
    // settle a widget's palette.
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QCOMPARE(button->palette().color(QPalette::ButtonText),
             QORTheme::palette(QORColorScheme::dark).color(QPalette::ButtonText));
    // The sheet is not set again: the same living button must take up the new text colour by
    // itself.
    setScheme(QORColorScheme::light);
    QCOMPARE(button->palette().color(QPalette::ButtonText),
             QORTheme::palette(QORColorScheme::light).color(QPalette::ButtonText));
}

// Widgets need a QApplication, which this main function creates before the tests run.
QTEST_MAIN(KitWidgetTests)
#include "KitWidgetTests.moc"
