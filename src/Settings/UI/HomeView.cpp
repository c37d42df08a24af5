/*
 * Builds the start page and keeps it in step with the stores it reads. Signals from the router,
 * backups, downloads, tools and telemetry lead to one deferred refresh, which rewrites the date
 * and greeting, matches the attention rows to the current items by id, and shows or hides the
 * resume card. Clicks travel the other way, to the router or to the settings callback. Tiles
 * report the pointer through a callback and do not light themselves: the page holds the one
 * hovered id and tells each intent card whether it is lit. The storage reading is taken when the
 * page is shown, so the refresh made during construction runs without it.
 */
#include "Settings/UI/HomeView.h"

#include "App/WorkspaceRouter.h"
#include "Backup/Model/BackupJobStore.h"
#include "Downloads/FileDownloadManager.h"
#include "Downloads/QueueViewModel.h"
#include "Settings/HomeResume.h"
#include "Settings/UI/GradientText.h"
#include "SharedUI/QORAppearance.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORPageLayouts.h"
#include "SharedUI/QORPlate.h"
#include "SharedUI/QORSymbol.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"
#include "System/TelemetryHub.h"
#include "Tools/ToolSetupModel.h"

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

// A kit symbol drawn in a kit colour, centred in a fixed slot.
class HomeSymbol : public QWidget {
public:
    HomeSymbol(int slotWidth, int size, QWidget* parent = nullptr)
        : QWidget(parent), m_size(size), m_tint(QORTheme::textSecondary())
    {
        // The slot is at least 18 high whatever the symbol size: size 11 gives max(13, 18) = 18,
        // size 20 would give 22.
        setFixedSize(slotWidth, std::max(size + 2, 18));
        // The symbol sits on top of clickable widgets, so the mouse has to reach the button
        // beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // The tint is turned into a colour at paint time, so a change of appearance needs no more
        // than a repaint.
        connect(&QORAppearanceState::instance(), &QORAppearanceState::changed, this,
                qOverload<>(&QWidget::update));
    }
    void set(const QString& symbol, const QORDynamicColor& tint)
    {
        if (symbol == m_symbol && tint == m_tint)
            return;
        m_symbol = symbol;
        m_tint = tint;
        update();
    }
    QString symbol() const { return m_symbol; }
    QORDynamicColor tint() const { return m_tint; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // Nothing is drawn until set() has supplied a symbol name.
        if (m_symbol.isEmpty())
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Centred both ways: size 15 in a 30 by 30 slot starts at 7.5, 7.5.
        const QRectF box((width() - m_size) / 2.0, (height() - m_size) / 2.0, m_size, m_size);
        QORSymbol::paint(p, box, m_symbol, m_tint.color());
    }

private:
    QString m_symbol;
    int m_size;
    QORDynamicColor m_tint;
};

