#pragma once
#include "App/Platform/CapabilityDescriptor.h"

class AppSettings;
class CapabilityStateStore;

namespace PDFUtilitiesCapability {
// The PDF Utilities workspace: one page over the working document kept in
// the store, so it survives switching pages. The settings are not used.
CapabilityDescriptor pdfUtilities(AppSettings& settings, CapabilityStateStore& store);
} // namespace PDFUtilitiesCapability
