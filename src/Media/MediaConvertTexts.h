#pragma once
#include "Media/MediaConvertModel.h"

#include <QString>

// The composed texts of the Convert & Trim page.
namespace MediaConvertTexts {
QString summary(const MediaConvertModel& model);
QString convertButtonTitle(const MediaConvertModel& model);
QString note(const MediaConvertModel& model);
// The progress as a whole percentage, truncated: 0.996 gives "99%".
QString percent(double fraction);
QString detail(const MediaConvertModel::Job& job);
QString outputDetail(const MediaConvertModel::Result& result);
} // namespace MediaConvertTexts
