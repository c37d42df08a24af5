#include "ImageTools/QuickEditDocument.h"

#include "App/CapabilityStateStore.h"
#include "ImageTools/HeifCodec.h"
#include "ImageTools/ImageMetadata.h"
#include "ImageTools/LoadedImage.h"
#include "OS/Files.h"
#include "App/Format/QORFormat.h"
#include "OS/FutureCall.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

std::optional<QuickEditHistory::Step> QuickEditHistory::stepBetween(const QuickEditCanvas& before,
                                                                   const QuickEditCanvas& after,
                                                                   std::optional<PixelRect> hint)
{
    if (before.size() != after.size())
        return Step{{0, 0, before.width(), before.height()}, before, true};
    const auto area = before.differingArea(after, hint.value_or(PixelRect{0, 0, before.width(), before.height()}));
    if (!area)
        return std::nullopt;
    // Everything changed: the earlier canvas itself is the step, no copy of it.
    if (*area == PixelRect{0, 0, before.width(), before.height()})
        return Step{*area, before, true};
    return Step{*area, *before.copyRegion(*area), false};
}

std::pair<QuickEditCanvas, QuickEditHistory::Step> QuickEditHistory::applying(const QuickEditCanvas& canvas,
                                                                              const Step& step)
{
    if (step.whole)
        return {step.pixels, Step{{0, 0, canvas.width(), canvas.height()}, canvas, true}};
    std::optional<QuickEditCanvas> now = canvas.copyRegion(step.area);
    Step inverse{step.area, now.value_or(QuickEditCanvas()), false};
    return {canvas.placing(step.pixels, {step.area.x, step.area.y}), std::move(inverse)};
}

void QuickEditHistory::push(const QuickEditCanvas& canvas)
{
    if (auto step = stepBetween(current, canvas))
        record(std::move(*step), canvas);
}

void QuickEditHistory::record(Step step, const QuickEditCanvas& canvas)
{
    undoStack.append(std::move(step));
    while (undoStack.size() > limit)
        undoStack.removeFirst();
    current = canvas;
    redoStack.clear();
    trim();
}

void QuickEditHistory::trim()
{
    while (undoStack.size() > 1 && storedBytes() > byteLimit) {
        undoStack.removeFirst();
        trimmedForMemory = true;
    }
}

qint64 QuickEditHistory::storedBytes() const
{
    qint64 total = 0;
    for (const QList<Step>* stack : {&undoStack, &redoStack}) {
        for (const Step& step : *stack)
            total += step.bytes();
    }
    return total;
}

void QuickEditHistory::undo()
{
    if (undoStack.isEmpty())
        return;
    auto [canvas, inverse] = applying(current, undoStack.last());
    finishUndo(canvas, std::move(inverse));
}

void QuickEditHistory::redo()
{
    if (redoStack.isEmpty())
        return;
    auto [canvas, inverse] = applying(current, redoStack.last());
    finishRedo(canvas, std::move(inverse));
}

void QuickEditHistory::finishUndo(const QuickEditCanvas& canvas, Step redoStep)
{
    undoStack.removeLast();
    redoStack.append(std::move(redoStep));
    current = canvas;
}

void QuickEditHistory::finishRedo(const QuickEditCanvas& canvas, Step undoStep)
{
    redoStack.removeLast();
    undoStack.append(std::move(undoStep));
    current = canvas;
}

QuickEditDocument::QuickEditDocument() : QuickEditDocument(QuickEditCanvas(800, 600, {255, 255, 255, 255}), std::nullopt)
{
}

QuickEditDocument::QuickEditDocument(const QuickEditCanvas& canvas, const std::optional<QString>& filePath)
    : m_canvas(canvas), m_filePath(filePath)
{
    m_history.current = canvas;
}

QuickEditDocument::~QuickEditDocument() = default;

std::shared_ptr<QuickEditDocument> QuickEditDocument::lookup(CapabilityStateStore& store)
{
    return store.getOrCreate<QuickEditDocument>(QStringLiteral("quick-edit.document"));
}

