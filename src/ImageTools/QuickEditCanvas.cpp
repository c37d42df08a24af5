/*
 * Builds, edits and compares premultiplied RGBA pictures held in one unpadded buffer, where pixel
 * (x, y) starts at byte (y * width + x) * 4. An edit cuts its area to the canvas, writes into a
 * buffer of its own and wraps that in a new canvas, so a canvas held by a worker thread or an undo
 * step keeps its pixels. Where nothing overlaps, several operations return the canvas itself,
 * sharing its buffer. The private constructor checks nothing: its callers must pass exactly width
 * * height * 4 bytes for an allowed size.
 */
#include "ImageTools/QuickEditCanvas.h"

#include <algorithm>
#include <cstring>

// Works on the edges, not the sizes: x = -5 with width 20 on a canvas 10 wide gives x0 = 0 and x1
// = min(15, 10) = 10. Without overlap the size becomes 0 but the origin may still lie outside the
// canvas, so test isEmpty() before using it as an offset.
PixelRect PixelRect::clipped(qint64 w, qint64 h) const
{
    const qint64 x0 = std::max<qint64>(x, 0);
    const qint64 y0 = std::max<qint64>(y, 0);
    const qint64 x1 = std::min<qint64>(x + width, w);
    const qint64 y1 = std::min<qint64>(y + height, h);
    return {x0, y0, std::max<qint64>(x1 - x0, 0), std::max<qint64>(y1 - y0, 0)};
}

bool QuickEditCanvas::isAllowedSize(qint64 width, qint64 height)
{
    // The area has its own limit: 16384 × 16384 is exactly maxBytes / 4 pixels and passes, while
    // 30000 × 30000 fails although each side is allowed.
    if (width < 1 || height < 1 || width > maxSide || height > maxSide)
        return false;
    // Both sides are at most maxSide here, so the product cannot overflow.
    return width * height <= maxBytes / 4;
}

QuickEditCanvas::QuickEditCanvas(qint64 width, qint64 height, QByteArray pixels)
    : m_width(width), m_height(height), m_pixels(std::move(pixels))
{
}

QuickEditCanvas::QuickEditCanvas(qint64 width, qint64 height, std::array<quint8, 4> fill)
{
    // The member defaults of 0 × 0 stand, which makes this an empty canvas.
    if (!isAllowedSize(width, height))
        return;
    const quint8 a = fill[3];
    // Adding 127 rounds to the nearest value: 200 at alpha 128 gives (25600 + 127) / 255 = 100.
    auto premultiply = [a](quint8 c) { return a == 255 ? c : quint8((int(c) * a + 127) / 255); };
    const quint8 px[4] = {premultiply(fill[0]), premultiply(fill[1]), premultiply(fill[2]), a};
    QByteArray bytes(qsizetype(width * height * 4), Qt::Uninitialized);
    char* d = bytes.data();
    for (qint64 i = 0; i < width * height; ++i)
        std::memcpy(d + i * 4, px, 4);
    *this = QuickEditCanvas(width, height, std::move(bytes));
}

QuickEditCanvas QuickEditCanvas::fromImage(QImage image)
{
    if (image.isNull() || !isAllowedSize(image.width(), image.height()))
        return {};
    image.convertTo(QImage::Format_RGBA8888_Premultiplied);
    const QImage rgba = std::move(image);
    const qint64 w = rgba.width();
    const qint64 h = rgba.height();
    QByteArray bytes(qsizetype(w * h * 4), Qt::Uninitialized);
    // A failed conversion leaves a null image with sides of 0, so the result is an empty canvas,
    // which QuickEditDocument::decode() reports as unreadable.
    if (rgba.isNull()) {
        bytes.fill('\0');
    } else {
        // Rows go one by one because QImage may space its scan lines wider than width * 4, while
        // this buffer has no gaps.
        for (qint64 y = 0; y < h; ++y)
            std::memcpy(bytes.data() + y * w * 4, rgba.constScanLine(int(y)), size_t(w * 4));
    }
    return QuickEditCanvas(w, h, std::move(bytes));
}

