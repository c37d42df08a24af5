/*
 * Builds the shell text that runs rclone, decides whether to try again and turns the result into
 * one recorded outcome. run_attempts calls run_sync for each attempt, and both report through
 * shared variables such as STATUS, WAITED, SOURCE_GONE and PERMISSION_STOP. It needs the helper
 * part to have run first: the first attempt takes over that helper's pipes, and the notes its
 * filter leaves decide about retries and the failure text. The endings are tested in order:
 * watchdog, lost source, failure status, left-out twins, then success. Old versions are pruned
 * only after success has been recorded.
 */
#include "Backup/Runs/BackupRunnerScriptSections.h"

namespace BackupRunnerScriptSections {

// The sync: rclone's log relayed with its latest statistics kept aside, the
// watch loop with its ceiling, one retry, the outcome with its reason and
// notice, and the pruning of old versions after a run that went well.
const char* syncAndReport()
{
    // In run_sync a read status above 128 means the two seconds passed, so WAITED grows by 2; a
    // lower one means the filter has ended and rclone can be reaped. The runner must close its own
    // FILTER_IN copy, or the filter would never see its input end. WAITED is not reset between
    // attempts, so pauses and retries share one ceiling. A pause of 5 seconds is slept as 2, 2 and
    // 1, with the source checked after each step. Pruning compares stamps as text, which works
    // because their width is fixed; the date round trip drops impossible ones such as
    // 20240230-120000.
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
PERMISSION_STOP=false
DESTINATION_FULL=false
FULL_REASON=@FULL_REASON@

# The reason for a run that could not read some source items: the first few
# by name and how many in all, in the texts the app uses (a name or count
# goes in once, so nothing in a name is read again).
UNREADABLE_ONE=@UNREADABLE_ONE@
UNREADABLE_MANY=@UNREADABLE_MANY@
UNREADABLE_ITEM=@UNREADABLE_ITEM@
UNREADABLE_MORE=@UNREADABLE_MORE@
UNREADABLE_SHOWN=@UNREADABLE_SHOWN@
unreadable_reason() {
  local count=0 shown="" name text
  while IFS= read -r name; do
    case "$name" in
      "item "*) ;;
      *) continue ;;
    esac
    count=$((count + 1))
    if [ "$count" -le "$UNREADABLE_SHOWN" ]; then
      shown="${shown:+$shown, }${UNREADABLE_ITEM/"$LEFT_OUT_NAME"/"${name#item }"}"
    fi
  done <"$UNREADABLE_FILE"
  if [ "$count" -gt "$UNREADABLE_SHOWN" ]; then
    shown="$shown${UNREADABLE_MORE/"$LEFT_OUT_COUNT"/"$((count - UNREADABLE_SHOWN))"}"
  fi
  if [ "$count" -eq 1 ]; then
    text="$UNREADABLE_ONE"
  else
    text="${UNREADABLE_MANY/"$LEFT_OUT_COUNT"/"$count"}"
  fi
  printf '%s' "${text/"$LEFT_OUT_NAME"/"$shown"}"
}

# The sentence for what rclone left out, from the first item noted and the
# count ($1: twin or refused), in LEFT_OUT_REASON; empty when none was
# noted. The count goes into a fixed text, then the name, so nothing in the
# name is read again.
TWIN_FILE_REASON=@TWIN_FILE_REASON@
TWIN_FOLDER_REASON=@TWIN_FOLDER_REASON@
TWINS_REASON=@TWINS_REASON@
REFUSED_REASON_ONE=@REFUSED_REASON_ONE@
REFUSED_REASONS=@REFUSED_REASONS@
LEFT_OUT_NAME=@LEFT_OUT_NAME@
LEFT_OUT_COUNT=@LEFT_OUT_COUNT@
left_out_reason() {
  local kind="$1" line first="" folder=0 count=0 text
  LEFT_OUT_REASON=""
  [ -f "$UNREADABLE_FILE" ] || return 0
  while IFS= read -r line; do
    case "$line" in
      "$kind f "*) first="${line#"$kind f "}" ;;
      "$kind d "*) first="${line#"$kind d "}"; folder=1 ;;
      "${kind}s "*) count="${line#"${kind}s "}" ;;
    esac
  done <"$UNREADABLE_FILE"
  [ -n "$first" ] || return 0
  is_digits "$count" || count=0
  if [ "$count" -gt 1 ]; then
    if [ "$kind" = twin ]; then text="$TWINS_REASON"; else text="$REFUSED_REASONS"; fi
    text="${text/"$LEFT_OUT_COUNT"/"$count"}"
  elif [ "$kind" = refused ]; then
    text="$REFUSED_REASON_ONE"
  elif [ "$folder" = 1 ]; then
    text="$TWIN_FOLDER_REASON"
  else
    text="$TWIN_FILE_REASON"
  fi
  LEFT_OUT_REASON="${text/"$LEFT_OUT_NAME"/"$first"}"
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
  # The copied files of every attempt count; an earlier run's list goes.
  if [ "$SYNC_STARTED" != 1 ] && [ -e "$STATS_FILE.copied" ]; then
    rm -f -- "$STATS_FILE.copied"
  fi
  SYNC_STARTED=1
  # The filter runs as a coprocess: rclone's log goes in on one side; the
  # other side the filter holds open and never writes, so it reads as ended
  # once the filter has passed rclone's last line on. A read of it with a
  # time limit is the watch loop's tick: no process per tick, and a stop
  # signal ends the read at once. The first attempt's filter is the helper,
  # already running; a retry starts one.
  if [ -n "$HELPER_PID" ]; then
    FILTER_PID="$HELPER_PID"
    FILTER_IN="$HELPER_IN"
    FILTER_DONE="$HELPER_OUT"
    HELPER_PID=""
  else
    coproc QOR_FILTER { exec 3>&1 >&2; stats_filter; }
    FILTER_PID="$QOR_FILTER_PID"
    # Children get no coprocess descriptors: rclone writes to a copy.
    exec {FILTER_IN}>&"${QOR_FILTER[1]}" {FILTER_DONE}<&"${QOR_FILTER[0]}"
    exec {QOR_FILTER[1]}>&- {QOR_FILTER[0]}<&-
  fi
  "$RCLONE"@SYNC_ARGUMENTS@ "${DESTINATION_CASE[@]}" 2>&"$FILTER_IN" &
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
    # The drive went away: rclone is stopped before it can take the empty
    # mount point for the source.
    if ! source_still_there; then
      SOURCE_GONE=true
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

