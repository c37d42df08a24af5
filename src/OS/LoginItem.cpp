#include "OS/LoginItem.h"

#include "BuildConfig.h"
#include "OS/Paths.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace os {

namespace {

// An Exec value quoted as the desktop-entry format asks: inside double
// quotes, `"`, `` ` ``, `$` and `\` take a backslash; then, as for every
// string value, each backslash is doubled. A percent sign would start a
// field code, so it is written twice.
QString quotedExecArgument(const QString& argument)
{
    QString quoted;
    for (QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    quoted.replace(u'\\', QStringLiteral("\\\\"));
    // A lone "%" starts a field code; a literal one is written twice.
    quoted.replace(u'%', QStringLiteral("%%"));
    return u'"' + quoted + u'"';
}

} // namespace

QString LoginItem::desktopFilePath()
{
    return Paths::configHome() + QStringLiteral("/autostart/") + QString::fromUtf8(build::bundleIdentifier) +
           QStringLiteral(".desktop");
}

bool LoginItem::isEnabled()
{
    QFile file(desktopFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray& raw : lines) {
        const QByteArray line = raw.trimmed();
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false")
            return false;
    }
    return true;
}

QByteArray LoginItem::desktopEntry(const QString& executable)
{
    QString text;
    // Says which copy starts at login; a line break in the path would end
    // the comment early, so such a path is left out of it.
    const bool printable = !executable.contains(u'\n') && !executable.contains(u'\r');
    text += isInstalledCopy(executable)
                ? QStringLiteral("# Starts the installed program %1\n").arg(printable ? executable : QString())
                : QStringLiteral("# No installed program was found: starts the copy at %1\n")
                      .arg(printable ? executable : QString());
    text += QStringLiteral("[Desktop Entry]\n");
    text += QStringLiteral("Type=Application\n");
    text += QStringLiteral("Name=%1\n").arg(QString::fromUtf8(build::productName));
    text += QStringLiteral("Exec=%1\n").arg(quotedExecArgument(executable));
    text += QStringLiteral("Icon=%1\n").arg(QString::fromUtf8(build::bundleIdentifier));
    text += QStringLiteral("Terminal=false\n");
    // The window's class, so the window started at login finds its launcher.
    text += QStringLiteral("StartupWMClass=%1\n").arg(QString::fromUtf8(build::productName));
    text += QStringLiteral("X-GNOME-Autostart-enabled=true\n");
    return text.toUtf8();
}

QString LoginItem::executablePath()
{
    if (const auto installed = Paths::installedProgram())
        return *installed;
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return Paths::installedExecutable();
}

bool LoginItem::isInstalledCopy(const QString& executable)
{
    const auto installed = Paths::installedProgram(executable, Paths::home(), Paths::installedExecutable());
    return installed && *installed == QFileInfo(executable).absoluteFilePath();
}

QString LoginItem::programDescription()
{
    const QString program = executablePath();
    if (isInstalledCopy(program))
        return QStringLiteral("Starts the installed program %1.").arg(program);
    return QStringLiteral("No installed copy was found, so this starts the copy at %1. Install Corvane to keep "
                          "it working when that folder changes.")
        .arg(program);
}

std::optional<QString> LoginItem::setLaunchAtLogin(bool enable)
{
    const QString path = desktopFilePath();
    if (!enable) {
        QFile file(path);
        if (!file.exists() || file.remove())
            return std::nullopt;
        return QStringLiteral("Couldn't disable launch at login: %1").arg(file.errorString());
    }

    const QString folder = QFileInfo(path).absolutePath();
    if (!Paths::ensureFolder(folder)) {
        return QStringLiteral("Couldn't enable launch at login: The folder \u201C%1\u201D could not be created.")
            .arg(folder);
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(desktopEntry(executablePath())) < 0 || !file.commit())
        return QStringLiteral("Couldn't enable launch at login: %1").arg(file.errorString());
    return std::nullopt;
}

} // namespace os
