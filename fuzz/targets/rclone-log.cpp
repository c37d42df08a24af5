// rclone's JSON log (`--use-json-log --stats`), read in chunks as it is written.
#include "Backup/Runs/BackupProgress.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString log = fuzz::text(data, size);
    const BackupProgress whole = BackupProgress{}.applyingText(log);
    // Applying the lines one by one gives what applying the chunk gives.
    BackupProgress stepwise;
    const QStringList lines = log.split(QLatin1Char('\n'));
    for (const QString& line : lines)
        stepwise = stepwise.applyingLine(line);
    FUZZ_CHECK(stepwise == whole);
    // A source folder the log's folder lines can name.
    RcloneLeftOut leftOut(QStringLiteral("/src"));
    for (const QString& line : lines) {
        rcloneWarning(line);
        leftOut.take(line);
        // A copied file is named, never empty.
        if (const auto copied = rcloneCopiedFile(line))
            FUZZ_CHECK(!copied->isEmpty());
    }
    // A sentence names what was left out, and never carries a quote or a
    // backslash from the log (the runner's reasons may not hold them).
    for (const std::optional<QString>& reason : {leftOut.caseTwinsReason(), leftOut.refusedNamesReason(),
                                                         leftOut.unreadableReason()}) {
        if (!reason)
            continue;
        FUZZ_CHECK(!reason->contains(QLatin1Char('"')) && !reason->contains(QLatin1Char('\\')));
    }
    whole.elapsedText();
    whole.remainingText();
    whole.filesText();
    whole.rateText();
    whole.filesPerSecondText();
    return 0;
}
