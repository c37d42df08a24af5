#pragma once
#include <QString>

namespace os {
class UserDefaults;
}

// The two clipboard settings in the user defaults. A key that is missing or
// holds something other than a boolean reads as its default.
class ClipboardSettings {
public:
    explicit ClipboardSettings(os::UserDefaults& defaults) : m_defaults(defaults) {}

    static inline const QString monitoringPausedKey = QStringLiteral("clipboard.monitoringPaused");
    static inline const QString persistenceEnabledKey = QStringLiteral("clipboard.persistenceEnabled");

    bool monitoringPaused() const;   // default false
    bool persistenceEnabled() const; // default true
    // False when the defaults file could not be written.
    bool setMonitoringPaused(bool paused);
    bool setPersistenceEnabled(bool enabled);

    os::UserDefaults& defaults() const { return m_defaults; }

private:
    os::UserDefaults& m_defaults;
};
