#pragma once
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

// Downloads, unpacks, checks and installs the managed tools, and gives child
// processes an environment in which the tools they start are found in the
// same folders first.
class ToolInstaller {
public:
    // `inherited` split at ":" (empty parts dropped), with each folder of
    // `prepending` that is not already on it put in front, in order.
    static QString mergedPATH(const std::optional<QString>& inherited, const QStringList& prepending);

    // `base` with PATH led by the tools folder and the usual user and local
    // folders, and LC_ALL and LANG set to C.
    static QProcessEnvironment environment(const QString& binFolder, const QProcessEnvironment& base);
};
