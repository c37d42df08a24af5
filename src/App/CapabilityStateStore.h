#pragma once
#include <QHash>
#include <QString>

#include <any>
#include <memory>

// Keeps each tool's long-lived models under dotted keys ("downloads.queue")
// for the life of the process, so a page finds its state again when it is
// shown anew or the main window is reopened. Entries are never removed.
// Main thread only.
class CapabilityStateStore {
public:
    // The object of class T under `key`; when the key is empty or holds an
    // object of another class, `make()` builds one that replaces it.
    template <class T, class Make>
    std::shared_ptr<T> getOrCreate(const QString& key, Make make)
    {
        auto it = m_storage.find(key);
        if (it != m_storage.end()) {
            if (auto* held = std::any_cast<std::shared_ptr<T>>(&it.value()))
                return *held;
        }
        std::shared_ptr<T> created = make();
        m_storage.insert(key, created);
        return created;
    }

    template <class T>
    std::shared_ptr<T> getOrCreate(const QString& key)
    {
        return getOrCreate<T>(key, [] { return std::make_shared<T>(); });
    }

    bool contains(const QString& key) const { return m_storage.contains(key); }
    qsizetype size() const { return m_storage.size(); }

private:
    QHash<QString, std::any> m_storage;
};
