/*
 * Reads and writes the two clipboard switches through the user defaults. Without a stored boolean,
 * monitoring counts as not paused and persistence as on; writes go through setSoon together with
 * the caller's callback.
 */
#include "Clipboard/ClipboardSettings.h"

#include "OS/UserDefaults.h"

bool ClipboardSettings::monitoringPaused() const { return m_defaults.boolValue(monitoringPausedKey).value_or(false); }

bool ClipboardSettings::persistenceEnabled() const
{
    return m_defaults.boolValue(persistenceEnabledKey).value_or(true);
}

void ClipboardSettings::setMonitoringPaused(bool paused, QObject* context, Told told)
{
    m_defaults.setSoon(monitoringPausedKey, paused, context, std::move(told));
}

void ClipboardSettings::setPersistenceEnabled(bool enabled, QObject* context, Told told)
{
    m_defaults.setSoon(persistenceEnabledKey, enabled, context, std::move(told));
}
