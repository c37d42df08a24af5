/*
 * Builds the colour page and keeps it showing what ColorToolsState holds. Input flows one way: a
 * sampled colour, a swatch click or a dropped file goes to the state, its changed() signal runs
 * refresh(), and refresh() rewrites the format texts, headings and swatch rows. Only the "Copied"
 * mark is kept in the view itself, where a timer clears it. The constructor creates all the
 * widgets before it connects the signal and calls refresh(), which uses them without null checks.
 */
#include "Generators/UI/ColorToolsView.h"

#include "Generators/ColorToolsState.h"
#include "Generators/UI/GeneratorWidgets.h"
#include "Generators/UI/ScreenColorPicker.h"
#include "OS/ColorSampler.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORCard.h"
#include "SharedUI/QORDropZone.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORPageHeader.h"
#include "SharedUI/QORPageLayouts.h"
#include "SharedUI/QORTheme.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>

namespace {

// Reads the selected colour at paint time, so a change needs only update(). It holds a reference,
// so the state must outlive it.
class Swatch : public QWidget {
public:
    explicit Swatch(ColorToolsState& state) : m_state(state) { setFixedHeight(64); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const RGBValue c = m_state.selected();
        QPainterPath path;
        // The half-pixel inset centres the 1-pixel outline on whole pixels, so it stays sharp and
        // is not cut off at the widget's edge.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        painter.fillPath(path, QColor::fromRgbF(float(c.r), float(c.g), float(c.b)));
        painter.setPen(QPen(QORTheme::border().color(), 1));
        painter.drawPath(path);
    }

private:
    ColorToolsState& m_state;
};

// The label is returned without a parent; adding it to a card's layout gives it one.
QORLabel* sectionHeading(const QString& text)
{
    QFont font = QORType::sectionLabel();
    font.setBold(true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    auto* label = new QORLabel(text, font, QORTheme::textSecondary());
    label->setContentsMargins(0, 4, 0, 0);
    return label;
}

// The order matters: formats(), m_values and m_copyButtons are matched to these labels by index,
// so a new label needs its entry at the same place in formats().
const QStringList formatLabels = {QStringLiteral("HEX"), QStringLiteral("RGB"), QStringLiteral("OKLCH"),
                                  QStringLiteral("SWIFT")};

} // namespace

ColorToolsView::ColorToolsView(ColorToolsState& state, QWidget* parent)
    : QWidget(parent), m_state(state), m_sampler(new os::ColorSampler(this))
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    column->addWidget(new QORPageHeader(
        QStringLiteral("Color"),
        QStringLiteral("Pick a colour from anywhere on screen, or pull a palette out of an image."),
        QStringLiteral("eyedropper")));

    auto* row = new QHBoxLayout;
    row->setSpacing(14);
    auto* colorCard = new QORCard(QStringLiteral("Color"), QStringLiteral("paintpalette"));
    colorCard->body()->setSpacing(12);
    m_swatch = new Swatch(m_state);
    colorCard->body()->addWidget(m_swatch);
    for (const QString& label : formatLabels) {
        auto* panel = new GeneratorValuePanel;
        auto* line = new QHBoxLayout(panel);
        line->setContentsMargins(9, 9, 9, 9);
        line->setSpacing(10);
        QFont labelFont = QORType::sectionLabel();
        labelFont.setBold(true);
        labelFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
        auto* name = new QORLabel(label, labelFont, QORTheme::textSecondary());
        name->setFixedWidth(48);
        line->addWidget(name);
        auto* value = new QORLabel({}, QORTheme::monoCallout(), QORTheme::textPrimary());
        value->setObjectName(QStringLiteral("formatValue"));
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        line->addWidget(value, 1);
        line->addSpacing(8);
        auto* copy = new QORButton(QORButtonStyle::secondary, QStringLiteral("Copy"));
        copy->setObjectName(QStringLiteral("copy") + label);
        // The text is read from the label at click time, so the button copies the colour shown
        // then, not the one from when the page was built.
        connect(copy, &QPushButton::clicked, this, [this, value, label] { copyValue(value->text(), label); });
        line->addWidget(copy);
        // Appended in step, so index i means the same format in both lists.
        m_values.append(value);
        m_copyButtons.append(copy);
        colorCard->body()->addWidget(panel);
    }
    m_paletteHeading = sectionHeading(QStringLiteral("PALETTE"));
    colorCard->body()->addWidget(m_paletteHeading);
    m_paletteRow = new QWidget;
    m_paletteRow->setObjectName(QStringLiteral("paletteRow"));
    // Passing the widget installs the layout on it. It stays empty here, but must exist because
    // refresh() fetches it through layout() and fills it.
    new QHBoxLayout(m_paletteRow);
    colorCard->body()->addWidget(m_paletteRow);
    m_historyHeading = sectionHeading(QStringLiteral("HISTORY"));
    colorCard->body()->addWidget(m_historyHeading);
    m_historyRow = new QWidget;
    m_historyRow->setObjectName(QStringLiteral("historyRow"));
    new QHBoxLayout(m_historyRow);
    colorCard->body()->addWidget(m_historyRow);
    row->addWidget(colorCard, 1, Qt::AlignTop);

