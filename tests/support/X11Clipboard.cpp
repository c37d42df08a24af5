/*
 * Puts text on an X clipboard from outside the tested program's own Qt clipboard, in two ways.
 * `Copier` starts child processes: xclip, or this same executable, which `ownerMain` turns into a
 * clipboard owner. `MisbehavingOwner` stays in the process but talks to the X server over its own
 * xcb connection, on a thread that answers selection requests wrongly or slowly as told.
 * `useTestDisplay` sets the environment that Qt, xcb and the children read, so it has to run
 * before any of them starts.
 */
#include "X11Clipboard.h"

#include "OS/Pasteboard.h"

#include <QClipboard>
#include <QHash>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace X11Clipboard {
namespace {
// `copyAsSecret` passes this flag and `ownerMain` looks for it; both run from the same executable.
const char* const kOwnClipboard = "--own-clipboard";
}

void useTestDisplay()
{
    // A test display overrides any platform already chosen. Without one, an explicit
    // QT_QPA_PLATFORM is kept and offscreen is only the fallback.
    const QByteArray display = qgetenv("CORVANE_TEST_DISPLAY");
    if (!display.isEmpty()) {
        qputenv("DISPLAY", display);
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
}

int ownerMain(int argc, char** argv)
{
    // The helper mode needs exactly the flag and the text; for any other command line, -1 tells
    // main() to go on with the tests.
    if (argc != 3 || std::strcmp(argv[1], kOwnClipboard) != 0)
        return -1;
    QGuiApplication app(argc, argv);
    auto* data = new QMimeData;
    data->setText(QString::fromLocal8Bit(argv[2]));
    data->setData(QString::fromLatin1(os::Pasteboard::passwordManagerHintType), "secret");
    QGuiApplication::clipboard()->setMimeData(data);
    // The clipboard is claimed before "ready" is printed, since `copyAsSecret` returns on that
    // line. The flush is needed because stdout to a pipe is buffered and `exec` does not return
    // until the helper stops.
    QCoreApplication::processEvents();
    std::puts("ready");
    std::fflush(stdout);
    return app.exec();
}

QString skipReason()
{
    if (qEnvironmentVariableIsEmpty("CORVANE_TEST_DISPLAY"))
        return QStringLiteral("CORVANE_TEST_DISPLAY is not set: copying between programs needs a real X server "
                              "(scripts/test starts Xvfb for it).");
    if (QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty())
        return QStringLiteral("xclip is not installed (scripts/install-deps installs it).");
    return {};
}

Copier::~Copier()
{
    for (QProcess* child : std::as_const(m_children)) {
        // Neither child ends by itself while it holds the clipboard, so it is killed and waited
        // for, up to 3 seconds each, before its QProcess is deleted.
        child->kill();
        child->waitForFinished(3000);
        delete child;
    }
}

bool Copier::copyWithXclip(const QByteArray& text)
{
    auto* xclip = new QProcess;
    // Listed before the start, so the destructor also cleans up a child that failed to start.
    m_children.append(xclip);
    // -quiet keeps it in the foreground, serving the clipboard until it is stopped.
    xclip->start(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"),
                                           QStringLiteral("clipboard"), QStringLiteral("-i")});
    if (!xclip->waitForStarted(5000))
        return false;
    xclip->write(text);
    // xclip reads to the end of its input before it offers the text. True therefore means that it
    // started and was handed the text, not that it already owns the clipboard.
    xclip->closeWriteChannel();
    return true;
}

bool Copier::copyAsSecret(const QString& text)
{
    auto* owner = new QProcess;
    m_children.append(owner);
    owner->start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kOwnClipboard), text});
    // `qWaitFor` keeps this process's event loop running while it waits for the helper's "ready"
    // line.
    return owner->waitForStarted(5000) && QTest::qWaitFor([owner] { return owner->canReadLine(); }, 10000);
}

} // namespace X11Clipboard

namespace X11Clipboard {

// The constructor fills this in before the thread starts. From then on the thread alone uses the
// connection and `transfers`, and the destructor touches only `stop` and `wake` until it has
// joined.
struct MisbehavingOwner::Serving {
    Behaviour behaviour;
    xcb_connection_t* connection = nullptr;
    xcb_window_t window = 0;
    xcb_atom_t clipboard = XCB_NONE;
    xcb_atom_t targets = XCB_NONE;
    xcb_atom_t utf8 = XCB_NONE;
    xcb_atom_t incr = XCB_NONE;
    int wake = -1;
    std::atomic<bool> stop = false;
    std::thread thread;
    // The texts being sent in pieces, by the reader's window.
    struct Transfer {
        xcb_atom_t property = XCB_NONE;
        qint64 sent = 0;
    };
    QHash<xcb_window_t, Transfer> transfers;
    static constexpr qint64 piecesTotal = 2'000'000;

    xcb_atom_t atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : XCB_NONE;
        free(reply);
        return value;
    }

