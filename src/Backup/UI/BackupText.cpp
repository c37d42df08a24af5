/*
 * Turns backup records into short phrases for display. Each function tests the special cases
 * first, such as a missing value or a skipped run, and falls through to a plain count or name.
 * They share no state, and the two summaries of files and bytes end in the same helper so that
 * they read alike.
 */
#include "Backup/UI/BackupText.h"

#include "App/Format/QORFormat.h"
#include "Backup/Model/BackupJob.h"
#include "Backup/Model/BackupOutcome.h"
#include "Backup/Sources/BackupByteFormat.h"

namespace BackupText {
namespace {

QString filesAndBytes(qint64 files, qint64 bytes)
{
    return QORFormat::count(files) + QStringLiteral(" files \u00B7 ")
        + BackupByteFormat::format(bytes, BackupByteFormat::Units::any);
}

} // namespace

QString expectationSummary(const std::optional<BackupExpectation>& expectation)
{
    if (!expectation)
        return QStringLiteral("not measured yet");
    return filesAndBytes(expectation->files, expectation->bytes);
}

QString outcomeSummary(const std::optional<BackupOutcome>& outcome)
{
    if (!outcome)
        return QStringLiteral("\u2014");
    // Tested before the counts, since a skipped run with zero counts would otherwise read as one
    // that found nothing to send.
    if (outcome->skipped.value_or(false))
        return QStringLiteral("skipped \u2014 another backup was running");
    if (outcome->filesTransferred == 0 && outcome->bytesTransferred == 0) {
        // Two zeros mean "nothing" only if the run says its counts were recorded; an unset flag is
        // taken as not recorded.
        return outcome->countsRecorded.value_or(false)
            ? QStringLiteral("nothing \u2014 everything was already there")
            : QStringLiteral("not recorded");
    }
    return filesAndBytes(outcome->filesTransferred, outcome->bytesTransferred);
}

QString skipRuleSummary(const BackupJob& job)
{
    if (!job.excludePatterns)
        return QStringLiteral("shared skip list");
    // Blank lines and # comments don't count: "*.tmp", "  " and " # cache" give 1. A list that is
    // present but empty gives 0, which differs from having no list at all.
    qsizetype rules = 0;
    for (const QString& entry : *job.excludePatterns) {
        const QString trimmed = trimBlanks(entry);
        if (!trimmed.isEmpty() && !trimmed.startsWith(QLatin1Char('#')))
            ++rules;
    }
    if (rules == 0)
        return QStringLiteral("no skip rules");
    if (rules == 1)
        return QStringLiteral("1 skip rule");
    return QORFormat::count(rules) + QStringLiteral(" skip rules");
}

QString accountLabel(const QString& label, const QString& providerName, bool bare)
{
    // A label equal to the provider's name tells nothing new: " SFTP " for SFTP becomes "SFTP
    // account", or "SFTP" when bare.
    const QString trimmed = trimBlanks(label);
    if (!trimmed.isEmpty() && trimmed != providerName)
        return trimmed;
    if (providerName == QStringLiteral("Google Drive"))
        return QStringLiteral("Google account (email unknown)");
    return bare ? providerName : providerName + QStringLiteral(" account");
}

} // namespace BackupText
