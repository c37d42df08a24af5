/*
 * Draws a rounded panel from a small style value and makes the labels and fonts used with it.
 * setStyle and the appearance signal only ask for a repaint; paintEvent then reads m_style and
 * works out the colours afresh. The BackupViews functions keep no state and hand over to the
 * shared label and font code.
 */
#include "Backup/UI/BackupSurface.h"

#include "SharedUI/QORLabel.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"

#include <QPainter>
#include <QPainterPath>

BackupSurface::BackupSurface(const Style& style, QWidget* parent) : QWidget(parent), m_style(style)
{
    setAttribute(Qt::WA_StyledBackground, false);
    connect(&QORAppearanceState::instance(), &QORAppearanceState::changed, this, qOverload<>(&QWidget::update));
}

void BackupSurface::setStyle(const Style& style)
{
    m_style = style;
    update();
}

BackupSurface::Style BackupSurface::card()
{
    return {std::nullopt, 0.2, QORTheme::border(), false, 12};
}

BackupSurface::Style BackupSurface::tinted(const QORDynamicColor& color, double opacity)
{
    return {color, opacity, std::nullopt, false, 8};
}

void BackupSurface::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Moved in by half a pixel because the 1-pixel pen is centred on the path: the left stroke
    // then covers x from 0 to 1, where an edge at 0 would have half of it cut off.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(r, m_style.radius, m_style.radius);
    const QColor fill = m_style.fill ? m_style.fill->color(m_style.fillOpacity)
                                     : QORTheme::insetFill(m_style.fillOpacity).color();
    p.fillPath(path, fill);
    if (m_style.outline) {
        QPen pen(m_style.outline->color(), 1);
        // Dash lengths count in pen widths, so at width 1 this is 4 pixels drawn and 4 left open.
        if (m_style.dashed)
            pen.setDashPattern({4, 4});
        p.setPen(pen);
        p.drawPath(path);
    }
}

namespace BackupViews {

QORLabel* text(const QString& text, const QFont& font, const QORDynamicColor& color, bool wrap, bool selectable,
               QWidget* parent)
{
    auto* label = new QORLabel(text, font, color, parent);
    label->setWrapping(wrap);
    if (selectable)
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QFont font(double size, QFont::Weight weight)
{
    return QORType::system(size, weight);
}

QFont mono(double size)
{
    return QORTheme::mono(size);
}

QFont caption(QFont::Weight weight)
{
    return QORType::textStyle(QORTextStyle::caption, weight);
}

} // namespace BackupViews
