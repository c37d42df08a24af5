/*
 * Writes a bash script into a temporary folder and wraps it as a runner for the scheduler, so
 * tests launch real processes without reaching the user's systemd. Script and C++ methods
 * communicate through one state folder beside the script: tests set markers before a call, the
 * script reads or changes them, and the call log is read back afterwards. The object has to
 * outlive the last launch, because its folder is deleted with it.
 */
#pragma once
#include "Backup/Runs/BackupScheduler.h"
#include "OS/UserUnits.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

// A recording stand-in for `systemctl --user`: logs each call's arguments
// as one line and answers as systemctl does, keeping which units are active
// and enabled as marker files. Switches (files in the state folder):
//   reject-bootstrap  holds a count of `enable --now` calls to refuse
//   refuse-unload     `disable` and `stop` fail and units stay active
//   show-fails        `show` fails as without a user manager
class StandInSystemctl {
public:
    StandInSystemctl()
    {
        m_script = m_dir.path() + QStringLiteral("/systemctl");
        // The script only redirects into this folder and never creates it.
        QDir().mkpath(state());
        QFile file(m_script);
        file.open(QIODevice::WriteOnly);
        // The leading --user is checked and dropped before logging, so it does not show up in the
        // log.
        file.write(R"SH(#!/bin/bash
state="$(dirname "$0")/state"
[ "$1" = "--user" ] || { echo "expected --user" >&2; exit 64; }
shift
printf '%s\n' "$*" >> "$state/calls"
verb="$1"; shift
case "$verb" in
  daemon-reload) exit 0 ;;
  enable)
    [ "$1" = "--now" ] && shift
    if [ -s "$state/reject-bootstrap" ]; then
      n=$(cat "$state/reject-bootstrap")
      if [ "$n" -gt 0 ]; then
        echo $((n - 1)) > "$state/reject-bootstrap"
        echo "Failed to enable unit: Unit $1 failed to load properly: boom." >&2
        exit 1
      fi
    fi
    for u in "$@"; do : > "$state/active-$u"; : > "$state/enabled-$u"; done
    exit 0 ;;
  disable|stop)
    [ "$1" = "--now" ] && shift
    if [ -e "$state/refuse-unload" ]; then echo "Access denied" >&2; exit 1; fi
    for u in "$@"; do
      rm -f "$state/active-$u"
      [ "$verb" = disable ] && rm -f "$state/enabled-$u"
    done
    exit 0 ;;
  is-active)
    if [ -e "$state/active-$1" ]; then echo active; exit 0; fi
    echo inactive; exit 3 ;;
  show)
    if [ -e "$state/show-fails" ]; then echo "Failed to connect to bus: No medium found" >&2; exit 1; fi
    u="${@: -1}"
    echo "LoadState=loaded"
    if [ -e "$state/active-$u" ]; then echo "ActiveState=active"; else echo "ActiveState=inactive"; fi
    if [ -e "$state/enabled-$u" ]; then echo "UnitFileState=enabled"; else echo "UnitFileState=disabled"; fi
    exit 0 ;;
esac
echo "Unknown command verb $verb." >&2
exit 1
)SH");
        // Flushes the text and ends write access; Linux refuses to execute a file still open for
        // writing.
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QString path() const { return m_script; }
    QString state() const { return m_dir.path() + QStringLiteral("/state"); }

    BackupScheduler::SystemctlRunner runner() const
    {
        // Copies the path so that the returned function holds no pointer to this object.
        const QString program = m_script;
        return [program](const QStringList& arguments) {
            const auto result = os::UserUnits::run(program, arguments);
            return BackupScheduler::CommandResult{result.status, result.output};
        };
    }

    QStringList calls() const
    {
        QFile file(state() + QStringLiteral("/calls"));
        // The log appears with the first call, so a missing file means none were made.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    void clearCalls() const { QFile::remove(state() + QStringLiteral("/calls")); }

    // Replaces earlier content. An empty file is enough for a marker, but reject-bootstrap needs a
    // number: with 2, two enable calls fail as it drops to 1 and 0, and the third succeeds.
    void set(const QString& name, const QByteArray& content = {}) const
    {
        QFile file(state() + QLatin1Char('/') + name);
        file.open(QIODevice::WriteOnly);
        file.write(content);
    }
    void unset(const QString& name) const { QFile::remove(state() + QLatin1Char('/') + name); }
    // Looks at the marker directly, so asking adds nothing to the call log.
    bool isActive(const QString& unit) const { return QFile::exists(state() + QStringLiteral("/active-") + unit); }

private:
    QTemporaryDir m_dir;
    QString m_script;
};
