#pragma once
#include "Backup/UI/BackupEditorCard.h"

class QLabel;
class QSpinBox;

// The "Old versions" card: how many days replaced and deleted files are kept,
// 0 for ever, in steps of 15 up to ten years.
class BackupRetentionSectionView : public BackupEditorCard {
    Q_OBJECT
public:
    explicit BackupRetentionSectionView(QWidget* parent = nullptr);

    int days() const;
    void setDays(int days);
    QString labelText() const;
    QSpinBox* stepper() const { return m_stepper; }

Q_SIGNALS:
    // Only for the user's own changes.
    void daysEdited(int days);

private:
    void refresh();

    QLabel* m_label;
    QSpinBox* m_stepper;
};
