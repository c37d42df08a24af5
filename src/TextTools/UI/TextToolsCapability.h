#pragma once
#include "App/Platform/CapabilityDescriptor.h"

class AppSettings;
class CapabilityStateStore;
class GrabTextDocument;
class TextDiffState;
class TextDocument;

namespace TextToolsCapability {
// The Grab Text workspace: one page over the document kept under
// "grab-text.document".
CapabilityDescriptor grabText(AppSettings& settings, CapabilityStateStore& store);
// The Diff workspace: one page over the comparison kept under "text-diff.state".
CapabilityDescriptor textDiff(AppSettings& settings, CapabilityStateStore& store);
// The Text Utilities workspace: one page over the document kept under
// "text-utilities.document".
CapabilityDescriptor textUtilities(AppSettings& settings, CapabilityStateStore& store);

std::shared_ptr<TextDiffState> textDiffState(CapabilityStateStore& store);
std::shared_ptr<TextDocument> textDocument(CapabilityStateStore& store);
std::shared_ptr<GrabTextDocument> grabTextDocument(CapabilityStateStore& store);
} // namespace TextToolsCapability
