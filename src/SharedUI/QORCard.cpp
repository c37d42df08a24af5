/*
 * Draws titled cards and the soft shadow around them. A widget cannot paint outside its own
 * rectangle, so the shadow is painted by another one: the nearest ancestor carrying the shadow
 * property, or else the direct parent, through an event filter the card installs on it.
 * shadowPainter makes that choice for both routes, which keeps a shadow from being painted twice.
 * When a card moves, resizes, shows or hides, it asks the chosen widget to repaint the area its
 * shadow covered and the area it covers now.
 */
#include "SharedUI/QORCard.h"

#include "SharedUI/QORLabel.h"
#include "SharedUI/QORSymbol.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

// Kit containers that paint card shadows themselves carry this property.
constexpr char kPaintsShadows[] = "qorPaintsCardShadows";

constexpr double kShadowOpacity = 0.22;
constexpr double kShadowBlur = 14;
constexpr double kShadowOffsetY = 7;

// Looks up the accent colour at each paint, so the symbol follows the appearance.
class SymbolView final : public QWidget {
public:
    explicit SymbolView(QWidget* parent) : QWidget(parent) { setFixedSize(16, 16); }
    QString symbol;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        QORSymbol::paint(p, QRectF(rect()), symbol, QORTheme::accent().color());
    }
};

QPainterPath roundedPath(const QRectF& r, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

} // namespace

// How far the shadow reaches beyond the card: 14 on the left, top and right, and 14 + 7 = 21 below
// because of the downward offset. Repaint areas depend on this, so it has to cover what
// paintShadow draws.
QMargins QORCardStyle::shadowMargins()
{
    const int blur = int(kShadowBlur);
    return QMargins(blur, blur, blur, blur + int(kShadowOffsetY));
}

void QORCardStyle::paintSurface(QPainter& painter, const QRectF& rect)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = roundedPath(rect, radius);
    painter.fillPath(shape, QORTheme::surface().color());
    QLinearGradient sheen(rect.topLeft(), rect.bottomLeft());
    sheen.setColorAt(0, QORTheme::surfaceHighlight().color());
    // The end stop is the highlight colour itself at zero opacity, so the sheen fades out without
    // shifting towards another hue.
    sheen.setColorAt(1, QORTheme::surfaceHighlight().color(0));
    painter.fillPath(shape, sheen);
    QPen pen(QORTheme::border().color(), 1.0);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.drawPath(roundedPath(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5));
    painter.restore();
}

void QORCardStyle::paintShadow(QPainter& painter, const QRectF& cardRect)
{
    // A Gaussian falloff built from stacked rounded rectangles, one pixel
    // apart, each with the opacity that makes the stack match the curve.
    const double sigma = kShadowBlur / 2;
    // Opacity wanted at distance d outside the shadow's edge: 0.11 on the edge itself (half of
    // 0.22), about 0.005 at 14 outside and about 0.185 at 7 inside.
    auto target = [&](double d) { return kShadowOpacity * 0.5 * std::erfc(d / (sigma * M_SQRT2)); };
    const QRectF base = cardRect.translated(0, kShadowOffsetY);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const int outer = int(kShadowBlur);
    // The innermost layer is inset by 7, which cancels the offset at the bottom, so it ends level
    // with the card's lower edge and lies wholly within the card.
    const int inner = -int(sigma);
    double outside = 0; // coverage already laid by the wider layers
    for (int d = outer; d >= inner; --d) {
        const double want = target(d);
        // Solves 1 - (1 - alpha) * (1 - outside) = want for the layer to add. With 0.10 already
        // laid and 0.12 wanted, alpha is 1 - 0.88 / 0.90, about 0.022.
        const double alpha = outside >= 1 ? 0 : 1 - (1 - want) / (1 - outside);
        outside = want;
        if (alpha <= 0)
            continue;
        painter.setBrush(QColor::fromRgbF(0, 0, 0, float(alpha)));
        const QRectF r = base.adjusted(-d, -d, d, d);
        const qreal rad = qMax(0.0, radius + d);
        painter.drawRoundedRect(r, rad, rad);
    }
    painter.restore();
}

QWidget* QORCardStyle::shadowPainter(const QWidget* card)
{
    for (QWidget* w = card->parentWidget(); w; w = w->parentWidget()) {
        // Tested before the window check, so a top-level container can be the painter too.
        if (w->property(kPaintsShadows).toBool())
            return w;
        if (w->isWindow())
            break;
    }
    return nullptr;
}

