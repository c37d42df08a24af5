/*
 * Keeps settings in memory over a JSON file. Getters compare the file's stamp with the last one
 * seen, parse the file again when it differs, and prefer changes not yet saved to what the file
 * holds. Every write ends in writeChanges, which merges changes into a fresh read and replaces the
 * file; set and remove reach it directly, the delayed forms through one writer thread. m_mutex
 * guards the values and the queues, m_writeMutex spans a whole write, and where both are needed
 * m_writeMutex is taken first.
 */
#include "OS/UserDefaults.h"

#include "BuildConfig.h"
#include "OS/Files.h"
#include "OS/JsonCodec.h"
#include "OS/Paths.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QStringList>
#include <QThreadPool>

#include <sys/stat.h>

namespace os {
namespace {

using Json = nlohmann::ordered_json;

// The two kinds JSON lacks, bytes and dates, travel as objects with one of these as their single
// key. fromJson and toJson must agree on them, and so must files already on disk.
const char* const kDataTag = "$data";
const char* const kDateTag = "$date";

// Null has no counterpart and gives nothing, and the containers leave such items out: [1, null, 2]
// reads as a list of two.
std::optional<QVariant> fromJson(const Json& j)
{
    switch (j.type()) {
    case Json::value_t::boolean: return QVariant(j.get<bool>());
    case Json::value_t::number_integer: return QVariant(qint64(j.get<std::int64_t>()));
    // The parser reports integers without a minus sign as unsigned, so 5 and -5 come through
    // different cases. Both leave as LongLong, the type integerValue looks for.
    case Json::value_t::number_unsigned: return QVariant(qint64(j.get<std::uint64_t>()));
    case Json::value_t::number_float: return QVariant(j.get<double>());
    case Json::value_t::string: return QVariant(QString::fromStdString(j.get<std::string>()));
    case Json::value_t::array: {
        QVariantList list;
        for (const auto& item : j) {
            if (auto v = fromJson(item))
                list.append(*v);
        }
        return QVariant(list);
    }
    case Json::value_t::object: {
        // The size is checked too, so a dictionary that has a second key beside the tag stays a
        // dictionary.
        if (j.size() == 1 && j.contains(kDataTag) && j[kDataTag].is_string())
            return QVariant(QByteArray::fromBase64(QByteArray::fromStdString(j[kDataTag].get<std::string>())));
        if (j.size() == 1 && j.contains(kDateTag) && j[kDateTag].is_number())
            return QVariant(json::decodeDate(j[kDateTag].get<double>()));
        QVariantMap map;
        for (auto it = j.begin(); it != j.end(); ++it) {
            if (auto v = fromJson(it.value()))
                map.insert(QString::fromStdString(it.key()), *v);
        }
        return QVariant(map);
    }
    default: return std::nullopt;
    }
}

// Several types share one JSON form, so a value may come back as another type than it went in: Int
// as LongLong, Float as Double, QStringList as QVariantList. The getters test for the types that
// come back.
Json toJson(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Bool: return v.toBool();
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort: return std::int64_t(v.toLongLong());
    // A whole double is dumped with its fraction, as 2.0, and so is still a double when parsed
    // again.
    case QMetaType::Double:
    case QMetaType::Float: return v.toDouble();
    case QMetaType::QString: return v.toString().toStdString();
    case QMetaType::QByteArray: return Json{{kDataTag, v.toByteArray().toBase64().toStdString()}};
    case QMetaType::QDateTime: return Json{{kDateTag, json::encodeDate(v.toDateTime())}};
    case QMetaType::QStringList: {
        Json arr = Json::array();
        for (const QString& s : v.toStringList())
            arr.push_back(s.toStdString());
        return arr;
    }
    case QMetaType::QVariantList: {
        Json arr = Json::array();
        for (const QVariant& item : v.toList())
            arr.push_back(toJson(item));
        return arr;
    }
    case QMetaType::QVariantMap: {
        Json obj = Json::object();
        const QVariantMap map = v.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            obj[it.key().toStdString()] = toJson(it.value());
        return obj;
    }
    // A kind without a case of its own is kept as its text and reads back as a string. An invalid
    // value inside a list becomes an empty string, which keeps the places of the items after it.
    default: return v.toString().toStdString();
    }
}

// Tells one version of the file from another. The defaults stand for a missing file and match the
// initial m_inode, m_mtimeNs and m_size, so a store whose file was never there does not try to
// read it.
struct FileStamp {
    quint64 inode = 0;
    qint64 mtimeNs = -1;
    qint64 size = -1;
};

FileStamp stampOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    // Seconds and nanoseconds are joined in one number: 2 s and 5 ns give 2000000005.
    return {quint64(st.st_ino), qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, qint64(st.st_size)};
}