namespace {

constexpr int columnMaxWidth = 1060;
constexpr int intentMinWidth = 240;
constexpr int gridSpacing = 12;

// For labels laid on a button: presses and moves go to the button instead of stopping at the
// label.
void passClicksThrough(QWidget* w)
{
    w->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// The intent cards in as many columns of at least 240 px as fit.
class IntentGrid : public QWidget {
public:
    IntentGrid()
    {
        m_grid = new QGridLayout(this);
        m_grid->setContentsMargins(0, 0, 0, 0);
        m_grid->setHorizontalSpacing(gridSpacing);
        m_grid->setVerticalSpacing(gridSpacing);
    }
    void add(QWidget* card)
    {
        m_cards.append(card);
        // Before the first resize m_columns is 0, so the cards start in a single column; relayout
        // divides by this number.
        relayout(std::max(1, m_columns));
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        // n columns need n * 240 + (n - 1) * 12 px. Adding one gap to the width turns that into a
        // plain division: 743 gives 755 / 252 = 2 columns, 744 gives 756 / 252 = 3. The lower
        // limit of 1 covers a grid narrower than one card.
        const int columns = std::max(1, (width() + gridSpacing) / (intentMinWidth + gridSpacing));
        // The cards are moved on the next turn of the event loop, not while the layout is still
        // handling this resize. With the grid as context, the call is dropped if the grid is
        // destroyed first.
        if (columns != m_columns)
            QTimer::singleShot(0, this, [this, columns] { relayout(columns); });
    }

private:
    // Takes every card out and puts it back in the order of m_cards. Removing a card from the
    // layout neither deletes it nor changes its parent.
    void relayout(int columns)
    {
        m_columns = columns;
        for (QWidget* card : m_cards)
            m_grid->removeWidget(card);
        // A QGridLayout keeps its column count after the columns are emptied. Going from 4 columns
        // to 3, the fourth would keep its stretch and hold a share of the width with nothing in
        // it.
        for (int c = 0; c < m_grid->columnCount(); ++c)
            m_grid->setColumnStretch(c, 0);
        // Fills row by row: with 4 columns, card 5 lands in row 1, column 1.
        for (int i = 0; i < m_cards.size(); ++i)
            m_grid->addWidget(m_cards[i], i / columns, i % columns);
        for (int c = 0; c < columns; ++c)
            m_grid->setColumnStretch(c, 1);
    }

    QGridLayout* m_grid;
    QList<QWidget*> m_cards;
    // 0 until the first layout, so the first resize always differs and lays the cards out if none
    // has been added yet.
    int m_columns = 0;
};

// The "Nothing needs your attention." box.
class AllClearBox : public QORPlate {
public:
    AllClearBox() : QORPlate([] { return QORTheme::success().color(0.07); }, {}, 12)
    {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(13, 13, 13, 13);
        row->setSpacing(9);
        auto* check = new HomeSymbol(18, 15);
        check->set(QStringLiteral("checkmark.circle.fill"), QORTheme::successTint());
        row->addWidget(check);
        row->addWidget(new QORLabel(QStringLiteral("Nothing needs your attention."), QORType::callout(),
                                    QORTheme::textSecondary()));
        row->addStretch(1);
        // The fill comes from a function that asks the theme for its colour, so the box repaints
        // when the appearance changes.
        connect(&QORAppearanceState::instance(), &QORAppearanceState::changed, this,
                qOverload<>(&QWidget::update));
    }
};

// The palette hint: a plain button of a symbol and one line.
class HintButton : public QAbstractButton {
public:
    explicit HintButton(const QString& text)
    {
        // The label draws the text; the button holds it too, so that assistive technology has a
        // name to read.
        setText(text);
        setCursor(Qt::PointingHandCursor);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 4, 0, 4);
        row->setSpacing(8);
        auto* symbol = new HomeSymbol(14, 12);
        symbol->set(QStringLiteral("magnifyingglass"), QORTheme::textSecondary());
        row->addWidget(symbol);
        auto* label = new QORLabel(text, QORType::textStyle(QORTextStyle::caption), QORTheme::textSecondary());
        passClicksThrough(label);
        row->addWidget(label);
        row->addStretch(1);
    }

protected:
    // The child widgets draw everything. The override is still required, because QAbstractButton
    // leaves paintEvent pure virtual.
    void paintEvent(QPaintEvent*) override {}
};

// Colours the box of an attention row; levelTint below colours its symbol. The two differ for
// urgent and attention and are both the accent for info.
const QORDynamicColor& levelColor(HomeStatus::Level level)
{
    switch (level) {
    case HomeStatus::Level::urgent:
        return QORTheme::danger();
    case HomeStatus::Level::attention:
        return QORTheme::warning();
    case HomeStatus::Level::info:
        // Falls to the return after the switch, which also gives a result for a value outside the
        // enum.
        break;
    }
    return QORTheme::accent();
}

const QORDynamicColor& levelTint(HomeStatus::Level level)
{
    switch (level) {
    case HomeStatus::Level::urgent:
        return QORTheme::dangerTint();
    case HomeStatus::Level::attention:
        return QORTheme::warningTint();
    case HomeStatus::Level::info:
        break;
    }
    return QORTheme::accent();
}

QFont semibold15()
{
    return QORType::system(15, QFont::DemiBold);
}

} // namespace

// ---- HomeTile ---------------------------------------------------------------

