#pragma once
#include <QPushButton>
#include <QWidget>

#include "Generators/ColorMath.h"

class QLabel;
class QORLabel;

// Small pieces the generator pages share.
namespace GeneratorWidgets {
// A caption-style label in a kit colour.
QORLabel* caption(const QString& text, bool small = false);
// Puts plain text on the clipboard, replacing every other format.
void copyText(const QString& text);
} // namespace GeneratorWidgets

// A dark, rounded panel behind a value (black at 15 %, radius 8).
class GeneratorValuePanel : public QWidget {
    Q_OBJECT
public:
    explicit GeneratorValuePanel(QWidget* parent = nullptr) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A flat button whose face is a colour; outlined white when it is the selected colour.
class ColorSwatchButton : public QPushButton {
    Q_OBJECT
public:
    ColorSwatchButton(const RGBValue& color, int height, QWidget* parent = nullptr);
    RGBValue color() const { return m_color; }
    void setSelected(bool selected);
    bool isSelectedColor() const { return m_selected; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    RGBValue m_color;
    bool m_selected = false;
};
