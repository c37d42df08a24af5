// Lays the kit's pieces out the way the main window uses them and grabs the
// result in both appearances. With CORVANE_GALLERY_DIR set, the grabs are
// saved there as kit-light.png and kit-dark.png for a visual check.
#include "SharedUI/QORActivityRail.h"
#include "SharedUI/QORBackdrop.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORCard.h"
#include "SharedUI/QORDropZone.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORPageHeader.h"
#include "SharedUI/QORPageLayouts.h"
#include "SharedUI/QORPageMetrics.h"
#include "SharedUI/QORResultSummary.h"
#include "SharedUI/QORSegmentBar.h"
#include "SharedUI/QORStatusBar.h"
#include "SharedUI/QORSymbol.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"
#include "SharedUI/UtilityControlsCard.h"
#include "SharedUI/ViewCompatibility.h"
#include "App/Format/QORFormat.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QTest>

namespace {

// A plain symbol button as the shell puts at the foot of the rail.
class RailFootButton final : public QWidget {
public:
    // The tint is kept as a dynamic colour and resolved in paintEvent, so the button follows a
    // switch of appearance with no more than a repaint.
    RailFootButton(const QString& symbol, const QORDynamicColor& tint, QWidget* parent = nullptr)
        : QWidget(parent), m_symbol(symbol), m_tint(tint)
    {
        setFixedSize(40, 40);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // Centres the symbol in the fixed 40 pixel square: 11 + 18 + 11 = 40. A change of the
        // fixed size needs a change of this rectangle.
        QORSymbol::paint(p, QRectF(11, 11, 18, 18), m_symbol, m_tint.color());
    }

private:
    QString m_symbol;
    QORDynamicColor m_tint;
};

class Line final : public QWidget {
public:
    explicit Line(Qt::Orientation o, QWidget* parent = nullptr) : QWidget(parent)
    {
        // Only the thickness is fixed; the layout the line sits in stretches it along the other
        // axis.
        if (o == Qt::Vertical)
            setFixedWidth(1);
        else
            setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), QORTheme::border().color(0.35));
    }
};

// Gives the segment bar a filled band with a border along its foot. The bar becomes a child of the
// strip through the layout, so it is deleted with it.
class SegmentStrip final : public QWidget {
public:
    explicit SegmentStrip(QWidget* bar)
    {
        auto* l = new QVBoxLayout(this);
        // The bottom margin has one pixel more than the top because the border takes the last row:
        // 8 clear pixels remain on both sides of the bar.
        l->setContentsMargins(16, 8, 16, 9);
        l->addWidget(bar);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), QORTheme::subtleFill().color());
        // Painted after the fill, which covers the whole rectangle and would hide it otherwise.
        p.fillRect(QRect(0, height() - 1, width(), 1), QORTheme::border().color());
    }
};

// Puts the chips side by side in a bare widget. The row has no parent yet and takes over the chips
// as they are added; whoever calls this has to place the row in turn.
QWidget* chipRow(const QList<QWidget*>& chips)
{
    auto* row = new QWidget;
    auto* l = new QHBoxLayout(row);
    // Layouts start with the style's own margins; zero leaves the spacing around the row to its
    // container.
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(6);
    for (QWidget* chip : chips)
        l->addWidget(chip);
    return row;
}

