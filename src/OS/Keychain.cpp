/*
 * Passes each keyring request on to a separately loaded module and words the keyring's refusals
 * for the user. Every operation first asks for the module's function table, returns the loader's
 * error if there is none, and otherwise hands back the module's result unchanged. Nothing is
 * cached here; the loader remembers an opened module.
 */
#include "OS/Keychain.h"

#include "Modules/KeyringModule.h"
#include "OS/ModuleLoader.h"

namespace os {
namespace {

// The keyring's library is opened with its module on the first call; when the
// module is missing every call fails with the loader's sentence.
std::expected<const KeyringModuleTable*, Keychain::Error> keyringModule()
{
    auto table = ModuleLoader::table<KeyringModuleTable>();
    // Code 0 marks that no keyring library error is behind this; the loader's sentence travels in
    // `detail`.
    if (!table)
        return std::unexpected(Keychain::Error{Keychain::Error::Kind::unavailable, 0, table.error()});
    return *table;
}

} // namespace

std::expected<int, Keychain::Error> Keychain::count(const QString& service, const QString& account)
{
    const auto module = keyringModule();
    if (!module)
        return std::unexpected(module.error());
    return (*module)->count(service, account);
}

std::expected<std::optional<QByteArray>, Keychain::Error> Keychain::find(const QString& service,
                                                                         const QString& account)
{
    const auto module = keyringModule();
    if (!module)
        return std::unexpected(module.error());
    // An empty optional inside a successful result means no such item, which callers must tell
    // apart from an error.
    return (*module)->find(service, account);
}

std::expected<void, Keychain::Error> Keychain::remove(const QString& service, const QString& account)
{
    const auto module = keyringModule();
    if (!module)
        return std::unexpected(module.error());
    return (*module)->remove(service, account);
}

std::expected<void, Keychain::Error> Keychain::add(const QString& service, const QString& account,
                                                   const QString& label, const QByteArray& secret,
                                                   const Attributes& extra)
{
    const auto module = keyringModule();
    if (!module)
        return std::unexpected(module.error());
    return (*module)->add(service, account, label, secret, extra);
}

// The keyring's words win over the code: " locked " with code 5 gives "The keyring refused the
// request: locked." Blank words count as none, and then a non-zero code is shown.
QString Keychain::refusalSentence(const QString& detail, int code)
{
    QString words = detail.trimmed();
    if (!words.isEmpty()) {
        if (!words.endsWith(QLatin1Char('.')))
            words += QLatin1Char('.');
        return QStringLiteral("The keyring refused the request: ") + words;
    }
    if (code != 0)
        return QStringLiteral("The keyring refused the request (error %1).").arg(code);
    return QStringLiteral("The keyring refused the request.");
}

} // namespace os
