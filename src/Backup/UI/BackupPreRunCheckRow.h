#pragma once
#include <QWidget>

#include <functional>

class QORButton;

// Takes the place of a card's buttons while the access check before a
// manual backup runs: a spinner, "Checking disk access…" and Cancel.
class BackupPreRunCheckRow : public QWidget {
    Q_OBJECT
public:
    explicit BackupPreRunCheckRow(std::function<void()> onCancel, QWidget* parent = nullptr);
    void setOnCancel(std::function<void()> action) { m_onCancel = std::move(action); }
    QORButton* cancelButton() const { return m_cancel; }

private:
    std::function<void()> m_onCancel;
    QORButton* m_cancel;
};
