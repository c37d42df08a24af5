#pragma once
#include "Backup/Runs/BackupScheduler.h"

#include <QWidget>

#include <functional>

class QORLabel;
class SymbolView;

// What removing scheduled jobs did: "Removed", or "Removed, with something
// left over" when a job is still loaded or kept its file, with the report's
// lines and a Dismiss button.
class RemovalReportCard : public QWidget {
    Q_OBJECT
public:
    RemovalReportCard(const BackupScheduler::RemovalReport& report, std::function<void()> onDismiss,
                      QWidget* parent = nullptr);
    void setReport(const BackupScheduler::RemovalReport& report);

    static QString headline(const BackupScheduler::RemovalReport& report);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    BackupScheduler::RemovalReport m_report;
    std::function<void()> m_onDismiss;
    SymbolView* m_symbol;
    QORLabel* m_headline;
    QORLabel* m_lines;
};
