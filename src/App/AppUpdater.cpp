#include "App/AppUpdater.h"

#include "BuildConfig.h"
#include "OS/UserDefaults.h"

#include <QTimer>

#include <cmath>
#include <utility>

AppUpdater& AppUpdater::shared()
{
    static AppUpdater* updater = new AppUpdater(os::UserDefaults::standard(), QString::fromUtf8(build::version));
    return *updater;
}

AppUpdater::AppUpdater(os::UserDefaults& defaults, const QString& currentVersion, QObject* parent)
    : QObject(parent)
    , m_updater(defaults, currentVersion)
{
    connect(&m_updater, &os::Updater::canCheckForUpdatesChanged, this, &AppUpdater::setCanCheck);
    connect(&m_updater, &os::Updater::finished, this, [this](const os::Updater::Result& result) {
        const bool automatic = std::exchange(m_automaticCheck, false);
        if (!automatic || result.kind == os::Updater::Result::Kind::updateAvailable)
            Q_EMIT checkFinished(result);
    });
    // The updater counts as started once the event loop turns.
    QTimer::singleShot(0, this, [this] {
        setCanCheck(m_updater.canCheckForUpdates());
        checkIfDue();
    });
    auto* daily = new QTimer(this);
    daily->setInterval(60 * 60 * 1000);
    connect(daily, &QTimer::timeout, this, [this] { checkIfDue(); });
    daily->start();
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
    m_automaticCheck = false;
    m_updater.checkForUpdates();
}

void AppUpdater::checkIfDue(const QDateTime& now)
{
    if (!m_updater.automaticallyChecksForUpdates() || !m_updater.canCheckForUpdates())
        return;
    const auto last = m_updater.lastUpdateCheckDate();
    if (last && last->secsTo(now) < 24 * 3600)
        return;
    m_automaticCheck = true;
    m_updater.checkForUpdates();
}

QString AppUpdater::lastCheckedText(const QDateTime& now) const
{
    const auto date = m_updater.lastUpdateCheckDate();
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