HomeTile::HomeTile(Kind kind, QWidget* parent)
    : QAbstractButton(parent), m_kind(kind), m_tint(QORTheme::accent())
{
    setCursor(Qt::PointingHandCursor);
    // Without tracking, moves arrive only while a button is held, and mouseMoveEvent could not
    // light a tile that appeared under a resting pointer.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_title = new QORLabel({}, semibold15(), QORTheme::textPrimary());
    m_detail = new QORLabel({}, QORType::textStyle(QORTextStyle::caption), QORTheme::textSecondary());
    m_detail->setWrapping(true);
    passClicksThrough(m_title);
    passClicksThrough(m_detail);
    m_chevron = new HomeSymbol(12, 11);
    m_chevron->set(QStringLiteral("chevron.right"), QORTheme::textSecondary());

    m_outer = new QVBoxLayout(this);
    if (kind == Kind::intent) {
        // Icon tile, title and a two-line detail, one above the other.
        // Two spare points above the box let a hovered card rise into them.
        m_outer->setContentsMargins(14, 16, 14, 14);
        m_outer->setSpacing(8);
        m_symbol = new HomeSymbol(30, 15);
        // Replaces the 30 by 18 slot set by the constructor with a square. paintEvent uses this
        // widget's geometry as the icon tile, so its size is the size of that tile.
        m_symbol->setFixedSize(30, 30);
        m_outer->addWidget(m_symbol);
        m_outer->addWidget(m_title);
        const QFontMetrics fm(m_detail->font());
        // Two lines are reserved even when the text fills one, so the cards keep the same height
        // as their widths change. A third line would be cut off.
        m_detail->setFixedHeight(fm.lineSpacing() * 2);
        m_detail->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        m_outer->addWidget(m_detail);
        m_chevron->hide();
    } else {
        m_outer->setContentsMargins(13, 13, 13, 13);
        auto* row = new QHBoxLayout;
        row->setSpacing(11);
        m_symbol = new HomeSymbol(20, 15);
        auto* text = new QVBoxLayout;
        if (kind == Kind::resume) {
            // The caption line sits above the title here.
            row->setAlignment(Qt::AlignVCenter);
            text->setSpacing(1);
            text->addWidget(m_detail);
            text->addWidget(m_title);
            row->addWidget(m_symbol, 0, Qt::AlignVCenter);
        } else {
            text->setSpacing(2);
            text->addWidget(m_title);
            text->addWidget(m_detail);
            // Top alignment keeps the symbol beside the title when the detail wraps onto more
            // lines.
            row->addWidget(m_symbol, 0, Qt::AlignTop);
        }
        // The text takes all the spare width, which pushes the chevron to the right edge.
        row->addLayout(text, 1);
        row->addSpacing(8);
        row->addWidget(m_chevron, 0, kind == Kind::resume ? Qt::AlignVCenter : Qt::AlignTop);
        m_outer->addLayout(row);
    }
    connect(&QORAppearanceState::instance(), &QORAppearanceState::changed, this, qOverload<>(&QWidget::update));
}

// The labels and symbols serve as the record of what was last set. The chevron is compared by
// isHidden, which reflects the last setVisible even while the page is off screen; isVisible would
// be false there and make each call look like a change.
void HomeTile::setContent(const QString& symbol, const QString& title, const QString& detail, bool chevron)
{
    // Refreshes set the same content again and again (a free-space reading
    // that moved by a few bytes): an unchanged tile is not repainted.
    if (symbol == m_symbol->symbol() && title == m_title->text() && detail == m_detail->text() &&
        (m_kind == Kind::intent || m_chevron->isHidden() != chevron))
        return;
    // The symbol keeps the tint given to it by setTint.
    m_symbol->set(symbol, m_symbol->tint());
    m_title->setText(title);
    m_detail->setText(detail);
    if (m_kind != Kind::intent)
        m_chevron->setVisible(chevron);
    // The tile never sets the button's own text, so its title has to be passed on as the
    // accessible name.
    setAccessibleName(title);
    update();
}

// Passes the current symbol name back with the new tint, as setContent passes the tint back with
// the new name, so the two can be called in either order.
void HomeTile::setTint(const QORDynamicColor& tint, const QORDynamicColor& symbolTint)
{
    if (tint == m_tint && symbolTint == m_symbol->tint())
        return;
    m_tint = tint;
    m_symbol->set(m_symbol->symbol(), symbolTint);
    update();
}

// The top and bottom margins add up to 30 in both states, so the card's size hint stays the same
// and the grid does not move. paintEvent shifts the box by the same two points, keeping box and
// contents together.
void HomeTile::setHovered(bool hovered)
{
    if (m_hovered == hovered)
        return;
    m_hovered = hovered;
    if (m_kind == Kind::intent) {
        // A hovered card rises by two points.
        m_outer->setContentsMargins(14, hovered ? 14 : 16, 14, hovered ? 16 : 14);
    }
    update();
}

