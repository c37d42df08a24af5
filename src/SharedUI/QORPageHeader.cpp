/*
 * Lays out a symbol, title and subtitle in a stretching block on the left and the caller's widget
 * in a column on the right. That column's top margin is what changes later: each resize and show
 * measures the title's baseline and pushes the trailing widget down to meet it.
 */
#include "SharedUI/QORPageHeader.h"

#include "SharedUI/QORLabel.h"
#include "SharedUI/QORSymbol.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"

#include <QBoxLayout>
#include <QFontMetrics>
#include <QPainter>

namespace {

class HeaderSymbol final : public QWidget {
public:
    HeaderSymbol(const QString& symbol, QWidget* parent) : QWidget(parent), m_symbol(symbol)
    {
        const int side = QFontMetrics(QORType::heading()).height();
        setFixedSize(side, side);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        QORSymbol::paint(p, QRectF(rect()), m_symbol, QORTheme::accent().color());
    }

private:
    QString m_symbol;
};

} // namespace

QORPageHeader::QORPageHeader(const QString& title, const QString& subtitle, const QString& systemImage,
                             QWidget* trailing, QWidget* parent)
    : QWidget(parent),
      m_title(new QORLabel(title, QORTheme::displayTitle(), QORTheme::textPrimary())),
      m_subtitle(new QORLabel(subtitle, QORType::textStyle(QORTextStyle::callout), QORTheme::textSecondary())),
      m_trailing(trailing), m_trailingColumn(new QVBoxLayout)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 2);
    row->setSpacing(12);

    auto* block = new QVBoxLayout;
    block->setSpacing(3);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    if (!systemImage.isEmpty())
        titleRow->addWidget(new HeaderSymbol(systemImage, this), 0, Qt::AlignVCenter);
    m_title->setWordWrap(true);
    titleRow->addWidget(m_title, 1);
    block->addLayout(titleRow);
    m_subtitle->setWrapping(true);
    block->addWidget(m_subtitle);
    row->addLayout(block, 1);

    row->addSpacing(8);
    m_trailingColumn->setContentsMargins(0, 0, 0, 0);
    if (trailing)
        m_trailingColumn->addWidget(trailing, 0, Qt::AlignRight);
    // The stretch below keeps the trailing widget at the top, where the margin alone sets its
    // position.
    m_trailingColumn->addStretch(1);
    row->addLayout(m_trailingColumn);
}

void QORPageHeader::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    alignTrailing();
}

void QORPageHeader::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    alignTrailing();
}

// Needs the title's laid-out position, which the constructor doesn't have yet, so it runs from the
// resize and show handlers.
void QORPageHeader::alignTrailing()
{
    if (!m_trailing)
        return;
    // Put the trailing content's text baseline on the title's first baseline.
    const int titleBaseline = m_title->y() + m_title->contentsRect().top() + QFontMetrics(m_title->font()).ascent();
    const QFontMetrics fm(m_trailing->font());
    const int height = m_trailing->sizeHint().height();
    // Assumes the text is centred vertically in the widget: height 24, font height 16 and ascent
    // 13 give 4 + 13 = 17. A title baseline of 30 then needs an offset of 13.
    const int trailingBaseline = (height - fm.height()) / 2 + fm.ascent();
    const int offset = qMax(0, titleBaseline - trailingBaseline);
    const QMargins margins = m_trailingColumn->contentsMargins();
    // Setting a margin starts a new layout, which could resize the header and lead back here.
    if (margins.top() != offset)
        m_trailingColumn->setContentsMargins(0, offset, 0, 0);
}
