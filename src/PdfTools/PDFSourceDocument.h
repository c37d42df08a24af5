#pragma once
#include <QSet>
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

    // A page whose content could not be read back from the file (it changed
    // or is damaged there); once found, it stays unusable.
    bool isPageDamaged(qint64 index) const { return m_damagedPages.contains(index); }
    void markPageDamaged(qint64 index) { m_damagedPages.insert(index); }

private:
    PDFSourceDocument(QString path, std::unique_ptr<QPDF> qpdf, qint64 pageCount);

    QString m_path;
    std::unique_ptr<QPDF> m_qpdf;
    qint64 m_pageCount = 0;
    QSet<qint64> m_damagedPages;
};
