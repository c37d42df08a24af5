#include "OS/ChildProcess.h"
#include "Backup/Sources/BackupAccessProbe.h"

#include "Backup/Sources/BackupSourceIO.h"

#include <QFileInfo>

#include <csignal>
#include <unistd.h>

namespace BackupAccessProbe {
namespace {

// After the script's own limit, how long the shell gets to clean up before it
// is killed with everything it started.
constexpr int kShellGraceSeconds = 15;

const char* const kFunctions = R"SH(probe_read() {
  local dir="$1" entry inner count=0 err
  # Only the source folder itself decides a refusal: an entry inside it that
  # can't be read is an ordinary read error the backup reports and passes.
  if ! err=$("$PROBE_LS" -A -- "$dir" 2>&1 >/dev/null); then
    printf '%s\n' "$err"
    case "$err" in
      *'Operation not permitted'*|*'Permission denied'*) return 3 ;;
    esac
    return 1
  fi
  for entry in "$dir"/*; do
    [ -e "$entry" ] || continue
    [ -L "$entry" ] && continue
    count=$((count + 1))
    [ "$count" -gt 64 ] && break
    if [ -f "$entry" ]; then
      probe_read_file "$entry"
    elif [ -d "$entry" ]; then
      # Listed by the glob: a folder that can't be listed gives no entries.
      for inner in "$entry"/*; do
        if [ -f "$inner" ] && [ ! -L "$inner" ]; then
          probe_read_file "$inner"
          break
        fi
      done
    fi
  done
  return 0
}

# The first bytes of a file. With the usual reader this is bash's own read,
# so a probe of many entries starts no process per entry; any other reader
# runs as given.
probe_read_file() {
  local head=""
  if [ "$PROBE_READ" = /usr/bin/head ]; then
    { IFS= read -r -n 16 head <"$1"; } 2>/dev/null
  else
    "$PROBE_READ" -c 16 -- "$1" >/dev/null 2>&1
  fi
  return 0
}

# probe_source DIR LIMIT returns 0 when DIR is readable, 2 when the reads gave no answer within LIMIT seconds,
# 3 when listing DIR itself was refused ("Operation not permitted" or "Permission denied"), 4 on any other error.
# PROBE_DETAIL holds the first line the tools printed; PROBE_PID holds the background reader's pid while it runs.
probe_source() {
  local dir="$1" limit="$2" waited=0 status=0 out line=""
  PROBE_DETAIL=""
  out=$(mktemp "${TMPDIR:-/tmp}/qor-probe.XXXXXX") || return 4
  ( set +e; LC_ALL=C; export LC_ALL; probe_read "$dir" ) >"$out" 2>&1 &
  PROBE_PID=$!
  while kill -0 "$PROBE_PID" 2>/dev/null; do
    if [ "$waited" -ge $((limit * 20)) ]; then
      /usr/bin/pkill -9 -P "$PROBE_PID" >/dev/null 2>&1
      kill -9 "$PROBE_PID" >/dev/null 2>&1
      rm -f -- "$out"
      PROBE_PID=""
      PROBE_DETAIL="no answer after ${limit}s"
      return 2
    fi
    # Short ticks: a readable source answers within milliseconds, and every
    # backup waits for this first.
    sleep 0.05
    waited=$((waited + 1))
  done
  wait "$PROBE_PID" || status=$?
  PROBE_PID=""
  if [ "$status" -ne 0 ] && [ "$status" -ne 3 ]; then
    status=4
  fi
  IFS= read -r line <"$out" || true
  line=${line//\"/}
  PROBE_DETAIL=${line//\\/}
  rm -f -- "$out"
  return "$status"
})SH";

} // namespace

const QString& shellFunctions()
{
    static const QString text = QString::fromUtf8(kFunctions);
    return text;
}

Result runScript(const QString& sourcePath, int timeoutSeconds, const QString& reader)
{
    const QString script = QStringLiteral("PROBE_LS=/bin/ls\nPROBE_READ=\"$3\"\n") + shellFunctions()
        + QStringLiteral("\nSTATUS=0\nprobe_source \"$1\" \"$2\" || STATUS=$?\nprintf '%s' \"$PROBE_DETAIL\"\n"
                         "exit \"$STATUS\"\n");
    os::ChildSpec spec;
    spec.program = QStringLiteral("/bin/bash");
    spec.arguments = {QStringLiteral("-c"), script, QStringLiteral("qor-access-probe"), sourcePath,
                      QString::number(timeoutSeconds), reader};
    // GNU tools translate their messages, and globbing follows the collation.
    os::ProcessEnvironment env = os::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    spec.environment = env;
    spec.timeLimitMs = (timeoutSeconds + kShellGraceSeconds) * 1000;
    spec.stopSequence = {{0, SIGKILL}};
    spec.deliverLines = false;
    const os::ChildResult shell = os::ChildProcess::run(spec);
    if (!shell.started)
        return Result::error(shell.startError);
    if (shell.timedOut)
        return Result::waiting();
    const QString detail = QString::fromUtf8(shell.standardOutput);
    const int status = shell.status();
    switch (status) {
    case 0:
        return Result::readable();
    case 2:
        return Result::waiting();
    case 3:
        return Result::denied();
    default:
        return Result::error(detail.isEmpty() ? QStringLiteral("status ") + QString::number(status) : detail);
    }
}

QFuture<Result> probe(const QString& sourcePath, int timeoutSeconds, const QString& reader)
{
    return QtConcurrent::run(BackupSourceIO::pool(BackupSourceIO::Lane::quick),
                             [=] { return runScript(sourcePath, timeoutSeconds, reader); });
}

QString notificationMessage(bool waiting, const QString& path)
{
    QString cleaned;
    cleaned.reserve(path.size());
    for (QChar c : path) {
        switch (c.unicode()) {
        case u'"': case u'\\': case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85: case 0x2028: case 0x2029:
            continue;
        default:
            cleaned += c;
        }
    }
    if (waiting)
        return QStringLiteral("The system is waiting for permission to read ") + cleaned + QStringLiteral(" — open Corvane");
    return QStringLiteral("The system has not allowed Corvane to read ") + cleaned + QStringLiteral(" — open Corvane");
}

QUrl filesAndFoldersSettingsURL(const QString& sourcePath)
{
    return QUrl::fromLocalFile(QFileInfo(sourcePath).absolutePath());
}

} // namespace BackupAccessProbe