void QuickEditDocument::setSelection(const std::optional<PixelRect>& selection)
{
    if (selection == m_selection)
        return;
    m_selection = selection;
    Q_EMIT changed();
}

std::optional<QString> QuickEditDocument::historyNotice() const
{
    if (!m_history.trimmedForMemory)
        return std::nullopt;
    const qint64 steps = m_history.undoStack.size() + m_history.redoStack.size();
    return QStringLiteral("Undo keeps %1 %2 of this picture: older ones were let go to stay within %3 of memory.")
        .arg(steps)
        .arg(steps == 1 ? QStringLiteral("step") : QStringLiteral("steps"))
        .arg(QORFormat::bytes(m_history.byteLimit));
}

QString QuickEditDocument::displayName() const
{
    return m_filePath ? QFileInfo(*m_filePath).fileName() : QStringLiteral("Untitled");
}

std::optional<PixelRect> QuickEditDocument::clippedSelection() const
{
    if (!m_selection)
        return std::nullopt;
    const PixelRect c = m_selection->clipped(m_canvas.width(), m_canvas.height());
    if (c.isEmpty())
        return std::nullopt;
    return c;
}

void QuickEditDocument::load(const QuickEditCanvas& canvas, const QString& filePath)
{
    ++m_pictureGeneration;
    m_history = QuickEditHistory{};
    m_history.current = canvas;
    takeCanvas(canvas);
    m_selection.reset();
    m_pasteBuffer.reset();
    m_filePath = filePath;
    m_dirty = false;
    Q_EMIT changed();
}

void QuickEditDocument::commit(const QuickEditCanvas& canvas)
{
    m_history.push(canvas);
    takeCanvas(m_history.current);
    m_dirty = true;
    Q_EMIT changed();
}

void QuickEditDocument::takeCanvas(const QuickEditCanvas& canvas)
{
    QuickEditCanvas old = std::exchange(m_canvas, canvas);
    // Giving back the pages of a large picture takes a while: let a worker do
    // it when this was the last hold on them.
    if (old.byteCount() > inlineEditBytes)
        QThreadPool::globalInstance()->start([old = std::move(old)]() mutable { old = QuickEditCanvas(); });
}

QuickEditDocument::Edited QuickEditDocument::edited(const QuickEditCanvas& before, QuickEditCanvas after,
                                                    std::optional<PixelRect> hint)
{
    Edited out;
    out.step = QuickEditHistory::stepBetween(before, after, hint);
    out.canvas = std::move(after);
    return out;
}

void QuickEditDocument::runEdit(EditWork work, std::function<void(Edited&)> done)
{
    if (m_editing)
        return;
    const QuickEditCanvas before = m_canvas;
    if (before.byteCount() <= inlineEditBytes) {
        Edited result = work(before);
        done(result);
        return;
    }
    m_editing = true;
    Q_EMIT changed();
    const quint64 generation = m_pictureGeneration;
    os::whenFinished(this, QtConcurrent::run([work = std::move(work), before]() { return work(before); }),
                     [this, generation, done = std::move(done)](Edited result) {
                         m_editing = false;
                         if (generation == m_pictureGeneration) // else a file was opened meanwhile
                             done(result);
                         Q_EMIT changed();
                     });
}

void QuickEditDocument::applyEdit(Edited& edit)
{
    if (edit.step)
        m_history.record(std::move(*edit.step), edit.canvas);
    takeCanvas(m_history.current);
    m_dirty = true;
    Q_EMIT changed();
}

void QuickEditDocument::copySelection()
{
    if (!m_selection)
        return;
    const PixelRect rect = *m_selection;
    runEdit(
        [rect](const QuickEditCanvas& c) {
            Edited out;
            out.canvas = c;
            out.region = c.copyRegion(rect);
            return out;
        },
        [this](Edited& edit) {
            if (edit.region) {
                m_pasteBuffer = std::move(edit.region);
                Q_EMIT changed();
            }
        });
}

