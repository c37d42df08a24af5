#pragma once
#include "SharedUI/QORDynamicColor.h"

#include <QWidget>

#include <optional>

class QFont;
class QORLabel;

// The rounded backgrounds of the Backup page (cards, notices, banners): a
// kit colour at an opacity, an optional 1-pixel outline, solid or dashed.
// Colours resolve at paint time, so a switch of appearance needs no rebuild.
class BackupSurface : public QWidget {
    Q_OBJECT
public:
    struct Style {
        std::optional<QORDynamicColor> fill; // none: the kit's inset fill
        double fillOpacity = 0;
        std::optional<QORDynamicColor> outline;
        bool dashed = false;
        double radius = 8;
    };

    explicit BackupSurface(const Style& style, QWidget* parent = nullptr);
    void setStyle(const Style& style);
    const Style& style() const { return m_style; }

    // Card: the inset fill at 20 %, 1-pixel border, radius 12.
    static Style card();
    // A notice tinted with a kit colour at an opacity, radius 8.
    static Style tinted(const QORDynamicColor& color, double opacity);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Style m_style;
};

namespace BackupViews {
// A label in a font and kit colour; wrapping onto as many lines as needed
// when asked; selectable text when asked.
QORLabel* text(const QString& text, const QFont& font, const QORDynamicColor& color, bool wrap = false,
               bool selectable = false, QWidget* parent = nullptr);
QFont font(double size, QFont::Weight weight = QFont::Normal);
QFont mono(double size);
QFont caption(QFont::Weight weight = QFont::Normal);
} // namespace BackupViews
