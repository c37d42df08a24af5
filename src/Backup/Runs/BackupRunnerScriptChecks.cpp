/*
 * Holds the part of the runner's bash text that decides whether rclone may start, as one fixed
 * string whose names between @ signs are places for values. Order counts: the source is resolved
 * and matched to its mount first, then come the rule files, the keyring, the destination's type
 * and the encryption block. A source that is merely absent ends the run with status 0, while other
 * problems go through `refuse`. The bash functions answer in shared variables such as PHYSICAL,
 * MOUNT_POINT and SOURCE_ENTRY, which the next call overwrites, so callers copy what they need to
 * keep.
 */
#include "Backup/Runs/BackupRunnerScriptSections.h"

namespace BackupRunnerScriptSections {

// Everything else that must hold before rclone may start: the source is the
// drive the backup was made from and is not empty; the skip list and the
// selection exist; the keyring gives exactly one passphrase. Then the
// encryption block and, for a verify run, the check itself.
const char* sourceChecksAndCredentials()
{
    // In mount_point, an entry "36 25 8:17 / /media/a\040b rw - ext4 …" gives id 36, device 8:17,
    // type ext4 and folder "/media/a b"; for "/media/a b/docs" it beats "/" by length. The escaped
    // backslash is decoded last, so "\134040" becomes a literal "\040" and not a space.
    // source_still_there empties MOUNTS first, or it would compare against the table read at the
    // start. For the keyring, `read` looks for a NUL byte that text lacks, so status 1 at its end
    // is normal; only a status above 128 means the time ran out.
    return R"SH(# The folder as it is on disk, links resolved, in PHYSICAL. Bash changes
# into it and back: no process is started, and rclone still runs from the
# folder the run was started in.
physical() {
  local back="$PWD" CDPATH=""
  PHYSICAL=""
  cd -P -- "$1" 2>/dev/null || return 1
  PHYSICAL="$PWD"
  cd -- "$back" 2>/dev/null || cd / || true
  [ -n "$PHYSICAL" ]
}

# The mount point that holds a physical path, in MOUNT_POINT, its file
# system type, in MOUNT_TYPE, and its id and device in the table, in
# MOUNT_ID and MOUNT_DEVICE: the longest mount point that is the path or
# above it, the last one mounted where several share a folder. Bash reads
# the mount table itself.
MOUNTS=()
mount_point() {
  local entry target rest under
  MOUNT_POINT=""
  MOUNT_TYPE=""
  MOUNT_ID=""
  MOUNT_DEVICE=""
  if [ "${#MOUNTS[@]}" = 0 ]; then
    mapfile -t MOUNTS </proc/self/mountinfo 2>/dev/null || true
  fi
  for entry in "${MOUNTS[@]}"; do
    # Fields: id, parent, device, root, mount point, …
    rest="${entry#* * * * }"
    target="${rest%% *}"
    case "$target" in
      *\\*)
        target="${target//\\040/ }"
        target="${target//\\011/$'\t'}"
        target="${target//\\012/$'\n'}"
        target="${target//\\134/\\}"
        ;;
    esac
    under="${target%/}/"
    case "$1" in
      "$target"|"$under"*)
        if [ "${#target}" -ge "${#MOUNT_POINT}" ]; then
          MOUNT_POINT="$target"
          # After the optional fields, " - " and the type.
          MOUNT_TYPE="${entry#* - }"
          MOUNT_TYPE="${MOUNT_TYPE%% *}"
          MOUNT_ID="${entry%% *}"
          rest="${entry#* * }"
          MOUNT_DEVICE="${rest%% *}"
        fi
        ;;
    esac
  done
  return 0
}