void QuickEditDocument::cutSelection()
{
    if (!m_selection)
        return;
    const PixelRect rect = *m_selection;
    runEdit(
        [rect](const QuickEditCanvas& c) {
            auto region = c.copyRegion(rect);
            if (!region)
                return Edited{c, std::nullopt, std::nullopt};
            Edited out = edited(c, c.clearing(rect), rect);
            out.region = std::move(region);
            return out;
        },
        [this](Edited& edit) {
            if (!edit.region)
                return;
            m_pasteBuffer = std::move(edit.region);
            applyEdit(edit);
        });
}

void QuickEditDocument::paste()
{
    if (!m_pasteBuffer)
        return;
    const auto clipped = clippedSelection();
    const PixelPoint at = clipped ? PixelPoint{clipped->x, clipped->y} : PixelPoint{0, 0};
    const QuickEditCanvas buffer = *m_pasteBuffer;
    runEdit(
        [buffer, at](const QuickEditCanvas& c) {
            return edited(c, c.pasting(buffer, at), PixelRect{at.x, at.y, buffer.width(), buffer.height()});
        },
        [this, at, size = buffer.size()](Edited& edit) {
            m_selection = PixelRect{at.x, at.y, size.width, size.height};
            applyEdit(edit);
        });
}

void QuickEditDocument::deleteSelection()
{
    const auto clipped = clippedSelection();
    if (!clipped)
        return;
    const PixelRect rect = *clipped;
    runEdit([rect](const QuickEditCanvas& c) { return edited(c, c.clearing(rect), rect); },
            [this](Edited& edit) { applyEdit(edit); });
}

void QuickEditDocument::cropToSelection()
{
    if (!m_selection)
        return;
    const PixelRect rect = *m_selection;
    runEdit(
        [rect](const QuickEditCanvas& c) {
            auto region = c.copyRegion(rect);
            if (!region)
                return Edited{c, std::nullopt, std::nullopt};
            Edited out = edited(c, *region, std::nullopt);
            out.region = std::move(region); // says there was something to crop to
            return out;
        },
        [this](Edited& edit) {
            if (!edit.region)
                return;
            edit.region.reset();
            m_selection.reset();
            applyEdit(edit);
        });
}

std::optional<QString> QuickEditDocument::sizeRefusal(PixelSize size)
{
    if (size.width < 1 || size.height < 1 || QuickEditCanvas::isAllowedSize(size.width, size.height))
        return std::nullopt;
    const QLocale locale;
    return QStringLiteral("That size is too large: a canvas can be at most %1 pixels on a side and %2 pixels in "
                          "all. Nothing was changed.")
        .arg(locale.toString(QuickEditCanvas::maxSide), locale.toString(QuickEditCanvas::maxBytes / 4));
}

bool QuickEditDocument::resizeCanvas(PixelSize size)
{
    if (size.width < 1 || size.height < 1 || sizeRefusal(size))
        return false;
    if (size == m_canvas.size())
        return true;
    runEdit([size](const QuickEditCanvas& c) { return edited(c, c.resizedCanvas(size), std::nullopt); },
            [this](Edited& edit) { applyEdit(edit); });
    return true;
}

void QuickEditDocument::moveSelection(qint64 dx, qint64 dy)
{
    if (!hasSelection())
        return;
    const PixelRect stored = *m_selection;
    const PixelRect from = stored.clipped(m_canvas.width(), m_canvas.height());
    const PixelRect to{from.x + dx, from.y + dy, from.width, from.height};
    // The change lies within the hole and the place the pixels land.
    const qint64 left = std::min(from.x, to.x), top = std::min(from.y, to.y);
    const PixelRect touched{left, top, std::max(from.x, to.x) + from.width - left,
                            std::max(from.y, to.y) + from.height - top};
    runEdit(
        [stored, dx, dy, touched](const QuickEditCanvas& c) {
            return edited(c, c.movingRegion(stored, dx, dy), touched);
        },
        [this, stored, dx, dy](Edited& edit) {
            m_selection = PixelRect{stored.x + dx, stored.y + dy, stored.width, stored.height}.clipped(
                m_canvas.width(), m_canvas.height());
            applyEdit(edit);
        });
}

void QuickEditDocument::undo()
{
    replay(true);
}

void QuickEditDocument::redo()
{
    replay(false);
}

