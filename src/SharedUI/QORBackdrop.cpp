#include "SharedUI/QORBackdrop.h"

#include "SharedUI/QORCard.h"
#include "SharedUI/QORSemantic.h"
#include "SharedUI/QORTheme.h"

#include <QEvent>
#include <QPainter>

QORBackdrop::QORBackdrop(QWidget* parent) : QWidget(parent)
{
    setProperty("qorPaintsCardShadows", true);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void QORBackdrop::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QORTheme::paintBackdrop(p, QRectF(rect()));
    QORCardStyle::paintDescendantShadows(p, this);
}

void QORWindowChromeSetter::apply(QWidget* view) const
{
    if (!view)
        return;
    QWidget* window = view->window();
    if (!window || window == view || !window->isWindow())
        return;
    // The window paints its palette's window colour. The application palette
    // carries the kit background of the current appearance and is replaced on
    // every switch, so the window follows without a re-apply; any other colour
    // is set for the current appearance only.
    window->setAttribute(Qt::WA_OpaquePaintEvent, false);
    window->setAutoFillBackground(true);
    if (!(dynamicColor == QORSemantic::background())) {
        QPalette p = window->palette();
        p.setColor(QPalette::Window, dynamicColor.color());
        window->setPalette(p);
    }
}

QORWindowBackground::QORWindowBackground(QWidget* parent) : QORBackdrop(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void QORWindowBackground::showEvent(QShowEvent* event)
{
    QORWindowChromeSetter{QORSemantic::background()}.apply(this);
    QORBackdrop::showEvent(event);
}
