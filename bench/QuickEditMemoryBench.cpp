// Peak memory of Quick Edit editing one large picture: the document makes
// each edit exactly as the page asks for it (large pictures on a worker),
// waiting for one to land before asking for the next. Prints the peak
// resident set in MB after the picture is made and after the whole
// sequence, and the picture's own size, on its last line:
// "<peak with the picture> <peak after the sequence> <picture MB>".
//
//   quick_edit_memory_bench <side> [sequence]
// sequence "crop" (the default): move, Delete, Crop, Resize back to the
// full size, Undo ×3. Sequence "whole": select all, Copy, Delete, Paste,
// Crop to a corner, Resize to the full size, Undo ×4, Redo ×4.
#include "ImageTools/QuickEditDocument.h"

#include <QCoreApplication>
#include <QFile>
#include <QTest>
#include <QTextStream>

namespace {
double peakMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1000.0;
    }
    return -1;
}

void settle(QuickEditDocument& doc)
{
    while (doc.isEditing() || doc.isBusy())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // Pages of replaced pictures are given back on a worker.
    QTest::qWait(200);
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const QStringList args = app.arguments();
    const qint64 side = args.size() > 1 ? args[1].toLongLong() : 12000;
    const QString sequence = args.size() > 2 ? args[2] : QStringLiteral("crop");
    if (side < 100 || (sequence != QLatin1String("crop") && sequence != QLatin1String("whole"))) {
        QTextStream(stderr) << "usage: quick_edit_memory_bench <side ≥ 100> [crop|whole]\n";
        return 2;
    }

    QuickEditDocument doc(QuickEditCanvas(side, side, {200, 120, 40, 255}), std::nullopt);
    const double withPicture = peakMegabytes();
    const qint64 tenth = side / 10;
    if (sequence == QLatin1String("crop")) {
        doc.setSelection(PixelRect{tenth, tenth, 4 * tenth, 3 * tenth});
        doc.moveSelection(tenth / 2, tenth / 3);
        settle(doc);
        doc.deleteSelection();
        settle(doc);
        doc.setSelection(PixelRect{0, 0, side - tenth, side - tenth});
        doc.cropToSelection();
        settle(doc);
        doc.resizeCanvas({side, side});
        settle(doc);
        for (int i = 0; i < 3; ++i) {
            doc.undo();
            settle(doc);
        }
    } else {
        doc.setSelection(PixelRect{0, 0, side, side});
        doc.copySelection();
        settle(doc);
        doc.deleteSelection();
        settle(doc);
        doc.paste();
        settle(doc);
        doc.setSelection(PixelRect{0, 0, tenth, tenth});
        doc.cropToSelection();
        settle(doc);
        doc.resizeCanvas({side, side});
        settle(doc);
        for (int i = 0; i < 4; ++i) {
            doc.undo();
            settle(doc);
        }
        for (int i = 0; i < 4; ++i) {
            doc.redo();
            settle(doc);
        }
    }
    out << withPicture << ' ' << peakMegabytes() << ' ' << double(side * side * 4) / 1e6 << '\n';
    return 0;
}
