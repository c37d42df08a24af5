#include "Backup/Runs/BackupRunnerScriptSections.h"

namespace BackupRunnerScriptSections {

// The run lock (taken with mkdir, a stale one taken over through a second
// mkdir inside it), the traps that release the lock on every later way out,
// and the check that the source is there at all.
const char* lockAndTraps()
{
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

lock_owner_alive() {
  if [ "$2" = app ]; then
    is_app "$1" && return 0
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

acquire_lock() {
  local attempt pid started kind child mtime age owner shown
  for attempt in 1 2 3; do
    if mkdir -- "$LOCK" 2>/dev/null; then
      write_lock_pid fresh
      return 0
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
      if lock_owner_alive "$pid" "$kind" "$child"; then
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

# The lock's private folder is on a tmpfs that a restart empties.
[ -d "${LOCK%/*}" ] || mkdir -m 700 -- "${LOCK%/*}" 2>/dev/null || true
if ! acquire_lock; then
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