# The file-system UUID of the drive holding a path, upper case.
volume_uuid() {
  local uuid device
  uuid="$("$FINDMNT" -n -r -o UUID -T "$1" 2>/dev/null | head -n 1 || true)"
  if [ -z "$uuid" ]; then
    device="$("$FINDMNT" -n -r -o SOURCE -T "$1" 2>/dev/null | head -n 1 || true)"
    case "$device" in
      /dev/*) uuid="$("$LSBLK" -n -r -o UUID -- "$device" 2>/dev/null | head -n 1 || true)" ;;
    esac
  fi
  printf '%s' "$uuid" | tr -cd 'A-Fa-f0-9-' | tr 'a-f' 'A-F'
}

SOURCE_REAL=""
physical "$SOURCE" && SOURCE_REAL="$PHYSICAL"
if [ -z "$SOURCE_REAL" ]; then
  log "$SOURCE is not reachable — skipping this run."
  exit 0
fi

EXPECTED_VOLUME=@EXPECTED_VOLUME@
VOLUMES_DIRS=(@VOLUMES_DIRS@)
HOME_REAL=""
physical "${HOME:-/}" && HOME_REAL="$PHYSICAL"
mount_point "$SOURCE_REAL"
SOURCE_MOUNT="$MOUNT_POINT"
mount_point "${HOME_REAL:-/}"
HOME_MOUNT="$MOUNT_POINT"
if [ -n "$SOURCE_MOUNT" ] && [ "$SOURCE_MOUNT" != / ] && [ "$SOURCE_MOUNT" != "$HOME_MOUNT" ]; then
  # A drive of its own: it must be the drive the backup was made from.
  VOLUME_ROOT="$SOURCE_MOUNT"
  VOLUME_UUID="$(volume_uuid "$SOURCE_REAL")"
  if [ -n "$EXPECTED_VOLUME" ] && [ "$EXPECTED_VOLUME" != "$VOLUME_UUID" ]; then
    refuse "$VOLUME_ROOT is volume ${VOLUME_UUID:-unknown}, not the recorded $EXPECTED_VOLUME" \
      "The backup did not run: the drive plugged in is not the one this backup was made from. Plug in the original drive, or open Corvane to approve this one."
  fi
else
  # The backup was made from a drive of its own, and the folder is on the
  # system or home drive now: the folder left where the drive was mounted,
  # wherever that was.
  if [ -n "$EXPECTED_VOLUME" ]; then
    log "$SOURCE_REAL is not a mounted volume — skipping this run."
    exit 0
  fi
  # On the system or home drive, below a folder where drives are mounted: a
  # folder left behind where a drive used to be.
  for VOLUMES_DIR in "${VOLUMES_DIRS[@]}"; do
    physical "$VOLUMES_DIR" && VOLUMES_DIR="$PHYSICAL"
    case "$SOURCE_REAL" in
      "$VOLUMES_DIR"/?*) ;;
      *) continue ;;
    esac
    VOLUME_REST="${SOURCE_REAL#"$VOLUMES_DIR"/}"
    VOLUME_ROOT="$VOLUMES_DIR/${VOLUME_REST%%/*}"
    ROOT_DEVICE="$(stat -L -c %d -- "$VOLUME_ROOT" 2>/dev/null || true)"
    DIR_DEVICE="$(stat -L -c %d -- "$VOLUMES_DIR" 2>/dev/null || true)"
    if [ -z "$ROOT_DEVICE" ] || [ -z "$DIR_DEVICE" ] || [ "$ROOT_DEVICE" = "$DIR_DEVICE" ]; then
      log "$VOLUME_ROOT is not a mounted volume — skipping this run."
      exit 0
    fi
  done
fi

# The first entry that is not the file system's or a desktop's bookkeeping,
# in SOURCE_ENTRY.
first_source_entry() {
  local entry name
  SOURCE_ENTRY=""
  for entry in "$1"/* "$1"/.[!.]* "$1"/..?*; do
    [ -e "$entry" ] || [ -L "$entry" ] || continue
    name="${entry##*/}"
    case "$name" in
      @BOOKKEEPING@) continue ;;
      .Trash-*) [[ "$name" =~ ^\.Trash-[0-9]+$ ]] && continue ;;
    esac
    SOURCE_ENTRY="$name"
    return 0
  done
  return 0
}
first_source_entry "$SOURCE_REAL"
if [ -z "$SOURCE_ENTRY" ]; then
  refuse "$SOURCE is empty" "The backup source folder is empty, so the backup did not run."
fi

