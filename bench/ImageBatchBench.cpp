// Resizes every image of a folder to fit 1920 × 1920 px through the image
// batch, exactly as the Image Utilities page does (decode once, then export
// with the same options), and prints the wall-clock seconds on its last line.
//
// Build and run (the benchmark script does this beside `convert -resize`):
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BUILD_BENCH=ON -DCORVANE_BUILD_TESTS=OFF
//   cmake --build build-bench --target image_batch_bench
//   build-bench/bench/image_batch_bench <input folder> <output folder>
// The output folder must exist and should be empty: existing files are skipped, never replaced.
#include "ImageTools/ImageBatch.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        err << "usage: image_batch_bench <input folder> <output folder>\n";
        return 2;
    }
    const QDir input(args[1]);
    QStringList files;
    for (const QString& name : input.entryList(QDir::Files, QDir::Name))
        files << input.filePath(name);
    if (files.isEmpty() || !QDir(args[2]).exists()) {
        err << "the input folder holds no files, or the output folder does not exist\n";
        return 2;
    }

    ImageBatch batch;
    ImageTransformOptions options;
    options.resize = ResizeMode::fitWithin(1920, 1920);
    batch.setOptions(options);

    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QObject::connect(&batch, &ImageBatch::added, &loop, &QEventLoop::quit);
    batch.add(files);
    loop.exec();
    const double loaded = clock.elapsed() / 1000.0;
    QObject::connect(&batch, &ImageBatch::reportChanged, &loop, &QEventLoop::quit);
    batch.exportTo(args[2]);
    loop.exec();
    const double total = clock.elapsed() / 1000.0;

    const auto report = batch.lastReport().value_or(ImageExportReport{});
    out << "images: " << batch.items().size() << ", exported " << report.exported.size() << ", skipped "
        << report.skipped.size() << ", failed " << report.failed.size() << "\n";
    out << "decode: " << QString::number(loaded, 'f', 2) << " s, resize and encode: "
        << QString::number(total - loaded, 'f', 2) << " s\n";
    out << QString::number(total, 'f', 3) << "\n";
    return report.failed.isEmpty() ? 0 : 1;
}
