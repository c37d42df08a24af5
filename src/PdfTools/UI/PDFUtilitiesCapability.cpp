/*
 * Registers a PDF editing page with the app. The view is built only when the page's factory runs,
 * over the workspace looked up in the store at that moment.
 */
#include "PdfTools/UI/PDFUtilitiesCapability.h"

#include "PdfTools/PDFWorkspaceLookup.h"
#include "PdfTools/UI/PDFUtilitiesView.h"

CapabilityDescriptor PDFUtilitiesCapability::pdfUtilities(AppSettings&, CapabilityStateStore& store)
{
    const QString symbol = QStringLiteral("doc.richtext");
    // The factory keeps a reference to the store, so the store must outlive this destination.
    CapabilityDestination page{QStringLiteral("pdf-utilities.main"), QStringLiteral("PDF Utilities"), symbol,
                               [&store]() -> QWidget* {
                                   return new PDFUtilitiesView(PDFWorkspaceLookup::pdfWorkspace(store));
                               }};
    return {QStringLiteral("pdf-utilities"), QStringLiteral("PDF Utilities"), symbol,
            CapabilityCategory::productivity, LaunchBehavior::lazy(), {page}};
}
