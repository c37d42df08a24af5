/*
 * Keeps the working list of pages and turns it into files and thumbnails. Edits change the list at
 * once on the object's own thread, while opening, writing and drawing run on a single worker with
 * copies of the list and sources. Each job posts its result back as a queued call, which updates
 * the state and signals. An epoch number, raised by clear(), tells such a call that its result
 * belongs to contents since cleared. The static functions further down hold the list rules and the
 * document work, and use only what they are passed.
 */
#include "PdfTools/PDFWorkspace.h"

#include "Modules/PdfModule.h"
#include "OS/Files.h"
#include "OS/ModuleLoader.h"
#include "PdfTools/PDFSourceDocument.h"

#include <QDir>
#include <QFileInfo>
#include <QIODevice>

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace {

// File work (opening, writing) runs before thumbnails still waiting.
constexpr int filePriority = 10;
// The pool takes waiting jobs with the higher number first; a thumbnail already being drawn is not
// interrupted.
constexpr int thumbnailPriority = 0;
// Thumbnails are drawn at twice their size in points.
constexpr qreal thumbnailScale = 2.0;

// Only a count of 1 is singular: "1 page", but "0 pages" and "2 pages".
QString plural(qint64 count, const QString& noun)
{
    return QString::number(count) + QLatin1Char(' ') + noun + (count == 1 ? QString() : QStringLiteral("s"));
}

QString lastPathComponent(const QUrl& url)
{
    return QFileInfo(url.toLocalFile()).fileName();
}

QString folderName(const QUrl& folder)
{
    return QDir(folder.toLocalFile()).dirName();
}

QString curlyQuoted(const QString& text)
{
    return QStringLiteral("\u201C") + text + QStringLiteral("\u201D");
}

} // namespace

PDFWorkspace::PDFWorkspace(QObject* parent) : QObject(parent)
{
    // One thread makes the jobs run one after another, which the source documents need because
    // they are not thread-safe.
    m_worker.setMaxThreadCount(1);
}

PDFWorkspace::~PDFWorkspace()
{
    // The epoch is raised first, so a thumbnail job that starts before the queue is emptied skips
    // its drawing. The wait is needed because running jobs use `this`. Results they have posted
    // are dropped with the object, so those `done` callbacks do not run.
    m_epoch->fetch_add(1);
    m_worker.clear();
    m_worker.waitForDone();
}

// MARK: state

void PDFWorkspace::setSelection(const QSet<QUuid>& selection)
{
    // This setter and the ones below return early on an equal value, so a signal means a real
    // change.
    if (selection == m_selection)
        return;
    m_selection = selection;
    Q_EMIT selectionChanged();
}

void PDFWorkspace::setFileURL(const QUrl& url)
{
    if (url == m_fileURL)
        return;
    m_fileURL = url;
    Q_EMIT fileURLChanged();
}

void PDFWorkspace::setLastMessage(const std::optional<QString>& message)
{
    if (message == m_lastMessage)
        return;
    m_lastMessage = message;
    Q_EMIT lastMessageChanged();
}

void PDFWorkspace::setPages(const QList<PDFPageItem>& pages)
{
    // Counted before the comparison, so a call that leaves the list equal counts as an edit too.
    // save() compares this number to learn whether the list was touched while it was writing.
    ++m_editGeneration;
    if (pages == m_pages)
        return;
    m_pages = pages;
    Q_EMIT pagesChanged();
}

void PDFWorkspace::setDirty(bool dirty)
{
    if (dirty == m_isDirty)
        return;
    m_isDirty = dirty;
    Q_EMIT isDirtyChanged();
}

QString PDFWorkspace::displayName() const
{
    return m_fileURL.isEmpty() ? QStringLiteral("Untitled.pdf") : lastPathComponent(m_fileURL);
}