// Reads the file. A file that is not a JSON object reads as empty; `corrupt`
// tells the writer to keep it aside before replacing it.
QVariantMap readFile(const QString& path, bool* corrupt = nullptr)
{
    if (corrupt)
        *corrupt = false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    // A file of nothing but white space is empty, not corrupt, as it holds nothing worth keeping
    // aside.
    if (bytes.trimmed().isEmpty())
        return {};
    // The last argument turns exceptions off: a syntax error comes back as a discarded value,
    // which the next test catches.
    const Json j = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        if (corrupt)
            *corrupt = true;
        return {};
    }
    return fromJson(j)->toMap();
}

// Keeps a copy of the unreadable file at `path` beside it, under a dated
// name; a copy with the same bytes already kept is used again, so every
// read of the same damaged file does not add one. The copy's path, or an
// empty string when none could be made.
QString keepUnreadableCopy(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    const QFileInfo info(path);
    const QDir folder = info.absoluteDir();
    const QString prefix = info.fileName() + QStringLiteral(".unreadable-");
    for (const QString& name : folder.entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden, QDir::Name)) {
        QFile kept(folder.filePath(name));
        // Sizes are compared first, so a copy of another length is not read at all.
        if (kept.size() == bytes.size() && kept.open(QIODevice::ReadOnly) && kept.readAll() == bytes)
            return kept.fileName();
    }
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // The first name tried has no number, the next ones end in -2 up to -99. Any failed write
    // moves on to the next name, and after the last the caller gets an empty string.
    for (int n = 1; n < 100; ++n) {
        const QString copy = folder.filePath(prefix + stamp + (n > 1 ? QStringLiteral("-%1").arg(n) : QString()));
        if (Files::writeExclusively(copy, bytes)) {
            (void)QFile::setPermissions(copy, file.permissions());
            return copy;
        }
    }
    return {};
}

// One thread writes every settings file, in the order asked. Never destroyed,
// so a store that goes away during exit still finds it to wait for.
QThreadPool& defaultsWriter()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        return p;
    }();
    return *pool;
}

// Holds a pointer rather than the store itself, so resetStandard can empty it and the next call of
// standard() builds a new one from the paths of that moment.
std::unique_ptr<UserDefaults>& standardSlot()
{
    static std::unique_ptr<UserDefaults> slot;
    return slot;
}

} // namespace

UserDefaults::UserDefaults(QString filePath)
    : m_path(std::move(filePath))
{
}

// Tasks on the writer thread capture `this`, so the object has to stay until the last of them is
// done with it.
UserDefaults::~UserDefaults()
{
    waitForPendingWrites();
}

QString UserDefaults::standardFilePath()
{
    return Paths::defaultsFolder() + QStringLiteral("/defaults.json");
}

UserDefaults& UserDefaults::standard()
{
    // Without it, two threads asking for the first time together could each build a store.
    static QMutex mutex;
    QMutexLocker lock(&mutex);
    auto& slot = standardSlot();
    if (!slot)
        slot = std::make_unique<UserDefaults>(standardFilePath());
    return *slot;
}

// Destroys the store, which first waits for its writes. A reference obtained from standard()
// earlier must not be used afterwards.
void UserDefaults::resetStandard()
{
    standardSlot().reset();
}

std::unique_ptr<UserDefaults> UserDefaults::suite(const QString& name)
{
    const QString trimmed = name.trimmed();
    // The name becomes part of a path, so a slash, which could lead out of the suites folder, is
    // refused, and so is a leading dot. Trimming comes first: " a " and "a" open the same file.
    if (trimmed.isEmpty() || trimmed.contains(QLatin1Char('/')) || trimmed.startsWith(QLatin1Char('.'))
        || trimmed == QLatin1String(build::bundleIdentifier))
        return nullptr;
    return std::make_unique<UserDefaults>(Paths::defaultsFolder() + QStringLiteral("/suites/") + trimmed
                                          + QStringLiteral(".json"));
}