QString HomeTile::title() const
{
    return m_title->text();
}

QString HomeTile::detail() const
{
    return m_detail->text();
}

bool HomeTile::showsChevron() const
{
    return m_kind != Kind::intent && !m_chevron->isHidden();
}

namespace {

// Where the pointer is. Each reading waits for the display server, so the
// tiles shown together share one per turn of the event loop.
QPoint pointerThisTurn()
{
    // Shared without a lock, so this is for the GUI thread only.
    static std::optional<QPoint> known;
    if (!known) {
        known = QCursor::pos();
        // Clears the reading on the next turn, so tiles shown later do not compare against an old
        // position.
        QTimer::singleShot(0, qApp, [] { known.reset(); });
    }
    return *known;
}

} // namespace

void HomeTile::showEvent(QShowEvent* event)
{
    QAbstractButton::showEvent(event);
    // Read after the window has been drawn: read here, the first window
    // would wait for the display server once per tile before it could show.
    m_pointerWhenShown.reset();
    // An enter event can come before this call and take the reading itself; the check leaves that
    // one in place.
    QTimer::singleShot(0, this, [this] {
        if (!m_pointerWhenShown)
            m_pointerWhenShown = pointerThisTurn();
    });
}

// Shown with the pointer at 400, 300, an enter at 400, 300 is ignored and m_pointerIn stays false,
// so the next move reports the hover. An enter at 401, 300 reports it at once. The reading lasts
// until the next showing, so a later enter at exactly that point also waits for a move.
void HomeTile::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    // If the enter comes before the deferred reading, the position is taken now; the comparison
    // below needs a value.
    if (!m_pointerWhenShown)
        m_pointerWhenShown = pointerThisTurn();
    if (event->globalPosition().toPoint() == *m_pointerWhenShown)
        return; // the page appeared under the pointer; the first move lights it
    m_pointerIn = true;
    if (onHover)
        onHover(true);
}

void HomeTile::mouseMoveEvent(QMouseEvent* event)
{
    QAbstractButton::mouseMoveEvent(event);
    // Reports once per visit: further moves find m_pointerIn set until the pointer leaves.
    if (!m_pointerIn) {
        m_pointerIn = true;
        if (onHover)
            onHover(true);
    }
}

void HomeTile::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    m_pointerIn = false;
    // Sent even if no hover was reported; HomeView::setHovered ignores a leave from a card that is
    // not the hovered one.
    if (onHover)
        onHover(false);
}

void HomeTile::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side, the 1 px outline runs along pixel centres and is not clipped
    // at the widget's edge.
    QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The box is two points shorter than the widget: the gap is above it at rest and below it when
    // hovered, so it moves without changing size.
    if (m_kind == Kind::intent)
        box.adjust(0, m_hovered ? 0 : 2, 0, m_hovered ? -2 : 0);
    QPainterPath shape;
    shape.addRoundedRect(box, 12, 12);
    switch (m_kind) {
    case Kind::attention:
        p.fillPath(shape, m_tint.color(0.10));
        p.setPen(QPen(m_tint.color(0.30), 1));
        break;
    case Kind::resume:
        p.fillPath(shape, QORTheme::surface().color());
        p.setPen(QPen(QORTheme::border().color(), 1));
        break;
    case Kind::intent: {
        p.fillPath(shape, QORTheme::surface().color());
        // The tint is laid over the surface fill and doubles in strength on hover, from 0.07 to
        // 0.14.
        p.fillPath(shape, m_tint.color(m_hovered ? 0.14 : 0.07));
        p.setPen(QPen(m_hovered ? m_tint.color(0.6) : QORTheme::border().color(), 1));
        // The icon tile behind the symbol.
        const QRectF tile = QRectF(m_symbol->geometry());
        // Because the rectangle comes from the symbol's place in the layout, the icon tile rises
        // with the card when setHovered swaps the margins.
        QPainterPath tilePath;
        tilePath.addRoundedRect(tile, 8, 8);
        p.fillPath(tilePath, m_tint.color(0.18));
        break;
    }
    }
    // Drawn after the fills so they do not cover the outline. No brush is set, so this strokes the
    // path without filling it again.
    p.drawPath(shape);
}

