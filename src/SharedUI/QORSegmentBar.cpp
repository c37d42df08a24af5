/*
 * Builds one pill per segment, each asking the caller's binding whether its id is the selected
 * one. A click writes the id to the binding and then refreshes all pills, so the old selection
 * fades out as the new one fades in. Nothing here watches the binding, so a caller that changes
 * the selection by other means has to call `selectionChanged`.
 */
#include "SharedUI/QORSegmentBar.h"

#include "SharedUI/QORRadius.h"
#include "SharedUI/QORSelectableButton.h"
#include "SharedUI/QORShellMetrics.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <functional>

namespace {

class QORSegmentPill final : public QORSelectableButton {
public:
    QORSegmentPill(const QORSegment& segment, std::function<bool()> isSelected, QWidget* parent)
        : QORSelectableButton(segment.title, std::move(isSelected), parent), m_segment(segment)
    {
        // The fixed policy makes `sizeHint` the pill's exact size, leaving spare width to the
        // row's stretch.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    void refreshSelection() override
    {
        QORSelectableButton::refreshSelection();
        // The title's weight, and with it the pill's width, follows the selection.
        updateGeometry();
    }

    QSize sizeHint() const override
    {
        // Measured in the same font `paintEvent` draws with, so the semibold title of a selected
        // pill fits; 8 px are added at each side and 4 above and below.
        const QFontMetricsF fm(titleFont());
        return QSize(qCeil(fm.horizontalAdvance(m_segment.title) + 16), qCeil(fm.height() + 8));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // `s` eases between 0 and 1, while `selected` flips at once: the title changes colour and
        // weight immediately and the plate follows. Halfway, at 0.5, the fill has opacity 0.08 and
        // the outline 0.225.
        const double s = selectedAmount();
        const bool selected = isSelected();
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath path;
        path.addRoundedRect(r, QORRadius::sm, QORRadius::sm);
        const double hover = hoverAmount();
        if (hover > 0)
            p.fillPath(path, QORTheme::subtleFill().color(0.5 * hover));
        if (s > 0) {
            p.fillPath(path, QORTheme::accent().color(0.16 * s));
            p.setPen(QPen(QORTheme::accent().color(0.45 * s), 1));
            p.drawPath(path);
        }
        p.setFont(titleFont());
        p.setPen(selected ? QORTheme::accent().color() : QORTheme::textSecondary().color());
        p.drawText(rect(), Qt::AlignCenter, m_segment.title);
    }

private:
    QFont titleFont() const
    {
        return QORType::system(QORShellMetrics::segmentFontSize, isSelected() ? QFont::DemiBold : QFont::Normal);
    }

    QORSegment m_segment;
};

} // namespace

QORSegmentBar::QORSegmentBar(const QList<QORSegment>& segments, QORBinding<QString> selection, QWidget* trailing,
                             QWidget* parent)
    : QWidget(parent), m_segments(segments), m_selection(std::move(selection))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    for (const QORSegment& segment : segments) {
        // The base constructor already calls this function, so `m_selection` must be initialised
        // before the pills are made. The id is captured by value because `segment` is only a loop
        // reference.
        auto* pill = new QORSegmentPill(segment, [this, id = segment.id] { return m_selection.value() == id; }, this);
        connect(pill, &QAbstractButton::clicked, this, [this, id = segment.id] {
            m_selection.write(id);
            selectionChanged();
        });
        row->addWidget(pill);
        m_pills.append(pill);
    }
    row->addStretch(1);
    if (trailing)
        row->addWidget(trailing);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    if (!isShown(segments.size()))
        QWidget::setVisible(false);
}

void QORSegmentBar::selectionChanged()
{
    // The cast holds because `m_pills` is filled only in the constructor, with this type, and
    // `pills` hands out a copy of the list.
    for (QWidget* pill : std::as_const(m_pills))
        static_cast<QORSegmentPill*>(pill)->refreshSelection();
}

void QORSegmentBar::setVisible(bool visible)
{
    // Fewer than two segments: nothing at all, trailing content included.
    QWidget::setVisible(visible && isShown(m_segments.size()));
}
