#pragma once
#include <QByteArray>
#include <QMap>
#include <QString>

#include <expected>
#include <optional>

namespace os {

// Passwords in the user's keyring (the Secret Service over D-Bus, through
// libsecret). An item is found by its two attributes "service" and "account",
// the same pair that `secret-tool lookup service S account A` reads.
//
// All calls block until the keyring answers; an unlocked keyring answers at
// once, a locked one may first ask the user to unlock it. The library is
// opened with the keyring module on the first call; when that module is
// missing, every call fails as `unavailable` with the loader's sentence.
class Keychain {
public:
    struct Error {
        enum class Kind {
            unavailable, // no keyring service could be reached
            duplicate,   // more than one item has this service and account
            failed,      // the keyring refused or failed the request
        };
        Kind kind = Kind::failed;
        int code = 0;      // the keyring library's error code (0 when none)
        QString detail;    // the keyring library's own message
        bool operator==(const Error&) const = default;
    };

    // "The keyring refused the request: <the keyring's own words>." — or,
    // with no words, its code; never a bare "(0)".
    static QString refusalSentence(const QString& detail, int code);


    // Extra attributes stored with an item (shown by "Passwords and Keys").
    using Attributes = QMap<QString, QString>;

    // How many items have this service and account.
    static std::expected<int, Error> count(const QString& service, const QString& account);
    // The secret of the one item with this service and account; nothing when
    // there is none, `duplicate` when there are several.
    static std::expected<std::optional<QByteArray>, Error> find(const QString& service, const QString& account);
    // Deletes every item with this service and account (none is fine).
    static std::expected<void, Error> remove(const QString& service, const QString& account);
    // Adds a new item in the default keyring. Never replaces: an existing
    // item with the same service and account is left as it is beside it, so
    // callers that must not duplicate search first, under a lock.
    static std::expected<void, Error> add(const QString& service, const QString& account, const QString& label,
                                          const QByteArray& secret, const Attributes& extra = {});
};

} // namespace os
