// The windowed application as it starts: what it sets up in order, when it
// shows its sheets, and the workspace keys through its real menus.
#include "Shell/AppMenus.h"
#include "App/AppSettings.h"
#include "Shell/CorvaneApp.h"
#include "App/WorkspaceRouter.h"
#include "OS/Paths.h"
#include "OS/SingleInstance.h"
#include "OS/StartupHeap.h"
#include "OS/ChildProcess.h"
#include "OS/UserDefaults.h"
#include "SharedUI/QORAppearance.h"
#include "TempHome.h"
#include "Tools/ToolSetupModel.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QTest>

#include <algorithm>
#include <functional>

namespace {

QDialog* shownSheet(QWidget* window, const QString& title)
{
    for (QDialog* dialog : window->findChildren<QDialog*>()) {
        if (dialog->windowTitle() == title && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

} // namespace

class ShellAppTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startUpOrderAndSheets()
    {
        QVERIFY(QApplication::quitOnLastWindowClosed());
        // As the program does before anything else.
        (void)os::StartupHeap::reserve(256 << 10);
        QVERIFY(os::StartupHeap::isHeld());
        m_app = std::make_unique<CorvaneApp>();
        // Set up when made: the quit guard owns closing, the appearance
        // default is stored once and applied, and no window exists yet.
        QVERIFY(!QApplication::quitOnLastWindowClosed());
        QCOMPARE(os::UserDefaults::standard().string("appearance"), std::optional<QString>("dark"));
        QCOMPARE(os::UserDefaults::standard().integerValue("appearanceDefaultGeneration"), std::optional<qint64>(1));
        QCOMPARE(QORAppearanceState::instance().colorScheme(), QORColorScheme::dark);
        for (QWidget* w : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<QMainWindow*>(w));

        // No tool is started before the first window has been drawn; their
        // versions come once it has.
        ToolSetupModel& tools = ToolSetupModel::shared();
        QCoreApplication::processEvents();
        QVERIFY(tools.findChildren<os::ChildProcess*>().isEmpty());
        m_app->showMainWindow();
        QMainWindow* window = m_app->mainWindow();
        QVERIFY(window->isVisible());
        // Nor is the tray icon made before then: with no tray here, its menu
        // joins the window's menu bar once the window has been drawn.
        const auto statusMenus = [window] {
            const QList<QAction*> menus = window->menuBar()->actions();
            return std::count_if(menus.begin(), menus.end(),
                                 [](const QAction* menu) { return menu->text() == QStringLiteral("Status"); });
        };
        QCOMPARE(statusMenus(), 0);
        QVERIFY(os::StartupHeap::isHeld());
        QTRY_COMPARE_WITH_TIMEOUT(statusMenus(), 1, 30000);
        // The heap set aside for the first window is let go once it is drawn.
        QVERIFY(!os::StartupHeap::isHeld());
        QTRY_VERIFY_WITH_TIMEOUT(!tools.versionOf(QStringLiteral("rclone")).isEmpty(), 30000);
        QCOMPARE(window->windowTitle(), QStringLiteral("Corvane Beta"));
        // The window holds the lock and answers a second launch.
        QVERIFY(QFileInfo::exists(os::SingleInstance::socketPath(os::SingleInstance::defaultLockPath())));

        // The tool-setup sheet waits for the policy, then shows once.
        AppSettings& settings = m_app->settings();
        QTest::qWait(50);
        QVERIFY(!shownSheet(window, "Set Up Tools"));
        settings.setPolicyAccepted(true);
        QTRY_VERIFY(shownSheet(window, "Set Up Tools"));
        shownSheet(window, "Set Up Tools")->reject();
        QTRY_VERIFY(settings.toolSetupPromptDone());
        settings.setMenuBarShowsCPU(false); // any change asks again
        QTest::qWait(50);
        QVERIFY(!shownSheet(window, "Set Up Tools"));
    }

    void theFirstWindowLoadsNoModuleLibrary()
    {
        QVERIFY(m_app);
        QVERIFY(m_app->mainWindow()->isVisible());
        // The libraries only some pages need are opened with their module on
        // first use, never while the window starts.
        QFile maps(QStringLiteral("/proc/self/maps"));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        for (const char* library : {"libtesseract", "liblept", "libheif", "libx265", "libZXing", "libcorvane-",
                                    "libqpdf", "libQt6Pdf", "libpulse", "libtag", "libexif", "libsecret",
                                    "libQt6Network", "libgssapi_krb5", "libkrb5"})
            QVERIFY2(!mapped.contains(library), library);
        // Nor does the application's icon load every image-format plugin.
        for (const char* plugin : {"imageformats/libqtiff", "imageformats/libqwebp", "imageformats/libqgif"})
            QVERIFY2(!mapped.contains(plugin), plugin);
    }

    void workspaceKeysThroughTheMenus()
    {
        QVERIFY(m_app);
        QMainWindow* window = m_app->mainWindow();
        QApplication::setActiveWindow(window);
        QVERIFY(QTest::qWaitForWindowActive(window));
        WorkspaceRouter& router = WorkspaceRouter::shared();
        const auto& entries = WorkspaceMenuCommands::entries();
        QCOMPARE(entries.size(), 8);
        for (int i = entries.size() - 1; i >= 0; --i) {
            QTest::keyClick(window, Qt::Key(Qt::Key_1 + i), Qt::ControlModifier);
            QTRY_COMPARE(router.selectedWorkspaceID(), QString::fromUtf8(entries[i].workspaceID));
        }
        QVERIFY(!router.isPaletteOpen());
        QTest::keyClick(window, Qt::Key_K, Qt::ControlModifier);
        QTRY_VERIFY(router.isPaletteOpen());
        router.setPaletteOpen(false);
    }

    void aSettingThatCantBeSavedIsTold()
    {
        QVERIFY(m_app);
        // The settings folder turns into a file: nothing can be written.
        const QString folder = os::Paths::defaultsFolder();
        // Earlier writes (the page chosen by the test before) land first: one
        // caught by the broken folder would be told before these.
        QVERIFY(os::UserDefaults::standard().waitForPendingWrites());
        QCoreApplication::processEvents();
        QTRY_VERIFY(QDir(folder).removeRecursively());
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        m_app->settings().setMenuBarShowsRAM(false);
        m_app->settings().setMenuBarShowsDisk(false);
        QMessageBox* notice = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((notice = m_app->mainWindow()->findChild<QMessageBox*>()) && notice->isVisible(),
                                 60000);
        QVERIFY(notice->text().startsWith(QString::fromUtf8("Couldn't save the setting “menuBarShowsRAM”")));
        // The second change may have gone in a write of its own: it is told
        // (and left out, one notice at a time) before the notice closes, so
        // it can't open over a later test's window.
        QVERIFY(!os::UserDefaults::standard().waitForPendingWrites());
        QCoreApplication::processEvents();
        QCOMPARE(m_app->mainWindow()->findChildren<QMessageBox*>().size(), 1); // one at a time
        notice->close();
        QFile::remove(folder);
    }

    void infoWindowsOpenOverTheMainWindow()
    {
        QVERIFY(m_app);
        QMainWindow* window = m_app->mainWindow();
        window->move(300, 200);
        QTRY_COMPARE(window->pos(), QPoint(300, 200));
        const QPoint centre = window->frameGeometry().center();
        const auto topLevel = [](const QString& title) -> QWidget* {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (w->windowTitle() == title && w->isVisible())
                    return w;
            }
            return nullptr;
        };
        m_app->showSettings(QStringLiteral("tools"));
        m_app->showHelp();
        m_app->showLegal();
        for (const QString& title : {QStringLiteral("Settings"), QStringLiteral("Corvane Help"),
                                     QStringLiteral("Corvane \u2014 Legal")}) {
            QWidget* shown = nullptr;
            QTRY_VERIFY2((shown = topLevel(title)), qPrintable(title));
            const QPoint offset = shown->frameGeometry().center() - centre;
            QVERIFY2(offset.manhattanLength() <= 4, qPrintable(QStringLiteral("%1 is %2,%3 off centre")
                                                                    .arg(title)
                                                                    .arg(offset.x())
                                                                    .arg(offset.y())));
            shown->close();
        }
    }

    // Help, Settings, Legal and About close from the keyboard as well as
    // from the window's own button.
    void secondaryWindowsCloseFromTheKeyboard()
    {
        QVERIFY(m_app);
        const auto topLevel = [](const QString& title) -> QWidget* {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (w->windowTitle() == title && w->isVisible())
                    return w;
            }
            return nullptr;
        };
        const std::pair<QString, std::function<void()>> windows[] = {
            {QStringLiteral("Settings"), [this] { m_app->showSettings(); }},
            {QStringLiteral("Corvane Help"), [this] { m_app->showHelp(); }},
            {QStringLiteral("Corvane \u2014 Legal"), [this] { m_app->showLegal(); }},
            {QStringLiteral("About Corvane"), [this] { m_app->showAbout(); }},
        };
        for (const auto& [title, open] : windows) {
            for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
                open();
                QWidget* shown = nullptr;
                QTRY_VERIFY2((shown = topLevel(title)), qPrintable(title));
                QVERIFY(QTest::qWaitForWindowActive(shown));
                QTest::keySequence(shown, keys);
                QTRY_VERIFY2(!shown->isVisible(),
                             qPrintable(QStringLiteral("%1 stays open after %2").arg(title, keys.toString())));
            }
        }
    }

    // A moved or resized main window is stored, so the next start opens it
    // there (where it still fits the screen).
    void mainWindowRemembersItsPlace()
    {
        QVERIFY(m_app);
        QMainWindow* window = m_app->mainWindow();
        window->setGeometry(250, 150, 1000, 700);
        const auto stored = [] {
            QList<int> values;
            for (const QVariant& v :
                 os::UserDefaults::standard().array(QStringLiteral("shell.mainWindowGeometry")).value_or(QVariantList()))
                values << v.toInt();
            return values;
        };
        QTRY_COMPARE(stored(), (QList<int>{250, 150, 1000, 700}));
    }

    void cleanupTestCase() { m_app.reset(); }

private:
    TempHome m_home;
    std::unique_ptr<CorvaneApp> m_app;
};

QTEST_MAIN(ShellAppTests)
#include "ShellAppTests.moc"
