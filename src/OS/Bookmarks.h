#pragma once
#include <QByteArray>
#include <QString>

#include <optional>

namespace os {

// Persistent folder grants. This system has no such grants: a folder path is
// reachable by permissions alone, so making one fails and stored ones do not
// resolve; callers fall back to the plain path.
class Bookmarks {
public:
    struct Resolved {
        QString path;
        bool stale = false;
    };
    static std::optional<QByteArray> make(const QString& folder);
    static std::optional<Resolved> resolve(const QByteArray& bookmark);
};

} // namespace os
