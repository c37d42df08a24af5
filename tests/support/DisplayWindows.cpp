#include "DisplayWindows.h"

#include <QProcess>
#include <QtGlobal>

namespace DisplayWindows {

QString run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QString find(const QString& pattern)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        QProcess p;
        p.start(QStringLiteral("xdotool"),
                {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), pattern});
        if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit
            || p.readAllStandardError().contains("X Error"))
            continue;
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed().section(u'\n', 0, 0);
    }
    qWarning("xdotool search failed 20 times in a row");
    return {};
}

} // namespace DisplayWindows