// Needs m_mutex held, as it replaces m_values and the stamp together.
bool UserDefaults::reloadIfChanged() const
{
    // Taken before the read. If another process replaces the file in between, newer values are
    // stored with an older stamp and the next call merely reads again; the other way round, old
    // values would pass for current ones.
    const FileStamp stamp = stampOf(m_path);
    if (stamp.inode == m_inode && stamp.mtimeNs == m_mtimeNs && stamp.size == m_size)
        return false;
    bool corrupt = false;
    m_values = readFile(m_path, &corrupt);
    // An empty string counts as set here, so a copy that failed is not tried again on each reload;
    // writeChanges makes its own attempt before it writes.
    if (corrupt && !m_unreadableCopy)
        m_unreadableCopy = keepUnreadableCopy(m_path);
    m_inode = stamp.inode;
    m_mtimeNs = stamp.mtimeNs;
    m_size = stamp.size;
    return true;
}

std::optional<QVariant> UserDefaults::object(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    reloadIfChanged();
    // A removal not yet written is found as well: the outer optional then holds an empty one, and
    // the key reads as absent although the file still has it.
    if (const auto unsaved = unsavedValue(key))
        return *unsaved;
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        return std::nullopt;
    return *it;
}

std::optional<QString> UserDefaults::unreadableFileCopy() const
{
    QMutexLocker lock(&m_mutex);
    reloadIfChanged();
    return m_unreadableCopy;
}

QStringList UserDefaults::keys() const
{
    QMutexLocker lock(&m_mutex);
    reloadIfChanged();
    QVariantMap values = m_values;
    // Laid over the file's values oldest first, so the newer change wins: a key that is being
    // written but has since been removed is left out. unsavedValue stops at its first match and so
    // goes the other way.
    for (const Changes* changes : {&m_writing, &m_pending}) {
        for (auto it = changes->constBegin(); it != changes->constEnd(); ++it) {
            if (it.value())
                values.insert(it.key(), *it.value());
            else
                values.remove(it.key());
        }
    }
    return values.keys();
}

// Has three answers: nothing when the key has no unsaved change, an empty inner value when it is
// to be removed, else the new value. Needs m_mutex held.
std::optional<std::optional<QVariant>> UserDefaults::unsavedValue(const QString& key) const
{
    // The newest first: what waits for the writer, then what it is writing.
    for (const Changes* changes : {&m_pending, &m_writing}) {
        const auto it = changes->constFind(key);
        if (it != changes->constEnd())
            return *it;
    }
    return std::nullopt;
}

// The kind must match exactly: a stored 1 or "true" gives nothing, though QVariant would convert
// either.
std::optional<bool> UserDefaults::boolValue(const QString& key) const
{
    const auto v = object(key);
    if (!v || v->typeId() != QMetaType::Bool)
        return std::nullopt;
    return v->toBool();
}

std::optional<qint64> UserDefaults::integerValue(const QString& key) const
{
    const auto v = object(key);
    if (!v)
        return std::nullopt;
    if (v->typeId() == QMetaType::LongLong)
        return v->toLongLong();
    // The fraction is cut off toward zero: 2.9 gives 2 and -2.9 gives -2.
    if (v->typeId() == QMetaType::Double)
        return qint64(v->toDouble());
    return std::nullopt;
}

std::optional<double> UserDefaults::doubleValue(const QString& key) const
{
    const auto v = object(key);
    // A number written without a fraction, such as 3, is parsed as an integer, so both kinds are
    // taken.
    if (!v || (v->typeId() != QMetaType::Double && v->typeId() != QMetaType::LongLong))
        return std::nullopt;
    return v->toDouble();
}

std::optional<QString> UserDefaults::string(const QString& key) const
{
    const auto v = object(key);
    if (!v || v->typeId() != QMetaType::QString)
        return std::nullopt;
    return v->toString();
}

