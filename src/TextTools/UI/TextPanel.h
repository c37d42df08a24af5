#pragma once
#include <QWidget>

#include <optional>

class QVBoxLayout;

// The rounded panel the text tools put behind their editors and lists: the
// kit's inset fill (the page darkened by a given opacity in the dark
// appearance, white in the light one), radius 8, optionally outlined.
class TextPanel : public QWidget {
    Q_OBJECT
public:
    explicit TextPanel(double fillOpacity, QWidget* parent = nullptr);

    QVBoxLayout* body() const { return m_layout; }
    // No outline without a call; `highlighted` draws 2 px in the accent colour.
    void setOutlined(bool outlined) { m_outlined = outlined, update(); }
    void setHighlighted(bool highlighted);
    bool isHighlighted() const { return m_highlighted; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_fillOpacity;
    bool m_outlined = false;
    bool m_highlighted = false;
    QVBoxLayout* m_layout;
};

namespace TextPanels {
// Makes a plain-text view draw nothing behind its text, so the panel shows.
void makeTransparent(QWidget* scrollingView);
// The text a plain-text editor holds, with line feeds between its lines but
// otherwise as typed or pasted (no-break spaces and line separators kept).
QString editorText(const QWidget* plainTextEdit);
} // namespace TextPanels
