#include "Downloads/FileDownloadManager.h"
#include "Downloads/FileDownloadWriter.h"
#include "OS/ChildProcess.h"
#include "OS/Desktop.h"
#include "TempHome.h"
#include "TestDrives.h"
#include "TestHttpServer.h"

#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDir>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

#include <sys/stat.h>

using Response = TestHttpServer::Response;
using Kind = FileDownloadItem::State::Kind;

namespace {

QByteArray payload(int size, char seed)
{
    QByteArray out(size, Qt::Uninitialized);
    quint32 x = quint32(seed) * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = char(x >> 16);
    }
    return out;
}

QByteArray sha256(const QByteArray& bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex(); }

QByteArray fileSha256(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "missing";
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&f);
    return hash.result().toHex();
}

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// The partial files growing in a folder.
QStringList partialsIn(const QString& folder)
{
    QStringList found = entries(folder);
    found.removeIf([](const QString& name) { return !FileDownloadWriter::isPartialName(name); });
    return found;
}

// What the user sees in a folder: everything but the partial files.
QStringList visible(const QString& folder)
{
    QStringList found = entries(folder);
    found.removeIf([](const QString& name) { return FileDownloadWriter::isPartialName(name); });
    return found;
}

} // namespace

class FileDownloadManagerTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void downloadsIntoFolderUnderLinkName();
    void pauseAndResumeAreByteIdentical_data();
    void pauseAndResumeAreByteIdentical();
    void changedFileOnResumeStartsOver();
    void resumedSpanOutsideTheFileStartsOver();
    void followsRedirects();
    void neverReplacesAnExistingFile();
    void unsafeNamesStayInsideFolder_data();
    void unsafeNamesStayInsideFolder();
    void errorStatusFailsAndKeepsNoFile_data();
    void errorStatusFailsAndKeepsNoFile();
    void brokenTransferFailsThenRetries();
    void savedFileFollowsTheUmask();
    void missingFolderIsCreated();
    void duplicateLinksAndActiveCount();
    void removeCancelsWithoutFailure();
    void clearFinished();
    void progressAndSpeed();
    void revealAsksFileManager();
    void revealWithNothingToShowItTellsWhereItIs();
    void webPageInsteadOfTheFile_data();
    void webPageInsteadOfTheFile();
    void droppedConnectionResumesOnRetry();
    void partialsLeftByACrashAreCleaned();
    void brokenConnectionsAreToldInSentences();
    void stagedBesideTheDestination();
    void downloadsOntoPluggedInDrives_data();
    void downloadsOntoPluggedInDrives();
    void busyGuiThreadKeepsMemoryFlat();
    void bytesAreWrittenOffTheGuiThread();

private:
    static quint16 serveInOtherProcess(os::ChildProcess& server, const QString& folder);
    FileDownloadItem waitForEnd(const QUuid& id, int timeoutMs = 10000);
    QUuid newest() const { return m_manager->items().first().id; }
    // Serves `response` at `path`, enqueues it and waits until more than `bytes` have arrived.
    QUuid startPartway(const QString& path, const Response& response, qint64 bytes);
    QString folder() const { return m_home->home() + QStringLiteral("/Downloads"); }
    QStringList partials() const { return partialsIn(folder()); }

    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<TestHttpServer> m_server;
    std::unique_ptr<FileDownloadManager> m_manager;
};

void FileDownloadManagerTests::init()
{
    m_home = std::make_unique<TempHome>();
    m_server = std::make_unique<TestHttpServer>();
    m_manager = std::make_unique<FileDownloadManager>();
    const QString f = folder();
    m_manager->setDestinationProvider([f] { return f; });
}

void FileDownloadManagerTests::cleanup()
{
    m_manager.reset();
    // No partial file is left behind once the manager is gone.
    QCOMPARE(partials(), QStringList());
    m_server.reset();
    m_home.reset();
}

FileDownloadItem FileDownloadManagerTests::waitForEnd(const QUuid& id, int timeoutMs)
{
    const auto ended = [this, &id] {
        const auto item = m_manager->item(id);
        return item && (item->state.is(Kind::finished) || item->state.is(Kind::failed));
    };
    if (!QTest::qWaitFor(ended, timeoutMs))
        qWarning("download %s did not end", qPrintable(id.toString()));
    return m_manager->item(id).value_or(FileDownloadItem{});
}

QUuid FileDownloadManagerTests::startPartway(const QString& path, const Response& response, qint64 bytes)
{
    m_server->route(path, response);
    if (!m_manager->enqueue(m_server->url(path)))
        return {};
    const QUuid id = newest();
    if (!QTest::qWaitFor([&] { return m_manager->item(id)->bytesReceived > bytes; }, 5000))
        qWarning("%s did not get going", qPrintable(path));
    return id;
}

