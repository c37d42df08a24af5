/*
 * Owns the caption window and decides when it exists, where it sits and whether it takes the
 * mouse. The window is created on first need, at the saved frame if that is still on a screen,
 * otherwise at a default place near the bottom of the screen under the pointer. Moves are written
 * back to the user defaults as text, which is parsed and checked when the window is next created.
 * The click-through state lives in the model, so it can be set before there is a window. On X11
 * the code also talks to the window manager directly to keep the window on all workspaces.
 */
#include "Speech/UI/SubtitleOverlayController.h"

#include "OS/UserDefaults.h"
#include "Speech/SubtitleOverlayModel.h"
#include "Speech/UI/SubtitleOverlayContent.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <xcb/xcb.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

xcb_atom_t internAtom(xcb_connection_t* c, const char* name)
{
    // The argument 0 creates the atom if it is missing. A failed request gives XCB_ATOM_NONE.
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// On X11 the window manager keeps the panel on every workspace: the desktop
// "all" before it is mapped, and the sticky state once it is.
void makeSticky(QWidget* panel, bool mapped)
{
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    // Outside X11 there is no connection and nothing to do.
    if (!x11 || !x11->connection())
        return;
    xcb_connection_t* c = x11->connection();
    const auto window = xcb_window_t(panel->winId());
    const std::uint32_t allDesktops = 0xFFFFFFFF;
    // Written straight onto the window, for the window manager to read when the window is mapped.
    // The value with all bits set means every desktop.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, internAtom(c, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL,
                        32, 1, &allDesktops);
    if (mapped) {
        xcb_client_message_event_t event;
        // Clears the fields not set below; a zero in data32[2] says there is no second state to
        // change.
        std::memset(&event, 0, sizeof event);
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = internAtom(c, "_NET_WM_STATE");
        event.data.data32[0] = 1; // add
        event.data.data32[1] = internAtom(c, "_NET_WM_STATE_STICKY");
        event.data.data32[3] = 1; // from an application
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        // Once a window is mapped, its state is changed by asking the window manager through a
        // message to the root window, not by writing the property. The two event masks are those
        // under which a window manager listens there.
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
    }
    // xcb buffers its requests; without the flush they could sit unsent until something else
    // writes to the connection.
    xcb_flush(c);
}

QString number(int v) { return QString::number(v); }

} // namespace

// Here the controller creates the model and owns it as its child. The other constructor only
// borrows one, which must outlive the controller and its panel.
SubtitleOverlayController::SubtitleOverlayController(QObject* parent)
    : QObject(parent)
    , m_content(new SubtitleOverlayModel(this))
{
}

SubtitleOverlayController::SubtitleOverlayController(SubtitleOverlayModel* content, QObject* parent)
    : QObject(parent)
    , m_content(content)
{
}

// Defined here, where SubtitleOverlayContent is a complete type, as destroying the panel requires.
SubtitleOverlayController::~SubtitleOverlayController() = default;

void SubtitleOverlayController::makePanel()
{
    const std::optional<QRect> saved = savedFrame();
    // A saved frame can be missing, malformed or on a display since removed; each case falls back
    // to the default frame.
    const QRect frame = saved && isOnScreen(*saved) ? *saved : defaultFrame();
    m_panel = std::make_unique<SubtitleOverlayContent>(m_content);
    m_panel->setGeometry(frame);
    // makeSticky needs the native id, and setClickThrough below needs the window handle that comes
    // with it.
    m_panel->winId(); // the native window exists from here on
    makeSticky(m_panel.get(), false);
    // Every move, by the user or by us, is remembered; after the event has settled.
    connect(m_panel.get(), &SubtitleOverlayContent::moved, this, [this] {
        QTimer::singleShot(0, this, [this] { saveFrame(); });
    });
    setClickThrough(m_content->clickThrough());
}

void SubtitleOverlayController::show()
{
    if (!m_panel)
        makePanel();
    // Read before show(), so the sticky request is sent only when this call is what makes the
    // window visible.
    const bool wasVisible = m_panel->isVisible();
    m_panel->show();
    m_panel->raise();
    if (!wasVisible)
        makeSticky(m_panel.get(), true);
}

void SubtitleOverlayController::hide()
{
    if (m_panel)
        m_panel->hide();
}

bool SubtitleOverlayController::isVisible() const { return m_panel && m_panel->isVisible(); }