// ---- HomeView ---------------------------------------------------------------

const QList<HomeView::Intent>& HomeView::intents()
{
    // The order here is the order in the grid. The id names the card and must be unique, as
    // m_intentCards is keyed by it; the workspace is a separate value, so "images" opens "images"
    // but "subtitles" opens "media" at the segment "subtitles.live". Entries without a segment
    // pass none to the router.
    static const QList<Intent> table = {
        {QStringLiteral("images"), QStringLiteral("Fix an image"),
         QStringLiteral("Crop, resize, convert HEIC, strip GPS, grab its text."),
         QStringLiteral("photo.on.rectangle.angled"), false, QStringLiteral("images"), std::nullopt},
        {QStringLiteral("media"), QStringLiteral("Grab or convert media"),
         QStringLiteral("Download a video, make an mp3, trim or compress a clip."), QStringLiteral("arrow.down.circle"),
         false, QStringLiteral("media"), std::nullopt},
        {QStringLiteral("files"), QStringLiteral("Tame some files"),
         QStringLiteral("Rename a batch safely, merge PDFs, zip or unzip, fix titles."), QStringLiteral("folder"),
         false, QStringLiteral("files"), std::nullopt},
        {QStringLiteral("subtitles"), QStringLiteral("Understand a video"),
         QStringLiteral("Live subtitles for what's playing, or an .srt from a file."),
         QStringLiteral("waveform.badge.mic"), false, QStringLiteral("media"), QStringLiteral("subtitles.live")},
        {QStringLiteral("system"), QStringLiteral("Clean up my computer"),
         QStringLiteral("Free up space safely, check drive health, watch live vitals."), QStringLiteral("gauge"), false,
         QStringLiteral("system"), std::nullopt},
        {QStringLiteral("text"), QStringLiteral("Work with text"),
         QStringLiteral("Clean up a list, compare two versions, hash some text, make a password."),
         QStringLiteral("textformat"), false, QStringLiteral("text-and-data"), std::nullopt},
        {QStringLiteral("clipboard"), QStringLiteral("Find what I copied"),
         QStringLiteral("Search clipboard history. Passwords never recorded."), QStringLiteral("doc.on.clipboard"),
         false, QStringLiteral("clipboard"), std::nullopt},
        {QStringLiteral("backup"), QStringLiteral("Back up my work"),
         QStringLiteral("Mirror a folder to the cloud. Deletions stay recoverable."),
         QStringLiteral("externaldrive.badge.icloud"), true, QStringLiteral("backup"), std::nullopt},
    };
    return table;
}

const QList<HomeView::WorkspaceLabel>& HomeView::workspaceLabels()
{
    // resumeTarget looks workspaces up here, so one missing from this table gets no resume card.
    static const QList<WorkspaceLabel> table = {
        {"media", "Media", "arrow.down.circle"},         {"images", "Images", "photo.on.rectangle.angled"},
        {"files", "Files", "folder"},                    {"text-and-data", "Text", "textformat"},
        {"clipboard", "Clipboard", "doc.on.clipboard"},  {"backup", "Backup", "externaldrive.badge.icloud"},
        {"system", "System", "gauge"},
    };
    return table;
}

QString HomeView::greeting(int hour)
{
    if (hour >= 5 && hour <= 11)
        return QStringLiteral("Good morning");
    if (hour >= 12 && hour <= 16)
        return QStringLiteral("Good afternoon");
    if (hour >= 17 && hour <= 21)
        return QStringLiteral("Good evening");
    // Reached for 22, 23 and 0 to 4, and also for the -1 that an invalid QTime gives as its hour.
    return QStringLiteral("Working late");
}

QString HomeView::dateLine(const QDate& date)
{
    // Day and month names follow the default locale; in English the result looks like "TUESDAY 4
    // MARCH".
    return QLocale().toString(date, QStringLiteral("dddd d MMMM")).toUpper();
}

