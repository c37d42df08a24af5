#pragma once
#include <QHash>
#include <QImage>
#include <QSizeF>

#include <memory>

class QIODevice;
class PDFSourceDocument;
struct PdfModuleDocument;
struct PdfModuleTable;

// A PDF being put together from pages of opened files, held inside the PDF
// module. It keeps every file it took something from open while it lives,
// since the module reads their pages again when it writes.
//
// Not thread-safe, and it touches its sources: use it where they are used
// (the workspace's worker, or a thread that owns them).
class PDFOutputDocument {
public:
    // A document without pages. Without the PDF module it stays empty and
    // writes nothing.
    PDFOutputDocument();
    ~PDFOutputDocument();
    PDFOutputDocument(const PDFOutputDocument&) = delete;
    PDFOutputDocument& operator=(const PDFOutputDocument&) = delete;

    // Appends a copy of page `index` of `source`, turned to `rotation`
    // degrees in all; false when it could not be copied.
    bool appendPage(const PDFSourceDocument& source, qint64 index, qint64 rotation);
    // Gives this document, made of pages of `source` only, the source's
    // document-level parts: outline, document information, page labels,
    // named destinations and attachments, form fields, metadata.
    void keepDocumentStructure(const PDFSourceDocument& source);
    qint64 pageCount() const;
    // The whole file into `device`; false when nothing could be written.
    bool write(QIODevice& device) const;
    // The first page drawn to fit `size` points at `scale` pixels a point;
    // null when it cannot be drawn.
    QImage renderFirstPage(const QSizeF& size, qreal scale) const;

private:
    void keepReading(const PDFSourceDocument& source);

    const PdfModuleTable* m_module = nullptr;
    PdfModuleDocument* m_document = nullptr;
    QHash<const PDFSourceDocument*, std::shared_ptr<const PDFSourceDocument>> m_readFrom;
};
