/*
 * Builds the shell text that asks a coprocess whether the source can be read and acts on the
 * answer. The answer comes back on the coprocess's descriptor 3, and the runner reads it with a
 * time limit. Result 0 goes on, 2 and 3 end the run through access_refused, and any other result
 * drops the helper and continues. In a sync the same process then turns into the awk log filter,
 * whose side files carry statistics, left-out items and stop notes to the sync part. It has to run
 * after the lock part, whose EXIT trap releases the lock when access_refused exits.
 */
#include "Backup/Runs/BackupRunnerScriptSections.h"

namespace BackupRunnerScriptSections {

// The access probe, read by a helper process that then becomes rclone's log
// filter. Each process started before rclone is time the backup waits (a
// fork of this shell alone takes milliseconds), so one helper does what two
// processes did.
const char* accessProbeAndHelper()
{
    return R"SH(PROBE_LS=/bin/ls
PROBE_READ=/usr/bin/head
PROBE_TIMEOUT="${QOR_BACKUP_PROBE_TIMEOUT:-@PROBE_TIMEOUT@}"
is_digits "$PROBE_TIMEOUT" || PROBE_TIMEOUT=@PROBE_TIMEOUT@
PROBE_DETAIL=""
ACCESS_STATUS=@ACCESS_STATUS@
ACCESS_NOTE=@ACCESS_NOTE@
ACCESS_NOTICE_EVERY=@NOTICE_EVERY@
PROBE_RESULT=0
WAITING_REASON=@WAITING_REASON@
REFUSED_REASON=@REFUSED_REASON@
WAITING_NOTICE=@WAITING_NOTICE@
REFUSED_NOTICE=@REFUSED_NOTICE@
@PROBE_FUNCTIONS@

# At most one notice per interval, however often the schedule fires.
access_refused() {
  local last="" now
  log "$1 — not starting rclone (status $ACCESS_STATUS)."
  if [ "$MODE" = sync ]; then
    write_outcome "$ACCESS_STATUS" false "$2"
  fi
  { IFS= read -r last <"$ACCESS_NOTE"; } 2>/dev/null || true
  is_digits "$last" || last=0
  printf -v now '%(%s)T' -1
  if [ $(( now - 10#$last )) -ge "$ACCESS_NOTICE_EVERY" ]; then
    notify "$3"
    { printf '%s\n' "$now" >"$ACCESS_NOTE"; } 2>/dev/null || true
  fi
  exit "$ACCESS_STATUS"
}

UNREADABLE_FILE="$STATS_FILE.unreadable"

# Passes rclone's log through and keeps its latest statistics line in the
# side file, closed after each rewrite so a reader never sees half a line.
# It also lists the source items rclone could not read (permission denied):
# when those are the only errors of the first attempt, a retry can't pass,
# and the list ends with the line "stop" for the runner to end rclone. A
# destination that is full is noted with the line "full" and stops rclone
# the same way. What rclone left out that its status may not tell is noted
# by its first item and a count: an item whose name differs from another's
# only in letter case, on a destination that does not tell them apart
# ("twin f|d <name>", "twins <count>"), and a file whose name the
# destination refused ("refused f <name>", "refuseds <count>"). Names are
# shown as the app shows them (rcloneShownName). The files rclone says it
# copied whole are listed, one a line, for the outcome to size: its
# statistics count the bytes of files that failed half-way too.
# It replaces the shell it runs in: one process, not two.
# rclone logs a line per file, and a filter woken for each line would take
# rclone's CPU from it every time (on a busy machine, up to a tenth of a
# small-file backup's time).
# As a batch task it waits for a free CPU or rclone's turn to end, then
# takes all the lines that came meanwhile; it keeps its full share of CPU,
# so no line waits long. Where the class can't be set it runs as it is.
stats_filter() {
  chrt -b -p 0 "$BASHPID" >/dev/null 2>&1 || true
  # Bytes, not characters, whatever the locale: names are cut and cleaned
  # byte by byte.
  LC_ALL=C QOR_STATS_FILE="$STATS_FILE" QOR_UNREADABLE_FILE="$UNREADABLE_FILE" QOR_SOURCE="$SOURCE" QOR_COPIED_FILE="$STATS_FILE.copied" exec awk '
  # The member "object" as written in the line, still escaped.
  function raw_object(line) {
    if (!match(line, /"object":"([^"\\]|\\.)*"/)) return ""
    return substr(line, RSTART + 10, RLENGTH - 11)
  }
  # A name for a sentence: escapes read, control and direction-changing
  # characters, double quotes and backslashes dropped, at most 160 bytes.
  function shown(raw,    out, c, n, code) {
    out = ""
    while (length(raw) > 0) {
      c = substr(raw, 1, 1)
      if (c != "\\") { out = out c; raw = substr(raw, 2); continue }
      n = substr(raw, 2, 1)
      if (n == "u") {
        code = tolower(substr(raw, 3, 4)); raw = substr(raw, 7)
        if (code ~ /^00[2-7][0-9a-f]$/ && code != "0022" && code != "005c" && code != "007f")
          out = out sprintf("%c", hex[substr(code, 3, 1)] * 16 + hex[substr(code, 4, 1)])
        else if (code == "fffd") out = out "\357\277\275"
        continue
      }
      if (n == "/") out = out "/"
      raw = substr(raw, 3)
    }
    gsub(/[\001-\037\177]|\302[\200-\237]|\342\200[\213-\217\234-\236\250-\256]|\342\201[\240-\251]|\357\273\277/, "", out)
    if (length(out) <= 160) return out
    out = substr(out, 1, 160)
    # Never half a character: a last character cut short goes whole.
    if (match(out, /[\300-\377][\200-\277]*$/)) {
      c = substr(out, RSTART, 1)
      n = c ~ /[\360-\377]/ ? 4 : c ~ /[\340-\357]/ ? 3 : 2
      if (RLENGTH < n) out = substr(out, 1, RSTART - 1)
    }
    return out "\342\200\246"
  }
  # The line with its escapes read, to compare with a path as it is:
  # rclone writes "&", "<", ">" as \u0026 and the like, and a double quote
  # or backslash escaped.
  function unescaped(raw,    out, i, n, code) {
    out = ""
    while ((i = index(raw, "\\")) > 0) {
      out = out substr(raw, 1, i - 1)
      n = substr(raw, i + 1, 1)
      if (n == "u") {
        code = tolower(substr(raw, i + 2, 4))
        if (code ~ /^00[0-7][0-9a-f]$/ && code != "0000")
          out = out sprintf("%c", hex[substr(code, 3, 1)] * 16 + hex[substr(code, 4, 1)])
        else
          out = out "\\u" code
        raw = substr(raw, i + 6)
        continue
      }
      if (n == "n") out = out "\n"
      else if (n == "t") out = out "\t"
      else if (n == "r") out = out "\r"
      else out = out n
      raw = substr(raw, i + 2)
    }
    return out raw
  }
  function note(text) {
    print text >> ENVIRON["QOR_UNREADABLE_FILE"]
    close(ENVIRON["QOR_UNREADABLE_FILE"])
  }
  BEGIN {
    for (i = 0; i < 16; i++) hex[substr("0123456789abcdef", i + 1, 1)] = i
  }
  END {
    if (twins > 0) note("twins " twins)
    if (refused > 0) note("refuseds " refused)
  }
  {
    print
    fflush()
    if (index($0, "\"stats\":") > 0) {
      print > ENVIRON["QOR_STATS_FILE"]
      fflush(ENVIRON["QOR_STATS_FILE"])
      close(ENVIRON["QOR_STATS_FILE"])
    }
    if (index($0, "\"msg\":\"Copied (") > 0 && index($0, "\"level\":\"info\"") > 0) {
      name = unescaped(raw_object($0))
      if (name != "" && index(name, "\n") == 0) print name >> ENVIRON["QOR_COPIED_FILE"]
      next
    }
    if (!attempted && (index($0, "\"msg\":\"Duplicate object found in source - ignoring\"") > 0 ||
        index($0, "\"msg\":\"Duplicate directory found in source - ignoring\"") > 0)) {
      name = raw_object($0)
      if (name != "" && twins++ == 0)
        note("twin " (index($0, "\"msg\":\"Duplicate directory") > 0 ? "d" : "f") " " shown(name))
      next
    }
    if (attempted || index($0, "\"level\":\"error\"") == 0) next
    # A destination without room fails the same way on every attempt.
    if (!full && (index(tolower($0), "no space left on device") > 0 ||
        index($0, "file too big for remaining disk space") > 0 || index(tolower($0), "disk quota exceeded") > 0)) {
      full = 1
      print "full" >> ENVIRON["QOR_UNREADABLE_FILE"]
      close(ENVIRON["QOR_UNREADABLE_FILE"])
    }
    if (index($0, "\"msg\":\"Attempt 1/") > 0) {
      attempted = 1
      if (full || (others == 0 && unreadable > 0)) {
        print "stop" >> ENVIRON["QOR_UNREADABLE_FILE"]
        close(ENVIRON["QOR_UNREADABLE_FILE"])
      }
      next
    }
    if (index($0, "not deleting ") > 0) next
    # The destination refused to create the file under its name: FAT says
    # "invalid argument", its FUSE driver "operation not permitted".
    if (index($0, "\"msg\":\"Failed to copy: ") > 0) {
      name = raw_object($0)
      if (name != "" && (index($0, name ": operation not permitted\"") > 0 || index($0, name ": invalid argument\"") > 0 ||
          index($0, name ": invalid or incomplete multibyte or wide character\"") > 0)) {
        if (refused++ == 0) note("refused f " shown(name))
        next
      }
    }
    # Only reading the source counts: a destination that refuses a write
    # stays an error like any other.
    if (index($0, "permission denied") > 0 && (index($0, "failed to open source object") > 0 ||
        (index($0, "failed to open directory") > 0 && index(unescaped($0), ": open " ENVIRON["QOR_SOURCE"]) > 0))) {
      name = raw_object($0)
      if (name != "" && !(name in seen)) {
        seen[name] = 1
        unreadable++
        print "item " shown(name) >> ENVIRON["QOR_UNREADABLE_FILE"]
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

# The helper reads the source for the probe and answers on descriptor 3,
# then, for a sync, becomes the first attempt's log filter on the same
# pipes: rclone's log comes in on its input, and descriptor 3 it holds open
# and never writes again, so it reads as ended once the filter has passed
# rclone's last line on.
run_helper() {
  [ -z "$KEYRING_FD" ] || exec {KEYRING_FD}<&-
  probe_report "$SOURCE" >&3 2>&1
  if [ "$MODE" != sync ]; then
    # Stays until the runner lets go of its input: bash closes a coprocess's
    # pipes once it has ended, which would lose the answer above if the
    # runner had not yet taken its copies.
    while read -r _; do :; done
    exit 0
  fi
  stats_filter
}

# Nothing reads the source before the lock is held and the source is there.
coproc QOR_HELPER { exec 3>&1 >&2; run_helper; }
# $! rather than QOR_HELPER_PID: bash unsets that once the coprocess is reaped.
HELPER_PID=$!
PROBE_PID="$HELPER_PID"
# Children get no coprocess descriptors: what they are given is a copy.
exec {HELPER_IN}>&"${QOR_HELPER[1]}" {HELPER_OUT}<&"${QOR_HELPER[0]}"
exec {QOR_HELPER[1]}>&- {QOR_HELPER[0]}<&-
probe_answer "$HELPER_OUT" "$PROBE_TIMEOUT" || PROBE_RESULT=$?
case "$PROBE_RESULT" in
  0) log "disk access checked — readable." ;;
  2) access_refused "no answer reading $SOURCE after ${PROBE_TIMEOUT}s — the system is waiting for permission" \
       "$WAITING_REASON" "$WAITING_NOTICE" ;;
  3) access_refused "the system refused to let this app read $SOURCE ($PROBE_DETAIL)" \
       "$REFUSED_REASON" "$REFUSED_NOTICE" ;;
  *)
    log "disk access check did not finish ($PROBE_DETAIL) — continuing; the checks below decide."
    # The helper may have ended without its last line (something killed
    # it): it is let go, and a sync starts a filter of its own. Past its
    # reads, it ends at once when its input closes.
    exec {HELPER_IN}>&- {HELPER_OUT}<&-
    wait "$HELPER_PID" 2>/dev/null || true
    HELPER_PID=""
    ;;
esac

)SH";
}

} // namespace BackupRunnerScriptSections
