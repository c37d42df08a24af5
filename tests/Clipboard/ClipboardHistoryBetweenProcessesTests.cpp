// Copies made by other programs on a real X server reach the history. The
// test command starts Xvfb and names it in CORVANE_TEST_DISPLAY; without it
// the cases are skipped.
#include "Clipboard/ClipboardHistoryStore.h"
#include "Clipboard/ClipboardMonitor.h"
#include "Downloads/ClipboardDownloadWatcher.h"
#include "Downloads/FileDownloadManager.h"
#include "OS/Pasteboard.h"
#include "OS/StartupHold.h"
#include "TempHome.h"
#include "X11Clipboard.h"

#include <QElapsedTimer>
#include <QFile>
#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>


namespace {

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

Q_DECLARE_METATYPE(X11Clipboard::MisbehavingOwner::Behaviour)
Q_DECLARE_METATYPE(os::Pasteboard::ReadTimeouts)
Q_DECLARE_METATYPE(std::optional<os::Pasteboard::UnreadText>)

class ClipboardHistoryBetweenProcessesTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    // First: it needs the window's clipboard to have seen no change before.
    void silentCopyFoundAtStartIsTold();
    void capturesCopiesOfOtherPrograms();
    void copyFoundAtStartIsReadOnceReleased();
    void copiesWhoseTextCannotBeHadAreTold_data();
    void copiesWhoseTextCannotBeHadAreTold();

private:
    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<X11Clipboard::Copier> m_copier;
};

void ClipboardHistoryBetweenProcessesTests::init()
{
    X11_CLIPBOARD_SKIP_UNLESS_AVAILABLE();
    m_home = std::make_unique<TempHome>();
    m_copier = std::make_unique<X11Clipboard::Copier>();
}

void ClipboardHistoryBetweenProcessesTests::cleanup()
{
    m_copier.reset();
    m_home.reset();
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

    QVERIFY(m_copier->copyWithXclip("hello"));
    QElapsedTimer clock;
    clock.start();
    QTRY_COMPARE_WITH_TIMEOUT(newest(), QStringLiteral("hello"), 10000);
    const qint64 latency = clock.elapsed();
    qInfo("captured %lld ms after the copy", latency);
    const qsizetype afterHello = store.items().size();

    // Blank text adds nothing.
    const int before = pasteboard.changeCount();
    QVERIFY(m_copier->copyWithXclip("   \n"));
    QTRY_VERIFY_WITH_TIMEOUT(pasteboard.changeCount() > before && monitor.lastChangeCount() == pasteboard.changeCount(),
                             10000);
    QCOMPARE(store.items().size(), afterHello);

    // A, B, A gives three items.
    for (const QByteArray& text : {QByteArray("A"), QByteArray("B"), QByteArray("A")}) {
        const qsizetype count = store.items().size();
        QVERIFY(m_copier->copyWithXclip(text));
        QTRY_COMPARE_WITH_TIMEOUT(store.items().size(), count + 1, 10000);
    }
    QCOMPARE(store.items().at(0).text, QStringLiteral("A"));
    QCOMPARE(store.items().at(1).text, QStringLiteral("B"));
    QCOMPARE(store.items().at(2).text, QStringLiteral("A"));

    // A password manager's copy is seen as a change, but never captured nor written.
    const int beforeSecret = pasteboard.changeCount();
    const qsizetype count = store.items().size();
    QVERIFY(m_copier->copyAsSecret(QStringLiteral("correct horse battery staple")));
    QTRY_VERIFY_WITH_TIMEOUT(pasteboard.changeCount() > beforeSecret &&
                                 monitor.lastChangeCount() == pasteboard.changeCount(),
                             10000);
    QCOMPARE(store.items().size(), count);
    QVERIFY(!readFile(path).contains("correct horse"));

    // A link reaches both watchers from the one clipboard read.
    const QUrl link(QStringLiteral("http://127.0.0.1:9/files/setup.AppImage"));
    QVERIFY(m_copier->copyWithXclip(link.toString().toUtf8()));
    QTRY_COMPARE_WITH_TIMEOUT(newest(), link.toString(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(watcher.detectedURL(), std::optional<QUrl>(link), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(readFile(path).contains("setup.AppImage"), 10000);

    // Another program copies 10 MB of text: the history says so and keeps
    // nothing of it; only its size was read.
    const qsizetype beforeLarge = store.items().size();
    // xclip reads the text from a file, so this process does no copying work.
    const QString largeFile = m_home->write(QStringLiteral("large.txt"), QByteArray(10'000'000, 'z'));
    QProcess largeOwner;
    largeOwner.start(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"),
                                               QStringLiteral("clipboard"), QStringLiteral("-i"), largeFile});
    QVERIFY(largeOwner.waitForStarted(5000));
    // Reported, not checked: how late a 10 ms tick of this thread ran meanwhile.
    QElapsedTimer sinceTick;
    qint64 worstGap = 0;
    QTimer tick;
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        worstGap = std::max(worstGap, sinceTick.restart());
    });
    sinceTick.start();
    tick.start();
    QTRY_VERIFY_WITH_TIMEOUT(store.oversizedCopyBytes().value_or(0) > ClipboardHistoryStore::itemByteLimit, 20000);
    tick.stop();
    qInfo("a 10 MB copy of another program: longest gap between 10 ms ticks %lld ms", worstGap);
    QCOMPARE(store.items().size(), beforeLarge);
    QVERIFY(!pasteboard.string());
    QCOMPARE(pasteboard.oversizedTextBytes(), store.oversizedCopyBytes());
    // The next copy is taken as usual and ends the notice.
    QVERIFY(m_copier->copyWithXclip("after the large one"));
    QTRY_COMPARE_WITH_TIMEOUT(newest(), QStringLiteral("after the large one"), 10000);
    QVERIFY(!store.oversizedCopyBytes());
    largeOwner.kill();
    largeOwner.waitForFinished(5000);
}

