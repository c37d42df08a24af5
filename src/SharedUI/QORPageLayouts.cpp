/*
 * Builds page shells around caller-made content: a fixed page with a minimum size, and a scrolling
 * page whose column has a maximum width and sits in a transparent canvas inside a scroll area. The
 * fill() helpers put a page into a new layout on the host, so the host must not have one yet.
 * Scroll bars are marked with a property for the application's style, and a change of appearance
 * repaints the page's vertical bar. The utility page adds an accent palette that is recomputed on
 * the same signal.
 */
#include "SharedUI/QORPageLayouts.h"

#include "SharedUI/QORControlStyle.h"
#include "SharedUI/QORPageHeader.h"
#include "SharedUI/QORPageMetrics.h"
#include "SharedUI/QORTheme.h"

#include <QBoxLayout>
#include <QScrollArea>
#include <QScrollBar>

QORPage* QORPage::fill(QWidget* host, QWidget* content, int minWidth, int minHeight)
{
    auto* outer = new QVBoxLayout(host);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* page = new QORPage(content, minWidth, minHeight);
    outer->addWidget(page);
    return page;
}

QORPage::QORPage(QWidget* content, int minWidth, int minHeight, QWidget* parent)
    : QORBackdrop(parent), m_content(content)
{
    const int pad = int(QORPageMetrics::padding);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(pad, pad, pad, pad);
    layout->addWidget(content);
    setMinimumSize(minWidth, minHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

QORScrollingPage* QORScrollingPage::fill(QWidget* host, QWidget* content, int maxWidth)
{
    auto* outer = new QVBoxLayout(host);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* page = new QORScrollingPage(content, maxWidth);
    outer->addWidget(page);
    return page;
}

QORScrollingPage::QORScrollingPage(QWidget* content, int maxWidth, QWidget* parent)
    : QORScrollingPage(content, maxWidth, int(QORPageMetrics::padding), parent)
{
}

QORScrollingPage::QORScrollingPage(QWidget* content, int maxWidth, int inset, QWidget* parent)
    : QORBackdrop(parent), m_content(content), m_scroll(new QScrollArea(this))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_scroll);

    m_scroll->setFrameShape(QFrame::NoFrame);
    // Lets the canvas follow the viewport's width; with the horizontal bar off, content that can't
    // shrink to it is cut rather than scrolled.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);

    // The column is limited to maxWidth and stays at the left; the rest of a
    // wide window shows the backdrop.
    auto* canvas = new QWidget;
    canvas->setAutoFillBackground(false);
    auto* row = new QHBoxLayout(canvas);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* column = new QWidget(canvas);
    // The insets lie inside this limit: at maxWidth 932 and inset 16, the content gets at most
    // 900.
    column->setMaximumWidth(maxWidth);
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(inset, inset, inset, inset);
    columnLayout->addWidget(content);
    // Takes up the height left over, so short content stays at the top instead of stretching.
    columnLayout->addStretch(1);
    row->addWidget(column, 1);
    row->addStretch(0);
    m_row = row;
    canvas->setProperty("qorPageCanvas", true);
    m_scroll->setWidget(canvas);
    // setWidget() turns background filling on; the backdrop must show through.
    canvas->setAutoFillBackground(false);
    // Past maxWidth the spare room goes to the right of the column.
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    styleScrollBar();
    connect(&QORAppearanceState::instance(), &QORAppearanceState::changed, this, &QORScrollingPage::styleScrollBar);
}

// Works by counting: the column and the trailing spacer make 2 items, so a second call finds 3 and
// changes nothing.
void QORScrollingPage::centreColumn()
{
    // A second spacer before the column shares the spare room with the one after it.
    if (m_row->count() == 2)
        m_row->insertStretch(0, 0);
}

void QORScrollingPage::styleScrollBar()
{
    qorStyleScrollBar(m_scroll->verticalScrollBar());
}

// Marks the bar on the first call; later calls find the property set and just repaint, so the
// appearance signal can lead here again and again.
void qorStyleScrollBar(QScrollBar* bar)
{
    // A slim overlay-style bar in the border colour instead of the platform's
    // boxed trough, which looks foreign on the backdrop. The application's
    // style draws it; its colours are read as it paints.
    if (!bar->property(QORControlStyle::slimScrollBarProperty).toBool()) {
        bar->setProperty(QORControlStyle::slimScrollBarProperty, true);
        // Hover tracking has Qt repaint the bar as the pointer enters and leaves.
        bar->setAttribute(Qt::WA_Hover);
        bar->updateGeometry();
    }
    bar->update();
}

void qorStyleScrollBars(QAbstractScrollArea* area)
{
    qorStyleScrollBar(area->verticalScrollBar());
    qorStyleScrollBar(area->horizontalScrollBar());
}

QORUtilityPage::QORUtilityPage(QWidget* content, QWidget* parent)
    : QORScrollingPage(content, 900 + 2 * int(QORPageMetrics::padding), int(QORPageMetrics::padding), parent)
{
    applyTint();
    connect(&QORAppearanceState::instance(), &QORAppearanceState::changed, this, &QORUtilityPage::applyTint);
}

// The palette holds plain colours resolved for one appearance, so it has to be rebuilt at each
// switch. Children without their own palette colours inherit these.
void QORUtilityPage::applyTint()
{
    const auto tint = QORTheme::assetColor(QStringLiteral("QORAccent"));
    QPalette p = palette();
    p.setColor(QPalette::Highlight, tint->color());
    p.setColor(QPalette::Link, tint->color());
    setPalette(p);
}

// The content widget owns the returned column, so the pointer is valid while the page lives.
// Widgets appended to it come below the header.
QVBoxLayout* qorHeaderedScrollingPage(QWidget* host, const QString& title, const QString& subtitle,
                                      const QString& symbol, int maxWidth, int spacing)
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    column->addWidget(new QORPageHeader(title, subtitle, symbol));
    QORScrollingPage::fill(host, content, maxWidth);
    return column;
}