# What the run started with: the mount holding the source, by its id and
# device. A drive pulled or unmounted mid-run leaves its mount point behind,
# empty or holding whatever was written into it since, and rclone would
# take that for the source and move the whole backup into its versions.
mount_point "$SOURCE_REAL"
START_MOUNT_ID="$MOUNT_ID"
START_DEVICE="$MOUNT_DEVICE"
# Whether the source is still that one; with "full", also not emptied.
# Bash reads the mount table and the folder itself: no process.
source_still_there() {
  [ -d "$SOURCE" ] || return 1
  physical "$SOURCE" || return 1
  [ "$PHYSICAL" = "$SOURCE_REAL" ] || return 1
  MOUNTS=()
  mount_point "$SOURCE_REAL"
  [ "$MOUNT_ID" = "$START_MOUNT_ID" ] && [ "$MOUNT_DEVICE" = "$START_DEVICE" ] || return 1
  [ "${1:-}" = full ] || return 0
  first_source_entry "$SOURCE_REAL"
  [ -n "$SOURCE_ENTRY" ]
}

if [ ! -f "$EXCLUDES" ]; then
  refuse "skip list missing at $EXCLUDES" \
    "The backup did not run: its skip list is missing. Open Corvane and open the backup once to rewrite it."
fi
if [ -n "$FILTER" ]; then
  if [ ! -f "$FILTER" ]; then
    refuse "folder selection missing at $FILTER" \
      "The backup did not run: its folder selection is missing. Open Corvane and open the backup once to rewrite it."
  fi
  if ! grep -q -e '^+ ' -- "$FILTER" 2>/dev/null; then
    refuse "folder selection at $FILTER selects nothing" \
      "The backup did not run: its folder selection is empty. Open Corvane and choose the folders again."
  fi
fi

# rclone reads every RCLONE_ variable as a setting: only ours reach it.
for name in ${!RCLONE_@}; do
  case "${name@a}" in
    *x*) unset "$name" ;;
  esac
done
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  refuse "no session bus, so the keyring can't be reached" \
    "The backup did not run: the keyring could not be reached, because this run started outside your login session and no session bus of yours is running. Run it while you are logged in, or start it from your desktop session."
fi
# One listing of the matching items answers everything: what went wrong,
# how many there are and, for the one item, its secret. Its details come on
# standard output and its attributes on standard error, item by item, each
# printed as it is written. The passphrase stays in this shell: no argument,
# no file.
KEYRING_LISTING=""
KEYRING_READ=0
IFS= read -r -d '' -t "$KEYRING_TIMEOUT" KEYRING_LISTING <&"$KEYRING_FD" || KEYRING_READ=$?
exec {KEYRING_FD}<&-
if [ "$KEYRING_READ" -gt 128 ]; then
  KEYRING_LISTING=""
  kill "$KEYRING_PID" 2>/dev/null || true
  refuse_silent_keyring
fi
KEYRING_PROBLEM=""
KEYRING_ITEMS=0
# Line by line in place: the text holds the secret, so it is never fed
# through a here-string, which bash may keep in a temporary file.
KEYRING_REST="$KEYRING_LISTING"
while [ -n "$KEYRING_REST" ]; do
  KEYRING_LINE="${KEYRING_REST%%$'\n'*}"
  if [ "$KEYRING_LINE" = "$KEYRING_REST" ]; then
    KEYRING_REST=""
  else
    KEYRING_REST="${KEYRING_REST#*$'\n'}"
  fi
  case "$KEYRING_LINE" in
    "secret-tool: "*) [ -n "$KEYRING_PROBLEM" ] || KEYRING_PROBLEM="${KEYRING_LINE#secret-tool: }" ;;
    "attribute.service = "*) KEYRING_ITEMS=$((KEYRING_ITEMS + 1)) ;;
  esac
done
KEYRING_LINE=""
# A locked keyring lists its items without their secrets: it says so, or,
# locked since login, names their attributes only in hashed form. The
# passphrase is not missing then, and connecting again would replace one
# that is fine.
KEYRING_LOCKED=false
case "$KEYRING_PROBLEM" in
  *locked*) KEYRING_LOCKED=true ;;
esac
case "$KEYRING_LISTING" in
  *"attribute.gkr:compat:hashed:"*) KEYRING_LOCKED=true ;;
esac
if [ "$KEYRING_LOCKED" = true ]; then
  KEYRING_LISTING=""
  refuse "the keyring is locked" @KEYRING_LOCKED_REASON@
