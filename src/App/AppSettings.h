#pragma once
#include "OS/RawEnum.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace os {
class UserDefaults;
}

enum class DownloadMode { video, audio };
enum class VideoQuality { best, k4, p1080, p720, p480 };
enum class AudioQuality { mp3_320, mp3_256, mp3_192, mp3_128, bestAudio };
enum class VideoCompatibility { mostCompatible, highestQuality };
enum class Appearance { system, light, dark };

template <>
struct os::RawEnum<DownloadMode> {
    static constexpr std::pair<DownloadMode, std::string_view> table[] = {
        {DownloadMode::video, "video"}, {DownloadMode::audio, "audio"}};
};
template <>
struct os::RawEnum<VideoQuality> {
    static constexpr std::pair<VideoQuality, std::string_view> table[] = {
        {VideoQuality::best, "best"}, {VideoQuality::k4, "k4"}, {VideoQuality::p1080, "p1080"},
        {VideoQuality::p720, "p720"}, {VideoQuality::p480, "p480"}};
};
template <>
struct os::RawEnum<AudioQuality> {
    static constexpr std::pair<AudioQuality, std::string_view> table[] = {
        {AudioQuality::mp3_320, "mp3_320"}, {AudioQuality::mp3_256, "mp3_256"},
        {AudioQuality::mp3_192, "mp3_192"}, {AudioQuality::mp3_128, "mp3_128"},
        {AudioQuality::bestAudio, "bestAudio"}};
};
template <>
struct os::RawEnum<VideoCompatibility> {
    static constexpr std::pair<VideoCompatibility, std::string_view> table[] = {
        {VideoCompatibility::mostCompatible, "mostCompatible"},
        {VideoCompatibility::highestQuality, "highestQuality"}};
};
template <>
struct os::RawEnum<Appearance> {
    static constexpr std::pair<Appearance, std::string_view> table[] = {
        {Appearance::system, "system"}, {Appearance::light, "light"}, {Appearance::dark, "dark"}};
};

// The application-wide preferences. Every field is read from the defaults
// once, at construction, and written back under its key the moment it changes.
class AppSettings : public QObject {
    Q_OBJECT
public:
    struct MenuBarReadings {
        bool cpu = true;
        bool ram = true;
        bool disk = true;
        bool network = true;
        bool operator==(const MenuBarReadings&) const = default;
    };

    // How download-folder grants are made and resolved; replaceable in tests.
    struct BookmarkHooks {
        struct Resolved {
            QString path;
            bool stale = false;
        };
        std::function<std::optional<Resolved>(const QByteArray&)> resolve;
        std::function<std::optional<QByteArray>(const QString&)> make;
    };

    explicit AppSettings(os::UserDefaults& defaults, QObject* parent = nullptr);
    ~AppSettings() override;

    // The one instance over the standard defaults, built on first use.
    static AppSettings& shared();

    os::UserDefaults& defaults() const { return m_defaults; }

    // Every setter returns whether the change was saved; when it was not,
    // writeFailed is emitted as well.

    bool showInDock() const { return m_showInDock; }
    bool setShowInDock(bool value) { return setPersistentBool(&AppSettings::m_showInDock, value, keyShowInDock); }
    bool safariCookiesEnabled() const { return m_safariCookiesEnabled; }
    bool setSafariCookiesEnabled(bool value)
    {
        return setPersistentBool(&AppSettings::m_safariCookiesEnabled, value, keySafariCookies);
    }
    DownloadMode defaultMode() const { return m_defaultMode; }
    bool setDefaultMode(DownloadMode value);
    VideoQuality defaultVideoQuality() const { return m_defaultVideoQuality; }
    bool setDefaultVideoQuality(VideoQuality value);
    AudioQuality defaultAudioQuality() const { return m_defaultAudioQuality; }
    bool setDefaultAudioQuality(AudioQuality value);
    VideoCompatibility videoCompatibility() const { return m_videoCompatibility; }
    bool setVideoCompatibility(VideoCompatibility value);
    bool playlistNumberingEnabled() const { return m_playlistNumberingEnabled; }
    bool setPlaylistNumberingEnabled(bool value)
    {
        return setPersistentBool(&AppSettings::m_playlistNumberingEnabled, value, keyPlaylistNumbering);
    }
    QString downloadFolderPath() const { return m_downloadFolderPath; }
    bool setDownloadFolderPath(const QString& path);
    // Stores the folder's access grant, or removes an older one when there is
    // none, so it never wins over the new path.
    bool setDownloadFolderBookmark(const std::optional<QByteArray>& bookmark);
    bool showPolicyFromWelcome() const { return m_showPolicyFromWelcome; }
    void setShowPolicyFromWelcome(bool value);
    bool policyAccepted() const { return m_policyAccepted; }
    bool setPolicyAccepted(bool value) { return setPersistentBool(&AppSettings::m_policyAccepted, value, keyPolicyAccepted); }
    bool menuBarShowsCPU() const { return m_menuBarShowsCPU; }
    bool setMenuBarShowsCPU(bool value) { return setPersistentBool(&AppSettings::m_menuBarShowsCPU, value, keyMenuBarCPU); }
    bool menuBarShowsRAM() const { return m_menuBarShowsRAM; }
    bool setMenuBarShowsRAM(bool value) { return setPersistentBool(&AppSettings::m_menuBarShowsRAM, value, keyMenuBarRAM); }
    bool menuBarShowsDisk() const { return m_menuBarShowsDisk; }
    bool setMenuBarShowsDisk(bool value) { return setPersistentBool(&AppSettings::m_menuBarShowsDisk, value, keyMenuBarDisk); }
    bool menuBarShowsNetwork() const { return m_menuBarShowsNetwork; }
    bool setMenuBarShowsNetwork(bool value)
    {
        return setPersistentBool(&AppSettings::m_menuBarShowsNetwork, value, keyMenuBarNetwork);
    }
    bool toolSetupPromptDone() const { return m_toolSetupPromptDone; }
    bool setToolSetupPromptDone(bool value)
    {
        return setPersistentBool(&AppSettings::m_toolSetupPromptDone, value, keyToolSetupPromptDone);
    }
    // Read from the defaults on every access.
    Appearance appearance() const;
    bool setAppearance(Appearance value);
    QSet<QString> disabledCapabilityIDs() const { return m_disabledCapabilityIDs; }
    bool setDisabledCapabilityIDs(const QSet<QString>& ids);

