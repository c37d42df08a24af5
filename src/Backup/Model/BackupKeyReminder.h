#pragma once
#include <QString>
#include <QStringList>

#include <functional>

class QObject;

namespace os {
class UserDefaults;
}
struct BackupJob;

// Names of newly made encryption passwords whose user has not yet confirmed
// keeping a copy.
class BackupKeyReminder {
public:
    explicit BackupKeyReminder(os::UserDefaults& defaults);
    // Over the application's user defaults.
    BackupKeyReminder();

    static inline const QString key = QStringLiteral("qorBackupKeysAwaitingSavedConfirmation");

    QStringList names() const;
    // Both return whether the list was saved.
    bool remember(const QString& name);
    // The same from the window: the name reads back at once and the
    // defaults file follows in the background; `told` hears on the GUI
    // thread whether it landed (while `context` lives; always without one).
    void rememberSoon(const QString& name, QObject* context, std::function<void(bool written)> told);
    // What the user hears when a new password could not be put on the list.
    static QString notRememberedSentence(const QString& name);
    // … and when the confirmation that it was saved could not be kept.
    static QString notConfirmedSentence(const QString& name);
    bool isAwaitingConfirmation(const BackupJob& job) const;
    bool confirmSaved(const QString& name);
    // The same from the window: the list reads back changed at once and the
    // defaults file follows in the background; `told` hears on the GUI
    // thread whether it landed (while `context` lives).
    void confirmSavedSoon(const QString& name, QObject* context, std::function<void(bool written)> told);

private:
    os::UserDefaults& m_defaults;
};
