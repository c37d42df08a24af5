#include "Backup/Runs/BackupRunnerScriptSections.h"

namespace BackupRunnerScriptSections {

// The sync: rclone's log relayed with its latest statistics kept aside, the
// watch loop with its ceiling, one retry, the outcome with its reason and
// notice, and the pruning of old versions after a run that went well.
const char* syncAndReport()
{
    return R"SH(VERSIONS=@VERSIONS@

# Names of exact, real stamps older than the cutoff, one per line.
select_prunable() {
  local cutoff="$1" name shown
  while IFS= read -r name || [ -n "$name" ]; do
    name="${name%/}"
    [[ "$name" =~ ^[0-9]{8}-[0-9]{6}$ ]] || continue
    shown="$(date -d "${name:0:4}-${name:4:2}-${name:6:2} ${name:9:2}:${name:11:2}:${name:13:2}" +%Y%m%d-%H%M%S 2>/dev/null || true)"
    [ "$shown" = "$name" ] || continue
    if [[ "$name" < "$cutoff" ]]; then
      printf '%s\n' "$name"
    fi
  done
  return 0
}

# Only folders under versions/ named by an exact stamp are ever removed.
prune_versions() {
  local cutoff listing name
  [ "$KEEP_DAYS" -gt 0 ] || return 0
  cutoff="$(date -d "-$KEEP_DAYS days" +%Y%m%d-%H%M%S)"
  if ! listing="$("$RCLONE" lsf --dirs-only -- @VERSIONS@ 2>/dev/null)"; then
    log "retention: no versions folder to check."
    return 0
  fi
  while IFS= read -r name; do
    [ -n "$name" ] || continue
    log "retention: removing versions/$name (older than $KEEP_DAYS days)"
    "$RCLONE" purge -- "$VERSIONS/$name" || log "retention: could not remove versions/$name"
  done < <(printf '%s\n' "$listing" | select_prunable "$cutoff")
  log "retention: checked (keeping $KEEP_DAYS days)."
}

WATCHDOG_CEILING=@CEILING@
WAITED=0
WATCHDOG_KILLED=false
STATUS=0
RETRY_WAIT="${QOR_BACKUP_RETRY_WAIT:-120}"
is_digits "$RETRY_WAIT" || RETRY_WAIT=120
FILTER_PID=""
if [ "$NO_WATCHDOG" = 1 ]; then
  log "watchdog off for this manual run."
fi

# The launcher marks the runs the schedule starts; the texts say which it was.
if [ "${QOR_BACKUP_SCHEDULED:-0}" = 1 ]; then
  RUN_NAME="scheduled backup"
else
  RUN_NAME="backup"
fi
UNREADABLE_FILE="$STATS_FILE.unreadable"
PERMISSION_STOP=false

# Passes rclone's log through and keeps its latest statistics line in the
# side file, closed after each rewrite so a reader never sees half a line.
# It also lists the source items rclone could not read (permission denied):
# when those are the only errors of the first attempt, a retry can't pass,
# and the list ends with the line "stop" for the runner to end rclone.
# It replaces the shell it runs in: one process, not two.
# rclone logs a line per file, and a filter woken for each line would take
# rclone's CPU from it every time (on a busy machine, up to a tenth of a
# small-file backup's time).
# As a batch task it waits for a free CPU or rclone's turn to end, then
# takes all the lines that came meanwhile; it keeps its full share of CPU,
# so no line waits long. Where the class can't be set it runs as it is.
stats_filter() {
  chrt -b -p 0 "$BASHPID" >/dev/null 2>&1 || true
  QOR_STATS_FILE="$STATS_FILE" QOR_UNREADABLE_FILE="$UNREADABLE_FILE" QOR_SOURCE="$SOURCE" exec awk '
  function object_name(line,    rest, out, c) {
    if (!match(line, /"object":"([^"\\]|\\.)*"/)) return ""
    rest = substr(line, RSTART + 10, RLENGTH - 11)
    out = ""
    while (length(rest) > 0) {
      c = substr(rest, 1, 1)
      # Quotes and backslashes are unescaped; a line break stays written
      # as \\n, so one name stays on one line.
      if (c == "\\" && (substr(rest, 2, 1) == "\"" || substr(rest, 2, 1) == "\\")) {
        c = substr(rest, 2, 1); rest = substr(rest, 3)
      } else rest = substr(rest, 2)
      out = out c
    }
    return out
  }
  {
    print
    fflush()
    if (index($0, "\"stats\":") > 0) {
      print > ENVIRON["QOR_STATS_FILE"]
      fflush(ENVIRON["QOR_STATS_FILE"])
      close(ENVIRON["QOR_STATS_FILE"])
    }
    if (attempted || index($0, "\"level\":\"error\"") == 0) next
    if (index($0, "\"msg\":\"Attempt 1/") > 0) {
      attempted = 1
      if (others == 0 && unreadable > 0) {
        print "stop" >> ENVIRON["QOR_UNREADABLE_FILE"]
        close(ENVIRON["QOR_UNREADABLE_FILE"])
      }
      next
    }
    if (index($0, "not deleting ") > 0) next
    # Only reading the source counts: a destination that refuses a write
    # stays an error like any other.
    if (index($0, "permission denied") > 0 && (index($0, "failed to open source object") > 0 ||
        (index($0, "failed to open directory") > 0 && index($0, ": open " ENVIRON["QOR_SOURCE"]) > 0))) {
      name = object_name($0)
      if (name != "" && !(name in seen)) {
        seen[name] = 1
        unreadable++
        print "item " name >> ENVIRON["QOR_UNREADABLE_FILE"]
        close(ENVIRON["QOR_UNREADABLE_FILE"])
      }
      next
    }
    if (others++ == 0) {
      print "others" >> ENVIRON["QOR_UNREADABLE_FILE"]
      close(ENVIRON["QOR_UNREADABLE_FILE"])
    }
  }'
}

# The reason for a run that could not read some source items: the first few
# by name and how many in all.
unreadable_reason() {
  local count=0 shown="" name
  while IFS= read -r name; do
    case "$name" in
      "item "*) ;;
      *) continue ;;
    esac
    count=$((count + 1))
    if [ "$count" -le 3 ]; then
      shown="${shown:+$shown, }\"${name#item }\""
    fi
  done <"$UNREADABLE_FILE"
  if [ "$count" -gt 3 ]; then
    shown="$shown and $((count - 3)) more"
  fi
  if [ "$count" -eq 1 ]; then
    printf 'One item in the source could not be read (permission denied), so it was not backed up: %s. Until it can be read, files deleted from the source stay in the backup. Check its permissions, then run the backup again.' "$shown"
  else
    printf '%s items in the source could not be read (permission denied), so they were not backed up: %s. Until they can be read, files deleted from the source stay in the backup. Check their permissions, then run the backup again.' "$count" "$shown"
  fi
}

