// pdf_merge_bench <out.pdf> <in1.pdf> …
// Merges the inputs the way the PDF Utilities page does: the workspace takes
// every file in, then saves the whole working document. Prints the wall
// seconds of that work on its last line.
#include "PdfTools/PDFWorkspace.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTextStream>
#include <QUrl>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: pdf_merge_bench <out.pdf> <in1.pdf> …\n");
        return 2;
    }
    QList<QUrl> inputs;
    for (const QString& path : args.mid(1))
        inputs.append(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
    const QUrl output = QUrl::fromLocalFile(QFileInfo(args.first()).absoluteFilePath());

    PDFWorkspace workspace;
    QElapsedTimer clock;
    int status = 0;
    clock.start();
    workspace.addPDFs(inputs, [&](qint64 added) {
        if (added != inputs.size()) {
            std::fprintf(stderr, "only %lld of %lld files could be added\n", qlonglong(added),
                         qlonglong(inputs.size()));
            status = 1;
            app.quit();
            return;
        }
        workspace.save(output, [&](bool written) {
            if (!written) {
                std::fprintf(stderr, "%s\n", qPrintable(workspace.lastMessage().value_or(QString())));
                status = 1;
            }
            app.quit();
        });
    });
    app.exec();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    if (status == 0) {
        std::fprintf(stderr, "%s (%lld pages)\n", qPrintable(workspace.lastMessage().value_or(QString())),
                     qlonglong(workspace.pages().size()));
        std::printf("%.3f\n", seconds);
    }
    return status;
}
