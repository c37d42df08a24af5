/*
 * Looks for a newer version in a JSON feed, at the user's request or by itself about once a day,
 * and announces the outcome as a signal. Both ways meet in startCheck(), which notes whether the
 * check is automatic and begins the fetch. The answer arrives later in onFetched(), which has
 * evaluateFeed() judge the bytes and then decides whether to announce the result. One fetch runs
 * at a time, and setCanCheck() tells listeners when that state changes.
 */
#include "App/AppUpdater.h"

#include "BuildConfig.h"
#include "OS/HostAddress.h"
#include "OS/UserDefaults.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QVersionNumber>

#include <cmath>
#include <utility>

AppUpdater& AppUpdater::shared()
{
    static AppUpdater* updater = new AppUpdater(os::UserDefaults::standard(), QString::fromUtf8(build::version));
    return *updater;
}

namespace {

QString product() { return QString::fromUtf8(build::productName); }

// The reason has to bring its own full stop, since the sentence built here adds none.
AppUpdater::Result failure(const QString& reason)
{
    AppUpdater::Result r;
    r.kind = AppUpdater::Result::Kind::failed;
    r.message = QStringLiteral("Couldn't check for updates: %1").arg(reason);
    return r;
}

} // namespace

AppUpdater::AppUpdater(os::UserDefaults& defaults, const QString& currentVersion, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_currentVersion(currentVersion)
{
    // The updater counts as started once the event loop turns. The first
    // automatic check is asked for by whoever starts the application, once its
    // first window is drawn: a check opens the network library.
    QTimer::singleShot(0, this, [this] { setCanCheck(!isFetching()); });
    // A tick only asks: checkIfDue() turns down those that come too early, so a check starts at
    // the first tick a full day or more after the last one.
    auto* hourly = new QTimer(this);
    hourly->setInterval(60 * 60 * 1000);
    connect(hourly, &QTimer::timeout, this, [this] { checkIfDue(); });
    hourly->start();
}

bool AppUpdater::automaticallyChecksForUpdates() const
{
    return m_defaults.boolValue(QString::fromLatin1(keyAutomaticChecks)).value_or(false);
}

void AppUpdater::setAutomaticallyChecksForUpdates(bool on, QObject* context, std::function<void(bool written)> told)
{
    m_defaults.setSoon(QString::fromLatin1(keyAutomaticChecks), on, context, std::move(told));
}

void AppUpdater::checkIfDue(const QDateTime& now)
{
    if (!automaticallyChecksForUpdates() || isFetching())
        return;
    const auto last = lastUpdateCheckDate();
    // A check 86,399 seconds ago is too recent, one 86,400 seconds ago is due. With no recorded
    // date the check goes ahead.
    if (last && last->secsTo(now) < 24 * 3600)
        return;
    startCheck(true);
}

QUrl AppUpdater::defaultFeedURL()
{
    return QUrl(QString::fromUtf8(build::makerUrl) + QStringLiteral("/updates/corvane-linux.json"));
}

QUrl AppUpdater::feedURL() const
{
    const auto stored = m_defaults.string(QString::fromLatin1(keyFeedURL));
    if (stored && !stored->trimmed().isEmpty())
        return QUrl(stored->trimmed());
    return defaultFeedURL();
}

bool AppUpdater::isAcceptedFeedURL(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"https")
        return true;
    return scheme == u"http" && os::HostAddress::isLocalHost(url.host());
}

std::optional<QDateTime> AppUpdater::lastUpdateCheckDate() const
{
    return m_defaults.date(QString::fromLatin1(keyLastCheckDate));
}

void AppUpdater::onFetched(const os::Updater::Fetch& fetch)
{
    Result result;
    if (fetch.status == 0) {
        // The network's own words end without a full stop; a sentence of ours has one.
        result = failure(fetch.error.endsWith(u'.') ? fetch.error : fetch.error + u'.');
    } else if (fetch.status != 200) {
        result = failure(QStringLiteral("the update server answered with status %1.").arg(fetch.status));
    } else {
        result = evaluateFeed(fetch.body, m_currentVersion);
        // Only an answer with status 200 moves the date, even if its feed proves unreadable. After
        // a 404 or a network failure the old date stays, so an automatic check is tried again at
        // the next hourly tick.
        m_defaults.setSoon(QString::fromLatin1(keyLastCheckDate), QDateTime::currentDateTimeUtc(), this,
                           [](bool written) {
                               if (!written)
                                   qWarning("Couldn't record when updates were last checked: the settings file "
                                            "can't be written.");
                           });
    }
    setCanCheck(true);
    // The flag is read and cleared before the signal goes out, so a slot that starts a new check
    // from checkFinished keeps the flag that check sets. An automatic check that fails or finds
    // nothing new ends without a word.
    const bool automatic = std::exchange(m_automaticCheck, false);
    if (!automatic || result.kind == Result::Kind::updateAvailable)
        Q_EMIT checkFinished(result);
}

