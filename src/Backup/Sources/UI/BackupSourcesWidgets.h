#pragma once
#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QLayout;
class QFont;

// Small pieces the backup-source sheets and the scan card share.
namespace BackupSourcesWidgets {

// Deletes every item and widget of a layout (nested layouts included).
void clearLayout(QLayout* layout);
// A symbol drawn at `size` logical pixels in a fixed tint.
QLabel* symbol(const QString& name, const QColor& tint, int size, QWidget* parent = nullptr);
// A label in a font and colour; wrapping when asked.
QLabel* text(const QString& text, const QFont& font, const QColor& color, bool wrap = false,
             QWidget* parent = nullptr);
// The red box with a warning symbol that sheets show a failure in.
QWidget* errorBox(const QString& message, QWidget* parent = nullptr);

// A rounded rectangle with a fill and an optional 1-pixel outline behind its children.
class Panel : public QWidget {
public:
    Panel(QColor fill, std::optional<QColor> outline, double radius, QWidget* parent = nullptr);
    void setFill(const QColor& fill);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_fill;
    std::optional<QColor> m_outline;
    double m_radius;
};

} // namespace BackupSourcesWidgets
