/*
 * Samples one pixel from a frozen copy of a screen. The still is grabbed before the window opens,
 * so the window never appears in it; painting stretches it over the window, and a left press is
 * mapped back to a pixel of the still. Each way out that the handlers offer passes through
 * finish(), which hands over the result and lets the window delete itself.
 */
#include "Generators/UI/ScreenColorPicker.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

void ScreenColorPicker::pick(QWidget* near, Done done)
{
    QScreen* screen = near && near->screen() ? near->screen() : QGuiApplication::primaryScreen();
    const QImage still = screen ? screen->grabWindow(0).toImage() : QImage();
    if (still.isNull()) {
        done(std::nullopt);
        return;
    }
    auto* picker = new ScreenColorPicker(still, std::move(done));
    picker->setGeometry(screen->geometry());
    picker->showFullScreen();
    picker->activateWindow();
    picker->setFocus();
}

ScreenColorPicker::ScreenColorPicker(const QImage& still, Done done)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , m_still(still.convertToFormat(QImage::Format_RGB32))
    , m_done(std::move(done))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setCursor(Qt::CrossCursor);
    setFocusPolicy(Qt::StrongFocus);
    setWindowTitle(QStringLiteral("Pick a Colour"));
}

void ScreenColorPicker::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawImage(rect(), m_still);
}

void ScreenColorPicker::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        finish(std::nullopt);
        return;
    }
    // The still can have more pixels than the window has units. A 3840-pixel still in a 1920-wide
    // window gives a scale of 2, so a press at x = 100.5 reads pixel 201.
    const QPointF scale(m_still.width() / qreal(std::max(1, width())), m_still.height() / qreal(std::max(1, height())));
    const QPoint at(int(event->position().x() * scale.x()), int(event->position().y() * scale.y()));
    finish(m_still.valid(at) ? std::optional(m_still.pixelColor(at)) : std::nullopt);
}

void ScreenColorPicker::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
        finish(std::nullopt);
    else
        QWidget::keyPressEvent(event);
}

void ScreenColorPicker::finish(std::optional<QColor> color)
{
    if (!m_done)
        return;
    // Emptied before the callback runs, so a second press ahead of the queued close stops at the
    // test above.
    Done done = std::move(m_done);
    m_done = nullptr;
    hide();
    // Closed after this handler returns.
    QTimer::singleShot(0, this, &QWidget::close);
    done(color);
}