void SubtitleOverlayController::setClickThrough(bool on)
{
    m_content->setClickThrough(on);
    // Without a panel the model alone keeps the state; makePanel applies it when the window is
    // created.
    if (!m_panel)
        return;
    // Changed on the native window, so a shown panel stays where it is.
    if (QWindow* window = m_panel->windowHandle())
        window->setFlag(Qt::WindowTransparentForInput, on);
    m_panel->setCursor(on ? Qt::ArrowCursor : Qt::OpenHandCursor);
    // Unlocking also brings up a hidden panel, since there must be something to drag. Locking
    // leaves visibility alone.
    if (!on) {
        m_panel->show();
        m_panel->raise();
    }
}

void SubtitleOverlayController::moveToDefaultFrame()
{
    if (!m_panel)
        show();
    m_panel->show();
    m_panel->raise();
    m_panel->setGeometry(defaultFrame());
    m_panel->update();
    // Saved here as well because a change of size alone sends no move event.
    saveFrame();
}

void SubtitleOverlayController::saveFrame()
{
    if (!m_panel)
        return;
    // A drag moves the panel many times a second: the background writer
    // folds the moves into few writes, and the drag never waits on the disk.
    os::UserDefaults::standard().setSoon(frameKey, frameString(m_panel->geometry()), this, [this](bool written) {
        if (!written)
            Q_EMIT saveFailed(
                QStringLiteral("Couldn't remember where the captions are: the settings file could not be written."));
    });
}

std::optional<QRect> SubtitleOverlayController::savedFrame()
{
    const std::optional<QString> text = os::UserDefaults::standard().string(frameKey);
    // Nothing saved and text that can't be parsed both come back as no frame.
    return text ? parseFrame(*text) : std::nullopt;
}

bool SubtitleOverlayController::isOnScreen(const QRect& frame)
{
    // A sliver on a screen, or a display no longer attached, does not count.
    const QRect inner = frame.adjusted(20, 20, -20, -20);
    if (inner.isEmpty())
        return false;
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->geometry().intersects(inner))
            return true;
    return false;
}

QScreen* SubtitleOverlayController::screenUnderPointer()
{
    const QPoint pointer = QCursor::pos();
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->geometry().contains(pointer))
            return screen;
    // The pointer may lie outside all screens, so the primary screen is tried next and then the
    // first one. The result is null only when there are no screens.
    if (QScreen* primary = QGuiApplication::primaryScreen())
        return primary;
    const QList<QScreen*> screens = QGuiApplication::screens();
    return screens.isEmpty() ? nullptr : screens.first();
}

QRect SubtitleOverlayController::defaultFrame()
{
    QScreen* screen = screenUnderPointer();
    // Without any screen, a frame of a common desktop's size stands in.
    return defaultFrame(screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800));
}

QRect SubtitleOverlayController::defaultFrame(const QRect& visible)
{
    // Centred, with its bottom edge 9 % of the visible height above the visible bottom.
    const double w = std::min(0.72 * visible.width(), 1100.0);
    const double h = 140;
    const double x = visible.x() + visible.width() / 2.0 - w / 2;
    const double y = visible.y() + visible.height() - 0.09 * visible.height() - h;
    return QRect(int(std::lround(x)), int(std::lround(y)), int(std::lround(w)), int(h));
}

QString SubtitleOverlayController::frameString(const QRect& frame)
{
    // The default frame for 1280 by 800 is written as {{179, 588}, {922, 140}}. parseFrame must
    // keep accepting this form, or saved positions are lost.
    return QStringLiteral("{{%1, %2}, {%3, %4}}")
        .arg(number(frame.x()), number(frame.y()), number(frame.width()), number(frame.height()));
}

std::optional<QRect> SubtitleOverlayController::parseFrame(const QString& text)
{
    static const QRegularExpression shape(QStringLiteral(
        R"(^\s*\{\s*\{\s*([-+0-9.eE]+)\s*,\s*([-+0-9.eE]+)\s*\}\s*,\s*\{\s*([-+0-9.eE]+)\s*,\s*([-+0-9.eE]+)\s*\}\s*\}\s*$)"));
    const QRegularExpressionMatch m = shape.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = m.captured(i + 1).toDouble(&ok);
        if (!ok || !std::isfinite(v[i]))
            return std::nullopt;
    }
    // An empty or negative size would make an unusable window, so the whole text is rejected.
    // Positions may be negative, as on a screen left of the primary one.
    if (v[2] <= 0 || v[3] <= 0)
        return std::nullopt;
    return QRect(int(std::lround(v[0])), int(std::lround(v[1])), int(std::lround(v[2])), int(std::lround(v[3])));
}
