/*
 * Builds the labels, symbols, error boxes and rounded panels that the backup sheets are put
 * together from, and empties layouts so they can be refilled. The builders return new widgets
 * owned by the parent passed in, or by the caller until they are given one. Colours and pixmaps
 * are fixed when a widget is made, so a change of look means building it again.
 */
#include "Backup/Sources/UI/BackupSourcesWidgets.h"

#include "SharedUI/QORSymbol.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>

namespace BackupSourcesWidgets {

// The layout passed in survives, empty. Spacers match neither branch and are just deleted as
// items.
void clearLayout(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        // A widget belongs to its parent widget, not to the layout, so deleting the item alone
        // would leave it on screen. For the same reason a nested layout is emptied before it is
        // deleted.
        if (QWidget* w = item->widget())
            delete w;
        else if (QLayout* inner = item->layout())
            clearLayout(inner);
        delete item;
    }
}

QLabel* symbol(const QString& name, const QColor& tint, int size, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // Drawn at twice the logical size or more, even on a screen with a ratio of 1 or without a
    // parent to ask; a ratio of 3 is kept.
    const qreal ratio = parent ? parent->devicePixelRatioF() : 2.0;
    label->setPixmap(QORSymbol::pixmap(name, size, tint, std::max<qreal>(ratio, 2.0)));
    label->setFixedSize(size, size);
    return label;
}

QLabel* text(const QString& content, const QFont& font, const QColor& color, bool wrap, QWidget* parent)
{
    auto* label = new QLabel(content, parent);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    label->setPalette(palette);
    label->setWordWrap(wrap);
    // Without this QLabel guesses the format, and a file name or message that looks like markup
    // would be rendered instead of shown as written.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QWidget* errorBox(const QString& message, QWidget* parent)
{
    auto* box = new Panel(QORTheme::danger().color(0.12), std::nullopt, 8, parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(11, 11, 11, 11);
    row->setSpacing(9);
    row->addWidget(symbol(QStringLiteral("exclamationmark.triangle.fill"), QORTheme::dangerTint().color(), 14, box),
                   0, Qt::AlignTop);
    QLabel* label = text(message, QORType::caption(), QORTheme::textPrimary().color(), true, box);
    // Lets the user select the message and copy it.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(label, 1);
    return box;
}

Panel::Panel(QColor fill, std::optional<QColor> outline, double radius, QWidget* parent)
    : QWidget(parent), m_fill(fill), m_outline(outline), m_radius(radius)
{
}

void Panel::setFill(const QColor& fill)
{
    m_fill = fill;
    update();
}

void Panel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on the path, so the half-pixel inset keeps the outline inside the widget:
    // at a width of 100 the path runs from 0.5 to 99.5 and the stroke covers 0 to 100.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(r, m_radius, m_radius);
    painter.fillPath(path, m_fill);
    if (m_outline) {
        painter.setPen(QPen(*m_outline, 1));
        painter.drawPath(path);
    }
}

} // namespace BackupSourcesWidgets
