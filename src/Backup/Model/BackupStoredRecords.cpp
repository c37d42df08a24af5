/*
 * Loads and saves one JSON collection under a defaults key without losing bytes it cannot decode.
 * Reading goes from the raw stored value to the parser; when parsing fails, or the caller reports
 * that the parsed JSON was no use, the bytes wait in memory. Storing and removing first put those
 * bytes into a file of their own and give up if that fails, so loading has to come before writing
 * for this protection to work. A save that fails is also written to the backup log.
 */
#include "Backup/Model/BackupStoredRecords.h"

#include "OS/JsonCodec.h"
#include "OS/Paths.h"
#include "OS/UserDefaults.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocale>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The raw bytes of a stored value; a value of another kind is kept in its JSON form.
std::optional<QByteArray> rawValue(const os::UserDefaults& defaults, const QString& key)
{
    if (auto bytes = defaults.data(key))
        return bytes;
    // The value is wrapped in a one-element list because a JSON document needs an array or object
    // at the top: the text abc is kept as ["abc"].
    if (auto value = defaults.object(key))
        return QJsonDocument::fromVariant(QVariantList{*value}).toJson(QJsonDocument::Compact);
    return std::nullopt;
}

bool writeNew(const QString& path, const QByteArray& bytes)
{
    // O_EXCL makes the call fail when the name is taken, so an earlier copy is never overwritten.
    // Mode 0600 keeps the copy readable by its owner only.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    qsizetype done = 0;
    // One write may take fewer bytes than asked, so the loop goes on from where the last one
    // stopped.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, std::size_t(bytes.size() - done));
        if (n <= 0)
            break;
        done += n;
    }
    ::close(fd);
    return done == bytes.size();
}

void appendToBackupLog(const QString& sentence)
{
    if (!os::Paths::ensureFolder(os::Paths::logs()))
        return;
    QFile log(os::Paths::logs() + QStringLiteral("/backup.log"));
    if (!log.open(QIODevice::Append | QIODevice::Text))
        return;
    // The C locale keeps day and month names in English whatever the user's language is.
    const QString when = QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("ddd MMM d HH:mm:ss t yyyy"));
    log.write((when + QStringLiteral(": ") + sentence + QLatin1Char('\n')).toUtf8());
}

} // namespace

// The fallback text reads m_key, not key, which has been moved from by then. This relies on m_key
// being declared before m_what.
BackupStoredRecords::BackupStoredRecords(os::UserDefaults& defaults, QString key, QString what)
    : m_defaults(defaults)
    , m_key(std::move(key))
    , m_what(what.isEmpty() ? QStringLiteral("record “%1”").arg(m_key) : std::move(what))
{
}

std::optional<os::json::Json> BackupStoredRecords::load()
{
    m_loadedBytes = rawValue(m_defaults, m_key);
    if (!m_loadedBytes)
        return std::nullopt;
    // Only a data value is parsed. The JSON form of another kind would parse too, as a one-element
    // list, and pass for a real collection.
    auto json = m_defaults.data(m_key) ? os::json::parse(*m_loadedBytes) : std::nullopt;
    if (!json)
        m_undecodable = m_loadedBytes;
    return json;
}

void BackupStoredRecords::markUndecodable()
{
    // Uses the bytes of the last load(); if that found nothing, there is nothing to keep aside.
    m_undecodable = m_loadedBytes;
}

bool BackupStoredRecords::keepAside()
{
    if (!m_undecodable)
        return true;
    const QString folder = QFileInfo(m_defaults.filePath()).absolutePath();
    if (!os::Paths::ensureFolder(folder))
        return false;
    // The same bytes kept by an earlier start are not kept twice.
    const QString prefix = m_key + QStringLiteral("-undecodable-");
    const QDir dir(folder);
    for (const QString& name : dir.entryList({prefix + QLatin1Char('*')}, QDir::Files, QDir::Name)) {
        QFile kept(dir.filePath(name));
        if (kept.size() == m_undecodable->size() && kept.open(QIODevice::ReadOnly) && kept.readAll() == *m_undecodable) {
            m_keptAsidePath = kept.fileName();
            m_undecodable.reset();
            return true;
        }
    }
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString path = folder + QLatin1Char('/') + m_key + QStringLiteral("-undecodable-") + stamp + QStringLiteral(".data");
    // Tries the bare stamp, then the endings -2 to -99, so 99 names in all before giving up.
    for (int n = 2; !writeNew(path, *m_undecodable); ++n) {
        if (n > 99)
            return false;
        path = folder + QLatin1Char('/') + m_key + QStringLiteral("-undecodable-") + stamp + QLatin1Char('-')
               + QString::number(n) + QStringLiteral(".data");
    }
    const QString sentence =
        QStringLiteral("The stored %1 could not be read, so it was kept as “%2” before anything replaces it.")
            .arg(m_what, path);
    // Told to the user by the store's reader (the window's notice, the
    // command line's refusal); the log keeps it for scheduled runs.
    appendToBackupLog(sentence);
    m_keptAsidePath = path;
    // Later calls now return at once, while the saved path keeps isUndecodable() true.
    m_undecodable.reset();
    return true;
}

bool BackupStoredRecords::store(const os::json::Json& value)
{
    // Never replace unreadable data that could not be saved elsewhere first.
    if (keepAside() && m_defaults.set(m_key, os::json::dumpBytes(value)))
        return true;
    const QString sentence =
        QStringLiteral("Couldn't save the stored %1 to %2; the change lasts only until Corvane quits.")
            .arg(m_what, m_defaults.filePath());
    qWarning("%s", qPrintable(sentence));
    appendToBackupLog(sentence);
    return false;
}

bool BackupStoredRecords::storeSoon(const os::json::Json& value, QObject* context,
                                    std::function<void(const QString&)> failed)
{
    const QString sentence =
        QStringLiteral("Couldn't save the stored %1 to %2; the change lasts only until Corvane quits.")
            .arg(m_what, m_defaults.filePath());
    if (!keepAside()) {
        qWarning("%s", qPrintable(sentence));
        appendToBackupLog(sentence);
        if (failed)
            failed(sentence);
        return false;
    }
    // The callback holds its own copies of the sentence and of failed, so it needs nothing from
    // this object when the write ends. True below means queued, not written.
    m_defaults.setSoon(m_key, os::json::dumpBytes(value), context, [sentence, failed](bool written) {
        if (written)
            return;
        qWarning("%s", qPrintable(sentence));
        appendToBackupLog(sentence);
        if (failed)
            failed(sentence);
    });
    return true;
}

bool BackupStoredRecords::remove()
{
    if (!keepAside())
        return false;
    return m_defaults.remove(m_key);
}
