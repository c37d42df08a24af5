#include "Settings/UI/GradientText.h"

#include "SharedUI/QORAppearance.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

GradientText::GradientText(const QString& text, const QFont& font, Colors colors, QWidget* parent)
    : QWidget(parent), m_font(font), m_colors(std::move(colors))
{
    setText(text);
    connect(&QORAppearanceState::instance(), &QORAppearanceState::changed, this, qOverload<>(&QWidget::update));
}

void GradientText::setText(const QString& text)
{
    // The home page sets its greeting on every refresh: a repaint of the
    // gradient wakes the painter's helper threads, so only a change repaints.
    if (text == m_text && !m_text.isNull())
        return;
    m_text = text;
    const QFontMetrics fm(m_font);
    setFixedSize(fm.horizontalAdvance(text) + 4, fm.height());
    setAccessibleName(text);
    update();
}

void GradientText::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto [from, to] = m_colors();
    QLinearGradient gradient(0, 0, width(), 0);
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    QPainterPath path;
    path.addText(0, QFontMetrics(m_font).ascent(), m_font, m_text);
    p.fillPath(path, gradient);
}
