#pragma once
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace os {
class UserDefaults;

// Update checks. There is no self-installing updater here: a check reads a
// small JSON feed, {"version": "1.2.0", "url": "https://…", "notes": "…"},
// whose address is the setting "updateFeedURL", compares the version with
// this build's and says what it found. It installs nothing and checks only
// when asked.
class Updater : public QObject {
    Q_OBJECT
public:
    static constexpr const char* keyFeedURL = "updateFeedURL";
    static constexpr const char* keyLastCheckDate = "updater.lastCheckDate";
    static constexpr const char* keyAutomaticChecks = "updater.automaticChecks";

    struct Result {
        enum class Kind { upToDate, updateAvailable, failed };
        Kind kind = Kind::failed;
        QString latestVersion;
        QUrl downloadPage; // http(s) only; empty when the feed names none
        QString notes;
        QString message;   // the sentence shown to the user
    };

    Updater(UserDefaults& defaults, QString currentVersion, QObject* parent = nullptr);
    ~Updater() override;

    static QUrl defaultFeedURL();
    QUrl feedURL() const;

    bool canCheckForUpdates() const { return !m_checking; }
    std::optional<QDateTime> lastUpdateCheckDate() const;

    // Whether a check runs by itself once a day; off until the user turns it on.
    bool automaticallyChecksForUpdates() const;
    // False when the setting could not be stored.
    bool setAutomaticallyChecksForUpdates(bool on);

    // Starts a check; `finished` follows. Does nothing while one runs.
    void checkForUpdates();

    // Compares dotted versions numerically ("0.10.0" is newer than "0.9.2").
    static int compareVersions(const QString& a, const QString& b);
    // Reads a feed's bytes against the running version.
    static Result evaluateFeed(const QByteArray& bytes, const QString& currentVersion);

Q_SIGNALS:
    void canCheckForUpdatesChanged(bool canCheck);
    void finished(const os::Updater::Result& result);

private:
    void onReplyFinished(QNetworkReply* reply);
    void setChecking(bool checking);

    UserDefaults& m_defaults;
    QString m_currentVersion;
    QNetworkAccessManager* m_network = nullptr;
    bool m_checking = false;
};

} // namespace os
Q_DECLARE_METATYPE(os::Updater::Result)
