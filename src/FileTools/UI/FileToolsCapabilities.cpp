/*
 * Builds the descriptors of two productivity workspaces that start lazily and have one page each.
 * A page is made only when its factory lambda is called: it looks the model up in the store and
 * hands it to a new view.
 */
#include "FileTools/UI/FileToolsCapabilities.h"

#include "App/CapabilityStateStore.h"
#include "FileTools/BatchRenameDocument.h"
#include "FileTools/FileMetadataState.h"
#include "FileTools/UI/BatchRenameView.h"
#include "FileTools/UI/FileMetadataView.h"

CapabilityDescriptor FileToolsCapabilities::batchRename(AppSettings&, CapabilityStateStore& store)
{
    const QString symbol = QStringLiteral("character.cursor.ibeam");
    // The lambda holds the store by reference, so the store must outlive this descriptor and its
    // copies.
    CapabilityDestination page{QStringLiteral("batch-rename.main"), QStringLiteral("Batch Rename"), symbol,
                               [&store]() -> QWidget* { return new BatchRenameView(BatchRenameDocument::lookup(store)); }};
    return {QStringLiteral("batch-rename"), QStringLiteral("Batch Rename"), symbol, CapabilityCategory::productivity,
            LaunchBehavior::lazy(), {page}};
}

CapabilityDescriptor FileToolsCapabilities::fileMetadata(AppSettings&, CapabilityStateStore& store)
{
    const QString symbol = QStringLiteral("tag");
    // The view is created with no parent, so whoever calls the factory has to take ownership of
    // it.
    CapabilityDestination page{QStringLiteral("file-metadata.main"), QStringLiteral("Metadata"), symbol,
                               [&store]() -> QWidget* { return new FileMetadataView(FileMetadataState::lookup(store)); }};
    return {QStringLiteral("file-metadata"), QStringLiteral("Metadata"), symbol, CapabilityCategory::productivity,
            LaunchBehavior::lazy(), {page}};
}
