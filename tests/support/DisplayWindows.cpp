/*
 * Drives windows on an X display by running xdotool as a child process and reading what it prints.
 * pressUntil() ties the parts together: each round it takes a window id from find(), focuses that
 * window, sends the key through run(), then waits on the caller's condition. No state is kept
 * between calls, and each call blocks its caller.
 */
#include "DisplayWindows.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QTest>
#include <QtGlobal>

namespace DisplayWindows {

QString run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    // The result is not checked: a program that cannot start gives an empty string.
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QString find(const QString& pattern)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        QProcess p;
        p.start(QStringLiteral("xdotool"),
                {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), pattern});
        // The exit code is left out on purpose: a search that ends normally without a match
        // returns empty at once instead of using up the 20 attempts.
        if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit
            || p.readAllStandardError().contains("X Error"))
            continue;
        // Several matches come one id per line; "41\n42" gives "41".
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed().section(u'\n', 0, 0);
    }
    qWarning("xdotool search failed 20 times in a row");
    return {};
}

bool pressUntil(const QString& pattern, const QString& key, const std::function<bool()>& done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        // Looked at only between rounds, so a round under way can run past timeoutMs.
        if (deadline.hasExpired())
            return false;
        const QString id = find(pattern);
        if (!id.isEmpty()) {
            QProcess focus;
            focus.start(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), id});
            // The key goes to whichever window has the focus, so it is not sent when focusing
            // failed.
            if (focus.waitForFinished(10000) && focus.exitStatus() == QProcess::NormalExit && focus.exitCode() == 0)
                run(QStringLiteral("xdotool"), {QStringLiteral("key"), key});
        }
        // Time for the press to take effect before it is made again.
        (void)QTest::qWaitFor(done, 3000);
    }
    return true;
}

} // namespace DisplayWindows
