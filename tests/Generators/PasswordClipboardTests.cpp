// The password Copy on a real X server: the content carries both secret marks,
// another program can paste it, and the clipboard history records nothing.
#include "Clipboard/ClipboardHistoryStore.h"
#include "Clipboard/ClipboardMonitor.h"
#include "Generators/PasswordGeneratorState.h"
#include "Generators/UI/PasswordGeneratorView.h"
#include "OS/Pasteboard.h"
#include "TempHome.h"

#include "X11Clipboard.h"
#include <QApplication>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

class PasswordClipboardTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void copyIsConcealed();

private:
    // Runs xclip to read the clipboard; the event loop keeps serving it meanwhile.
    QString xclipOut(const QStringList& arguments);
};

void PasswordClipboardTests::init()
{
    X11_CLIPBOARD_SKIP_UNLESS_AVAILABLE();
}

QString PasswordClipboardTests::xclipOut(const QStringList& arguments)
{
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), QStringList{QStringLiteral("-o"), QStringLiteral("-selection"),
                                                     QStringLiteral("clipboard")} + arguments);
    if (!QTest::qWaitFor([&xclip] { return xclip.state() == QProcess::NotRunning; }, 15000)) {
        xclip.kill();
        xclip.waitForFinished(3000);
        return {};
    }
    return QString::fromUtf8(xclip.readAllStandardOutput());
}

void PasswordClipboardTests::copyIsConcealed()
{
    TempHome home;
    ClipboardHistoryStore store(200, std::nullopt, false);
    os::Pasteboard& pasteboard = os::Pasteboard::general();
    ClipboardMonitor monitor(std::make_unique<GeneralPasteboardReading>(pasteboard), store, false);
    monitor.start();
    QTRY_COMPARE(monitor.lastChangeCount(), pasteboard.changeCount());
    const qsizetype before = store.items().size();

    PasswordGeneratorState state;
    PasswordGeneratorView view(state);
    view.show();
    QTRY_COMPARE(state.password().size(), 20);
    const int count = pasteboard.changeCount();
    view.findChild<QPushButton*>(QStringLiteral("copyPassword"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(pasteboard.changeCount() > count, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(monitor.lastChangeCount(), pasteboard.changeCount(), 10000);

    const QString targets = xclipOut({QStringLiteral("-t"), QStringLiteral("TARGETS")});
    QVERIFY2(targets.contains(QStringLiteral("org.nspasteboard.ConcealedType")), qPrintable(targets));
    QVERIFY2(targets.contains(QStringLiteral("x-kde-passwordManagerHint")), qPrintable(targets));
    QCOMPARE(xclipOut({QStringLiteral("-t"), QStringLiteral("x-kde-passwordManagerHint")}), QStringLiteral("secret"));
    QCOMPARE(xclipOut({}), state.password());
    QCOMPARE(store.items().size(), before);
}

int main(int argc, char** argv)
{
    X11Clipboard::useTestDisplay();
    QApplication app(argc, argv);
    PasswordClipboardTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "PasswordClipboardTests.moc"
