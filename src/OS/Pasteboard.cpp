#include "OS/Pasteboard.h"

#include "OS/FutureCall.h"
#include "OS/StartupHold.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QHash>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>
#include <expected>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <xcb/xcb.h>

namespace os {

namespace {

// Reads the CLIPBOARD selection of another X11 client over a connection of
// its own, so it may run on any thread. The text is fetched only when the
// owner offers it and it fits the limit; a transfer that grows past the
// limit is abandoned. Every wait is bounded, one request by the step
// timeout and the whole read by the total one, so an owner that trickles
// a text in tiny pieces cannot hold a worker for long either.
class PasteboardSelectionReader {
public:
    explicit PasteboardSelectionReader(Pasteboard::ReadTimeouts timeouts) : m_timeouts(timeouts)
    {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection))
            return;
        const xcb_setup_t* setup = xcb_get_setup(m_connection);
        xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
        if (!screen)
            return;
        m_window = xcb_generate_id(m_connection);
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, XCB_CW_EVENT_MASK, &events);
        m_clipboard = atom("CLIPBOARD");
        m_property = atom("CORVANE_CLIPBOARD_READ");
        m_incr = atom("INCR");
        m_targets = atom("TARGETS");
        m_usable = m_clipboard && m_property && m_incr && m_targets;
    }

    ~PasteboardSelectionReader() { xcb_disconnect(m_connection); }

    bool usable() const { return m_usable && !xcb_connection_has_error(m_connection); }

    Pasteboard::Snapshot read(qint64 limit)
    {
        m_deadline = Clock::now() + m_timeouts.total;
        Pasteboard::Snapshot snapshot;
        qint64 ignored = 0;
        const auto targetList = fetch(m_targets, 64 * 1024, ignored);
        if (!targetList) {
            // Without an owner the server refuses at once: an empty clipboard.
            // An owner that keeps silent may well hold a text.
            if (targetList.error() == Miss::noAnswer)
                snapshot.unreadText = Pasteboard::UnreadText::noAnswer;
            return snapshot;
        }
        QList<xcb_atom_t> targets;
        const auto* atoms = reinterpret_cast<const xcb_atom_t*>(targetList->constData());
        for (qsizetype k = 0; k < targetList->size() / qsizetype(sizeof(xcb_atom_t)); ++k)
            targets.append(atoms[k]);
        QList<xcb_get_atom_name_cookie_t> cookies;
        for (xcb_atom_t target : targets)
            cookies.append(xcb_get_atom_name(m_connection, target));
        QHash<QString, xcb_atom_t> byName;
        for (qsizetype k = 0; k < cookies.size(); ++k) {
            xcb_get_atom_name_reply_t* reply = xcb_get_atom_name_reply(m_connection, cookies[k], nullptr);
            if (!reply)
                continue;
            const QString name = QString::fromLatin1(xcb_get_atom_name_name(reply), xcb_get_atom_name_name_length(reply));
            free(reply);
            byName.insert(name, targets[k]);
            snapshot.types.append(name);
        }
        const QStringList textTargets = {QStringLiteral("UTF8_STRING"), QStringLiteral("text/plain;charset=utf-8"),
                                         QStringLiteral("STRING"), QStringLiteral("text/plain")};
        std::optional<xcb_atom_t> textTarget;
        bool latin1 = false;
        for (const QString& name : textTargets) {
            if (byName.contains(name)) {
                textTarget = byName.value(name);
                latin1 = name == QLatin1String("STRING");
                break;
            }
        }
        if (textTarget && !snapshot.types.contains(QStringLiteral("text/plain")))
            snapshot.types.append(QStringLiteral("text/plain"));

        for (const QString& type : Pasteboard::concealedOrTransientTypes())
            snapshot.concealed = snapshot.concealed || byName.contains(type);
        const QString hint = QString::fromLatin1(Pasteboard::passwordManagerHintType);
        if (!snapshot.concealed && byName.contains(hint)) {
            const auto value = fetch(byName.value(hint), 1024, ignored);
            snapshot.concealed = value && value->trimmed() == "secret";
        }
        // The text of concealed content is never fetched.
        if (snapshot.concealed || !textTarget)
            return snapshot;
        qint64 oversized = 0;
        const auto bytes = fetch(*textTarget, limit, oversized);
        if (bytes)
            snapshot.text = latin1 ? QString::fromLatin1(*bytes) : QString::fromUtf8(*bytes);
        else if (bytes.error() == Miss::tooLarge)
            snapshot.oversizedBytes = oversized;
        else
            snapshot.unreadText =
                bytes.error() == Miss::refused ? Pasteboard::UnreadText::refused : Pasteboard::UnreadText::noAnswer;
        return snapshot;
    }

