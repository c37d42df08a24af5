// live_idle_bench <seconds>: the Live page listening to a silent default
// output. Prints the process's own CPU use over the measured seconds (after a
// short settling time) as a percentage of one core on its last line. On
// silence no whisper-cli runs, so this is the capture, chunking and page alone.
#include "Speech/LiveSubtitleSession.h"
#include "Speech/UI/LiveSubtitlesView.h"
#include "Tools/ModelsFolder.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// utime + stime of this process, all threads, in seconds.
double cpuSeconds()
{
    std::ifstream in("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long long utime = 0, stime = 0;
    // After the command name the state is field 3; utime and stime are 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoll(field);
        if (i == 15)
            stime = std::stoll(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;

    // The session only needs a model to be there; silence never reaches it.
    if (WhisperModel::installed().isEmpty()) {
        const QString folder = ModelsFolder::current() + QStringLiteral("/whisper");
        QDir().mkpath(folder);
        QFile model(folder + QStringLiteral("/ggml-base.bin"));
        if (!model.open(QIODevice::WriteOnly) || model.write("placeholder") < 0) {
            std::fprintf(stderr, "could not place a model file\n");
            return 1;
        }
    }

    LiveSubtitleSession& session = LiveSubtitleSession::shared();
    LiveSubtitlesView page(session);
    page.resize(1180, 760);
    page.show();
    session.start();
    // The sound server is asked on a worker; wait for its answer (it gives up by itself after 3 s).
    QElapsedTimer connecting;
    connecting.start();
    while (session.isStarting() && connecting.elapsed() < 10'000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    if (!session.isRunning()) {
        std::fprintf(stderr, "%s\n", qPrintable(session.errorMessage().value_or(QStringLiteral("did not start"))));
        return 1;
    }

    double cpuStart = 0;
    QElapsedTimer wall;
    QTimer::singleShot(2000, &app, [&] {
        cpuStart = cpuSeconds();
        wall.start();
        QTimer::singleShot(seconds * 1000, &app, [&] {
            const double cpu = cpuSeconds() - cpuStart;
            const double elapsed = double(wall.elapsed()) / 1000.0;
            session.stop();
            std::printf("silent_chunks %d\n", session.silentChunks());
            std::printf("%.4f\n", 100.0 * cpu / elapsed);
            app.quit();
        });
    });
    return app.exec();
}
