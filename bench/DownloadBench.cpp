// One direct download through FileDownloadManager, as the Downloads page
// starts it: download_bench <link> <folder> <file name>
// Prints the saved path, then the wall seconds from enqueue to finished.
#include "Downloads/FileDownloadManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTextStream>
#include <QUrl>

#include <cstdio>

// Exits with 0 only once the download has finished, 2 on a wrong argument count, and 1 when the
// link is refused or the download fails.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: download_bench <link> <folder> <file name>\n");
        return 2;
    }
    const QUrl link(args[1]);
    const QString folder = QDir(args[2]).absolutePath();

    FileDownloadManager manager;
    manager.setDestinationProvider([folder] { return folder; });

    // The stream buffers its text, which reaches stdout at the latest when the stream is destroyed
    // as main returns.
    QTextStream out(stdout);
    int status = 1;
    QElapsedTimer clock;
    // Connected before enqueue so that no early change is missed; states other than finished and
    // failed fall through and keep the loop waiting.
    QObject::connect(&manager, &FileDownloadManager::itemsChanged, &app, [&] {
        if (manager.items().isEmpty())
            return;
        const FileDownloadItem& item = manager.items().first();
        if (item.state.is(FileDownloadItem::State::Kind::finished)) {
            const double seconds = double(clock.nsecsElapsed()) / 1e9;
            out << item.state.path << '\n' << QString::number(seconds, 'f', 4) << '\n';
            status = 0;
            app.quit();
        } else if (item.state.is(FileDownloadItem::State::Kind::failed)) {
            std::fprintf(stderr, "download failed: %s\n", qPrintable(item.state.message));
            app.quit();
        }
    });
    // Started before enqueue, so the time spent taking the link counts too; 2,500,000,000 ns
    // prints as 2.5000.
    clock.start();
    if (!manager.enqueue(link, args[3])) {
        std::fprintf(stderr, "the link was not taken\n");
        return 1;
    }
    app.exec();
    return status;
}
