/*
 * Keeps a list of copied texts in memory, newest first, and mirrors it to a JSON file when
 * persistence is on. A change emits itemsChanged and starts a short timer; startWrite then hands a
 * snapshot to a worker thread, and writeFinished takes the result and starts the next write if one
 * is waiting. save and flush do the same work while the caller waits. At most one background write
 * runs at a time, tracked by m_write. A file that can't be read is moved aside before anything is
 * written in its place.
 */
#include "Clipboard/ClipboardHistoryStore.h"

#include "OS/Files.h"
#include "OS/JsonCodec.h"
#include "OS/Paths.h"
#include "TextTools/TextUnicode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

namespace {
const QString fileName = QStringLiteral("clipboard-history.json");
} // namespace

ClipboardHistoryStore::ClipboardHistoryStore(int limit, std::optional<QString> persistencePath,
                                             bool persistenceEnabled, QObject* parent)
    : QObject(parent), m_limit(limit), m_path(std::move(persistencePath)), m_persistenceEnabled(persistenceEnabled)
{
    m_saveTimer = new QTimer(this);
    m_saveTimer->setSingleShot(true);
    m_saveTimer->setInterval(saveDelayMilliseconds);
    connect(m_saveTimer, &QTimer::timeout, this, &ClipboardHistoryStore::startWrite);
    load();
}

// Changes still waiting for the timer would be lost without this, and so would the removal of a
// file whose write is still running.
ClipboardHistoryStore::~ClipboardHistoryStore() { flush(); }

std::optional<QString> ClipboardHistoryStore::defaultPersistencePath()
{
    const QString support = os::Paths::applicationSupport();
    if (support.isEmpty())
        return std::nullopt;
    // The history may hold anything the user copied: only the owner may look in.
    if (os::Paths::ensureFolder(support))
        ::chmod(QFile::encodeName(support).constData(), 0700);
    const QString path = support + QLatin1Char('/') + fileName;
    // Done before the path is handed out, so that a store built with it loads the moved history.
    migrateLegacyHistory(path);
    return path;
}

void ClipboardHistoryStore::migrateLegacyHistory(const QString& path)
{
    if (QFileInfo::exists(path))
        return;
    // Goes up two levels to reach a sibling folder: for /d/app/clipboard-history.json the parent
    // is /d, and the old file is looked for in /d, then the legacy folder.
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
    // A missing file is an ordinary empty history and gives no notice. A file that can't be opened
    // is treated like one that can't be decoded.
    if (!file.exists())
        return;
    std::optional<QList<ClipboardItem>> decoded;
    if (file.open(QIODevice::ReadOnly))
        decoded = decode(file.readAll());
    if (decoded) {
        m_items = *decoded;
        return;
    }
    // Kept out of the way of the next save at once, so the user can be
    // told where it is.
    file.close();
    m_unreadableFileOnDisk = true;
    if (keepUnreadableFileAside())
        m_unreadableNotice = QStringLiteral("The clipboard history couldn’t be read, so it starts empty. The file was "
                                            "kept as “%1”.")
                                 .arg(QDir::toNativeSeparators(*m_keptAside));
    else
        m_unreadableNotice = m_fileError;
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

// All or nothing: one bad entry rejects the whole file. Keeping just the good entries would let
// the next save overwrite the file and lose the others.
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
        // Types are checked before the get calls below, which need a value of the matching type.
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
    // At most three UTF-8 bytes per UTF-16 code unit: count exactly only near the limit.
    if (text.size() * 3 > itemByteLimit) {
        const qint64 bytes = QStringView(text).toUtf8().size();
        if (bytes > itemByteLimit) {
            noteOversizedCopy(bytes);
            return;
        }
    }
    // True for an empty text as well, so neither empty nor blank copies enter the list.
    if (std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); }))
        return;
    // Canonically equivalent spellings of the same text count as a repeat
    // (one linear pass each, and both texts are bounded).
    if (!m_items.isEmpty() && TextUnicode::canonicallyEqual(m_items.first().text, text))
        return;
    // Reached only by a text that is really added; a blank or repeated copy leaves the notice as
    // it was.
    forgetCopyNotice();
    m_items.prepend({QUuid::createUuid(), text, capturedAt, false});
    trimToCapacity();
    Q_EMIT itemsChanged();
    scheduleSave();
}

