#pragma once
#include "OS/Updater.h"

#include <QDateTime>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace os {
class UserDefaults;
}

// The application's one updater: starts with the application, says whether a
// check may start now, starts checks the user asks for and describes the
// last one. The menu command and the tray icon reach the same instance.
// There is no self-installing updater here: a check reads a small JSON feed,
// {"version": "1.2.0", "url": "https://…", "notes": "…"}, whose address is
// the setting "updateFeedURL", compares the version with this build's and
// says what it found.
class AppUpdater : public QObject {
    Q_OBJECT
public:
    static constexpr const char* keyFeedURL = "updateFeedURL";
    static constexpr const char* keyLastCheckDate = "updater.lastCheckDate";
    static constexpr const char* keyAutomaticChecks = "updater.automaticChecks";

    struct Result {
        enum class Kind { upToDate, updateAvailable, failed };
        Kind kind = Kind::failed;
        QString latestVersion;
        QUrl downloadPage; // https only; empty when the feed names none
        QString notes;
        QString message;   // the sentence shown to the user
    };

    static AppUpdater& shared();
    AppUpdater(os::UserDefaults& defaults, const QString& currentVersion, QObject* parent = nullptr);

    bool canCheckForUpdates() const { return m_canCheckForUpdates; }
    void checkForUpdates();
    // A check of its own when automatic checks are on and the last one is a
    // day old or more. Its result is announced only when an update is there.
    // Asked hourly by the updater itself; the first time by the application
    // once its first window is up.
    void checkIfDue(const QDateTime& now = QDateTime::currentDateTimeUtc());
    // "No update check yet" or "Last checked 2 hours ago".
    QString lastCheckedText(const QDateTime& now = QDateTime::currentDateTimeUtc()) const;
    std::optional<QDateTime> lastUpdateCheckDate() const;

    // Whether a check runs by itself once a day; off until the user turns it on.
    bool automaticallyChecksForUpdates() const;
    // Holds at once; the settings file follows in the background, and `told`
    // hears on the GUI thread whether it landed (while `context` lives).
    void setAutomaticallyChecksForUpdates(bool on, QObject* context = nullptr,
                                          std::function<void(bool written)> told = {});

    static QUrl defaultFeedURL();
    QUrl feedURL() const;
    // A feed is read over https only; plain http only from this computer.
    static bool isAcceptedFeedURL(const QUrl& url);

    // "2 hours ago", "1 minute ago", "in 3 days".
    static QString relativeText(const QDateTime& date, const QDateTime& now);
    // Compares dotted versions numerically ("0.10.0" is newer than "0.9.2").
    static int compareVersions(const QString& a, const QString& b);
    // Reads a feed's bytes against the running version.
    static Result evaluateFeed(const QByteArray& bytes, const QString& currentVersion);

Q_SIGNALS:
    void canCheckForUpdatesChanged(bool canCheck);
    // Each finished check, for the window that tells the user.
    void checkFinished(const AppUpdater::Result& result);

private:
    void setCanCheck(bool value);
    void startCheck(bool automatic);
    void onFetched(const os::Updater::Fetch& fetch);
    bool isFetching() const { return m_updater && m_updater->isFetching(); }

    os::UserDefaults& m_defaults;
    QString m_currentVersion;
    // Made for the first check: its network access costs the start nothing.
    std::unique_ptr<os::Updater> m_updater;
    bool m_automaticCheck = false;
    bool m_canCheckForUpdates = false;
};
Q_DECLARE_METATYPE(AppUpdater::Result)
