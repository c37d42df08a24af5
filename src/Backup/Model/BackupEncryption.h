#pragma once
#include "OS/JsonFwd.h"

#include <QMap>
#include <QString>

#include <optional>

struct BackupJob;

// A job's encryption: rclone's crypt remote over one folder (the encrypted
// root) of the job's account, with one password kept in the keyring.
struct BackupEncryption {
    QString keyName;
    QString rootFolder;

    bool operator==(const BackupEncryption&) const = default;

    // The name of the crypt remote that every encrypted run defines.
    static QString cryptRemoteName() { return QStringLiteral("qorbackupcrypt"); }

    // The password name trimmed of spaces and tabs (line feeds stay).
    QString normalizedKeyName() const;
    // The root folder trimmed of "/" and spaces at both ends.
    QString normalizedRootFolder() const;

    // remoteName + ":" + the normalised root folder; nothing for an unencrypted job.
    static std::optional<QString> encryptedFolderLocation(const BackupJob& job);
    // The variables that define the crypt remote; empty for an unencrypted job.
    static QMap<QString, QString> cryptEnvironment(const BackupJob& job, const QString& obscuredPassword);
    // The bash block of a runner script that reads the password from the
    // keyring and defines the crypt remote; empty for an unencrypted job. The
    // script must define `refuse` before this block.
    static QString runnerScriptSection(const BackupJob& job, const QString& rclonePath);

    // A value for generated bash text: single-quoted, each "'" as "'\''".
    static QString shellQuoted(const QString& value);

    os::json::Json toJson() const;
    static std::optional<BackupEncryption> fromJson(const os::json::Json& json);
};

// Trimming rules shared by the backup records.
namespace BackupText {
// Spaces and tabs at both ends.
QString trimBlanks(const QString& text);
// Any of `characters` at both ends.
QString trimCharacters(const QString& text, QStringView characters);
// "/" and spaces at both ends: how folders on a remote are compared and used.
inline QString trimFolder(const QString& folder) { return trimCharacters(folder, u"/ "); }
} // namespace BackupText