void ClipboardHistoryStore::noteOversizedCopy(qint64 bytes) { setCopyNotice(bytes, std::nullopt); }

void ClipboardHistoryStore::noteUnreadableCopy(os::Pasteboard::UnreadText reason)
{
    setCopyNotice(std::nullopt, reason);
}

void ClipboardHistoryStore::forgetCopyNotice() { setCopyNotice(std::nullopt, std::nullopt); }

void ClipboardHistoryStore::setCopyNotice(std::optional<qint64> oversizedBytes,
                                          std::optional<os::Pasteboard::UnreadText> unreadable)
{
    // Both values are set together, so one kind of notice replaces the other. The signal is sent
    // only on a real change.
    if (oversizedBytes == m_oversizedCopyBytes && unreadable == m_unreadableCopy)
        return;
    m_oversizedCopyBytes = oversizedBytes;
    m_unreadableCopy = unreadable;
    Q_EMIT copyNoticeChanged();
}

void ClipboardHistoryStore::trimToCapacity()
{
    // Walks from the oldest end and passes over pinned items, which stay even if they alone exceed
    // the limit. With a limit of 3 and new, A (pinned), B, C, only C goes. Removing at i moves
    // just the items already visited, so the index stays right.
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
            scheduleSave();
            // Leaves the loop at once, as a slot of itemsChanged may have altered the list being
            // walked.
            return;
        }
    }
}

void ClipboardHistoryStore::remove(const QUuid& id)
{
    const auto removed = m_items.removeIf([&id](const ClipboardItem& item) { return item.id == id; });
    if (removed > 0)
        Q_EMIT itemsChanged();
    scheduleSave();
}

void ClipboardHistoryStore::clear()
{
    m_items.clear();
    Q_EMIT itemsChanged();
    // Deletes the file instead of saving an empty list; this also cancels a waiting save that
    // would bring the file back.
    deleteFile();
}

bool ClipboardHistoryStore::save()
{
    m_saveTimer->stop();
    // Cleared before the wait below; otherwise writeFinished would start another background write,
    // though this call is about to write the latest list itself.
    m_saveWaiting = false;
    // Writes never overlap: the one under way lands first.
    while (m_write) {
        m_write->waitForFinished();
        writeFinished();
    }
    // With nowhere to write, there is nothing to fail, so this counts as success.
    if (!m_persistenceEnabled || !m_path)
        return true;
    if (m_unreadableFileOnDisk && !keepUnreadableFileAside())
        return false;
    if (!os::Files::writeAtomically(*m_path, encode(m_items), 0600)) {
        setFileError(writeFailedMessage());
        return false;
    }
    setFileError({});
    return true;
}

QString ClipboardHistoryStore::writeFailedMessage() const
{
    return QStringLiteral("Couldn’t save the clipboard history to “%1”. The history is kept in memory.")
        .arg(QDir::toNativeSeparators(m_path.value_or(QString())));
}

void ClipboardHistoryStore::scheduleSave()
{
    if (!m_persistenceEnabled || !m_path)
        return;
    m_saveWaiting = true;
    // A running timer is not restarted, so steady copying can't put the write off for ever.
    // Changes made during the delay go out in the same write.
    if (!m_saveTimer->isActive())
        m_saveTimer->start();
}

bool ClipboardHistoryStore::isSaving() const { return m_saveWaiting || m_write.has_value(); }