# rclone takes a local folder on Linux to keep letter case apart. On a
# drive that does not (FAT, exFAT, NTFS, SMB) one of two names that differ
# only in capitals would be written over the other; told so, rclone leaves
# one out, which the run then names. Decided by trying the folder rclone
# writes (or the nearest one made): a file made under a lower-case name is
# found under its upper-case one. The type of the drive does not tell:
# sshfs, an rclone mount or gocryptfs are FUSE drives that keep case apart.
DESTINATION_CASE=()
destination_ignores_case() {
  local folder=@DESTINATION_FOLDER@ name made=0 blind=1
  [ "$LOCAL_DESTINATION" = true ] || return 1
  until [ -d "$folder" ]; do
    folder="${folder%/*}"
    [ -n "$folder" ] || folder=/
  done
  name=".corvane-case-probe-$$-$RANDOM$RANDOM"
  set -C
  if { : >"$folder/$name"; } 2>/dev/null; then made=1; fi
  set +C
  [ "$made" = 1 ] || return 1
  [ -e "$folder/${name^^}" ] || blind=0
  rm -f -- "$folder/$name" 2>/dev/null || true
  [ "$blind" = 1 ]
}
if destination_ignores_case; then
  DESTINATION_CASE=(@IGNORE_CASE_FLAG@)
  log "the destination's drive ignores letter case; rclone is told so"
fi

# rclone makes one attempt at a time and the runner the next, so the source
# is checked before every attempt, not only before the first: rclone's own
# retries would list the folder again, whatever it has become.
ATTEMPTS=@ATTEMPTS@
ATTEMPT_WAIT="${QOR_BACKUP_ATTEMPT_WAIT:-@ATTEMPT_WAIT@}"
is_digits "$ATTEMPT_WAIT" || ATTEMPT_WAIT=@ATTEMPT_WAIT@
SOURCE_GONE=false
SOURCE_GONE_REASON=@SOURCE_GONE_REASON@
run_attempts() {
  local attempt=1 left step depth
  while :; do
    # Right before rclone lists the source. Its entries were counted by the
    # checks above for the first attempt; for a later one, again.
    depth=""
    [ "$attempt" = 1 ] || depth=full
    if ! source_still_there $depth; then
      SOURCE_GONE=true
      STATUS=1
      return 0
    fi
    run_sync
    [ "$STATUS" -ne 0 ] || return 0
    if [ "$SOURCE_GONE" = true ] || ! source_still_there; then
      SOURCE_GONE=true
      return 0
    fi
    # rclone makes a single attempt and ends by itself, with its last
    # statistics: an attempt that can't pass on a retry is the last.
    if [ -f "$UNREADABLE_FILE" ] && grep -q -x stop -- "$UNREADABLE_FILE" 2>/dev/null; then
      if grep -q -x full -- "$UNREADABLE_FILE" 2>/dev/null; then
        log "the destination is full — not retrying, as that can't pass."
        DESTINATION_FULL=true
      else
        log "only unreadable source items failed — not retrying, as that can't pass."
      fi
      PERMISSION_STOP=true
    fi
    [ "$WATCHDOG_KILLED" != true ] && [ "$PERMISSION_STOP" != true ] && [ "$DESTINATION_FULL" != true ] || return 0
    # rclone's last statistics say whether another attempt may pass.
    grep -q -F '"retryError":true' -- "$STATS_FILE" 2>/dev/null || return 0
    ! grep -q -F '"fatalError":true' -- "$STATS_FILE" 2>/dev/null || return 0
    [ "$attempt" -lt "$ATTEMPTS" ] || return 0
    if [ "$NO_WATCHDOG" != 1 ] && [ $((WAITED + ATTEMPT_WAIT)) -ge "$WATCHDOG_CEILING" ]; then
      return 0
    fi
    log "attempt $attempt of $ATTEMPTS failed — trying again in ${ATTEMPT_WAIT}s."
    # The source is watched through the pause too: a drive pulled now ends
    # the run at once.
    left="$ATTEMPT_WAIT"
    while [ "$left" -gt 0 ]; do
      step=2
      [ "$left" -ge 2 ] || step="$left"
      sleep "$step" &
      SLEEP_PID=$!
      wait "$SLEEP_PID" || true
      SLEEP_PID=""
      left=$((left - step))
      WAITED=$((WAITED + step))
      if ! source_still_there; then
        SOURCE_GONE=true
        STATUS=1
        return 0
      fi
    done
    attempt=$((attempt + 1))
  done
}