void QuickEditDocument::replay(bool backwards)
{
    if (m_editing)
        return;
    const QList<QuickEditHistory::Step>& steps = backwards ? m_history.undoStack : m_history.redoStack;
    if (steps.isEmpty()) {
        m_dirty = true;
        m_selection = clippedSelection();
        Q_EMIT changed();
        return;
    }
    const QuickEditHistory::Step step = steps.last();
    runEdit(
        [step](const QuickEditCanvas& c) {
            auto [canvas, inverse] = QuickEditHistory::applying(c, step);
            return Edited{std::move(canvas), std::move(inverse), std::nullopt};
        },
        [this, backwards](Edited& edit) {
            if (backwards)
                m_history.finishUndo(edit.canvas, std::move(*edit.step));
            else
                m_history.finishRedo(edit.canvas, std::move(*edit.step));
            takeCanvas(m_history.current);
            m_dirty = true;
            m_selection = clippedSelection();
            Q_EMIT changed();
        });
}

void QuickEditDocument::zoomIn()
{
    m_zoom = std::clamp(m_zoom * 1.25, minZoom, maxZoom);
    Q_EMIT changed();
}

void QuickEditDocument::zoomOut()
{
    m_zoom = std::clamp(m_zoom / 1.25, minZoom, maxZoom);
    Q_EMIT changed();
}

void QuickEditDocument::zoomToFit(double width, double height)
{
    if (m_canvas.width() < 1 || m_canvas.height() < 1 || !(width > 0) || !(height > 0))
        return;
    const double fit = std::min(width / double(m_canvas.width()), height / double(m_canvas.height()));
    m_zoom = std::max(std::min(fit, 1.0), minZoom);
    Q_EMIT changed();
}

std::optional<QByteArray> QuickEditDocument::imageType(const QString& fileExtension)
{
    const QString ext = fileExtension.toLower();
    if (ext == QLatin1String("png"))
        return QByteArray("png");
    if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg"))
        return QByteArray("jpeg");
    if (ext == QLatin1String("tiff") || ext == QLatin1String("tif"))
        return QByteArray("tiff");
    if (ext == QLatin1String("heic"))
        return QByteArray("heic");
    return std::nullopt;
}

namespace {
// The picture as a viewer shows it: the EXIF orientation tag applied
// (mirror first where the tag asks for one, then the clockwise turn).
QImage uprightQuickEditImage(const QImage& image, int orientation)
{
    bool mirror = false;
    int turn = 0;
    switch (orientation) {
    case 2: mirror = true; break;
    case 3: turn = 180; break;
    case 4: mirror = true; turn = 180; break;
    case 5: mirror = true; turn = 270; break;
    case 6: turn = 90; break;
    case 7: mirror = true; turn = 90; break;
    case 8: turn = 270; break;
    default: return image;
    }
    QImage out = mirror ? image.mirrored(true, false) : image;
    if (turn != 0)
        out = out.transformed(QTransform().rotate(turn), Qt::FastTransformation);
    return out;
}
} // namespace

std::expected<QuickEditCanvas, QuickEditImageError> QuickEditDocument::decode(const QByteArray& bytes)
{
    QByteArray type;
    auto image = decodeImage(bytes, &type);
    // A cut-off file is told as such, in the shared decoder's words.
    if (!image && image.error() == ImageFileError::incomplete)
        return std::unexpected(QuickEditImageError::incomplete);
    if (!image && image.error() == ImageFileError::damaged)
        return std::unexpected(QuickEditImageError::damaged);
    if (!image)
        return std::unexpected(QuickEditImageError::unreadable);
    // libheif places HEIF pixels upright itself; other formats carry the tag.
    if (!HeifCodec::typeOf(bytes.left(64)))
        image = uprightQuickEditImage(*image, ImageMetadata::fromBytes(bytes).orientation());
    if (image->isNull())
        return std::unexpected(QuickEditImageError::unreadable);
    QuickEditCanvas canvas = QuickEditCanvas::fromImage(*image);
    if (canvas.isEmpty())
        return std::unexpected(QuickEditImageError::unreadable);
    return canvas;
}

