#pragma once
#include <QImage>
#include <QWidget>

#include <functional>
#include <optional>

// The stand-in colour sampler where no desktop portal picks colours: a still
// of the screen fills it; a click takes that pixel, Escape cancels.
class ScreenColorPicker : public QWidget {
    Q_OBJECT
public:
    using Done = std::function<void(std::optional<QColor>)>;
    // Shows the picker over the screen of `near`; `done` runs exactly once.
    static void pick(QWidget* near, Done done);

    ScreenColorPicker(const QImage& still, Done done);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void finish(std::optional<QColor> color);

    QImage m_still;
    Done m_done;
};