    MenuBarReadings menuBarReadings() const;
    // The folder new downloads go to: the granted folder, else the stored path.
    QString downloadFolderURL();
    std::optional<QString> resolveDownloadFolderBookmark();
    void resetToDefaults();

    void setBookmarkHooks(BookmarkHooks hooks) { m_bookmarks = std::move(hooks); }

    // One-time copy of the former downloader application's settings.
    // `source` is null to open the former application's own domain.
    // Both start-up steps write in the background (the values read back at
    // once), so the window does not wait for the settings file; `done` hears
    // of each write as UserDefaults::setSoon tells it.
    static void migrateLegacyDefaults(os::UserDefaults* source, os::UserDefaults& destination,
                                      const std::optional<QString>& bundleIdentifier, QObject* context = nullptr,
                                      const std::function<void(bool written)>& done = {});
    static void applyAppearanceDefault(os::UserDefaults& defaults, QObject* context = nullptr,
                                       const std::function<void(bool written)>& done = {});
    // The user's Downloads folder.
    static QString defaultDownloadPath();

    static constexpr const char* keyShowInDock = "showInDock";
    static constexpr const char* keySafariCookies = "safariCookiesEnabled";
    static constexpr const char* keyDefaultMode = "defaultModeRaw";
    static constexpr const char* keyVideoQuality = "defaultVideoQualityRaw";
    static constexpr const char* keyAudioQuality = "defaultAudioQualityRaw";
    static constexpr const char* keyVideoCompatibility = "videoCompatibilityRaw";
    static constexpr const char* keyPlaylistNumbering = "playlistNumberingEnabled";
    static constexpr const char* keyDownloadFolderPath = "downloadFolderPathFallback";
    static constexpr const char* keyPolicyAccepted = "policyAccepted";
    static constexpr const char* keyMenuBarCPU = "menuBarShowsCPU";
    static constexpr const char* keyMenuBarRAM = "menuBarShowsRAM";
    static constexpr const char* keyMenuBarDisk = "menuBarShowsDisk";
    static constexpr const char* keyMenuBarNetwork = "menuBarShowsNetwork";
    static constexpr const char* keyToolSetupPromptDone = "toolSetupPromptDone";
    static constexpr const char* keyAppearance = "appearance";
    static constexpr const char* keyDisabledCapabilities = "disabledCapabilityIDs";
    static constexpr const char* keyDownloadFolderBookmark = "downloadFolderBookmark";
    static constexpr const char* keyAppearanceDefaultGeneration = "appearanceDefaultGeneration";
    static constexpr const char* keyDidMigrateLegacy = "didMigrateLegacyDefaults";
    static constexpr const char* keyRememberedSignInBrowser = "rememberedSignInBrowser";

Q_SIGNALS:
    // Any field but the appearance changed.
    void changed();
    void appearanceChanged();
    // A change could not be saved (the settings file stayed locked or could
    // not be written); `sentence` says so for the user. The change holds
    // until the app quits.
    void writeFailed(const QString& sentence);

private:
    bool setPersistentBool(bool AppSettings::*field, bool value, const char* key);
    template <class E>
    bool setEnum(E AppSettings::*field, E value, const char* key);
    bool reportWrite(bool written, const char* key);

    os::UserDefaults& m_defaults;
    BookmarkHooks m_bookmarks;
    bool m_showInDock = true;
    bool m_safariCookiesEnabled = false;
    DownloadMode m_defaultMode = DownloadMode::video;
    VideoQuality m_defaultVideoQuality = VideoQuality::p1080;
    AudioQuality m_defaultAudioQuality = AudioQuality::mp3_256;
    VideoCompatibility m_videoCompatibility = VideoCompatibility::mostCompatible;
    bool m_playlistNumberingEnabled = false;
    QString m_downloadFolderPath;
    bool m_showPolicyFromWelcome = false;
    bool m_policyAccepted = false;
    bool m_menuBarShowsCPU = true;
    bool m_menuBarShowsRAM = true;
    bool m_menuBarShowsDisk = true;
    bool m_menuBarShowsNetwork = true;
    bool m_toolSetupPromptDone = false;
    QSet<QString> m_disabledCapabilityIDs;
};
