// Copies made by other programs on a real X server reach the history. The
// test command starts Xvfb and names it in CORVANE_TEST_DISPLAY; without it
// the cases are skipped.
#include "Clipboard/ClipboardHistoryStore.h"
#include "Clipboard/ClipboardMonitor.h"
#include "Downloads/ClipboardDownloadWatcher.h"
#include "Downloads/FileDownloadManager.h"
#include "OS/Pasteboard.h"
#include "TempHome.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <cstdio>
#include <cstring>

namespace {

const char* const kOwnClipboard = "--own-clipboard";

// Helper mode: owns the clipboard with `text` marked as a secret, as a
// password manager does, until it is stopped.
int ownClipboard(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    auto* data = new QMimeData;
    data->setText(QString::fromLocal8Bit(argv[2]));
    data->setData(QString::fromLatin1(os::Pasteboard::passwordManagerHintType), "secret");
    QGuiApplication::clipboard()->setMimeData(data);
    QCoreApplication::processEvents();
    std::puts("ready");
    std::fflush(stdout);
    return app.exec();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class ClipboardHistoryBetweenProcessesTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void capturesCopiesOfOtherPrograms();

private:
    // `printf text | xclip -selection clipboard`: xclip serves the copy in the background.
    bool copyWithXclip(const QByteArray& text);
    bool copyAsSecret(const QString& text);

    std::unique_ptr<TempHome> m_home;
    QList<QProcess*> m_children;
};

void ClipboardHistoryBetweenProcessesTests::init()
{
    if (qEnvironmentVariableIsEmpty("CORVANE_TEST_DISPLAY"))
        QSKIP("CORVANE_TEST_DISPLAY is not set: copying between programs needs a real X server "
              "(scripts/test starts Xvfb for it).");
    if (QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty())
        QSKIP("xclip is not installed (scripts/install-deps installs it).");
    m_home = std::make_unique<TempHome>();
}

void ClipboardHistoryBetweenProcessesTests::cleanup()
{
    for (QProcess* child : std::as_const(m_children)) {
        child->kill();
        child->waitForFinished(3000);
        delete child;
    }
    m_children.clear();
    m_home.reset();
}

bool ClipboardHistoryBetweenProcessesTests::copyWithXclip(const QByteArray& text)
{
    auto* xclip = new QProcess;
    m_children.append(xclip);
    xclip->start(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"),
                                           QStringLiteral("clipboard"), QStringLiteral("-i")});
    if (!xclip->waitForStarted(5000))
        return false;
    xclip->write(text);
    xclip->closeWriteChannel();
    return true;
}

bool ClipboardHistoryBetweenProcessesTests::copyAsSecret(const QString& text)
{
    auto* owner = new QProcess;
    m_children.append(owner);
    owner->start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kOwnClipboard), text});
    return owner->waitForStarted(5000) && QTest::qWaitFor([owner] { return owner->canReadLine(); }, 10000);
}

void ClipboardHistoryBetweenProcessesTests::capturesCopiesOfOtherPrograms()
{
    const QString path = *ClipboardHistoryStore::defaultPersistencePath();
    ClipboardHistoryStore store(200, path, true);
    os::Pasteboard pasteboard;
    // One clipboard reader feeds both the history and the link watcher.
    ClipboardMonitor monitor(std::make_unique<GeneralPasteboardReading>(pasteboard), store, false);
    FileDownloadManager files;
    ClipboardDownloadWatcher watcher(&pasteboard, &files);
    monitor.start();
    watcher.start(1.0);

    auto newest = [&store] { return store.items().isEmpty() ? QString() : store.items().first().text; };

    QVERIFY(copyWithXclip("hello"));
    QElapsedTimer clock;
    clock.start();
    QTRY_COMPARE_WITH_TIMEOUT(newest(), QStringLiteral("hello"), 10000);
    const qint64 latency = clock.elapsed();
    qInfo("captured %lld ms after the copy", latency);
    const qsizetype afterHello = store.items().size();

    // Blank text adds nothing.
    const int before = pasteboard.changeCount();
    QVERIFY(copyWithXclip("   \n"));
    QTRY_VERIFY_WITH_TIMEOUT(pasteboard.changeCount() > before && monitor.lastChangeCount() == pasteboard.changeCount(),
                             10000);
    QCOMPARE(store.items().size(), afterHello);

    // A, B, A gives three items.
    for (const QByteArray& text : {QByteArray("A"), QByteArray("B"), QByteArray("A")}) {
        const qsizetype count = store.items().size();
        QVERIFY(copyWithXclip(text));
        QTRY_COMPARE_WITH_TIMEOUT(store.items().size(), count + 1, 10000);
    }
    QCOMPARE(store.items().at(0).text, QStringLiteral("A"));
    QCOMPARE(store.items().at(1).text, QStringLiteral("B"));
    QCOMPARE(store.items().at(2).text, QStringLiteral("A"));

    // A password manager's copy is seen as a change, but never captured nor written.
    const int beforeSecret = pasteboard.changeCount();
    const qsizetype count = store.items().size();
    QVERIFY(copyAsSecret(QStringLiteral("correct horse battery staple")));
    QTRY_VERIFY_WITH_TIMEOUT(pasteboard.changeCount() > beforeSecret &&
                                 monitor.lastChangeCount() == pasteboard.changeCount(),
                             10000);
    QCOMPARE(store.items().size(), count);
    QVERIFY(!readFile(path).contains("correct horse"));

    // A link reaches both watchers from the one clipboard read.
    const QUrl link(QStringLiteral("http://127.0.0.1:9/files/setup.AppImage"));
    QVERIFY(copyWithXclip(link.toString().toUtf8()));
    QTRY_COMPARE_WITH_TIMEOUT(newest(), link.toString(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(watcher.detectedURL(), std::optional<QUrl>(link), 10000);
    QVERIFY(readFile(path).contains("setup.AppImage"));
}

int main(int argc, char** argv)
{
    const QByteArray display = qgetenv("CORVANE_TEST_DISPLAY");
    if (!display.isEmpty()) {
        qputenv("DISPLAY", display);
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    if (argc == 3 && std::strcmp(argv[1], kOwnClipboard) == 0)
        return ownClipboard(argc, argv);
    QGuiApplication app(argc, argv);
    ClipboardHistoryBetweenProcessesTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "ClipboardHistoryBetweenProcessesTests.moc"
