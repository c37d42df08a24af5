/*
 * Gives the generator pages a caption label, a clipboard helper and two rounded widgets that paint
 * themselves. The panel and the swatch button each keep a flag that changes their look, and its
 * setter calls update() so that the next paint shows it.
 */
#include "Generators/UI/GeneratorWidgets.h"

#include "SharedUI/QORLabel.h"
#include "SharedUI/QORTheme.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>

QORLabel* GeneratorWidgets::caption(const QString& text, bool small)
{
    auto* label = new QORLabel(text, QORType::textStyle(small ? QORTextStyle::caption2 : QORTextStyle::caption),
                               QORTheme::textSecondary());
    label->setWordWrap(true);
    return label;
}

void GeneratorWidgets::copyText(const QString& text)
{
    auto* data = new QMimeData;
    data->setText(text);
    // The clipboard takes ownership of the data object, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(data);
}

void GeneratorValuePanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    // An outlined panel takes input on the page; the others sit in a card.
    painter.fillPath(path, (m_outlined ? QORTheme::insetFill(0.15) : QORTheme::wellFill(0.15)).color());
    if (m_outlined) {
        painter.setPen(QPen(QORTheme::border().color(), 1));
        painter.drawPath(path);
    }
}

ColorSwatchButton::ColorSwatchButton(const RGBValue& color, int height, QWidget* parent)
    : QPushButton(parent), m_color(color)
{
    setFixedHeight(height);
    setMinimumWidth(20);
    // Swatches grow to share a row's spare width and shrink no further than 20 pixels.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    // The button has no text, so the hex value is what the tooltip shows and what a screen reader
    // announces.
    setToolTip(ColorMath::hex(color));
    setAccessibleName(ColorMath::hex(color));
}

void ColorSwatchButton::setSelected(bool selected)
{
    m_selected = selected;
    update();
}

void ColorSwatchButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal width = m_selected ? 2 : 1;
    // Half the pen width is taken off each side so that the whole stroke stays inside the widget:
    // 1 pixel for the selected outline of 2, half a pixel for the plain outline of 1.
    const QRectF face = QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2);
    QPainterPath path;
    path.addRoundedRect(face, 8, 8);
    painter.fillPath(path, QColor::fromRgbF(float(m_color.r), float(m_color.g), float(m_color.b)));
    painter.setPen(QPen(m_selected ? QColor(255, 255, 255, 230) : QORTheme::border().color(), width));
    painter.drawPath(path);
}
