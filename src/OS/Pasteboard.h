#pragma once
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class QMimeData;

namespace os {

// The system clipboard as the clipboard watchers need it: a number that
// changes with every copy, the current content types and the plain text.
// The content of one change is fetched from its owner once, however many
// watchers (links, history) ask for it. Needs a QGuiApplication; GUI thread only.
class Pasteboard : public QObject {
    Q_OBJECT
public:
    Pasteboard(QObject* parent = nullptr);

    // The process-wide clipboard.
    static Pasteboard& general();

    // Counts the clipboard's changes since this object was made.
    int changeCount() const { return m_changeCount; }
    // The content types of the current content (empty when there is none).
    QStringList types() const;
    // The current plain text; none when the content holds no text.
    std::optional<QString> string() const;
    // The whole current content (files, images, text); null when there is none.
    const QMimeData* mimeData() const;
    // Content a password manager or similar program marks as not to be read.
    bool isConcealedOrTransient() const;

    // The rule itself: the content carries one of `concealedOrTransientTypes`,
    // or the KDE password-manager hint "x-kde-passwordManagerHint" set to "secret".
    static bool isConcealedOrTransient(const QMimeData* data);
    static const QStringList& concealedOrTransientTypes();
    static constexpr const char* passwordManagerHintType = "x-kde-passwordManagerHint";

    // Replaces the content (tests and the copy buttons).
    void setString(const QString& text);
    void setMimeData(QMimeData* data); // takes ownership

Q_SIGNALS:
    void changed();

private:
    // What the content of one change looked like, read on first demand.
    struct Snapshot {
        QStringList types;
        bool concealed = false;
        std::optional<QString> text;
    };
    const Snapshot& snapshot() const;

    int m_changeCount = 0;
    mutable int m_snapshotCount = -1;
    mutable Snapshot m_snapshot;
};

} // namespace os
