/*
 * Draws the caption window: a frameless, translucent surface that stays on top and does not take
 * focus. The model holds the text, font size, background opacity and click-through state; its
 * change signal triggers a repaint and may start a fade. Painting wraps the text with drawnLines,
 * sizes the box with captionBox and then draws from the background up. Showing the window checks
 * whether the desktop can blend it and picks an opaque background when it can't. While
 * click-through is off, a left press drags the window, and each move is announced by a signal.
 */
#include "Speech/UI/SubtitleOverlayContent.h"

#include "Speech/SubtitleOverlayModel.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QVariantAnimation>
#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {
constexpr int maxLines = 3;
// The padding is used for wrapping, for sizing the box and for placing the text. All three must
// use the same values, or lines would no longer fit the box they were measured for.
constexpr int padX = 22;
constexpr int padY = 12;
constexpr qreal radius = 12;
} // namespace

SubtitleOverlayContent::SubtitleOverlayContent(SubtitleOverlayModel* model)
    : QWidget(nullptr,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus
                  | Qt::WindowTransparentForInput | Qt::NoDropShadowWindowHint)
    , m_model(model)
{
    // Translucency has to be requested before the native window is created, so it is set here and
    // not when the window is first shown.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle(QStringLiteral("Captions"));
    // Text that is already there when the window is built appears at full opacity, without a fade.
    m_captionOpacity = m_model->text().isEmpty() ? 0 : 1;

    // The caption fades in and out over a short ease-out.
    auto* fade = new QVariantAnimation(this);
    fade->setDuration(180);
    fade->setEasingCurve(QEasingCurve::OutCubic);
    connect(fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_captionOpacity = v.toDouble();
        update();
    });
    connect(m_model, &SubtitleOverlayModel::changed, this, [this, fade] {
        const double target = m_model->text().isEmpty() ? 0 : 1;
        if (target != m_captionOpacity && fade->state() != QAbstractAnimation::Running) {
            fade->setStartValue(m_captionOpacity);
            fade->setEndValue(target);
            fade->start();
        }
        update();
    });
}

QFont SubtitleOverlayContent::captionFont() const
{
    QFont f = font();
    f.setPixelSize(int(m_model->fontSize()));
    f.setWeight(QFont::DemiBold);
    return f;
}

QStringList SubtitleOverlayContent::drawnLines() const
{
    const QString text = m_model->text();
    if (text.isEmpty())
        return {};
    // Leaves room for the padding on both sides: a window 1100 wide wraps at 1056. The floor of 1
    // keeps the line width positive in a very narrow window.
    const int width = std::max(1, this->width() - 2 * padX);
    QStringList lines;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, captionFont());
        QTextOption option(Qt::AlignHCenter);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width must be set before the line's length is read and before the next line is
            // created, because it decides where this line ends.
            line.setLineWidth(width);
            // Trimming drops the space left at a wrap point, which would otherwise widen the box
            // and push the centred text off centre.
            lines << paragraph.mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
    }
    // A fourth line and beyond are cut off.
    return lines.mid(0, maxLines);
}

QRect SubtitleOverlayContent::captionBox() const
{
    const QStringList lines = drawnLines();
    if (lines.isEmpty())
        return {};
    const QFontMetrics metrics(captionFont());
    int textWidth = 0;
    for (const QString& line : lines)
        textWidth = std::max(textWidth, metrics.horizontalAdvance(line));
    // The box hugs the widest line but never exceeds the window. In a window of 1100 by 140, two
    // lines with a widest of 400 and a spacing of 30 give a box of 444 by 84 at (328, 56),
    // touching the bottom edge.
    const int w = std::min(width(), textWidth + 2 * padX);
    const int h = int(lines.size()) * metrics.lineSpacing() + 2 * padY;
    return QRect((width() - w) / 2, height() - h, w, h);
}

bool SubtitleOverlayContent::desktopComposites()
{
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return true; // Wayland compositors always blend
    xcb_connection_t* c = x11->connection();
    // A compositing manager owns the selection _NET_WM_CM_S<screen>; the
    // application draws on the first screen.
    const QByteArray name = QByteArrayLiteral("_NET_WM_CM_S0");
    // The argument 1 asks for the atom only if it already exists. When it does not, the reply
    // holds XCB_ATOM_NONE and nobody can own the selection. Both requests here wait for the X
    // server's reply.
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, std::uint16_t(name.size()), name.constData()), nullptr);
    if (!atom)
        return false;
    const xcb_atom_t selection = atom->atom;
    std::free(atom);
    if (selection == XCB_ATOM_NONE)
        return false;
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    const bool owned = owner && owner->owner != XCB_NONE;
    // xcb replies are allocated with malloc and belong to the caller; free accepts the null of a
    // failed request.
    std::free(owner);
    return owned;
}

