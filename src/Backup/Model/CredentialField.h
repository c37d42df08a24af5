#pragma once
#include <QMap>
#include <QString>

#include <optional>
#include <vector>

// One value the user types to connect an access-key or server account,
// keyed by the rclone configuration key that receives it.
struct CredentialField {
    QString rcloneKey;
    QString label;
    QString placeholder;
    bool isSecret = false;
    bool isRequired = true;
    QString defaultValue;

    bool operator==(const CredentialField&) const = default;

    // The provider's fields in display order; empty for sign-in and unknown providers.
    static std::vector<CredentialField> fields(const QString& providerID);
    // The hint shown above the provider's form, if it has one.
    static std::optional<QString> helpText(const QString& providerID);

    // The value as it is checked and handed on. Secrets lose only line breaks
    // at their ends (a password may begin or end with a space); other values
    // lose white space and line breaks.
    QString normalized(const QString& typed) const;
    // True when the field is required and its normalised value is empty.
    bool isMissing(const QString& typed) const;

    // Over a whole form: whether a required value is missing, and the values
    // to hand on (normalised, empty ones left out).
    static bool isMissingRequired(const std::vector<CredentialField>& fields, const QMap<QString, QString>& values);
    static QMap<QString, QString> trimmedValues(const std::vector<CredentialField>& fields,
                                                const QMap<QString, QString>& values);
    // Puts each non-empty default into a value that is missing or exactly empty.
    static void applyDefaults(const std::vector<CredentialField>& fields, QMap<QString, QString>& values);
};
