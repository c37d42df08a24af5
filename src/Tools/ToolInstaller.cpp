#include "Tools/ToolInstaller.h"

#include "OS/Paths.h"

#include <QSet>

QString ToolInstaller::mergedPATH(const std::optional<QString>& inherited, const QStringList& prepending)
{
    const QStringList existing = inherited.value_or(QString()).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    QSet<QString> seen(existing.begin(), existing.end());
    QStringList front;
    for (const QString& folder : prepending) {
        if (seen.contains(folder))
            continue;
        seen.insert(folder);
        front << folder;
    }
    const QStringList all = front + existing;
    if (all.isEmpty())
        return QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin");
    return all.join(QLatin1Char(':'));
}

QProcessEnvironment ToolInstaller::environment(const QString& binFolder, const QProcessEnvironment& base)
{
    const QString pathKey = QStringLiteral("PATH");
    const std::optional<QString> inherited =
        base.contains(pathKey) ? std::optional<QString>(base.value(pathKey)) : std::nullopt;
    QProcessEnvironment env = base;
    env.insert(pathKey, mergedPATH(inherited, {binFolder, os::Paths::home() + QStringLiteral("/.local/bin"),
                                               QStringLiteral("/usr/local/bin")}));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C"));
    return env;
}
