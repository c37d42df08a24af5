/*
 * Keeps the encryption choice while a job is edited and turns it into the value to store. The
 * constructor seeds it from the job, the two typed setters and reuse() change it, and isOn()
 * settles the effective switch, from which encryption() and problem() both start.
 */
#include "Backup/UI/BackupEncryptionDraft.h"

#include "Backup/Model/BackupJob.h"

BackupEncryptionDraft::BackupEncryptionDraft(const BackupJob& job, bool isNew)
{
    if (job.encryption) {
        choice = true;
        keyName = job.encryption->keyName;
        rootFolder = job.encryption->rootFolder;
        // A stored folder may differ from the password name, so typing a name must not overwrite
        // it.
        rootFollowsKey = false;
        isLocked = !isNew;
        lockedOn = true;
        return;
    }
    // Without a choice isOn() falls back to the provider; an existing unencrypted job gets an
    // explicit false instead.
    choice = isNew ? std::nullopt : std::optional<bool>(false);
    keyName = defaultName;
    rootFolder = defaultName;
    rootFollowsKey = true;
    isLocked = !isNew;
    lockedOn = false;
}

bool BackupEncryptionDraft::isOn(const QString& providerID) const
{
    if (isLocked)
        return lockedOn;
    if (choice)
        return *choice;
    return providerID == QLatin1String("google-drive");
}

std::optional<BackupEncryption> BackupEncryptionDraft::encryption(const QString& providerID) const
{
    if (!isOn(providerID))
        return std::nullopt;
    return BackupEncryption{keyName, rootFolder};
}

std::optional<QString> BackupEncryptionDraft::problem(const QString& providerID) const
{
    // A locked or switched-off draft has no fields to complete, so blank names don't count here.
    if (isLocked || !isOn(providerID))
        return std::nullopt;
    if (BackupText::trimBlanks(keyName).isEmpty())
        return QStringLiteral("Give the backup password a name.");
    if (BackupText::trimFolder(rootFolder).isEmpty())
        return QStringLiteral("Choose the folder the encrypted backup goes in.");
    return std::nullopt;
}

void BackupEncryptionDraft::setKeyNameTyped(const QString& name)
{
    keyName = name;
    if (rootFollowsKey)
        rootFolder = name;
}

void BackupEncryptionDraft::setRootFolderTyped(const QString& folder)
{
    rootFolder = folder;
    rootFollowsKey = false;
}

void BackupEncryptionDraft::reuse(const BackupEncryption& encryption)
{
    keyName = encryption.keyName;
    rootFolder = encryption.rootFolder;
    rootFollowsKey = false;
}
