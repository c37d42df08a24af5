// The keyring module: everything that touches the keyring's client library
// (libsecret, over GLib and D-Bus). Built apart from the program and opened
// on first use (see os::ModuleLoader); it may use Qt and the library only,
// nothing of the program's own libraries.
#include "Modules/KeyringModule.h"

#include "BuildConfig.h"

#include <libsecret/secret.h>

#include <memory>

namespace {

using Error = os::Keychain::Error;

// Items carry these attributes. Lookups ignore the schema name, so items made
// with `secret-tool store service S account A` are found as well.
const SecretSchema* schema()
{
    // The schema below keeps a pointer into this string, so both are static and the string is
    // built first.
    static const std::string name = std::string(build::bundleIdentifier) + ".Password";
    // Attributes are checked against these names, so a new key in the `extra` of keyringAdd needs
    // a row here. The row with the null name ends the list.
    static const SecretSchema s = {
        name.c_str(),
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"description", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"comment", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &s;
}

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct GObjectUnref {
    void operator()(gpointer o) const { g_object_unref(o); }
};
struct HashUnref {
    void operator()(GHashTable* h) const { g_hash_table_unref(h); }
};
struct ValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
// Owns the list and a reference to each item in it. Pass it by reference, since a copy would
// release the same list twice. Item pointers taken from it are borrowed and end with it.
struct ItemList {
    GList* list = nullptr;
    ~ItemList() { g_list_free_full(list, g_object_unref); }
};

// Takes over `raw` and frees it once the message is copied. Null is accepted and gives an error
// with just its kind set.
Error errorFrom(GError* raw, Error::Kind kind = Error::Kind::failed)
{
    std::unique_ptr<GError, GErrorFree> e(raw);
    Error out;
    out.kind = kind;
    if (e) {
        out.code = e->code;
        out.detail = QString::fromUtf8(e->message);
    }
    return out;
}

std::unique_ptr<GHashTable, HashUnref> attributes(const QString& service, const QString& account,
                                                   const os::Keychain::Attributes& extra = {})
{
    // The table frees its keys and values with g_free, which is why `put` hands it g_strdup
    // copies.
    std::unique_ptr<GHashTable, HashUnref> table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    const auto put = [&](const QString& k, const QString& v) {
        g_hash_table_insert(table.get(), g_strdup(k.toUtf8().constData()), g_strdup(v.toUtf8().constData()));
    };
    for (auto it = extra.begin(); it != extra.end(); ++it)
        put(it.key(), it.value());
    // Inserted after the extras so that these two win. An extra named "service" is replaced by the
    // real service, and the item can still be found by it.
    put(QStringLiteral("service"), service);
    put(QStringLiteral("account"), account);
    return table;
}

// Blocks until the service answers. The caller receives a reference and has to release it, as
// `search` and keyringAdd do through `keep`.
std::expected<SecretService*, Error> connect()
{
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service)
        return std::unexpected(errorFrom(error, Error::Kind::unavailable));
    return service;
}

std::expected<void, Error> search(const QString& service, const QString& account, bool loadSecrets,
                                            ItemList& out)
{
    auto connection = connect();
    if (!connection)
        return std::unexpected(connection.error());
    std::unique_ptr<SecretService, GObjectUnref> keep(*connection);
    const auto attrs = attributes(service, account);
    // Without this flag the search stops at one match. Counting, spotting duplicates and removing
    // need the full list.
    int flags = SECRET_SEARCH_ALL;
    // Asked for just when the secret itself is wanted, because unlocking can put a prompt before
    // the user. Counting and removing do not request it.
    if (loadSecrets)
        flags |= SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS;
    GError* error = nullptr;
    // The list goes into `out` before the error is looked at, so its owner frees it either way. A
    // null list without an error means no match.
    out.list = secret_service_search_sync(*connection, schema(), attrs.get(), SecretSearchFlags(flags), nullptr, &error);
    if (error)
        return std::unexpected(errorFrom(error));
    return {};
}

std::expected<int, Error> keyringCount(const QString& service, const QString& account)
{
    ItemList items;
    if (auto ok = search(service, account, false, items); !ok)
        return std::unexpected(ok.error());
    return int(g_list_length(items.list));
}

// Success with an empty optional means there is no such item, while an item without a secret gives
// an empty array. Callers can tell the two apart.
std::expected<std::optional<QByteArray>, Error> keyringFind(const QString& service, const QString& account)
{
    ItemList items;
    if (auto ok = search(service, account, true, items); !ok)
        return std::unexpected(ok.error());
    const guint n = g_list_length(items.list);
    if (n == 0)
        return std::optional<QByteArray>();
    // There is no telling which item is meant, so none is picked. The error's code carries the
    // number found.
    if (n > 1)
        return std::unexpected(Error{Error::Kind::duplicate, int(n), {}});
    auto* item = static_cast<SecretItem*>(items.list->data);
    // The search already asked for unlocking, so an item still locked here was not opened, for
    // example because the prompt was dismissed.
    if (secret_item_get_locked(item))
        return std::unexpected(Error{Error::Kind::failed, 0, QStringLiteral("The keyring is locked.")});
    std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
    if (!value)
        return std::optional<QByteArray>(QByteArray());
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // Copied by length, since the bytes may contain zeros and `value` is released on return.
    return std::optional<QByteArray>(QByteArray(bytes, qsizetype(length)));
}

// Deletes each match, so duplicates go as well, and finding none is a success. The first failure
// ends the loop, and items deleted before it stay deleted.
std::expected<void, Error> keyringRemove(const QString& service, const QString& account)
{
    ItemList items;
    if (auto ok = search(service, account, false, items); !ok)
        return std::unexpected(ok.error());
    for (GList* l = items.list; l; l = l->next) {
        GError* error = nullptr;
        if (!secret_item_delete_sync(static_cast<SecretItem*>(l->data), nullptr, &error))
            return std::unexpected(errorFrom(error));
    }
    return {};
}

std::expected<void, Error> keyringAdd(const QString& service, const QString& account, const QString& label,
                                      const QByteArray& secret, const os::Keychain::Attributes& extra)
{
    auto connection = connect();
    if (!connection)
        return std::unexpected(connection.error());
    std::unique_ptr<SecretService, GObjectUnref> keep(*connection);
    GError* error = nullptr;
    std::unique_ptr<SecretCollection, GObjectUnref> collection(
        secret_collection_for_alias_sync(*connection, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr,
                                         &error));
    // Tested before the pointer because a null collection without an error is a separate case: the
    // default alias points to nothing. It also means `error` is null again for the item call
    // below, as GLib requires.
    if (error)
        return std::unexpected(errorFrom(error));
    if (!collection)
        return std::unexpected(Error{Error::Kind::unavailable, 0, QStringLiteral("The keyring has no default collection.")});
    const auto attrs = attributes(service, account, extra);
    std::unique_ptr<SecretValue, ValueUnref> value(
        secret_value_new(secret.constData(), gssize(secret.size()), "text/plain"));
    // Does not ask to replace an item with the same attributes. A caller updating a secret removes
    // the old one first, or keyringFind may answer `duplicate`.
    std::unique_ptr<SecretItem, GObjectUnref> item(secret_item_create_sync(
        collection.get(), schema(), attrs.get(), label.toUtf8().constData(), value.get(), SECRET_ITEM_CREATE_NONE,
        nullptr, &error));
    if (!item)
        return std::unexpected(errorFrom(error));
    return {};
}

const KeyringModuleTable keyringTable{KeyringModuleTable::currentVersion, &keyringCount, &keyringFind,
                                      &keyringRemove, &keyringAdd};

} // namespace

extern "C" Q_DECL_EXPORT const void* corvane_keyring_module()
{
    return &keyringTable;
}
