#pragma once
#include <QByteArray>
#include <QImage>
#include <QList>

#include <array>
#include <optional>

struct PixelPoint {
    qint64 x = 0;
    qint64 y = 0;
    bool operator==(const PixelPoint&) const = default;
};

struct PixelSize {
    qint64 width = 0;
    qint64 height = 0;
    bool operator==(const PixelSize&) const = default;
};

// Covers columns x … x + width − 1 and rows y … y + height − 1.
struct PixelRect {
    qint64 x = 0;
    qint64 y = 0;
    qint64 width = 0;
    qint64 height = 0;
    bool operator==(const PixelRect&) const = default;

    bool isEmpty() const { return width < 1 || height < 1; }
    bool contains(qint64 px, qint64 py) const { return px >= x && px < x + width && py >= y && py < y + height; }
    // The part inside a canvas of size w × h (possibly empty).
    PixelRect clipped(qint64 w, qint64 h) const;
};

struct QuickEditPatch;

// The picture of the quick editor: premultiplied RGBA bytes, rows top to
// bottom without padding (the byte order of QImage::Format_RGBA8888_Premultiplied).
// A value: every operation returns a new canvas, and copies share their bytes
// until one of them is changed, so the undo history keeps old states cheaply.
// Nothing is ever resampled.
class QuickEditCanvas {
public:
    // Refused beyond these: each side, and the whole buffer in bytes.
    static constexpr qint64 maxSide = 30000;
    static constexpr qint64 maxBytes = qint64(1) << 30;
    // Whether a canvas of this size may be made (checked without overflow).
    static bool isAllowedSize(qint64 width, qint64 height);

    QuickEditCanvas() = default;
    // Filled with a straight (not premultiplied) colour; an empty canvas
    // when the size is not allowed.
    QuickEditCanvas(qint64 width, qint64 height, std::array<quint8, 4> fill);
    // The image's pixels at its own size, converted to premultiplied RGBA
    // (in place when the image is not shared: pass a large one by moving it).
    static QuickEditCanvas fromImage(QImage image);

    qint64 width() const { return m_width; }
    qint64 height() const { return m_height; }
    PixelSize size() const { return {m_width, m_height}; }
    const QByteArray& pixels() const { return m_pixels; }
    bool isEmpty() const { return m_width < 1 || m_height < 1; }
    // The four bytes of one pixel (r, g, b, a).
    std::array<quint8, 4> pixel(qint64 x, qint64 y) const;
    // Whether both canvases hold the very same buffer (no comparison of bytes).
    bool sharesPixels(const QuickEditCanvas& other) const;

    // An image over a copy of the bytes.
    QImage makeImage() const;
    // An image over these bytes, valid while this canvas lives; for drawing.
    QImage view() const;

    std::optional<QuickEditCanvas> copyRegion(const PixelRect& rect) const;
    QuickEditCanvas clearing(const PixelRect& rect) const;
    // `source` drawn over this canvas at `at`, source-over in premultiplied form.
    QuickEditCanvas pasting(const QuickEditCanvas& source, PixelPoint at) const;
    QuickEditCanvas movingRegion(const PixelRect& rect, qint64 dx, qint64 dy) const;
    // Anchored top-left: new area is transparent, shrinking cuts right and bottom.
    // Unchanged for a side below 1 or a size that is not allowed.
    QuickEditCanvas resizedCanvas(PixelSize size) const;
    // `patch` written over this canvas at `at` as it is (no blending); what
    // falls outside is dropped. How undo puts a region back.
    QuickEditCanvas placing(const QuickEditCanvas& patch, PixelPoint at) const;
    // This canvas placed at `at` on a transparent canvas of `size`, then
    // `patches` written over that as they are: one new buffer.
    QuickEditCanvas reframed(PixelSize size, PixelPoint at, const QList<QuickEditPatch>& patches = {}) const;
    // Whether every pixel of the rectangle (clipped) is four zero bytes.
    bool isClear(const PixelRect& rect) const;
    // The smallest rectangle inside `within` holding every pixel that differs
    // from `other` (the same size); none when they agree there.
    std::optional<PixelRect> differingArea(const QuickEditCanvas& other, const PixelRect& within) const;
    qint64 byteCount() const { return m_width * m_height * 4; }

    bool operator==(const QuickEditCanvas& other) const
    {
        return m_width == other.m_width && m_height == other.m_height && m_pixels == other.m_pixels;
    }

private:
    QuickEditCanvas(qint64 width, qint64 height, QByteArray pixels);
    // Writes the overlap of `patch` placed at `at` into `bytes`, a buffer of this canvas's size.
    void writePatch(char* bytes, const QuickEditCanvas& patch, PixelPoint at) const;

    qint64 m_width = 0;
    qint64 m_height = 0;
    QByteArray m_pixels;
};

// Pixels to write at a place, as they are.
struct QuickEditPatch {
    PixelPoint at;
    QuickEditCanvas pixels;
};
