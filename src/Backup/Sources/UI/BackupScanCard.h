#pragma once
#include "Backup/Sources/BackupScan.h"
#include "Backup/Sources/UI/BackupSourcesWidgets.h"

#include <QList>

#include <optional>

class QVBoxLayout;
class QPushButton;

// "What will be backed up": the state of the job editor's scan of the source
// folder, with the skipped rules and the advice the user may accept. Holds no
// state of its own beyond what the editor sets, and starts nothing.
class BackupScanCard : public BackupSourcesWidgets::Panel {
    Q_OBJECT
public:
    explicit BackupScanCard(QWidget* parent = nullptr);

    void setScan(const std::optional<BackupScan>& scan);
    void setScanning(bool scanning);
    void setScannedSoFar(qint64 files);
    void setHasOwnSkipList(bool own);

    // The line above the skipped rules.
    static QString skipExplanation(const BackupScan& scan);
    // How a rule is written in the card: "node_modules/**" → "node_modules".
    static QString ruleLabel(const QString& rule);
    static QString progressText(qint64 scannedSoFar);
    // "3 files · 1.2 GB", any unit.
    static QString adviceFigure(const BackupAdvice& advice);

    // For tests: the button with this text, if shown.
    QPushButton* button(const QString& text) const;

Q_SIGNALS:
    void editRulesRequested();
    void adviceAccepted(const QList<BackupAdvice>& groups);

private:
    void rebuild();

    std::optional<BackupScan> m_scan;
    bool m_scanning = false;
    qint64 m_scannedSoFar = 0;
    bool m_ownSkipList = false;
    QVBoxLayout* m_layout;
};
