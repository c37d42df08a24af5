/*
 * Holds a set of decoded images and turns them into files under one set of options. Files are
 * decoded on a thread pool, charged to a shared byte count and appended when the whole add
 * finishes. Previews are drawn from small cached copies, while estimates and writes encode the
 * loaded image itself. An export takes a snapshot of items and options and runs it in waves, so
 * that outputs with clashing names follow one another. Work that clear() or newer options have
 * overtaken is recognised by a counter and dropped when its result arrives.
 */
#include "ImageTools/ImageBatch.h"

#include "App/Format/QORFormat.h"

#include "App/CapabilityStateStore.h"
#include "OS/Files.h"
#include "OS/FutureCall.h"

#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <sys/stat.h>

namespace {
struct LoadResult {
    std::optional<LoadedImage> image;
    QImage base;
    bool overBudget = false; // an image that would have taken the batch past its memory bound
    std::optional<ImageFileError> error; // why the file is no image of the batch
};

// Why a file was not added, as a sentence that names it.
QString refusalSentence(const QString& path, ImageFileError error)
{
    const QString name = QStringLiteral("\u201c%1\u201d").arg(QFileInfo(path).fileName());
    // Errors that brokenImageSentence() has no words for get the general sentence below.
    if (const auto broken = brokenImageSentence(error, name))
        return *broken + QStringLiteral(", so it was not added.");
    return name + QStringLiteral(" isn\u2019t an image this tool can read, so it was not added.");
}

// What an item's decoded pixels and its display copy take in memory.
qint64 batchItemBytes(const QImage& image, const QImage& base)
{
    // An image already within the bound is its own display copy and shares its buffer, so it is
    // counted once. Otherwise both count: 4000 × 3000 at four bytes a pixel is 48,000,000 bytes,
    // and a 1400 × 1050 copy adds 5,880,000.
    return image.sizeInBytes() + (base.constBits() == image.constBits() ? 0 : base.sizeInBytes());
}

QImage downscaled(const QImage& image, qint64 bound)
{
    // The longer side decides, and a small image is returned as it is, which keeps the buffer
    // shared for batchItemBytes(). If the resize fails, the full image serves as the copy.
    if (image.isNull() || std::max(image.width(), image.height()) <= bound)
        return image;
    ImageTransformOptions fit;
    fit.resize = ResizeMode::fitWithin(bound, bound);
    return fit.apply(image).value_or(image);
}

QString caseName(ImageFileError error)
{
    return os::rawValue(error);
}

// Kept EXIF that could not be checked is never written: the file fails with
// the sentence saying why (stripped output needs no EXIF and goes on).
std::optional<QString> keptMetadataProblem(const LoadedImage& loaded, const ImageTransformOptions& options)
{
    return options.stripMetadata ? std::nullopt : loaded.metadata.unavailableReason();
}

} // namespace

// The state of one export, kept alive by the shared pointers its tasks and handlers hold. The
// lists items, targets, waves and outcomes run in parallel: index i means the same image in each.
struct ImageBatch::ExportJob {
    enum class Kind { exported, skipped, failed, cancelled };
    struct Outcome {
        // An image whose task delivered no result keeps this default and is reported as cancelled.
        Kind kind = Kind::cancelled;
        QString reason;
        QString landed = {}; // the path written, when the drive took another form of the name
    };
    QString folder;
    ImageTransformOptions options;
    QList<ImageBatchItem> items;
    QStringList targets;
    QList<int> waves; // the n-th item writing to one name runs in wave n, after the earlier ones
    int wave = 0;
    int lastWave = 0;
    int done = 0;
    QList<Outcome> outcomes;
    std::shared_ptr<std::atomic<bool>> cancel;
};

ImageBatch::ImageBatch(QObject* parent) : QObject(parent), m_estimateTimer(new QTimer(this))
{
    m_estimateTimer->setSingleShot(true);
    m_estimateTimer->setInterval(400);
    connect(m_estimateTimer, &QTimer::timeout, this, &ImageBatch::runEstimate);
}

ImageBatch::~ImageBatch()
{
    // Export tasks own their job and can outlive the batch. The flag makes images not yet begun
    // return at once instead of writing files for a batch that is gone.
    if (m_exportCancel)
        m_exportCancel->store(true);
}

