/*
 * Keeps the backup accounts in memory and writes them to the defaults as one JSON array. Changes
 * are made to the list first and then go through save(), which announces them and stores the whole
 * list, at once or in the background.
 */
#include "Backup/Model/BackupConnectionStore.h"

#include <QCoreApplication>

#include "OS/JsonCodec.h"
#include "OS/UserDefaults.h"

BackupConnectionStore::BackupConnectionStore(os::UserDefaults& defaults, QObject* parent)
    : QObject(parent)
    , m_record(defaults, key, QStringLiteral("list of saved backup connections"))
{
    const auto json = m_record.load();
    if (!json)
        return;
    // Once `ok` turns false the loop stops. If the second of three entries is bad, the first is
    // discarded too and the list stays empty.
    bool ok = json->is_array();
    std::vector<BackupConnection> loaded;
    for (std::size_t i = 0; ok && i < json->size(); ++i) {
        auto c = BackupConnection::fromJson((*json)[i]);
        ok = c.has_value();
        if (ok)
            loaded.push_back(std::move(*c));
    }
    if (ok)
        m_connections = std::move(loaded);
    else
        m_record.markUndecodable();
}

BackupConnectionStore& BackupConnectionStore::shared()
{
    static BackupConnectionStore* store = [] {
        auto* made = new BackupConnectionStore(os::UserDefaults::standard());
        const QCoreApplication* app = QCoreApplication::instance();
        // A program with a QGuiApplication, or a class derived from it, writes in the background;
        // one with a plain QCoreApplication, or none, writes before the call returns.
        made->setWritesInBackground(app && app->inherits("QGuiApplication"));
        return made;
    }();
    return *store;
}

std::vector<BackupConnection> BackupConnectionStore::connections(const QString& providerID) const
{
    std::vector<BackupConnection> out;
    for (const BackupConnection& c : m_connections) {
        if (c.providerID == providerID)
            out.push_back(c);
    }
    return out;
}

bool BackupConnectionStore::add(const BackupConnection& connection)
{
    // Signing in again under the same remote name replaces the old entry and moves it to the end.
    std::erase_if(m_connections, [&](const BackupConnection& c) { return c.remoteName == connection.remoteName; });
    m_connections.push_back(connection);
    return save();
}

bool BackupConnectionStore::remove(const QString& remoteName)
{
    std::erase_if(m_connections, [&](const BackupConnection& c) { return c.remoteName == remoteName; });
    return save();
}

bool BackupConnectionStore::prune(const QStringList& keepingRemotes)
{
    const auto dropped = std::erase_if(
        m_connections, [&](const BackupConnection& c) { return !keepingRemotes.contains(c.remoteName); });
    // With nothing dropped this succeeds without a signal or a write. An empty keep list drops
    // every account.
    return dropped == 0 || save();
}

bool BackupConnectionStore::save()
{
    // Listeners hear of the change before the write, and the list in memory stays changed even if
    // storing fails.
    Q_EMIT connectionsChanged();
    os::json::Json arr = os::json::Json::array();
    for (const BackupConnection& c : m_connections)
        arr.push_back(c.toJson());
    if (!m_writesInBackground)
        return m_record.store(arr);
    return m_record.storeSoon(arr, this, [this](const QString& sentence) { Q_EMIT writeFailed(sentence); });
}