    auto* pickCard = new QORCard(QStringLiteral("Pick"), QStringLiteral("scope"));
    pickCard->setFixedWidth(300);
    pickCard->body()->setSpacing(12);
    auto* pick = new QORButton(QORButtonStyle::primary, QStringLiteral("Pick from screen"));
    pick->setObjectName(QStringLiteral("pickButton"));
    pick->setSymbolName(QStringLiteral("eyedropper"));
    pick->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(pick, &QPushButton::clicked, this, &ColorToolsView::pickFromScreen);
    pickCard->body()->addWidget(pick);
    auto* hint = GeneratorWidgets::caption(
        QStringLiteral("Click any pixel in any app — the value lands in every format at once."), true);
    hint->setAlignment(Qt::AlignHCenter);
    pickCard->body()->addWidget(hint);
    auto* drop = new QORDropZone(QStringLiteral("Drop an image for its palette"),
                                 QStringLiteral("The main colours are pulled out and added below."),
                                 QStringLiteral("photo"));
    drop->setObjectName(QStringLiteral("paletteDrop"));
    drop->setOnDrop([this](const QList<QUrl>& urls) { handleDrop(urls); });
    pickCard->body()->addWidget(drop);
    // Why the last image gave no palette; the palette above stays as it was.
    m_paletteError = new QORLabel({}, QORType::caption(), QORTheme::dangerTint());
    m_paletteError->setObjectName(QStringLiteral("paletteError"));
    m_paletteError->setAlignment(Qt::AlignHCenter);
    m_paletteError->setWordWrap(true);
    pickCard->body()->addWidget(m_paletteError);
    row->addWidget(pickCard, 0, Qt::AlignTop);
    column->addLayout(row);
    column->addStretch(1);

    QORScrollingPage::fill(this, content, 940);

    connect(&m_state, &ColorToolsState::changed, this, &ColorToolsView::refresh);
    connect(m_sampler, &os::ColorSampler::finished, this, [this](std::optional<QColor> color) {
        // A cancelled or invalid pick leaves the selection as it was. A colour held in another
        // model is turned into RGB before its components are read.
        if (color && color->isValid()) {
            const QColor srgb = color->toRgb();
            m_state.select({srgb.redF(), srgb.greenF(), srgb.blueF()});
        }
    });
    // When the sampler cannot serve the request, ScreenColorPicker takes over and its colour ends
    // in the same select() call.
    connect(m_sampler, &os::ColorSampler::unavailable, this, [this] {
        // The guarded pointer becomes null if the page is destroyed before the picker answers, so
        // a late answer is dropped.
        QPointer<ColorToolsView> self(this);
        ScreenColorPicker::pick(this, [self](std::optional<QColor> color) {
            if (self && color && color->isValid())
                self->m_state.select({color->redF(), color->greenF(), color->blueF()});
        });
    });
    // The state can outlive a page, so a new page starts from whatever colour, palette and history
    // it already holds.
    refresh();
}

// Lightness is a fraction printed as a whole percentage: l 0.628, c 0.258 and h 29.2 give
// "oklch(63% 0.258 29)". asprintf() ignores the user's locale, so the decimal mark stays a point.
QList<std::pair<QString, QString>> ColorToolsView::formats() const
{
    const RGBValue c = m_state.selected();
    const ColorMath::OKLCH o = ColorMath::oklch(c);
    return {{formatLabels[0], ColorMath::hex(c)},
            {formatLabels[1], ColorMath::rgbString(c)},
            {formatLabels[2], QString::asprintf("oklch(%.0f%% %.3f %.0f)", o.l * 100, o.c, o.h)},
            {formatLabels[3], QString::asprintf("Color(red: %.3f, green: %.3f, blue: %.3f)", c.r, c.g, c.b)}};
}