std::shared_ptr<ImageBatch> ImageBatch::lookup(CapabilityStateStore& store)
{
    return store.getOrCreate<ImageBatch>(QStringLiteral("image-utilities.batch"));
}

QThreadPool& ImageBatch::pool()
{
    // One image per core at most; the pool outlives every batch.
    static QThreadPool* pool = [] {
        // Never deleted, because the destructor of a QThreadPool waits for its running tasks and
        // would hold up the program's exit.
        auto* p = new QThreadPool;
        p->setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
        return p;
    }();
    return *pool;
}

void ImageBatch::setOptions(const ImageTransformOptions& options)
{
    // Equal options must not go further: scheduleEstimate() would discard an estimate that is
    // still valid and encode it again.
    if (options == m_options)
        return;
    m_options = options;
    Q_EMIT optionsChanged();
    scheduleEstimate();
}

void ImageBatch::setNotice(const std::optional<QString>& notice)
{
    if (notice == m_notice)
        return;
    m_notice = notice;
    Q_EMIT noticeChanged();
}

void ImageBatch::dismissReport()
{
    if (!m_lastReport)
        return;
    m_lastReport.reset();
    Q_EMIT reportChanged();
}

void ImageBatch::setSelectedID(const std::optional<QUuid>& id)
{
    if (m_selectedID == id)
        return;
    m_selectedID = id;
    Q_EMIT selectionChanged();
}

void ImageBatch::add(const QStringList& paths)
{
    // Files still being decoded count as present, and each accepted path joins the set at once. A
    // path given twice in one call, or again before the first add ends, is therefore loaded once.
    QSet<QString> present = m_pendingPaths;
    for (const auto& item : m_items)
        present.insert(os::Files::standardized(item.loaded.path));
    QStringList toLoad;
    QStringList keys;
    for (const QString& path : paths) {
        const QString key = os::Files::standardized(path);
        if (present.contains(key))
            continue;
        present.insert(key);
        toLoad << path;
        keys << key;
    }
    if (toLoad.isEmpty()) {
        // Queued so that the signal arrives after add() has returned, as it does when there are
        // files to load.
        QMetaObject::invokeMethod(this, [this] { Q_EMIT added(0); }, Qt::QueuedConnection);
        return;
    }
    for (const QString& key : keys)
        m_pendingPaths.insert(key);
    ++m_pendingAdds;
    Q_EMIT busyChanged();

    // Remembered so that the handler below can tell whether clear() ran in the meantime.
    const quint64 generation = m_generation;
    // Each image is counted as soon as it is decoded, so a large drop never
    // holds more than the bound (plus the few being decoded) at once.
    auto future = QtConcurrent::mapped(&pool(), toLoad, [budget = m_budget](const QString& path) {
        LoadResult result;
        auto loaded = LoadedImage::load(path);
        if (!loaded)
            result.error = loaded.error();
        if (loaded) {
            QImage base = downscaled(loaded->image, previewBound);
            const qint64 bytes = batchItemBytes(loaded->image, base);
            qint64 used = budget->load();
            // Checks and charges the shared count in one step. With 8100 MiB used and the bound at
            // 8192, two decoders may each want 60. The first makes it 8160; the exchange of the
            // second fails and reloads 8160, and since 8220 is over the bound that image is
            // refused.
            do {
                if (used + bytes > maximumDecodedBytes) {
                    result.overBudget = true;
                    return result;
                }
            } while (!budget->compare_exchange_weak(used, used + bytes));
            result.base = std::move(base);
            result.image = std::move(*loaded);
        }
        return result;
    });
    auto* watcher = new QFutureWatcher<LoadResult>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, keys, toLoad, generation] {
        watcher->deleteLater();
        const QFuture<LoadResult> done = watcher->future();
        // Done for outdated adds as well: clear() leaves this count alone, so every add has to
        // take back its own increment.
        --m_pendingAdds;
        for (const QString& key : keys)
            m_pendingPaths.remove(key);
        int count = 0;
        int refused = 0;
        QStringList unreadable; // a sentence per file, the first few only
        int moreUnreadable = 0;
        if (generation == m_generation) {
            // Results come in the order of toLoad, whichever image finished first. That keeps the
            // given order and lets index i name the file in a refusal.
            for (int i = 0; i < done.resultCount(); ++i) {
                LoadResult result = done.resultAt(i);
                if (result.overBudget)
                    ++refused;
                if (result.error) {
                    // Five unreadable files give three named sentences and then "2 more files were
                    // not added for the same reasons."
                    if (unreadable.size() < 3)
                        unreadable << refusalSentence(toLoad.at(i), *result.error);
                    else
                        ++moreUnreadable;
                }
                if (!result.image)
                    continue;
                ImageBatchItem item{QUuid::createUuid(), std::move(*result.image)};
                m_displayBaseCache.insert(item.id, result.base);
                m_items.append(std::move(item));
                ++count;
            }
        }
        QStringList notice = unreadable;
        if (moreUnreadable > 0)
            notice << (moreUnreadable == 1 ? QStringLiteral("1 more file was not added for the same reasons.")
                                           : QStringLiteral("%1 more files were not added for the same reasons.")
                                                 .arg(moreUnreadable));
        if (refused > 0) {
            notice << QStringLiteral("%1 not added: the batch holds up to %2 of decoded images, and it is full. "
                                     "Export these, clear the batch, then add the rest.")
                          .arg(refused == 1 ? QStringLiteral("1 image was") : QStringLiteral("%1 images were").arg(refused))
                          .arg(QORFormat::bytes(maximumDecodedBytes));
        }
        // An add that took nothing and has nothing to tell, such as one overtaken by clear(),
        // leaves the current notice standing.
        if (!notice.isEmpty())
            setNotice(notice.join(QLatin1Char(' ')));
        else if (count > 0)
            setNotice(std::nullopt);
        if (count > 0) {
            if (m_lastReport) {
                m_lastReport.reset();
                Q_EMIT reportChanged();
            }
            Q_EMIT itemsChanged();
            if (!m_selectedID)
                setSelectedID(m_items.first().id);
            scheduleEstimate();
        }
        Q_EMIT busyChanged();
        Q_EMIT added(count);
    });
    // Set only after the handler is connected, so that a future which finishes quickly cannot slip
    // past it.
    watcher->setFuture(future);
}