run_sync() {
  local tick line
  # Emptied rather than deleted when it holds a line: an empty file reads as
  # no statistics, and a run that goes well starts no process for it.
  if [ -s "$STATS_FILE" ]; then
    { : >"$STATS_FILE"; } 2>/dev/null || rm -f -- "$STATS_FILE"
  fi
  if [ -e "$UNREADABLE_FILE" ]; then
    rm -f -- "$UNREADABLE_FILE"
  fi
  SYNC_STARTED=1
  # The filter runs as a coprocess: rclone's log goes in on one side; the
  # other side the filter holds open and never writes, so it reads as ended
  # once the filter has passed rclone's last line on. A read of it with a
  # time limit is the watch loop's tick: no process per tick, and a stop
  # signal ends the read at once.
  coproc QOR_FILTER { exec 3>&1 >&2; stats_filter; }
  FILTER_PID="$QOR_FILTER_PID"
  # Children get no coprocess descriptors: rclone writes to a copy.
  exec {FILTER_IN}>&"${QOR_FILTER[1]}" {FILTER_DONE}<&"${QOR_FILTER[0]}"
  exec {QOR_FILTER[1]}>&- {QOR_FILTER[0]}<&-
  "$RCLONE"@SYNC_ARGUMENTS@ 2>&"$FILTER_IN" &
  RCLONE_PID=$!
  # rclone holds the filter's only writer now: the filter ends with it.
  exec {FILTER_IN}>&-
  STATUS=0
  while :; do
    tick=0
    IFS= read -r -t 2 -u "$FILTER_DONE" line || tick=$?
    if [ "$tick" -le 128 ]; then
      wait "$RCLONE_PID" || STATUS=$?
      break
    fi
    WAITED=$((WAITED + 2))
    if [ -f "$UNREADABLE_FILE" ] && grep -q -x stop -- "$UNREADABLE_FILE" 2>/dev/null; then
      log "only unreadable source items failed — not retrying, as that can't pass."
      PERMISSION_STOP=true
      stop_rclone
      wait "$RCLONE_PID" 2>/dev/null || true
      STATUS=1
      break
    fi
    if [ "$NO_WATCHDOG" != 1 ] && [ "$WAITED" -ge "$WATCHDOG_CEILING" ]; then
      log "run passed the 4-hour ceiling — killing it."
      WATCHDOG_KILLED=true
      stop_rclone
      wait "$RCLONE_PID" 2>/dev/null || STATUS=$?
      break
    fi
  done
  RCLONE_PID=""
  exec {FILTER_DONE}<&-
  # Let the filter write rclone's last line before anything reads it.
  wait "$FILTER_PID" 2>/dev/null || true
  FILTER_PID=""
}

