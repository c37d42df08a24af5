// Copies made by other programs on a real X server. The test command starts
// Xvfb and names it in CORVANE_TEST_DISPLAY; without it the cases are skipped.
#include "Downloads/ClipboardDownloadWatcher.h"
#include "Downloads/FileDownloadManager.h"
#include "OS/Pasteboard.h"
#include "X11Clipboard.h"

#include <QGuiApplication>
#include <QTest>

#include <memory>


class ClipboardBetweenProcessesTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void noticesLinkCopiedByAnotherProgram();

private:
    std::unique_ptr<X11Clipboard::Copier> m_copier;
};

void ClipboardBetweenProcessesTests::init()
{
    X11_CLIPBOARD_SKIP_UNLESS_AVAILABLE();
    m_copier = std::make_unique<X11Clipboard::Copier>();
}

void ClipboardBetweenProcessesTests::cleanup()
{
    m_copier.reset();
}

void ClipboardBetweenProcessesTests::noticesLinkCopiedByAnotherProgram()
{
    FileDownloadManager files;
    os::Pasteboard pasteboard;
    ClipboardDownloadWatcher watcher(&pasteboard, &files);
    watcher.start(0.1);

    const QUrl link(QStringLiteral("http://127.0.0.1:9/files/setup.AppImage"));
    QVERIFY(m_copier->copyWithXclip("  " + link.toString().toUtf8() + "\n"));
    QTRY_COMPARE_WITH_TIMEOUT(watcher.detectedURL(), std::optional<QUrl>(link), 10000);

    // A password manager's copy is seen as a change but never read, and the offer stays.
    const int before = pasteboard.changeCount();
    QVERIFY(m_copier->copyAsSecret(QStringLiteral("http://127.0.0.1:9/secret.zip")));
    QTRY_VERIFY_WITH_TIMEOUT(pasteboard.changeCount() > before, 10000);
    QVERIFY(pasteboard.types().contains(QString::fromLatin1(os::Pasteboard::passwordManagerHintType)));
    QVERIFY(pasteboard.isConcealedOrTransient());
    QTest::qWait(300); // a few polls
    QCOMPARE(watcher.detectedURL(), std::optional<QUrl>(link));

    const QUrl next(QStringLiteral("https://127.0.0.1:9/b.tar.xz"));
    QVERIFY(m_copier->copyWithXclip(next.toString().toUtf8()));
    QTRY_COMPARE_WITH_TIMEOUT(watcher.detectedURL(), std::optional<QUrl>(next), 10000);
}

int main(int argc, char** argv)
{
    X11Clipboard::useTestDisplay();
    if (const int owner = X11Clipboard::ownerMain(argc, argv); owner >= 0)
        return owner;
    QGuiApplication app(argc, argv);
    ClipboardBetweenProcessesTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "ClipboardBetweenProcessesTests.moc"