fi
if [ -n "$KEYRING_PROBLEM" ]; then
  refuse "the keyring could not be reached: $KEYRING_PROBLEM" \
    "The backup did not run: the keyring could not be reached ($KEYRING_PROBLEM). Check that you are logged in and the keyring is unlocked, then run it again."
fi
# Two items would leave it to chance which passphrase opens the configuration.
if [ "$KEYRING_ITEMS" -gt 1 ]; then
  refuse "more than one keyring item holds the connection passphrase" \
    "The backup did not run: the keyring holds more than one passphrase for its cloud connection. Keep the right one in Passwords and Keys and remove the others."
fi
RCLONE_CONFIG_PASS=""
# The secret is written between "secret = " and the line "created = …".
if [ "$KEYRING_ITEMS" = 1 ] && [[ "$KEYRING_LISTING" == *$'\n''secret = '*$'\n''created = '* ]]; then
  RCLONE_CONFIG_PASS="${KEYRING_LISTING#*$'\n''secret = '}"
  RCLONE_CONFIG_PASS="${RCLONE_CONFIG_PASS%$'\n''created = '*}"
fi
KEYRING_LISTING=""
# Final line feeds are not part of it, as with any command's output.
while [ "${RCLONE_CONFIG_PASS%$'\n'}" != "$RCLONE_CONFIG_PASS" ]; do
  RCLONE_CONFIG_PASS="${RCLONE_CONFIG_PASS%$'\n'}"
done
# Nothing found: a locked keyring may not even show its items. Asked only
# now, so a run that finds its passphrase starts no process for it.
default_keyring_locked() {
  local answer
  command -v dbus-send >/dev/null 2>&1 || return 1
  answer="$(timeout 10 dbus-send --session --print-reply --dest=org.freedesktop.secrets \
    /org/freedesktop/secrets/aliases/default org.freedesktop.DBus.Properties.Get \
    string:org.freedesktop.Secret.Collection string:Locked 2>/dev/null || true)"
  case "$answer" in
    *"boolean true"*) return 0 ;;
  esac
  return 1
}
if [ -z "$RCLONE_CONFIG_PASS" ] && default_keyring_locked; then
  refuse "the keyring is locked" @KEYRING_LOCKED_REASON@
fi
if [ -z "$RCLONE_CONFIG_PASS" ]; then
  refuse "no saved connection — open the app and connect first" \
    "The backup did not run: its cloud connection is missing. Open Corvane and connect again."
fi
export RCLONE_CONFIG_PASS
RCLONE_CONFIG=@RCLONE_CONFIG@
export RCLONE_CONFIG

# A remote that is a folder on this computer (a stick, a second disk) gets
# its folder as the path the user chose, from "/"; any other remote's folder
# is its own (an sftp folder without a slash is in the account's home).
# rclone is asked the remote's type only when the folder's first part is a
# folder here, so a cloud backup starts no process for it.
DEST_ROOT=""
LOCAL_DESTINATION=false
REMOTE_NAME=@REMOTE_NAME@
DESTINATION_TOP=@DESTINATION_TOP@
if [ -n "$DESTINATION_TOP" ] && [ -d "/$DESTINATION_TOP" ]; then
  while IFS= read -r line; do
    case "$line" in
      "$REMOTE_NAME:"*)
        line="${line#"$REMOTE_NAME:"}"
        if [ "${line//[[:space:]]/}" = local ]; then
          DEST_ROOT=/
          LOCAL_DESTINATION=true
        fi
        ;;
    esac
  done < <(exec "$RCLONE" listremotes --long 2>/dev/null)
fi

@ENCRYPTION@
if [ "$MODE" = verify ]; then
  # The helper ends after the probe: a check's output needs no filter.
  if [ -n "$HELPER_PID" ]; then
    exec {HELPER_IN}>&- {HELPER_OUT}<&-
  fi
  log "verifying the backup against $SOURCE (nothing is uploaded)"
  VERIFY_STATUS=0
  "$RCLONE"@CHECK_ARGUMENTS@ &
  RCLONE_PID=$!
  wait "$RCLONE_PID" || VERIFY_STATUS=$?
  RCLONE_PID=""
  log "verify finished with status $VERIFY_STATUS."
  exit "$VERIFY_STATUS"
fi

)SH";
}

} // namespace BackupRunnerScriptSections