void ImageBatch::remove(const QUuid& id)
{
    const qsizetype before = m_items.size();
    // The charge is given back first, because it is worked out from the item and its cached
    // display copy, and both are erased below.
    for (const ImageBatchItem& item : std::as_const(m_items)) {
        if (item.id == id)
            *m_budget -= batchItemBytes(item.loaded.image, m_displayBaseCache.value(item.id));
    }
    m_items.removeIf([&](const ImageBatchItem& item) { return item.id == id; });
    m_displayBaseCache.remove(id);
    // Must match the start of the keys that previewImage() builds, upper case and without braces,
    // or the drawings of a removed image would stay in memory.
    const QString prefix = id.toString(QUuid::WithoutBraces).toUpper() + QLatin1Char('-');
    m_previewCache.removeIf([&](const auto& entry) { return entry.key().startsWith(prefix); });
    if (m_selectedID == id) {
        if (m_items.isEmpty())
            setSelectedID(std::nullopt);
        else
            setSelectedID(m_items.first().id);
    }
    if (m_items.isEmpty() && m_estimatedBytes) {
        m_estimatedBytes.reset();
        Q_EMIT estimateChanged();
    }
    if (m_items.size() != before)
        Q_EMIT itemsChanged();
}

// Empties the batch without waiting for background work. A running export carries on with its own
// copy of the items, and running adds still end normally but find their generation outdated.
void ImageBatch::clear()
{
    ++m_generation;
    ++m_estimateToken;
    m_estimateTimer->stop();
    // Adds still running count against the old budget and are dropped.
    m_budget = std::make_shared<std::atomic<qint64>>(0);
    setNotice(std::nullopt);
    m_items.clear();
    m_pendingPaths.clear();
    m_displayBaseCache.clear();
    m_previewCache.clear();
    m_lastReport.reset();
    m_selectedID.reset();
    m_estimatedBytes.reset();
    Q_EMIT itemsChanged();
    Q_EMIT selectionChanged();
    Q_EMIT estimateChanged();
    Q_EMIT reportChanged();
}

