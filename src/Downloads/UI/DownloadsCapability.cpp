/*
 * Builds the descriptor that offers the download page to the app as one lazily launched media
 * entry, with a single destination whose factory makes the page widget on demand.
 */
#include "DownloadsCapability.h"

#include "App/CapabilityStateStore.h"
#include "Downloads/Activity/DownloadsQueueLookup.h"
#include "Downloads/QueueViewModel.h"
#include "Downloads/UI/DownloadsView.h"

CapabilityDescriptor DownloadsCapability::downloads(AppSettings& settings, CapabilityStateStore& store)
{
    const QString symbol = QStringLiteral("arrow.down.circle");
    // The factory keeps references to the settings and the store, so both must outlive the
    // descriptor.
    CapabilityDestination page{QStringLiteral("downloads.download"), QStringLiteral("Download"), symbol,
                               [&settings, &store]() -> QWidget* {
                                   auto queue = DownloadsQueueLookup::downloadsQueue(store, settings);
                                   return new DownloadsView(settings, *queue);
                               }};
    return {QStringLiteral("downloads"), QStringLiteral("Downloads"), symbol, CapabilityCategory::media,
            LaunchBehavior::lazy(), {page}};
}