void ClipboardHistoryStore::startWrite()
{
    // The write under way starts this one when it ends.
    if (!m_saveWaiting || m_write)
        return;
    m_saveWaiting = false;
    if (!m_persistenceEnabled || !m_path)
        return;
    // Tried again before each write. If the file still can't be moved, writing is given up so that
    // its contents survive.
    if (m_unreadableFileOnDisk && !keepUnreadableFileAside())
        return;
    // The list is shared, not copied; the worker encodes and writes it.
    const QList<ClipboardItem> items = m_items;
    const QString path = *m_path;
    m_writeWatcher = new QFutureWatcher<bool>(this);
    // Connected before setFuture, so that a write that ends at once is still noticed.
    connect(m_writeWatcher, &QFutureWatcher<bool>::finished, this, &ClipboardHistoryStore::writeFinished);
    m_write = QtConcurrent::run([items, path] { return os::Files::writeAtomically(path, encode(items), 0600); });
    m_writeWatcher->setFuture(*m_write);
}

void ClipboardHistoryStore::writeFinished()
{
    // Called by the watcher's signal and directly by save and flush. Whichever comes first resets
    // m_write and disconnects the watcher, so a result is handled once.
    if (!m_write)
        return;
    const bool written = m_write->result();
    m_write.reset();
    m_writeWatcher->disconnect(this);
    // Not deleted directly, because this may be running inside the watcher's own signal.
    m_writeWatcher->deleteLater();
    m_writeWatcher = nullptr;
    if (m_removeAfterWrite) {
        // Cleared or switched off while it was being written: the file goes.
        m_removeAfterWrite = false;
        if (m_path)
            QFile::remove(*m_path);
    } else {
        setFileError(written ? QString() : writeFailedMessage());
    }
    // With the timer active, the waiting save is left to it; otherwise the timer has already fired
    // during the write and nothing else would start the save.
    if (m_saveWaiting && !m_saveTimer->isActive())
        startWrite();
}

void ClipboardHistoryStore::flush()
{
    if (m_saveWaiting) {
        save();
        return;
    }
    while (m_write) {
        m_write->waitForFinished();
        writeFinished();
    }
}

// Moves the file to the first free numbered name and returns true once the path is clear, also if
// the file has already gone. The caller must have checked that m_path is set.
bool ClipboardHistoryStore::keepUnreadableFileAside()
{
    const QFileInfo info(*m_path);
    if (!info.exists()) {
        m_unreadableFileOnDisk = false;
        return true;
    }
    for (int n = 1; n < 1000; ++n) {
        const QString target =
            info.absolutePath() + QLatin1Char('/') + os::Files::numberedName(QStringLiteral("clipboard-history.unreadable.json"), n);
        const auto moved = os::Files::exclusiveRename(*m_path, target);
        if (moved) {
            m_unreadableFileOnDisk = false;
            m_keptAside = target;
            return true;
        }
        // Only a name already taken is worth another number; any other error would most likely
        // meet the next name too.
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
    m_saveTimer->stop();
    m_saveWaiting = false;
    if (!m_path)
        return;
    // The worker can still put the file back after the removal below, so writeFinished is told to
    // remove it again.
    if (m_write)
        m_removeAfterWrite = true;
    // A file that could not be read is kept, not deleted with the history.
    if (m_unreadableFileOnDisk && !keepUnreadableFileAside())
        return;
    QFile::remove(*m_path);
    m_unreadableFileOnDisk = false;
    setFileError({});
}

void ClipboardHistoryStore::setPersistenceEnabled(bool enabled)
{
    if (enabled == m_persistenceEnabled)
        return;
    // Set first, because scheduleSave checks it. Switching on saves the list now in memory;
    // switching off deletes the file but keeps that list.
    m_persistenceEnabled = enabled;
    Q_EMIT persistenceEnabledChanged(enabled);
    if (enabled)
        scheduleSave();
    else
        deleteFile();
}

QList<ClipboardItem> ClipboardHistoryStore::filteredItems(const QList<ClipboardItem>& items, const QString& query)
{
    const QString trimmed = query.trimmed();
    // A blank query matches everything. Otherwise matches keep their order, and spaces around the
    // query are ignored.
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
