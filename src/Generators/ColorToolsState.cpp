#include "Generators/ColorToolsState.h"

#include "ImageTools/LoadedImage.h"
#include "OS/FutureCall.h"

#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>

ColorToolsState::ColorToolsState(QObject* parent) : QObject(parent) {}

void ColorToolsState::select(const RGBValue& color)
{
    m_selected = color;
    if (m_history.isEmpty() || !(m_history.first() == color)) {
        m_history.removeAll(color);
        m_history.prepend(color);
        if (m_history.size() > historyLimit)
            m_history.resize(historyLimit);
    }
    Q_EMIT changed();
}

ColorToolsState::Pixels ColorToolsState::samplePixels(const QString& path)
{
    // The image tools' decoder: a file cut short gives no palette rather than
    // one taken partly from the rows its reader painted in. The orientation
    // does not change a palette.
    const auto image = readImageFileExplained(path);
    if (!image)
        return std::unexpected(image.error());
    QImage small(64, 64, QImage::Format_RGBA8888_Premultiplied);
    if (small.isNull())
        return std::unexpected(QStringLiteral("There wasn’t enough memory to sample that image."));
    small.fill(Qt::transparent);
    {
        QPainter painter(&small);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(0, 0, 64, 64), image->convertToFormat(QImage::Format_RGBA8888_Premultiplied));
    }
    QList<RGBValue> pixels;
    pixels.reserve(64 * 64);
    for (int y = 0; y < 64; ++y) {
        const uchar* row = small.constScanLine(y);
        for (int x = 0; x < 64; ++x) {
            const uchar* p = row + 4 * x;
            pixels.append({p[0] / 255.0, p[1] / 255.0, p[2] / 255.0});
        }
    }
    return pixels;
}

void ColorToolsState::applyPixels(const Pixels& pixels, const QString& path)
{
    if (!pixels) {
        // The palette of the last good image stays; the page says why this one gave none.
        m_paletteError = pixels.error();
        Q_EMIT changed();
        return;
    }
    m_paletteError.reset();
    m_palette = ColorMath::palette(*pixels, paletteSize);
    m_paletteSource = QFileInfo(path).fileName();
    if (!m_palette.isEmpty())
        select(m_palette.first());
    else
        Q_EMIT changed();
}

void ColorToolsState::loadPalette(const QString& path)
{
    m_toLoad.append(path);
    loadNext();
}

void ColorToolsState::loadNext()
{
    // One image at a time, in order: decoding grows with the file, so never on the GUI thread.
    if (m_loading || m_toLoad.isEmpty())
        return;
    m_loading = true;
    const QString path = m_toLoad.takeFirst();
    os::whenFinished(this, QtConcurrent::run([path] { return samplePixels(path); }), [this, path](const Pixels& pixels) {
        m_loading = false;
        applyPixels(pixels, path);
        loadNext();
    });
}