QList<ImagePreviewRow> ImageBatch::previewRows() const
{
    QList<ImagePreviewRow> rows;
    rows.reserve(m_items.size());
    // Worked out once from the options alone, so every row gets the same value.
    const bool changes = m_options.resize.kind != ResizeMode::Kind::none || m_options.turnsPixels() ||
                         m_options.format != OutputFormat::keep || m_options.stripMetadata;
    for (const auto& item : m_items) {
        const auto& d = item.loaded.dimensions;
        rows.append({item.id, QFileInfo(item.loaded.path).fileName(),
                     outputFileName(item.loaded.path, m_options.format), d,
                     m_options.targetDimensions(d.width, d.height), item.loaded.byteSize, changes});
    }
    return rows;
}

std::optional<ImageBatchItem> ImageBatch::selectedItem() const
{
    if (m_items.isEmpty())
        return std::nullopt;
    // With no selection, or an id that is no longer in the batch, the first image stands in.
    // Estimates and the selected row therefore have a subject whenever the batch is not empty.
    if (m_selectedID) {
        for (const auto& item : m_items) {
            if (item.id == *m_selectedID)
                return item;
        }
    }
    return m_items.first();
}

std::optional<ImagePreviewRow> ImageBatch::selectedPreviewRow() const
{
    const auto item = selectedItem();
    if (!item)
        return std::nullopt;
    for (const auto& row : previewRows()) {
        if (row.id == item->id)
            return row;
    }
    return std::nullopt;
}

QString ImageBatch::firstFileName() const
{
    return m_items.isEmpty() ? QStringLiteral("Untitled") : QFileInfo(m_items.first().loaded.path).fileName();
}

// maxPixel matters only when nothing is cached for the item. add() has already stored a copy
// bounded by previewBound, and that one is returned whatever size is asked for.
QImage ImageBatch::displayBase(const ImageBatchItem& item, qint64 maxPixel)
{
    auto it = m_displayBaseCache.constFind(item.id);
    if (it != m_displayBaseCache.constEnd())
        return it.value();
    const QImage base = downscaled(item.loaded.image, maxPixel);
    m_displayBaseCache.insert(item.id, base);
    return base;
}

QImage ImageBatch::previewImage(const ImageBatchItem& item, qint64 maxPixel)
{
    const qint64 r = ImageTransformOptions::normalizedRotation(m_options.rotation);
    auto flag = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
    // Only what changes this drawing goes into the key. Resize, format and metadata options are
    // left out, so changing them reuses the cached picture.
    const QString key = QStringLiteral("%1-%2-%3-%4")
                            .arg(item.id.toString(QUuid::WithoutBraces).toUpper())
                            .arg(r)
                            .arg(flag(m_options.flipHorizontal), flag(m_options.flipVertical));
    auto it = m_previewCache.constFind(key);
    if (it != m_previewCache.constEnd())
        return it.value();
    ImageTransformOptions turn;
    turn.rotation = m_options.rotation;
    turn.flipHorizontal = m_options.flipHorizontal;
    turn.flipVertical = m_options.flipVertical;
    const auto drawn = turn.apply(displayBase(item, maxPixel));
    // A failed turn is not cached, so the next call tries again.
    if (!drawn)
        return {};
    ++m_previewDraws;
    m_previewCache.insert(key, *drawn);
    return *drawn;
}

void ImageBatch::scheduleEstimate()
{
    ++m_estimateToken; // an estimate still encoding will not publish
    // Starting a running timer begins its wait anew. Changes at 0, 100 and 200 ms lead to one
    // encode, at about 600 ms.
    m_estimateTimer->start();
}

void ImageBatch::runEstimate()
{
    const auto item = selectedItem();
    if (!item)
        return;
    const quint64 token = ++m_estimateToken;
    ++m_estimatesStarted;
    Q_EMIT estimateStarted();
    auto future = QtConcurrent::run(&pool(), [loaded = item->loaded, options = m_options]() -> qint64 {
        auto bytes = loaded.encoded(options);
        // No real size is negative, so -1 can carry a failed encode to the handler, which then
        // empties the estimate.
        return bytes ? qint64(bytes->size()) : -1;
    });
    os::whenFinished(this, future, [this, token](qint64 size) {
        if (token != m_estimateToken)
            return;
        if (size >= 0)
            m_estimatedBytes = size;
        else
            m_estimatedBytes.reset();
        Q_EMIT estimateChanged();
    });
}

