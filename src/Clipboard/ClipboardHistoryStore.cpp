#include "Clipboard/ClipboardHistoryStore.h"

#include "OS/Files.h"
#include "OS/JsonCodec.h"
#include "OS/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <sys/stat.h>

namespace {
const QString fileName = QStringLiteral("clipboard-history.json");
} // namespace

ClipboardHistoryStore::ClipboardHistoryStore(int limit, std::optional<QString> persistencePath,
                                             bool persistenceEnabled, QObject* parent)
    : QObject(parent), m_limit(limit), m_path(std::move(persistencePath)), m_persistenceEnabled(persistenceEnabled)
{
    load();
}

std::optional<QString> ClipboardHistoryStore::defaultPersistencePath()
{
    const QString support = os::Paths::applicationSupport();
    if (support.isEmpty())
        return std::nullopt;
    // The history may hold anything the user copied: only the owner may look in.
    if (os::Paths::ensureFolder(support))
        ::chmod(QFile::encodeName(support).constData(), 0700);
    const QString path = support + QLatin1Char('/') + fileName;
    migrateLegacyHistory(path);
    return path;
}

void ClipboardHistoryStore::migrateLegacyHistory(const QString& path)
{
    if (QFileInfo::exists(path))
        return;
    const QString parent = QFileInfo(QFileInfo(path).absolutePath()).absolutePath();
    const QString legacy = parent + QLatin1Char('/') + QString::fromUtf8(legacyFolderName) + QLatin1Char('/') + fileName;
    if (!QFileInfo(legacy).isFile())
        return;
    // Never over a file that appeared meanwhile; a failed move leaves the old file in place.
    (void)os::Files::exclusiveRename(legacy, path);
}

void ClipboardHistoryStore::load()
{
    m_items.clear();
    if (!m_persistenceEnabled || !m_path)
        return;
    QFile file(*m_path);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        m_unreadableFileOnDisk = true;
        return;
    }
    const auto decoded = decode(file.readAll());
    if (!decoded) {
        m_unreadableFileOnDisk = true;
        return;
    }
    m_items = *decoded;
}

QByteArray ClipboardHistoryStore::encode(const QList<ClipboardItem>& items)
{
    os::json::Json array = os::json::Json::array();
    for (const ClipboardItem& item : items) {
        os::json::Json object = os::json::Json::object();
        object["id"] = os::json::str(os::json::encodeUuid(item.id));
        object["text"] = os::json::str(item.text);
        object["capturedAt"] = os::json::encodeDate(item.capturedAt);
        object["pinned"] = item.pinned;
        array.push_back(std::move(object));
    }
    return os::json::dumpBytes(array);
}

std::optional<QList<ClipboardItem>> ClipboardHistoryStore::decode(const QByteArray& bytes)
{
    const auto parsed = os::json::parse(bytes);
    if (!parsed || !parsed->is_array())
        return std::nullopt;
    QList<ClipboardItem> items;
    items.reserve(qsizetype(parsed->size()));
    for (const auto& element : *parsed) {
        if (!element.is_object())
            return std::nullopt;
        const auto id = element.find("id");
        const auto text = element.find("text");
        const auto capturedAt = element.find("capturedAt");
        const auto pinned = element.find("pinned");
        if (id == element.end() || text == element.end() || capturedAt == element.end() || pinned == element.end())
            return std::nullopt;
        if (!text->is_string() || !capturedAt->is_number() || !pinned->is_boolean())
            return std::nullopt;
        const auto uuid = os::json::toUuid(*id);
        if (!uuid)
            return std::nullopt;
        items.append({*uuid, os::json::qstr(text->get<std::string>()),
                      os::json::decodeDate(capturedAt->get<double>()), pinned->get<bool>()});
    }
    return items;
}