// While the first window is being made, what another program left on the
// clipboard waits; it is read (once) when the hold ends.
void ClipboardHistoryBetweenProcessesTests::copyFoundAtStartIsReadOnceReleased()
{
    QVERIFY(m_copier->copyWithXclip("left before start"));
    QTRY_VERIFY_WITH_TIMEOUT(!QGuiApplication::clipboard()->ownsClipboard() &&
                                 QGuiApplication::clipboard()->text() == QStringLiteral("left before start"),
                             10000);
    os::StartupHold::hold();
    auto release = qScopeGuard([] { os::StartupHold::release(); });
    os::Pasteboard pasteboard;
    QCOMPARE(pasteboard.changeCount(), 0);
    QVERIFY(!pasteboard.string());
    release.dismiss();
    os::StartupHold::release();
    QTRY_COMPARE_WITH_TIMEOUT(pasteboard.string(), std::optional(QStringLiteral("left before start")), 10000);
    QCOMPARE(pasteboard.changeCount(), 1);
}

using Behaviour = X11Clipboard::MisbehavingOwner::Behaviour;
using Unread = os::Pasteboard::UnreadText;
using namespace std::chrono_literals;

// A program that offers text and then doesn't hand it over: the history
// keeps nothing and says why, once; the next copy is taken as usual.
void ClipboardHistoryBetweenProcessesTests::copiesWhoseTextCannotBeHadAreTold_data()
{
    QTest::addColumn<Behaviour>("behaviour");
    QTest::addColumn<os::Pasteboard::ReadTimeouts>("timeouts");
    QTest::addColumn<std::optional<Unread>>("unread");
    // Short waits where the owner never answers (had it answered late, the
    // outcome would be the same); the full ones where it must answer.
    const os::Pasteboard::ReadTimeouts quick{100ms, 30s};
    const os::Pasteboard::ReadTimeouts full;
    QTest::newRow("owner silent") << Behaviour::silent << quick << std::optional(Unread::noAnswer);
    QTest::newRow("text never sent") << Behaviour::textNeverSent << quick << std::optional(Unread::noAnswer);
    QTest::newRow("text refused") << Behaviour::textRefused << full << std::optional(Unread::refused);
    QTest::newRow("pieces stop") << Behaviour::piecesStop << quick << std::optional(Unread::noAnswer);
    // Each piece comes in time, the whole text never does.
    QTest::newRow("pieces trickle") << Behaviour::piecesTrickle << os::Pasteboard::ReadTimeouts{5s, 150ms}
                                    << std::optional(Unread::noAnswer);
    // Announced small, sent large: the size notice, not this one.
    QTest::newRow("pieces grow past the limit") << Behaviour::piecesGrow << full << std::optional<Unread>();
}

