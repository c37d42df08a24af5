/*
 * Describes the sign-in form of each storage provider as data and cleans what the user types into
 * it. The provider's id picks a list of fields, and the form helpers take that list together with
 * a map of typed values under the same keys. Defaults are filled into the raw map, while the check
 * for missing values and the map that is handed on both go through the same clean-up, so they
 * agree on what counts as empty. Nothing is kept between calls.
 */
#include "Backup/Model/CredentialField.h"

namespace {

// A field is visible and required unless the caller says otherwise. The placeholder is only a hint
// and never becomes a value; the default is what applyDefaults() fills in.
CredentialField field(const char* key, const char* label, const QString& placeholder = {}, bool secret = false,
                      bool required = true, const QString& defaultValue = {})
{
    return {QString::fromUtf8(key), QString::fromUtf8(label), placeholder, secret, required, defaultValue};
}

CredentialField secretField(const char* key, const char* label)
{
    return field(key, label, {}, true);
}

// Serves as both placeholder and default, so the region shown as a hint is also the one filled in.
const QString kUsEast = QStringLiteral("us-east-1");

} // namespace

std::vector<CredentialField> CredentialField::fields(const QString& providerID)
{
    // The keys differ by provider even where the labels look alike: an access key goes to
    // access_key_id here but to account or key further down. A key has to match what rclone
    // expects for that provider.
    if (providerID == QLatin1String("s3"))
        return {field("access_key_id", "Access key ID", QStringLiteral("AKIA\u2026")),
                secretField("secret_access_key", "Secret access key"),
                field("region", "Region", kUsEast, false, true, kUsEast)};
    if (providerID == QLatin1String("wasabi"))
        return {field("access_key_id", "Access key"), secretField("secret_access_key", "Secret key"),
                field("region", "Region", kUsEast, false, true, kUsEast),
                field("endpoint", "Server", {}, false, true, QStringLiteral("s3.wasabisys.com"))};
    if (providerID == QLatin1String("backblaze"))
        return {field("account", "Key ID", QStringLiteral("005\u2026")), secretField("key", "Application key")};
    if (providerID == QLatin1String("azure-blob"))
        return {field("account", "Storage account name"), secretField("key", "Access key")};
    // Region and endpoint have placeholders but no defaults, because both depend on the user's own
    // account. They stay missing until typed.
    if (providerID == QLatin1String("oracle"))
        return {field("access_key_id", "Access key"), secretField("secret_access_key", "Secret key"),
                field("region", "Region", QStringLiteral("uk-london-1")),
                field("endpoint", "Endpoint",
                      QStringLiteral("https://<namespace>.compat.objectstorage.<region>.oraclecloud.com"))};
    // The port is optional and has a default, so clearing it does not block the form;
    // trimmedValues() then leaves it out.
    if (providerID == QLatin1String("sftp"))
        return {field("host", "Server address", QStringLiteral("server.example.com")), field("user", "Username"),
                secretField("pass", "Password"),
                field("port", "Port", QStringLiteral("22"), false, false, QStringLiteral("22"))};
    if (providerID == QLatin1String("smb"))
        return {field("host", "Server address", QStringLiteral("192.168.1.10")), field("user", "Username"),
                secretField("pass", "Password"),
                field("domain", "Domain", {}, false, false, QStringLiteral("WORKGROUP"))};
    if (providerID == QLatin1String("webdav"))
        return {field("url", "Server address", QStringLiteral("https://dav.example.com/backups/")),
                field("user", "Username"), secretField("pass", "Password")};
    if (providerID == QLatin1String("nextcloud"))
        return {field("url", "Server address", QStringLiteral("https://cloud.example.com/remote.php/dav/files/you/")),
                field("user", "Username"), secretField("pass", "App password")};
    // An empty list also means isMissingRequired() finds nothing missing, so it cannot tell an
    // unknown provider from a complete form.
    return {};
}

std::optional<QString> CredentialField::helpText(const QString& providerID)
{
    // The ids tested here are the same nine that have a form in fields(); a new provider needs an
    // entry in both.
    if (providerID == QLatin1String("s3"))
        return QStringLiteral("Create these in the AWS console under Security credentials \u2192 Access keys.");
    if (providerID == QLatin1String("wasabi"))
        return QStringLiteral("Wasabi console \u2192 Access Keys \u2192 Create New Access Key.");
    if (providerID == QLatin1String("backblaze"))
        return QStringLiteral("Backblaze console \u2192 Application Keys \u2192 Add a New Application Key. Copy both "
                              "values before closing the page \u2014 the key is shown once.");
    if (providerID == QLatin1String("azure-blob"))
        return QStringLiteral("Azure portal \u2192 your storage account \u2192 Access keys.");
    if (providerID == QLatin1String("oracle"))
        return QStringLiteral("OCI console \u2192 your profile \u2192 Customer Secret Keys. The endpoint uses your "
                              "tenancy's object-storage namespace.");
    if (providerID == QLatin1String("sftp") || providerID == QLatin1String("smb"))
        return QStringLiteral("The same details you'd use to connect to this machine normally.");
    if (providerID == QLatin1String("webdav") || providerID == QLatin1String("nextcloud"))
        return QStringLiteral("Your server address and sign-in. Nextcloud users: create an app password in Settings "
                              "\u2192 Security rather than using your account password.");
    return std::nullopt;
}

QString CredentialField::normalized(const QString& typed) const
{
    if (!isSecret)
        return typed.trimmed();
    const auto lineBreak = [](QChar c) { return c == QLatin1Char('\n') || c == QLatin1Char('\r'); };
    qsizetype begin = 0;
    qsizetype end = typed.size();
    // Secrets are cut by hand because trimmed() would take spaces too. A space, pw, a space and a
    // line feed make five characters; end moves from 5 to 4 and both spaces stay.
    while (begin < end && lineBreak(typed.at(begin)))
        ++begin;
    // The bound end > begin stops a value made only of line breaks at an empty result.
    while (end > begin && lineBreak(typed.at(end - 1)))
        --end;
    return typed.mid(begin, end - begin);
}

bool CredentialField::isMissing(const QString& typed) const
{
    // A secret of spaces alone counts as given, while a user name of spaces alone is missing.
    return isRequired && normalized(typed).isEmpty();
}

bool CredentialField::isMissingRequired(const std::vector<CredentialField>& fields,
                                        const QMap<QString, QString>& values)
{
    for (const CredentialField& f : fields) {
        // A key absent from the map reads as an empty string, so it is treated like an empty
        // entry.
        if (f.isMissing(values.value(f.rcloneKey)))
            return true;
    }
    return false;
}

QMap<QString, QString> CredentialField::trimmedValues(const std::vector<CredentialField>& fields,
                                                      const QMap<QString, QString>& values)
{
    QMap<QString, QString> out;
    for (const CredentialField& f : fields) {
        const QString value = f.normalized(values.value(f.rcloneKey));
        // Leaving the key out, rather than handing on an empty value, lets the receiver tell that
        // nothing was set.
        if (!value.isEmpty())
            out.insert(f.rcloneKey, value);
    }
    return out;
}

void CredentialField::applyDefaults(const std::vector<CredentialField>& fields, QMap<QString, QString>& values)
{
    for (const CredentialField& f : fields) {
        // Tests the raw text, so a value of spaces alone is not replaced by the default. Only
        // missing or empty entries change, which makes a second call harmless.
        if (!f.defaultValue.isEmpty() && values.value(f.rcloneKey).isEmpty())
            values.insert(f.rcloneKey, f.defaultValue);
    }
}
