#pragma once
#include <memory>

class AppSettings;
class CapabilityStateStore;
class QueueViewModel;

namespace DownloadsQueueLookup {
inline constexpr const char* key = "downloads.queue";
// The download queue kept in the store under "downloads.queue", made over the
// settings the first time (or when something else sits under the key).
std::shared_ptr<QueueViewModel> downloadsQueue(CapabilityStateStore& store, AppSettings& settings);
} // namespace DownloadsQueueLookup
