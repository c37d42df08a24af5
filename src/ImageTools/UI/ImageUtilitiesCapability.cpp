/*
 * Describes the Image Utilities page and how its widget is created.
 */
#include "ImageTools/UI/ImageUtilitiesCapability.h"

#include "App/CapabilityStateStore.h"
#include "ImageTools/ImageBatch.h"
#include "ImageTools/UI/ImageUtilitiesView.h"

CapabilityDescriptor ImageUtilitiesCapability::imageUtilities(AppSettings&, CapabilityStateStore& store)
{
    const QString symbol = QStringLiteral("photo.on.rectangle.angled");
    // The factory keeps a reference to store, so the store must outlive this descriptor. The batch
    // is looked up when a page is made, not when it is described.
    CapabilityDestination page{QStringLiteral("image-utilities.main"), QStringLiteral("Image Utilities"), symbol,
                               [&store]() -> QWidget* { return new ImageUtilitiesView(ImageBatch::lookup(store)); }};
    return {QStringLiteral("image-utilities"), QStringLiteral("Image Utilities"), symbol, CapabilityCategory::media,
            LaunchBehavior::lazy(), {page}};
}