std::expected<QuickEditCanvas, QuickEditImageError> QuickEditDocument::readImage(const QString& path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return std::unexpected(QuickEditImageError::unreadable);
    const QByteArray bytes = file.readAll();
    if (file.error() != QFile::NoError)
        return std::unexpected(QuickEditImageError::unreadable);
    return decode(bytes);
}

std::expected<QByteArray, QuickEditImageError> QuickEditDocument::encode(const QuickEditCanvas& canvas,
                                                                         const QString& fileExtension, double quality)
{
    const auto type = imageType(fileExtension);
    if (!type)
        return std::unexpected(QuickEditImageError::unsupportedFormat);
    // Lossless types take no quality; no metadata of any kind is written.
    const bool lossy = *type == "jpeg" || *type == "heic";
    auto bytes = encodeImage(canvas.view(), *type, lossy ? std::optional<double>(quality) : std::nullopt,
                             ImageMetadata());
    if (!bytes)
        return std::unexpected(QuickEditImageError::encodeFailed);
    return *bytes;
}

std::expected<void, QuickEditDocument::SaveFailure> QuickEditDocument::writeFile(const QuickEditCanvas& canvas,
                                                                                const QString& path)
{
    auto bytes = encode(canvas, QFileInfo(path).suffix(), saveQuality);
    if (!bytes)
        return std::unexpected(SaveFailure{bytes.error(), errorText(bytes.error())});
    // The drive's own reason ("The drive is full.") is what the user needs to hear.
    if (const auto written = os::Files::writeAtomicallyReporting(path, *bytes); !written)
        return std::unexpected(SaveFailure{QuickEditImageError::writeFailed, written.error()});
    return {};
}

QString QuickEditDocument::errorText(QuickEditImageError error)
{
    switch (error) {
    case QuickEditImageError::unreadable:
        return QStringLiteral("That file couldn't be opened as an image.");
    case QuickEditImageError::incomplete:
        return incompleteImageSentence(QStringLiteral("That image file")) + QLatin1Char('.');
    case QuickEditImageError::damaged:
        return damagedImageSentence(QStringLiteral("That image file")) + QLatin1Char('.');
    case QuickEditImageError::unsupportedFormat:
        return QStringLiteral("Save to PNG, JPEG, TIFF, or HEIC.");
    case QuickEditImageError::noDestination:
        return QStringLiteral("Choose where to save first.");
    case QuickEditImageError::encodeFailed:
    case QuickEditImageError::writeFailed:
        break;
    }
    return QStringLiteral("Something went wrong: the image could not be written.");
}

void QuickEditDocument::open(const QString& path)
{
    const quint64 token = ++m_openToken;
    ++m_busy;
    os::whenFinished(this, QtConcurrent::run([path] { return readImage(path); }),
                     [this, token, path](const std::expected<QuickEditCanvas, QuickEditImageError>& result) {
        --m_busy;
        if (token != m_openToken) // a later open replaced this one
            return;
        if (!result) {
            Q_EMIT opened(result.error());
            return;
        }
        load(*result, path);
        Q_EMIT opened(std::nullopt);
    });
}

void QuickEditDocument::save()
{
    if (!m_filePath) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                Q_EMIT saved(QuickEditImageError::noDestination, errorText(QuickEditImageError::noDestination));
            },
            Qt::QueuedConnection);
        return;
    }
    write(*m_filePath, false);
}

void QuickEditDocument::saveAs(const QString& path)
{
    write(path, true);
}

void QuickEditDocument::write(const QString& path, bool adopt)
{
    const QuickEditCanvas written = m_canvas;
    ++m_busy;
    os::whenFinished(this, QtConcurrent::run([written, path] { return writeFile(written, path); }),
                     [this, written, path, adopt](const std::expected<void, SaveFailure>& result) {
        --m_busy;
        if (!result) {
            Q_EMIT saved(result.error().error, result.error().reason);
            return;
        }
        if (adopt)
            m_filePath = path;
        // Edits made while the file was written are still unsaved.
        if (m_canvas.sharesPixels(written))
            m_dirty = false;
        Q_EMIT changed();
        Q_EMIT saved(std::nullopt, {});
    });
}
