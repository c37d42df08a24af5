/*
 * Describes the Archive Utilities capability as a single page whose factory looks up the workspace
 * in the state store when it runs and builds a new view over it. The factory holds the store by
 * reference, so the store must outlive the descriptor.
 */
#include "FileTools/UI/ArchiveUtilitiesCapability.h"

#include "App/CapabilityStateStore.h"
#include "FileTools/ArchiveWorkspace.h"
#include "FileTools/UI/ArchiveUtilitiesView.h"

CapabilityDescriptor ArchiveUtilitiesCapability::archiveUtilities(AppSettings&, CapabilityStateStore& store)
{
    const QString symbol = QStringLiteral("archivebox");
    CapabilityDestination page{QStringLiteral("archive-utilities.main"), QStringLiteral("Archive Utilities"), symbol,
                               [&store]() -> QWidget* { return new ArchiveUtilitiesView(ArchiveWorkspace::lookup(store)); }};
    return {QStringLiteral("archive-utilities"), QStringLiteral("Archive Utilities"), symbol,
            CapabilityCategory::productivity, LaunchBehavior::lazy(), {page}};
}