// Works from its arguments alone. No workspace, "home" and an id that is not in the label table
// all give nothing, which hides the card.
std::optional<HomeView::ResumeTarget> HomeView::resumeTarget(const std::optional<QString>& workspaceID,
                                                             const QHash<QString, QString>& segmentSelections)
{
    if (!workspaceID || *workspaceID == QLatin1String("home"))
        return std::nullopt;
    for (const WorkspaceLabel& label : workspaceLabels()) {
        if (*workspaceID != QLatin1String(label.workspaceID))
            continue;
        ResumeTarget target{QString::fromUtf8(label.title), QString::fromUtf8(label.systemImage), *workspaceID,
                            std::nullopt};
        // Looked up with constFind so that a workspace without a stored selection leaves the
        // segment unset, rather than set to an empty string.
        const auto found = segmentSelections.constFind(*workspaceID);
        if (found != segmentSelections.constEnd())
            target.segmentID = *found;
        return target;
    }
    return std::nullopt;
}

QString HomeView::paletteHint()
{
    return QStringLiteral("Press Ctrl+K and type what you want to do \u2014 \u201Cunzip\u201D, \u201Cshrink\u201D, "
                          "\u201Cbackup\u201D.");
}

// The router, backups, files, tools and telemetry pointers are used without a check and must be
// set and outlive the page. The queue, resume, now and openSettings members may be empty.
HomeView::HomeView(Sources sources, QWidget* parent) : QWidget(parent), m_sources(std::move(sources))
{
    if (!m_sources.now)
        m_sources.now = [] { return QDateTime::currentDateTime(); };

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    // The page inset is 16; the column's own 12 make the 28 of this page.
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(20);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* page = new QORScrollingPage(content, columnMaxWidth);
    // On a wide window the column sits in the middle rather than leaving the
    // whole right side empty.
    page->centreColumn();
    outer->addWidget(page);

    auto* header = new QVBoxLayout;
    header->setContentsMargins(0, 6, 0, 0);
    header->setSpacing(5);
    QFont dateFont = QORType::system(11, QFont::DemiBold);
    dateFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    m_date = new QORLabel({}, dateFont, QORTheme::textSecondary());
    header->addWidget(m_date);
    m_greeting = new GradientText(QString(), QORTheme::font(QORFontDesign::rounded, 30, QFont::DemiBold), [] {
        return std::pair{QORTheme::accent().color(), QORTheme::accent().color(0.6)};
    });
    header->addWidget(m_greeting);
    column->addLayout(header);

    auto* attention = new QWidget;
    m_attentionLayout = new QVBoxLayout(attention);
    m_attentionLayout->setContentsMargins(0, 0, 0, 0);
    m_attentionLayout->setSpacing(8);
    m_allClear = new AllClearBox;
    // Stays at index 0 of this layout even while hidden; updateAttention counts on that when it
    // puts row i at index i + 1.
    m_attentionLayout->addWidget(m_allClear);
    column->addWidget(attention);

    m_resume = new HomeTile(HomeTile::Kind::resume);
    m_resume->setTint(QORTheme::accent(), QORTheme::accent());
    m_resume->hide();
    // The target is worked out again at the click, so the card opens what the tracker and the
    // router hold at that moment.
    connect(m_resume, &QAbstractButton::clicked, this, [this] {
        const auto target =
            resumeTarget(m_sources.resume ? m_sources.resume->workspaceID() : std::nullopt,
                         m_sources.router->segmentSelections());
        if (target)
            m_sources.router->open(target->workspaceID, target->segmentID);
    });
    column->addWidget(m_resume);

    auto* intentsBlock = new QVBoxLayout;
    intentsBlock->setSpacing(12);
    QFont headingFont = QORType::system(12, QFont::DemiBold);
    headingFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    intentsBlock->addWidget(new QORLabel(QStringLiteral("Or start something"), headingFont, QORTheme::textSecondary()));
    auto* grid = new IntentGrid;
    for (const Intent& intent : intents()) {
        auto* card = new HomeTile(HomeTile::Kind::intent);
        const QORDynamicColor& tint = intent.successTint ? QORTheme::success() : QORTheme::accent();
        card->setTint(tint, tint);
        card->setContent(intent.systemImage, intent.title, intent.detail, false);
        const QString id = intent.id;
        // The tile only reports; the page decides which card is lit, so that no two are lit
        // together.
        card->onHover = [this, id](bool entered) { setHovered(id, entered); };
        connect(card, &QAbstractButton::clicked, this, [this, intent] {
            m_sources.router->open(intent.workspaceID, intent.segmentID);
        });
        m_intentCards.insert(intent.id, card);
        grid->add(card);
    }
    intentsBlock->addWidget(grid);
    column->addLayout(intentsBlock);

    m_paletteButton = new HintButton(paletteHint());
    connect(m_paletteButton, &QAbstractButton::clicked, this, [this] { m_sources.router->setPaletteOpen(true); });
    column->addWidget(m_paletteButton);

    // Whatever the page reads may change; the page follows, once per turn.
    connect(m_sources.router, &WorkspaceRouter::selectedWorkspaceChanged, this, &HomeView::scheduleRefresh);
    connect(m_sources.router, &WorkspaceRouter::segmentSelectionsChanged, this, &HomeView::scheduleRefresh);
    connect(m_sources.backups, &BackupJobStore::jobsChanged, this, &HomeView::scheduleRefresh);
    connect(m_sources.backups, &BackupJobStore::outcomesChanged, this, &HomeView::scheduleRefresh);
    connect(m_sources.backups, &BackupJobStore::expectationsChanged, this, &HomeView::scheduleRefresh);
    connect(m_sources.files, &FileDownloadManager::itemsChanged, this, &HomeView::scheduleRefresh);
    connect(m_sources.tools, &ToolSetupModel::rowsChanged, this, &HomeView::scheduleRefresh);
    if (m_sources.queue)
        connect(m_sources.queue.get(), &QueueViewModel::itemsChanged, this, &HomeView::scheduleRefresh);
    // The page listens to its own signal, so a reading from refreshStorage and one from the hub
    // take the same way to a refresh.
    connect(this, &HomeView::storageChanged, this, &HomeView::scheduleRefresh);
    connect(m_sources.telemetry, &TelemetryHub::homeStorageChanged, this, [this] {
        // Stored before the signal goes out, so whoever handles it already finds the new reading
        // in storage().
        m_storage = m_sources.telemetry->homeStorage();
        Q_EMIT storageChanged();
    });

    // Called directly rather than scheduled, so the page has its texts and rows before it is first
    // shown.
    refresh();
}

