#include "Downloads/FileDownloadManager.h"
#include "App/Format/QORFormat.h"

#include "Downloads/DownloadRouting.h"
#include "OS/Desktop.h"
#include "OS/Files.h"
#include "OS/FutureCall.h"
#include "OS/HttpClient.h"
#include "OS/HttpReply.h"
#include "OS/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QUuid>
#include <QScopeGuard>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <cstring>
#include <expected>

namespace {

// Without progress for this long a transfer fails, as the system's HTTP
// clients do by default.
constexpr int kIdleTimeoutMs = 60'000;

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

bool isSuccess(int status) { return status >= 200 && status <= 299; }
bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Moves `source` into `dir` under `wanted` or the first free variant of it,
// never replacing a file; returns the new path or why it failed.
std::expected<QString, QString> moveIntoFolder(const QString& source, const QDir& dir, const QString& wanted,
                                               QSet<QString> taken)
{
    QString from = source;
    QString copy; // when the partial file lives on another file system
    const auto dropCopy = qScopeGuard([&copy] {
        if (!copy.isEmpty())
            QFile::remove(copy);
    });
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The free-name rule compares names as the drive does, and a name
        // the drive refuses lands in the form it takes.
        const auto renamed = os::Files::moveIntoFolder(from, dir.path(), wanted,
                                                       [&taken](const QString& name) { return taken.contains(name); });
        if (renamed) {
            copy.clear();
            return *renamed;
        }
        if (renamed.error() != EXDEV || !copy.isEmpty())
            return std::unexpected(os::Files::writeFailure(renamed.error(), dir.filePath(wanted)));
        QFile partial(source);
        if (!partial.open(QIODevice::ReadOnly))
            return std::unexpected(partial.errorString());
        bool unreadable = false;
        copy = dir.filePath(QStringLiteral(".corvane-download-") + QUuid::createUuid().toString(QUuid::Id128));
        const auto copied = os::Files::writeAtomicallyReporting(copy, [&partial, &unreadable](QIODevice& out) {
            for (;;) {
                const QByteArray chunk = partial.read(1 << 20);
                if (chunk.isEmpty()) {
                    unreadable = partial.error() != QFileDevice::NoError || !partial.atEnd();
                    return !unreadable;
                }
                if (out.write(chunk) != chunk.size())
                    return false;
            }
        });
        if (unreadable)
            return std::unexpected(QStringLiteral("The downloaded data could not be read back (")
                                   + partial.errorString() + QStringLiteral(")."));
        if (!copied)
            return std::unexpected(copied.error());
        from = copy;
    }
    return std::unexpected(errnoText(EEXIST));
}

struct ContentRange {
    qint64 first = -1;
    qint64 total = -1; // -1 when the server does not know
};

// "bytes 100-199/1000"; none when the span is not inside the file, which
// makes the whole answer invalid.
std::optional<ContentRange> parseContentRange(const QByteArray& value)
{
    const QByteArray v = value.trimmed();
    if (!v.startsWith("bytes "))
        return std::nullopt;
    const QByteArray spec = v.mid(6).trimmed();
    const qsizetype dash = spec.indexOf('-');
    const qsizetype slash = spec.indexOf('/');
    if (dash <= 0 || slash < dash)
        return std::nullopt;
    bool ok = false, lastOk = false;
    ContentRange r;
    r.first = spec.left(dash).toLongLong(&ok);
    const qint64 last = spec.mid(dash + 1, slash - dash - 1).toLongLong(&lastOk);
    if (!ok || !lastOk || r.first < 0 || last < r.first)
        return std::nullopt;
    const QByteArray total = spec.mid(slash + 1);
    if (total != "*") {
        r.total = total.toLongLong(&ok);
        if (!ok || last >= r.total)
            return std::nullopt;
    }
    return r;
}

