#pragma once
#include <QDialog>

#include <functional>

class QPushButton;

// Asks the user to copy a newly made backup password into a password
// manager. Only its button closes it: Escape and the window's close do nothing.
class BackupKeySavedSheet : public QDialog {
    Q_OBJECT
public:
    BackupKeySavedSheet(const QString& keyName, std::function<void()> onConfirm, QWidget* parent = nullptr);

    QPushButton* confirmButton() const { return m_confirm; }
    QString keyName() const { return m_keyName; }
    // The instructions as shown, one line each.
    static QStringList steps(const QString& keyName);

public Q_SLOTS:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QString m_keyName;
    std::function<void()> m_onConfirm;
    QPushButton* m_confirm;
};
