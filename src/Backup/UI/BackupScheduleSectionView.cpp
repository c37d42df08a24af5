#include "Backup/UI/BackupScheduleSectionView.h"

#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// A stepper whose number is always shown with two digits.
class TwoDigitSpinBox : public QSpinBox {
public:
    using QSpinBox::QSpinBox;

protected:
    QString textFromValue(int value) const override { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }
};

} // namespace

BackupScheduleSectionView::BackupScheduleSectionView(bool enabled, const BackupSchedule& schedule, QWidget* parent)
    : BackupEditorCard(QStringLiteral("When to run"), parent), m_enabled(enabled), m_schedule(schedule)
{
    using BackupSourcesWidgets::text;
    m_toggle = new QCheckBox(QStringLiteral("Run on a schedule"), this);
    m_toggle->setChecked(m_enabled);
    connect(m_toggle, &QCheckBox::toggled, this, &BackupScheduleSectionView::setScheduleEnabled);
    content()->addWidget(m_toggle);

    m_details = new QWidget(this);
    auto* details = new QVBoxLayout(m_details);
    details->setContentsMargins(0, 0, 0, 0);
    details->setSpacing(8);

    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    m_frequency = new QButtonGroup(m_details);
    const std::pair<QString, BackupSchedule::Frequency> choices[] = {
        {QStringLiteral("Every hour"), BackupSchedule::Frequency::hourly},
        {QStringLiteral("Every day"), BackupSchedule::Frequency::daily},
        {QStringLiteral("Every week"), BackupSchedule::Frequency::weekly},
    };
    for (const auto& [title, frequency] : choices) {
        auto* button = new QPushButton(title, m_details);
        button->setCheckable(true);
        button->setAccessibleDescription(QStringLiteral("How often"));
        m_frequency->addButton(button, int(frequency));
        segments->addWidget(button);
    }
    segments->addStretch(1);
    connect(m_frequency, &QButtonGroup::idClicked, this, [this](int id) {
        BackupSchedule next = m_schedule;
        next.frequency = BackupSchedule::Frequency(id);
        setSchedule(next);
    });
    details->addLayout(segments);

    const auto stepperRow = [](QWidget* parent, QLabel*& label, QSpinBox*& spin, int maximum, int step) {
        auto* row = new QWidget(parent);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        label = text(QString(), QORType::body(), QORTheme::textPrimary().color(), false, row);
        label->setMinimumWidth(90);
        spin = new TwoDigitSpinBox(row);
        spin->setRange(0, maximum);
        spin->setSingleStep(step);
        spin->setFixedWidth(70);
        layout->addWidget(label);
        layout->addWidget(spin);
        layout->addStretch(1);
        return row;
    };
    m_hourRow = stepperRow(m_details, m_hourLabel, m_hour, 23, 1);
    details->addWidget(m_hourRow);
    details->addWidget(stepperRow(m_details, m_minuteLabel, m_minute, 59, 5));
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
    refresh();
}

void BackupScheduleSectionView::setScheduleEnabled(bool enabled)
{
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
    Q_EMIT edited();
}

void BackupScheduleSectionView::refresh()
{
    m_details->setVisible(m_enabled);
    if (QAbstractButton* button = m_frequency->button(int(m_schedule.frequency)))
        button->setChecked(true);
    m_hourRow->setVisible(m_schedule.frequency != BackupSchedule::Frequency::hourly);
    {
        const QSignalBlocker a(m_hour);
        const QSignalBlocker b(m_minute);
        m_hour->setValue(m_schedule.hour);
        m_minute->setValue(m_schedule.minute);
    }
    m_hourLabel->setText(QStringLiteral("Hour: %1").arg(m_schedule.hour, 2, 10, QLatin1Char('0')));
    m_minuteLabel->setText(QStringLiteral("Minute: %1").arg(m_schedule.minute, 2, 10, QLatin1Char('0')));
    m_summary->setText(m_schedule.summary());
}
