#include "Clipboard/ClipboardSettings.h"

#include "OS/UserDefaults.h"

bool ClipboardSettings::monitoringPaused() const { return m_defaults.boolValue(monitoringPausedKey).value_or(false); }

bool ClipboardSettings::persistenceEnabled() const
{
    return m_defaults.boolValue(persistenceEnabledKey).value_or(true);
}

bool ClipboardSettings::setMonitoringPaused(bool paused) { return m_defaults.set(monitoringPausedKey, paused); }

bool ClipboardSettings::setPersistenceEnabled(bool enabled) { return m_defaults.set(persistenceEnabledKey, enabled); }