std::optional<QByteArray> UserDefaults::data(const QString& key) const
{
    const auto v = object(key);
    if (!v || v->typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return v->toByteArray();
}

std::optional<QDateTime> UserDefaults::date(const QString& key) const
{
    const auto v = object(key);
    if (!v || v->typeId() != QMetaType::QDateTime)
        return std::nullopt;
    return v->toDateTime();
}

// Serves string lists too: they have been through JSON by the time they are read and are
// QVariantLists by then.
std::optional<QVariantList> UserDefaults::array(const QString& key) const
{
    const auto v = object(key);
    if (!v || v->typeId() != QMetaType::QVariantList)
        return std::nullopt;
    return v->toList();
}

std::optional<QStringList> UserDefaults::stringArray(const QString& key) const
{
    const auto list = array(key);
    if (!list)
        return std::nullopt;
    QStringList out;
    for (const QVariant& item : *list) {
        // One item of another kind voids the whole result, so a caller never gets a shortened
        // list. An empty array gives an empty list.
        if (item.typeId() != QMetaType::QString)
            return std::nullopt;
        out.append(item.toString());
    }
    return out;
}

std::optional<QVariantMap> UserDefaults::dictionary(const QString& key) const
{
    const auto v = object(key);
    if (!v || v->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return v->toMap();
}

bool UserDefaults::set(const QString& key, const QVariant& value)
{
    if (!value.isValid())
        return remove(key);
    return update(key, value);
}

bool UserDefaults::remove(const QString& key)
{
    return update(key, std::nullopt);
}

bool UserDefaults::update(const QString& key, const std::optional<QVariant>& value)
{
    // Taken before m_pending is touched. A flush under way finishes first, including putting back
    // what it could not write, so it cannot bring an older value back after this one.
    QMutexLocker writeLock(&m_writeMutex);
    {
        // This value is newer than one still waiting for the writer.
        QMutexLocker lock(&m_mutex);
        m_pending.remove(key);
    }
    return writeChanges({{key, value}});
}

// Call with m_writeMutex held and m_mutex free, since m_mutex is locked in here. True means the
// file agrees with the changes, even if nothing had to be written.
bool UserDefaults::writeChanges(const Changes& changes)
{
    const QFileInfo info(m_path);
    QDir().mkpath(info.absolutePath());

    // The lock is a file of its own because the commit puts a new file in the place of the
    // settings file. It is held until the return, so the stamp and the read-back below belong to
    // this write and not to another store's.
    QLockFile fileLock(m_path + QStringLiteral(".lock"));
    fileLock.setStaleLockTime(10000);
    if (!fileLock.tryLock(10000))
        return false;

    bool corrupt = false;
    QVariantMap current = readFile(m_path, &corrupt);
    if (corrupt) {
        // Keep what could not be read instead of writing over it; without
        // a copy, nothing is written.
        const QString copy = keepUnreadableCopy(m_path);
        {
            QMutexLocker lock(&m_mutex);
            // The path of an earlier copy stays; only a missing or failed one is replaced.
            if (!m_unreadableCopy || m_unreadableCopy->isEmpty())
                m_unreadableCopy = copy;
        }
        if (copy.isEmpty())
            return false;
    }
    // Storing a value counts as a change even if it equals the old one; removing a key counts only
    // if it was there. A batch of removals that find nothing leaves the file alone.
    bool changed = false;
    for (auto it = changes.constBegin(); it != changes.constEnd(); ++it) {
        if (it.value()) {
            current.insert(it.key(), *it.value());
            changed = true;
        } else if (current.remove(it.key()) > 0) {
            changed = true;
        }
    }
    if (!changed)
        return true;

    Json root = Json::object();
    for (auto it = current.begin(); it != current.end(); ++it)
        root[it.key().toStdString()] = toJson(it.value());

    // The text goes to a temporary file that commit renames into place, so a reader sees the old
    // file or the new one. A failed write is remembered and makes commit fail, hence the unchecked
    // calls below.
    QSaveFile out(m_path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    const std::string text = root.dump(2);
    out.write(text.data(), qint64(text.size()));
    out.write("\n", 1);
    if (!out.commit())
        return false;

    const FileStamp stamp = stampOf(m_path);
    // Read back instead of keeping `current`, whose new values still have the caller's types: an
    // Int has to become the LongLong that integerValue expects.
    QVariantMap written = readFile(m_path);
    QMutexLocker lock(&m_mutex);
    m_values = std::move(written);
    m_inode = stamp.inode;
    m_mtimeNs = stamp.mtimeNs;
    m_size = stamp.size;
    return true;
}

void UserDefaults::setSoon(const QString& key, const QVariant& value, QObject* context, WriteDone done)
{
    schedule(key, value.isValid() ? std::optional<QVariant>(value) : std::nullopt, context, std::move(done));
}

void UserDefaults::removeSoon(const QString& key, QObject* context, WriteDone done)
{
    schedule(key, std::nullopt, context, std::move(done));
}

void UserDefaults::schedule(const QString& key, const std::optional<QVariant>& value, QObject* context,
                            WriteDone done)
{
    // Read back as the file would give it: an int as an integer, a string list as an array.
    const std::optional<QVariant> stored = value ? fromJson(toJson(*value)) : std::nullopt;
    QMutexLocker lock(&m_mutex);
    // A later change to the same key takes the place of the earlier one: 1 and then 5, set before
    // the writer starts, cost one write, of 5.
    m_pending.insert(key, stored);
    // Without a context the QPointer is null from the start; the last field tells that from an
    // object that has gone since.
    if (done)
        m_waiters.push_back({context, std::move(done), context != nullptr});
    // A write already queued takes this change too.
    if (m_flushQueued)
        return;
    m_flushQueued = true;
    // The flag drops when a flush takes its batch, the count only when it ends, so waiting goes by
    // the count.
    ++m_flushesRunning;
    defaultsWriter().start([this] { flushPending(); });
}

void UserDefaults::flushPending()
{
    QMutexLocker writeLock(&m_writeMutex);
    Changes batch;
    auto waiters = std::make_shared<std::vector<Waiter>>();
    {
        QMutexLocker lock(&m_mutex);
        batch.swap(m_pending);
        // m_pending is empty now and the file still old. Getters find the batch here meanwhile, or
        // they would fall back to the old values until the write is done.
        m_writing = batch;
        waiters->swap(m_waiters);
        // Changes from here on queue another write, which waits for this one.
        m_flushQueued = false;
    }
    const bool written = writeChanges(batch);
    {
        QMutexLocker lock(&m_mutex);
        if (!written) {
            // Still what this process reads; the next write tries them again
            // unless a newer value came meanwhile.
            for (auto it = batch.constBegin(); it != batch.constEnd(); ++it) {
                if (!m_pending.contains(it.key()))
                    m_pending.insert(it.key(), it.value());
            }
        }
        // Done under the same lock that put failed changes back, so no reader sees a gap. After a
        // success m_values has them already.
        m_writing.clear();
        m_lastFlushFailed = !written;
    }
    // Unlocked before the count drops: the mutex is a member, and the store may be gone soon after
    // that.
    writeLock.unlock();
    {
        // The last touch of this store: once the count drops, its owner may destroy it.
        QMutexLocker lock(&m_mutex);
        --m_flushesRunning;
        // A waiter cannot go on while m_mutex is held, so the condition still exists when it is
        // woken.
        m_flushed.wakeAll();
    }
    tell(std::move(waiters), written);
}

// Static, and given its own share of the waiters, because the store may already be destroyed when
// this runs.
void UserDefaults::tell(std::shared_ptr<std::vector<Waiter>> waiters, bool written)
{
    if (waiters->empty())
        return;
    // Without an application object there is no event loop to deliver the call, and the waiters
    // are dropped untold.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(
            app,
            [waiters, written] {
                for (const Waiter& waiter : *waiters) {
                    // Checked when the call runs, not when it is queued, so an object destroyed in
                    // between is noticed.
                    if (!waiter.bound || waiter.context)
                        waiter.done(written);
                }
            },
            Qt::QueuedConnection);
    }
}

void UserDefaults::setWhenWritten(const QString& key, const QVariant& value, QObject* context, WriteDone done)
{
    auto waiters = std::make_shared<std::vector<Waiter>>();
    if (done)
        waiters->push_back({context, std::move(done), context != nullptr});
    {
        // Counted like a queued write, so the store outlives it.
        QMutexLocker lock(&m_mutex);
        ++m_flushesRunning;
    }
    // Kept out of m_pending, where getters would find it: they give the old value until
    // writeChanges has replaced m_values.
    const std::optional<QVariant> stored = value.isValid() ? std::optional<QVariant>(value) : std::nullopt;
    // The one writer thread keeps it in order with the writes asked before it.
    defaultsWriter().start([this, key, stored, waiters] {
        // The outcome goes to the waiter alone. m_lastFlushFailed speaks for flushPending, whose
        // failed changes stay in memory; a failure here leaves none behind.
        const bool written = update(key, stored);
        {
            QMutexLocker lock(&m_mutex);
            --m_flushesRunning;
            m_flushed.wakeAll();
        }
        tell(waiters, written);
    });
}

bool UserDefaults::waitForPendingWrites()
{
    QMutexLocker lock(&m_mutex);
    // Changes left by a failed write get one more try.
    if (!m_pending.isEmpty() && !m_flushQueued) {
        m_flushQueued = true;
        ++m_flushesRunning;
        defaultsWriter().start([this] { flushPending(); });
    }
    // Waiting frees m_mutex, which the writer needs to finish. The retry is queued ahead of the
    // loop and not in it, so a disk that keeps failing ends in false, not in an endless wait.
    while (m_flushesRunning > 0)
        m_flushed.wait(&m_mutex);
    return !m_lastFlushFailed && m_pending.isEmpty();
}

} // namespace os