void ClipboardHistoryBetweenProcessesTests::copiesWhoseTextCannotBeHadAreTold()
{
    QFETCH(Behaviour, behaviour);
    QFETCH(os::Pasteboard::ReadTimeouts, timeouts);
    QFETCH(std::optional<Unread>, unread);
    ClipboardHistoryStore store(200, std::nullopt, false);
    os::Pasteboard pasteboard;
    pasteboard.setReadTimeouts(timeouts);
    ClipboardMonitor monitor(std::make_unique<GeneralPasteboardReading>(pasteboard), store, false);
    monitor.start();
    {
        X11Clipboard::MisbehavingOwner owner(behaviour);
        QVERIFY(owner.owns());
        QTRY_VERIFY_WITH_TIMEOUT(store.unreadableCopy() || store.oversizedCopyBytes(), 20000);
        QCOMPARE(store.unreadableCopy(), unread);
        QCOMPARE(pasteboard.unreadText(), unread);
        if (!unread)
            QVERIFY(store.oversizedCopyBytes().value_or(0) > ClipboardHistoryStore::itemByteLimit);
        QVERIFY(store.items().isEmpty());
        QVERIFY(!pasteboard.string());

        QVERIFY(m_copier->copyWithXclip("after"));
        QTRY_COMPARE_WITH_TIMEOUT(store.items().size(), 1, 10000);
        QCOMPARE(store.items().first().text, QStringLiteral("after"));
        QVERIFY(!store.unreadableCopy() && !store.oversizedCopyBytes());
    }
}

// The window starts while a program that won't answer holds the clipboard.
void ClipboardHistoryBetweenProcessesTests::silentCopyFoundAtStartIsTold()
{
    QSignalSpy seen(QGuiApplication::clipboard(), &QClipboard::dataChanged);
    X11Clipboard::MisbehavingOwner owner(Behaviour::silent);
    QVERIFY(owner.owns());
    // The window's clipboard has taken note of the new owner: what follows is the read at start.
    QTRY_VERIFY_WITH_TIMEOUT(seen.count() > 0, 10000);
    os::StartupHold::hold();
    auto release = qScopeGuard([] { os::StartupHold::release(); });
    os::Pasteboard pasteboard;
    pasteboard.setReadTimeouts({100ms, 30s});
    release.dismiss();
    os::StartupHold::release();
    QTRY_COMPARE_WITH_TIMEOUT(pasteboard.changeCount(), 1, 10000);
    QCOMPARE(pasteboard.unreadText(), std::optional(Unread::noAnswer));
    QVERIFY(pasteboard.types().isEmpty());
}

int main(int argc, char** argv)
{
    X11Clipboard::useTestDisplay();
    if (const int owner = X11Clipboard::ownerMain(argc, argv); owner >= 0)
        return owner;
    QGuiApplication app(argc, argv);
    ClipboardHistoryBetweenProcessesTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "ClipboardHistoryBetweenProcessesTests.moc"
