#include "Shell/CorvaneApp.h"
#include "Backup/Runs/BackupCommandLine.h"
#include "BuildConfig.h"
#include "OS/SingleInstance.h"
#include "OS/StartupHeap.h"
#include "OS/TerminationSignals.h"
#include "Backup/Model/BackupJobListLock.h"
#include "ImageTools/LoadedImage.h"
#include "SharedUI/QORType.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QMessageBox>
#include <QScopeGuard>
#include <QThreadPool>
#include <QTimer>

#include <fontconfig/fontconfig.h>

#include <cstdio>
#include <future>
#include <memory>

namespace {

// How long a window waits for a --backup- verb that is changing the job list,
// and so how long a second launch may have to wait for that window.
constexpr int kJobListWaitMs = 30000;

// Waits for the job list to be free. A second launch meanwhile is held, not
// answered: it hears "shown" once the window is up.
bool waitForJobListAnswering(os::SingleInstance& instance)
{
    // Free, as nearly always: the window starts listening once it is up.
    if (BackupJobListLock::waitUntilFree(0))
        return true;
    instance.listenForShowRequests({});
    QElapsedTimer waited;
    waited.start();
    while (!BackupJobListLock::waitUntilFree(0)) {
        if (waited.elapsed() >= kJobListWaitMs)
            return false;
        QEventLoop pause;
        QTimer::singleShot(100, &pause, &QEventLoop::quit);
        pause.exec();
    }
    return true;
}

// A second launch: the open window is asked to come forward. Where it is
// open in another session this launch can't show it, and says so, on the
// terminal and, with `display`, in a message box.
int answerSecondLaunch(bool display)
{
    switch (os::SingleInstance::askHolderToShowWindowWhileHeld(os::SingleInstance::defaultLockPath(),
                                                              kJobListWaitMs + 10000)) {
    case os::SingleInstance::ShowAnswer::shown:
        return 0;
    case os::SingleInstance::ShowAnswer::elsewhere: {
        const QString text = QStringLiteral("Corvane is already open in another session.");
        const QString detail =
            QStringLiteral("Switch to that session to use it, or quit it there first: one window serves every session.");
        std::fprintf(stderr, "%s %s\n", qPrintable(text), qPrintable(detail));
        if (display) {
            CorvaneApp::applyLook();
            QMessageBox box(QMessageBox::Information, QString::fromUtf8(build::productName), text, QMessageBox::Ok);
            box.setInformativeText(detail);
            box.exec();
        }
        return 1;
    }
    case os::SingleInstance::ShowAnswer::none:
        break;
    }
    std::fputs("Corvane is already running, but its window didn't answer. Quit it and try again.\n", stderr);
    return 1;
}

// Whether Qt will find a display to open windows on; without one the
// application object can't be made.
bool hasDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

} // namespace

int main(int argc, char* argv[])
{
    QStringList arguments;
    arguments.reserve(argc);
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    // The command line runs with no display, so it is decided before any
    // GUI object exists.
    if (BackupCommandLine::isBackupInvocation(arguments)) {
        QCoreApplication app(argc, argv);
        BackupCommandLine::runAndExit(arguments);
    }

    // The heap grows by some 3 MB while the first window is built; its pages
    // are mapped in on another thread (below) rather than faulted in one by
    // one on this one. The window lets the rest go once it is up.
    const auto startupHeap = os::StartupHeap::reserve(4 << 20);
    // On X11 the window's pixels go to the server as plain image requests,
    // not through a shared-memory segment: with shared memory every repaint
    // of a region shown before waits for a server round trip, which wakes
    // two threads each time a reading in the status bar changes. Costs about
    // 3 MB of memory; the user's own setting is kept.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", "1");
    // Work for the first window that can start before the application object
    // exists runs on a thread of its own while the display connection is set
    // up. First the font configuration (the desktop's rules and its font
    // cache) is read, so the font list the window's first text needs is then
    // built from it in a moment. Then, once the application object exists, the
    // session bus is connected (socket, authentication, greeting): the menu bar
    // and the accessibility bridge that the window's first label or accessible
    // name brings each ask the bus a question before the window can be shown,
    // and find the connection open. Without a bus the attempt fails there.
    std::promise<void> applicationMade;
    std::future<void> earlyWork =
        std::async(std::launch::async, [made = applicationMade.get_future()] {
            FcInit();
            made.wait();
            (void)QDBusConnection::sessionBus();
        });
    // One window per user: a second launch brings the open one forward, or
    // waits for one that is still starting. Finding the lock's folder and
    // taking the lock (which writes its file and flushes it to disk) happen on
    // a thread of their own meanwhile, and the answer is read before anything
    // else is done. That thread first maps in the heap the window is about to
    // be built in, which it has time for.
    std::unique_ptr<os::SingleInstance> instance;
    std::future<bool> lockTaken = std::async(std::launch::async, [&instance, startupHeap] {
        startupHeap.mapIn();
        instance = std::make_unique<os::SingleInstance>();
        return instance->acquire();
    });
    // Without a display (a terminal of another login, say) only a second
    // launch has anything to say; the first one's display error follows.
    if (!hasDisplay()) {
        lockTaken.wait();
        if (!instance || !instance->isHeld()) {
            QCoreApplication core(argc, argv);
            applicationMade.set_value();
            earlyWork.wait();
            return answerSecondLaunch(false);
        }
    }
    QApplication app(argc, argv);
    applicationMade.set_value();
    // Over before the application object goes, whichever way this returns.
    const auto earlyWorkOver = qScopeGuard([&earlyWork] { earlyWork.wait(); });
    // The desktop's font list is built the first time any text is measured,
    // and so is the list of faces standing in for the kit's face where it
    // lacks a character. A worker builds both while the window is being put
    // together, so the window's first text finds them ready or nearly so
    // (both are shared and guarded; a reader on the GUI thread waits only
    // for the rest). Measuring here warms only the shared lists: the faces
    // themselves are loaded once per thread.
    QThreadPool::globalInstance()->start([] {
        (void)QFontDatabase::families();
        const QFontMetricsF metrics(QORType::body());
        (void)metrics.height();
        (void)metrics.horizontalAdvance(QStringLiteral("Corvane"));
    });
    QApplication::setApplicationName(QString::fromUtf8(build::productName));
    QApplication::setApplicationVersion(QString::fromUtf8(build::version));
    QApplication::setDesktopFileName(QString::fromUtf8(build::bundleIdentifier));
    // Image decoding's memory limit is process-wide: one value, before any reader runs.
    LoadedImage::applyDecodingLimit();
    if (!lockTaken.get())
        return answerSecondLaunch(true);
    // A --backup- verb that is changing the saved job list finishes first, so
    // the window never reads a half-made change or saves its older copy over it.
    if (!waitForJobListAnswering(*instance))
        std::fputs("A backup command is still changing the job list; backups may show it once it has finished.\n",
                   stderr);
    // Logout sends SIGTERM: quit in order, so running conversions stop their
    // ffmpeg and remove their working files.
    os::handleTerminationSignals();
    CorvaneApp corvane(std::move(instance));
    corvane.showMainWindow();
    return app.exec();
}
