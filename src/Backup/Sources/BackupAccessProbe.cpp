/*
 * Runs a bash script that tries to list and sample a folder, and turns its exit status into a
 * Result. There are two time limits: the script watches its reader and gives up by itself, and the
 * child process limit ends the shell if that fails. probe moves the blocking runScript to a pool
 * thread. The shell functions are also handed out as text, so their exit statuses and the switch
 * in runScript must change together.
 */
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

// The caller must set PROBE_LS and PROBE_READ first. In probe_read, "2>&1 >/dev/null" passes on
// the lister's errors and drops its listing; up to 64 entries that aren't links are then sampled,
// a subfolder by its first plain file. The deadline is in microseconds: EPOCHREALTIME
// 1700000000.250000 loses its point, and 89750000 left becomes a read limit of 89.750000. A read
// status above 128 is a time-out and loops to the deadline test; a lower one means the output
// ended without the status line, which gives 4. The line feed before "qor-probe-end" keeps that
// line separate from unfinished tool output.
const char* const kFunctions = R"SH(probe_read() {
  local dir="$1" entry inner count=0
  # Only the source folder itself decides a refusal: an entry inside it that
  # can't be read is an ordinary read error the backup reports and passes.
  # A folder bash can open is one the lister can list, so the lister runs
  # only when it can't, for its message: this function's output, which the
  # caller reads.
  if ! { : <"$dir"; } 2>/dev/null; then
    "$PROBE_LS" -A -- "$dir" 2>&1 >/dev/null || return 1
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

# The reader's side of probe_source, for a process of its own: what the tools print, then the line
# "qor-probe-end STATUS" with probe_read's status. The glob order and the tools' messages are those of the C locale.
probe_report() {
  local LC_ALL=C
  export LC_ALL
  set +e
  probe_read "$1"
  printf '\nqor-probe-end %s\n' "$?"
}

# probe_answer FD LIMIT reads what probe_report writes on FD up to its last line, for at most LIMIT seconds, and
# returns probe_source's result. On time-out it kills the reader PROBE_PID and what that started. The reader may
# go on after its last line: the answer needs neither its end nor its status, which would cost the wait for it.
probe_answer() {
  local fd="$1" limit="$2" status=4 line="" last="" lines=0 denied=0 left wait LC_ALL=C
  left=$(( ${EPOCHREALTIME//[!0-9]/} + limit * 1000000 ))
  while :; do
    wait=$(( left - ${EPOCHREALTIME//[!0-9]/} ))
    if [ "$wait" -le 0 ]; then
      /usr/bin/pkill -9 -P "$PROBE_PID" >/dev/null 2>&1
      kill -9 "$PROBE_PID" >/dev/null 2>&1
      PROBE_PID=""
      PROBE_DETAIL="no answer after ${limit}s"
      return 2
    fi
    printf -v wait '%d.%06d' $((wait / 1000000)) $((wait % 1000000))
    if IFS= read -r -t "$wait" -u "$fd" line; then
      case "$line" in
        'qor-probe-end '*)
          last="$line"
          break
          ;;
      esac
      lines=$((lines + 1))
      [ "$lines" = 1 ] && PROBE_DETAIL="$line"
      case "$line" in
        *'Operation not permitted'*|*'Permission denied'*) denied=1 ;;
      esac
    elif [ $? -le 128 ]; then
      break
    fi
  done
  PROBE_PID=""
  case "$last" in
    'qor-probe-end 0') status=0 ;;
    'qor-probe-end 1') [ "$denied" = 1 ] && status=3 ;;
  esac
  PROBE_DETAIL=${PROBE_DETAIL//\"/}
  PROBE_DETAIL=${PROBE_DETAIL//\\/}
  return "$status"
}

# probe_source DIR LIMIT returns 0 when DIR is readable, 2 when the reads gave no answer within LIMIT seconds,
# 3 when listing DIR itself was refused ("Operation not permitted" or "Permission denied"), 4 on any other error.
# PROBE_DETAIL holds the first line the tools printed; PROBE_PID holds the background reader's pid while it runs.
# The reader's output comes back through a pipe, its status on the last line; a read with a time limit waits for
# it, so a quick answer is seen at once and no file or timer process is needed.
probe_source() {
  local fd="" status=0
  PROBE_DETAIL=""
  exec {fd}< <(probe_report "$1" 2>&1) || return 4
  PROBE_PID=$!
  probe_answer "$fd" "$2" || status=$?
  exec {fd}<&-
  return "$status"
})SH";

} // namespace

// Converted on the first call; the reference stays valid until the program exits.
const QString& shellFunctions()
{
    static const QString text = QString::fromUtf8(kFunctions);
    return text;
}

Result runScript(const QString& sourcePath, int timeoutSeconds, const QString& reader)
{
    // Path, limit and reader arrive as $1 to $3 rather than being pasted into the text, so quotes
    // or spaces in a path need no escaping. The line feed after the functions is needed because
    // their text ends without one. STATUS is saved at once, since the printf that hands back the
    // detail would replace $?.
    const QString script = QStringLiteral("PROBE_LS=/bin/ls\nPROBE_READ=\"$3\"\n") + shellFunctions()
        + QStringLiteral("\nSTATUS=0\nprobe_source \"$1\" \"$2\" || STATUS=$?\nprintf '%s' \"$PROBE_DETAIL\"\n"
                         "exit \"$STATUS\"\n");
    os::ChildSpec spec;
    spec.program = QStringLiteral("/bin/bash");
    // The word after the script becomes $0; without it the path would land there and every
    // argument would shift by one.
    spec.arguments = {QStringLiteral("-c"), script, QStringLiteral("qor-access-probe"), sourcePath,
                      QString::number(timeoutSeconds), reader};
    // GNU tools translate their messages, and globbing follows the collation.
    os::ProcessEnvironment env = os::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    spec.environment = env;
    // Must stay longer than the script's own limit, so that its answer normally comes first: for
    // 90 seconds this is (90 + 15) * 1000 = 105000 ms.
    spec.timeLimitMs = (timeoutSeconds + kShellGraceSeconds) * 1000;
    spec.stopSequence = {{0, SIGKILL}};
    spec.deliverLines = false;
    const os::ChildResult shell = os::ChildProcess::run(spec);
    if (!shell.started)
        return Result::error(shell.startError);
    // A shell that had to be killed gave no answer either, so it counts the same as status 2.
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
    // Takes status 4 and whatever else bash may exit with. If the tools printed nothing, the text
    // is for example "status 4".
    default:
        return Result::error(detail.isEmpty() ? QStringLiteral("status ") + QString::number(status) : detail);
    }
}

QFuture<Result> probe(const QString& sourcePath, int timeoutSeconds, const QString& reader)
{
    // The lambda copies its arguments, because the caller's strings may be gone by the time a pool
    // thread runs it.
    return QtConcurrent::run(BackupSourceIO::pool(BackupSourceIO::Lane::quick),
                             [=] { return runScript(sourcePath, timeoutSeconds, reader); });
}

QString notificationMessage(bool waiting, const QString& path)
{
    QString cleaned;
    cleaned.reserve(path.size());
    // Leaves out double quotes, backslashes and line breaks, so that the message stays on one line
    // and can stand within double quotes. A folder called My "Old" Files is shown as My Old Files.
    // The "continue" moves on to the next character of the path.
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
    // The parent is opened, not the source: /srv/data/photos gives /srv/data.
    return QUrl::fromLocalFile(QFileInfo(sourcePath).absolutePath());
}

} // namespace BackupAccessProbe
