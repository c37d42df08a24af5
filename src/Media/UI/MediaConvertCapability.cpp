/*
 * Describes the Convert & Trim page to the application: one lazily launched destination whose
 * factory builds a new view on each call, every one over the same shared model.
 */
#include "Media/UI/MediaConvertCapability.h"

#include "Media/MediaConvertModel.h"
#include "Media/UI/MediaConvertView.h"

CapabilityDescriptor MediaConvertCapability::mediaConvert(AppSettings&, CapabilityStateStore&)
{
    const QString symbol = QStringLiteral("film.stack");
    CapabilityDestination page{QStringLiteral("media-convert.main"), QStringLiteral("Convert & Trim"), symbol,
                               []() -> QWidget* { return new MediaConvertView(MediaConvertModel::shared()); }};
    return {QStringLiteral("media-convert"), QStringLiteral("Convert & Trim"), symbol, CapabilityCategory::media,
            LaunchBehavior::lazy(), {page}};
}