// Builds the whole window and returns it without a parent, so the caller has to delete it. The
// lambdas given to the rail and the segment bar keep the two string pointers, so both strings must
// outlive the window.
QWidget* buildGallery(QString* railSelection, QString* segmentSelection)
{
    auto* window = new QORWindowBackground;
    window->resize(1180, 780);
    auto* root = new QHBoxLayout(window);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // The foot is filled first because the rail takes it as a constructor argument.
    auto* foot = new QWidget;
    auto* footLayout = new QVBoxLayout(foot);
    footLayout->setContentsMargins(0, 0, 0, 0);
    footLayout->setSpacing(8);
    footLayout->addWidget(new RailFootButton(QStringLiteral("moon"), QORTheme::accent()));
    footLayout->addWidget(new RailFootButton(QStringLiteral("gearshape"), QORTheme::textSecondary()));
    // The rail reads its selection through the first lambda and writes it back through the second,
    // so it works on the caller's string. The entries' first strings are the ids that string
    // holds, as "media" does in the test.
    auto* rail = new QORActivityRail(
        {{QStringLiteral("home"), QStringLiteral("Home"), QStringLiteral("house")},
         {QStringLiteral("media"), QStringLiteral("Media"), QStringLiteral("arrow.down.circle")},
         {QStringLiteral("images"), QStringLiteral("Images"), QStringLiteral("photo.on.rectangle.angled")},
         {QStringLiteral("files"), QStringLiteral("Files"), QStringLiteral("folder")},
         {QStringLiteral("text-and-data"), QStringLiteral("Text"), QStringLiteral("textformat")},
         {QStringLiteral("clipboard"), QStringLiteral("Clipboard"), QStringLiteral("doc.on.clipboard")},
         {QStringLiteral("backup"), QStringLiteral("Backup"), QStringLiteral("externaldrive.badge.icloud")},
         {QStringLiteral("system"), QStringLiteral("System"), QStringLiteral("gauge")}},
        {[railSelection] { return *railSelection; }, [railSelection](const QString& v) { *railSelection = v; }},
        QORRailBadge{QStringLiteral("BETA"), QORTheme::warningTint(), QStringLiteral("Beta build")}, false, foot);
    root->addWidget(rail);
    root->addWidget(new Line(Qt::Vertical));

    auto* right = new QVBoxLayout;
    right->setSpacing(0);
    // The stretch of 1 gives this column all the width that the rail and the one pixel line leave.
    root->addLayout(right, 1);
    // Only a getter is given, with nothing in the setter's place, so the bar shows the caller's
    // choice and the string stays as the test set it.
    auto* segments = new QORSegmentBar({{QStringLiteral("downloads.download"), QStringLiteral("Download")},
                                        {QStringLiteral("media-convert.main"), QStringLiteral("Convert & Trim")},
                                        {QStringLiteral("subtitles.live"), QStringLiteral("Live Captions")},
                                        {QStringLiteral("subtitles.file"), QStringLiteral("Subtitles from File")}},
                                       {[segmentSelection] { return *segmentSelection; }, {}});
    right->addWidget(new SegmentStrip(segments));

    // The page.
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    // The metric is cast because box layouts take their spacing in whole pixels.
    column->setSpacing(int(QORPageMetrics::sectionSpacing));
    auto* headerButtons = new QWidget;
    auto* hb = new QHBoxLayout(headerButtons);
    hb->setContentsMargins(0, 0, 0, 0);
    hb->setSpacing(8);
    auto* paste = new QORButton(QORButtonStyle::secondary, QStringLiteral("Paste"));
    paste->setSymbolName(QStringLiteral("doc.on.clipboard"));
    hb->addWidget(paste);
    auto* start = new QORButton(QORButtonStyle::primary, QStringLiteral("Download"));
    start->setSymbolName(QStringLiteral("arrow.down.circle"));
    hb->addWidget(start);
    column->addWidget(new QORPageHeader(
        QStringLiteral("Download"),
        QStringLiteral("Paste links to videos, playlists or files. Media pages go through the download queue; "
                       "direct file links download with pause and resume."),
        QStringLiteral("arrow.down.circle"), headerButtons));

    auto* cards = new QHBoxLayout;
    cards->setSpacing(14);
    auto* linkCard = new QORCard(QStringLiteral("Links"), QStringLiteral("link"));
    auto* edit = new QLineEdit;
    edit->setPlaceholderText(QStringLiteral("https://…"));
    edit->setText(QStringLiteral("https://media.example.org/watch?v=a1b2c3"));
    linkCard->body()->addWidget(edit);
    auto* options = new QHBoxLayout;
    auto* quality = new QComboBox;
    quality->addItems({QStringLiteral("Best quality"), QStringLiteral("1080p"), QStringLiteral("720p")});
    options->addWidget(quality);
    auto* audio = new QCheckBox(QStringLiteral("Audio only"));
    options->addWidget(audio);
    options->addStretch(1);
    linkCard->body()->addLayout(options);
    auto* progress = new QProgressBar;
    // Matches the label below: 812,000,000 of 1,310,000,000 bytes is 0.6198, so 62 on the default
    // range of 0 to 100. The three numbers are separate literals and have to be changed together.
    progress->setValue(62);
    progress->setTextVisible(false);
    progress->setFixedHeight(6);
    linkCard->body()->addWidget(progress);
    // arg() replaces only a percent sign with a number after it, so the one in "62 %" stays as
    // text. Passing all three values in one call also keeps a replaced value from being searched
    // for placeholders again.
    auto* speed = new QORLabel(QStringLiteral("62 %  ·  %1  ·  %2 of %3")
                                   .arg(QORFormat::rate(2'450'000), QORFormat::bytes(812'000'000),
                                        QORFormat::bytes(1'310'000'000)),
                               QORType::metric(), QORTheme::textSecondary());
    linkCard->body()->addWidget(speed);
    // With 3 here and 2 for the actions card, the links card gets about three fifths of the width,
    // as far as the minimum sizes allow.
    cards->addWidget(linkCard, 3);

    auto* buttonsCard = new QORCard(QStringLiteral("Actions"), QStringLiteral("slider.horizontal.3"));
    auto* row1 = new QHBoxLayout;
    row1->setSpacing(8);
    row1->addWidget(new QORButton(QORButtonStyle::primary, QStringLiteral("Start")));
    row1->addWidget(new QORButton(QORButtonStyle::secondary, QStringLiteral("Choose Folder…")));
    // Takes up the rest of the row, so the buttons keep their natural width at the left instead of
    // spreading out.
    row1->addStretch(1);
    buttonsCard->body()->addLayout(row1);
    auto* row2 = new QHBoxLayout;
    row2->setSpacing(8);
    row2->addWidget(new QORButton(QORButtonStyle::tertiary, QStringLiteral("Dismiss")));
    row2->addWidget(new QORButton(QORButtonStyle::danger, QStringLiteral("Delete")));
    auto* disabled = new QORButton(QORButtonStyle::primary, QStringLiteral("Export"));
    // Same style as Start above, so a grab shows the enabled and the disabled look of one style on
    // the same card.
    disabled->setEnabled(false);
    row2->addWidget(disabled);
    row2->addStretch(1);
    buttonsCard->body()->addLayout(row2);
    cards->addWidget(buttonsCard, 2);
    column->addLayout(cards);

    auto* lower = new QHBoxLayout;
    lower->setSpacing(14);
    auto* zone = new QORDropZone(QStringLiteral("Drop an image for its palette"),
                                 QStringLiteral("PNG, JPEG, HEIC or TIFF. The main colours are pulled out and added below."),
                                 QStringLiteral("photo"));
    // The callback does nothing when called, but this zone has one, while the second zone is left
    // without.
    zone->setBrowse([] {});
    lower->addWidget(zone, 1);
    auto* zoneTargeted = new QORDropZone(QStringLiteral("Drop a QR code image"), std::nullopt,
                                         QStringLiteral("qrcode.viewfinder"));
    // Sets the look of a drag hovering over the zone directly, since no real drag takes place
    // here.
    zoneTargeted->setTargeted(true);
    lower->addWidget(zoneTargeted, 1);
    column->addLayout(lower);

    using Count = QORResultSummary::Count;
    auto* resultCard = new QORCard(QStringLiteral("Result"), QStringLiteral("checkmark.circle"));
    // Two failures are listed to agree with the Failed count of 2. The summary is a local value
    // that ends with this function, so what it adds to the card has to stand on its own
    // afterwards.
    const QORResultSummary summary(
        {Count(QStringLiteral("Renamed"), 128, Count::Emphasis::primary),
         Count(QStringLiteral("Skipped"), 3, Count::Emphasis::neutral),
         Count(QStringLiteral("Failed"), 2, Count::Emphasis::failure)},
        QStringLiteral("Skipped rows would have collided with an existing name — nothing was overwritten."),
        {QORResultSummary::Failure(QStringLiteral("IMG_2041.HEIC"), QStringLiteral("Permission denied")),
         QORResultSummary::Failure(QStringLiteral("notes (final).txt"), QStringLiteral("The name is already taken"))},
        [] {});
    summary.addTo(resultCard->body(), resultCard);
    column->addWidget(resultCard);

    auto* page = new QORScrollingPage(content, int(QORPageMetrics::readableWidth));
    // The page is the only stretching item in this column; the segment strip, the line and the
    // status bar keep their own heights, so extra height goes to the content.
    right->addWidget(page, 1);
    right->addWidget(new Line(Qt::Horizontal));

    // Binding to a const reference works whether the theme returns a reference or a value: a
    // temporary would live until the end of this function.
    const QORDynamicColor& quiet = QORTheme::textSecondary();
    auto* leading = chipRow({new QORStatusChip(QStringLiteral("CPU 12%"), QStringLiteral("cpu"), quiet, {}, [] {}),
                             new QORStatusChip(QStringLiteral("RAM 9.4/16.0 GB"), QStringLiteral("memorychip"), quiet, {}, [] {}),
                             new QORStatusChip(QStringLiteral("↓ 1.2 MB/s"), QStringLiteral("network"), quiet, {}, [] {}),
                             new QORStatusChip(QStringLiteral("Downloading 2"), QStringLiteral("arrow.down.circle"),
                                               QORTheme::accent(), {}, [] {})});
    // The first chip here and all the leading ones are given an action, the last two are not, so
    // both kinds of chip appear in the grabs.
    auto* trailing = chipRow({new QORStatusChip(QORFormat::bytes(212'400'000'000) + QStringLiteral(" free"),
                                                QStringLiteral("internaldrive"), quiet, {}, [] {}),
                              new QORStatusChip(QStringLiteral("ffmpeg missing"), QStringLiteral("exclamationmark.triangle"),
                                                QORTheme::warningTint()),
                              new QORStatusChip(QStringLiteral("20 tools"), QStringLiteral("square.grid.2x2"), quiet)});
    right->addWidget(new QORStatusBar(leading, trailing));
    return window;
}

} // namespace

class KitGalleryTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void galleryInBothAppearances();
    void emptyStateAndUtilityPage();
};

void KitGalleryTests::galleryInBothAppearances()
{
    // Declared before the gallery, so they are destroyed after it: the widgets hold pointers to
    // both.
    QString railSelection = QStringLiteral("media");
    QString segmentSelection = QStringLiteral("downloads.download");
    std::unique_ptr<QWidget> gallery(buildGallery(&railSelection, &segmentSelection));
    gallery->show();
    // Layouts and styles are settled once the window is on screen; a grab taken sooner could show
    // sizes that are not final.
    QVERIFY(QTest::qWaitForWindowExposed(gallery.get()));
    const QString dir = qEnvironmentVariable("CORVANE_GALLERY_DIR");
    QImage shots[2];
    // One window serves both passes, light first and then dark, so a widget that keeps its first
    // colours shows up in the second grab.
    for (int i = 0; i < 2; ++i) {
        const bool dark = i == 1;
        QORAppearanceState::instance().setOverride(dark ? QORColorScheme::dark : QORColorScheme::light);
        // Lets the events queued by the switch, such as palette changes and layout requests, be
        // handled before the grab.
        QCoreApplication::processEvents();
        shots[i] = gallery->grab().toImage();
        QVERIFY(!shots[i].isNull());
        if (!dir.isEmpty()) {
            // Also succeeds when the folder is already there. If it can't be made, saving fails
            // and so does the test.
            QDir().mkpath(dir);
            QVERIFY(shots[i].save(QDir(dir).filePath(dark ? QStringLiteral("kit-dark.png") : QStringLiteral("kit-light.png"))));
        }
    }
    // The same widgets, repainted: the top-left corner is the window background of each appearance.
    QVERIFY2(shots[0].pixelColor(1, 1).lightness() > 128, qPrintable(shots[0].pixelColor(1, 1).name()));
    // Lightness runs from 0 to 255. The bounds of 128 and 64 leave room to tune the theme's
    // colours, but no single colour can satisfy both checks.
    QVERIFY2(shots[1].pixelColor(1, 1).lightness() < 64, qPrintable(shots[1].pixelColor(1, 1).name()));
    // Hands the choice back to the system's appearance, as the next test in this process uses the
    // same state.
    QORAppearanceState::instance().setOverride(std::nullopt);
}

void KitGalleryTests::emptyStateAndUtilityPage()
{
    std::unique_ptr<QWidget> empty(ViewCompatibility::contentUnavailable(
        QStringLiteral("No utilities enabled"), QStringLiteral("square.grid.2x2"),
        QStringLiteral("All capabilities are disabled in settings.")));
    // One label for the title and one for the message; the symbol must not be a QORLabel, or the
    // count would be 3.
    QCOMPARE(empty->findChildren<QORLabel*>().size(), 2);
    std::unique_ptr<QWidget> bare(ViewCompatibility::contentUnavailable(QStringLiteral("Drop images here"),
                                                                         QStringLiteral("photo.badge.plus")));
    // With no message given, no empty label may be left behind, as it would still take up space in
    // the layout.
    QCOMPARE(bare->findChildren<QORLabel*>().size(), 1);

    // Made without a parent and handed to the page. mapTo() below needs the page as an ancestor,
    // so the card has to be in its widget tree by then.
    auto* controls = new UtilityControlsCard;
    controls->body()->addWidget(new QCheckBox(QStringLiteral("Include symbols")));
    QORUtilityPage page(controls);
    // Wider than the column can be, so its position tells: a centred column of 900 would start at
    // (1400 - 900) / 2 = 250, not at 16.
    page.resize(1400, 400);
    page.show();
    // The column stays at the left: 900 px plus the insets, the rest is backdrop.
    QCOMPARE(controls->mapTo(&page, QPoint(0, 0)).x(), 16);
    QVERIFY(controls->width() <= 900);
    // Both sides are resolved under the same appearance, so this holds in light and dark alike:
    // standard controls on the page take the accent from its palette.
    QCOMPARE(page.palette().color(QPalette::Highlight), QORTheme::assetColor(QStringLiteral("QORAccent"))->color());
}

QTEST_MAIN(KitGalleryTests)
#include "KitGalleryTests.moc"
