#pragma once
#include "OS/HttpRequest.h"

#include <optional>

class QIODevice;
class QObject;

// The network module (libcorvane-net.so): Qt's network library, and the
// Kerberos and resolver libraries under it, are loaded on the first HTTP
// request, not while the window starts. See os::HttpClient and os::HttpReply,
// whose calls these are. An answer is handed out as the QIODevice it is; its
// signals are reached by their signatures.
struct NetModuleTable {
    static constexpr const char* moduleName = "net";
    static constexpr const char* entryName = "corvane_net_module";
    static constexpr const char* feature = "Network access";
    static constexpr int currentVersion = 1;

    int version = currentVersion;
    // A new client on the calling thread, without a parent.
    QObject* (*newClient)(bool direct) = nullptr;
    // Starts a request on a client of `newClient`; the answer is the client's child.
    QIODevice* (*send)(QObject* client, const os::HttpRequest& request) = nullptr;
    std::optional<int> (*status)(const QIODevice* answer) = nullptr;
    std::optional<QByteArray> (*header)(const QIODevice* answer, const QByteArray& name) = nullptr;
    std::optional<qint64> (*contentLength)(const QIODevice* answer) = nullptr;
    QUrl (*url)(const QIODevice* answer) = nullptr;
    os::HttpError (*error)(const QIODevice* answer) = nullptr;
    bool (*isFinished)(const QIODevice* answer) = nullptr;
    void (*abort)(QIODevice* answer) = nullptr;
};