QString PDFWorkspace::baseName() const
{
    if (m_fileURL.isEmpty())
        return QStringLiteral("Document");
    // Only the last suffix goes: "a.b.pdf" gives "a.b". A name whose only dot comes first, such as
    // ".pdf", is kept whole, as is a name without a dot.
    const QString name = lastPathComponent(m_fileURL);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

void PDFWorkspace::beginWork()
{
    // Jobs can overlap, so they are counted, and busyChanged is sent only when the count leaves
    // zero or returns to it. Every beginWork() needs one endWork(), whatever becomes of the job.
    // Thumbnails are not counted.
    if (m_pendingWork++ == 0)
        Q_EMIT busyChanged();
}

void PDFWorkspace::endWork()
{
    if (--m_pendingWork == 0)
        Q_EMIT busyChanged();
}

void PDFWorkspace::runOnWorker(std::function<void()> work, int priority)
{
    m_worker.start(std::move(work), priority);
}

// MARK: operations

void PDFWorkspace::addPDFs(const QList<QUrl>& urls, std::function<void(qint64)> done)
{
    // Keeps local files with the suffix "pdf" in upper or lower case and passes over the rest. If
    // none remain, `done` runs before this returns; otherwise it runs later, from the queued call.
    QList<QUrl> candidates;
    for (const QUrl& url : urls) {
        if (url.isLocalFile() && QFileInfo(url.toLocalFile()).suffix().toLower() == QLatin1String("pdf"))
            candidates.append(url);
    }
    if (candidates.isEmpty()) {
        if (done)
            done(0);
        return;
    }

    using Opened = std::expected<std::shared_ptr<PDFSourceDocument>, PDFSourceDocument::OpenFailure>;
    beginWork();
    // Read before the job is queued, so a clear() at any point after this makes the result stale.
    const quint64 epoch = m_epoch->load();
    runOnWorker(
        [this, candidates, epoch, done = std::move(done)] {
            // Opened here, off the GUI thread: the first use loads the PDF libraries.
            const auto module = os::ModuleLoader::table<PdfModuleTable>();
            // Without the module the loop below opens nothing, and this text is what the user gets
            // to see.
            const QString unavailable = module ? QString() : module.error();
            QList<Opened> opened;
            for (qsizetype i = 0; module && i < candidates.size(); ++i)
                opened.append(PDFSourceDocument::open(candidates[i].toLocalFile()));
            QMetaObject::invokeMethod(
                this,
                [this, candidates, opened, unavailable, epoch, done] {
                    // Comes before the epoch test, because a job whose result is dropped was
                    // counted as well.
                    endWork();
                    if (epoch != m_epoch->load()) { // cleared meanwhile
                        if (done)
                            done(0);
                        return;
                    }
                    if (!unavailable.isEmpty()) {
                        setLastMessage(unavailable);
                        if (done)
                            done(0);
                        return;
                    }
                    qint64 added = 0;
                    // The list is read now, not when the job was queued, so edits made while the
                    // files were opening are kept.
                    QList<PDFPageItem> pages = m_pages;
                    QStringList refusals;
                    // The worker appended one result for each candidate, failures included, so the
                    // same index names the file in both lists.
                    for (qsizetype i = 0; i < opened.size(); ++i) {
                        const QString name = curlyQuoted(lastPathComponent(candidates[i]));
                        if (!opened[i]) {
                            if (opened[i].error() == PDFSourceDocument::OpenFailure::encrypted)
                                refusals.append(name + QStringLiteral(" is encrypted, so it was not added."));
                            else if (opened[i].error() == PDFSourceDocument::OpenFailure::damaged)
                                refusals.append(name + QStringLiteral(" is damaged and could not be opened, so it "
                                                                      "was not added."));
                            else if (opened[i].error() == PDFSourceDocument::OpenFailure::tooManyOpen)
                                refusals.append(name + QStringLiteral(" was not added: %1 large PDFs are open already, "
                                                                      "the most this tool keeps at once. Save or "
                                                                      "clear, then add the rest.")
                                                           .arg(PDFSourceDocument::openFileLimit));
                            continue;
                        }
                        const std::shared_ptr<PDFSourceDocument>& document = *opened[i];
                        if (document->pageCount() <= 0)
                            continue;
                        // A fresh key for each opened file: the same file added twice becomes two
                        // sources.
                        const QUuid sourceID = QUuid::createUuid();
                        m_sources.insert(sourceID, document);
                        pages.append(pageItems(*document, sourceID));
                        // The document carries a file's name only while that file is its sole
                        // source. Adding a.pdf and b.pdf to an empty workspace sets the URL to
                        // a.pdf and then empties it, and displayName() falls back to
                        // "Untitled.pdf".
                        setFileURL(m_sources.size() == 1 ? candidates[i] : QUrl());
                        ++added;
                    }
                    if (added > 0) {
                        setPages(pages);
                        // With a single source the list is that file's pages, unedited, so there
                        // is nothing to save. A second source makes it a new document.
                        setDirty(m_sources.size() > 1);
                        setLastMessage(std::nullopt);
                    }
                    // Set after the old message is cleared, so refusals show even when other files
                    // were added. With one file added and one encrypted, the user reads about the
                    // encrypted one and `done` gets 1.
                    if (!refusals.isEmpty())
                        setLastMessage(refusals.join(QLatin1Char(' ')));
                    if (done)
                        done(added);
                },
                Qt::QueuedConnection);
        },
        filePriority);
}

void PDFWorkspace::toggleSelection(const QUuid& id)
{
    QSet<QUuid> selection = m_selection;
    // remove() tells whether the id was there, so one lookup decides between taking it out and
    // putting it in.
    if (!selection.remove(id))
        selection.insert(id);
    setSelection(selection);
}

void PDFWorkspace::selectAll()
{
    QSet<QUuid> all;
    for (const PDFPageItem& item : std::as_const(m_pages))
        all.insert(item.id);
    setSelection(all);
}

void PDFWorkspace::rotateSelected(qint64 degrees)
{
    QSet<QUuid> targets = m_selection;
    // No selection means all pages here, unlike deleteSelected(), where it means none.
    if (targets.isEmpty()) {
        for (const PDFPageItem& item : std::as_const(m_pages))
            targets.insert(item.id);
    }
    if (targets.isEmpty())
        return;
    setPages(rotatingItems(m_pages, targets, degrees));
    setDirty(true);
}

void PDFWorkspace::deleteSelected()
{
    if (m_selection.isEmpty())
        return;
    // The list has to be filtered while the selection still names the pages to drop. Listeners to
    // pagesChanged therefore still see the old selection.
    setPages(unselectedItems(m_pages, m_selection));
    setSelection({});
    setDirty(true);
}

void PDFWorkspace::movePages(const QSet<qint64>& fromOffsets, qint64 toOffset)
{
    setPages(movingItems(m_pages, fromOffsets, toOffset));
    setDirty(true);
}

void PDFWorkspace::clear()
{
    // Raised before the rest, so results of jobs still under way are discarded when they arrive.
    // Those jobs hold their own references to the sources, so a file dropped here closes only once
    // the last job using it has ended.
    m_epoch->fetch_add(1);
    m_sources.clear();
    m_thumbnailCache.clear();
    m_thumbnailsPending.clear();
    m_thumbnailsFailed.clear();
    setPages({});
    setSelection({});
    setFileURL({});
    setDirty(false);
    setLastMessage(std::nullopt);
}

QString PDFWorkspace::thumbnailKey(const PDFPageItem& item, const QSizeF& size)
{
    // The rotation is part of the key, so a turned page is drawn anew: its key ends in "-90-120"
    // instead of "-0-120" at a width of 120. Turning it back finds the earlier image.
    return item.id.toString(QUuid::WithoutBraces).toUpper() + QLatin1Char('-') + QString::number(item.rotation) +
           QLatin1Char('-') + QString::number(qint64(size.width()));
}

// Never waits for drawing: it returns the cached image, or nothing while a job makes it.
// thumbnailReady then tells the caller to ask again. A page that failed is not tried again under
// the same key until clear().
std::optional<QImage> PDFWorkspace::thumbnail(const PDFPageItem& item, const QSizeF& size)
{
    const QString key = thumbnailKey(item, size);
    if (auto it = m_thumbnailCache.constFind(key); it != m_thumbnailCache.constEnd())
        return *it;
    if (m_thumbnailsPending.contains(key) || m_thumbnailsFailed.contains(key) || m_sources.isEmpty())
        return std::nullopt;

    // Marked before the job is queued, so repeated requests for the same image do not queue it
    // twice.
    m_thumbnailsPending.insert(key);
    const quint64 epoch = m_epoch->load();
    // The sources are captured as a copy, which keeps the files open and lets the worker read the
    // map while m_sources changes.
    runOnWorker(
        [this, item, size, key, epoch, sources = m_sources, epochs = m_epoch] {
            // Pages cleared away while their thumbnails waited are not drawn.
            const QImage image = epoch == epochs->load() ? renderThumbnail(item, sources, size) : QImage();
            QMetaObject::invokeMethod(
                this,
                [this, item, key, epoch, image] {
                    // clear() has already emptied the pending set, so a stale result has nothing
                    // to tidy up and must not reach the new cache.
                    if (epoch != m_epoch->load())
                        return;
                    m_thumbnailsPending.remove(key);
                    if (image.isNull()) {
                        m_thumbnailsFailed.insert(key);
                        return;
                    }
                    m_thumbnailCache.insert(key, image);
                    ++m_renderedThumbnails;
                    Q_EMIT thumbnailReady(item.id);
                },
                Qt::QueuedConnection);
        },
        thumbnailPriority);
    return std::nullopt;
}

void PDFWorkspace::extractSelected(const QUrl& url, std::function<void(bool)> done)
{
    // The pages come out in list order, whatever order they were selected in. The choice is fixed
    // here, so later changes to the selection don't affect the file.
    const QList<PDFPageItem> chosen = selectedItems(m_pages, m_selection);
    if (chosen.isEmpty()) {
        if (done)
            done(false);
        return;
    }
    beginWork();
    const quint64 epoch = m_epoch->load();
    runOnWorker(
        [this, chosen, url, epoch, sources = m_sources, done = std::move(done)] {
            // makeDocument() leaves out pages it can't copy, so the count is compared before
            // writing.
            const auto document = makeDocument(chosen, sources);
            // Pages that could not be read fail the write instead of going missing.
            const auto result = pageCount(*document) == chosen.size()
                                    ? writeDocumentReporting(*document, url.toLocalFile())
                                    : std::unexpected(QString());
            QMetaObject::invokeMethod(
                this,
                [this, url, epoch, result, count = chosen.size(), done] {
                    endWork();
                    // After a clear() the message is withheld, but `done` still learns whether the
                    // file was written.
                    const bool written = result.has_value();
                    if (epoch == m_epoch->load()) {
                        setLastMessage(written ? QStringLiteral("Extracted ") + plural(count, QStringLiteral("page")) +
                                                     QStringLiteral(" to ") + lastPathComponent(url)
                                               : writeFailureMessage(url, result.error()));
                    }
                    if (done)
                        done(written);
                },
                Qt::QueuedConnection);
        },
        filePriority);
}

void PDFWorkspace::split(const QUrl& folder, std::function<void(std::optional<qint64>)> done)
{
    // `done` gets no value only when there are no pages to split; when pages existed but no file
    // could be written, it gets 0.
    if (m_pages.isEmpty()) {
        if (done)
            done(std::nullopt);
        return;
    }
    beginWork();
    const quint64 epoch = m_epoch->load();
    // baseName() is evaluated here, on the caller's thread, since it reads the file URL.
    runOnWorker(
        [this, folder, epoch, pages = m_pages, sources = m_sources, base = baseName(), done = std::move(done)] {
            QString failure;
            const qint64 written = splitFiles(pages, sources, folder.toLocalFile(), base, &failure).size();
            QMetaObject::invokeMethod(
                this,
                [this, folder, epoch, written, failure, done] {
                    endWork();
                    if (epoch == m_epoch->load()) {
                        // Counts the files really written, so a partial failure reads like "Split
                        // into 2 files in Reports. The rest couldn't be written: " and the first
                        // reason.
                        QString message = QStringLiteral("Split into ") + plural(written, QStringLiteral("file")) +
                                          QStringLiteral(" in ") + folderName(folder);
                        if (!failure.isEmpty())
                            message += QStringLiteral(". The rest couldn't be written: ") + failure;
                        setLastMessage(message);
                    }
                    if (done)
                        done(written);
                },
                Qt::QueuedConnection);
        },
        filePriority);
}

void PDFWorkspace::save(const QUrl& url, std::function<void(bool)> done)
{
    if (m_pages.isEmpty()) {
        if (done)
            done(false);
        return;
    }
    beginWork();
    const quint64 epoch = m_epoch->load();
    // Remembers which edit the saved list belongs to. If this is 7 and the user rotates a page
    // during the write, the counter is 8 when the result arrives, and the document stays dirty.
    const quint64 generation = m_editGeneration;
    runOnWorker(
        [this, url, epoch, generation, pages = m_pages, sources = m_sources, done = std::move(done)] {
            const auto document = makeDocument(pages, sources);
            // Pages all from one file: the result is that file edited, so it
            // keeps the file's outline, information, labels, attachments and form.
            const bool oneSource = std::all_of(pages.begin(), pages.end(), [&pages](const PDFPageItem& item) {
                // The early return above ensures there is a first page. What counts is where the
                // remaining pages come from, so other sources may be loaded as long as none of
                // their pages are left.
                return item.sourceID == pages.first().sourceID;
            });
            if (oneSource) {
                // The structure is added after the pages, to a document already made of this
                // source's pages, and only if the file still holds what was opened.
                if (const auto source = sources.value(pages.first().sourceID); source && !source->hasChangedOnDisk())
                    keepDocumentStructure(*document, *source);
            }
            // A missing page fails the save with an empty reason, so the message is just "Could
            // not write" and the file name.
            const auto result = pageCount(*document) == pages.size()
                                    ? writeDocumentReporting(*document, url.toLocalFile())
                                    : std::unexpected(QString());
            QMetaObject::invokeMethod(
                this,
                [this, url, epoch, generation, result, count = pages.size(), done] {
                    endWork();
                    const bool written = result.has_value();
                    if (epoch == m_epoch->load()) {
                        if (written) {
                            // An edit made while the file was written is not in it.
                            if (generation == m_editGeneration)
                                setDirty(false);
                            setLastMessage(QStringLiteral("Saved ") + plural(count, QStringLiteral("page")) +
                                           QStringLiteral(" to ") + lastPathComponent(url));
                        } else {
                            setLastMessage(writeFailureMessage(url, result.error()));
                        }
                    }
                    if (done)
                        done(written);
                },
                Qt::QueuedConnection);
        },
        filePriority);
}

// MARK: page-list rules

qint64 PDFWorkspace::normalizedRotation(qint64 degrees)
{
    // Rounds to the nearest quarter turn, then wraps: 450 is 5 quarters and gives 90, 44 gives 0,
    // and 45 gives 90. The remainder keeps the sign of its left operand, so -90 stays -90 until
    // 360 is added to make 270.
    const double quarters = std::round(double(degrees) / 90.0); // halves away from zero
    qint64 result = qint64(quarters) * 90 % 360;
    if (result < 0)
        result += 360;
    return result;
}

QList<PDFPageItem> PDFWorkspace::pageItems(const PDFSourceDocument& document, const QUuid& sourceID)
{
    QList<PDFPageItem> items;
    items.reserve(document.pageCount());
    // Each page gets an id of its own, which is how selection and thumbnails tell entries apart.
    // Its turn starts at 0 because the page's own rotation is added later, in makeDocument().
    for (qint64 i = 0; i < document.pageCount(); ++i)
        items.append(PDFPageItem{QUuid::createUuid(), sourceID, i, 0});
    return items;
}

QList<PDFPageItem> PDFWorkspace::unselectedItems(const QList<PDFPageItem>& items, const QSet<QUuid>& selection)
{
    QList<PDFPageItem> kept;
    for (const PDFPageItem& item : items) {
        if (!selection.contains(item.id))
            kept.append(item);
    }
    return kept;
}

// The counterpart of unselectedItems(): between them they split the list in two, each part in its
// original order. Ids that match no page have no effect.
QList<PDFPageItem> PDFWorkspace::selectedItems(const QList<PDFPageItem>& items, const QSet<QUuid>& selection)
{
    QList<PDFPageItem> kept;
    for (const PDFPageItem& item : items) {
        if (selection.contains(item.id))
            kept.append(item);
    }
    return kept;
}

QList<PDFPageItem> PDFWorkspace::rotatingItems(const QList<PDFPageItem>& items, const QSet<QUuid>& selection,
                                               qint64 degrees)
{
    QList<PDFPageItem> result = items;
    for (PDFPageItem& item : result) {
        // The turn adds to the one the entry already has: 270 plus 90 wraps to 0.
        if (selection.contains(item.id))
            item.rotation = normalizedRotation(item.rotation + degrees);
    }
    return result;
}

QList<PDFPageItem> PDFWorkspace::movingItems(const QList<PDFPageItem>& items, const QSet<qint64>& fromOffsets,
                                             qint64 toOffset)
{
    // A set has no order, so the offsets are sorted to keep the moved pages in their present
    // order.
    QList<qint64> positions(fromOffsets.begin(), fromOffsets.end());
    std::sort(positions.begin(), positions.end());
    QList<PDFPageItem> moved;
    for (qint64 p : std::as_const(positions)) {
        // Offsets outside the list are skipped; if none are left, the list is returned as it was.
        if (p >= 0 && p < items.size())
            moved.append(items[p]);
    }
    if (moved.isEmpty())
        return items;
    QList<PDFPageItem> remaining;
    for (qsizetype p = 0; p < items.size(); ++p) {
        if (!fromOffsets.contains(p))
            remaining.append(items[p]);
    }
    // `toOffset` is a gap in the list before the move, so it shifts down by the number of moved
    // pages that stood before it. Moving offsets 0 and 2 of A B C D E to 4 leaves B D E, and 4 - 2
    // = 2 puts A C before E: B D A C E.
    const qint64 below = std::count_if(positions.begin(), positions.end(), [toOffset](qint64 p) { return p < toOffset; });
    // The clamp turns a target beyond either end into the start or the end, as insert() needs a
    // valid position.
    const qint64 at = std::clamp<qint64>(toOffset - below, 0, remaining.size());
    for (qsizetype i = 0; i < moved.size(); ++i)
        remaining.insert(at + i, moved[i]);
    return remaining;
}

// MARK: document work

std::unique_ptr<PDFOutputDocument> PDFWorkspace::makeDocument(const QList<PDFPageItem>& items, const Sources& sources)
{
    // The result can have fewer pages than `items`, since a page that can't be copied is skipped
    // without an error. Callers compare pageCount() with what they asked for.
    auto document = std::make_unique<PDFOutputDocument>();
    for (const PDFPageItem& item : items) {
        const auto found = sources.constFind(item.sourceID);
        if (found == sources.constEnd() || !*found)
            continue;
        const PDFSourceDocument& source = **found;
        // A file changed in place since it was opened no longer holds what
        // we read from it: its pages are left out rather than written wrong.
        if (item.sourceIndex < 0 || item.sourceIndex >= source.pageCount() || source.hasChangedOnDisk())
            continue;
        // appendPage() wants the final angle, so the page's own rotation is included: a page
        // stored at 270 and turned by 180 here is written at 90.
        const qint64 rotation = normalizedRotation(source.pageRotation(item.sourceIndex) + item.rotation);
        document->appendPage(source, item.sourceIndex, rotation);
    }
    return document;
}

void PDFWorkspace::keepDocumentStructure(PDFOutputDocument& document, const PDFSourceDocument& source)
{
    document.keepDocumentStructure(source);
}

qint64 PDFWorkspace::pageCount(const PDFOutputDocument& document)
{
    return document.pageCount();
}

bool PDFWorkspace::writeDocument(const PDFOutputDocument& document, const QString& path)
{
    return writeDocumentReporting(document, path).has_value();
}

std::expected<void, QString> PDFWorkspace::writeDocumentReporting(const PDFOutputDocument& document,
                                                                  const QString& path)
{
    // A URL that isn't a local file gives an empty path, which fails here without a reason.
    if (path.isEmpty())
        return std::unexpected(QString());
    return os::Files::writeAtomicallyReporting(path, [&document](QIODevice& out) { return document.write(out); });
}

QString PDFWorkspace::writeFailureMessage(const QUrl& url, const QString& reason)
{
    const QString head = QStringLiteral("Could not write ") + lastPathComponent(url);
    // With a reason this reads "Could not write a.pdf: reason"; without one it ends at the name.
    return reason.isEmpty() ? head : head + QStringLiteral(": ") + reason;
}
QStringList PDFWorkspace::splitFiles(const QList<PDFPageItem>& items, const Sources& sources, const QString& folder,
                                     const QString& baseName, QString* failure)
{
    QStringList written;
    // Keeps the first reason only, so later failures don't replace it. An empty reason gets a
    // general sentence, because split() takes an empty `failure` to mean that nothing went wrong.
    const auto failed = [failure](const QString& reason) {
        if (failure && failure->isEmpty())
            *failure = reason.isEmpty() ? QStringLiteral("The file couldn't be written.") : reason;
    };
    const QDir dir(folder);
    if (folder.isEmpty() || !dir.exists())
        return written;
    for (qsizetype p = 0; p < items.size(); ++p) {
        const auto document = makeDocument({items[p]}, sources);
        if (pageCount(*document) == 0)
            continue;
        // Numbered by place in the list, padded to at least three digits: "Report-001.pdf", and
        // "Report-1000.pdf" for the thousandth page. A page that yields no file leaves a gap and
        // does not shift the numbers after it.
        const QString wanted =
            baseName + QLatin1Char('-') + QStringLiteral("%1").arg(p + 1, 3, 10, QLatin1Char('0')) + QStringLiteral(".pdf");
        // Written whole under a private name first, then given the first
        // free name: a file already in the folder is never replaced.
        const QString partial = dir.filePath(QStringLiteral(".corvane-split-") +
                                             QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".pdf"));
        // One failed part doesn't stop the others; the loop goes on with the next page.
        if (const auto made = writeDocumentReporting(*document, partial); !made) {
            failed(made.error());
            continue;
        }
        // Names compare as the drive does; a name it refuses lands in the
        // form it takes. A part that cannot be placed leaves nothing behind.
        if (const auto moved = os::Files::moveIntoFolder(partial, dir.path(), wanted))
            written.append(*moved);
        else
            failed(os::Files::writeFailure(moved.error(), dir.filePath(wanted)));
        QFile::remove(partial); // left only when no name could be taken
    }
    return written;
}

QImage PDFWorkspace::renderThumbnail(const PDFPageItem& item, const Sources& sources, const QSizeF& size)
{
    // A null image is the sign of failure, here and below, and makes thumbnail() record the key as
    // failed.
    if (sources.isEmpty() || size.width() < 1 || size.height() < 1)
        return {};
    // A document of this one page, so its first page is the one wanted, with the same rotation it
    // would have when saved.
    const auto document = makeDocument({item}, sources);
    if (pageCount(*document) == 0)
        return {};
    return document->renderFirstPage(size, thumbnailScale);
}
