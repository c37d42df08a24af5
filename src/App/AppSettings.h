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

    // Every setter changes the value at once and leaves the write to the
    // defaults' background writer, so a click never waits on the settings
    // file's lock or the disk; a write that does not land is told by
    // writeFailed.

    bool showInDock() const { return m_showInDock; }
    void setShowInDock(bool value) { setPersistentBool(&AppSettings::m_showInDock, value, keyShowInDock); }
    bool safariCookiesEnabled() const { return m_safariCookiesEnabled; }
    void setSafariCookiesEnabled(bool value)
    {
        setPersistentBool(&AppSettings::m_safariCookiesEnabled, value, keySafariCookies);
    }
    DownloadMode defaultMode() const { return m_defaultMode; }
    void setDefaultMode(DownloadMode value);
    VideoQuality defaultVideoQuality() const { return m_defaultVideoQuality; }
    void setDefaultVideoQuality(VideoQuality value);
    AudioQuality defaultAudioQuality() const { return m_defaultAudioQuality; }
    void setDefaultAudioQuality(AudioQuality value);
    VideoCompatibility videoCompatibility() const { return m_videoCompatibility; }
    void setVideoCompatibility(VideoCompatibility value);
    bool playlistNumberingEnabled() const { return m_playlistNumberingEnabled; }
    void setPlaylistNumberingEnabled(bool value)
    {
        setPersistentBool(&AppSettings::m_playlistNumberingEnabled, value, keyPlaylistNumbering);
    }
    QString downloadFolderPath() const { return m_downloadFolderPath; }
    void setDownloadFolderPath(const QString& path);
    // Stores the folder's access grant, or removes an older one when there is
    // none, so it never wins over the new path.
    void setDownloadFolderBookmark(const std::optional<QByteArray>& bookmark);
    bool showPolicyFromWelcome() const { return m_showPolicyFromWelcome; }
    void setShowPolicyFromWelcome(bool value);
    bool policyAccepted() const { return m_policyAccepted; }
    void setPolicyAccepted(bool value) { setPersistentBool(&AppSettings::m_policyAccepted, value, keyPolicyAccepted); }
    bool menuBarShowsCPU() const { return m_menuBarShowsCPU; }
    void setMenuBarShowsCPU(bool value) { setPersistentBool(&AppSettings::m_menuBarShowsCPU, value, keyMenuBarCPU); }
    bool menuBarShowsRAM() const { return m_menuBarShowsRAM; }
    void setMenuBarShowsRAM(bool value) { setPersistentBool(&AppSettings::m_menuBarShowsRAM, value, keyMenuBarRAM); }
    bool menuBarShowsDisk() const { return m_menuBarShowsDisk; }
    void setMenuBarShowsDisk(bool value) { setPersistentBool(&AppSettings::m_menuBarShowsDisk, value, keyMenuBarDisk); }
    bool menuBarShowsNetwork() const { return m_menuBarShowsNetwork; }
    void setMenuBarShowsNetwork(bool value)
    {
        setPersistentBool(&AppSettings::m_menuBarShowsNetwork, value, keyMenuBarNetwork);
    }
    bool toolSetupPromptDone() const { return m_toolSetupPromptDone; }
    void setToolSetupPromptDone(bool value)
    {
        setPersistentBool(&AppSettings::m_toolSetupPromptDone, value, keyToolSetupPromptDone);
    }
    // Read from the defaults on every access.
    Appearance appearance() const;
    void setAppearance(Appearance value);
    QSet<QString> disabledCapabilityIDs() const { return m_disabledCapabilityIDs; }
    void setDisabledCapabilityIDs(const QSet<QString>& ids);

    MenuBarReadings menuBarReadings() const;
    // The folder new downloads go to: the granted folder, else the stored path.
    QString downloadFolderURL();
    std::optional<QString> resolveDownloadFolderBookmark();
    void resetToDefaults();
    // The browser whose sign-in last let a download through (its raw value),
    // kept by the download queue; none forgets it.
    void setRememberedSignInBrowser(const std::optional<QString>& browser);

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
    // The sentence that tells the settings file in `defaults` could not be
    // read and where its copy was kept; nothing when it was read.
    static std::optional<QString> unreadableFileNotice(const os::UserDefaults& defaults);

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
    void setPersistentBool(bool AppSettings::*field, bool value, const char* key);
    template <class E>
    void setEnum(E AppSettings::*field, E value, const char* key);
    // Stores a value, or removes the key for none, in the background.
    void store(const char* key, const std::optional<QVariant>& value);
    void reportWrite(bool written, const char* key);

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
