/*
 * Prepares the stored settings when the application object is built, and creates the main window
 * and the instance lock only when they are first needed. Repeated calls to showMainWindow() reuse
 * both and just bring the window to the front.
 */
#include "App/UI/CorvaneApp.h"

#include "App/AppSettings.h"
#include "BuildConfig.h"
#include "OS/SingleInstance.h"
#include "OS/UserDefaults.h"

#include <QApplication>
#include <QMainWindow>
#include <QTimer>

CorvaneApp::CorvaneApp()
{
    auto& defaults = os::UserDefaults::standard();
    AppSettings::migrateLegacyDefaults(nullptr, defaults, QString::fromUtf8(build::bundleIdentifier));
    AppSettings::applyAppearanceDefault(defaults);
    // Work that must wait until the event loop turns.
    QTimer::singleShot(0, this, &CorvaneApp::runStartupTask);
}

// Defined here because the unique_ptr members need the complete types to delete them. Members are
// destroyed in reverse order of declaration, so the window goes before the lock.
CorvaneApp::~CorvaneApp() = default;

AppSettings& CorvaneApp::settings() const
{
    return AppSettings::shared();
}

void CorvaneApp::runStartupTask()
{
}

QMainWindow* CorvaneApp::mainWindow()
{
    if (!m_mainWindow) {
        m_mainWindow = std::make_unique<QMainWindow>();
        m_mainWindow->setWindowTitle(QStringLiteral("%1 Beta").arg(QString::fromUtf8(build::productName)));
        m_mainWindow->resize(1180, 760);
        m_mainWindow->setMinimumSize(900, 600);
    }
    return m_mainWindow.get();
}

void CorvaneApp::showMainWindow()
{
    // The command line asks this lock whether the window is open.
    if (!m_instance) {
        m_instance = std::make_unique<os::SingleInstance>();
        m_instance->acquire();
    }
    QMainWindow* window = mainWindow();
    window->show();
    window->raise();
    window->activateWindow();
}
