#pragma once
#include <QString>

#include <functional>

class QObject;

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
    // Each holds at once; the defaults file follows in the background, so a
    // click never waits on it, and `told` hears on the GUI thread whether
    // the write landed (while `context` lives).
    using Told = std::function<void(bool written)>;
    void setMonitoringPaused(bool paused, QObject* context = nullptr, Told told = {});
    void setPersistenceEnabled(bool enabled, QObject* context = nullptr, Told told = {});

    os::UserDefaults& defaults() const { return m_defaults; }

private:
    os::UserDefaults& m_defaults;
};
