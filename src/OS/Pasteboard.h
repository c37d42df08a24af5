#pragma once
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

class QMimeData;

namespace os {

// The system clipboard as the clipboard watchers need it: a number that
// changes with every copy, the current content types and the plain text.
// The content of one change is fetched from its owner once, however many
// watchers (links, history) ask for it, and only up to `textByteLimit`.
//
// Changes arrive as events (no polling). On X11 another program's copy is
// read on a worker thread over a connection of its own, so a slow or huge
// copy never holds up the window; the change is published (count, `changed`)
// once its content is known. Every wait for the owner is bounded: an owner
// that does not answer, or stops halfway, leaves a change whose text is
// missing with `unreadText` saying why. Copies made in this process are
// published at once. Needs a QGuiApplication; GUI thread only.
class Pasteboard : public QObject {
    Q_OBJECT
public:
    // Larger texts are not read; `oversizedTextBytes` says how large they were.
    static constexpr qint64 textByteLimit = 1000 * 1000;

    // Why the text of a copy could not be read from the program that made it.
    enum class UnreadText {
        // It did not answer in time, or stopped sending partway.
        noAnswer,
        // It offered text but refused to hand it over.
        refused,
    };

    // How long another program may take to answer one request, and to hand
    // over a whole copy (a large text comes in many pieces).
    struct ReadTimeouts {
        std::chrono::milliseconds step{5000};
        std::chrono::milliseconds total{30000};
    };

    Pasteboard(QObject* parent = nullptr);
    ~Pasteboard() override;

    // The process-wide clipboard.
    static Pasteboard& general();

    // Counts the clipboard's changes since this object was made.
    int changeCount() const { return m_changeCount; }
    // The content types of the current content (empty when there is none).
    QStringList types() const { return m_snapshot.types; }
    // The current plain text; none when the content holds no text, its
    // text is over the limit or could not be read.
    std::optional<QString> string() const { return m_snapshot.text; }
    // The size in UTF-8 bytes (at least) of a text that was over the limit.
    std::optional<qint64> oversizedTextBytes() const { return m_snapshot.oversizedBytes; }
    // Set when the content's owner offered text (or did not even say what it
    // offers) and the text could not be read.
    std::optional<UnreadText> unreadText() const { return m_snapshot.unreadText; }
    // The whole current content (files, images, text); null when there is none.
    // This asks the owner at once: only for a user's paste.
    const QMimeData* mimeData() const;
    // Content a password manager or similar program marks as not to be read.
    bool isConcealedOrTransient() const { return m_snapshot.concealed; }

    // The rule itself: the content carries one of `concealedOrTransientTypes`,
    // or the KDE password-manager hint "x-kde-passwordManagerHint" set to "secret".
    static bool isConcealedOrTransient(const QMimeData* data);
    static const QStringList& concealedOrTransientTypes();
    static constexpr const char* passwordManagerHintType = "x-kde-passwordManagerHint";

    // Replaces the content (tests and the copy buttons).
    void setString(const QString& text);
    void setMimeData(QMimeData* data); // takes ownership

    // Applies to the reads started from now on (tests shorten them).
    void setReadTimeouts(ReadTimeouts timeouts) { m_timeouts = timeouts; }

    // What one change held, as read from its owner.
    struct Snapshot {
        QStringList types;
        bool concealed = false;
        std::optional<QString> text;
        std::optional<qint64> oversizedBytes;
        std::optional<UnreadText> unreadText;
    };

Q_SIGNALS:
    // A change was published: its count, types and text can be read now.
    void changed();

private:
    // Reads the current content, here or on a worker; `initial` for the content found at start.
    void read(bool initial);
    Snapshot readInProcess() const;
    void publish(quint64 generation, const Snapshot& snapshot);

    int m_changeCount = 0;
    quint64 m_generation = 0;
    // The content at start is still to be read: no change has come since.
    bool m_initialReadWaiting = true;
    Snapshot m_snapshot;
    ReadTimeouts m_timeouts;
};

} // namespace os
