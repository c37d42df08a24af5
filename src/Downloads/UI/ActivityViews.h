#pragma once
#include "SharedUI/QORDynamicColor.h"
#include "SharedUI/QORType.h"

#include <QWidget>

#include <functional>

#include <optional>

class QLabel;
class QORLabel;

// A symbol of the kit's icon set in a kit colour, redrawn in the current appearance.
class SymbolView : public QWidget {
    Q_OBJECT
public:
    // No colour: the secondary text colour.
    SymbolView(const QString& symbolName, std::optional<QORDynamicColor> tint, int size, QWidget* parent = nullptr);
    QString symbolName() const { return m_symbol; }
    void setSymbol(const QString& symbolName, std::optional<QORDynamicColor> tint);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    std::optional<QORDynamicColor> m_tint;
};

// A thin linear progress bar of a value from 0 to 1 in a kit colour.
class LinearProgress : public QWidget {
    Q_OBJECT
public:
    explicit LinearProgress(double value, const QORDynamicColor& tint, QWidget* parent = nullptr);
    double value() const { return m_value; }
    void setValue(double value);
    void setTint(const QORDynamicColor& tint);
    QSize sizeHint() const override { return {120, 4}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_value = 0;
    QORDynamicColor m_tint;
};

namespace ActivityViews {
// A one-line label in a text style; no colour means the secondary text colour.
QORLabel* label(const QString& text, QORTextStyle style, std::optional<QORDynamicColor> color = std::nullopt,
                QFont::Weight weight = QFont::Normal, QWidget* parent = nullptr);
// The same with digits of equal width.
QORLabel* digitsLabel(const QString& text, QORTextStyle style, std::optional<QORDynamicColor> color = std::nullopt,
                      QFont::Weight weight = QFont::Normal, QWidget* parent = nullptr);
// A one-line label that shortens its text in the middle to fit its width;
// the whole text stays available as the tooltip.
QORLabel* elidedLabel(const QString& text, QORTextStyle style, std::optional<QORDynamicColor> color = std::nullopt,
                      QFont::Weight weight = QFont::Normal, Qt::TextElideMode mode = Qt::ElideMiddle,
                      QWidget* parent = nullptr);
// A plain, borderless text button in a kit colour.
QWidget* linkButton(const QString& text, QORTextStyle style, const QORDynamicColor& color,
                    std::function<void()> action, QWidget* parent = nullptr);
} // namespace ActivityViews

// A small spinning arc for work of unknown length.
class BusySpinner : public QWidget {
    Q_OBJECT
public:
    explicit BusySpinner(int size = 12, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int m_angle = 0;
    int m_timer = 0;
    void timerEvent(QTimerEvent* event) override;
};
