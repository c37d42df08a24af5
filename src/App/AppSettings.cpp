/*
 * Holds the preferences in memory and mirrors each stored one to the defaults under its own key.
 * Construction reads the fields once; after that a setter changes the field, queues the write and
 * signals, and a write that fails comes back through reportWrite as a sentence for the user. The
 * appearance and the download folder's grant have no field and are read from the defaults when
 * asked for. The two static start-up steps change the defaults directly, so the migration has to
 * run before an instance is built on them, or its fields miss the copied values.
 */
#include "App/AppSettings.h"

#include "BuildConfig.h"
#include "OS/Bookmarks.h"
#include "OS/Paths.h"
#include "OS/UserDefaults.h"

#include <QDir>
#include <QStandardPaths>

#include <algorithm>

namespace {

QString key(const char* k) { return QString::fromLatin1(k); }

// A missing key and a stored text that names no value of the enum both give the fallback, so a
// settings file edited by hand cannot leave a field without a valid value.
template <class E>
E readEnum(const os::UserDefaults& d, const char* k, E fallback)
{
    const auto raw = d.string(key(k));
    if (!raw)
        return fallback;
    return os::fromRawValue<E>(*raw).value_or(fallback);
}

bool readBool(const os::UserDefaults& d, const char* k, bool fallback)
{
    return d.boolValue(key(k)).value_or(fallback);
}

AppSettings::BookmarkHooks systemBookmarks()
{
    AppSettings::BookmarkHooks hooks;
    hooks.resolve = [](const QByteArray& data) -> std::optional<AppSettings::BookmarkHooks::Resolved> {
        const auto r = os::Bookmarks::resolve(data);
        if (!r)
            return std::nullopt;
        return AppSettings::BookmarkHooks::Resolved{r->path, r->stale};
    };
    hooks.make = [](const QString& folder) { return os::Bookmarks::make(folder); };
    return hooks;
}

} // namespace

