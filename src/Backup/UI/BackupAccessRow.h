#pragma once
#include "Backup/Sources/BackupAccessState.h"

#include <QWidget>

#include <functional>

class QORButton;
class QORLabel;
class SymbolView;

// Whether Corvane may read a job's source folder and drive, what to do when
// it may not, and buttons to show the folder and to check again. Shows its
// inputs only; updated in place.
class BackupAccessRow : public QWidget {
    Q_OBJECT
public:
    BackupAccessRow(const BackupAccessState& state, const QString& sourcePath, std::function<void()> onCheckAgain,
                    QWidget* parent = nullptr);

    void setState(const BackupAccessState& state, const QString& sourcePath);
    void setOnCheckAgain(std::function<void()> action) { m_onCheckAgain = std::move(action); }
    const BackupAccessState& state() const { return m_state; }

    static QString symbolName(const BackupAccessState& state);
    // The explanation under a "needs your OK" state.
    static QString explanation(bool waiting);
    static QString showFolderTitle() { return QStringLiteral("Show in Folder"); }

    // Where the folder button goes; the desktop's file manager unless a test
    // replaces it.
    std::function<void(const QString& path)> revealFolder;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void apply();

    BackupAccessState m_state;
    QString m_sourcePath;
    std::function<void()> m_onCheckAgain;
    SymbolView* m_symbol;
    QORLabel* m_summary;
    QORLabel* m_explanation;
    QWidget* m_buttons;
    QORButton* m_showFolder;
    QORButton* m_check;
};
