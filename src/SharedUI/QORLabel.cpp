#include "SharedUI/QORLabel.h"


QORLabel::QORLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText);
    connect(&QORAppearanceState::instance(), &QORAppearanceState::changed, this, &QORLabel::applyColor);
}

QORLabel::QORLabel(const QString& text, const QFont& font, const QORDynamicColor& color, QWidget* parent)
    : QORLabel(text, parent)
{
    setFont(font);
    setTextColor(color);
}

void QORLabel::setTextColor(const QORDynamicColor& color, qreal opacity)
{
    m_color = color;
    m_opacity = opacity;
    applyColor();
}

void QORLabel::clearTextColor()
{
    m_color.reset();
    setPalette(QPalette());
}

void QORLabel::setWrapping(bool wrap)
{
    // Word wrap makes the label report its height for a given width, so
    // layouts give it exactly the lines it needs.
    setWordWrap(wrap);
}

void QORLabel::applyColor()
{
    if (!m_color)
        return;
    QPalette p = palette();
    const QColor c = m_color->color(m_opacity);
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::Text, c);
    setPalette(p);
}
