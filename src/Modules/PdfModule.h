#pragma once
#include <QByteArray>
#include <QImage>
#include <QSizeF>
#include <QString>

#include <cstdio>

class QIODevice;

// An open document inside the PDF module; the program holds it only by
// pointer and gives it back to closeDocument.
struct PdfModuleDocument;

// The PDF module (libcorvane-pdf.so): the PDF editing library and the page
// renderer are loaded when the PDF page first opens a file. See
// PDFSourceDocument and PDFWorkspace.
//
// A document is used by one thread at a time. A document made of pages of
// others reads from them until it is closed, so they stay open as long.
struct PdfModuleTable {
    static constexpr const char* moduleName = "pdf";
    static constexpr const char* entryName = "corvane_pdf_module";
    static constexpr const char* feature = "PDF editing";
    static constexpr int currentVersion = 1;

    enum class OpenStatus {
        opened,
        unreadable, // the library could not read the file it was given
        encrypted,
        damaged,
    };
    struct Opened {
        OpenStatus status = OpenStatus::damaged;
        PdfModuleDocument* document = nullptr; // set when opened
        qint64 pageCount = 0;
    };

    int version = currentVersion;
    // Reads the PDF from `file` when given (the caller keeps it open for the
    // document's life), else from `contents`, which must outlive the
    // document. `name` is the file's path, for the library's own messages.
    // Inherited page attributes are moved onto each page.
    Opened (*openDocument)(const QByteArray& name, std::FILE* file, const QByteArray* contents) = nullptr;
    void (*closeDocument)(PdfModuleDocument* document) = nullptr;
    // The page's /Rotate as written, whole degrees; 0 when it has none or
    // the index is out of range.
    qint64 (*pageRotation)(PdfModuleDocument* document, qint64 index) = nullptr;

    // A new document without pages.
    PdfModuleDocument* (*newDocument)() = nullptr;
    // Appends a copy of page `index` of `source` turned to `rotation`
    // degrees; false when the page could not be copied.
    bool (*appendPage)(PdfModuleDocument* document, PdfModuleDocument* source, qint64 index,
                       qint64 rotation) = nullptr;
    qint64 (*pageCount)(PdfModuleDocument* document) = nullptr;
    // Copies the source's document-level parts (outline, information, page
    // labels, names, form, metadata…) into `document`, made of its pages.
    void (*keepDocumentStructure)(PdfModuleDocument* document, PdfModuleDocument* source) = nullptr;
    // The whole file into `device`; false when it could not be made or written.
    bool (*write)(PdfModuleDocument* document, QIODevice& device) = nullptr;
    // The first page drawn to fit `size` points at `scale` pixels a point,
    // with that device pixel ratio; null when it cannot be drawn.
    QImage (*renderFirstPage)(PdfModuleDocument* document, const QSizeF& size, qreal scale) = nullptr;

    // Writes the PDF at `inputPath` to `outputPath` with `title` as its
    // document information title, every other entry kept.
    bool (*writeTitle)(const QByteArray& inputPath, const QByteArray& outputPath, const QString& title) = nullptr;
};
