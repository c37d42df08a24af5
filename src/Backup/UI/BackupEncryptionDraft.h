#pragma once
#include "Backup/Model/BackupEncryption.h"

#include <QString>

#include <optional>

struct BackupJob;

// The encryption choice of the job editor. A new job may switch it on or off
// until it is saved; an existing job only shows what it was stored with.
struct BackupEncryptionDraft {
    std::optional<bool> choice; // the user's explicit switch; none until touched
    QString keyName;
    QString rootFolder;
    bool rootFollowsKey = false; // typing a password name also fills the folder
    bool isLocked = false;
    bool lockedOn = false;

    bool operator==(const BackupEncryptionDraft&) const = default;

    static inline const QString defaultName = QStringLiteral("QOR Disk Backup");

    BackupEncryptionDraft() = default;
    BackupEncryptionDraft(const BackupJob& job, bool isNew);

    // The effective switch: a new Google Drive backup is encrypted unless
    // switched off; any other provider only when switched on.
    bool isOn(const QString& providerID) const;
    std::optional<BackupEncryption> encryption(const QString& providerID) const;
    // What keeps Save disabled, if anything.
    std::optional<QString> problem(const QString& providerID) const;

    // Typing in the password-name field.
    void setKeyNameTyped(const QString& name);
    // Typing in the folder field: from now on the two are independent.
    void setRootFolderTyped(const QString& folder);
    // Choosing the password of another backup.
    void reuse(const BackupEncryption& encryption);
};
