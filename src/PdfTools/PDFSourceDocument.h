#pragma once
#include <QString>

#include <expected>
#include <memory>

class QPDF;

// One PDF file the user added, opened for reading. The file stays open for the
// life of this object, because pages are copied from it lazily whenever the
// working document is written or a thumbnail is made; replacing the file on
// disk (by renaming over it) leaves what we read intact.
//
// Not thread-safe: the workspace touches its documents from one worker
// thread at a time.
class PDFSourceDocument {
public:
    enum class OpenFailure {
        unreadable, // the file could not be read at all (missing, no permission)
        encrypted,  // the file is encrypted; we refuse it rather than strip its protection
        damaged,    // the file is not a PDF we can make sense of
    };

    static std::expected<std::shared_ptr<PDFSourceDocument>, OpenFailure> open(const QString& path);
    ~PDFSourceDocument();

    const QString& path() const { return m_path; }
    qint64 pageCount() const { return m_pageCount; }
    // The page's own rotation in degrees, inherited values included; 0 for
    // an index out of range.
    qint64 pageRotation(qint64 index) const;

    QPDF& qpdf() const { return *m_qpdf; }

    // Whether the file we read from was written to since it was opened (in
    // place: a file renamed over its path, as our own saves do, leaves what
    // we read untouched). Its pages can then no longer be copied faithfully.
    bool hasChangedOnDisk() const;

private:
    PDFSourceDocument(QString path, std::unique_ptr<QPDF> qpdf, qint64 pageCount, int fd);

    QString m_path;
    std::unique_ptr<QPDF> m_qpdf;
    qint64 m_pageCount = 0;
    // Our own handle on the file as opened, and its state then.
    int m_fd = -1;
    qint64 m_size = 0;
    qint64 m_modifiedNs = 0;
};
