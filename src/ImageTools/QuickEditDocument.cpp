#include "ImageTools/QuickEditDocument.h"

#include "App/CapabilityStateStore.h"
#include "ImageTools/HeifCodec.h"
#include "ImageTools/ImageMetadata.h"
#include "ImageTools/LoadedImage.h"
#include "OS/Files.h"
#include "App/Format/QORFormat.h"

#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QLocale>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

void QuickEditHistory::push(const QuickEditCanvas& canvas)
{
    if (canvas == current)
        return;
    undoStack.append(current);
    while (undoStack.size() > limit)
        undoStack.removeFirst();
    current = canvas;
    redoStack.clear();
    while (undoStack.size() > 1 && storedBytes() > byteLimit) {
        undoStack.removeFirst();
        trimmedForMemory = true;
    }
}

qint64 QuickEditHistory::storedBytes() const
{
    qint64 total = 0;
    for (const QList<QuickEditCanvas>* stack : {&undoStack, &redoStack}) {
        for (const QuickEditCanvas& c : *stack)
            total += c.width() * c.height() * 4;
    }
    return total;
}

void QuickEditHistory::undo()
{
    if (undoStack.isEmpty())
        return;
    redoStack.append(current);
    current = undoStack.takeLast();
}

void QuickEditHistory::redo()
{
    if (redoStack.isEmpty())
        return;
    undoStack.append(current);
    current = redoStack.takeLast();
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
    m_canvas = canvas;
    m_history = QuickEditHistory{};
    m_history.current = canvas;
    m_selection.reset();
    m_pasteBuffer.reset();
    m_filePath = filePath;
    m_dirty = false;
    Q_EMIT changed();
}

void QuickEditDocument::commit(const QuickEditCanvas& canvas)
{
    m_history.push(canvas);
    m_canvas = m_history.current;
    m_dirty = true;
    Q_EMIT changed();
}

void QuickEditDocument::copySelection()
{
    if (!m_selection)
        return;
    if (auto region = m_canvas.copyRegion(*m_selection)) {
        m_pasteBuffer = *region;
        Q_EMIT changed();
    }
}

void QuickEditDocument::cutSelection()
{
    if (!m_selection)
        return;
    auto region = m_canvas.copyRegion(*m_selection);
    if (!region)
        return;
    m_pasteBuffer = *region;
    commit(m_canvas.clearing(*m_selection));
}

void QuickEditDocument::paste()
{
    if (!m_pasteBuffer)
        return;
    const auto clipped = clippedSelection();
    const PixelPoint at = clipped ? PixelPoint{clipped->x, clipped->y} : PixelPoint{0, 0};
    const QuickEditCanvas buffer = *m_pasteBuffer;
    m_selection = PixelRect{at.x, at.y, buffer.width(), buffer.height()};
    commit(m_canvas.pasting(buffer, at));
}

void QuickEditDocument::deleteSelection()
{
    const auto clipped = clippedSelection();
    if (!clipped)
        return;
    commit(m_canvas.clearing(*clipped));
}

void QuickEditDocument::cropToSelection()
{
    if (!m_selection)
        return;
    auto region = m_canvas.copyRegion(*m_selection);
    if (!region)
        return;
    m_selection.reset();
    commit(*region);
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
    commit(m_canvas.resizedCanvas(size));
    return true;
}

void QuickEditDocument::moveSelection(qint64 dx, qint64 dy)
{
    if (!hasSelection())
        return;
    const PixelRect stored = *m_selection;
    m_selection = PixelRect{stored.x + dx, stored.y + dy, stored.width, stored.height}.clipped(m_canvas.width(),
                                                                                              m_canvas.height());
    commit(m_canvas.movingRegion(stored, dx, dy));
}

void QuickEditDocument::undo()
{
    m_history.undo();
    m_canvas = m_history.current;
    m_dirty = true;
    m_selection = clippedSelection();
    Q_EMIT changed();
}

void QuickEditDocument::redo()
{
    m_history.redo();
    m_canvas = m_history.current;
    m_dirty = true;
    m_selection = clippedSelection();
    Q_EMIT changed();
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

std::expected<void, QuickEditImageError> QuickEditDocument::writeFile(const QuickEditCanvas& canvas, const QString& path)
{
    auto bytes = encode(canvas, QFileInfo(path).suffix(), saveQuality);
    if (!bytes)
        return std::unexpected(bytes.error());
    if (!os::Files::writeAtomically(path, *bytes))
        return std::unexpected(QuickEditImageError::encodeFailed);
    return {};
}

QString QuickEditDocument::errorText(QuickEditImageError error)
{
    switch (error) {
    case QuickEditImageError::unreadable:
        return QStringLiteral("That file couldn't be opened as an image.");
    case QuickEditImageError::unsupportedFormat:
        return QStringLiteral("Save to PNG, JPEG, TIFF, or HEIC.");
    case QuickEditImageError::noDestination:
        return QStringLiteral("Choose where to save first.");
    case QuickEditImageError::encodeFailed:
        break;
    }
    return QStringLiteral("Something went wrong: the image could not be written.");
}

void QuickEditDocument::open(const QString& path)
{
    const quint64 token = ++m_openToken;
    ++m_busy;
    auto* watcher = new QFutureWatcher<std::expected<QuickEditCanvas, QuickEditImageError>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, token, path] {
        watcher->deleteLater();
        --m_busy;
        const auto result = watcher->result();
        if (token != m_openToken) // a later open replaced this one
            return;
        if (!result) {
            Q_EMIT opened(result.error());
            return;
        }
        load(*result, path);
        Q_EMIT opened(std::nullopt);
    });
    watcher->setFuture(QtConcurrent::run([path] { return readImage(path); }));
}

void QuickEditDocument::save()
{
    if (!m_filePath) {
        QMetaObject::invokeMethod(
            this, [this] { Q_EMIT saved(QuickEditImageError::noDestination); }, Qt::QueuedConnection);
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
    auto* watcher = new QFutureWatcher<std::expected<void, QuickEditImageError>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, written, path, adopt] {
        watcher->deleteLater();
        --m_busy;
        const auto result = watcher->result();
        if (!result) {
            Q_EMIT saved(result.error());
            return;
        }
        if (adopt)
            m_filePath = path;
        // Edits made while the file was written are still unsaved.
        if (m_canvas.sharesPixels(written))
            m_dirty = false;
        Q_EMIT changed();
        Q_EMIT saved(std::nullopt);
    });
    watcher->setFuture(QtConcurrent::run([written, path] { return writeFile(written, path); }));
}
