/*
 * Builds the clipboard's two shared objects on first request, each under its own key in the state
 * store. The history starts from the default file location and the saved disk setting, the monitor
 * from the system clipboard and the saved pause setting.
 */
#include "Clipboard/ClipboardState.h"

#include "App/CapabilityStateStore.h"
#include "Clipboard/ClipboardHistoryStore.h"
#include "Clipboard/ClipboardMonitor.h"
#include "Clipboard/ClipboardSettings.h"
#include "OS/Pasteboard.h"
#include "OS/UserDefaults.h"

std::shared_ptr<ClipboardHistoryStore> ClipboardState::historyStore(CapabilityStateStore& store)
{
    return store.getOrCreate<ClipboardHistoryStore>(QStringLiteral("clipboard.store"), [] {
        const auto path = ClipboardHistoryStore::defaultPersistencePath();
        const bool persist = ClipboardSettings(os::UserDefaults::standard()).persistenceEnabled();
        return std::make_shared<ClipboardHistoryStore>(ClipboardHistoryStore::defaultLimit, path, persist);
    });
}

std::shared_ptr<ClipboardMonitor> ClipboardState::monitor(CapabilityStateStore& store)
{
    return store.getOrCreate<ClipboardMonitor>(QStringLiteral("clipboard.monitor"), [&store] {
        // The monitor keeps a plain reference to the history, so the history must exist first and
        // stay in the state store as long as the monitor does.
        auto history = historyStore(store);
        const bool paused = ClipboardSettings(os::UserDefaults::standard()).monitoringPaused();
        return std::make_shared<ClipboardMonitor>(
            std::make_unique<GeneralPasteboardReading>(os::Pasteboard::general()), *history, paused);
    });
}
