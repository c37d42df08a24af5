#include "OS/UserUnits.h"

#include "OS/ChildProcess.h"

#include <QFileInfo>
#include <QMutex>

#include <sys/stat.h>

namespace os {

namespace {

QMutex overrideLock;
std::optional<QString> programOverride;

bool isSocket(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// The stand-in set by code, or in a test build the one a test names for
// the programs it starts.
std::optional<QString> currentOverride()
{
    QMutexLocker locker(&overrideLock);
    if (programOverride)
        return programOverride;
#ifdef CORVANE_TEST_HOOKS
    if (const QString forTest = qEnvironmentVariable("CORVANE_TEST_SYSTEMCTL"); !forTest.isEmpty())
        return forTest;
#endif
    return std::nullopt;
}

} // namespace

QString UserUnits::program()
{
    if (const auto stand = currentOverride())
        return *stand;
    for (const char* candidate : {"/usr/bin/systemctl", "/bin/systemctl"})
        if (QFileInfo(QString::fromLatin1(candidate)).isExecutable())
            return QString::fromLatin1(candidate);
    return QStringLiteral("/usr/bin/systemctl");
}

void UserUnits::setProgramOverride(std::optional<QString> path)
{
    QMutexLocker locker(&overrideLock);
    programOverride = std::move(path);
}

std::optional<QString> UserUnits::managerUnavailable()
{
    // systemctl --user reaches the manager through its private socket or the
    // session bus, both in the runtime folder; without either it would only
    // fail after its own connection timeout.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || (!isSocket(runtime + QStringLiteral("/systemd/private"))
                              && !isSocket(runtime + QStringLiteral("/bus"))))
        return QStringLiteral("The service manager for your user (systemd --user) isn't running in this session, so "
                              "backup schedules can't be installed or checked.");
    return std::nullopt;
}

UserUnits::Result UserUnits::systemctl(const QStringList& arguments)
{
    const bool overridden = currentOverride().has_value();
    if (!overridden)
        if (const auto reason = managerUnavailable())
            return {1, *reason};
    return run(program(), arguments);
}

UserUnits::Result UserUnits::run(const QString& path, const QStringList& arguments)
{
    ChildSpec spec;
    spec.program = path;
    spec.arguments = QStringList{QStringLiteral("--user")} + arguments;
    spec.mergeChannels = true;
    spec.deliverLines = false;
    spec.timeLimitMs = 60'000;
    spec.outputBound = 256 * 1024;
    // Plain output: no pager, no colours, no questions.
    auto environment = systemEnvironment();
    environment.insert(QStringLiteral("SYSTEMD_PAGER"), QString());
    environment.insert(QStringLiteral("SYSTEMD_COLORS"), QStringLiteral("0"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    spec.environment = environment;
    const ChildResult result = ChildProcess::run(spec);
    if (!result.started)
        return {1, result.startError};
    const QString output = QString::fromUtf8(result.standardOutput).trimmed();
    if (result.timedOut)
        return {1, output.isEmpty() ? QStringLiteral("systemctl did not answer in time.") : output};
    return {result.status(), output};
}

} // namespace os
