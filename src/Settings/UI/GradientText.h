#pragma once
#include <QColor>
#include <QFont>
#include <QWidget>

#include <functional>

// One line of large text filled with a left-to-right gradient between two
// colours, read at each paint so it follows the appearance.
class GradientText : public QWidget {
public:
    using Colors = std::function<std::pair<QColor, QColor>()>;
    GradientText(const QString& text, const QFont& font, Colors colors, QWidget* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QFont m_font;
    Colors m_colors;
};
