/*
 * Describes the clipboard page and its launch action. Both closures look up the shared objects
 * when they run, so whichever runs first creates them and the other works with the same ones.
 */
#include "Clipboard/UI/ClipboardCapability.h"

#include "Clipboard/ClipboardMonitor.h"
#include "Clipboard/ClipboardSettings.h"
#include "Clipboard/ClipboardState.h"
#include "Clipboard/UI/ClipboardView.h"
#include "OS/UserDefaults.h"

CapabilityDescriptor ClipboardCapability::clipboard(AppSettings&, CapabilityStateStore& store)
{
    const QString symbol = QStringLiteral("doc.on.clipboard");
    CapabilityDestination page{QStringLiteral("clipboard.main"), QStringLiteral("Clipboard"), symbol,
                               [&store]() -> QWidget* {
                                   // The view takes references, and these local pointers end with
                                   // the closure; the state store's own pointers keep both objects
                                   // alive.
                                   auto history = ClipboardState::historyStore(store);
                                   auto monitor = ClipboardState::monitor(store);
                                   return new ClipboardView(*history, *monitor,
                                                            ClipboardSettings(os::UserDefaults::standard()));
                               }};
    return {QStringLiteral("clipboard"), QStringLiteral("Clipboard"), symbol, CapabilityCategory::productivity,
            LaunchBehavior::activateAtLaunch([&store] { ClipboardState::monitor(store)->start(); }), {page}};
}
