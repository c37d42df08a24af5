#pragma once
#include "OS/FutureCall.h"
#include "OS/Paths.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringDecoder>

#include <functional>

// What the parts of RcloneService (RcloneService.cpp, RcloneConnections.cpp,
// RcloneRuns.cpp, RcloneRetention.cpp) share; not meant for other users.
namespace RcloneServiceSupport {

// The bytes as UTF-8; empty when they are not valid UTF-8.
inline QString strictUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    return decoder.hasError() ? QString() : text;
}

// A path under the home folder written with "~" in place of it.
inline QString homeRelative(const QString& path)
{
    const QString home = os::Paths::home();
    if (!home.isEmpty() && (path == home || path.startsWith(home + QLatin1Char('/'))))
        return QStringLiteral("~") + path.mid(home.size());
    return path;
}

} // namespace RcloneServiceSupport