HomeView::~HomeView() = default;

void HomeView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Once per showing: the disk items reflect the volume as it was then.
    refreshStorage();
}

void HomeView::refreshStorage()
{
    // The hub's reading as it stands, then its fresh one when that differs.
    m_storage = m_sources.telemetry->homeStorage();
    // Sent even when the reading is the same as before, so each showing also brings the date and
    // greeting up to date.
    Q_EMIT storageChanged();
    m_sources.telemetry->refreshHomeStorage();
}

// Adds the file downloads and the queue's active items; without a queue the first number stands
// alone.
int HomeView::activeDownloads() const
{
    int count = m_sources.files->activeItems();
    if (m_sources.queue) {
        for (const DownloadItem& item : m_sources.queue->items())
            count += item.state.isActive() ? 1 : 0;
    }
    return count;
}

// Collects everything afresh from the stores on each call and leaves the choice of items to
// HomeStatus::items.
QList<HomeStatus::Item> HomeView::attentionItems() const
{
    const HomeStatus::Backups backups = HomeStatus::gatherBackups(*m_sources.backups, QDateTime::currentDateTimeUtc());
    QStringList missing;
    for (const ToolSetupModel::Row& row : m_sources.tools->rows()) {
        if (row.status.kind == ToolSetupModel::Status::Kind::missing)
            missing.append(row.tool.displayName);
    }
    // Keeps its default values while no reading has arrived.
    HomeStatus::Storage storage;
    if (m_storage) {
        storage.freeBytes = m_storage->freeBytes;
        storage.totalBytes = m_storage->totalBytes;
    }
    QList<HomeStatus::OutdatedTool> outdated;
    for (const auto& [tool, note] : m_sources.tools->outdatedTools())
        outdated.append({tool.id, tool.displayName, note});
    return HomeStatus::items(backups, activeDownloads(), missing, storage, outdated);
}

// Several signals in one turn, such as a burst of download changes, end in a single refresh.
void HomeView::scheduleRefresh()
{
    m_refreshLater.request();
}

void HomeView::refresh()
{
    // The clock is read once, so the date and the greeting cannot fall on different sides of
    // midnight.
    const QDateTime now = m_sources.now();
    m_date->setText(dateLine(now.date()));
    m_greeting->setText(greeting(now.time().hour()));
    updateAttention();
    updateResume();
}

