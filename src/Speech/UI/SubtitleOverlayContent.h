#pragma once
#include <QWidget>

class SubtitleOverlayModel;

// The caption overlay's window and what it draws: the caption box at the
// bottom centre, and while unlocked a dark backdrop with a dashed border that
// can be dragged.
class SubtitleOverlayContent : public QWidget {
    Q_OBJECT
public:
    explicit SubtitleOverlayContent(SubtitleOverlayModel* model);

    // The caption box as drawn (empty without text), for checks.
    QRect captionBox() const;
    // The caption's lines as drawn: at most three.
    QStringList drawnLines() const;

    // Without a compositing manager a translucent window shows as a black
    // slab: the overlay then paints itself opaque, with its text (or a
    // placeholder) on a dark panel. Checked whenever the overlay is shown.
    bool opaqueFallback() const { return m_opaqueFallback; }
    void setOpaqueFallback(bool opaque);
    // Whether the desktop blends translucent windows (always outside X11).
    static bool desktopComposites();
    static QString placeholderText();

Q_SIGNALS:
    void moved();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QFont captionFont() const;

    SubtitleOverlayModel* m_model;
    double m_captionOpacity = 0;
    QPoint m_dragOffset;
    bool m_dragging = false;
    bool m_opaqueFallback = false;
};