// Fixes everything the export needs before the first task starts, so later changes to the options
// or the batch do not reach it. A call during a running export is ignored.
void ImageBatch::exportTo(const QString& folder)
{
    if (m_exporting)
        return;
    auto job = std::make_shared<ExportJob>();
    job->folder = folder;
    job->options = m_options;
    job->items = m_items;
    job->cancel = std::make_shared<std::atomic<bool>>(false);
    QHash<QString, int> claims;
    for (const auto& item : m_items) {
        const QString target = QDir(folder).filePath(outputFileName(item.loaded.path, m_options.format));
        // Names one drive may hold as one ("Shot.png", "shot.png") never
        // race in the same wave; the later one finds the earlier there.
        const QString claim = os::Files::windowsName(QFileInfo(target).fileName()).toCaseFolded();
        // The map holds the next free wave for each name. Shot.png, Other.png, shot.png and
        // SHOT.png get waves 0, 0, 1 and 2, which makes lastWave 2.
        const int wave = claims.value(claim, 0);
        claims.insert(claim, wave + 1);
        job->targets << target;
        job->waves << wave;
        job->lastWave = std::max(job->lastWave, wave);
    }
    job->outcomes.resize(m_items.size());
    m_exportCancel = job->cancel;
    m_exporting = true;
    Q_EMIT busyChanged();
    Q_EMIT exportProgress(0, int(m_items.size()));
    // Without images there is no wave to run. Finishing here still publishes an empty report and
    // clears the exporting state.
    if (m_items.isEmpty()) {
        finishExport(job);
        return;
    }
    runExportWave(job);
}

// Runs the images of the current wave side by side, then starts the next wave from its own
// finished handler, or finishes the export after the last.
void ImageBatch::runExportWave(const std::shared_ptr<ExportJob>& job)
{
    QList<int> indices;
    for (int i = 0; i < job->waves.size(); ++i) {
        if (job->waves[i] == job->wave)
            indices << i;
    }
    using Outcome = ExportJob::Outcome;
    using Kind = ExportJob::Kind;
    auto future = QtConcurrent::mapped(&pool(), indices, [job](int i) -> Outcome {
        if (job->cancel->load())
            return {Kind::cancelled, {}};
        // The name as the drive holds it (on a drive formatted for Windows,
        // one Windows takes), compared as the drive compares names.
        const QFileInfo wanted(job->targets[i]);
        const QString folder = wanted.absolutePath();
        // The first form is the one to try; the others are used below only if the drive refuses
        // it.
        const QStringList forms = os::Files::namesFor(folder, wanted.fileName());
        const QString target = wanted.dir().filePath(forms.first());
        const auto clash = [&folder](const QString& name) {
            const QString reason = os::Files::takenReason(folder, name);
            return reason.isEmpty() ? QStringLiteral("“%1” is already there.").arg(name) : reason;
        };
        // Tested before encoding, so an image whose name is taken costs no encode.
        if (!os::Files::takenReason(folder, forms.first()).isEmpty())
            return {Kind::skipped, clash(forms.first())};
        if (auto problem = keptMetadataProblem(job->items[i].loaded, job->options))
            return {Kind::failed, *problem};
        auto bytes = job->items[i].loaded.encoded(job->options);
        if (!bytes)
            return {Kind::failed, caseName(bytes.error())};
        // Asked again because encoding can take long; a cancel during it leaves no file behind.
        if (job->cancel->load())
            return {Kind::cancelled, {}};
        auto written = os::Files::writeExclusively(target, *bytes);
        // Left empty when the file has the wanted name, and finishExport() then reports the
        // planned target.
        QString landed = target != wanted.filePath() ? target : QString();
        // A name the drive refuses lands in the form it takes, unless a file has that one.
        for (const QString& name : forms.mid(1)) {
            // Only a refused name is worth another form. Success ends the loop, and so does an
            // error such as a full drive, which then stays in written for the checks below.
            if (written || !os::Files::isRefusedName(written.error()))
                break;
            landed = wanted.dir().filePath(name);
            written = os::Files::writeExclusively(landed, *bytes);
        }
        if (!written) {
            // A file that appeared since the check is left alone.
            if (written.error() == EEXIST)
                return {Kind::skipped, clash(QFileInfo(landed.isEmpty() ? target : landed).fileName())};
            // A limit of the drive is told as such.
            const int error = written.error();
            if (error == ENOSPC || error == EDQUOT || error == EFBIG || os::Files::isRefusedName(error))
                return {Kind::failed, os::Files::writeFailure(error, target)};
            return {Kind::failed, caseName(ImageFileError::encodeFailed)};
        }
        return {Kind::exported, {}, landed};
    });
    auto* watcher = new QFutureWatcher<Outcome>(this);
    const int total = int(job->items.size());
    connect(watcher, &QFutureWatcherBase::progressValueChanged, this,
            [this, job, total](int value) { Q_EMIT exportProgress(job->done + value, total); });
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, job, indices] {
        watcher->deleteLater();
        const QFuture<Outcome> done = watcher->future();
        // Result k belongs to the k-th index of this wave, not to item k of the batch.
        for (int k = 0; k < indices.size() && k < done.resultCount(); ++k)
            job->outcomes[indices[k]] = done.resultAt(k);
        job->done += int(indices.size());
        // Later waves start even after a cancel, but each of their tasks sees the flag first and
        // returns cancelled.
        if (job->wave < job->lastWave) {
            ++job->wave;
            runExportWave(job);
            return;
        }
        finishExport(job);
    });
    watcher->setFuture(future);
}