int AppUpdater::compareVersions(const QString& a, const QString& b)
{
    // fromString() reads the leading numbers and ignores what follows, so "1.2.0-beta" compares
    // equal to "1.2.0".
    return QVersionNumber::compare(QVersionNumber::fromString(a), QVersionNumber::fromString(b));
}

AppUpdater::Result AppUpdater::evaluateFeed(const QByteArray& bytes, const QString& currentVersion)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // Bytes that don't parse give an empty object, so this yields an empty version and the test
    // below reports it. A version written as a JSON number also comes out empty and is refused.
    const QString version = document.object().value(QStringLiteral("version")).toString().trimmed();
    qsizetype suffix = 0;
    // The version must begin with a number: "v1.2" is refused, while "1.2.0-beta" passes because
    // the suffix position is not looked at.
    if (error.error != QJsonParseError::NoError || !document.isObject() || version.isEmpty() ||
        QVersionNumber::fromString(version, &suffix).isNull())
        return failure(QStringLiteral("the update feed could not be read."));

    Result r;
    r.latestVersion = version;
    r.notes = document.object().value(QStringLiteral("notes")).toString();
    const QUrl page(document.object().value(QStringLiteral("url")).toString());
    // Only a web page reached over https is offered for opening.
    if (page.isValid() && page.scheme().toLower() == u"https" && !page.host().isEmpty())
        r.downloadPage = page;
    // Only a strictly higher version counts: with 1.3.0 running and 1.2.0 in the feed, the user is
    // up to date.
    if (compareVersions(version, currentVersion) > 0) {
        r.kind = Result::Kind::updateAvailable;
        r.message = QStringLiteral("%1 %2 is available \u2014 you have %3.").arg(product(), version, currentVersion);
    } else {
        r.kind = Result::Kind::upToDate;
        r.message = QStringLiteral("%1 %2 is the newest version.").arg(product(), currentVersion);
    }
    return r;
}

void AppUpdater::setCanCheck(bool value)
{
    if (m_canCheckForUpdates == value)
        return;
    m_canCheckForUpdates = value;
    Q_EMIT canCheckForUpdatesChanged(value);
}

void AppUpdater::checkForUpdates()
{
    startCheck(false);
}

void AppUpdater::startCheck(bool automatic)
{
    if (isFetching())
        return;
    const QUrl url = feedURL();
    if (!isAcceptedFeedURL(url)) {
        if (automatic)
            return;
        Q_EMIT checkFinished(failure(
            QStringLiteral("the update feed address \u201C%1\u201D is not a secure web address (https).").arg(url.toString())));
        return;
    }
    // Both are set before fetch(), because onFetched() reads the flag and allows checks again.
    m_automaticCheck = automatic;
    setCanCheck(false);
    // The signal is connected once, when the object is made; connecting at each check would run
    // onFetched() several times for one answer.
    if (!m_updater) {
        m_updater = std::make_unique<os::Updater>();
        connect(m_updater.get(), &os::Updater::fetched, this, &AppUpdater::onFetched);
    }
    m_updater->fetch(url);
}

QString AppUpdater::lastCheckedText(const QDateTime& now) const
{
    const auto date = lastUpdateCheckDate();
    if (!date)
        return QStringLiteral("No update check yet");
    return QStringLiteral("Last checked ") + relativeText(*date, now);
}

QString AppUpdater::relativeText(const QDateTime& date, const QDateTime& now)
{
    const qint64 seconds = date.secsTo(now);
    const qint64 magnitude = std::llabs(seconds);
    struct Unit {
        qint64 seconds;
        const char* one;
        const char* many;
    };
    // The largest unit comes first, because the first one that fits wins and the remainder is
    // dropped: 5,400 seconds reads "1 hour ago", 364 days "12 months ago". A gap of zero fits none
    // and reads "0 seconds ago".
    static const Unit units[] = {{365 * 86400, "year", "years"}, {30 * 86400, "month", "months"},
                                 {7 * 86400, "week", "weeks"},    {86400, "day", "days"},
                                 {3600, "hour", "hours"},         {60, "minute", "minutes"},
                                 {1, "second", "seconds"}};
    qint64 count = 0;
    const Unit* unit = &units[6];
    for (const Unit& u : units) {
        if (magnitude >= u.seconds) {
            unit = &u;
            count = magnitude / u.seconds;
            break;
        }
    }
    const QString phrase =
        QStringLiteral("%1 %2").arg(count).arg(QString::fromLatin1(count == 1 ? unit->one : unit->many));
    return seconds >= 0 ? phrase + QStringLiteral(" ago") : QStringLiteral("in ") + phrase;
}
