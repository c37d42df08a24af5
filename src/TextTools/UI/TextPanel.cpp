/*
 * Paints the rounded background behind text views and prepares those views to let it show through.
 * The panel draws, and its layout without margins holds the view; makeTransparent() has to be
 * called on the view as well, or its own background would cover the fill.
 */
#include "TextTools/UI/TextPanel.h"

#include "SharedUI/QORPageLayouts.h"
#include "SharedUI/QORTheme.h"

#include <QAbstractScrollArea>
#include <QBoxLayout>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QPainterPath>

TextPanel::TextPanel(double fillOpacity, QWidget* parent)
    : QWidget(parent), m_fillOpacity(fillOpacity), m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
}

void TextPanel::setHighlighted(bool highlighted)
{
    if (highlighted == m_highlighted)
        return;
    m_highlighted = highlighted;
    update();
}

void TextPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by 1 because the pen is centred on the path: a 2 px line reaches 1 px outwards and
    // would be cut off at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath path;
    path.addRoundedRect(box, 8, 8);
    painter.fillPath(path, QORTheme::insetFill(m_fillOpacity).color());
    if (m_outlined || m_highlighted) {
        // The highlight wins over the outline in both colour and width.
        QPen pen(m_highlighted ? QORTheme::accent().color() : QORTheme::border().color());
        pen.setWidthF(m_highlighted ? 2 : 1);
        painter.setPen(pen);
        painter.drawPath(path);
    }
}

void TextPanels::makeTransparent(QWidget* scrollingView)
{
    auto* area = qobject_cast<QAbstractScrollArea*>(scrollingView);
    if (!area)
        return;
    area->setFrameShape(QFrame::NoFrame);
    area->setAutoFillBackground(false);
    // The viewport is a separate widget that shows the scrolled content, so it needs the same
    // settings as the area.
    area->viewport()->setAutoFillBackground(false);
    QPalette palette = area->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Window, Qt::transparent);
    area->setPalette(palette);
    area->viewport()->setPalette(palette);
    // The kit's slim bars, not the platform's boxed ones with arrows.
    qorStyleScrollBars(area);
}

QString TextPanels::editorText(const QWidget* plainTextEdit)
{
    const auto* editor = qobject_cast<const QPlainTextEdit*>(plainTextEdit);
    if (!editor)
        return {};
    QString text = editor->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, u'\n');
    return text;
}
