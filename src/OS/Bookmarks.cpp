/*
 * Reports every folder grant as absent, whatever it is passed.
 */
#include "OS/Bookmarks.h"

namespace os {

std::optional<QByteArray> Bookmarks::make(const QString&)
{
    return std::nullopt;
}

std::optional<Bookmarks::Resolved> Bookmarks::resolve(const QByteArray&)
{
    return std::nullopt;
}

} // namespace os