// Whether an answer of this type may be the file: a web page is, only when
// a web page was asked for.
bool isWebPageInsteadOfFile(const QByteArray& contentType, const QString& filename)
{
    const QByteArray type = contentType.split(';').value(0).trimmed().toLower();
    if (type != "text/html" && type != "application/xhtml+xml")
        return false;
    const QString suffix = QFileInfo(filename).suffix().toLower();
    static const QStringList pages{QStringLiteral("html"), QStringLiteral("htm"), QStringLiteral("xhtml"),
                                   QStringLiteral("shtml")};
    return !pages.contains(suffix);
}

// How much of an answer waits in memory before the socket is left unread.
constexpr qint64 kReadBufferBytes = 1 << 20;
// Progress is published at most this often.
constexpr int kPublishIntervalMs = 100;

} // namespace

// The live transfer of one item: its request, and the partial file it writes.
struct FileDownloadManager::Transfer {
    QUuid id;
    QPointer<os::HttpReply> reply;
    QFile file;
    qint64 offset = 0;    // bytes in the partial file before this request
    qint64 written = 0;   // bytes in the partial file now
    qint64 expected = -1; // the whole file's size; -1 when unknown
    bool resuming = false;
    bool answered = false; // the final response's head has been examined
    bool stopping = false; // ended by us: later signals are ignored
    bool saving = false;   // the finished file is being moved into place
    bool acceptsRanges = false;
    QByteArray etag;
    QByteArray lastModified;

    // A validator If-Range accepts: a strong ETag, else the date.
    QByteArray validator() const
    {
        QByteArray v = etag.startsWith("W/") ? QByteArray() : etag;
        return v.isEmpty() ? lastModified : v;
    }
};

QString FileDownloadItem::shownName() const
{
    if (state.is(State::Kind::finished) && !state.path.isEmpty())
        return QFileInfo(state.path).fileName();
    return filename;
}

FileDownloadManager::FileDownloadManager(QObject* parent)
    : QObject(parent)
    , m_session(new os::HttpClient(this))
    , m_partialFolder(os::Paths::caches() + QStringLiteral("/Corvane/FileDownloads"))
{
    m_publishTimer.setSingleShot(true);
    m_publishTimer.setInterval(kPublishIntervalMs);
    connect(&m_publishTimer, &QTimer::timeout, this, &FileDownloadManager::publish);
    // Nothing is kept across launches: what a crash left behind goes.
    removeLeftoverPartials();
}

void FileDownloadManager::removeLeftoverPartials()
{
    const QDir dir(m_partialFolder);
    for (const QString& name : dir.entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden)) {
        bool ours = false;
        for (const auto& t : std::as_const(m_tasksByItemID))
            ours = ours || QFileInfo(t->file.fileName()).fileName() == name;
        for (const ResumeData& data : std::as_const(m_resumeDataByItemID))
            ours = ours || QFileInfo(data.partialPath).fileName() == name;
        if (!ours)
            QFile::remove(dir.filePath(name));
    }
}

FileDownloadManager::~FileDownloadManager()
{
    // Nothing is kept across launches: partial files go with their items.
    for (const QUuid& id : m_tasksByItemID.keys())
        endTransfer(id, false);
    for (const ResumeData& data : std::as_const(m_resumeDataByItemID))
        QFile::remove(data.partialPath);
}

FileDownloadManager& FileDownloadManager::shared()
{
    static QPointer<FileDownloadManager> instance;
    if (!instance)
        instance = new FileDownloadManager(QCoreApplication::instance());
    return *instance;
}

FileDownloadItem* FileDownloadManager::find(const QUuid& id)
{
    for (FileDownloadItem& item : m_items) {
        if (item.id == id)
            return &item;
    }
    return nullptr;
}

std::optional<FileDownloadItem> FileDownloadManager::item(const QUuid& id) const
{
    for (const FileDownloadItem& item : m_items) {
        if (item.id == id)
            return item;
    }
    return std::nullopt;
}

void FileDownloadManager::publish()
{
    m_publishTimer.stop();
    Q_EMIT itemsChanged();
}

