#include "Downloads/FileDownloadManager.h"
#include "App/Format/QORFormat.h"

#include "Downloads/DownloadRouting.h"
#include "Downloads/FileDownloadWriter.h"
#include "OS/Desktop.h"
#include "OS/HttpClient.h"
#include "OS/HttpReply.h"
#include "OS/Paths.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// Without progress for this long a transfer fails, as the system's HTTP
// clients do by default.
constexpr int kIdleTimeoutMs = 60'000;

bool isSuccess(int status) { return status >= 200 && status <= 299; }
bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Why a transfer broke, in a sentence; the network library's own text only
// where it is ours (a missing network module).
QString transferFailure(os::HttpError error, const QString& own)
{
    switch (error) {
    case os::HttpError::none:
    case os::HttpError::canceled:
    case os::HttpError::timedOut:
        return QStringLiteral("The request timed out.");
    case os::HttpError::refused:
        return QStringLiteral("The server could not be reached: nothing answered at its address. Check the link, "
                              "or try again later.");
    case os::HttpError::hostNotFound:
        return QStringLiteral("The server could not be found. Check the link and your internet connection.");
    case os::HttpError::secure:
        return QStringLiteral("A secure connection to the server could not be made, so nothing was downloaded.");
    case os::HttpError::remoteClosed:
        return QStringLiteral("The server closed the connection before the file arrived.");
    case os::HttpError::network:
        return QStringLiteral("The connection to the server was lost. Check your internet connection, then "
                              "try again.");
    case os::HttpError::unavailable:
        return own;
    case os::HttpError::other:
        break;
    }
    return QStringLiteral("The download failed: the server's answer could not be read. Try again later.");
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

// The live transfer of one item: its request, and the writer of its partial file.
struct FileDownloadManager::Transfer {
    QUuid id;
    QPointer<os::HttpReply> reply;
    std::shared_ptr<FileDownloadWriter> writer;
    QString partialPath;  // once the writer has opened it
    std::optional<QByteArray> resumeValidator; // asks for the rest when the kept part continues
    qint64 offset = 0;    // bytes in the partial file before this request
    qint64 written = 0;   // bytes handed to the writer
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
    , m_startedAt(QDateTime::currentDateTimeUtc())
{
    m_publishTimer.setSingleShot(true);
    m_publishTimer.setInterval(kPublishIntervalMs);
    connect(&m_publishTimer, &QTimer::timeout, this, &FileDownloadManager::publish);
}

FileDownloadManager::~FileDownloadManager()
{
    // Nothing is kept across launches: partial files go with their items,
    // once their writers have let go of them.
    for (const QUuid& id : m_tasksByItemID.keys())
        endTransfer(id, false);
    for (const auto& writer : std::as_const(m_writers)) {
        writer->close(false); // nothing when closed already
        writer->wait();
    }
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

QString FileDownloadManager::saveFailure(const QString& folder, const QString& reason)
{
    return QStringLiteral("Couldn't save to ") + QFileInfo(folder).fileName() + QStringLiteral(": ") + reason;
}

QString FileDownloadManager::statusMessage(int status)
{
    const QString code = QStringLiteral(" (HTTP %1)").arg(status);
    if (status == 404 || status == 410)
        return QStringLiteral("The server says the file is not there") + code
            + QStringLiteral(". It may have been moved or removed, or the link may be mistyped.");
    if (status == 401 || status == 403)
        return QStringLiteral("The server refused to hand over the file") + code
            + QStringLiteral(". It may need you to sign in, or the link may have expired.");
    if (status == 429)
        return QStringLiteral("The server is turning requests away because too many arrived") + code
            + QStringLiteral(". Wait a while, then try again.");
    if (status >= 500)
        return QStringLiteral("The server ran into a problem") + code
            + QStringLiteral(". Nothing is wrong on this computer; try again later.");
    return QStringLiteral("The server did not send the file") + code
        + QStringLiteral(". Check that the link is right.");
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

void FileDownloadManager::begin(const QUuid& id, std::optional<ResumeData> resumeFrom)
{
    FileDownloadItem* item = find(id);
    if (!item)
        return;
    endTransfer(id, resumeFrom.has_value());

    auto transfer = std::make_shared<Transfer>();
    transfer->id = id;
    // The bytes grow beside where they end up, so finishing is a rename on
    // the same drive and a full drive is the one the user chose.
    const QString folder = resumeFrom ? QFileInfo(resumeFrom->partialPath).absolutePath() : destinationFolder();
    QDateTime sweep;
    if (!m_sweptFolders.contains(folder)) {
        m_sweptFolders.insert(folder);
        sweep = m_startedAt;
    }
    std::optional<FileDownloadWriter::Resume> resume;
    if (resumeFrom) {
        resume = FileDownloadWriter::Resume{resumeFrom->partialPath, resumeFrom->bytes};
        transfer->resumeValidator = resumeFrom->validator;
    }

    // Each handler holds the transfer while it runs: ending it drops the map's reference.
    const std::weak_ptr<Transfer> weak = transfer;
    FileDownloadWriter::Callbacks callbacks;
    callbacks.opened = [this, weak, folder](const std::expected<FileDownloadWriter::Opened, QString>& opened) {
        const std::shared_ptr<Transfer> t = weak.lock();
        if (!t || t->stopping)
            return;
        if (!opened) {
            fail(t->id, saveFailure(folder, opened.error()));
            return;
        }
        handleOpened(*t, opened->path, opened->kept);
    };
    callbacks.failed = [this, weak, folder](const QString& why) {
        const std::shared_ptr<Transfer> t = weak.lock();
        if (t && !t->stopping)
            fail(t->id, saveFailure(folder, why));
    };
    callbacks.drained = [this, weak] {
        const std::shared_ptr<Transfer> t = weak.lock();
        if (t && !t->stopping && !t->saving)
            handleReadyRead(*t);
    };
    // What a removed transfer still writes is done by now or dropped.
    m_writers.removeIf([](const std::shared_ptr<FileDownloadWriter>& w) { return w->isDone(); });
    transfer->writer = std::make_shared<FileDownloadWriter>(this, folder, resume, m_lastWriterByItemID.value(id),
                                                            sweep, callbacks);
    m_writers.append(transfer->writer);
    m_lastWriterByItemID.insert(id, transfer->writer);
    m_tasksByItemID.insert(id, transfer);
    item->state = FileDownloadItem::State::downloading();
    publish();
}

void FileDownloadManager::handleOpened(Transfer& t, const QString& partialPath, qint64 kept)
{
    const FileDownloadItem* item = find(t.id);
    if (!item) {
        endTransfer(t.id, false);
        return;
    }
    t.partialPath = partialPath;
    os::HttpRequest request;
    request.url = item->url;
    request.transferTimeoutMs = kIdleTimeoutMs;
    // What arrives is handed to the writer as it comes; the socket waits
    // while this much is unread and the writer is behind.
    request.readBufferBytes = kReadBufferBytes;
    if (t.resumeValidator && kept > 0) {
        t.resuming = true;
        t.offset = t.written = kept;
        request.headers.append({"Range", "bytes=" + QByteArray::number(kept) + '-'});
        // The server sends the rest only while the file is unchanged; otherwise the whole of it.
        request.headers.append({"If-Range", *t.resumeValidator});
    }
    os::HttpReply* reply = m_session->send(request);
    t.reply = reply;
    const std::weak_ptr<Transfer> weak = m_tasksByItemID.value(t.id);
    auto handle = [this, weak](void (FileDownloadManager::*handler)(Transfer&)) {
        return [this, weak, handler] {
            if (const std::shared_ptr<Transfer> current = weak.lock())
                (this->*handler)(*current);
        };
    };
    connect(reply, &os::HttpReply::metaDataChanged, this, handle(&FileDownloadManager::handleMetaData));
    connect(reply, &os::HttpReply::readyRead, this, handle(&FileDownloadManager::handleReadyRead));
    connect(reply, &os::HttpReply::finished, this, handle(&FileDownloadManager::handleFinished));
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
        fail(t.id, statusMessage(status));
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
        t.writer->restart();
        t.offset = t.written = 0;
        t.resuming = false;
    }
    t.expected = bodyLength;
}

void FileDownloadManager::handleReadyRead(Transfer& t) { readArrived(t, false); }

void FileDownloadManager::readArrived(Transfer& t, bool all)
{
    if (!t.answered)
        handleMetaData(t);
    if (t.stopping || !t.answered || !t.reply)
        return;
    // While the writer is behind, what arrives waits in the reply's bounded
    // buffer and the socket is left unread: the writer says when it has room.
    if (!all && !t.writer->askRoom())
        return;
    const QByteArray data = t.reply->readAll();
    if (data.isEmpty())
        return;
    t.writer->append(data);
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
    // What is left, and the head of an answer without a body: bounded by the
    // reply's buffer, so it goes to the writer whether it has room or not.
    readArrived(t, true);
    if (t.stopping)
        return;
    const os::HttpError error = t.reply->error();
    if (error != os::HttpError::none || !t.answered) {
        QString message = transferFailure(error, t.reply->errorString());
        if (error == os::HttpError::remoteClosed && t.answered && t.written > 0)
            message = cutShortMessage(t.written, t.expected);
        // A dropped connection keeps what arrived when the server can send the rest.
        const QByteArray validator = t.validator();
        if (t.answered && t.acceptsRanges && !validator.isEmpty() && t.written > 0) {
            const QUuid id = t.id;
            m_resumeDataByItemID.insert(id, {t.partialPath, t.written, validator});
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
    t.saving = true;
    // The writer closes the file once every byte is on the drive and gives
    // it its name, off this thread.
    const QString folder = t.writer->folder();
    const QUuid id = t.id;
    t.writer->save(DownloadRouting::safeFilename(item->filename), [this, id,
                                                                   folder](const std::expected<QString, QString>& saved) {
        const std::shared_ptr<Transfer> current = m_tasksByItemID.value(id);
        FileDownloadItem* item = find(id);
        if (!current || !current->saving || !item) {
            // Removed while it was being saved.
            if (saved)
                (void)QtConcurrent::run([path = *saved] { QFile::remove(path); });
            return;
        }
        if (!saved) {
            fail(id, saveFailure(folder, saved.error()));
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
    // A file being saved is the writer's until it is named.
    if (t->writer)
        t->writer->close(keepPartial);
}

void FileDownloadManager::discardPartial(const QUuid& id)
{
    const std::shared_ptr<FileDownloadWriter> writer = m_lastWriterByItemID.take(id);
    if (!m_resumeDataByItemID.contains(id))
        return;
    const QString path = m_resumeDataByItemID.take(id).partialPath;
    // After the writer that kept it has closed it, off this thread.
    (void)QtConcurrent::run([writer, path] {
        if (writer)
            writer->wait();
        QFile::remove(path);
    });
}

void FileDownloadManager::pause(const QUuid& id)
{
    const std::shared_ptr<Transfer> t = m_tasksByItemID.value(id);
    if (!t)
        return;
    if (t->reply && t->answered)
        readArrived(*t, true); // keep what has arrived
    if (t->stopping)
        return; // failed while writing it
    if (t->saving)
        return; // finished already
    // Continuing needs a validator that If-Range accepts.
    const QByteArray validator = t->validator();
    const bool resumable = t->answered && !validator.isEmpty() && t->written > 0;
    if (resumable)
        m_resumeDataByItemID.insert(id, {t->partialPath, t->written, validator});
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
    discardPartial(id);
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
        discardPartial(item.id);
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