// Rewrites the whole page from the state without comparing it to what was shown, so it may be
// called at any time after construction.
void ColorToolsView::refresh()
{
    const auto values = formats();
    for (qsizetype i = 0; i < values.size(); ++i)
        m_values[i]->setText(values[i].second);
    m_swatch->update();
    // With a source named "photo.png" the heading reads "PALETTE · photo.png"; without one it is
    // the bare word. Heading and row are hidden while the palette is empty.
    const auto source = m_state.paletteSource();
    m_paletteHeading->setText(source ? QStringLiteral("PALETTE · ") + *source : QStringLiteral("PALETTE"));
    m_paletteHeading->setVisible(!m_state.palette().isEmpty());
    m_paletteRow->setVisible(!m_state.palette().isEmpty());
    const auto error = m_state.paletteError();
    m_paletteError->setText(error.value_or(QString()));
    m_paletteError->setVisible(error.has_value());
    m_historyHeading->setVisible(!m_state.history().isEmpty());
    m_historyRow->setVisible(!m_state.history().isEmpty());
    // No maximum width is passed, so the palette swatches share the full width of the row.
    fillSwatches(qobject_cast<QHBoxLayout*>(m_paletteRow->layout()), m_state.palette(), 44);
    // History swatches keep a swatch's shape however few there are: one
    // stretched across the card read as an empty field.
    fillSwatches(qobject_cast<QHBoxLayout*>(m_historyRow->layout()), m_state.history(), 26, 44);
    refreshCopyButtons();
}

// Serves both rows. A maxWidth of 0 means no cap; a positive one limits each swatch and adds a
// closing stretch that takes up the leftover width, keeping the swatches together at the start of
// the row.
void ColorToolsView::fillSwatches(QHBoxLayout* row, const QList<RGBValue>& colors, int height, int maxWidth)
{
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // A handful of buttons: rebuilt, each old one dropped after this pass.
    while (QLayoutItem* item = row->takeAt(0)) {
        // takeAt() hands over the layout item, deleted below, but not the widget, which remains a
        // child of the row until deleteLater() takes effect. Hiding it keeps it from showing among
        // the new swatches meanwhile. A stretch item has no widget and is only deleted.
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    for (const RGBValue& color : colors) {
        auto* swatch = new ColorSwatchButton(color, height);
        // Matched by value, so a colour present in both rows is marked in both.
        swatch->setSelected(color == m_state.selected());
        // Selecting a colour leads to refresh(), which replaces this very button. The zero timer
        // lets the click finish first. The colour is captured by value, and the view as context
        // cancels the call if the page is gone by then.
        connect(swatch, &QPushButton::clicked, this, [this, color] {
            QTimer::singleShot(0, this, [this, color] { m_state.select(color); });
        });
        if (maxWidth > 0)
            swatch->setMaximumWidth(maxWidth);
        row->addWidget(swatch);
    }
    if (maxWidth > 0)
        row->addStretch(1);
}

void ColorToolsView::refreshCopyButtons()
{
    // At most one format is marked, so copying a second one turns the first button back to "Copy"
    // at once.
    for (qsizetype i = 0; i < m_copyButtons.size(); ++i)
        m_copyButtons[i]->setText(m_copiedFormat == formatLabels[i] ? QStringLiteral("Copied") : QStringLiteral("Copy"));
}

void ColorToolsView::copyValue(const QString& value, const QString& label)
{
    GeneratorWidgets::copyText(value);
    m_copiedFormat = label;
    refreshCopyButtons();
    // Clears the mark only if it still names this format. Copy HEX, then RGB 500 ms later: the HEX
    // timer fires at 1200 ms, finds RGB and does nothing; the RGB timer clears the mark at 1700
    // ms.
    QTimer::singleShot(1200, this, [this, label] {
        if (m_copiedFormat == label) {
            m_copiedFormat.reset();
            refreshCopyButtons();
        }
    });
}

// Returns without a colour; the answer comes later through the finished or unavailable signal
// connected in the constructor.
void ColorToolsView::pickFromScreen() { m_sampler->pick(); }

void ColorToolsView::handleDrop(const QList<QUrl>& urls)
{
    // Local files are passed on in drop order; other URLs are skipped without a message.
    for (const QUrl& url : urls) {
        if (url.isLocalFile())
            m_state.loadPalette(url.toLocalFile());
    }
}

bool ColorToolsView::isLoading() const { return m_state.isLoading(); }
