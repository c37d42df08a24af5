#pragma once
#include "Backup/Runs/BackupSchedule.h"
#include "Backup/UI/BackupEditorCard.h"

class QORSegmentedSwitch;
class QCheckBox;
class QLabel;
class QSpinBox;

// The "When to run" card: whether the job runs on a schedule, how often and
// at what time. It keeps the chosen schedule while switched off, so turning
// it back on restores what the user set.
class BackupScheduleSectionView : public BackupEditorCard {
    Q_OBJECT
public:
    BackupScheduleSectionView(bool enabled, const BackupSchedule& schedule, QWidget* parent = nullptr);

    bool scheduleEnabled() const { return m_enabled; }
    const BackupSchedule& schedule() const { return m_schedule; }
    void setScheduleEnabled(bool enabled);
    void setSchedule(const BackupSchedule& schedule);

Q_SIGNALS:
    // The switch or the schedule changed.
    void edited();

private:
    void refresh();

    bool m_enabled;
    BackupSchedule m_schedule;
    QCheckBox* m_toggle = nullptr;
    QWidget* m_details = nullptr;
    QORSegmentedSwitch* m_frequency = nullptr;
    QWidget* m_hourRow = nullptr;
    QLabel* m_hourLabel = nullptr;
    QSpinBox* m_hour = nullptr;
    QLabel* m_minuteLabel = nullptr;
    QSpinBox* m_minute = nullptr;
    QLabel* m_summary = nullptr;
};
