#include "Shell/CorvaneApp.h"
#include "SharedUI/QORControlStyle.h"

#include <QApplication>
#include <QFile>
#include <QMainWindow>
#include <QMenuBar>
#include <QTest>

// Its own program: a test before it that opened an image would leave the
// plugins loaded.
class ShellPluginTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The window's icon and its menu bar are made from PNG files. Read
    // without a named format, each would open every image-format plugin and
    // the libraries behind them, and the idle window would carry them all.
    void windowFurnitureOpensNoImagePlugin()
    {
        QORControlStyle::install();
        const QIcon icon = CorvaneApp::applicationIcon();
        QVERIFY(!icon.pixmap(256).isNull());
        QVERIFY(!icon.pixmap(16).isNull());
        QMainWindow window;
        window.menuBar()->addMenu(QStringLiteral("File"));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QFile maps(QStringLiteral("/proc/self/maps"));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        QVERIFY2(!mapped.contains("/imageformats/"), "an image-format plugin was opened");
    }
};

QTEST_MAIN(ShellPluginTests)
#include "ShellPluginTests.moc"
