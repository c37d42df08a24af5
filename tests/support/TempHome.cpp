/*
 * Points the environment of the whole process at folders inside a temporary directory and puts the
 * earlier values back at the end. The constructor records the old values first, then makes the
 * folders, and only then sets the variables; the destructor replays the record. Because the
 * environment is shared by the process, overlapping objects must end in the reverse order of their
 * creation.
 */
#include "TempHome.h"

#include "OS/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {
// Every variable the constructor sets has to be listed here, or it would keep naming a deleted
// folder after the test.
const QByteArray kVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                                 "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "CORVANE_TEST_LOCK_FOLDER"};
}

TempHome::TempHome()
{
    for (const QByteArray& name : kVariables) {
        // A variable that is set but empty comes back empty, while an absent one is removed again.
        if (qEnvironmentVariableIsSet(name.constData()))
            m_saved.insert(name, qgetenv(name.constData()));
        else
            m_unset.append(name);
    }
    const QString h = home();
    // Sits beside home, not in it. The XDG specification wants this folder open to its owner only,
    // hence mode 0700.
    const QString runtime = m_dir.path() + QStringLiteral("/runtime");
    for (const QString& sub : {h, h + QStringLiteral("/.config"), h + QStringLiteral("/.local/share"),
                               h + QStringLiteral("/.local/state"), h + QStringLiteral("/.cache"),
                               h + QStringLiteral("/Downloads"), h + QStringLiteral("/Documents"), runtime})
        QDir().mkpath(sub);
    ::chmod(QFile::encodeName(runtime).constData(), 0700);
    qputenv("HOME", QFile::encodeName(h));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(h + QStringLiteral("/.config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(h + QStringLiteral("/.local/share")));
    qputenv("XDG_STATE_HOME", QFile::encodeName(h + QStringLiteral("/.local/state")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(h + QStringLiteral("/.cache")));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    // Locks are found from the user id, shared by every test running in
    // parallel; the test build takes this folder instead (children inherit it).
    const QString locks = m_dir.path() + QStringLiteral("/locks");
    QDir().mkpath(locks);
    ::chmod(QFile::encodeName(locks).constData(), 0700);
    qputenv("CORVANE_TEST_LOCK_FOLDER", QFile::encodeName(locks));
    // Comes after the last variable, so nothing can pick up the old home between the reset and the
    // change.
    os::UserDefaults::resetStandard();
}

TempHome::~TempHome()
{
    // This body runs before m_dir is destroyed, so the variables stop naming the folders before
    // they are deleted.
    for (auto it = m_saved.constBegin(); it != m_saved.constEnd(); ++it)
        qputenv(it.key().constData(), it.value());
    for (const QByteArray& name : m_unset)
        qunsetenv(name.constData());
    os::UserDefaults::resetStandard();
}

QString TempHome::write(const QString& relative, const QByteArray& bytes) const
{
    const QString path = file(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // Replaces an existing file's contents. A failed open is not reported: the path is returned
    // all the same.
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
    return path;
}