    void notify(const xcb_selection_request_event_t* request, xcb_atom_t answer)
    {
        xcb_selection_notify_event_t event{};
        event.response_type = XCB_SELECTION_NOTIFY;
        event.time = request->time;
        event.requestor = request->requestor;
        event.selection = request->selection;
        event.target = request->target;
        // XCB_NONE as the property tells the reader that the request is refused.
        event.property = answer;
        xcb_send_event(connection, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&event));
    }

    void answer(const xcb_selection_request_event_t* request)
    {
        if (behaviour == Behaviour::silent)
            return;
        // Old clients may name no property; by convention the target's atom then serves as one.
        const xcb_atom_t into = request->property ? request->property : request->target;
        if (request->target == targets) {
            const xcb_atom_t offered[] = {targets, utf8};
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request->requestor, into, XCB_ATOM_ATOM, 32, 2,
                                offered);
            notify(request, into);
            return;
        }
        if (request->target != utf8 || behaviour == Behaviour::textRefused) {
            notify(request, XCB_NONE);
            return;
        }
        if (behaviour == Behaviour::textNeverSent)
            return;
        // In pieces: each deletion of the property by the reader asks for the next one.
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        // Asks to be told of property changes on the reader's window, before anything is written
        // there; otherwise the deletions that drive the transfer would go unseen. Event masks are
        // kept per client, so the reader's own is untouched.
        xcb_change_window_attributes(connection, request->requestor, XCB_CW_EVENT_MASK, &events);
        const uint32_t announced = 4096;
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request->requestor, into, incr, 32, 1, &announced);
        notify(request, into);
        // No transfer is recorded, so the reader's deletion of the INCR property is ignored and it
        // waits for a first piece.
        if (behaviour == Behaviour::piecesStop)
            return;
        transfers.insert(request->requestor, {into, 0});
    }

    void sendPiece(xcb_window_t requestor)
    {
        Transfer& transfer = transfers[requestor];
        // The 2,000,000 bytes go out as 30 pieces of 65,536 and one of 33,920. The next size is 0,
        // and that empty piece is how INCR marks the end, after which the transfer is forgotten.
        const qint64 size =
            std::min<qint64>(behaviour == Behaviour::piecesTrickle ? 1 : 64 * 1024, piecesTotal - transfer.sent);
        const QByteArray piece(size, 'g');
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, requestor, transfer.property, utf8, 8, uint32_t(size),
                            piece.constData());
        transfer.sent += size;
        if (size == 0)
            transfers.remove(requestor);
    }

    void serve()
    {
        while (!stop && !xcb_connection_has_error(connection)) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
                // The top bit marks events sent by another client with SendEvent; it is masked off
                // to get the plain type.
                const uint8_t type = event->response_type & 0x7f;
                if (type == XCB_SELECTION_REQUEST) {
                    answer(reinterpret_cast<xcb_selection_request_event_t*>(event));
                } else if (type == XCB_PROPERTY_NOTIFY) {
                    const auto* change = reinterpret_cast<xcb_property_notify_event_t*>(event);
                    const auto transfer = transfers.constFind(change->window);
                    // Writing a piece also raises a property event, with the state "new value".
                    // Only a deletion counts, or each piece would set off the next without waiting
                    // for the reader.
                    if (transfer != transfers.cend() && change->atom == transfer->property
                        && change->state == XCB_PROPERTY_DELETE)
                        sendPiece(change->window);
                }
                free(event);
            }
            // Replies are only queued until now. Without the flush the thread would sleep in
            // `poll` while the reader waits for them.
            xcb_flush(connection);
            pollfd descriptors[] = {{xcb_get_file_descriptor(connection), POLLIN, 0}, {wake, POLLIN, 0}};
            ::poll(descriptors, 2, -1);
        }
    }
};

MisbehavingOwner::MisbehavingOwner(Behaviour behaviour) : m_serving(std::make_unique<Serving>())
{
    Serving& s = *m_serving;
    s.behaviour = behaviour;
    s.connection = xcb_connect(nullptr, nullptr);
    // With no connection the thread is never started and `owns` stays false; the destructor copes
    // with this half-built state.
    if (xcb_connection_has_error(s.connection))
        return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(s.connection)).data;
    s.window = xcb_generate_id(s.connection);
    xcb_create_window(s.connection, XCB_COPY_FROM_PARENT, s.window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, 0, nullptr);
    s.clipboard = s.atom("CLIPBOARD");
    s.targets = s.atom("TARGETS");
    s.utf8 = s.atom("UTF8_STRING");
    s.incr = s.atom("INCR");
    xcb_set_selection_owner(s.connection, s.window, s.clipboard, XCB_CURRENT_TIME);
    // Setting the owner gives no reply, so the server is asked who owns the clipboard. This also
    // waits until the claim has been processed.
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(s.connection, xcb_get_selection_owner(s.connection, s.clipboard), nullptr);
    m_owns = owner && owner->owner == s.window;
    free(owner);
    s.wake = eventfd(0, EFD_CLOEXEC);
    s.thread = std::thread([&s] { s.serve(); });
}

MisbehavingOwner::~MisbehavingOwner()
{
    Serving& s = *m_serving;
    if (s.thread.joinable()) {
        // `stop` is set before the write, so the thread, woken from its endless `poll`, sees it at
        // the loop test. The descriptor and the connection are closed only after the join, as the
        // thread uses both.
        s.stop = true;
        const uint64_t one = 1;
        (void)!::write(s.wake, &one, sizeof one);
        s.thread.join();
    }
    if (s.wake >= 0)
        ::close(s.wake);
    // Closing the connection gives the clipboard up.
    xcb_disconnect(s.connection);
}

} // namespace X11Clipboard
