// Copies made by other programs on a real X server. The test command starts
// Xvfb and names it in CORVANE_TEST_DISPLAY; without it the cases are skipped.
#include "Downloads/ClipboardDownloadWatcher.h"
#include "Downloads/FileDownloadManager.h"
#include "OS/Pasteboard.h"

#include <QClipboard>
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

} // namespace

class ClipboardBetweenProcessesTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void noticesLinkCopiedByAnotherProgram();

private:
    // Each starts another program that owns the clipboard until the test ends.
    QProcess* copyWithXclip(const QString& text);
    QProcess* copyAsSecret(const QString& text);

    QList<QProcess*> m_children;
};

void ClipboardBetweenProcessesTests::init()
{
    if (qEnvironmentVariableIsEmpty("CORVANE_TEST_DISPLAY"))
        QSKIP("CORVANE_TEST_DISPLAY is not set: copying between programs needs a real X server "
              "(scripts/test starts Xvfb for it).");
    if (QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty())
        QSKIP("xclip is not installed (scripts/install-deps installs it).");
}

void ClipboardBetweenProcessesTests::cleanup()
{
    for (QProcess* child : std::as_const(m_children)) {
        child->kill();
        child->waitForFinished(3000);
        delete child;
    }
    m_children.clear();
}

QProcess* ClipboardBetweenProcessesTests::copyWithXclip(const QString& text)
{
    auto* xclip = new QProcess;
    m_children.append(xclip);
    // -quiet keeps it in the foreground, serving the clipboard until it is stopped.
    xclip->start(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"),
                                           QStringLiteral("clipboard"), QStringLiteral("-i")});
    if (!xclip->waitForStarted(5000))
        return nullptr;
    xclip->write(text.toUtf8());
    xclip->closeWriteChannel();
    return xclip;
}

QProcess* ClipboardBetweenProcessesTests::copyAsSecret(const QString& text)
{
    auto* owner = new QProcess;
    m_children.append(owner);
    owner->start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kOwnClipboard), text});
    if (!owner->waitForStarted(5000) || !QTest::qWaitFor([owner] { return owner->canReadLine(); }, 10000))
        return nullptr;
    return owner;
}

void ClipboardBetweenProcessesTests::noticesLinkCopiedByAnotherProgram()
{
    FileDownloadManager files;
    os::Pasteboard pasteboard;
    ClipboardDownloadWatcher watcher(&pasteboard, &files);
    watcher.start(0.1);

    const QUrl link(QStringLiteral("http://127.0.0.1:9/files/setup.AppImage"));
    QVERIFY(copyWithXclip(QStringLiteral("  ") + link.toString() + QStringLiteral("\n")));
    QTRY_COMPARE_WITH_TIMEOUT(watcher.detectedURL(), std::optional<QUrl>(link), 10000);

    // A password manager's copy is seen as a change but never read, and the offer stays.
    const int before = pasteboard.changeCount();
    QVERIFY(copyAsSecret(QStringLiteral("http://127.0.0.1:9/secret.zip")));
    QTRY_VERIFY_WITH_TIMEOUT(pasteboard.changeCount() > before, 10000);
    QVERIFY(pasteboard.types().contains(QString::fromLatin1(os::Pasteboard::passwordManagerHintType)));
    QVERIFY(pasteboard.isConcealedOrTransient());
    QTest::qWait(300); // a few polls
    QCOMPARE(watcher.detectedURL(), std::optional<QUrl>(link));

    const QUrl next(QStringLiteral("https://127.0.0.1:9/b.tar.xz"));
    QVERIFY(copyWithXclip(next.toString()));
    QTRY_COMPARE_WITH_TIMEOUT(watcher.detectedURL(), std::optional<QUrl>(next), 10000);
}

int main(int argc, char** argv)
{
    const QByteArray display = qgetenv("CORVANE_TEST_DISPLAY");
    if (!display.isEmpty()) {
        qputenv("DISPLAY", display);
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen"); // the cases skip; no display is needed
    }
    if (argc == 3 && std::strcmp(argv[1], kOwnClipboard) == 0)
        return ownClipboard(argc, argv);
    QGuiApplication app(argc, argv);
    ClipboardBetweenProcessesTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "ClipboardBetweenProcessesTests.moc"