void FileDownloadManager::publishSoon()
{
    if (!m_publishTimer.isActive())
        m_publishTimer.start();
}

QString FileDownloadManager::cutShortMessage(qint64 arrived, qint64 expected)
{
    if (expected <= arrived)
        return QORFormat::bytes(arrived) + QStringLiteral(" arrived before the connection closed.");
    QString part = QORFormat::bytes(arrived);
    const QString whole = QORFormat::bytes(expected);
    // "5.7 of 10.5 MB" rather than "5.7 MB of 10.5 MB" when both share a unit.
    const qsizetype space = whole.lastIndexOf(QLatin1Char(' '));
    if (space > 0 && part.endsWith(QStringView(whole).mid(space)))
        part.chop(whole.size() - space);
    return part + QStringLiteral(" of ") + whole + QStringLiteral(" arrived before the connection closed.");
}

QString FileDownloadManager::saveFailure(const QString& reason) const
{
    return QStringLiteral("Couldn't save to ") + QFileInfo(destinationFolder()).fileName() + QStringLiteral(": ")
        + reason;
}

bool FileDownloadManager::enqueue(const QUrl& url, const std::optional<QString>& filename,
                                  const std::optional<QUuid>& batchID)
{
    for (const FileDownloadItem& item : std::as_const(m_items)) {
        if (item.url == url && (item.state.is(FileDownloadItem::State::Kind::queued) ||
                                item.state.is(FileDownloadItem::State::Kind::downloading)))
            return false;
    }
    FileDownloadItem item;
    item.id = QUuid::createUuid();
    item.url = url;
    // The name comes from a server or a link: it is reduced to one path
    // component so the file can only ever land inside the download folder.
    item.filename = DownloadRouting::safeFilename(filename ? *filename : DownloadRouting::lastPathComponent(url));
    item.batchID = batchID;
    item.state = FileDownloadItem::State::queued();
    m_items.prepend(item);
    start(item.id);
    return true;
}

void FileDownloadManager::start(const QUuid& id) { begin(id, std::nullopt); }

QString FileDownloadManager::newPartialPath(const QUuid& id) const
{
    return m_partialFolder + QLatin1Char('/') + id.toString(QUuid::WithoutBraces) + QStringLiteral(".part");
}

void FileDownloadManager::begin(const QUuid& id, std::optional<ResumeData> resumeFrom)
{
    FileDownloadItem* item = find(id);
    if (!item)
        return;
    endTransfer(id, resumeFrom.has_value());

    auto transfer = std::make_shared<Transfer>();
    transfer->id = id;
    os::Paths::ensureFolder(m_partialFolder);
    const QString path = resumeFrom ? resumeFrom->partialPath : newPartialPath(id);
    transfer->file.setFileName(path);
    // A partial file that is not what was kept cannot be continued.
    if (resumeFrom && QFileInfo(path).size() != resumeFrom->bytes)
        resumeFrom.reset();
    const bool opened = resumeFrom ? transfer->file.open(QIODevice::WriteOnly | QIODevice::Append)
                                   : transfer->file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    m_tasksByItemID.insert(id, transfer);
    if (!opened) {
        fail(id, saveFailure(transfer->file.errorString()));
        return;
    }

    os::HttpRequest request;
    request.url = item->url;
    request.transferTimeoutMs = kIdleTimeoutMs;
    // What arrives is written out as it comes; the socket waits while this much is unread.
    request.readBufferBytes = kReadBufferBytes;
    if (resumeFrom) {
        transfer->resuming = true;
        transfer->offset = transfer->written = resumeFrom->bytes;
        request.headers.append({"Range", "bytes=" + QByteArray::number(resumeFrom->bytes) + '-'});
        // The server sends the rest only while the file is unchanged; otherwise the whole of it.
        request.headers.append({"If-Range", resumeFrom->validator});
    }
    os::HttpReply* reply = m_session->send(request);
    transfer->reply = reply;
    // Each handler holds the transfer while it runs: ending it drops the map's reference.
    const std::weak_ptr<Transfer> weak = transfer;
    auto handle = [this, weak](void (FileDownloadManager::*handler)(Transfer&)) {
        return [this, weak, handler] {
            if (const std::shared_ptr<Transfer> t = weak.lock())
                (this->*handler)(*t);
        };
    };
    connect(reply, &os::HttpReply::metaDataChanged, this, handle(&FileDownloadManager::handleMetaData));
    connect(reply, &os::HttpReply::readyRead, this, handle(&FileDownloadManager::handleReadyRead));
    connect(reply, &os::HttpReply::finished, this, handle(&FileDownloadManager::handleFinished));

    item->state = FileDownloadItem::State::downloading();
    publish();
}

