#pragma once
#include "Backup/Model/BackupEncryption.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

struct BackupJob;

// Texts of the job editor's cards.
namespace BackupText {
// "Encrypted · Password: <name> · Drive folder: <folder>"; values unchanged.
QString encryptionSummary(const QString& keyName, const QString& providerName, const QString& rootFolder);
// "<root> ▸ <folder> (encrypted)"; nothing without encryption or without a root.
std::optional<QString> destinationFolderLine(const QString& folder, const std::optional<BackupEncryption>& encrypted);
// How an account is named on its row.
QString editorAccountLabel(const QString& label, const QString& providerName, bool bare);
// "someone@example.org": two parts around one "@", a dot after it, no space.
bool looksLikeEmail(const QString& label);
} // namespace BackupText

namespace BackupRetentionSection {
// "Keep old versions forever" / "Keep old versions for 30 days".
QString label(int days);
// What the editor's retention control stores for a typed value: 0…3650.
int clamped(int days);
} // namespace BackupRetentionSection

