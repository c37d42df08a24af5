#pragma once
#include "OS/Updater.h"

#include <QObject>

// The application's one updater: starts with the application, says whether a
// check may start now, starts checks the user asks for and describes the
// last one. The menu command and the tray icon reach the same instance.
class AppUpdater : public QObject {
    Q_OBJECT
public:
    static AppUpdater& shared();
    AppUpdater(os::UserDefaults& defaults, const QString& currentVersion, QObject* parent = nullptr);

    bool canCheckForUpdates() const { return m_canCheckForUpdates; }
    void checkForUpdates();
    // A check of its own when automatic checks are on and the last one is a
    // day old or more. Its result is announced only when an update is there.
    void checkIfDue(const QDateTime& now = QDateTime::currentDateTimeUtc());
    // "No update check yet" or "Last checked 2 hours ago".
    QString lastCheckedText(const QDateTime& now = QDateTime::currentDateTimeUtc()) const;
    os::Updater& updater() { return m_updater; }

    // "2 hours ago", "1 minute ago", "in 3 days".
    static QString relativeText(const QDateTime& date, const QDateTime& now);

Q_SIGNALS:
    void canCheckForUpdatesChanged(bool canCheck);
    // Each finished check, for the window that tells the user.
    void checkFinished(const os::Updater::Result& result);

private:
    void setCanCheck(bool value);

    os::Updater m_updater;
    bool m_automaticCheck = false;
    bool m_canCheckForUpdates = false;
};