// Rows are kept across refreshes and matched by item id: rows whose id is gone are dropped, known
// ones updated in place, new ones created. A row therefore keeps its hover and focus state while
// its text changes.
void HomeView::updateAttention()
{
    const QList<HomeStatus::Item> items = attentionItems();
    // The click handlers look their item up in this list, so it has to match the rows on screen.
    m_shownItems = items;
    m_allClear->setVisible(items.isEmpty());

    QSet<QString> wanted;
    for (const HomeStatus::Item& item : items)
        wanted.insert(item.id);
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (!wanted.contains(it.key())) {
            m_attentionLayout->removeWidget(it.value());
            // Deletion waits for the event loop, so an event still being handled for the row can
            // finish.
            it.value()->deleteLater();
            // erase returns the next entry, so the loop must not advance as well.
            it = m_rows.erase(it);
        } else {
            ++it;
        }
    }
    for (int i = 0; i < items.size(); ++i) {
        const HomeStatus::Item& item = items[i];
        // value() gives a null pointer for an unknown id. Ids must be unique in the list, as two
        // items with the same id would share one row.
        HomeTile* row = m_rows.value(item.id);
        if (!row) {
            row = new HomeTile(HomeTile::Kind::attention);
            const QString id = item.id;
            // Captures the id and not the item: the row outlives this refresh, and the item may
            // lead elsewhere by the time of the click.
            connect(row, &QAbstractButton::clicked, this, [this, id] {
                for (const HomeStatus::Item& shown : m_shownItems) {
                    if (shown.id != id)
                        continue;
                    // A workspace takes precedence; the settings pane is tried only for an item
                    // without one.
                    if (shown.workspaceID)
                        m_sources.router->open(*shown.workspaceID, shown.segmentID);
                    else if (shown.settingsPane && m_sources.openSettings)
                        m_sources.openSettings(*shown.settingsPane);
                }
            });
            m_rows.insert(item.id, row);
        }
        row->setTint(levelColor(item.level), levelTint(item.level));
        // Mirrors the conditions of the click handler. An item with neither a workspace nor a
        // usable settings pane becomes a disabled row with no chevron and an arrow cursor.
        const bool leads = item.workspaceID.has_value() || (item.settingsPane && m_sources.openSettings);
        row->setContent(item.systemImage, item.title, item.detail, leads);
        row->setEnabled(leads);
        row->setCursor(leads ? Qt::PointingHandCursor : Qt::ArrowCursor);
        // Keep the rows in the list's order, after the all-clear box; a row
        // already in its place is left there, or every refresh lays the page out.
        if (m_attentionLayout->indexOf(row) != i + 1) {
            // With A at 1 and B at 2, a new order of B, A finds B at 2 instead of 1 and moves it
            // there; A slides to 2 and is left alone. A new row has index -1, so it is always
            // inserted, and removing it first does nothing.
            m_attentionLayout->removeWidget(row);
            m_attentionLayout->insertWidget(i + 1, row);
        }
        // Before the page is first shown a row is shown along with it, and
        // showing it alone would lay it out once more for nothing.
        if (isVisible())
            row->show();
    }
}

void HomeView::updateResume()
{
    // The same lookup as in the card's click handler, so the card names the workspace that a click
    // would open.
    const auto target = resumeTarget(m_sources.resume ? m_sources.resume->workspaceID() : std::nullopt,
                                     m_sources.router->segmentSelections());
    if (!target) {
        m_resume->hide();
        return;
    }
    m_resume->setContent(target->systemImage, target->title, QStringLiteral("Carry on where you left off"), true);
    m_resume->show();
}

void HomeView::setHovered(const QString& id, bool entered)
{
    // Leaving one card and entering the next may be reported in either order. If "media" is
    // entered before "images" is left, the late leave does not match the hovered id and "media"
    // stays lit.
    if (entered)
        m_hoveredID = id;
    else if (m_hoveredID == id)
        m_hoveredID.reset();
    // Every card is told, so the one lit before goes dark; cards whose state is unchanged return
    // at once. With no hovered id the comparison is false for each key.
    for (auto it = m_intentCards.begin(); it != m_intentCards.end(); ++it)
        it.value()->setHovered(m_hoveredID == it.key());
}

QString HomeView::greetingText() const
{
    return m_greeting->text();
}

QString HomeView::dateText() const
{
    return m_date->text();
}