void QORCardStyle::paintDescendantShadows(QPainter& painter, QWidget* container)
{
    const auto cards = container->findChildren<QORCard*>();
    for (QORCard* card : cards) {
        // The search also finds cards inside nested shadow-painting containers; those belong to
        // the nearer container and are skipped here.
        if (card->isVisibleTo(container) && shadowPainter(card) == container)
            paintShadow(painter, QRectF(QRect(card->mapTo(container, QPoint(0, 0)), card->size())));
    }
}

QORCard::QORCard(const QString& title, const QString& symbolName, QWidget* parent)
    : QWidget(parent), m_layout(new QVBoxLayout(this)), m_header(new QWidget(this)),
      m_title(new QORLabel(QString(), QORType::textStyle(QORTextStyle::headline), QORTheme::textPrimary(), m_header)),
      m_symbol(new SymbolView(m_header))
{
    const int pad = int(QORCardStyle::padding);
    m_layout->setContentsMargins(pad, pad, pad, pad);
    m_layout->setSpacing(int(QORCardStyle::spacing));
    // A card taller than its content (a neighbour in the row is taller) keeps the content at the top.
    m_layout->setAlignment(Qt::AlignTop);
    auto* row = new QHBoxLayout(m_header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(m_symbol);
    row->addWidget(m_title, 1);
    m_layout->addWidget(m_header);
    setTitle(title, symbolName);
    // An event sent while the base constructor runs does not reach QORCard's override, so the
    // first parent is hooked up by hand.
    watchParent();
}

QHBoxLayout* QORCard::actionRow(const QList<QWidget*>& actions, const QList<QWidget*>& trailing, int topPadding)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, topPadding, 0, 0);
    row->setSpacing(10);
    for (QWidget* action : actions)
        row->addWidget(action);
    row->addStretch(1);
    for (QWidget* widget : trailing)
        row->addWidget(widget);
    // The row has no parent yet; adding it to a layout hands over its ownership.
    return row;
}

void QORCard::setTitle(const QString& title, const QString& symbolName)
{
    m_title->setText(title);
    // The cast relies on the constructor having created m_symbol as a SymbolView.
    static_cast<SymbolView*>(m_symbol)->symbol = symbolName;
    m_symbol->setVisible(!symbolName.isEmpty());
    // With neither title nor symbol the header is hidden, and the layout then gives it no space.
    m_header->setVisible(!title.isEmpty() || !symbolName.isEmpty());
}

void QORCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QORCardStyle::paintSurface(p, QRectF(rect()));
}

bool QORCard::event(QEvent* e)
{
    switch (e->type()) {
    case QEvent::ParentChange:
        watchParent();
        break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        refreshShadowArea();
        break;
    default:
        break;
    }
    return QWidget::event(e);
}

bool QORCard::eventFilter(QObject* watched, QEvent* e)
{
    // Under a backdrop the backdrop paints the shadow, so it is not cut off at
    // the edges of intermediate containers. Elsewhere the parent, a plain
    // container that paints nothing over it, gets it before its paint event.
    if (watched == m_watched && e->type() == QEvent::Paint && isVisible() && !QORCardStyle::shadowPainter(this)) {
        QPainter p(m_watched);
        QORCardStyle::paintShadow(p, QRectF(geometry()));
    }
    // The event is not consumed, so the parent still does its own painting.
    return false;
}

void QORCard::watchParent()
{
    // The filter moves along with the card; otherwise a former parent would keep sending it
    // events.
    if (m_watched)
        m_watched->removeEventFilter(this);
    m_watched = nullptr;
    QWidget* parent = parentWidget();
    if (parent) {
        m_watched = parent;
        parent->installEventFilter(this);
    }
}

void QORCard::refreshShadowArea()
{
    QWidget* painter = QORCardStyle::shadowPainter(this);
    if (!painter)
        painter = parentWidget();
    if (!painter)
        return;
    const QRect area =
        QRect(mapTo(painter, QPoint(0, 0)), size()).marginsAdded(QORCardStyle::shadowMargins());
    // The old area is included so that no shadow stays behind. A card of 100 x 50 at (20, 20)
    // covers 128 x 85 from (6, 6); moved 10 to the right, it repaints 138 x 85.
    painter->update(m_lastShadowArea.united(area));
    m_lastShadowArea = area;
}
