#include "OS/Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>

namespace os {

Pasteboard::Pasteboard(QObject* parent) : QObject(parent)
{
    // The system gives no change count: every change of the clipboard is counted here.
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] {
        ++m_changeCount;
        Q_EMIT changed();
    });
}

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

const Pasteboard::Snapshot& Pasteboard::snapshot() const
{
    // Asking another program for its clipboard is a round trip through the
    // display server; every change is read once and shared by all watchers.
    if (m_snapshotCount == m_changeCount)
        return m_snapshot;
    m_snapshotCount = m_changeCount;
    m_snapshot = {};
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data)
        return m_snapshot;
    m_snapshot.types = data->formats();
    m_snapshot.concealed = isConcealedOrTransient(data);
    // The text of concealed content is never fetched.
    if (!m_snapshot.concealed && data->hasText())
        m_snapshot.text = data->text();
    return m_snapshot;
}

QStringList Pasteboard::types() const { return snapshot().types; }

std::optional<QString> Pasteboard::string() const { return snapshot().text; }

bool Pasteboard::isConcealedOrTransient() const { return snapshot().concealed; }

const QMimeData* Pasteboard::mimeData() const
{
    return QGuiApplication::clipboard()->mimeData();
}

void Pasteboard::setString(const QString& text) { QGuiApplication::clipboard()->setText(text); }

void Pasteboard::setMimeData(QMimeData* data) { QGuiApplication::clipboard()->setMimeData(data); }

} // namespace os