void FileDownloadManagerTests::downloadsIntoFolderUnderLinkName()
{
    const QByteArray body = payload(300'000, 1);
    m_server->route("/files/data set.bin", Response::ok(body));
    QSignalSpy changes(m_manager.get(), &FileDownloadManager::itemsChanged);
    QVERIFY(m_manager->enqueue(m_server->url("/files/data set.bin")));
    QCOMPARE(m_manager->items().size(), 1);
    QCOMPARE(m_manager->items().first().filename, QStringLiteral("data set.bin"));
    QCOMPARE(m_manager->items().first().state, FileDownloadItem::State::downloading());
    QCOMPARE(m_manager->activeItems(), 1);
    QVERIFY(changes.count() >= 1);

    const FileDownloadItem done = waitForEnd(newest());
    QCOMPARE(done.state, FileDownloadItem::State::finished(folder() + QStringLiteral("/data set.bin")));
    QCOMPARE(fileSha256(done.state.path), sha256(body));
    QCOMPARE(done.bytesReceived, qint64(body.size()));
    QCOMPARE(done.totalBytes, qint64(body.size()));
    QCOMPARE(done.bytesPerSecond, 0.0);
    QCOMPARE(m_manager->activeItems(), 0);
    QVERIFY(!m_server->requests().first().hasHeader("Cookie"));
}

void FileDownloadManagerTests::pauseAndResumeAreByteIdentical_data()
{
    QTest::addColumn<bool>("honourRanges");
    QTest::addColumn<QByteArray>("etag");
    QTest::newRow("server honours Range (ETag)") << true << QByteArray("\"v1\"");
    QTest::newRow("server honours Range (date only)") << true << QByteArray();
    QTest::newRow("server ignores Range") << false << QByteArray("\"v1\"");
}

void FileDownloadManagerTests::pauseAndResumeAreByteIdentical()
{
    QFETCH(bool, honourRanges);
    QFETCH(QByteArray, etag);
    const QByteArray body = payload(120'000, 2);
    Response r = Response::ok(body, "application/zip");
    r.etag = etag;
    r.lastModified = TestHttpServer::httpDate(QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC));
    r.honourRanges = honourRanges;
    r.bytesPerSecond = 200'000; // the first request is paused part-way
    const QUuid id = startPartway("/big.zip", r, 20'000);
    m_manager->pause(id);
    const FileDownloadItem paused = *m_manager->item(id);
    QCOMPARE(paused.state, FileDownloadItem::State::paused());
    QCOMPARE(paused.bytesPerSecond, 0.0);
    QCOMPARE(m_manager->activeItems(), 0);
    QVERIFY(paused.bytesReceived < body.size());
    QCOMPARE(visible(folder()), QStringList()); // nothing lands before it is whole
    QCOMPARE(partials().size(), 1);             // what arrived waits beside it

    r.bytesPerSecond = 0;
    m_server->route("/big.zip", r);
    m_manager->resume(id);
    QCOMPARE(m_manager->item(id)->state, FileDownloadItem::State::downloading());
    const FileDownloadItem done = waitForEnd(id);
    QCOMPARE(done.state.kind, Kind::finished);
    QCOMPARE(fileSha256(done.state.path), sha256(body));
    QCOMPARE(entries(folder()), QStringList{"big.zip"});

    const auto log = m_server->requests("/big.zip");
    QCOMPARE(log.size(), 2);
    QVERIFY(!log.at(0).hasHeader("Range"));
    QCOMPARE(log.at(1).header("Range"), "bytes=" + QByteArray::number(paused.bytesReceived) + '-');
    QCOMPARE(log.at(1).header("If-Range"), etag.isEmpty() ? r.lastModified : etag);
}

void FileDownloadManagerTests::resumedSpanOutsideTheFileStartsOver()
{
    // A resumed answer whose Content-Range is not inside the file it names
    // (it ends past the file's size) is not trusted: the whole file is asked for.
    const QByteArray body = payload(100'000, 6);
    Response r = Response::ok(body);
    r.etag = "\"v1\"";
    r.bytesPerSecond = 150'000;
    const QUuid id = startPartway("/span.bin", r, 10'000);
    m_manager->pause(id);
    const qint64 offset = m_manager->item(id)->bytesReceived;
    m_server->route("/span.bin", [body, offset](const TestHttpServer::Request& request) {
        Response answer = Response::ok(body);
        answer.etag = "\"v1\"";
        if (request.hasHeader("Range")) {
            answer.status = 206;
            answer.honourRanges = false;
            answer.body = payload(body.size() - offset, 7); // not the file's rest
            answer.extraHeaders.append({"Content-Range", "bytes " + QByteArray::number(offset) + '-'
                                                             + QByteArray::number(body.size() - 1) + '/'
                                                             + QByteArray::number(offset)});
        }
        return answer;
    });
    m_manager->resume(id);
    const FileDownloadItem done = waitForEnd(id);
    QCOMPARE(done.state.kind, Kind::finished);
    QCOMPARE(fileSha256(done.state.path), sha256(body));
    QVERIFY(!m_server->requests("/span.bin").last().hasHeader("Range"));
}

void FileDownloadManagerTests::changedFileOnResumeStartsOver()
{
    Response r = Response::ok(payload(100'000, 3));
    r.etag = "\"old\"";
    r.bytesPerSecond = 150'000;
    const QUuid id = startPartway("/report.pdf", r, 10'000);
    m_manager->pause(id);

    // The file changed on the server: If-Range no longer matches, the whole new file comes.
    const QByteArray fresh = payload(80'000, 4);
    Response changed = Response::ok(fresh);
    changed.etag = "\"new\"";
    m_server->route("/report.pdf", changed);
    m_manager->resume(id);
    const FileDownloadItem done = waitForEnd(id);
    QCOMPARE(fileSha256(done.state.path), sha256(fresh));
    QCOMPARE(m_server->requests("/report.pdf").last().header("If-Range"), QByteArray("\"old\""));

    // Without validators a pause keeps nothing, and resuming starts from zero.
    Response plain = Response::ok(payload(100'000, 5));
    plain.bytesPerSecond = 150'000;
    const QUuid second = startPartway("/plain.bin", plain, 10'000);
    m_manager->pause(second);
    QCOMPARE(m_manager->item(second)->state, FileDownloadItem::State::paused());
    plain.bytesPerSecond = 0;
    m_server->route("/plain.bin", plain);
    m_manager->resume(second);
    QCOMPARE(fileSha256(waitForEnd(second).state.path), sha256(plain.body));
    QVERIFY(!m_server->requests("/plain.bin").last().hasHeader("Range"));
}

void FileDownloadManagerTests::followsRedirects()
{
    const QByteArray body = payload(5000, 6);
    m_server->route("/real/setup.deb", Response::ok(body));
    m_server->route("/hop", Response::redirect(307, "/real/setup.deb"));
    m_server->route("/start.deb", Response::redirect(301, m_server->url("/hop").toEncoded()));
    QVERIFY(m_manager->enqueue(m_server->url("/start.deb")));
    const FileDownloadItem done = waitForEnd(newest());
    // Saved under the name of the link the user gave.
    QCOMPARE(done.state, FileDownloadItem::State::finished(folder() + QStringLiteral("/start.deb")));
    QCOMPARE(fileSha256(done.state.path), sha256(body));
}

void FileDownloadManagerTests::neverReplacesAnExistingFile()
{
    m_home->write("Downloads/photo.png", "mine");
    m_home->write("Downloads/photo-2.png", "mine too");
    m_server->route("/photo.png", Response::ok("server bytes", "image/png"));
    QVERIFY(m_manager->enqueue(m_server->url("/photo.png")));
    const FileDownloadItem first = waitForEnd(newest());
    QCOMPARE(first.state, FileDownloadItem::State::finished(folder() + QStringLiteral("/photo-3.png")));
    QVERIFY(m_manager->enqueue(m_server->url("/photo.png")));
    QCOMPARE(waitForEnd(newest()).state.path, folder() + QStringLiteral("/photo-4.png"));

    QFile mine(folder() + QStringLiteral("/photo.png"));
    QVERIFY(mine.open(QIODevice::ReadOnly));
    QCOMPARE(mine.readAll(), QByteArray("mine"));
    QCOMPARE(entries(folder()), (QStringList{"photo-2.png", "photo-3.png", "photo-4.png", "photo.png"}));

    // A link without a last path component is saved as "download".
    m_server->route("/", Response::ok("root"));
    QVERIFY(m_manager->enqueue(m_server->url("/")));
    QCOMPARE(waitForEnd(newest()).state.path, folder() + QStringLiteral("/download"));
    QVERIFY(m_manager->enqueue(m_server->url("/")));
    QCOMPARE(waitForEnd(newest()).state.path, folder() + QStringLiteral("/download-2"));
}

void FileDownloadManagerTests::unsafeNamesStayInsideFolder_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<std::optional<QString>>("given");
    QTest::addColumn<QString>("saved");
    using O = std::optional<QString>;
    QTest::newRow("given ../x") << "/a.bin" << O("../x") << ".._x";
    QTest::newRow("given absolute") << "/a.bin" << O("/tmp/evil") << "_tmp_evil";
    QTest::newRow("given ..") << "/a.bin" << O("..") << "download";
    QTest::newRow("given empty") << "/a.bin" << O("") << "download";
    QTest::newRow("encoded slash in link") << "/d/..%2F..%2Fevil.zip" << O() << ".._.._evil.zip";
}

void FileDownloadManagerTests::unsafeNamesStayInsideFolder()
{
    QFETCH(QString, path);
    QFETCH(std::optional<QString>, given);
    QFETCH(QString, saved);
    m_server->route(QUrl::fromPercentEncoding(path.toUtf8()), Response::ok("payload"));
    QUrl url = m_server->url("/");
    url.setPath(path, QUrl::StrictMode);
    QVERIFY(m_manager->enqueue(url, given));
    const FileDownloadItem done = waitForEnd(newest());
    QCOMPARE(done.state, FileDownloadItem::State::finished(folder() + QLatin1Char('/') + saved));
    QCOMPARE(entries(folder()), QStringList{saved});
    QCOMPARE(entries(m_home->home()), (QStringList{".cache", ".config", ".local", "Documents", "Downloads"}));
}

void FileDownloadManagerTests::errorStatusFailsAndKeepsNoFile_data()
{
    QTest::addColumn<Response>("response");
    QTest::addColumn<QString>("message");
    QTest::newRow("404") << Response::withStatus(404, "<html>not here</html>")
                         << "The server says the file is not there (HTTP 404). It may have been moved or removed, "
                            "or the link may be mistyped.";
    QTest::newRow("500") << Response::withStatus(500, "oops")
                         << "The server ran into a problem (HTTP 500). Nothing is wrong on this computer; try "
                            "again later.";
    QTest::newRow("redirect to 403") << Response::redirect(302, "/forbidden")
                                     << "The server refused to hand over the file (HTTP 403). It may need you to "
                                        "sign in, or the link may have expired.";
    QTest::newRow("418") << Response::withStatus(418, "teapot")
                         << "The server did not send the file (HTTP 418). Check that the link is right.";
}

void FileDownloadManagerTests::errorStatusFailsAndKeepsNoFile()
{
    QFETCH(Response, response);
    QFETCH(QString, message);
    m_server->route("/forbidden", Response::withStatus(403, "no"));
    m_server->route("/file.pdf", response);
    QVERIFY(m_manager->enqueue(m_server->url("/file.pdf")));
    const FileDownloadItem done = waitForEnd(newest());
    QCOMPARE(done.state, FileDownloadItem::State::failed(message));
    QTRY_COMPARE(entries(folder()), QStringList());
}

void FileDownloadManagerTests::brokenTransferFailsThenRetries()
{
    Response cut = Response::ok(payload(50'000, 7));
    cut.closeAfterBytes = 1000;
    m_server->route("/cut.iso", cut);
    QVERIFY(m_manager->enqueue(m_server->url("/cut.iso")));
    const QUuid id = newest();
    const FileDownloadItem failed = waitForEnd(id);
    QCOMPARE(failed.state.kind, Kind::failed);
    QCOMPARE(failed.state.message, QStringLiteral("1 of 50 KB arrived before the connection closed."));
    QCOMPARE(FileDownloadManager::cutShortMessage(5'700'000, 10'500'000),
             QStringLiteral("5.7 of 10.5 MB arrived before the connection closed."));
    QCOMPARE(FileDownloadManager::cutShortMessage(900'000, 1'200'000),
             QStringLiteral("900 KB of 1.2 MB arrived before the connection closed."));
    QTRY_COMPARE(entries(folder()), QStringList());

    m_manager->resume(id); // not paused: nothing happens
    m_manager->pause(id);  // no transfer: nothing happens
    QCOMPARE(m_manager->item(id)->state, failed.state);

    cut.closeAfterBytes = -1;
    m_server->route("/cut.iso", cut);
    m_manager->retry(id);
    QCOMPARE(m_manager->item(id)->state, FileDownloadItem::State::downloading());
    QCOMPARE(m_manager->item(id)->bytesReceived, qint64(0));
    QCOMPARE(fileSha256(waitForEnd(id).state.path), sha256(cut.body));
    QVERIFY(!m_server->requests("/cut.iso").last().hasHeader("Range"));
}

void FileDownloadManagerTests::savedFileFollowsTheUmask()
{
    m_home->write("Downloads/notes.txt", "kept");
    const QByteArray body = payload(70'000, 11);
    m_server->route("/notes.txt", Response::ok(body));
    QVERIFY(m_manager->enqueue(m_server->url("/notes.txt")));
    const FileDownloadItem done = waitForEnd(newest());
    QCOMPARE(done.state, FileDownloadItem::State::finished(folder() + QStringLiteral("/notes-2.txt")));
    QCOMPARE(fileSha256(done.state.path), sha256(body));
    QCOMPARE(entries(folder()), (QStringList{"notes-2.txt", "notes.txt"}));

    // Its mode follows the umask, as any file saved there does, not the
    // private mode of a working file.
    const mode_t before = ::umask(027);
    const auto restoreUmask = qScopeGuard([before] { ::umask(before); });
    QVERIFY(m_manager->enqueue(m_server->url("/notes.txt")));
    const FileDownloadItem again = waitForEnd(newest());
    QCOMPARE(again.state.kind, Kind::finished);
    struct stat info{};
    QCOMPARE(::stat(QFile::encodeName(again.state.path).constData(), &info), 0);
    QCOMPARE(info.st_mode & 07777, mode_t(0640));
}

void FileDownloadManagerTests::missingFolderIsCreated()
{
    // A fresh account has no download folder yet: it is made on the way.
    const QString missing = m_home->path() + QStringLiteral("/New/Downloads");
    m_manager->setDestinationProvider([missing] { return missing; });
    m_server->route("/x.zip", Response::ok("bytes"));
    QVERIFY(m_manager->enqueue(m_server->url("/x.zip")));
    const FileDownloadItem done = waitForEnd(newest());
    QCOMPARE(done.state, FileDownloadItem::State::finished(missing + QStringLiteral("/x.zip")));
    QCOMPARE(fileSha256(done.state.path), sha256("bytes"));

    // One that cannot be made is named, and says why nothing was saved.
    const QString blocked = m_home->write("Blocker", "a file, not a folder") + QStringLiteral("/Downloads");
    m_manager->setDestinationProvider([blocked] { return blocked; });
    m_server->route("/y.zip", Response::ok("bytes"));
    QVERIFY(m_manager->enqueue(m_server->url("/y.zip")));
    const FileDownloadItem failed = waitForEnd(newest());
    QCOMPARE(failed.state.kind, Kind::failed);
    QVERIFY2(failed.state.message.startsWith(
                 "Couldn't save to Downloads: the folder doesn't exist and couldn't be created."),
             qPrintable(failed.state.message));
}

void FileDownloadManagerTests::duplicateLinksAndActiveCount()
{
    Response slow = Response::ok(payload(60'000, 8));
    slow.etag = "\"e\"";
    slow.bytesPerSecond = 100'000;
    const QUuid first = startPartway("/a.mp4", slow, 0);
    const QUrl link = m_server->url("/a.mp4");
    QVERIFY(!m_manager->enqueue(link)); // already downloading
    QCOMPARE(m_manager->items().size(), 1);
    m_manager->pause(first);
    QCOMPARE(m_manager->activeItems(), 0);
    QVERIFY(m_manager->enqueue(link, QStringLiteral("copy.mp4"))); // the paused one does not block
    QCOMPARE(m_manager->items().size(), 2);
    QCOMPARE(m_manager->items().first().filename, QStringLiteral("copy.mp4"));
    QCOMPARE(m_manager->activeItems(), 1);
    m_manager->resume(first);
    QCOMPARE(m_manager->activeItems(), 2);
    waitForEnd(first);
    waitForEnd(newest());
    QCOMPARE(m_manager->activeItems(), 0);
    QCOMPARE(entries(folder()), (QStringList{"a.mp4", "copy.mp4"}));
}

void FileDownloadManagerTests::removeCancelsWithoutFailure()
{
    Response slow = Response::ok(payload(200'000, 9));
    slow.etag = "\"e\"";
    slow.bytesPerSecond = 50'000;
    const QUuid running = startPartway("/slow.bin", slow, 0);
    QVERIFY(m_manager->enqueue(m_server->url("/slow.bin"), QStringLiteral("other.bin")) == false);
    m_manager->remove(running);
    QVERIFY(m_manager->items().isEmpty());

    // A paused one takes its partial file with it.
    const QUuid paused = startPartway("/slow.bin", slow, 0);
    m_manager->pause(paused);
    QCOMPARE(partials().size(), 1);
    m_manager->remove(paused);
    QVERIFY(m_manager->items().isEmpty());
    QTRY_COMPARE(entries(folder()), QStringList());
}

void FileDownloadManagerTests::clearFinished()
{
    m_server->route("/ok.txt", Response::ok("fine"));
    m_server->route("/bad.txt", Response::withStatus(404));
    Response stalled = Response::ok("never");
    stalled.stall = TestHttpServer::Stall::beforeHeaders;
    m_server->route("/wait.txt", stalled);
    const QUuid keep = QUuid::createUuid();
    const QUuid other = QUuid::createUuid();
    QVERIFY(m_manager->enqueue(m_server->url("/ok.txt"), std::nullopt, keep));
    QVERIFY(m_manager->enqueue(m_server->url("/bad.txt"), std::nullopt, other));
    QVERIFY(m_manager->enqueue(m_server->url("/ok.txt?again"), QStringLiteral("loose.txt")));
    QVERIFY(m_manager->enqueue(m_server->url("/wait.txt"), std::nullopt, other));
    for (const auto& item : m_manager->items()) {
        if (item.filename != QStringLiteral("wait.txt"))
            waitForEnd(item.id);
    }
    m_manager->clearFinished(QSet<QUuid>{keep});
    QStringList left;
    for (const auto& item : m_manager->items())
        left << item.filename;
    QCOMPARE(left, (QStringList{"wait.txt", "ok.txt"}));
    m_manager->clearFinished(keep);
    QCOMPARE(m_manager->items().size(), 1);
    m_manager->clearFinished(QSet<QUuid>());
    QCOMPARE(m_manager->items().size(), 1); // still downloading
    QCOMPARE(m_manager->activeItems(), 1);
}

void FileDownloadManagerTests::progressAndSpeed()
{
    Response r = Response::ok(payload(100'000, 10));
    r.bytesPerSecond = 80'000;
    r.sendContentLength = false; // the size is not stated
    m_server->route("/stream.bin", r);
    QVERIFY(m_manager->enqueue(m_server->url("/stream.bin")));
    const QUuid id = newest();
    QTRY_VERIFY(m_manager->item(id)->bytesReceived > 0);
    QCOMPARE(m_manager->item(id)->bytesPerSecond, 0.0); // first sample
    QCOMPARE(m_manager->item(id)->totalBytes, qint64(0));
    QTRY_VERIFY_WITH_TIMEOUT(m_manager->item(id)->bytesPerSecond > 20'000, 3000);
    QVERIFY(m_manager->item(id)->bytesPerSecond < 400'000);
    const FileDownloadItem done = waitForEnd(id);
    QCOMPARE(done.state.kind, Kind::finished);
    QCOMPARE(done.bytesReceived, qint64(100'000));
    QCOMPARE(done.bytesPerSecond, 0.0);
}

// Stands in for the desktop's file manager on the session bus.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
public Q_SLOTS:
    void ShowItems(const QStringList& uris, const QString&) { shown += uris; }
};

// A file manager on the bus that cannot show anything, as a session
// without one answers.
class RefusingFileManager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    int asked = 0;
public Q_SLOTS:
    void ShowItems(const QStringList&, const QString&)
    {
        ++asked;
        sendErrorReply(QDBusError::NotSupported, QStringLiteral("cannot show items"));
    }
};

void FileDownloadManagerTests::revealWithNothingToShowItTellsWhereItIs()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        QSKIP("No D-Bus session bus (scripts/test runs the tests in one).");
    RefusingFileManager fileManager;
    QVERIFY(bus.registerObject("/org/freedesktop/FileManager1", &fileManager, QDBusConnection::ExportAllSlots));
    QTRY_VERIFY_WITH_TIMEOUT(bus.registerService("org.freedesktop.FileManager1"), 60000);
    auto unregister = qScopeGuard([&bus] {
        bus.unregisterService("org.freedesktop.FileManager1");
        bus.unregisterObject("/org/freedesktop/FileManager1");
        os::Desktop::setRevealFailureReporter({});
    });
    QStringList told;
    os::Desktop::setRevealFailureReporter([&told](const QString& sentence) { told << sentence; });

    m_server->route("/report.pdf", Response::ok("pdf"));
    QVERIFY(m_manager->enqueue(m_server->url("/report.pdf")));
    const FileDownloadItem done = waitForEnd(newest());
    // No file manager and, in this program, no handler for the folder
    // either: "Show" says so, and where the file is.
    m_manager->reveal(done.id);
    QTRY_COMPARE_WITH_TIMEOUT(told.size(), 1, 20000);
    QCOMPARE(fileManager.asked, 1);
    QCOMPARE(told.first(), QStringLiteral("No file manager is set up on this desktop, so “report.pdf” can't be "
                                          "shown. It is in the folder “%1”.")
                               .arg(QFileInfo(done.state.path).absolutePath()));
}

void FileDownloadManagerTests::revealAsksFileManager()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        QSKIP("No D-Bus session bus (scripts/test runs the tests in one).");
    FakeFileManager fileManager;
    QVERIFY(bus.registerObject("/org/freedesktop/FileManager1", &fileManager, QDBusConnection::ExportAllSlots));
    // Another test program on the shared session bus may hold the name for a moment.
    QTRY_VERIFY_WITH_TIMEOUT(bus.registerService("org.freedesktop.FileManager1"), 60000);
    m_server->route("/shown file.pdf", Response::ok("pdf"));
    QVERIFY(m_manager->enqueue(m_server->url("/shown file.pdf")));
    const FileDownloadItem done = waitForEnd(newest());
    m_manager->reveal(done.id);
    QTRY_COMPARE(fileManager.shown, QStringList{QUrl::fromLocalFile(done.state.path).toString(QUrl::FullyEncoded)});
    QVERIFY(fileManager.shown.first().endsWith("/Downloads/shown%20file.pdf"));
    bus.unregisterService("org.freedesktop.FileManager1");
    bus.unregisterObject("/org/freedesktop/FileManager1");
}


void FileDownloadManagerTests::webPageInsteadOfTheFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<bool>("kept");
    QTest::newRow("zip as a page") << "/archive.zip" << QByteArray("text/html; charset=utf-8") << false;
    QTest::newRow("pdf as xhtml") << "/paper.pdf" << QByteArray("application/xhtml+xml") << false;
    QTest::newRow("a page asked for") << "/saved.html" << QByteArray("text/html") << true;
}

void FileDownloadManagerTests::webPageInsteadOfTheFile()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, type);
    QFETCH(bool, kept);
    m_server->route(path, Response::ok("<html><body>Please sign in</body></html>", type));
    QVERIFY(m_manager->enqueue(m_server->url(path)));
    const FileDownloadItem done = waitForEnd(newest());
    if (kept) {
        QCOMPARE(done.state.kind, Kind::finished);
        return;
    }
    QCOMPARE(done.state, FileDownloadItem::State::failed("The server sent a web page instead of the file."));
    QTRY_COMPARE(entries(folder()), QStringList());
}

void FileDownloadManagerTests::droppedConnectionResumesOnRetry()
{
    Response cut = Response::ok(payload(80'000, 9));
    cut.etag = "\"v1\"";
    cut.closeAfterBytes = 30'000;
    m_server->route("/big.iso", cut);
    QVERIFY(m_manager->enqueue(m_server->url("/big.iso")));
    const QUuid id = newest();
    const FileDownloadItem failed = waitForEnd(id);
    QCOMPARE(failed.state.kind, Kind::failed);
    QCOMPARE(failed.state.message, QStringLiteral("30 of 80 KB arrived before the connection closed.\n\n"
                                                  "What arrived is kept: Retry continues from there."));
    QCOMPARE(failed.bytesReceived, qint64(30'000));
    QCOMPARE(partials().size(), 1); // what arrived is kept

    cut.closeAfterBytes = -1;
    m_server->route("/big.iso", cut);
    m_manager->retry(id);
    const FileDownloadItem done = waitForEnd(id);
    QCOMPARE(done.state.kind, Kind::finished);
    QCOMPARE(fileSha256(done.state.path), sha256(cut.body));
    const auto request = m_server->requests("/big.iso").last();
    QCOMPARE(request.header("Range"), QByteArray("bytes=30000-"));
    QCOMPARE(request.header("If-Range"), QByteArray("\"v1\""));

    // Without validators nothing is kept: a retry starts again.
    Response plain = Response::ok(payload(40'000, 3));
    plain.closeAfterBytes = 10'000;
    m_server->route("/plain.iso", plain);
    QVERIFY(m_manager->enqueue(m_server->url("/plain.iso")));
    QCOMPARE(waitForEnd(newest()).state.kind, Kind::failed);
    QTRY_COMPARE(partials(), QStringList());
    // A failed item cleared away takes its kept part with it.
    m_server->route("/big2.iso", [&] { Response r = cut; r.closeAfterBytes = 5'000; return r; }());
    QVERIFY(m_manager->enqueue(m_server->url("/big2.iso")));
    QCOMPARE(waitForEnd(newest()).state.kind, Kind::failed);
    QCOMPARE(partials().size(), 1);
    m_manager->clearFinished(QSet<QUuid>{});
    QTRY_COMPARE(partials(), QStringList());
}

void FileDownloadManagerTests::partialsLeftByACrashAreCleaned()
{
    // A partial file a crash left in the download folder goes once the
    // folder is downloaded to again; the user's own hidden files stay.
    m_manager.reset();
    const QString leftover = m_home->write("Downloads/.qor-crashed.download", "half a file");
    QFile old(leftover);
    QVERIFY(old.open(QIODevice::ReadWrite));
    QVERIFY(old.setFileTime(QDateTime::currentDateTimeUtc().addDays(-1), QFileDevice::FileModificationTime));
    old.close();
    m_home->write("Downloads/.notes", "mine");
    m_manager = std::make_unique<FileDownloadManager>();
    const QString f = folder();
    m_manager->setDestinationProvider([f] { return f; });
    m_server->route("/x.bin", Response::ok("bytes"));
    QVERIFY(m_manager->enqueue(m_server->url("/x.bin")));
    QCOMPARE(waitForEnd(newest()).state.kind, Kind::finished);
    QCOMPARE(entries(folder()), (QStringList{".notes", "x.bin"}));
}

void FileDownloadManagerTests::brokenConnectionsAreToldInSentences()
{
    // Nothing listens on the port: the sentence says so, not the network
    // library's words.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    QVERIFY(m_manager->enqueue(QUrl(QStringLiteral("http://127.0.0.1:%1/file.zip").arg(port))));
    const FileDownloadItem done = waitForEnd(newest());
    QCOMPARE(done.state, FileDownloadItem::State::failed(QStringLiteral(
                             "The server could not be reached: nothing answered at its address. Check the link, "
                             "or try again later.")));
    QTRY_COMPARE(entries(folder()), QStringList());
}

void FileDownloadManagerTests::stagedBesideTheDestination()
{
    // The home drive is full (the cache lies on a full drive); the file is
    // aimed at a roomy stick and grows there, beside where it lands, so
    // neither the home drive's room nor a second copy across drives matters.
    TestDrives drives(m_home->path());
    SKIP_WITHOUT_DRIVES(drives);
    QVERIFY(drives.fill());
    const QByteArray cache = qgetenv("XDG_CACHE_HOME");
    const auto restoreCache = qScopeGuard([cache] { qputenv("XDG_CACHE_HOME", cache); });
    qputenv("XDG_CACHE_HOME", QFile::encodeName(drives.path(TestDrives::Kind::full) + QStringLiteral("/cache")));
    m_manager = std::make_unique<FileDownloadManager>();
    const QString stick = drives.path(TestDrives::Kind::fat);
    m_manager->setDestinationProvider([stick] { return stick; });
    Response r = Response::ok(payload(400'000, 12));
    r.etag = "\"s\"";
    r.bytesPerSecond = 400'000;
    const QUuid id = startPartway("/disk.img", r, 40'000);
    QCOMPARE(partialsIn(stick).size(), 1);
    QCOMPARE(visible(stick), QStringList());
    // A pause keeps it there, and resuming continues it.
    m_manager->pause(id);
    QCOMPARE(partialsIn(stick).size(), 1);
    r.bytesPerSecond = 0;
    m_server->route("/disk.img", r);
    m_manager->resume(id);
    const FileDownloadItem done = waitForEnd(id);
    QCOMPARE(done.state, FileDownloadItem::State::finished(stick + QStringLiteral("/disk.img")));
    QCOMPARE(fileSha256(done.state.path), sha256(r.body));
    QVERIFY(m_server->requests("/disk.img").last().hasHeader("Range"));
    QCOMPARE(entries(stick), QStringList{"disk.img"});
    m_manager.reset(); // before the drives go
    m_manager = std::make_unique<FileDownloadManager>();
}

void FileDownloadManagerTests::downloadsOntoPluggedInDrives_data()
{
    QTest::addColumn<TestDrives::Kind>("drive");
    QTest::addColumn<QString>("given");
    QTest::addColumn<bool>("filled");
    QTest::addColumn<QString>("outcome"); // the name saved, or the failure
    using D = TestDrives::Kind;
    const struct {
        D drive;
        bool filled;
        const char* given;
        const char* outcome;
    } cases[] = {
        {D::fat, false, "a:b.bin", "a_b.bin"},
        {D::fat, false, "why?.bin", "why_.bin"},
        {D::fat, false, "Photo.png", "Photo-2.png"}, // "photo.png" is there: the same name on FAT
        // Formatted for Windows: names Windows opens, though ntfs-3g would take more.
        {D::ntfs, false, "a:b.bin", "a_b.bin"},
        {D::ntfs, false, "why?.bin", "why_.bin"},
        {D::ntfs, false, "nul.bin", "nul_.bin"},
        {D::ntfs, false, "Photo.png", "Photo-2.png"},
        {D::full, true, "a:b.bin", "Couldn't save to drive-full: The drive is full."},
        // The FUSE FAT driver says "Operation not permitted" when it is full.
        {D::fat, true, "a:b.bin", "Couldn't save to drive-fat: The drive is full."},
    };
    for (const auto& c : cases)
        QTest::addRow("%s%s %s", qPrintable(TestDrives::name(c.drive)), c.filled ? " filled" : "", c.given)
            << c.drive << QString::fromUtf8(c.given) << c.filled << QString::fromUtf8(c.outcome);
}

void FileDownloadManagerTests::downloadsOntoPluggedInDrives()
{
    QFETCH(TestDrives::Kind, drive);
    QFETCH(bool, filled);
    QFETCH(QString, given);
    QFETCH(QString, outcome);
    TestDrives drives(m_home->path());
    SKIP_WITHOUT_DRIVES(drives);
    const QString target = drives.path(drive);
    m_manager->setDestinationProvider([target] { return target; });
    QFile mine(target + QStringLiteral("/photo.png"));
    QVERIFY(mine.open(QIODevice::NewOnly));
    QVERIFY(mine.write("mine") == 4);
    mine.close();
    if (filled)
        QVERIFY(drives.fill(drive));
    const QByteArray body = payload(200'000, 3);
    m_server->route("/file", Response::ok(body));
    QVERIFY(m_manager->enqueue(m_server->url("/file"), given));
    const FileDownloadItem done = waitForEnd(newest());
    QStringList expected{QStringLiteral("photo.png")};
    if (filled) {
        QCOMPARE(done.state.kind, Kind::failed);
        QCOMPARE(done.state.message, outcome);
        QCOMPARE(done.shownName(), given);
        expected << QStringLiteral(".filler");
    } else {
        QCOMPARE(done.state, FileDownloadItem::State::finished(target + QLatin1Char('/') + outcome));
        QCOMPARE(fileSha256(done.state.path), sha256(body));
        QCOMPARE(done.shownName(), outcome); // the page shows the name written
        expected << outcome;
    }
    expected.sort();
    // Nothing else stays: the partial file is removed once its writer lets go.
    const auto landed = [&target] {
        QStringList names = QDir(target).entryList(QDir::Files | QDir::Hidden);
        names.sort();
        return names;
    };
    QTRY_COMPARE(landed(), expected);
    m_manager.reset(); // before the drives go
    m_manager = std::make_unique<FileDownloadManager>();
}

namespace {
// This process's resident memory in bytes.
qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}
} // namespace

// Serves `folder` from python's own HTTP server in a process of its own,
// so only the downloading side runs in this one. 0 when it did not start.
quint16 FileDownloadManagerTests::serveInOtherProcess(os::ChildProcess& server, const QString& folder)
{
    QTcpServer free;
    if (!free.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = free.serverPort();
    free.close();
    os::ChildSpec spec;
    spec.program = QStringLiteral("python3");
    spec.arguments = {QStringLiteral("-m"), QStringLiteral("http.server"), QStringLiteral("--bind"),
                      QStringLiteral("127.0.0.1"), QString::number(port), QStringLiteral("--directory"), folder};
    spec.deliverLines = false;
    if (server.start(spec) == 0)
        return 0;
    const bool up = QTest::qWaitFor(
        [port] {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            return socket.waitForConnected(200);
        },
        20000);
    return up ? port : 0;
}

void FileDownloadManagerTests::busyGuiThreadKeepsMemoryFlat()
{
    // While this thread is busy the network keeps arriving; what is not yet
    // written waits in a bounded buffer instead of piling up in memory. The
    // file comes from a server in another process, so only this side's
    // memory is measured.
    constexpr qint64 size = 192 * 1024 * 1024;
    const QString served = m_home->path() + QStringLiteral("/served");
    QVERIFY(QDir().mkpath(served));
    QFile file(served + QStringLiteral("/huge.bin"));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(size));
    file.close();
    os::ChildProcess server;
    const quint16 port = serveInOtherProcess(server, served);
    QVERIFY(port != 0);

    const qint64 before = residentBytes();
    QVERIFY(m_manager->enqueue(QUrl(QStringLiteral("http://127.0.0.1:%1/huge.bin").arg(port))));
    const QUuid id = newest();
    QTRY_VERIFY_WITH_TIMEOUT(m_manager->item(id)->bytesReceived > 0, 10000);
    QThread::sleep(3); // a long stall of the GUI thread, not a wait for a state
    const qint64 grown = residentBytes() - before;
    QVERIFY2(grown < 64 * 1024 * 1024, qPrintable(QStringLiteral("grew by %1 MB").arg(grown >> 20)));
    const FileDownloadItem done = waitForEnd(id, 120000);
    server.cancel();
    QCOMPARE(done.state.kind, Kind::finished);
    QCOMPARE(QFileInfo(done.state.path).size(), size);
    QTRY_VERIFY_WITH_TIMEOUT(!server.isRunning(), 10000);
}

namespace {
// Bytes this thread has handed to write(2) and its kin so far.
qint64 writtenByThisThread()
{
    QFile io(QStringLiteral("/proc/thread-self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}
} // namespace

void FileDownloadManagerTests::bytesAreWrittenOffTheGuiThread()
{
    // A slow or networked drive must not hold up the window: the file's
    // bytes are written on another thread than the one the window runs on.
    constexpr qint64 size = 32 * 1024 * 1024;
    const QString served = m_home->path() + QStringLiteral("/served");
    QVERIFY(QDir().mkpath(served));
    QFile file(served + QStringLiteral("/big.bin"));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(size));
    file.close();
    os::ChildProcess server;
    const quint16 port = serveInOtherProcess(server, served);
    QVERIFY(port != 0);
    if (writtenByThisThread() < 0)
        QSKIP("this kernel keeps no write counts per thread");

    const qint64 before = writtenByThisThread();
    QVERIFY(m_manager->enqueue(QUrl(QStringLiteral("http://127.0.0.1:%1/big.bin").arg(port))));
    const FileDownloadItem done = waitForEnd(newest(), 60000);
    const qint64 written = writtenByThisThread() - before;
    server.cancel();
    QCOMPARE(done.state.kind, Kind::finished);
    QCOMPARE(QFileInfo(done.state.path).size(), size);
    QVERIFY2(written < size / 16, qPrintable(QStringLiteral("the GUI thread wrote %1 bytes").arg(written)));
    QTRY_VERIFY_WITH_TIMEOUT(!server.isRunning(), 10000);
}

QTEST_GUILESS_MAIN(FileDownloadManagerTests)
#include "FileDownloadManagerTests.moc"
