#pragma once
#include "OS/Keychain.h"

// The keyring module (libcorvane-keyring.so): the keyring's client library
// and the GLib object stack under it are loaded on the first keyring call,
// not while the window starts. See os::Keychain, whose calls these are.
struct KeyringModuleTable {
    static constexpr const char* moduleName = "keyring";
    static constexpr const char* entryName = "corvane_keyring_module";
    static constexpr const char* feature = "The keyring";
    static constexpr int currentVersion = 1;

    using Error = os::Keychain::Error;

    int version = currentVersion;
    std::expected<int, Error> (*count)(const QString& service, const QString& account) = nullptr;
    std::expected<std::optional<QByteArray>, Error> (*find)(const QString& service, const QString& account) = nullptr;
    std::expected<void, Error> (*remove)(const QString& service, const QString& account) = nullptr;
    std::expected<void, Error> (*add)(const QString& service, const QString& account,
                                      const QString& label, const QByteArray& secret,
                                      const os::Keychain::Attributes& extra) = nullptr;
};
