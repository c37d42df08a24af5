// One media download through the download queue (QueueViewModel running
// yt-dlp), with the settings a fresh home gives:
//   queue_bench <link> <folder>              runs it; prints the wall seconds
//   queue_bench --arguments <link> <folder>  prints yt-dlp's arguments for the
//                                            same request, one a line
#include "App/AppSettings.h"
#include "Downloads/QueueViewModel.h"
#include "Downloads/YTDLPArgumentBuilder.h"
#include "OS/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPointer>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    // The flag counts only with exactly four arguments; removing it leaves three, so link and
    // folder sit at 1 and 2 in both modes.
    const bool printArguments = args.size() == 4 && args[1] == QStringLiteral("--arguments");
    if (printArguments)
        args.removeAt(1);
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: queue_bench [--arguments] <link> <folder>\n");
        return 2;
    }
    const QString link = args[1];
    const QString folder = QDir(args[2]).absolutePath();

    os::UserDefaults defaults(os::UserDefaults::standardFilePath());
    AppSettings settings(defaults);
    QPointer<AppSettings> weakSettings(&settings);
    // Both modes build their request through this maker, which keeps the printed arguments
    // comparable with the timed run. The QPointer turns null if the settings are destroyed first.
    const QueueViewModel::RequestMaker maker = [weakSettings](const QUrl& url, const QString& destination) {
        return QueueViewModel::defaultRequest(url, destination, weakSettings.data());
    };

    // Returns before the folder setting is changed or a queue exists, so this mode starts no
    // download.
    if (printArguments) {
        for (const QString& argument : YTDLPArgumentBuilder().arguments(maker(QUrl(link), folder)))
            std::printf("%s\n", qPrintable(argument));
        return 0;
    }

    // enqueue is given no folder, so the destination has to be in the settings beforehand.
    settings.setDownloadFolderPath(folder);
    QueueViewModel queue(settings);
    // Reporting no browsers and ignoring requests to open a link keeps the desktop's browsers out
    // of the run.
    queue.setInstalledBrowsers([] { return QList<SignInBrowser>{}; });
    queue.setOpenURL([](const QUrl&, std::optional<SignInBrowser>) {});

    int status = 1;
    QElapsedTimer clock;
    // Changes while the item is still active are ignored. The first inactive state ends the run:
    // completed prints the time and sets status to 0, while any other prints its message and
    // leaves status at 1.
    QObject::connect(&queue, &QueueViewModel::itemsChanged, &app, [&] {
        if (queue.items().isEmpty() || queue.items().first().state.isActive())
            return;
        const DownloadItem& item = queue.items().first();
        if (item.state.kind == DownloadItemState::Kind::completed) {
            std::printf("%.4f\n", double(clock.nsecsElapsed()) / 1e9);
            status = 0;
        } else {
            std::fprintf(stderr, "download did not complete: %s\n", qPrintable(item.state.message));
        }
        app.quit();
    });
    clock.start();
    queue.enqueue(link, maker);
    app.exec();
    return status;
}
