// qpdf's smart pointers are plain std::shared_ptr.
#define POINTERHOLDER_TRANSITION 4

#include "PdfTools/PDFSourceDocument.h"

#include "PdfTools/PDFWorkspace.h"

#include <QFile>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFSystemError.hh>

std::expected<std::shared_ptr<PDFSourceDocument>, PDFSourceDocument::OpenFailure>
PDFSourceDocument::open(const QString& path)
{
    QFile probe(path);
    if (!probe.open(QIODevice::ReadOnly))
        return std::unexpected(OpenFailure::unreadable);
    probe.close();

    auto qpdf = std::make_unique<QPDF>();
    qpdf->setSuppressWarnings(true);
    try {
        qpdf->processFile(QFile::encodeName(path).constData());
        if (qpdf->isEncrypted())
            return std::unexpected(OpenFailure::encrypted);
        // Inherited attributes (a /Rotate on a parent node among them) move
        // onto each page now, so every later copy of a page is complete.
        QPDFPageDocumentHelper(*qpdf).pushInheritedAttributesToPage();
        const auto pageCount = qint64(qpdf->getAllPages().size());
        return std::shared_ptr<PDFSourceDocument>(new PDFSourceDocument(path, std::move(qpdf), pageCount));
    } catch (const QPDFExc& e) {
        if (e.getErrorCode() == qpdf_e_password)
            return std::unexpected(OpenFailure::encrypted);
        return std::unexpected(OpenFailure::damaged);
    } catch (const QPDFSystemError&) {
        return std::unexpected(OpenFailure::unreadable);
    } catch (const std::exception&) {
        return std::unexpected(OpenFailure::damaged);
    }
}

PDFSourceDocument::PDFSourceDocument(QString path, std::unique_ptr<QPDF> qpdf, qint64 pageCount)
    : m_path(std::move(path)), m_qpdf(std::move(qpdf)), m_pageCount(pageCount)
{
}

PDFSourceDocument::~PDFSourceDocument() = default;

qint64 PDFSourceDocument::pageRotation(qint64 index) const
{
    if (index < 0 || index >= m_pageCount)
        return 0;
    try {
        QPDFPageObjectHelper page(m_qpdf->getAllPages().at(size_t(index)));
        QPDFObjectHandle rotate = page.getAttribute("/Rotate", false);
        if (rotate.isInteger())
            return PDFWorkspace::normalizedRotation(rotate.getIntValue());
        if (rotate.isReal())
            return PDFWorkspace::normalizedRotation(qint64(rotate.getNumericValue()));
    } catch (const std::exception&) {
    }
    return 0;
}