std::array<quint8, 4> QuickEditCanvas::pixel(qint64 x, qint64 y) const
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return {0, 0, 0, 0};
    const auto* p = reinterpret_cast<const quint8*>(m_pixels.constData()) + (y * m_width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

bool QuickEditCanvas::sharesPixels(const QuickEditCanvas& other) const
{
    return m_width == other.m_width && m_height == other.m_height && m_pixels.constData() == other.m_pixels.constData();
}

QImage QuickEditCanvas::view() const
{
    if (isEmpty())
        return {};
    // Built from const bytes, the QImage makes its own copy before anything writes to it, so this
    // canvas can't be changed through it.
    return QImage(reinterpret_cast<const uchar*>(m_pixels.constData()), int(m_width), int(m_height),
                  qsizetype(m_width * 4), QImage::Format_RGBA8888_Premultiplied);
}

QImage QuickEditCanvas::makeImage() const
{
    return view().copy();
}

std::optional<QuickEditCanvas> QuickEditCanvas::copyRegion(const PixelRect& rect) const
{
    const PixelRect c = rect.clipped(m_width, m_height);
    if (c.isEmpty())
        return std::nullopt;
    // The whole picture is this very canvas: its bytes are shared, not copied.
    if (c == PixelRect{0, 0, m_width, m_height})
        return *this;
    QByteArray bytes(qsizetype(c.width * c.height * 4), Qt::Uninitialized);
    for (qint64 r = 0; r < c.height; ++r)
        std::memcpy(bytes.data() + r * c.width * 4, m_pixels.constData() + ((c.y + r) * m_width + c.x) * 4,
                    size_t(c.width * 4));
    return QuickEditCanvas(c.width, c.height, std::move(bytes));
}

QuickEditCanvas QuickEditCanvas::clearing(const PixelRect& rect) const
{
    const PixelRect c = rect.clipped(m_width, m_height);
    if (c.isEmpty())
        return *this;
    QByteArray bytes = m_pixels;
    // Here the copy is made: m_pixels still holds the buffer, so data() detaches `bytes` from it.
    char* d = bytes.data();
    for (qint64 r = 0; r < c.height; ++r)
        std::memset(d + ((c.y + r) * m_width + c.x) * 4, 0, size_t(c.width * 4));
    return QuickEditCanvas(m_width, m_height, std::move(bytes));
}

namespace {
// Draws a source of sourceWidth × sourceHeight pixels, whose rows start
// `sourceStride` pixels apart from `s` on, over the width × height buffer `d`
// at `at`, source-over in premultiplied form; only the overlap is touched,
// so the loops never leave either buffer.
void blendQuickEditPixels(quint8* d, qint64 width, qint64 height, const quint8* s, qint64 sourceStride,
                          qint64 sourceWidth, qint64 sourceHeight, PixelPoint at)
{
    const PixelRect area = PixelRect{at.x, at.y, sourceWidth, sourceHeight}.clipped(width, height);
    if (area.isEmpty())
        return;
    for (qint64 y = area.y; y < area.y + area.height; ++y) {
        const qint64 i = y - at.y;
        for (qint64 x = area.x; x < area.x + area.width; ++x) {
            // With at.x = -3 the overlap starts at x = 0, which reads source column 3.
            const qint64 j = x - at.x;
            const quint8* sp = s + (i * sourceStride + j) * 4;
            quint8* dp = d + (y * width + x) * 4;
            const int sa = sp[3];
            // Alpha is blended by the same formula as the colours. A source byte of 100 with alpha
            // 128 over 200 gives (25500 + 25400 + 127) / 255 = 200. The sum fits a byte only
            // because premultiplied colours don't exceed their alpha.
            for (int k = 0; k < 4; ++k)
                dp[k] = quint8((int(sp[k]) * 255 + int(dp[k]) * (255 - sa) + 127) / 255);
        }
    }
}
} // namespace

QuickEditCanvas QuickEditCanvas::pasting(const QuickEditCanvas& source, PixelPoint at) const
{
    QByteArray bytes = m_pixels;
    blendQuickEditPixels(reinterpret_cast<quint8*>(bytes.data()), m_width, m_height,
                         reinterpret_cast<const quint8*>(source.m_pixels.constData()), source.m_width, source.m_width,
                         source.m_height, at);
    return QuickEditCanvas(m_width, m_height, std::move(bytes));
}

QuickEditCanvas QuickEditCanvas::movingRegion(const PixelRect& rect, qint64 dx, qint64 dy) const
{
    const PixelRect c = rect.clipped(m_width, m_height);
    if (c.isEmpty())
        return *this;
    // Hole and drawing in one new buffer, the pixels drawn straight from this
    // canvas (which stays as it was): a large picture is copied once.
    QByteArray bytes(m_pixels.constData(), m_pixels.size());
    char* d = bytes.data();
    // The hole must be cleared before the pixels are drawn: where the new place overlaps the old
    // one, they would otherwise blend with their own former copy or be erased again.
    for (qint64 r = 0; r < c.height; ++r)
        std::memset(d + ((c.y + r) * m_width + c.x) * 4, 0, size_t(c.width * 4));
    blendQuickEditPixels(reinterpret_cast<quint8*>(d), m_width, m_height,
                         reinterpret_cast<const quint8*>(m_pixels.constData()) + (c.y * m_width + c.x) * 4, m_width,
                         c.width, c.height, {c.x + dx, c.y + dy});
    return QuickEditCanvas(m_width, m_height, std::move(bytes));
}

QuickEditCanvas QuickEditCanvas::resizedCanvas(PixelSize size) const
{
    if (size.width < 1 || size.height < 1 || !isAllowedSize(size.width, size.height))
        return *this;
    QByteArray bytes(qsizetype(size.width * size.height * 4), '\0');
    const qint64 rows = std::min(size.height, m_height);
    const qint64 rowBytes = std::min(size.width, m_width) * 4;
    // Going from 4 to 6 pixels wide copies 16 bytes to each 24-byte row; the other 8 stay zero,
    // thus transparent.
    for (qint64 i = 0; i < rows; ++i)
        std::memcpy(bytes.data() + i * size.width * 4, m_pixels.constData() + i * m_width * 4, size_t(rowBytes));
    return QuickEditCanvas(size.width, size.height, std::move(bytes));
}

void QuickEditCanvas::writePatch(char* bytes, const QuickEditCanvas& patch, PixelPoint at) const
{
    const PixelRect area = PixelRect{at.x, at.y, patch.m_width, patch.m_height}.clipped(m_width, m_height);
    if (area.isEmpty())
        return;
    for (qint64 y = area.y; y < area.y + area.height; ++y)
        std::memcpy(bytes + (y * m_width + area.x) * 4,
                    patch.m_pixels.constData() + ((y - at.y) * patch.m_width + (area.x - at.x)) * 4,
                    size_t(area.width * 4));
}

QuickEditCanvas QuickEditCanvas::placing(const QuickEditCanvas& patch, PixelPoint at) const
{
    const PixelRect area = PixelRect{at.x, at.y, patch.m_width, patch.m_height}.clipped(m_width, m_height);
    if (area.isEmpty())
        return *this;
    // The overlap is tested before this point so that a patch wholly outside costs no copy of the
    // picture.
    QByteArray bytes(m_pixels.constData(), m_pixels.size());
    writePatch(bytes.data(), patch, at);
    return QuickEditCanvas(m_width, m_height, std::move(bytes));
}

QuickEditCanvas QuickEditCanvas::reframed(PixelSize size, PixelPoint at, const QList<QuickEditPatch>& patches) const
{
    if (!isAllowedSize(size.width, size.height))
        return *this;
    QuickEditCanvas out(size.width, size.height, QByteArray(qsizetype(size.width * size.height * 4), '\0'));
    // Nothing else shares the new buffer, so this pointer stays valid through all the writes.
    // Patches come after the canvas and in list order, so a later one wins where they overlap.
    char* d = out.m_pixels.data();
    out.writePatch(d, *this, at);
    for (const QuickEditPatch& patch : patches)
        out.writePatch(d, patch.pixels, patch.at);
    return out;
}

bool QuickEditCanvas::isClear(const PixelRect& rect) const
{
    const PixelRect c = rect.clipped(m_width, m_height);
    for (qint64 y = c.y; y < c.y + c.height; ++y) {
        const char* row = m_pixels.constData() + (y * m_width + c.x) * 4;
        const qint64 n = c.width * 4;
        // The row is clear when its first byte is zero and every byte equals the next.
        if (row[0] != 0 || (n > 1 && std::memcmp(row, row + 1, size_t(n - 1)) != 0))
            return false;
    }
    return true;
}

std::optional<PixelRect> QuickEditCanvas::differingArea(const QuickEditCanvas& other, const PixelRect& within) const
{
    // Different sizes give the same answer as equal pictures, so callers must compare sizes first,
    // as QuickEditHistory::stepBetween() does.
    if (other.m_width != m_width || other.m_height != m_height)
        return std::nullopt;
    const PixelRect c = within.clipped(m_width, m_height);
    if (c.isEmpty() || m_pixels.constData() == other.m_pixels.constData())
        return std::nullopt;
    const auto* a = reinterpret_cast<const quint32*>(m_pixels.constData());
    const auto* b = reinterpret_cast<const quint32*>(other.m_pixels.constData());
    // Both bounds start just past the opposite edge, so the first differing row sets them and
    // later rows can only widen them. Differences in columns 5 to 7 of one row and 3 to 6 of
    // another give left = 3 and right = 7, a width of 5.
    qint64 top = -1, bottom = -1, left = c.x + c.width, right = c.x - 1;
    for (qint64 y = c.y; y < c.y + c.height; ++y) {
        const quint32* ra = a + y * m_width;
        const quint32* rb = b + y * m_width;
        // Whole rows first: most rows of an edit are untouched.
        if (std::memcmp(ra + c.x, rb + c.x, size_t(c.width * 4)) == 0)
            continue;
        if (top < 0)
            top = y;
        bottom = y;
        qint64 x = c.x;
        while (x < left && ra[x] == rb[x])
            ++x;
        left = std::min(left, x);
        qint64 r = c.x + c.width - 1;
        while (r > right && ra[r] == rb[r])
            --r;
        right = std::max(right, r);
    }
    if (top < 0)
        return std::nullopt;
    return PixelRect{left, top, right - left + 1, bottom - top + 1};
}
