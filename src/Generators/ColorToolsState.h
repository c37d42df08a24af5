#pragma once
#include "Generators/ColorMath.h"

#include <QObject>

#include <optional>

// The colour tool's model: the chosen colour, the palette of the last image
// and the eight most recent colours. Nothing is saved. Main thread only.
class ColorToolsState : public QObject {
    Q_OBJECT
public:
    static constexpr int historyLimit = 8;
    static constexpr int paletteSize = 5;

    explicit ColorToolsState(QObject* parent = nullptr);

    RGBValue selected() const { return m_selected; }
    const QList<RGBValue>& palette() const { return m_palette; }
    const QList<RGBValue>& history() const { return m_history; }
    std::optional<QString> paletteSource() const { return m_paletteSource; }

    // Makes the colour the selected one and moves it to the front of the history.
    void select(const RGBValue& color);
    // The five main colours of an image file; a file that is no image changes nothing.
    void loadPalette(const QString& path) { applyPixels(samplePixels(path), path); }
    // The second half of loadPalette, with pixels sampled on another thread.
    void applyPixels(const std::optional<QList<RGBValue>>& pixels, const QString& path);

    // The image's pixels after drawing it into 64 × 64 premultiplied RGBA; safe on any thread.
    static std::optional<QList<RGBValue>> samplePixels(const QString& path);

Q_SIGNALS:
    void changed();

private:
    RGBValue m_selected{0.298, 0.553, 1.0};
    QList<RGBValue> m_palette;
    QList<RGBValue> m_history;
    std::optional<QString> m_paletteSource;
};
