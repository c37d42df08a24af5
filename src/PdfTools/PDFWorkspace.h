#pragma once
#include "PdfTools/PDFOutputDocument.h"
#include "PdfTools/PDFPageItem.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QUrl>
#include <QUuid>

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

class PDFSourceDocument;

// The PDF tool's working document: an ordered list of page references into
// one or more opened PDF files. One file opened into an empty workspace is
// edited in place (Save writes back to it); more files make a merge without a
// file of its own. No source file is changed except by a Save over it.
//
// Lives on the GUI thread. Opening, writing and thumbnail rendering run on one
// worker thread of the workspace's own (the opened documents are not safe to
// share between threads), so the operations that touch files report their
// result to a callback instead of returning it; state changes arrive with the
// usual signals.
class PDFWorkspace : public QObject {
    Q_OBJECT
public:
    using Sources = QHash<QUuid, std::shared_ptr<PDFSourceDocument>>;

    explicit PDFWorkspace(QObject* parent = nullptr);
    ~PDFWorkspace() override;

    const QList<PDFPageItem>& pages() const { return m_pages; }
    const QSet<QUuid>& selection() const { return m_selection; }
    void setSelection(const QSet<QUuid>& selection);
    // Empty while the document is a merge or untitled.
    const QUrl& fileURL() const { return m_fileURL; }
    void setFileURL(const QUrl& url);
    bool isDirty() const { return m_isDirty; }
    const std::optional<QString>& lastMessage() const { return m_lastMessage; }
    void setLastMessage(const std::optional<QString>& message);

    // The working file's name, or "Untitled.pdf".
    QString displayName() const;
    bool needsSaveAs() const { return m_fileURL.isEmpty(); }
    // The working file's name without its extension, or "Document".
    QString baseName() const;
    qsizetype sourceCount() const { return m_sources.size(); }
    // True while files are being opened or written.
    bool isBusy() const { return m_pendingWork > 0; }

    // Opens the PDFs among `urls` in order and appends their pages; `done`
    // gets the number of files taken in. Encrypted and damaged files are
    // refused with a sentence in `lastMessage`; other misfits are skipped.
    void addPDFs(const QList<QUrl>& urls, std::function<void(qint64)> done = {});
    void toggleSelection(const QUuid& id);
    void selectAll();
    // Turns the selected pages, or every page when none is selected.
    void rotateSelected(qint64 degrees);
    void deleteSelected();
    void movePages(const QSet<qint64>& fromOffsets, qint64 toOffset);
    void clear();

    // The thumbnail of `item` as it will be written, when rendered already.
    // Otherwise none, and rendering starts: thumbnailReady() follows.
    std::optional<QImage> thumbnail(const PDFPageItem& item, const QSizeF& size);
    // How many thumbnails were rendered so far.
    qint64 renderedThumbnailCount() const { return m_renderedThumbnails; }

    void extractSelected(const QUrl& url, std::function<void(bool)> done = {});
    // `done` gets the number of files written, or none with no pages.
    void split(const QUrl& folder, std::function<void(std::optional<qint64>)> done = {});
    void save(const QUrl& url, std::function<void(bool)> done = {});

    // Page-list rules; they read no workspace state and change no document.
    static qint64 normalizedRotation(qint64 degrees);
    static QList<PDFPageItem> pageItems(const PDFSourceDocument& document, const QUuid& sourceID);
    static QList<PDFPageItem> unselectedItems(const QList<PDFPageItem>& items, const QSet<QUuid>& selection);
    static QList<PDFPageItem> selectedItems(const QList<PDFPageItem>& items, const QSet<QUuid>& selection);
    static QList<PDFPageItem> rotatingItems(const QList<PDFPageItem>& items, const QSet<QUuid>& selection,
                                            qint64 degrees);
    static QList<PDFPageItem> movingItems(const QList<PDFPageItem>& items, const QSet<qint64>& fromOffsets,
                                          qint64 toOffset);

    // Document work; call only where the sources are not in use elsewhere
    // (the workspace's worker, or a thread that owns them).
    // A new document of copies of the items' pages, each turned by its
    // entry; entries whose file or page is missing are left out.
    static std::unique_ptr<PDFOutputDocument> makeDocument(const QList<PDFPageItem>& items, const Sources& sources);
    static qint64 pageCount(const PDFOutputDocument& document);
    // Gives `document`, made of pages of `source` only, the source's
    // document-level parts: outline, document information, page labels,
    // named destinations and attachments, form fields, metadata.
    static void keepDocumentStructure(PDFOutputDocument& document, const PDFSourceDocument& source);
    // Writes through a temporary file beside `path`, so the target is either
    // the whole new document or left as it was.
    static bool writeDocument(const PDFOutputDocument& document, const QString& path);
    // The same, telling why a write failed in a sentence ("The drive is full.").
    static std::expected<void, QString> writeDocumentReporting(const PDFOutputDocument& document, const QString& path);
    // "Could not write <name>", with the drive's reason where there is one.
    static QString writeFailureMessage(const QUrl& url, const QString& reason);
    // One file per entry, "<base>-001.pdf" on, into `folder`; a taken name
    // gets the first free variant ("<base>-001-2.pdf"). Entries without a
    // page and files that fail are skipped; their numbers are not reused.
    // `failure`, when given, gets why the first file that failed could not
    // be written ("The drive is full.").
    static QStringList splitFiles(const QList<PDFPageItem>& items, const Sources& sources, const QString& folder,
                                  const QString& baseName, QString* failure = nullptr);
    // Rendered at twice the size for sharp high-density screens; null when
    // the file or page is missing or cannot be drawn.
    static QImage renderThumbnail(const PDFPageItem& item, const Sources& sources, const QSizeF& size);

    static QString thumbnailKey(const PDFPageItem& item, const QSizeF& size);

Q_SIGNALS:
    void pagesChanged();
    void selectionChanged();
    void fileURLChanged();
    void isDirtyChanged();
    void lastMessageChanged();
    void busyChanged();
    void thumbnailReady(const QUuid& id);

private:
    void setPages(const QList<PDFPageItem>& pages);
    void setDirty(bool dirty);
    void beginWork();
    void endWork();
    // Runs `work` on the worker; file work goes before queued thumbnails.
    void runOnWorker(std::function<void()> work, int priority);

    QList<PDFPageItem> m_pages;
    QSet<QUuid> m_selection;
    QUrl m_fileURL;
    bool m_isDirty = false;
    std::optional<QString> m_lastMessage;
    Sources m_sources;
    QHash<QString, QImage> m_thumbnailCache;
    QSet<QString> m_thumbnailsPending;
    QSet<QString> m_thumbnailsFailed;
    qint64 m_renderedThumbnails = 0;
    int m_pendingWork = 0;
    // Bumped by every change of the page list, so a save that finishes after
    // a later edit does not mark that edit saved.
    quint64 m_editGeneration = 0;
    // Bumped by clear(); work started before it is dropped.
    std::shared_ptr<std::atomic<quint64>> m_epoch = std::make_shared<std::atomic<quint64>>(0);
    QThreadPool m_worker;
};
