/*
 * Paints the small widgets of the activity views and builds their styled labels and link buttons.
 * The setters store a value and ask for a repaint, and the paint handlers read that state and
 * resolve the theme colours each time, so nothing drawn is cached. The label functions differ in
 * font and in how the text gives way: one kind keeps its full text beside the shortened one it
 * shows. The spinner is driven by its own timer, which runs from show to hide.
 */
#include "ActivityViews.h"

#include "SharedUI/QORLabel.h"
#include "SharedUI/QORSymbol.h"
#include "SharedUI/QORTheme.h"

#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>

#include <algorithm>

SymbolView::SymbolView(const QString& symbolName, std::optional<QORDynamicColor> tint, int size, QWidget* parent)
    : QWidget(parent)
    , m_symbol(symbolName)
    , m_tint(std::move(tint))
{
    setFixedSize(size, size);
    // Mouse events pass through to the widget beneath, so a symbol on a clickable row does not
    // swallow the click.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SymbolView::setSymbol(const QString& symbolName, std::optional<QORDynamicColor> tint)
{
    m_symbol = symbolName;
    m_tint = std::move(tint);
    update();
}

void SymbolView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor tint = m_tint ? m_tint->color() : QORTheme::textSecondary().color();
    QORSymbol::paint(painter, QRectF(rect()), m_symbol, tint);
}

LinearProgress::LinearProgress(double value, const QORDynamicColor& tint, QWidget* parent)
    : QWidget(parent)
    , m_value(std::clamp(value, 0.0, 1.0))
    , m_tint(tint)
{
    setFixedHeight(4);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Progress"));
}

void LinearProgress::setValue(double value)
{
    m_value = std::clamp(value, 0.0, 1.0);
    update();
}

void LinearProgress::setTint(const QORDynamicColor& tint)
{
    m_tint = tint;
    update();
}

void LinearProgress::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF track(rect());
    const double radius = track.height() / 2;
    painter.setBrush(QORTheme::textSecondary().color(0.18));
    painter.drawRoundedRect(track, radius, radius);
    if (m_value > 0) {
        QRectF bar = track;
        // The filled part is at least as wide as it is high, or its round ends would collapse: at
        // 200 by 4, a value of 0.01 would give 2 and is drawn 4 wide. Zero draws only the track.
        bar.setWidth(std::max(track.height(), track.width() * m_value));
        painter.setBrush(m_tint.color());
        painter.drawRoundedRect(bar, radius, radius);
    }
}

namespace {
// The base label holds the shortened text, m_full the whole one. Size hints are measured from
// m_full; measured from the shown text, a label once shortened would not ask for its room back.
// m_full is fixed at construction, so another text needs another label.
class ElidedLabel : public QORLabel {
public:
    ElidedLabel(const QString& text, const QFont& font, const QORDynamicColor& color, Qt::TextElideMode mode)
        : QORLabel(text, font, color)
        , m_full(text)
        , m_mode(mode)
    {
        setToolTip(text);
        // Takes its natural width when there is room and gives way when there is not.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        setTextInteractionFlags(Qt::NoTextInteraction);
    }
    QSize minimumSizeHint() const override { return {20, QORLabel::minimumSizeHint().height()}; }
    QSize sizeHint() const override
    {
        return {fontMetrics().horizontalAdvance(m_full) + 2, QORLabel::sizeHint().height()};
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QORLabel::resizeEvent(event);
        setText(fontMetrics().elidedText(m_full, m_mode, event->size().width()));
    }

private:
    QString m_full;
    Qt::TextElideMode m_mode;
};
} // namespace

namespace ActivityViews {

QORLabel* label(const QString& text, QORTextStyle style, std::optional<QORDynamicColor> color, QFont::Weight weight,
                QWidget* parent)
{
    auto* l = new QORLabel(text, QORType::textStyle(style, weight), color.value_or(QORTheme::textSecondary()), parent);
    return l;
}

QORLabel* digitsLabel(const QString& text, QORTextStyle style, std::optional<QORDynamicColor> color,
                      QFont::Weight weight, QWidget* parent)
{
    QFont font = QORType::textStyle(style, weight);
    // Only the family changes; size and weight stay those of the text style.
    font.setFamily(QORType::metric().family());
    return new QORLabel(text, font, color.value_or(QORTheme::textSecondary()), parent);
}

QORLabel* elidedLabel(const QString& text, QORTextStyle style, std::optional<QORDynamicColor> color,
                      QFont::Weight weight, Qt::TextElideMode mode, QWidget* parent)
{
    auto* l = new ElidedLabel(text, QORType::textStyle(style, weight), color.value_or(QORTheme::textSecondary()), mode);
    if (parent)
        l->setParent(parent);
    return l;
}

QWidget* linkButton(const QString& text, QORTextStyle style, const QORDynamicColor& color,
                    std::function<void()> action, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(QORType::textStyle(style));
    // HexArgb keeps the colour's alpha, which a plain RGB name would drop.
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; color: %1; background: transparent; }")
                              .arg(color.color().name(QColor::HexArgb)));
    // The action must not be empty, since calling an empty std::function throws.
    QObject::connect(button, &QPushButton::clicked, button, [action = std::move(action)] { action(); });
    return button;
}

} // namespace ActivityViews

BusySpinner::BusySpinner(int size, QWidget* parent) : QWidget(parent) { setFixedSize(size, size); }

void BusySpinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(QORTheme::textSecondary().color(), 1.6);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    // drawArc counts in sixteenths of a degree, anticlockwise, so the negated start turns the arc
    // clockwise: an angle of 30 starts at -480. The 270 degree span leaves a quarter open.
    painter.drawArc(box, -m_angle * 16, 270 * 16);
}

void BusySpinner::showEvent(QShowEvent*)
{
    // A second show event without a hide between them must not start another timer, whose id would
    // replace the first and leave it running.
    if (!m_timer)
        m_timer = startTimer(50);
}

void BusySpinner::hideEvent(QHideEvent*)
{
    if (m_timer)
        killTimer(m_timer);
    m_timer = 0;
}

void BusySpinner::timerEvent(QTimerEvent*)
{
    // Twelve steps of 30 degrees at 50 ms make a turn in about 0.6 seconds.
    m_angle = (m_angle + 30) % 360;
    update();
}