log "starting backup"
run_attempts
case "$STATUS" in
  5|6|7)
    if [ "$WATCHDOG_KILLED" != true ] && [ "$PERMISSION_STOP" != true ] && [ "$DESTINATION_FULL" != true ] && [ "$SOURCE_GONE" != true ] && { [ "$NO_WATCHDOG" = 1 ] || [ $((WAITED + RETRY_WAIT)) -lt "$WATCHDOG_CEILING" ]; }; then
      log "retrying once after $STATUS — waiting ${RETRY_WAIT}s."
      sleep "$RETRY_WAIT" &
      SLEEP_PID=$!
      wait "$SLEEP_PID" || true
      SLEEP_PID=""
      WAITED=$((WAITED + RETRY_WAIT))
      if source_still_there full; then
        run_attempts
      else
        SOURCE_GONE=true
        STATUS=1
      fi
    fi
    ;;
esac

if [ "$WATCHDOG_KILLED" = true ]; then
  write_outcome 1 true
  log "FAILED — killed by the watchdog after 4 hours."
  notify "The $RUN_NAME ran past 4 hours and was stopped. Open the app to check it."
  exit 1
fi
if [ "$SOURCE_GONE" = true ]; then
  [ ! -e "$UNREADABLE_FILE" ] || rm -f -- "$UNREADABLE_FILE"
  write_outcome 1 false "$SOURCE_GONE_REASON"
  log "FAILED — $SOURCE went away during the run (its drive was disconnected); nothing more was changed in the backup."
  notify "$SOURCE_GONE_REASON"
  exit 1
fi
left_out_reason twin
TWINS_LEFT_OUT="$LEFT_OUT_REASON"
if [ "$STATUS" -ne 0 ]; then
  FAILURE_REASON=""
  # rclone can end on its own before the watch loop sees the note.
  if [ "$DESTINATION_FULL" = true ] || grep -q -x full -- "$UNREADABLE_FILE" 2>/dev/null; then
    FAILURE_REASON="$FULL_REASON"
  elif grep -q -E '^(item|refused) ' -- "$UNREADABLE_FILE" 2>/dev/null && ! grep -q -x others -- "$UNREADABLE_FILE" 2>/dev/null; then
    # Items that could not be read, and names the destination refused.
    if grep -q '^item ' -- "$UNREADABLE_FILE" 2>/dev/null; then
      FAILURE_REASON="$(unreadable_reason)"
    fi
    left_out_reason refused
    FAILURE_REASON="$FAILURE_REASON${FAILURE_REASON:+${LEFT_OUT_REASON:+ }}$LEFT_OUT_REASON"
  elif [ "$RUN_NAME" = backup ]; then
    FAILURE_REASON="The backup stopped early (status $STATUS). Check the log, then run it again."
  fi
  if [ -n "$FAILURE_REASON" ] && [ -n "$TWINS_LEFT_OUT" ]; then
    FAILURE_REASON="$FAILURE_REASON $TWINS_LEFT_OUT"
  fi
  [ ! -e "$UNREADABLE_FILE" ] || rm -f -- "$UNREADABLE_FILE"
  write_outcome "$STATUS" false "$FAILURE_REASON"
  log "FAILED with status $STATUS."
  notify "The $RUN_NAME did not finish. Open the app to check it."
  exit "$STATUS"
fi
[ ! -e "$UNREADABLE_FILE" ] || rm -f -- "$UNREADABLE_FILE"
# rclone ends well after leaving out one of two names that differ only in
# capitals: a file was not backed up, so the run is not recorded as a
# success (and prunes nothing).
if [ -n "$TWINS_LEFT_OUT" ]; then
  write_outcome 1 false "$TWINS_LEFT_OUT"
  log "FAILED — rclone left out items whose names differ from another's only in letter case."
  notify "The $RUN_NAME left out files the destination can't tell apart. Open the app to check it."
  exit 1
fi
write_outcome 0 false
log "finished"
prune_versions || true)SH";
}

} // namespace BackupRunnerScriptSections
