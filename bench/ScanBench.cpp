// One source scan through BackupScanRunner with the built-in skip list, as
// the backup source card starts it: scan_bench <folder>
// Prints the included file count and bytes, then the wall seconds.
#include "Backup/Sources/BackupScan.h"
#include "Backup/Sources/BackupScanRunner.h"
#include "Backup/Sources/BackupSkipList.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: scan_bench <folder>\n");
        return 2;
    }
    const QString root = QDir(args[1]).absolutePath();
    const QStringList rules = BackupScan::rules(BackupSkipList::defaultListText());

    BackupScanRunner runner;
    int status = 1;
    QElapsedTimer clock;
    QObject::connect(&runner, &BackupScanRunner::finished, &app, [&](const BackupScan& scan) {
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        std::printf("%lld files\n%lld bytes\n%lld skipped\n%.4f\n", static_cast<long long>(scan.includedFiles),
                    static_cast<long long>(scan.includedBytes), static_cast<long long>(scan.excludedFiles),
                    seconds);
        status = 0;
        app.quit();
    });
    QObject::connect(&runner, &BackupScanRunner::stalled, &app, [&] {
        std::fprintf(stderr, "the scan stalled\n");
        app.quit();
    });
    clock.start();
    runner.start(root, {}, rules);
    app.exec();
    return status;
}
