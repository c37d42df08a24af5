#include "OS/Updater.h"

#include "BuildConfig.h"
#include "OS/UserDefaults.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QVersionNumber>

namespace os {

namespace {

QString product() { return QString::fromUtf8(build::productName); }

Updater::Result failure(const QString& reason)
{
    Updater::Result r;
    r.kind = Updater::Result::Kind::failed;
    r.message = QStringLiteral("Couldn't check for updates: %1").arg(reason);
    return r;
}

} // namespace

Updater::Updater(UserDefaults& defaults, QString currentVersion, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_currentVersion(std::move(currentVersion))
    , m_network(new QNetworkAccessManager(this))
{
    m_network->setCookieJar(nullptr);
}

Updater::~Updater() = default;

QUrl Updater::defaultFeedURL()
{
    return QUrl(QString::fromUtf8(build::makerUrl) + QStringLiteral("/updates/corvane-linux.json"));
}

QUrl Updater::feedURL() const
{
    const auto stored = m_defaults.string(QString::fromLatin1(keyFeedURL));
    if (stored && !stored->trimmed().isEmpty())
        return QUrl(stored->trimmed());
    return defaultFeedURL();
}

std::optional<QDateTime> Updater::lastUpdateCheckDate() const
{
    return m_defaults.date(QString::fromLatin1(keyLastCheckDate));
}

bool Updater::automaticallyChecksForUpdates() const
{
    return m_defaults.boolValue(QString::fromLatin1(keyAutomaticChecks)).value_or(false);
}

bool Updater::setAutomaticallyChecksForUpdates(bool on)
{
    return m_defaults.set(QString::fromLatin1(keyAutomaticChecks), on);
}

void Updater::setChecking(bool checking)
{
    if (m_checking == checking)
        return;
    m_checking = checking;
    Q_EMIT canCheckForUpdatesChanged(!checking);
}

void Updater::checkForUpdates()
{
    if (m_checking)
        return;
    const QUrl url = feedURL();
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"https" && scheme != u"http")) {
        Q_EMIT finished(failure(QStringLiteral("the update feed address \u201C%1\u201D is not a web address.")
                                    .arg(url.toString())));
        return;
    }
    setChecking(true);
    QNetworkRequest request(url);
    request.setTransferTimeout(15000);
    request.setRawHeader("Accept", "application/json");
    QNetworkReply* reply = m_network->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onReplyFinished(reply); });
}

void Updater::onReplyFinished(QNetworkReply* reply)
{
    reply->deleteLater();
    Result result;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError && status == 0) {
        result = failure(reply->errorString() + u'.');
    } else if (status != 200) {
        result = failure(QStringLiteral("the update server answered with status %1.").arg(status));
    } else {
        result = evaluateFeed(reply->readAll(), m_currentVersion);
        m_defaults.set(QString::fromLatin1(keyLastCheckDate), QDateTime::currentDateTimeUtc());
    }
    setChecking(false);
    Q_EMIT finished(result);
}

int Updater::compareVersions(const QString& a, const QString& b)
{
    return QVersionNumber::compare(QVersionNumber::fromString(a), QVersionNumber::fromString(b));
}

Updater::Result Updater::evaluateFeed(const QByteArray& bytes, const QString& currentVersion)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    const QString version = document.object().value(QStringLiteral("version")).toString().trimmed();
    qsizetype suffix = 0;
    if (error.error != QJsonParseError::NoError || !document.isObject() || version.isEmpty() ||
        QVersionNumber::fromString(version, &suffix).isNull())
        return failure(QStringLiteral("the update feed could not be read."));

    Result r;
    r.latestVersion = version;
    r.notes = document.object().value(QStringLiteral("notes")).toString();
    const QUrl page(document.object().value(QStringLiteral("url")).toString());
    // Only a web page is offered for opening; anything else in the feed is ignored.
    if (page.isValid() && (page.scheme() == u"https" || page.scheme() == u"http"))
        r.downloadPage = page;
    if (compareVersions(version, currentVersion) > 0) {
        r.kind = Result::Kind::updateAvailable;
        r.message = QStringLiteral("%1 %2 is available \u2014 you have %3.").arg(product(), version, currentVersion);
    } else {
        r.kind = Result::Kind::upToDate;
        r.message = QStringLiteral("%1 %2 is the newest version.").arg(product(), currentVersion);
    }
    return r;
}

} // namespace os
