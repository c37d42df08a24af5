/*
 * Describes a job's encryption and turns it into rclone crypt settings in two forms: a map of
 * variables for runs started by the app, and a piece of shell script for scheduled runs. Both take
 * their target from encryptedFolderLocation and must give rclone the same settings, or the two
 * kinds of run would not read each other's files. The map receives a password that is already
 * obscured, whereas the script fetches and obscures it when it runs. Stored names are kept as
 * typed and normalized at the point of use.
 */
#include "Backup/Model/BackupEncryption.h"

#include "OS/JsonCodec.h"
#include "OS/ShellQuote.h"

#include "Backup/Model/BackupCryptKeychain.h"
#include "Backup/Model/BackupJob.h"

namespace BackupText {

// Strips from both ends and leaves the middle alone: "//a/b/" with "/" has begin 2 and end 5,
// which gives "a/b". If every character is in the set, begin reaches the end, the second loop does
// not run, and the result is empty.
QString trimCharacters(const QString& text, QStringView characters)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && characters.contains(text.at(begin)))
        ++begin;
    while (end > begin && characters.contains(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

QString trimBlanks(const QString& text)
{
    // Line breaks are not blanks here, so a key name can still contain one; runnerScriptSection
    // allows for that.
    return trimCharacters(text, u" \t");
}

} // namespace BackupText

QString BackupEncryption::normalizedKeyName() const
{
    return BackupText::trimBlanks(keyName);
}

QString BackupEncryption::normalizedRootFolder() const
{
    return BackupText::trimFolder(rootFolder);
}

std::optional<QString> BackupEncryption::encryptedFolderLocation(const BackupJob& job)
{
    if (!job.encryption)
        return std::nullopt;
    // A remote "drive" with the folder "Backups" gives "drive:Backups"; with an empty folder it is
    // "drive:", the top of the remote.
    return job.remoteName + QLatin1Char(':') + job.encryption->normalizedRootFolder();
}

QMap<QString, QString> BackupEncryption::cryptEnvironment(const BackupJob& job, const QString& obscuredPassword)
{
    const auto location = encryptedFolderLocation(job);
    if (!location)
        return {};
    // rclone reads the settings of a remote from variables named after it in capitals.
    // runnerScriptSection spells the same names out in full, so renaming the remote means changing
    // both.
    const QString prefix = QStringLiteral("RCLONE_CONFIG_") + cryptRemoteName().toUpper() + QLatin1Char('_');
    // The two name settings decide what files and folders are called on the remote. Changing one
    // here or in the script alone would make existing backups look absent to the other.
    return {
        {prefix + QStringLiteral("TYPE"), QStringLiteral("crypt")},
        {prefix + QStringLiteral("REMOTE"), *location},
        {prefix + QStringLiteral("PASSWORD"), obscuredPassword},
        {prefix + QStringLiteral("FILENAME_ENCRYPTION"), QStringLiteral("standard")},
        {prefix + QStringLiteral("DIRECTORY_NAME_ENCRYPTION"), QStringLiteral("true")},
    };
}

QString BackupEncryption::shellQuoted(const QString& value)
{
    return os::shellQuoted(value);
}

// The section calls keyring_tool, refuse and refuse_silent_keyring without defining them, so the
// script it goes into must define them above it. An unencrypted job gets an empty string.
QString BackupEncryption::runnerScriptSection(const BackupJob& job, const QString& rclonePath)
{
    const auto location = encryptedFolderLocation(job);
    if (!location)
        return {};
    const QString name = job.encryption->normalizedKeyName();
    QString commentName = name;
    // A line break would end the shell comment early and leave the rest of the name to run as a
    // command. The other uses of the name are quoted and keep it unchanged.
    commentName.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // The search sends standard error to the capture and drops standard output, in that order, and
    // the script counts the attribute lines: 0, 1 or an unreadable count goes on, 2 or more
    // refuses. With 0 the look-up then comes back empty, which refuses as missing. Status 124
    // means the keyring did not answer in time. The password goes to rclone through a pipe and is
    // unset afterwards, and "|| true" turns a failed obscure into an empty value that the next
    // test catches.
    const QStringList lines = {
        QStringLiteral("# Encrypt before upload. The password lives in the keyring item"),
        QStringLiteral("# ") + commentName + QStringLiteral(" \u2014 encryption password"),
        QStringLiteral("# and is never written to this file or passed as an argument. Two items of"),
        QStringLiteral("# that name would leave it to chance which key encrypts, so that refuses."),
        QStringLiteral("# Each keyring call has the runner's time limit (keyring_tool)."),
        QStringLiteral("CRYPT_STATUS=0"),
        QStringLiteral("CRYPT_LISTING=\"$(keyring_tool search --all -- \\"),
        QStringLiteral("  service ") + shellQuoted(BackupCryptKeychain::service()) + QStringLiteral(" \\"),
        QStringLiteral("  account ") + shellQuoted(name) + QStringLiteral(" 2>&1 >/dev/null)\" || CRYPT_STATUS=$?"),
        QStringLiteral("[ \"$CRYPT_STATUS\" != 124 ] || refuse_silent_keyring"),
        QStringLiteral("CRYPT_ITEMS=\"$(printf '%s\\n' \"$CRYPT_LISTING\" | grep -c '^attribute\\.service = ' || true)\""),
        QStringLiteral("case \"$CRYPT_ITEMS\" in"),
        QStringLiteral("  ''|*[!0-9]*|0|1) ;;"),
        QStringLiteral("  *)"),
        QStringLiteral("    refuse \"more than one encryption password with this name in the keyring\" \\"),
        QStringLiteral("      \"The backup did not run: the keyring holds more than one encryption password for it. Keep "
                       "the right one in Passwords and Keys and remove the others.\""),
        QStringLiteral("    ;;"),
        QStringLiteral("esac"),
        QStringLiteral("CRYPT_PLAIN=\"$(keyring_tool lookup -- \\"),
        QStringLiteral("  service ") + shellQuoted(BackupCryptKeychain::service()) + QStringLiteral(" \\"),
        QStringLiteral("  account ") + shellQuoted(name) + QStringLiteral(" 2>/dev/null)\" || CRYPT_STATUS=$?"),
        QStringLiteral("[ \"$CRYPT_STATUS\" != 124 ] || refuse_silent_keyring"),
        QStringLiteral("if [ -z \"$CRYPT_PLAIN\" ]; then"),
        QStringLiteral("  refuse \"encryption password missing from the keyring\" \\"),
        QStringLiteral("    \"The backup did not run: its encryption password is missing from the keyring. Open "
                       "Corvane to check it.\""),
        QStringLiteral("fi"),
        QStringLiteral("RCLONE_CONFIG_QORBACKUPCRYPT_PASSWORD=\"$(printf '%s' \"$CRYPT_PLAIN\" | ")
            + shellQuoted(rclonePath) + QStringLiteral(" obscure - || true)\""),
        QStringLiteral("unset CRYPT_PLAIN"),
        QStringLiteral("if [ -z \"$RCLONE_CONFIG_QORBACKUPCRYPT_PASSWORD\" ]; then"),
        QStringLiteral("  refuse \"could not prepare the encryption password\" \\"),
        QStringLiteral("    \"The backup did not run: its encryption password could not be prepared. Open Corvane "
                       "to check it.\""),
        QStringLiteral("fi"),
        QStringLiteral("export RCLONE_CONFIG_QORBACKUPCRYPT_PASSWORD"),
        QStringLiteral("export RCLONE_CONFIG_QORBACKUPCRYPT_TYPE=crypt"),
        QStringLiteral("export RCLONE_CONFIG_QORBACKUPCRYPT_REMOTE=") + shellQuoted(*location),
        QStringLiteral("export RCLONE_CONFIG_QORBACKUPCRYPT_FILENAME_ENCRYPTION=standard"),
        QStringLiteral("export RCLONE_CONFIG_QORBACKUPCRYPT_DIRECTORY_NAME_ENCRYPTION=true"),
    };
    // There is no line break after the last line, so whoever puts the script together must add
    // one.
    return lines.join(QLatin1Char('\n'));
}

os::json::Json BackupEncryption::toJson() const
{
    os::json::Json j = os::json::Json::object();
    // The text is stored as typed, not normalized, so loading and saving a job does not change it.
    j["keyName"] = os::json::str(keyName);
    j["rootFolder"] = os::json::str(rootFolder);
    return j;
}

std::optional<BackupEncryption> BackupEncryption::fromJson(const os::json::Json& json)
{
    if (!json.is_object())
        return std::nullopt;
    const auto keyName = os::json::stringMember(json, "keyName");
    const auto rootFolder = os::json::stringMember(json, "rootFolder");
    // Both members are required. If one is missing the whole value is refused, with no default
    // filled in that could point a backup at another key or folder.
    if (!keyName || !rootFolder)
        return std::nullopt;
    return BackupEncryption{*keyName, *rootFolder};
}
