// The PDF module: everything that touches the PDF editing library and the
// page renderer. Built apart from the program and opened on first use (see
// os::ModuleLoader); it may use Qt and the libraries only, nothing of the
// program's own libraries.

// qpdf's smart pointers are plain std::shared_ptr.
#define POINTERHOLDER_TRANSITION 4

#include "Modules/PdfModule.h"

#include <QBuffer>
#include <QEventLoop>
#include <QIODevice>
#include <QTimer>
#include <QtPdf/QPdfDocument>

#include <qpdf/Pl_Function.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFSystemError.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>

#include <algorithm>
#include <memory>
#include <stdexcept>

// Opens, assembles, writes, previews and retitles PDF files behind a table of plain function
// pointers. A document from pdfOpenDocument or pdfNewDocument is an owning raw pointer that must
// end in pdfCloseDocument. Pages are appended from open sources first, the document structure
// follows, and only then is the result written or drawn. qpdf does the editing and Qt PDF the
// drawing; they share no objects, so a preview passes through a complete in-memory write.
struct PdfModuleDocument {
    QPDF qpdf;
};

namespace {

// The unique_ptr owns the document until a caller releases it, so an early return or exception
// frees it. Warnings are silenced before anything is read, which keeps parsing quiet too.
std::unique_ptr<PdfModuleDocument> pdfNewQuietDocument()
{
    auto document = std::make_unique<PdfModuleDocument>();
    document->qpdf.setSuppressWarnings(true);
    return document;
}

PdfModuleTable::Opened pdfOpenDocument(const QByteArray& name, std::FILE* file, const QByteArray* contents)
{
    using Status = PdfModuleTable::OpenStatus;
    auto document = pdfNewQuietDocument();
    try {
        if (file)
            document->qpdf.processFile(name.constData(), file, false);
        else if (contents)
            document->qpdf.processMemoryFile(name.constData(), contents->constData(), size_t(contents->size()));
        else
            return {Status::unreadable};
        // A file whose user password is empty opens without an exception, so encryption is also
        // tested here; one that needs a password ends in the catch below with the same status.
        if (document->qpdf.isEncrypted())
            return {Status::encrypted};
        // Inherited attributes (a /Rotate on a parent node among them) move
        // onto each page now, so every later copy of a page is complete.
        QPDFPageDocumentHelper(document->qpdf).pushInheritedAttributesToPage();
        const auto pageCount = qint64(document->qpdf.getAllPages().size());
        // The pages are counted before ownership is released: if counting throws, the document is
        // still freed here.
        return {Status::opened, document.release(), pageCount};
    } catch (const QPDFExc& e) {
        return {e.getErrorCode() == qpdf_e_password ? Status::encrypted : Status::damaged};
    } catch (const QPDFSystemError&) {
        return {Status::unreadable};
    } catch (const std::exception&) {
        return {Status::damaged};
    }
}

void pdfCloseDocument(PdfModuleDocument* document)
{
    delete document;
}

// Returns the value unnormalised: -90 stays -90 and 450 stays 450. A real number loses its
// fraction, so 90.0 gives 90. A page that cannot be read also gives 0.
qint64 pdfPageRotation(PdfModuleDocument* document, qint64 index)
{
    try {
        const auto& pages = document->qpdf.getAllPages();
        if (index < 0 || index >= qint64(pages.size()))
            return 0;
        QPDFPageObjectHelper page(pages.at(size_t(index)));
        QPDFObjectHandle rotate = page.getAttribute("/Rotate", false);
        if (rotate.isInteger())
            return qint64(rotate.getIntValue());
        if (rotate.isReal())
            return qint64(rotate.getNumericValue());
    } catch (const std::exception&) {
    }
    return 0;
}

PdfModuleDocument* pdfNewDocument()
{
    auto document = pdfNewQuietDocument();
    try {
        document->qpdf.emptyPDF();
    } catch (const std::exception&) {
        return nullptr;
    }
    return document.release();
}

// The given rotation replaces the page's own and is not added to it: a page at 90 appended with
// 180 ends at 180.
bool pdfAppendPage(PdfModuleDocument* document, PdfModuleDocument* source, qint64 index, qint64 rotation)
{
    try {
        const auto& sourcePages = source->qpdf.getAllPages();
        if (index < 0 || index >= qint64(sourcePages.size()))
            return false;
        const QPDFObjectHandle page = sourcePages.at(size_t(index));
        // A page already in the document comes back as a copy of its own,
        // so each entry keeps its own rotation.
        QPDFPageDocumentHelper(document->qpdf).addPage(QPDFPageObjectHelper(page), false);
        // The new last page is fetched again because the handle taken from the source still refers
        // to the source's page; setting the rotation through that one would turn the original.
        QPDFObjectHandle added = document->qpdf.getAllPages().back();
        added.replaceKey("/Rotate", QPDFObjectHandle::newInteger(rotation));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

qint64 pdfPageCount(PdfModuleDocument* document)
{
    try {
        return qint64(document->qpdf.getAllPages().size());
    } catch (const std::exception&) {
        return 0;
    }
}

// Nothing is reported back: whatever was copied before a failure stays in the document.
void pdfKeepDocumentStructure(PdfModuleDocument* document, PdfModuleDocument* source)
{
    // Copied after the pages: qpdf maps references to pages it copied
    // already onto those copies, so outline entries, destinations and form
    // fields point into the new document.
    static const char* const rootKeys[] = {"/Outlines", "/PageLabels", "/Names",      "/Dests",
                                           "/AcroForm", "/Metadata",   "/Lang",       "/MarkInfo",
                                           "/StructTreeRoot", "/ViewerPreferences", "/PageMode", "/PageLayout",
                                           "/OpenAction", "/OCProperties"};
    try {
        QPDF& from = source->qpdf;
        QPDF& to = document->qpdf;
        QPDFObjectHandle fromRoot = from.getRoot();
        QPDFObjectHandle root = to.getRoot();
        for (const char* key : rootKeys) {
            QPDFObjectHandle value = fromRoot.getKey(key);
            if (value.isNull())
                continue;
            try {
                // Copying between documents needs an indirect object, so a direct dictionary or
                // array is first made one in the source. A direct /OpenAction array, for instance,
                // can refer to a page, and a shallow copy would carry that source reference along.
                // Direct simple values, such as a /PageMode name, hold no references and are
                // copied as they are.
                root.replaceKey(key, value.isIndirect() || value.isDictionary() || value.isArray()
                                         ? to.copyForeignObject(value.isIndirect() ? value
                                                                                   : from.makeIndirectObject(value))
                                         : value.shallowCopy());
            } catch (const std::exception&) {
                // One broken structure does not cost the others.
            }
        }
        // The document information hangs from the trailer, not the root, so the key loop above
        // does not reach it.
        QPDFObjectHandle info = from.getTrailer().getKey("/Info");
        if (info.isDictionary()) {
            to.getTrailer().replaceKey("/Info",
                                       to.copyForeignObject(info.isIndirect() ? info : from.makeIndirectObject(info)));
        }
    } catch (const std::exception&) {
    }
}

// The device must already be open for writing and is not closed here. After a failure it may hold
// part of the file.
bool pdfWrite(PdfModuleDocument* document, QIODevice& device)
{
    try {
        // The exception is how a short write gets out of qpdf: it stops the writer and ends in the
        // catch below as false.
        Pl_Function sink("corvane-pdf-output", nullptr, [&device](unsigned char const* data, size_t length) {
            if (device.write(reinterpret_cast<const char*>(data), qint64(length)) != qint64(length))
                throw std::runtime_error("short write");
        });
        QPDFWriter writer(document->qpdf);
        writer.setOutputPipeline(&sink);
        writer.write();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

QImage pdfRenderFirstPage(PdfModuleDocument* document, const QSizeF& size, qreal scale)
{
    if (size.width() < 1 || size.height() < 1 || scale <= 0)
        return {};
    QByteArray bytes;
    {
        QBuffer out(&bytes);
        out.open(QIODevice::WriteOnly);
        if (!pdfWrite(document, out) || bytes.isEmpty())
            return {};
    }

    // Buffer and bytes are declared before the PDF document, so they are destroyed after it and
    // outlast its reads.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument pdf;
    pdf.load(&buffer);
    if (pdf.status() == QPdfDocument::Status::Loading) { // in-memory data normally loads at once
        // The wait is limited to ten seconds, and other events of this thread run meanwhile. On a
        // timeout the status is still Loading, which the check below rejects.
        QEventLoop loop;
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        QObject::connect(&pdf, &QPdfDocument::statusChanged, &loop, [&loop](QPdfDocument::Status status) {
            if (status != QPdfDocument::Status::Loading)
                loop.quit();
        });
        loop.exec();
    }
    if (pdf.status() != QPdfDocument::Status::Ready || pdf.pageCount() < 1)
        return {};

    const QSizeF points = pdf.pagePointSize(0);
    if (points.width() <= 0 || points.height() <= 0)
        return {};
    // The smaller ratio keeps the whole page inside the box. A 600 by 800 point page in a 300 by
    // 300 box gives min(0.5, 0.375) = 0.375, or 225 by 300; at scale 2 that is 450 by 600 pixels.
    // The lower bound of one pixel keeps a very narrow page from rounding to zero width.
    const qreal fit = std::min(size.width() / points.width(), size.height() / points.height());
    const QSize pixels = (points * fit * scale).toSize().expandedTo(QSize(1, 1));
    QImage image = pdf.render(0, pixels);
    if (image.isNull())
        return {};
    image.setDevicePixelRatio(scale);
    return image;
}

// The output must be a different file from the input: opening it empties it while qpdf still reads
// objects from the input. After a failure a partial output may remain.
bool pdfWriteTitle(const QByteArray& inputPath, const QByteArray& outputPath, const QString& title)
{
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processFile(inputPath.constData());
        QPDFObjectHandle trailer = pdf.getTrailer();
        QPDFObjectHandle info = trailer.getKey("/Info");
        if (!info.isDictionary()) {
            info = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
            trailer.replaceKey("/Info", info);
        }
        // Every other entry of the document information stays as it was.
        info.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(title.toStdString()));
        // The file is closed here, not by the writer, which ignores a failed
        // final flush: on a full drive the output would end short unseen.
        FILE* file = std::fopen(outputPath.constData(), "wbe");
        if (!file)
            return false;
        bool complete = false;
        try {
            QPDFWriter writer(pdf, outputPath.constData(), file, false);
            writer.write();
            complete = std::fflush(file) == 0 && !std::ferror(file);
        } catch (const std::exception&) {
        }
        // Closing comes first in the condition, so the file is closed even when writing threw.
        return std::fclose(file) == 0 && complete;
    } catch (const std::exception&) {
        return false;
    }
}

// The entries are positional and must follow the member order of PdfModuleTable.
const PdfModuleTable pdfTable{
    PdfModuleTable::currentVersion,
    &pdfOpenDocument,
    &pdfCloseDocument,
    &pdfPageRotation,
    &pdfNewDocument,
    &pdfAppendPage,
    &pdfPageCount,
    &pdfKeepDocumentStructure,
    &pdfWrite,
    &pdfRenderFirstPage,
    &pdfWriteTitle,
};

} // namespace

// C linkage keeps the symbol name equal to entryName. The table has static storage, so the caller
// frees nothing.
extern "C" Q_DECL_EXPORT const void* corvane_pdf_module()
{
    return &pdfTable;
}
