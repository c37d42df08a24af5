#pragma once
#include <QString>
#include <QStringList>

#include <optional>

namespace os {

// The per-user service manager (`systemctl --user`), which starts scheduled
// backups from timer units. Calls block until systemctl ends: worker threads
// only, never the GUI thread.
class UserUnits {
public:
    struct Result {
        int status = 0;
        QString output; // standard output and error together, trimmed
        bool operator==(const Result&) const = default;
    };

    // Runs systemctl --user with the arguments. When no user manager runs for
    // this session (no runtime folder or no manager socket in it) it fails at
    // once with status 1 and a sentence saying so, without starting anything.
    static Result systemctl(const QStringList& arguments);

    // Runs `program --user arguments…` as systemctl would be run; a program
    // that cannot be started gives status 1 and the system's sentence. Tests
    // use it with a stand-in systemctl.
    static Result run(const QString& program, const QStringList& arguments);

    // Why no user manager can be reached, or nothing when one runs.
    static std::optional<QString> managerUnavailable();

    // The program used by systemctl(); the override is for tests only.
    static QString program();
    static void setProgramOverride(std::optional<QString> path);
};

} // namespace os
