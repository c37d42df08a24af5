// convert_bench <input> <output folder> [target]
// Converts one file through the application's conversion queue (default
// target mp4H264) and prints the wall seconds from Convert to the finished,
// moved output on its last line. The output lands in <output folder>: the
// queue writes beside its source, so the source is linked there first.
#include "Media/MediaConvertModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: convert_bench <input> <output folder> [mp3|m4a|mp4H264|mp4HEVC|gif]\n");
        return 2;
    }
    const QFileInfo input(args.at(1));
    const QString folder = QDir(args.at(2)).absolutePath();
    QDir().mkpath(folder);
    const QString source = folder + QLatin1Char('/') + input.fileName();
    if (!QFileInfo::exists(source) && !QFile::link(input.absoluteFilePath(), source)) {
        std::fprintf(stderr, "cannot link the input into %s\n", qPrintable(folder));
        return 1;
    }
    MediaTarget target = MediaTarget::mp4H264;
    if (args.size() > 3) {
        const auto chosen = os::fromRawValue<MediaTarget>(args.at(3));
        if (!chosen) {
            std::fprintf(stderr, "unknown target %s\n", qPrintable(args.at(3)));
            return 2;
        }
        target = *chosen;
    }

    MediaConvertModel model;
    model.setTarget(target);
    QElapsedTimer clock;
    int status = 1;
    const QUuid token = model.beginReading();
    QObject::connect(&model, &MediaConvertModel::changed, &app, [&] {
        if (clock.isValid() || model.hasPendingReads() || model.jobs().isEmpty())
            return;
        clock.start();
        model.convertAll();
    });
    QObject::connect(&model, &MediaConvertModel::changed, &app, [&] {
        if (!clock.isValid() || model.isConverting() || model.jobs().isEmpty())
            return;
        const auto& job = model.jobs().first();
        if (job.state.kind == MediaConvertModel::State::Kind::done) {
            std::printf("output %s\n", qPrintable(job.state.result.outputPath));
            status = 0;
        } else if (job.state.kind == MediaConvertModel::State::Kind::failed) {
            std::fprintf(stderr, "failed: %s\n", qPrintable(job.state.message));
        } else {
            return;
        }
        std::printf("%.3f\n", double(clock.nsecsElapsed()) / 1e9);
        std::fflush(stdout);
        QTimer::singleShot(0, &app, [&app, status] { app.exit(status); });
    });
    model.add({source}, token);
    return app.exec();
}
