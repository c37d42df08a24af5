#pragma once
#include <QWidget>

#include <optional>

#include "Generators/ColorMath.h"

class ColorToolsState;
class QHBoxLayout;
class QLabel;
class QORButton;
class QORLabel;
class QWidget;
namespace os {
class ColorSampler;
}

// The Color page: the swatch, the four text forms with Copy, the palette of a
// dropped image and the recent colours; a screen picker on the right.
class ColorToolsView : public QWidget {
    Q_OBJECT
public:
    explicit ColorToolsView(ColorToolsState& state, QWidget* parent = nullptr);

    // The four rows: label and value, in order.
    QList<std::pair<QString, QString>> formats() const;
    void copyValue(const QString& value, const QString& label);
    std::optional<QString> copiedFormat() const { return m_copiedFormat; }
    void pickFromScreen();
    void handleDrop(const QList<QUrl>& urls);
    bool isLoading() const;

private:
    void refresh();
    void refreshCopyButtons();
    void fillSwatches(QHBoxLayout* row, const QList<RGBValue>& colors, int height, int maxWidth = 0);

    ColorToolsState& m_state;
    os::ColorSampler* m_sampler;
    QWidget* m_swatch = nullptr;
    QList<QLabel*> m_values;
    QList<QORButton*> m_copyButtons;
    QORLabel* m_paletteHeading = nullptr;
    QWidget* m_paletteRow = nullptr;
    QORLabel* m_historyHeading = nullptr;
    QWidget* m_historyRow = nullptr;
    QORLabel* m_paletteError = nullptr;
    std::optional<QString> m_copiedFormat;
};
