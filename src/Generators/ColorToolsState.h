#pragma once
#include "Generators/ColorMath.h"

#include <QObject>

#include <expected>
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
    // Why the last image read gave no palette, as a sentence; cleared by the next palette.
    std::optional<QString> paletteError() const { return m_paletteError; }

    // Makes the colour the selected one and moves it to the front of the history.
    void select(const RGBValue& color);
    using Pixels = std::expected<QList<RGBValue>, QString>;
    // The five main colours of an image file, read on a worker; files queue
    // up in order and the last one read decides. A file that gives none keeps
    // the palette and sets paletteError. Kept here, not on the page, so a
    // read outlives a switch of workspace.
    void loadPalette(const QString& path);
    bool isLoading() const { return m_loading; }

    // The image's pixels after drawing it into 64 × 64 premultiplied RGBA, or
    // why there are none; safe on any thread.
    static Pixels samplePixels(const QString& path);

Q_SIGNALS:
    void changed();

private:
    void loadNext();
    void applyPixels(const Pixels& pixels, const QString& path);

    QStringList m_toLoad;
    bool m_loading = false;
    RGBValue m_selected{0.298, 0.553, 1.0};
    QList<RGBValue> m_palette;
    QList<RGBValue> m_history;
    std::optional<QString> m_paletteSource;
    std::optional<QString> m_paletteError;
};
