#pragma once
#include "SharedUI/QORDynamicColor.h"

#include <QLabel>

#include <optional>

// A label whose text colour is a kit colour: it follows a switch of appearance
// by itself. Used for titles, captions and failure lines.
class QORLabel : public QLabel {
    Q_OBJECT
public:
    explicit QORLabel(const QString& text = {}, QWidget* parent = nullptr);
    QORLabel(const QString& text, const QFont& font, const QORDynamicColor& color, QWidget* parent = nullptr);

    void setTextColor(const QORDynamicColor& color, qreal opacity = 1.0);
    // Back to the palette's own text colour.
    void clearTextColor();
    // Wraps onto as many lines as it needs and never truncates.
    void setWrapping(bool wrap);

private:
    void applyColor();

    std::optional<QORDynamicColor> m_color;
    qreal m_opacity = 1.0;
};
