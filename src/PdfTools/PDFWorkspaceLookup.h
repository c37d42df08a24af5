#pragma once
#include <memory>

class CapabilityStateStore;
class PDFWorkspace;

namespace PDFWorkspaceLookup {
// The PDF tool's working document, kept in the store under
// "pdf-utilities.workspace" so it outlives its page.
std::shared_ptr<PDFWorkspace> pdfWorkspace(CapabilityStateStore& store);
} // namespace PDFWorkspaceLookup
