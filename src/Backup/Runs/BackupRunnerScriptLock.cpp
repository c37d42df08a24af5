/*
 * Builds the shell text that lets one run at a time work under a given lock name and cleans up
 * however that run ends. It finds a folder owned by the user, then acquire_lock makes the lock,
 * judges the present owner or takes over a stale one. A result of 2 refuses the run and 1 skips it
 * with status 75, recording that skip for a sync unless the holder has already written its
 * outcome. The traps are set only once the lock is held, and on_signal leaves through exit, so the
 * EXIT trap releases the lock there too. The source folder is checked last, under those traps.
 */
#include "Backup/Runs/BackupRunnerScriptSections.h"

namespace BackupRunnerScriptSections {

// The run lock (taken with mkdir, a stale one taken over through a second
// mkdir inside it), the traps that release the lock on every later way out,
// and the check that the source is there at all.
const char* lockAndTraps()
{
    // A lock without a PID counts as held until STALE_AFTER, because its maker may still be
    // between mkdir and writing the owner file. With a PID, start times tell a reused number
    // apart: boot at 1000 plus 50000 ticks at 100 a second gives 1500, which passes for a lock
    // written at 1499 (one second of slack) but not at 1498. The start time is fields[19] because
    // the state, first after the command name, is index 0. The 10# prefix keeps leading zeros from
    // being read as octal. on_signal ignores further signals first, so a second one can't cut the
    // cleanup short.
    return R"SH(# Bash makes and removes the lock itself where the loadable builtins of
# the bash-builtins package are installed: each process the run starts is
# time the backup waits, tens of milliseconds on a busy machine. Without
# them the same commands run as programs.
LOADABLES=@LOADABLES@
for LOADABLE in mkdir rm; do
  enable -f "$LOADABLES/$LOADABLE" "$LOADABLE" 2>/dev/null || true
done

LOCK_PROTOCOL=2
SCRIPT_NAME=@SCRIPT_NAME@
APP_EXECUTABLE=@APP_EXECUTABLE@
APP_BUNDLE_ID=@APP_BUNDLE_ID@
STALE_AFTER=@STALE_AFTER@
SKIP_STATUS=75
LOCK_HOLDER=""
LOCK_HOLDER_STARTED=""

# PID's command line holds TEXT (a reused PID runs something else).
process_named() {
  local command=""
  is_digits "$1" || return 1
  [ -d "/proc/$1" ] || return 1
  command="$(tr '\0' ' ' 2>/dev/null <"/proc/$1/cmdline" || true)"
  case "$command" in
    *"$2"*) return 0 ;;
  esac
  return 1
}

# PID is the installed Corvane: its executable, never a path that merely
# contains the name.
is_app() {
  local exe="" installed=""
  is_digits "$1" || return 1
  [ -d "/proc/$1" ] || return 1
  exe="$(readlink -- "/proc/$1/exe" 2>/dev/null || true)"
  [ -n "$exe" ] || return 1
  [ "$exe" = "$APP_EXECUTABLE" ] && return 0
  installed="$(readlink -f -- "$APP_EXECUTABLE" 2>/dev/null || true)"
  [ -n "$installed" ] && [ "$exe" = "$installed" ]
}

# Seconds since 1970 at which process $1 started, in PROCESS_STARTED.
CLK_TCK=""
process_started() {
  local stat="" rest key value btime=""
  local -a fields
  PROCESS_STARTED=""
  { IFS= read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
  # Fields after the command name, which may hold spaces: state first, the
  # start time (ticks since boot) twentieth.
  rest="${stat##*) }"
  read -r -a fields <<<"$rest"
  is_digits "${fields[19]:-}" || return 1
  while read -r key value; do
    if [ "$key" = btime ]; then
      btime="$value"
      break
    fi
  done </proc/stat
  is_digits "$btime" || return 1
  [ -n "$CLK_TCK" ] || CLK_TCK="$(getconf CLK_TCK 2>/dev/null || true)"
  { is_digits "$CLK_TCK" && [ "$CLK_TCK" -gt 0 ]; } || CLK_TCK=100
  PROCESS_STARTED=$(( 10#$btime + 10#${fields[19]} / CLK_TCK ))
}

# Process $1 is alive and was already running at $2 (seconds since 1970),
# when it wrote the lock: a PID used again belongs to a later process.
running_since() {
  is_digits "$1" && is_digits "$2" || return 1
  process_started "$1" || return 1
  [ "$PROCESS_STARTED" -le $(( 10#$2 + 1 )) ]
}

# An application owner is live as long as it runs, wherever it was started
# from (a window from a build folder, the command line deleting the job);
# between two rclone steps it has no rclone of its own.
lock_owner_alive() {
  if [ "$2" = app ]; then
    is_app "$1" && return 0
    running_since "$1" "$4" && return 0
    process_named "$3" rclone && return 0
    return 1
  fi
  process_named "$1" "$SCRIPT_NAME"
}

# The owner file replaces the old one by a rename, so a reader never sees
# half of it. A lock folder this run has just made holds no owner file to
# replace: one write of a few bytes is seen whole or not at all, without
# starting mv.
write_lock_pid() {
  local now
  printf -v now '%(%s)T' -1
  if [ "${1:-}" = fresh ]; then
    { printf '%s\n%s\nrunner\n' "$$" "$now" >"$LOCK/pid"; } 2>/dev/null || true
    return 0
  fi
  { printf '%s\n%s\nrunner\n' "$$" "$now" >"$LOCK/pid.$$" && mv -f -- "$LOCK/pid.$$" "$LOCK/pid"; } 2>/dev/null || true
}

# Line 1 of the lock's owner file, in LOCK_PID_LINE.
lock_pid_line() {
  LOCK_PID_LINE=""
  { IFS= read -r LOCK_PID_LINE <"$LOCK/pid"; } 2>/dev/null || true
}

# The folder of this user's locks, found from the user id by the same rule
# as the application's, never from the session's variables: cron, ssh, a
# service and the desktop all meet at one lock. The user's runtime folder
# when the system made one for them, else /tmp/corvane-<uid>, else a folder
# in the home folder the system records; each only when it is theirs.
own_folder() {
  [ -d "$1" ] && [ ! -L "$1" ] && [ -O "$1" ]
}
private_folder() {
  [ -e "$1" ] || [ -L "$1" ] || mkdir -m 700 -- "$1" 2>/dev/null || true
  own_folder "$1"
}
find_lock_folder() {
  local home=""
  if [ -n "$LOCK_FOLDER" ]; then
    private_folder "$LOCK_FOLDER" || true
    return 0
  fi
  if own_folder "/run/user/$EUID" && private_folder "/run/user/$EUID/corvane"; then
    LOCK_FOLDER="/run/user/$EUID/corvane"
  elif private_folder "/tmp/corvane-$EUID"; then
    LOCK_FOLDER="/tmp/corvane-$EUID"
  else
    home="$(getent passwd "$EUID" 2>/dev/null | cut -d: -f6 || true)"
    [ -n "$home" ] || home="${HOME:-}"
    [ -n "$home" ] || return 0
    [ -d "$home/.cache" ] || mkdir -p -- "$home/.cache" 2>/dev/null || true
    LOCK_FOLDER="$home/.cache/corvane-locks"
    private_folder "$LOCK_FOLDER" || true
  fi
}

# 0: this run holds the lock; 1: another run does; 2: the lock can't be
# made at all (its folder is missing or can't be written).
acquire_lock() {
  local attempt pid started kind child mtime age owner shown
  for attempt in 1 2 3; do
    if mkdir -- "$LOCK" 2>/dev/null; then
      write_lock_pid fresh
      return 0
    fi
    if [ ! -e "$LOCK" ] && { ! own_folder "$LOCK_FOLDER" || [ ! -w "$LOCK_FOLDER" ]; }; then
      return 2
    fi
    pid="" started="" kind="" child=""
    { { IFS= read -r pid; IFS= read -r started; IFS= read -r kind; IFS= read -r child; } <"$LOCK/pid"; } 2>/dev/null || true
    if ! is_digits "$pid"; then
      mtime="$(stat -c %Y -- "$LOCK" 2>/dev/null || true)"
      is_digits "$mtime" || continue
      age=$(( $(date +%s) - 10#$mtime ))
      [ "$age" -lt "$STALE_AFTER" ] && return 1
      owner="nopid-$mtime"
      log "stale lock with no PID (${age}s old) taken over."
    else
      if lock_owner_alive "$pid" "$kind" "$child" "$started"; then
        LOCK_HOLDER="$pid"
        LOCK_HOLDER_STARTED="$started"
        return 1
      fi
      owner="$pid-$started"
      shown=unknown
      if is_digits "$started"; then
        shown="$(LC_ALL=C date -d "@$started" 2>/dev/null || echo unknown)"
      fi
      log "stale lock from PID $pid (started $shown) taken over."
    fi
    # Two runs that found the same stale lock: only one makes this folder.
    if mkdir -- "$LOCK/takeover.$owner" 2>/dev/null; then
      write_lock_pid
      lock_pid_line
      [ "$LOCK_PID_LINE" = "$$" ] && return 0
    fi
    return 1
  done
  return 1
}

# The run holding the lock has written its outcome already (it finished and
# is pruning old versions): a skip recorded now would replace the result of
# the run that did the work.
holder_recorded_outcome() {
  local line="" finished=""
  is_digits "$LOCK_HOLDER_STARTED" || return 1
  { IFS= read -r line <"$OUTCOME_FILE"; } 2>/dev/null || true
  finished="$(printf '%s' "$line" | grep -o '"finishedAt":[0-9]*' | head -n 1 | sed 's/.*://' || true)"
  is_digits "$finished" || return 1
  [ "$finished" -ge "$LOCK_HOLDER_STARTED" ]
}

find_lock_folder
LOCK="${LOCK_FOLDER:-/nonexistent}/$LOCK_NAME"
LOCK_RESULT=0
acquire_lock || LOCK_RESULT=$?
if [ "$LOCK_RESULT" = 2 ]; then
  refuse "couldn't make the lock $LOCK" @LOCK_NOT_MADE_REASON@
fi
if [ "$LOCK_RESULT" != 0 ]; then
  if [ -n "$LOCK_HOLDER" ]; then
    log "a backup is already running (PID $LOCK_HOLDER) — skipping this run (status $SKIP_STATUS)."
  else
    log "a backup is already running — skipping this run (status $SKIP_STATUS)."
  fi
  if [ "$MODE" = sync ]; then
    if holder_recorded_outcome; then
      log "the running backup has already recorded its outcome — leaving it in place."
    else
      write_outcome "$SKIP_STATUS" false
    fi
  fi
  exit "$SKIP_STATUS"
fi

RCLONE_PID=""
SLEEP_PID=""
PROBE_PID=""

stop_children() {
  local tick
  if [ -n "$SLEEP_PID" ]; then
    kill "$SLEEP_PID" 2>/dev/null || true
  fi
  if [ -n "$PROBE_PID" ]; then
    pkill -9 -P "$PROBE_PID" >/dev/null 2>&1 || true
    kill -9 "$PROBE_PID" 2>/dev/null || true
  fi
  if [ -n "$RCLONE_PID" ]; then
    stop_rclone
  fi
}

# Only a lock this run still owns is removed; one taken over is not ours.
release_lock() {
  lock_pid_line
  if [ "$LOCK_PID_LINE" = "$$" ]; then
    rm -rf -- "$LOCK"
  fi
}

on_signal() {
  trap '' TERM INT HUP
  log "received $1 — stopping the backup."
  stop_children
  if [ "$MODE" = sync ]; then
    write_outcome "$2" false
  fi
  exit "$2"
}

trap 'on_signal TERM 143' TERM
trap 'on_signal INT 130' INT
trap 'on_signal HUP 129' HUP
trap release_lock EXIT

if [ ! -d "$SOURCE" ]; then
  log "$SOURCE is not mounted — skipping this run."
  exit 0
fi

)SH";
}

} // namespace BackupRunnerScriptSections
