/*
 * Asks the given store for the workspace under one fixed key, the same for every caller.
 */
#include "PdfTools/PDFWorkspaceLookup.h"

#include "App/CapabilityStateStore.h"
#include "PdfTools/PDFWorkspace.h"

std::shared_ptr<PDFWorkspace> PDFWorkspaceLookup::pdfWorkspace(CapabilityStateStore& store)
{
    return store.getOrCreate<PDFWorkspace>(QStringLiteral("pdf-utilities.workspace"));
}