private:
    xcb_atom_t atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, uint16_t(strlen(name)), name), nullptr);
        if (!reply)
            return XCB_NONE;
        const xcb_atom_t value = reply->atom;
        free(reply);
        return value;
    }

    using Clock = std::chrono::steady_clock;
    // Why an owner's data for a target was not had.
    enum class Miss { noAnswer, refused, tooLarge };

    // The next event `match` accepts; null after the timeout or on a broken connection.
    template <typename Match>
    xcb_generic_event_t* waitFor(Match match)
    {
        const auto deadline = std::min(Clock::now() + m_timeouts.step, m_deadline);
        while (!xcb_connection_has_error(m_connection)) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
                if (match(event))
                    return event;
                free(event);
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return nullptr;
            pollfd descriptor{xcb_get_file_descriptor(m_connection), POLLIN, 0};
            ::poll(&descriptor, 1, int(left));
        }
        return nullptr;
    }

    // The owner's data for one target, or why there is none. Data over
    // `limit` is left unread and its size (at least) put in `oversized`.
    std::expected<QByteArray, Miss> fetch(xcb_atom_t target, qint64 limit, qint64& oversized)
    {
        oversized = 0;
        xcb_delete_property(m_connection, m_window, m_property);
        xcb_convert_selection(m_connection, m_window, m_clipboard, target, m_property, XCB_CURRENT_TIME);
        xcb_flush(m_connection);
        xcb_generic_event_t* event = waitFor([this](xcb_generic_event_t* e) {
            return (e->response_type & 0x7f) == XCB_SELECTION_NOTIFY
                   && reinterpret_cast<xcb_selection_notify_event_t*>(e)->requestor == m_window;
        });
        if (!event)
            return std::unexpected(Miss::noAnswer);
        const xcb_atom_t property = reinterpret_cast<xcb_selection_notify_event_t*>(event)->property;
        free(event);
        if (property == XCB_NONE)
            return std::unexpected(Miss::refused);

        xcb_get_property_reply_t* head = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, m_window, m_property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1),
            nullptr);
        if (!head)
            return std::unexpected(Miss::noAnswer);
        const bool incremental = head->type == m_incr;
        const qint64 total = qint64(xcb_get_property_value_length(head)) + qint64(head->bytes_after);
        qint64 announced = 0;
        if (incremental && xcb_get_property_value_length(head) >= 4)
            announced = *static_cast<const uint32_t*>(xcb_get_property_value(head));
        free(head);

        if (!incremental) {
            if (total > limit) {
                oversized = total;
                xcb_delete_property(m_connection, m_window, m_property);
                xcb_flush(m_connection);
                return std::unexpected(Miss::tooLarge);
            }
            return taken(takeProperty(total));
        }
        // INCR: the size announced is a lower bound; each deletion asks for the next piece.
        if (announced > limit) {
            oversized = announced;
            return std::unexpected(Miss::tooLarge);
        }
        QByteArray data;
        xcb_delete_property(m_connection, m_window, m_property);
        xcb_flush(m_connection);
        while (true) {
            xcb_generic_event_t* piece = waitFor([this](xcb_generic_event_t* e) {
                if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
                    return false;
                const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(e);
                return notify->window == m_window && notify->atom == m_property
                       && notify->state == XCB_PROPERTY_NEW_VALUE;
            });
            // A transfer that stops partway is as good as no answer.
            if (!piece)
                return std::unexpected(Miss::noAnswer);
            free(piece);
            const auto chunk = takeProperty(limit + 1);
            if (!chunk)
                return std::unexpected(Miss::noAnswer);
            if (chunk->isEmpty())
                return data;
            data += *chunk;
            if (data.size() > limit) {
                // Abandoned: the owner gives up on its own when nobody asks for more.
                oversized = data.size();
                return std::unexpected(Miss::tooLarge);
            }
        }
    }

    static std::expected<QByteArray, Miss> taken(std::optional<QByteArray> bytes)
    {
        if (!bytes)
            return std::unexpected(Miss::noAnswer);
        return std::move(*bytes);
    }

    // Reads and deletes the property, up to `maxBytes`.
    std::optional<QByteArray> takeProperty(qint64 maxBytes)
    {
        const uint32_t words = uint32_t(std::min<qint64>((maxBytes + 3) / 4, 0x3fffffff));
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 1, m_window, m_property, XCB_GET_PROPERTY_TYPE_ANY, 0, words),
            nullptr);
        if (!reply)
            return std::nullopt;
        const int length = xcb_get_property_value_length(reply);
        QByteArray bytes(static_cast<const char*>(xcb_get_property_value(reply)), length);
        free(reply);
        xcb_flush(m_connection);
        return bytes;
    }

    Pasteboard::ReadTimeouts m_timeouts;
    Clock::time_point m_deadline = Clock::time_point::max();
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_window = 0;
    xcb_atom_t m_clipboard = XCB_NONE;
    xcb_atom_t m_property = XCB_NONE;
    xcb_atom_t m_incr = XCB_NONE;
    xcb_atom_t m_targets = XCB_NONE;
    bool m_usable = false;
};

} // namespace

