#pragma once
#include <QByteArray>
#include <QString>

#include <cstdio>

#include <expected>
#include <memory>

struct PdfModuleDocument;
struct PdfModuleTable;

// One PDF file the user added, opened for reading. Pages are copied from it
// lazily whenever the working document is written or a thumbnail is made, so
// what we read must stay readable: a small file is read into memory and
// closed, a large one stays open (one descriptor) for the life of this
// object. Replacing the file on disk (by renaming over it) leaves what we
// read intact either way.
//
// The PDF library is reached through the PDF module, opened by the first
// open() (on the caller's thread, so never call it on the GUI thread).
//
// Not thread-safe: the workspace touches its documents from one worker
// thread at a time.
class PDFSourceDocument : public std::enable_shared_from_this<PDFSourceDocument> {
public:
    enum class OpenFailure {
        unreadable, // the file could not be read at all (missing, no permission)
        encrypted,  // the file is encrypted; we refuse it rather than strip its protection
        damaged,    // the file is not a PDF we can make sense of
        tooManyOpen, // so many large files are open already that another would exhaust the process's files
        unavailable, // the PDF module is missing or unusable; the module loader says why
    };

    // Files up to inMemoryFileLimit() bytes (32 MB unless changed) are held
    // in memory rather than kept open, as long as all of them together stay
    // within inMemoryBudget.
    static qint64 inMemoryFileLimit();
    static void setInMemoryFileLimit(qint64 bytes);
    static constexpr qint64 inMemoryBudget = qint64(1) << 30;
    // How many larger files may stay open at once (a quarter of the usual
    // limit of 1024 open files, leaving the rest to everything else).
    static constexpr int openFileLimit = 256;

    static std::expected<std::shared_ptr<PDFSourceDocument>, OpenFailure> open(const QString& path);
    ~PDFSourceDocument();

    const QString& path() const { return m_path; }
    qint64 pageCount() const { return m_pageCount; }
    // The page's own rotation in degrees, inherited values included; 0 for
    // an index out of range.
    qint64 pageRotation(qint64 index) const;

    // The document inside the PDF module, and that module.
    PdfModuleDocument* moduleDocument() const { return m_document; }
    const PdfModuleTable& module() const { return *m_module; }

    // Whether the file we read from was written to since it was opened (in
    // place: a file renamed over its path, as our own saves do, leaves what
    // we read untouched). Its pages can then no longer be copied faithfully.
    bool hasChangedOnDisk() const;

    // What all documents alive now hold: bytes in memory, files kept open.
    static qint64 bytesInMemory();
    static int filesOpen();

private:
    PDFSourceDocument(QString path, const PdfModuleTable& module, PdfModuleDocument* document, qint64 pageCount,
                      std::FILE* file, std::shared_ptr<const QByteArray> contents);

    QString m_path;
    // The bytes the document reads from, for a file held in memory; they must outlive it.
    std::shared_ptr<const QByteArray> m_contents;
    const PdfModuleTable* m_module = nullptr;
    PdfModuleDocument* m_document = nullptr;
    qint64 m_pageCount = 0;
    // The open file the document reads from, for a large file, and its state when opened.
    std::FILE* m_file = nullptr;
    qint64 m_size = 0;
    qint64 m_modifiedNs = 0;
};
