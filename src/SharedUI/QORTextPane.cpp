/*
 * Builds a frameless scroll area whose content widget follows the viewport's width and carries the
 * column layout that callers fill.
 */
#include "SharedUI/QORTextPane.h"

#include <QVBoxLayout>

QORTextPane::QORTextPane(const QMargins& margins, QWidget* parent) : QScrollArea(parent)
{
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(margins);
    // Takes ownership of content; its layout must already be installed.
    setWidget(content);
    // setWidget() turns background filling on; the backdrop must show through.
    content->setAutoFillBackground(false);
}
