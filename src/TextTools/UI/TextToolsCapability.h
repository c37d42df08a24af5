#pragma once
#include "App/Platform/CapabilityDescriptor.h"

class AppSettings;
class CapabilityStateStore;
class TextDiffState;
class TextDocument;

namespace TextToolsCapability {
// The Diff workspace: one page over the comparison kept under "text-diff.state".
CapabilityDescriptor textDiff(AppSettings& settings, CapabilityStateStore& store);
// The Text Utilities workspace: one page over the document kept under
// "text-utilities.document".
CapabilityDescriptor textUtilities(AppSettings& settings, CapabilityStateStore& store);

std::shared_ptr<TextDiffState> textDiffState(CapabilityStateStore& store);
std::shared_ptr<TextDocument> textDocument(CapabilityStateStore& store);
} // namespace TextToolsCapability