void ClipboardHistoryStore::add(const QString& text, const QDateTime& capturedAt)
{
    if (text.trimmed().isEmpty())
        return;
    // Canonically equivalent spellings of the same text count as a repeat.
    if (!m_items.isEmpty() &&
        m_items.first().text.normalized(QString::NormalizationForm_D) == text.normalized(QString::NormalizationForm_D))
        return;
    m_items.prepend({QUuid::createUuid(), text, capturedAt, false});
    trimToCapacity();
    Q_EMIT itemsChanged();
    save();
}

void ClipboardHistoryStore::trimToCapacity()
{
    qsizetype i = m_items.size() - 1;
    while (m_items.size() > m_limit && i >= 0) {
        if (!m_items.at(i).pinned)
            m_items.removeAt(i);
        --i;
    }
}

void ClipboardHistoryStore::togglePin(const QUuid& id)
{
    for (ClipboardItem& item : m_items) {
        if (item.id == id) {
            item.pinned = !item.pinned;
            Q_EMIT itemsChanged();
            save();
            return;
        }
    }
}

void ClipboardHistoryStore::remove(const QUuid& id)
{
    const auto removed = m_items.removeIf([&id](const ClipboardItem& item) { return item.id == id; });
    if (removed > 0)
        Q_EMIT itemsChanged();
    save();
}

void ClipboardHistoryStore::clear()
{
    m_items.clear();
    Q_EMIT itemsChanged();
    deleteFile();
}

bool ClipboardHistoryStore::save()
{
    if (!m_persistenceEnabled || !m_path)
        return true;
    if (m_unreadableFileOnDisk && !keepUnreadableFileAside())
        return false;
    if (!os::Files::writeAtomically(*m_path, encode(m_items), 0600)) {
        setFileError(QStringLiteral("Couldn’t save the clipboard history to “%1”. The history is kept in memory.")
                         .arg(QDir::toNativeSeparators(*m_path)));
        return false;
    }
    setFileError({});
    return true;
}

bool ClipboardHistoryStore::keepUnreadableFileAside()
{
    const QFileInfo info(*m_path);
    if (!info.exists()) {
        m_unreadableFileOnDisk = false;
        return true;
    }
    const QString base = info.absolutePath() + QStringLiteral("/clipboard-history.unreadable");
    for (int n = 1; n < 1000; ++n) {
        const QString target = n == 1 ? base + QStringLiteral(".json") : QStringLiteral("%1-%2.json").arg(base).arg(n);
        const auto moved = os::Files::exclusiveRename(*m_path, target);
        if (moved) {
            m_unreadableFileOnDisk = false;
            m_keptAside = target;
            return true;
        }
        if (moved.error() != EEXIST)
            break;
    }
    setFileError(QStringLiteral("The clipboard history file “%1” couldn’t be read, and it couldn’t be moved aside "
                                "either, so it was left unchanged. New items are kept in memory.")
                     .arg(QDir::toNativeSeparators(*m_path)));
    return false;
}

void ClipboardHistoryStore::deleteFile()
{
    if (!m_path)
        return;
    QFile::remove(*m_path);
    m_unreadableFileOnDisk = false;
    setFileError({});
}

void ClipboardHistoryStore::setPersistenceEnabled(bool enabled)
{
    if (enabled == m_persistenceEnabled)
        return;
    m_persistenceEnabled = enabled;
    Q_EMIT persistenceEnabledChanged(enabled);
    if (enabled)
        save();
    else
        deleteFile();
}

QList<ClipboardItem> ClipboardHistoryStore::filteredItems(const QList<ClipboardItem>& items, const QString& query)
{
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty())
        return items;
    QList<ClipboardItem> matches;
    for (const ClipboardItem& item : items) {
        if (item.text.contains(trimmed, Qt::CaseInsensitive))
            matches.append(item);
    }
    return matches;
}

void ClipboardHistoryStore::setFileError(const QString& error)
{
    if (error == m_fileError)
        return;
    m_fileError = error;
    Q_EMIT fileErrorChanged();
}