void FileDownloadManager::handleMetaData(Transfer& t)
{
    if (t.stopping || t.answered || !t.reply)
        return;
    const std::optional<int> statusValue = t.reply->status();
    if (!statusValue)
        return;
    const int status = *statusValue;
    if (isRedirect(status) && !t.reply->isFinished())
        return; // followed by the client; the final answer comes later
    t.answered = true;

    if (!isSuccess(status)) {
        if (t.resuming && status == 416) {
            restartFromZero(t);
            return;
        }
        // An error page is not the file.
        fail(t.id, QStringLiteral("HTTP %1").arg(status));
        return;
    }
    const auto header = [&t](const QByteArray& name) { return t.reply->header(name).value_or(QByteArray()); };
    if (isWebPageInsteadOfFile(header("Content-Type"), find(t.id) ? find(t.id)->filename : QString())) {
        fail(t.id, QStringLiteral("The server sent a web page instead of the file."));
        return;
    }
    t.etag = header("ETag");
    t.lastModified = header("Last-Modified");
    t.acceptsRanges = header("Accept-Ranges").trimmed().toLower() == "bytes" || status == 206;
    const qint64 bodyLength = t.reply->contentLength().value_or(-1);

    if (t.resuming) {
        const auto range = parseContentRange(header("Content-Range"));
        if (status == 206 && range && range->first == t.offset) {
            t.expected = range->total >= 0 ? range->total : (bodyLength >= 0 ? t.offset + bodyLength : -1);
            return;
        }
        if (status == 206) { // some other part of the file: ask for all of it
            restartFromZero(t);
            return;
        }
        // The whole file came back instead of the rest: write it from the start.
        t.file.resize(0);
        t.file.seek(0);
        t.offset = t.written = 0;
        t.resuming = false;
    }
    t.expected = bodyLength;
}

void FileDownloadManager::handleReadyRead(Transfer& t)
{
    if (!t.answered)
        handleMetaData(t);
    if (t.stopping || !t.answered || !t.reply)
        return;
    const QByteArray data = t.reply->readAll();
    if (data.isEmpty())
        return;
    if (t.file.write(data) != data.size()) {
        fail(t.id, saveFailure(t.file.errorString()));
        return;
    }
    t.written += data.size();
    handleProgress(t.id, t.written, t.expected);
}

void FileDownloadManager::handleProgress(const QUuid& id, qint64 written, qint64 expected)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    std::optional<double> speed;
    auto sample = m_lastSampleByItemID.find(id);
    if (sample != m_lastSampleByItemID.end()) {
        const double dt = double(sample->date.msecsTo(now)) / 1000.0;
        if (dt >= 0.5) {
            speed = double(written - sample->bytes) / dt;
            *sample = {now, written};
        }
    } else {
        m_lastSampleByItemID.insert(id, {now, written});
        speed = 0.0;
    }
    FileDownloadItem* item = find(id);
    if (!item)
        return;
    item->state = FileDownloadItem::State::downloading();
    item->bytesReceived = written;
    item->totalBytes = expected > 0 ? expected : 0;
    if (speed && *speed >= 0)
        item->bytesPerSecond = *speed;
    publishSoon();
}

