/*
 * Puts a fixed-size bar and a caption in one row; the caption takes the spare width, which pushes
 * widgets added later to the right end.
 */
#include "SharedUI/QORProgressRow.h"

#include "SharedUI/QORLabel.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"

#include <QBoxLayout>
#include <QProgressBar>

#include <algorithm>

QORProgressRow::QORProgressRow(QWidget* parent) : QWidget(parent)
{
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(10);
    m_bar = new QProgressBar(this);
    m_bar->setTextVisible(false);
    m_bar->setFixedSize(160, 8);
    m_row->addWidget(m_bar);
    m_label = new QORLabel({}, QORType::caption(), QORTheme::textSecondary(), this);
    m_row->addWidget(m_label, 1);
}

void QORProgressRow::setProgress(qsizetype done, qsizetype total, const QString& text)
{
    // A range of 0 to 0 would turn the bar into a busy indicator, so the maximum is at least 1.
    // The range goes first because QProgressBar ignores values outside it.
    m_bar->setRange(0, int(std::max<qsizetype>(1, total)));
    m_bar->setValue(int(done));
    m_label->setText(text);
}

void QORProgressRow::addTrailing(QWidget* widget)
{
    m_row->addWidget(widget);
}

QString QORProgressRow::text() const
{
    return m_label->text();
}