void ImageBatch::finishExport(const std::shared_ptr<ExportJob>& job)
{
    using Kind = ExportJob::Kind;
    ImageExportReport report;
    for (int i = 0; i < job->items.size(); ++i) {
        const QString source = job->items[i].loaded.path;
        const auto& outcome = job->outcomes[i];
        switch (outcome.kind) {
        case Kind::exported:
            report.exported.append({source, outcome.landed.isEmpty() ? job->targets[i] : outcome.landed});
            break;
        case Kind::skipped:
            report.skipped.append({source, outcome.reason});
            break;
        case Kind::failed:
            report.failed.append({source, outcome.reason});
            break;
        case Kind::cancelled:
            // Cancelled images are not listed one by one; a single one is enough to set the flag.
            report.cancelled = true;
            break;
        }
    }
    // The state is settled before the signals go out, so their handlers already see the export as
    // ended and can start another.
    m_exporting = false;
    m_exportCancel.reset();
    m_lastReport = report;
    Q_EMIT reportChanged();
    Q_EMIT busyChanged();
}

void ImageBatch::cancelExport()
{
    // Only raises a flag. An image past its last check is still written, and the export ends
    // through finishExport() with a report as usual.
    if (m_exportCancel)
        m_exportCancel->store(true);
}

// Writes in the background with copies of the image and options, so the batch may change
// meanwhile. Success and failure both end in a report with one entry, which replaces the last one.
void ImageBatch::write(const ImageBatchItem& item, const QString& destination)
{
    m_writing = true;
    Q_EMIT busyChanged();
    // The reason a write failed, as the report gives it.
    auto future = QtConcurrent::run(&pool(), [loaded = item.loaded, options = m_options,
                                              destination]() -> std::optional<QString> {
        if (auto problem = keptMetadataProblem(loaded, options))
            return problem;
        auto bytes = loaded.encoded(options);
        if (!bytes)
            return caseName(bytes.error());
        // The drive's own reason, as an export gives it ("The drive is full.").
        if (const auto written = os::Files::writeAtomicallyReporting(destination, *bytes); !written)
            return written.error();
        return std::nullopt;
    });
    os::whenFinished(this, future, [this, source = item.loaded.path, destination](const std::optional<QString>& error) {
        ImageExportReport report;
        if (error)
            report.failed.append({source, *error});
        else
            report.exported.append({source, destination});
        m_writing = false;
        m_lastReport = report;
        Q_EMIT reportChanged();
        Q_EMIT busyChanged();
    });
}

// True means that the write was started, not that it succeeded; the outcome comes through
// lastReport().
bool ImageBatch::saveAs(const QString& destination)
{
    if (m_items.size() != 1)
        return false;
    write(m_items.first(), destination);
    return true;
}

bool ImageBatch::overwriteInPlace()
{
    if (m_items.size() != 1)
        return false;
    write(m_items.first(), m_items.first().loaded.path);
    return true;
}