// Fields are assigned directly and not through the setters, so loading writes nothing back and
// sends no signal. The fallbacks given here replace the initial values in the class, so a changed
// default belongs in both places.
AppSettings::AppSettings(os::UserDefaults& defaults, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_bookmarks(systemBookmarks())
{
    const QString defaultPath = defaultDownloadPath();
    m_showInDock = readBool(defaults, keyShowInDock, true);
    m_safariCookiesEnabled = readBool(defaults, keySafariCookies, false);
    m_defaultMode = readEnum(defaults, keyDefaultMode, DownloadMode::video);
    m_defaultVideoQuality = readEnum(defaults, keyVideoQuality, VideoQuality::p1080);
    m_defaultAudioQuality = readEnum(defaults, keyAudioQuality, AudioQuality::mp3_256);
    m_videoCompatibility = readEnum(defaults, keyVideoCompatibility, VideoCompatibility::mostCompatible);
    m_playlistNumberingEnabled = readBool(defaults, keyPlaylistNumbering, false);
    m_downloadFolderPath = defaults.string(key(keyDownloadFolderPath)).value_or(defaultPath);
    // Has no key: it starts as false in every run and its setter stores nothing.
    m_showPolicyFromWelcome = false;
    m_policyAccepted = readBool(defaults, keyPolicyAccepted, false);
    m_menuBarShowsCPU = readBool(defaults, keyMenuBarCPU, true);
    m_menuBarShowsRAM = readBool(defaults, keyMenuBarRAM, true);
    m_menuBarShowsDisk = readBool(defaults, keyMenuBarDisk, true);
    m_menuBarShowsNetwork = readBool(defaults, keyMenuBarNetwork, true);
    m_toolSetupPromptDone = readBool(defaults, keyToolSetupPromptDone, false);
    // Without a stored list the set stays empty, which leaves every tool enabled.
    if (const auto ids = defaults.stringArray(key(keyDisabledCapabilities)))
        m_disabledCapabilityIDs = QSet<QString>(ids->begin(), ids->end());
}

AppSettings::~AppSettings() = default;

AppSettings& AppSettings::shared()
{
    // Held by a pointer that is never deleted, so the object is still there while other statics
    // are destroyed at exit.
    static AppSettings* instance = new AppSettings(os::UserDefaults::standard());
    return *instance;
}

QString AppSettings::defaultDownloadPath()
{
    return os::Paths::downloads();
}

void AppSettings::reportWrite(bool written, const char* k)
{
    if (!written) {
        const QString sentence =
            QStringLiteral("Couldn't save the setting “%1”: the settings file is busy or can't be written. "
                           "The change lasts until Corvane quits.")
                .arg(key(k));
        // The sentence is passed as an argument and not as the format, so a percent sign in it is
        // not read as a placeholder.
        qWarning("%s", qPrintable(sentence));
        Q_EMIT writeFailed(sentence);
    }
}

// The callback keeps the bare pointer k until the write is done, so k must outlive this call; the
// callers pass the class's key constants, which last for the whole run.
void AppSettings::store(const char* k, const std::optional<QVariant>& value)
{
    const QString name = key(k);
    const auto told = [this, k](bool written) { reportWrite(written, k); };
    if (value)
        m_defaults.setSoon(name, *value, this, told);
    else
        m_defaults.removeSoon(name, this, told);
}

// The field changes before the signal, so a listener that reads it back gets the new value. There
// is no comparison with the old value: setting the same one again writes and signals again.
void AppSettings::setPersistentBool(bool AppSettings::*field, bool value, const char* k)
{
    this->*field = value;
    store(k, value);
    Q_EMIT changed();
}

// This template is defined in this source file alone, which is why the enum setters are defined
// here too and not inline in the header like most of the bool ones.
template <class E>
void AppSettings::setEnum(E AppSettings::*field, E value, const char* k)
{
    this->*field = value;
    store(k, os::rawValue(value));
    Q_EMIT changed();
}

void AppSettings::setDefaultMode(DownloadMode value) { setEnum(&AppSettings::m_defaultMode, value, keyDefaultMode); }
void AppSettings::setDefaultVideoQuality(VideoQuality value)
{
    setEnum(&AppSettings::m_defaultVideoQuality, value, keyVideoQuality);
}
void AppSettings::setDefaultAudioQuality(AudioQuality value)
{
    setEnum(&AppSettings::m_defaultAudioQuality, value, keyAudioQuality);
}
void AppSettings::setVideoCompatibility(VideoCompatibility value)
{
    setEnum(&AppSettings::m_videoCompatibility, value, keyVideoCompatibility);
}

void AppSettings::setDownloadFolderPath(const QString& path)
{
    m_downloadFolderPath = path;
    store(keyDownloadFolderPath, path);
    Q_EMIT changed();
}

// Sends no changed(), unlike the setter for the path.
void AppSettings::setDownloadFolderBookmark(const std::optional<QByteArray>& bookmark)
{
    store(keyDownloadFolderBookmark, bookmark ? std::optional<QVariant>(*bookmark) : std::nullopt);
}

void AppSettings::setShowPolicyFromWelcome(bool value)
{
    m_showPolicyFromWelcome = value;
    Q_EMIT changed();
}

Appearance AppSettings::appearance() const
{
    return readEnum(m_defaults, keyAppearance, Appearance::dark);
}

// appearance() reads the defaults, so the value has to be handed to them before the signal sends
// listeners to read it.
void AppSettings::setAppearance(Appearance value)
{
    store(keyAppearance, os::rawValue(value));
    Q_EMIT appearanceChanged();
}

void AppSettings::setDisabledCapabilityIDs(const QSet<QString>& ids)
{
    m_disabledCapabilityIDs = ids;
    // A QSet has no fixed order; sorting makes the same set always store the same list.
    QStringList sorted(ids.begin(), ids.end());
    std::sort(sorted.begin(), sorted.end());
    store(keyDisabledCapabilities, sorted);
    Q_EMIT changed();
}

AppSettings::MenuBarReadings AppSettings::menuBarReadings() const
{
    // The order must follow the struct's members: all four are bools, so a swapped pair would
    // still compile.
    return {m_menuBarShowsCPU, m_menuBarShowsRAM, m_menuBarShowsDisk, m_menuBarShowsNetwork};
}

QString AppSettings::downloadFolderURL()
{
    if (const auto folder = resolveDownloadFolderBookmark())
        return *folder;
    return m_downloadFolderPath;
}

// Gives nothing when no grant is stored or it does not resolve, and downloadFolderURL() then falls
// back to the path. Looking up the folder can also write settings and send changed(), through the
// stale case below.
std::optional<QString> AppSettings::resolveDownloadFolderBookmark()
{
    const auto data = m_defaults.data(key(keyDownloadFolderBookmark));
    if (!data || !m_bookmarks.resolve)
        return std::nullopt;
    const auto resolved = m_bookmarks.resolve(*data);
    if (!resolved)
        return std::nullopt;
    if (resolved->stale) {
        // If no new grant can be made, the stale one is removed. The path is stored either way, so
        // the folder just resolved is still found next time without a grant.
        const auto renewed = m_bookmarks.make ? m_bookmarks.make(resolved->path) : std::nullopt;
        setDownloadFolderBookmark(renewed);
        setDownloadFolderPath(resolved->path);
    }
    return resolved->path;
}

void AppSettings::setRememberedSignInBrowser(const std::optional<QString>& browser)
{
    store(keyRememberedSignInBrowser, browser ? std::optional<QVariant>(*browser) : std::nullopt);
}

void AppSettings::resetToDefaults()
{
    // The setters below store most of these keys again with explicit values; the folder grant and
    // the remembered browser have none there and stay removed. Each setter signals by itself, so
    // listeners see the reset step by step.
    for (const char* k : {keyDownloadFolderBookmark, keyDownloadFolderPath, keySafariCookies,
                          keyRememberedSignInBrowser, keyDefaultMode, keyVideoQuality, keyAudioQuality,
                          keyPlaylistNumbering, keyShowInDock, keyPolicyAccepted, keyDisabledCapabilities,
                          keyAppearance})
        store(k, std::nullopt);
    const QString defaultPath = defaultDownloadPath();
    setSafariCookiesEnabled(false);
    setDefaultMode(DownloadMode::video);
    setDefaultVideoQuality(VideoQuality::best);
    setDefaultAudioQuality(AudioQuality::mp3_320);
    setPlaylistNumberingEnabled(false);
    setDownloadFolderPath(defaultPath);
    setShowInDock(true);
    setPolicyAccepted(false);
    setDisabledCapabilityIDs({});
    setAppearance(Appearance::dark);
}

void AppSettings::migrateLegacyDefaults(os::UserDefaults* source, os::UserDefaults& destination,
                                        const std::optional<QString>& bundleIdentifier, QObject* context,
                                        const std::function<void(bool written)>& done)
{
    // The mark alone decides, whatever was copied. It is set before the old settings are opened,
    // so a run that finds none is not repeated at the next start.
    if (destination.contains(key(keyDidMigrateLegacy)))
        return;
    destination.setSoon(key(keyDidMigrateLegacy), true, context, done);

    // Owns the opened settings until the function returns, as source is only a plain pointer to
    // them.
    std::unique_ptr<os::UserDefaults> opened;
    if (!source) {
        const QString legacyDomain = QString::fromUtf8(build::legacyDefaultsDomain);
        // Under the former application's own identifier, source and destination would be the same
        // settings.
        if (bundleIdentifier && *bundleIdentifier == legacyDomain)
            return;
        opened = os::UserDefaults::suite(legacyDomain);
        if (!opened)
            return;
        source = opened.get();
    }
    for (const char* k : {keyDownloadFolderBookmark, keyDownloadFolderPath, keySafariCookies, keyDefaultMode,
                          keyVideoQuality, keyVideoCompatibility, keyAudioQuality, keyPlaylistNumbering,
                          keyShowInDock, keyPolicyAccepted}) {
        // A value already in the destination wins over the former one.
        if (destination.contains(key(k)))
            continue;
        if (const auto value = source->object(key(k)))
            destination.setSoon(key(k), *value, context, done);
    }
}

// Sets dark once, even over a stored choice. A missing generation counts as 0, so the first run
// writes dark and 1; later runs find 1 and leave the user's choice alone.
void AppSettings::applyAppearanceDefault(os::UserDefaults& defaults, QObject* context,
                                         const std::function<void(bool written)>& done)
{
    const qint64 generation = defaults.integerValue(key(keyAppearanceDefaultGeneration)).value_or(0);
    if (generation >= 1)
        return;
    defaults.setSoon(key(keyAppearance), QStringLiteral("dark"), context, done);
    defaults.setSoon(key(keyAppearanceDefaultGeneration), qint64(1), context, done);
}

std::optional<QString> AppSettings::unreadableFileNotice(const os::UserDefaults& defaults)
{
    const auto copy = defaults.unreadableFileCopy();
    if (!copy)
        return std::nullopt;
    // The copy has three states: none means the file was read, an empty path that it could not be
    // read and no copy was made, and any other path is where the copy lies.
    const QString kept = copy->isEmpty()
                             ? QStringLiteral("It was left as it is, and changed settings can't be saved until it is "
                                              "mended or removed.")
                             : QStringLiteral("A copy of it was kept as “%1”.").arg(QDir::toNativeSeparators(*copy));
    // Both values go in with one arg() call, so a "%2" inside the file's path is not taken for the
    // second placeholder.
    return QStringLiteral("Corvane couldn't read its settings file “%1”, so it started with the default settings and "
                          "without the backup jobs kept there. %2")
        .arg(QDir::toNativeSeparators(defaults.filePath()), kept);
}