Pasteboard::Pasteboard(QObject* parent) : QObject(parent)
{
    // The system gives no change count: every change of the clipboard is counted here.
    // On X11 the change arrives as a selection-owner event, so an idle
    // clipboard costs no wake-ups.
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] { read(false); });
    // What is on the clipboard already is read as well; another program's
    // content arrives as a change (when there is some). Reading it opens a
    // display connection of its own, which the X server would serve before
    // the first window's requests: it waits until that window is up.
    StartupHold::runWhenReleased(this, [this] {
        if (m_initialReadWaiting)
            read(true);
    });
}

Pasteboard::~Pasteboard() = default;

Pasteboard& Pasteboard::general()
{
    static QPointer<Pasteboard> instance;
    if (!instance)
        instance = new Pasteboard(QGuiApplication::instance());
    return *instance;
}

const QStringList& Pasteboard::concealedOrTransientTypes()
{
    static const QStringList types = {QStringLiteral("org.nspasteboard.ConcealedType"),
                                      QStringLiteral("org.nspasteboard.TransientType")};
    return types;
}

bool Pasteboard::isConcealedOrTransient(const QMimeData* data)
{
    if (!data)
        return false;
    const QStringList formats = data->formats();
    for (const QString& type : concealedOrTransientTypes()) {
        if (formats.contains(type))
            return true;
    }
    // Password managers on Linux mark a copied secret only with this hint.
    const QString hint = QString::fromLatin1(passwordManagerHintType);
    return formats.contains(hint) && data->data(hint).trimmed() == "secret";
}

void Pasteboard::read(bool initial)
{
    // A change read now supersedes the held read of the content at start.
    m_initialReadWaiting = false;
    const quint64 generation = ++m_generation;
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Another program's copy on X11: a round trip to its owner of any size
    // and speed, so it is read off this thread.
    if (QGuiApplication::platformName() == QLatin1String("xcb") && !clipboard->ownsClipboard()) {
        os::whenFinished(this, QtConcurrent::run([timeouts = m_timeouts]() -> std::optional<Snapshot> {
            PasteboardSelectionReader reader(timeouts);
            if (!reader.usable())
                return std::nullopt;
            return reader.read(textByteLimit);
        }), [this, generation, initial](const std::optional<Snapshot>& taken) {
            // A display this process can't reach on its own: ask through Qt.
            const Snapshot snapshot = taken ? *taken : readInProcess();
            // An empty clipboard at start is no change; a copy whose owner
            // kept silent is one, to be told.
            if (initial && snapshot.types.isEmpty() && !snapshot.unreadText)
                return;
            publish(generation, snapshot);
        });
        return;
    }
    if (initial) {
        // Read at once: the state at start, not a change.
        m_snapshot = readInProcess();
        return;
    }
    publish(generation, readInProcess());
}

Pasteboard::Snapshot Pasteboard::readInProcess() const
{
    Snapshot snapshot;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data)
        return snapshot;
    snapshot.types = data->formats();
    snapshot.concealed = isConcealedOrTransient(data);
    // The text of concealed content is never fetched.
    if (snapshot.concealed || !data->hasText())
        return snapshot;
    QString text = data->text();
    // At most three UTF-8 bytes per UTF-16 code unit: count exactly only near the limit.
    const qint64 bytes = text.size() * 3 <= textByteLimit ? text.size() : QStringView(text).toUtf8().size();
    if (bytes > textByteLimit)
        snapshot.oversizedBytes = bytes;
    else
        snapshot.text = std::move(text);
    return snapshot;
}

void Pasteboard::publish(quint64 generation, const Snapshot& snapshot)
{
    // A later change is on its way: this one is already out of date.
    if (generation != m_generation)
        return;
    m_snapshot = snapshot;
    ++m_changeCount;
    Q_EMIT changed();
}

const QMimeData* Pasteboard::mimeData() const
{
    return QGuiApplication::clipboard()->mimeData();
}

void Pasteboard::setString(const QString& text) { QGuiApplication::clipboard()->setText(text); }

void Pasteboard::setMimeData(QMimeData* data) { QGuiApplication::clipboard()->setMimeData(data); }

} // namespace os
