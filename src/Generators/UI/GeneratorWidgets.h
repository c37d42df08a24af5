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

// A rounded panel behind a value, radius 8: the kit's well fill inside a card,
// its inset fill (outlined) where it takes input on the page.
class GeneratorValuePanel : public QWidget {
    Q_OBJECT
public:
    explicit GeneratorValuePanel(QWidget* parent = nullptr) : QWidget(parent) {}
    // A 1 px outline in the border colour, for a panel that takes input.
    void setOutlined(bool outlined)
    {
        m_outlined = outlined;
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_outlined = false;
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