void FileDownloadManager::handleFinished(Transfer& t)
{
    if (t.stopping || t.saving || !t.reply)
        return;
    handleReadyRead(t); // what is left, and the head of an answer without a body
    if (t.stopping)
        return;
    const os::HttpError error = t.reply->error();
    if (error != os::HttpError::none || !t.answered) {
        const bool timedOut = error == os::HttpError::canceled || error == os::HttpError::timedOut;
        QString message = timedOut ? QStringLiteral("The request timed out.") : t.reply->errorString();
        if (error == os::HttpError::remoteClosed && t.answered && t.written > 0)
            message = cutShortMessage(t.written, t.expected);
        // A dropped connection keeps what arrived when the server can send the rest.
        const QByteArray validator = t.validator();
        if (t.answered && t.acceptsRanges && !validator.isEmpty() && t.written > 0) {
            t.file.flush();
            const QUuid id = t.id;
            m_resumeDataByItemID.insert(id, {t.file.fileName(), t.written, validator});
            if (FileDownloadItem* item = find(id)) {
                item->state = FileDownloadItem::State::failed(
                    message + QStringLiteral("\n\nWhat arrived is kept: Retry continues from there."));
                item->bytesReceived = t.written;
                item->bytesPerSecond = 0;
            }
            endTransfer(id, true);
            publish();
            return;
        }
        fail(t.id, message);
        return;
    }
    FileDownloadItem* item = find(t.id);
    if (!item) {
        endTransfer(t.id, false);
        return;
    }
    t.file.close();
    t.saving = true;

    // Moving the file may mean copying it to another file system: off this thread.
    const QString folder = destinationFolder();
    const QString wanted = DownloadRouting::safeFilename(item->filename);
    const QString partial = t.file.fileName();
    const QUuid id = t.id;
    os::whenFinished(this, QtConcurrent::run([folder, wanted, partial]() -> std::expected<QString, QString> {
        // A fresh account may have no download folder yet.
        if (!QFileInfo(folder).isDir() && !os::Paths::ensureFolder(folder))
            return std::unexpected(QStringLiteral("the folder doesn't exist and couldn't be created. Check that "
                                                  "its parent folder can be written to, or choose another folder."));
        const QDir dir(folder);
        const QStringList present =
            dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        const QSet<QString> taken(present.cbegin(), present.cend());
        return moveIntoFolder(partial, dir, wanted, taken);
    }), [this, id](const std::expected<QString, QString>& saved) {
        const std::shared_ptr<Transfer> current = m_tasksByItemID.value(id);
        FileDownloadItem* item = find(id);
        if (!current || !current->saving || !item) {
            // Removed while it was being saved.
            if (saved)
                QFile::remove(*saved);
            return;
        }
        if (!saved) {
            fail(id, saveFailure(saved.error()));
            return;
        }
        item->state = FileDownloadItem::State::finished(*saved);
        if (item->totalBytes > 0)
            item->bytesReceived = item->totalBytes;
        item->bytesPerSecond = 0;
        publish();
        endTransfer(id, false);
    });
}

void FileDownloadManager::restartFromZero(Transfer& t)
{
    const QUuid id = t.id;
    endTransfer(id, false);
    begin(id, std::nullopt);
}

void FileDownloadManager::fail(const QUuid& id, const QString& message)
{
    if (FileDownloadItem* item = find(id)) {
        item->state = FileDownloadItem::State::failed(message);
        item->bytesPerSecond = 0;
        publish();
    }
    endTransfer(id, false);
}

void FileDownloadManager::endTransfer(const QUuid& id, bool keepPartial)
{
    const std::shared_ptr<Transfer> t = m_tasksByItemID.take(id);
    m_lastSampleByItemID.remove(id);
    if (!t)
        return;
    t->stopping = true;
    if (os::HttpReply* reply = t->reply) {
        // Deleting the reply stops the request; nothing here hears of it.
        reply->disconnect(this);
        reply->deleteLater();
    }
    t->file.close();
    if (!keepPartial)
        QFile::remove(t->file.fileName()); // gone already when the file was saved
}