log "starting backup"
run_sync
case "$STATUS" in
  5|6|7)
    if [ "$WATCHDOG_KILLED" != true ] && [ "$PERMISSION_STOP" != true ] && { [ "$NO_WATCHDOG" = 1 ] || [ $((WAITED + RETRY_WAIT)) -lt "$WATCHDOG_CEILING" ]; }; then
      log "retrying once after $STATUS — waiting ${RETRY_WAIT}s."
      sleep "$RETRY_WAIT" &
      SLEEP_PID=$!
      wait "$SLEEP_PID" || true
      SLEEP_PID=""
      WAITED=$((WAITED + RETRY_WAIT))
      run_sync
    fi
    ;;
esac

if [ "$WATCHDOG_KILLED" = true ]; then
  write_outcome 1 true
  log "FAILED — killed by the watchdog after 4 hours."
  notify "The $RUN_NAME ran past 4 hours and was stopped. Open the app to check it."
  exit 1
fi
if [ "$STATUS" -ne 0 ]; then
  FAILURE_REASON=""
  if grep -q '^item ' -- "$UNREADABLE_FILE" 2>/dev/null && ! grep -q -x others -- "$UNREADABLE_FILE" 2>/dev/null; then
    FAILURE_REASON="$(unreadable_reason)"
  elif [ "$RUN_NAME" = backup ]; then
    FAILURE_REASON="The backup stopped early (status $STATUS). Check the log, then run it again."
  fi
  [ ! -e "$UNREADABLE_FILE" ] || rm -f -- "$UNREADABLE_FILE"
  write_outcome "$STATUS" false "$FAILURE_REASON"
  log "FAILED with status $STATUS."
  notify "The $RUN_NAME did not finish. Open the app to check it."
  exit "$STATUS"
fi
[ ! -e "$UNREADABLE_FILE" ] || rm -f -- "$UNREADABLE_FILE"
write_outcome 0 false
log "finished"
prune_versions || true)SH";
}

} // namespace BackupRunnerScriptSections
