/*
 * Describes Quick Edit to the app as a lazily launched media capability whose single page is
 * created on demand over the document looked up in the store.
 */
#include "ImageTools/UI/QuickEditCapability.h"

#include "App/CapabilityStateStore.h"
#include "ImageTools/QuickEditDocument.h"
#include "ImageTools/UI/QuickEditView.h"

CapabilityDescriptor QuickEditCapability::quickEdit(AppSettings&, CapabilityStateStore& store)
{
    const QString symbol = QStringLiteral("crop");
    // The factory holds the store by reference, so the store must outlive the descriptor.
    CapabilityDestination page{QStringLiteral("quick-edit.main"), QStringLiteral("Quick Edit"), symbol,
                               [&store]() -> QWidget* { return new QuickEditView(QuickEditDocument::lookup(store)); }};
    return {QStringLiteral("quick-edit"), QStringLiteral("Quick Edit"), symbol, CapabilityCategory::media,
            LaunchBehavior::lazy(), {page}};
}