QString SubtitleOverlayContent::placeholderText()
{
    return QStringLiteral("Live captions appear here");
}

void SubtitleOverlayContent::setOpaqueFallback(bool opaque)
{
    if (m_opaqueFallback == opaque)
        return;
    m_opaqueFallback = opaque;
    update();
}

void SubtitleOverlayContent::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Checked on each show, so a compositing manager started or stopped while the overlay was
    // hidden is noticed the next time it appears.
    setOpaqueFallback(!desktopComposites());
}

void SubtitleOverlayContent::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Source mode replaces the pixels, alpha included. With the usual blending, a transparent fill
    // would change nothing and earlier captions could remain. The mode is switched back before
    // anything is drawn on top.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(rect(), m_opaqueFallback ? QColor(24, 24, 27) : QColor(Qt::transparent));
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (m_opaqueFallback && (m_model->text().isEmpty() || m_captionOpacity <= 0)) {
        // Nothing to caption yet: say what the panel is for.
        QFont f = captionFont();
        f.setWeight(QFont::Normal);
        p.setFont(f);
        p.setPen(QColor(200, 200, 205));
        p.drawText(rect().adjusted(padX, padY, -padX, -padY), Qt::AlignCenter | Qt::TextWordWrap, placeholderText());
    }

    const bool unlocked = !m_model->clickThrough();
    if (unlocked) {
        // The draggable area: a dark backdrop with a dashed border inside its edge.
        QPainterPath area;
        area.addRoundedRect(QRectF(rect()), radius, radius);
        p.fillPath(area, QColor(0, 0, 0, int(0.35 * 255)));
        QPen dash(QColor(255, 255, 255, int(0.55 * 255)), 1.5, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
        // Dash lengths count in pen widths, so dividing by 1.5 gives dashes of 7 pixels and gaps
        // of 5.
        dash.setDashPattern({7 / 1.5, 5 / 1.5});
        dash.setMiterLimit(10);
        p.setPen(dash);
        // The inset of 0.75 is half the pen width, which keeps the whole stroke inside the window
        // instead of clipping its outer half.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), radius, radius);
    }

    const QRect box = captionBox();
    if (box.isEmpty() || m_captionOpacity <= 0)
        return;
    // Applies to everything drawn after it, so the box, the shadows and the text fade as one. The
    // backdrop and border above are already painted and keep their strength.
    p.setOpacity(m_captionOpacity);
    QPainterPath boxPath;
    boxPath.addRoundedRect(QRectF(box), radius, radius);
    p.fillPath(boxPath, QColor(0, 0, 0, int(m_model->backgroundOpacity() * 255)));

    p.setFont(captionFont());
    const QFontMetrics metrics(captionFont());
    int y = box.top() + padY;
    // Wraps again with the same text, font and width as captionBox did, so the lines match the
    // box. Each line moves down by the same lineSpacing that the box height was computed from.
    for (const QString& line : drawnLines()) {
        const QRect lineRect(box.left() + padX, y, box.width() - 2 * padX, metrics.lineSpacing());
        // Two shadows keep the text readable over bright pictures.
        p.setPen(QColor(0, 0, 0, int(0.6 * 255)));
        p.drawText(lineRect.translated(0, 3), Qt::AlignHCenter | Qt::AlignVCenter, line);
        p.setPen(QColor(0, 0, 0, int(0.9 * 255)));
        p.drawText(lineRect.translated(0, 1), Qt::AlignHCenter | Qt::AlignVCenter, line);
        p.setPen(Qt::white);
        p.drawText(lineRect, Qt::AlignHCenter | Qt::AlignVCenter, line);
        y += metrics.lineSpacing();
    }
}

void SubtitleOverlayContent::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    // Sent for moves made by code as well as by the user; listeners can't tell them apart.
    Q_EMIT moved();
}

void SubtitleOverlayContent::mousePressEvent(QMouseEvent* event)
{
    if (m_model->clickThrough() || event->button() != Qt::LeftButton)
        return;
    // The window manager moves it when it can; otherwise we follow the pointer.
    if (windowHandle() && windowHandle()->startSystemMove())
        return;
    m_dragging = true;
    // Remembers where inside the window it was grabbed. Pressing at (500, 620) with the window at
    // (410, 600) gives (90, 20); moving the pointer to (520, 640) then puts the window at (430,
    // 620).
    m_dragOffset = event->globalPosition().toPoint() - pos();
}

void SubtitleOverlayContent::mouseMoveEvent(QMouseEvent* event)
{
    // The drag ends on the first move that finds the left button up or the overlay locked, so
    // locking in the middle of a drag stops it too.
    if (!m_dragging || m_model->clickThrough() || !(event->buttons() & Qt::LeftButton)) {
        m_dragging = false;
        return;
    }
    move(event->globalPosition().toPoint() - m_dragOffset);
}
