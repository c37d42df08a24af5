/*
 * Combines checkable buttons with an exclusive button group that holds the choice, so no separate
 * index is stored. Each button's group id is its position in the titles, which lets the group's
 * ids serve directly as indexes for reading, setting and signalling. The widget paints the track
 * and each option paints its own pill above it.
 */
#include "SharedUI/QORSegmentedSwitch.h"

#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QButtonGroup>
#include <QPainter>
#include <QPainterPath>

namespace {

// One option: a raised accent pill when chosen.
class QORSwitchSegment final : public QAbstractButton {
public:
    QORSwitchSegment(const QString& title, QWidget* parent) : QAbstractButton(parent)
    {
        setText(title);
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFont(QORType::system(QORType::bodySize, QFont::Medium));
        // Asks for a repaint when the pointer enters or leaves, which the `underMouse` test in
        // `paintEvent` depends on.
        setAttribute(Qt::WA_Hover);
        setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    }
    QSize sizeHint() const override
    {
        // Titles escape an ampersand as "&&", as on a push button.
        QString shown = text();
        // "Save && Quit" is measured as "Save & Quit", the form that Qt::TextShowMnemonic draws.
        shown.replace(QStringLiteral("&&"), QStringLiteral("&"));
        return {QFontMetrics(font()).horizontalAdvance(shown) + 28, 24};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath pill;
        pill.addRoundedRect(area, 5, 5);
        if (isChecked()) {
            painter.fillPath(pill, QORTheme::accent().color(isEnabled() ? 1.0 : 0.5));
            painter.setPen(QPen(QColor(0, 0, 0, 40), 1));
            painter.drawPath(pill);
        } else if (underMouse() && isEnabled()) {
            painter.fillPath(pill, QORTheme::subtleFill().color());
        }
        QColor title = isChecked() ? QColor(Qt::white) : QORTheme::textPrimary().color();
        // A disabled option that is chosen keeps its white title, since it still sits on an accent
        // pill, at half strength.
        if (!isEnabled() && !isChecked())
            title = QORTheme::textSecondary().color();
        painter.setPen(title);
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextShowMnemonic, text());
        if (hasFocus()) {
            painter.setPen(QPen(QORTheme::accent().color(0.6), 1.5));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(area.adjusted(1, 1, -1, -1), 4, 4);
        }
    }
};

} // namespace

QORSegmentedSwitch::QORSegmentedSwitch(const QStringList& titles, QWidget* parent)
    : QWidget(parent), m_group(new QButtonGroup(this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(2);
    // Checking one option unchecks the previous one, and clicking the chosen option cannot uncheck
    // it.
    m_group->setExclusive(true);
    for (int index = 0; index < titles.size(); ++index) {
        auto* segment = new QORSwitchSegment(titles.at(index), this);
        m_group->addButton(segment, index);
        row->addWidget(segment);
    }
    // An empty title list has no button 0; nothing is checked then and `currentIndex` returns -1.
    if (QAbstractButton* first = m_group->button(0))
        first->setChecked(true);
    // idClicked comes from clicks, not from setChecked(), which is why `setCurrentIndex` stays
    // silent. Clicking the option already chosen emits it again, so receivers should expect a
    // repeated index.
    connect(m_group, &QButtonGroup::idClicked, this, &QORSegmentedSwitch::activated);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

int QORSegmentedSwitch::currentIndex() const
{
    return m_group->checkedId();
}

void QORSegmentedSwitch::setCurrentIndex(int index)
{
    // An index without a button is ignored and the present choice stays.
    if (QAbstractButton* segment = m_group->button(index))
        segment->setChecked(true);
}

// Returns null for an index outside the titles; the button remains owned by the switch.
QAbstractButton* QORSegmentedSwitch::segment(int index) const
{
    return m_group->button(index);
}

void QORSegmentedSwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath track;
    track.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
    painter.fillPath(track, QORTheme::subtleFill().color());
    painter.setPen(QPen(QORTheme::border().color(), 1));
    painter.drawPath(track);
}
