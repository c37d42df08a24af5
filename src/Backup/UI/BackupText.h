#pragma once
#include "Backup/Model/BackupEncryption.h"

#include <QString>

#include <optional>

struct BackupExpectation;
struct BackupJob;
struct BackupOutcome;

// The short phrases of a job card and the job editor: what the last scan
// expected, what the last run sent, how many skip rules a job has, and how a
// connected account is named. Pure; callable from any thread.
namespace BackupText {

// "not measured yet", or "1,234 files · 5.6 MB".
QString expectationSummary(const std::optional<BackupExpectation>& expectation);
// "—", "skipped — another backup was running", "nothing — everything was
// already there", "not recorded", or "12 files · 3 MB".
QString outcomeSummary(const std::optional<BackupOutcome>& outcome);
// "shared skip list", "no skip rules", "1 skip rule", "3 skip rules".
QString skipRuleSummary(const BackupJob& job);
// The account's own label when it says more than the provider's name.
QString accountLabel(const QString& label, const QString& providerName, bool bare);

} // namespace BackupText
