#include "PdfTools/PDFOutputDocument.h"

#include "Modules/PdfModule.h"
#include "OS/ModuleLoader.h"
#include "PdfTools/PDFSourceDocument.h"

PDFOutputDocument::PDFOutputDocument()
{
    // Sources can only be opened with the module, so a caller that has
    // pages to copy finds it open already.
    if (const auto module = os::ModuleLoader::table<PdfModuleTable>()) {
        m_module = *module;
        m_document = m_module->newDocument();
    }
}

PDFOutputDocument::~PDFOutputDocument()
{
    // Closed before the sources it reads from are let go.
    if (m_document)
        m_module->closeDocument(m_document);
}

void PDFOutputDocument::keepReading(const PDFSourceDocument& source)
{
    if (!m_readFrom.contains(&source))
        m_readFrom.insert(&source, source.shared_from_this());
}

bool PDFOutputDocument::appendPage(const PDFSourceDocument& source, qint64 index, qint64 rotation)
{
    if (!m_document)
        return false;
    keepReading(source);
    return m_module->appendPage(m_document, source.moduleDocument(), index, rotation);
}

void PDFOutputDocument::keepDocumentStructure(const PDFSourceDocument& source)
{
    if (!m_document)
        return;
    keepReading(source);
    m_module->keepDocumentStructure(m_document, source.moduleDocument());
}

qint64 PDFOutputDocument::pageCount() const
{
    return m_document ? m_module->pageCount(m_document) : 0;
}

bool PDFOutputDocument::write(QIODevice& device) const
{
    return m_document && m_module->write(m_document, device);
}

QImage PDFOutputDocument::renderFirstPage(const QSizeF& size, qreal scale) const
{
    return m_document ? m_module->renderFirstPage(m_document, size, scale) : QImage();
}
