/*
 * Fetches the shared download queue from the capability store, supplying a factory that builds one
 * over the given settings.
 */
#include "DownloadsQueueLookup.h"

#include "App/CapabilityStateStore.h"
#include "Downloads/QueueViewModel.h"

std::shared_ptr<QueueViewModel> DownloadsQueueLookup::downloadsQueue(CapabilityStateStore& store, AppSettings& settings)
{
    return store.getOrCreate<QueueViewModel>(QString::fromLatin1(key),
                                             [&settings] { return std::make_shared<QueueViewModel>(settings); });
}
