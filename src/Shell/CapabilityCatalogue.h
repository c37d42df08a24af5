#pragma once
#include "App/AppModel.h"

// The descriptor factories of the tools this build has, in the catalogue's
// fixed order. Each tool adds its factory in its own slot.
namespace CapabilityCatalogue {
QList<AppModel::Factory> factories();
} // namespace CapabilityCatalogue