void FileDownloadManager::pause(const QUuid& id)
{
    const std::shared_ptr<Transfer> t = m_tasksByItemID.value(id);
    if (!t)
        return;
    if (t->reply && t->answered)
        handleReadyRead(*t); // keep what has arrived
    if (t->stopping)
        return; // failed while writing it
    if (t->saving)
        return; // finished already
    // Continuing needs a validator that If-Range accepts.
    const QByteArray validator = t->validator();
    const bool resumable = t->answered && !validator.isEmpty() && t->written > 0;
    if (resumable) {
        t->file.flush();
        m_resumeDataByItemID.insert(id, {t->file.fileName(), t->written, validator});
    }
    endTransfer(id, resumable);
    if (FileDownloadItem* item = find(id)) {
        item->state = FileDownloadItem::State::paused();
        item->bytesPerSecond = 0;
        publish();
    }
}

void FileDownloadManager::resume(const QUuid& id)
{
    const FileDownloadItem* item = find(id);
    if (!item || !item->state.is(FileDownloadItem::State::Kind::paused))
        return;
    if (m_resumeDataByItemID.contains(id))
        begin(id, m_resumeDataByItemID.take(id));
    else
        start(id);
}

void FileDownloadManager::retry(const QUuid& id)
{
    FileDownloadItem* item = find(id);
    if (!item || !item->state.is(FileDownloadItem::State::Kind::failed))
        return;
    item->state = FileDownloadItem::State::queued();
    if (m_resumeDataByItemID.contains(id)) {
        // What arrived before the connection dropped is kept: ask for the rest.
        publish();
        begin(id, m_resumeDataByItemID.take(id));
        return;
    }
    item->bytesReceived = 0;
    item->totalBytes = 0;
    publish();
    start(id);
}

void FileDownloadManager::remove(const QUuid& id)
{
    endTransfer(id, false);
    if (m_resumeDataByItemID.contains(id))
        QFile::remove(m_resumeDataByItemID.take(id).partialPath);
    const auto removed = m_items.removeIf([&id](const FileDownloadItem& item) { return item.id == id; });
    if (removed > 0)
        publish();
}

void FileDownloadManager::reveal(const QUuid& id)
{
    const FileDownloadItem* item = find(id);
    if (!item || !item->state.is(FileDownloadItem::State::Kind::finished))
        return;
    if (m_revealer)
        m_revealer(item->state.path);
    else
        os::Desktop::reveal(item->state.path);
}

void FileDownloadManager::clearFinished(const QSet<QUuid>& keep)
{
    dropFinished([&keep](const FileDownloadItem& item) { return !(item.batchID && keep.contains(*item.batchID)); });
}

void FileDownloadManager::clearFinished(const QUuid& batch)
{
    dropFinished([&batch](const FileDownloadItem& item) { return item.batchID == batch; });
}

void FileDownloadManager::dropFinished(const std::function<bool(const FileDownloadItem&)>& chosen)
{
    m_items.removeIf([&](const FileDownloadItem& item) {
        const bool done = item.state.is(FileDownloadItem::State::Kind::finished) ||
                          item.state.is(FileDownloadItem::State::Kind::failed);
        if (!done || !chosen(item))
            return false;
        // A failed download's kept part goes with it.
        if (m_resumeDataByItemID.contains(item.id))
            QFile::remove(m_resumeDataByItemID.take(item.id).partialPath);
        return true;
    });
    publish();
}

int FileDownloadManager::activeItems() const
{
    return int(std::count_if(m_items.cbegin(), m_items.cend(), [](const FileDownloadItem& item) {
        return item.state.is(FileDownloadItem::State::Kind::queued) ||
               item.state.is(FileDownloadItem::State::Kind::downloading);
    }));
}

QString FileDownloadManager::destinationFolder() const
{
    if (m_destinationProvider)
        return m_destinationProvider();
    return os::Paths::downloads();
}
