#pragma once
#include "Backup/Runs/BackupSchedule.h"

#include <QWidget>

#include <functional>

class QORButton;
class QORLabel;
class QPushButton;

// A job's schedule that will not run (not loaded, or the program it starts
// was moved), with the repair.
class BackupScheduleProblemRow : public QWidget {
    Q_OBJECT
public:
    BackupScheduleProblemRow(const ScheduleProblem& problem, std::function<void()> onFix, QWidget* parent = nullptr);

    void setProblem(const ScheduleProblem& problem);
    void setOnFix(std::function<void()> action) { m_onFix = std::move(action); }

    static QString title(const ScheduleProblem& problem);
    static QString buttonTitle(const ScheduleProblem& problem);

    QPushButton* titleButton() const { return m_titleButton; }
    QORButton* fixButton() const { return m_fix; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ScheduleProblem m_problem;
    std::function<void()> m_onFix;
    QPushButton* m_titleButton;
    QORLabel* m_titleText;
    QORLabel* m_message;
    QORButton* m_fix;
};
