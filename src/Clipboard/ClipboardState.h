#pragma once
#include <memory>

class CapabilityStateStore;
class ClipboardHistoryStore;
class ClipboardMonitor;

// The shared history and monitor, made once and kept in the state store
// ("clipboard.store", "clipboard.monitor") for the life of the application.
namespace ClipboardState {
std::shared_ptr<ClipboardHistoryStore> historyStore(CapabilityStateStore& store);
// Made over the system clipboard, not started.
std::shared_ptr<ClipboardMonitor> monitor(CapabilityStateStore& store);
} // namespace ClipboardState
