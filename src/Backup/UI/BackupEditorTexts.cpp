/*
 * Builds the backup editor's wording from plain values, and holds the limits for how long old
 * versions are kept. The functions share no state and can be called in any order.
 */
#include "Backup/UI/BackupEditorTexts.h"

#include "Backup/Model/BackupJob.h"

#include <algorithm>

namespace BackupText {

// "Google Drive" is shortened to "Drive"; other provider names appear unchanged.
QString encryptionSummary(const QString& keyName, const QString& providerName, const QString& rootFolder)
{
    const QString provider = providerName == QLatin1String("Google Drive") ? QStringLiteral("Drive") : providerName;
    return QStringLiteral("Encrypted \u00B7 Password: ") + keyName + QStringLiteral(" \u00B7 ") + provider
           + QStringLiteral(" folder: ") + rootFolder;
}

// Root "Vault" and folder "Photos" give "Vault ▸ Photos (encrypted)". Without encryption or a root
// there is no line.
std::optional<QString> destinationFolderLine(const QString& folder, const std::optional<BackupEncryption>& encrypted)
{
    if (!encrypted)
        return std::nullopt;
    const QString root = trimFolder(encrypted->rootFolder);
    const QString inner = trimFolder(folder);
    if (root.isEmpty())
        return std::nullopt;
    QString line = root;
    if (!inner.isEmpty())
        line += QStringLiteral(" \u25B8 ") + inner;
    return line + QStringLiteral(" (encrypted)");
}

// A label that only repeats the provider's name says nothing about the account, so it is treated
// like an empty one.
QString editorAccountLabel(const QString& label, const QString& providerName, bool bare)
{
    const QString trimmed = label.trimmed();
    if (!trimmed.isEmpty() && trimmed != providerName)
        return trimmed;
    if (providerName == QLatin1String("Google Drive"))
        return QStringLiteral("Google account (email unknown)");
    return bare ? providerName : providerName + QStringLiteral(" account");
}

bool looksLikeEmail(const QString& label)
{
    const QStringList parts = label.split(QLatin1Char('@'));
    return parts.size() == 2 && !parts.at(0).isEmpty() && parts.at(1).contains(QLatin1Char('.'))
           && !label.contains(QLatin1Char(' '));
}

} // namespace BackupText

namespace BackupRetentionSection {

QString label(int days)
{
    if (days < 1)
        return QStringLiteral("Keep old versions forever");
    return QStringLiteral("Keep old versions for ") + QString::number(days) + QStringLiteral(" day")
           + (days == 1 ? QString() : QStringLiteral("s"));
}

// Zero is allowed because label() reads it as forever; -5 becomes 0 and 4000 becomes 3650.
int clamped(int days)
{
    return std::clamp(days, 0, 3650);
}

} // namespace BackupRetentionSection

