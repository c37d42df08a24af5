/*
 * Edits whether a job runs on a schedule, how often and at what time. m_enabled and m_schedule
 * hold the state, and the controls only mirror it. Each control's handler copies the schedule,
 * changes one field and passes the copy to setSchedule, which stores it, calls refresh to bring
 * the controls into line and emits edited. The check box goes through setScheduleEnabled in the
 * same way.
 */
#include "Backup/UI/BackupScheduleSectionView.h"

#include "SharedUI/QORSegmentedSwitch.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// A stepper whose number is always shown with two digits.
class TwoDigitSpinBox : public QSpinBox {
public:
    using QSpinBox::QSpinBox;

protected:
    // Width 2, base 10, filled with zeros: 5 is shown as "05" and 23 as "23".
    QString textFromValue(int value) const override { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }
};

} // namespace

BackupScheduleSectionView::BackupScheduleSectionView(bool enabled, const BackupSchedule& schedule, QWidget* parent)
    : BackupEditorCard(QStringLiteral("When to run"), parent), m_enabled(enabled), m_schedule(schedule)
{
    using BackupSourcesWidgets::text;
    m_toggle = new QCheckBox(QStringLiteral("Run on a schedule"), this);
    m_toggle->setChecked(m_enabled);
    // Connected after the first setChecked, so the starting state is not taken for an edit. The
    // handler would also reach refresh, which needs controls that do not exist yet.
    connect(m_toggle, &QCheckBox::toggled, this, &BackupScheduleSectionView::setScheduleEnabled);
    content()->addWidget(m_toggle);

    m_details = new QWidget(this);
    auto* details = new QVBoxLayout(m_details);
    details->setContentsMargins(0, 0, 0, 0);
    details->setSpacing(8);

    // The options in the order of the frequencies' values.
    m_frequency = new QORSegmentedSwitch(
        {QStringLiteral("Every hour"), QStringLiteral("Every day"), QStringLiteral("Every week")}, m_details);
    m_frequency->setAccessibleName(QStringLiteral("How often"));
    m_frequency->setFixedHeight(30);
    // The index of a segment is cast straight to a frequency above in meaning and in the handler
    // below, and refresh casts it back, so a reordered enum must stop the build.
    static_assert(int(BackupSchedule::Frequency::hourly) == 0 && int(BackupSchedule::Frequency::daily) == 1 &&
                  int(BackupSchedule::Frequency::weekly) == 2);
    connect(m_frequency, &QORSegmentedSwitch::activated, this, [this](int index) {
        BackupSchedule next = m_schedule;
        next.frequency = BackupSchedule::Frequency(index);
        setSchedule(next);
    });
    details->addWidget(m_frequency, 0, Qt::AlignLeft);

    // The spin box shows the number; its label only names it.
    const auto stepperRow = [](QWidget* parent, const QString& name, QLabel*& label, QSpinBox*& spin, int maximum,
                               int step) {
        auto* row = new QWidget(parent);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        label = text(name, QORType::body(), QORTheme::textPrimary().color(), false, row);
        label->setMinimumWidth(90);
        spin = new TwoDigitSpinBox(row);
        spin->setRange(0, maximum);
        spin->setSingleStep(step);
        spin->setFixedWidth(70);
        spin->setAccessibleName(name);
        label->setBuddy(spin);
        layout->addWidget(label);
        layout->addWidget(spin);
        layout->addStretch(1);
        return row;
    };
    // The hour row is kept in a member because refresh hides it for hourly schedules; the minute
    // row needs no such handle.
    m_hourRow = stepperRow(m_details, QStringLiteral("Hour"), m_hourLabel, m_hour, 23, 1);
    details->addWidget(m_hourRow);
    // The arrows move by 5, but other minutes can be typed. The box does not wrap: a step up from
    // 55 stops at 59.
    details->addWidget(stepperRow(m_details, QStringLiteral("Minute"), m_minuteLabel, m_minute, 59, 5));
    connect(m_hour, &QSpinBox::valueChanged, this, [this](int hour) {
        BackupSchedule next = m_schedule;
        next.hour = hour;
        setSchedule(next);
    });
    connect(m_minute, &QSpinBox::valueChanged, this, [this](int minute) {
        BackupSchedule next = m_schedule;
        next.minute = minute;
        setSchedule(next);
    });
    m_summary = text(QString(), QORType::callout(), QORTheme::accent().color(), true, m_details);
    details->addWidget(m_summary);
    details->addWidget(BackupEditorKit::caption(QStringLiteral("Runs whether or not the app is open. If your computer "
                                                               "is asleep, it happens on the next wake."),
                                                m_details));
    content()->addWidget(m_details);
    // Loads the given schedule into the controls without emitting edited.
    refresh();
}

void BackupScheduleSectionView::setScheduleEnabled(bool enabled)
{
    // Stored before the box is touched, because setChecked emits toggled and so calls this method
    // again. That inner call finds the box already in step and goes no deeper.
    m_enabled = enabled;
    if (m_toggle->isChecked() != enabled)
        m_toggle->setChecked(enabled);
    refresh();
    Q_EMIT edited();
}

void BackupScheduleSectionView::setSchedule(const BackupSchedule& schedule)
{
    m_schedule = schedule;
    refresh();
    // Sent on every call, also for a schedule set from code or equal to the old one.
    Q_EMIT edited();
}

void BackupScheduleSectionView::refresh()
{
    m_details->setVisible(m_enabled);
    m_frequency->setCurrentIndex(int(m_schedule.frequency));
    // An hourly run still has a minute but no use for an hour. The hour stays in m_schedule, so a
    // 03:15 schedule switched to hourly and back to daily shows 03 again.
    m_hourRow->setVisible(m_schedule.frequency != BackupSchedule::Frequency::hourly);
    {
        // Without the blockers, setValue would fire valueChanged, and its handler would call
        // setSchedule and so refresh again from inside this one, with an extra edited signal.
        const QSignalBlocker a(m_hour);
        const QSignalBlocker b(m_minute);
        m_hour->setValue(m_schedule.hour);
        m_minute->setValue(m_schedule.minute);
    }
    m_summary->setText(m_schedule.summary());
}
