// qpdf's smart pointers are plain std::shared_ptr.
#define POINTERHOLDER_TRANSITION 4

#include "PdfTools/PDFSourceDocument.h"

#include "PdfTools/PDFWorkspace.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tuple>
#include <utility>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFSystemError.hh>

std::expected<std::shared_ptr<PDFSourceDocument>, PDFSourceDocument::OpenFailure>
PDFSourceDocument::open(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(OpenFailure::unreadable);
    const auto fail = [fd](OpenFailure failure) {
        ::close(fd);
        return std::unexpected(failure);
    };

    auto qpdf = std::make_unique<QPDF>();
    qpdf->setSuppressWarnings(true);
    try {
        qpdf->processFile(QFile::encodeName(path).constData());
        if (qpdf->isEncrypted())
            return fail(OpenFailure::encrypted);
        // Inherited attributes (a /Rotate on a parent node among them) move
        // onto each page now, so every later copy of a page is complete.
        QPDFPageDocumentHelper(*qpdf).pushInheritedAttributesToPage();
        const auto pageCount = qint64(qpdf->getAllPages().size());
        return std::shared_ptr<PDFSourceDocument>(new PDFSourceDocument(path, std::move(qpdf), pageCount, fd));
    } catch (const QPDFExc& e) {
        return fail(e.getErrorCode() == qpdf_e_password ? OpenFailure::encrypted : OpenFailure::damaged);
    } catch (const QPDFSystemError&) {
        return fail(OpenFailure::unreadable);
    } catch (const std::exception&) {
        return fail(OpenFailure::damaged);
    }
}

namespace {
std::pair<qint64, qint64> sizeAndModified(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return {-1, -1};
    return {qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}
} // namespace

PDFSourceDocument::PDFSourceDocument(QString path, std::unique_ptr<QPDF> qpdf, qint64 pageCount, int fd)
    : m_path(std::move(path)), m_qpdf(std::move(qpdf)), m_pageCount(pageCount), m_fd(fd)
{
    std::tie(m_size, m_modifiedNs) = sizeAndModified(fd);
}

PDFSourceDocument::~PDFSourceDocument()
{
    ::close(m_fd);
}

bool PDFSourceDocument::hasChangedOnDisk() const
{
    return sizeAndModified(m_fd) != std::pair(m_size, m_modifiedNs);
}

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
