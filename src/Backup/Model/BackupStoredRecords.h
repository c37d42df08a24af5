#pragma once
#include "OS/JsonFwd.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

class QObject;

namespace os {
class UserDefaults;
}

// One backup collection kept as compact JSON data under a user-defaults key.
//
// A stored value that cannot be read makes the collection start empty. Its
// bytes are remembered, and the first write that would replace them first
// saves a dated copy beside the defaults file and says so in the backup log,
// so a damaged or newer-format list is never silently lost.
class BackupStoredRecords {
public:
    // `what` names the collection in sentences ("list of backup jobs").
    BackupStoredRecords(os::UserDefaults& defaults, QString key, QString what = {});

    // The parsed JSON under the key; nothing when absent or not JSON (then
    // the bytes are already remembered as undecodable).
    std::optional<os::json::Json> load();
    // The caller could not decode the JSON that load() gave.
    void markUndecodable();
    // Stores the collection (keeping undecodable bytes aside first).
    bool store(const os::json::Json& value);
    // The same through the defaults' background writer: the value reads back
    // at once, the file follows without the caller waiting on its lock or
    // the disk. `failed` hears, on the GUI thread, the sentence of a write
    // that did not land (while `context` lives). False, with `failed` told
    // at once, when nothing could be queued (undecodable bytes could not
    // be kept aside first).
    bool storeSoon(const os::json::Json& value, QObject* context, std::function<void(const QString&)> failed);
    bool remove();

    // Where undecodable bytes were saved, once they were.
    QString keptAsidePath() const { return m_keptAsidePath; }
    // Saves undecodable bytes now, before anything would replace them (a
    // copy with the same bytes already there is used again); false when
    // they could not be saved.
    bool keepAside();
    // Whether the stored value could not be read.
    bool isUndecodable() const { return m_undecodable.has_value() || !m_keptAsidePath.isEmpty(); }

private:

    os::UserDefaults& m_defaults;
    QString m_key;
    QString m_what;
    std::optional<QByteArray> m_loadedBytes;
    std::optional<QByteArray> m_undecodable;
    QString m_keptAsidePath;
};
