// Times the Diff workspace's line comparison of two files, the way the page
// runs it: read both files as UTF-8, compare, count the changed lines.
// Usage: text_diff_bench <a> <b>; the last line of output is the wall time in
// seconds of one read-and-compare, after one untimed round: in the running
// application the libraries' symbols are long bound, so the first round's
// dynamic-linking cost is not part of what a user waits for.
#include "TextTools/LineDiff.h"
#include "TextTools/TextDocument.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

namespace {
std::optional<QString> readText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return TextDocument::decodeUtf8(file.readAll());
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: text_diff_bench <a> <b>\n");
        return 2;
    }
    const auto round = [&args]() -> std::optional<std::expected<QList<DiffLine>, LineDiff::DiffError>> {
        const std::optional<QString> a = readText(args[1]);
        const std::optional<QString> b = readText(args[2]);
        if (!a || !b)
            return std::nullopt;
        return LineDiff::diff(*a, *b);
    };
    if (!round()) {
        std::fprintf(stderr, "error: cannot read both files as UTF-8 text\n");
        return 1;
    }
    QElapsedTimer timer;
    timer.start();
    const auto compared = round();
    const qint64 nanoseconds = timer.nsecsElapsed();
    if (!compared)
        return 1;
    const auto& result = *compared;
    if (!result) {
        std::fprintf(stderr, "error: %s\n", qPrintable(result.error().message()));
        return 1;
    }
    std::printf("%lld entries, %lld changed lines\n", static_cast<long long>(result->size()),
                static_cast<long long>(LineDiff::changedLineCount(*result)));
    std::printf("%.6f\n", double(nanoseconds) / 1e9);
    return 0;
}
