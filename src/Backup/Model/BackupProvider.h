#pragma once
#include "OS/RawEnum.h"

#include <QMap>
#include <QString>

#include <utility>
#include <vector>

// One cloud or server service that a backup can be sent to. The catalogue is
// fixed; jobs and saved connections store only the identifier.
struct BackupProvider {
    enum class Authentication { signIn, accessKey, serverCredentials };

    QString id;
    QString displayName;
    QString backend;
    QMap<QString, QString> backendOptions;
    Authentication authentication = Authentication::signIn;
    QString mark;

    bool operator==(const BackupProvider&) const = default;

    // The whole catalogue, built once.
    static const std::vector<BackupProvider>& all();
    // Exact, case-sensitive match of the identifier; nullptr when none.
    static const BackupProvider* provider(const QString& id);
    // One group per kind that has entries, in the order of the kinds.
    static std::vector<std::pair<Authentication, std::vector<BackupProvider>>> groupedByAuthentication();

    // The label of a new connection of this provider, from the values entered
    // in its credential form.
    QString accountLabel(const QMap<QString, QString>& credentials) const;
};

template <>
struct os::RawEnum<BackupProvider::Authentication> {
    static constexpr std::pair<BackupProvider::Authentication, std::string_view> table[] = {
        {BackupProvider::Authentication::signIn, "signIn"},
        {BackupProvider::Authentication::accessKey, "accessKey"},
        {BackupProvider::Authentication::serverCredentials, "serverCredentials"},
    };
};
