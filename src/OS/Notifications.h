#pragma once
#include <QString>

namespace os {

// Desktop notifications through the session's notification server
// (org.freedesktop.Notifications). The call is sent without waiting for the
// answer, so it never blocks the caller's thread.
class Notifications {
public:
    // Posts a notification under the application's name. False when there is
    // no session bus to send it on; a server that is missing or refuses is
    // not waited for.
    static bool post(const QString& title, const QString& body);
};

} // namespace os
