#pragma once
#include "SharedUI/QORDynamicColor.h"

#include <QPixmap>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

// The 26 px strip along the foot of the main window: caller content at the
// left and right ends on the quiet fill.
class QORStatusBar : public QWidget {
    Q_OBJECT
public:
    QORStatusBar(QWidget* leading, QWidget* trailing, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A small tinted label showing a reading or a state; with an action it is a
// button (focusable, clickable), without one a plain, non-interactive label.
class QORStatusChip : public QWidget {
    Q_OBJECT
public:
    QORStatusChip(const QString& text, const std::optional<QString>& systemImage, const QORDynamicColor& tint,
                  const std::optional<QString>& help = std::nullopt, std::function<void()> action = {},
                  QWidget* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);
    void setSystemImage(const std::optional<QString>& systemImage);
    void setTint(const QORDynamicColor& tint);
    const QORDynamicColor& tint() const { return m_tint; }
    bool isActionable() const { return bool(m_action); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString m_text;
    std::optional<QString> m_symbol;
    QORDynamicColor m_tint;
    std::function<void()> m_action;
    // A live reading repaints its chip every few seconds: the text is
    // measured once per change and the symbol drawn once per size and colour.
    mutable std::optional<QSize> m_sizeHint;
    // Widths of the texts shown lately: a reading comes back to the same few
    // texts, and measuring one shapes it.
    struct MeasuredText {
        QString text;
        qreal width = 0;
    };
    mutable std::array<MeasuredText, 12> m_widths;
    mutable size_t m_nextWidth = 0;
    QPixmap m_symbolPixmap; // null until drawn, and after a new symbol
    int m_symbolSide = 0;
    QRgb m_symbolTint = 0;
    qreal m_symbolRatio = 0;
};
