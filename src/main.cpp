#include "App/UI/CorvaneApp.h"
#include "Backup/Runs/BackupCommandLine.h"
#include "BuildConfig.h"

#include <QApplication>
#include <QCoreApplication>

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

    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(build::productName));
    QApplication::setApplicationVersion(QString::fromUtf8(build::version));
    QApplication::setDesktopFileName(QString::fromUtf8(build::bundleIdentifier));
    CorvaneApp corvane;
    corvane.showMainWindow();
    return app.exec();
}
