#!/usr/bin/env bash
# Cancel and close on a slow disk, in a real X window (Xvfb, Qt's xcb platform). On a disk that
# takes about 9 MiB a second, a replace of an earlier OutFile.bbb by the text of a large input
# is ended two ways: with Escape in its progress dialog, and by closing the window as a window
# manager's close button does. The dialog goes and "Файл" is enabled again at once after the
# Escape; the program keeps no more than a few steps of its output on their way to the disk
# (see platform/disk_flush.h), so it ends soon after its window closes; the window answers all
# the while; the earlier OutFile.bbb stays
# byte for byte, and nothing is left beside it. A replace of a shorter input, let run, ends with
# its text whole under the name.
#   tests/real_window/slow_disk.sh BINARY OUTDIR
# Leaves in OUTDIR, for each disk, what the program printed and what was watched of it over
# AT-SPI (work_watch.py's lines, and what it printed): slow-disk-DISK-*.
#
# The disks, both behind sshfs over a local sftp-server (no network, no sshd) that reads all it
# is sent through throttle.py:
#   - ext4: an ext4 image on that mount, through a loop device. The page cache takes the writes
#     at once and writes them back at the link's pace, as on a USB stick: what the program left
#     on its way to the disk is what a cancel and a close wait for.
#   - sshfs: the mount itself. Each write waits for the link, and there are no unnamed files:
#     the new text has a hidden name until it takes its own.
# They need root, /dev/fuse, sshfs, the sftp-server, losetup and mkfs.ext4; where one is
# missing, each check is skipped with the reason.
#
# Where each fact comes from: the X server shows the dialog come and go; work_watch.py asks the
# window a question over AT-SPI every 50 ms, and notes how long each answer took and whether
# "Файл" was enabled. Escape takes the dialog away at once, the work unwinding beside the
# window.
# Prints one PASS, FAIL or SKIP line per check and exits non-zero when any check failed.
set -uo pipefail
[ $# -eq 2 ] || { echo "usage: $0 BINARY OUTDIR" >&2; exit 2; }
binary=$(realpath -e "$1") || exit 2
mkdir -p "$2" && outdir=$(cd "$2" && pwd) || exit 2
here=$(cd "$(dirname "$0")" && pwd)
scale=1

# shellcheck source=tests/real_window/lib.sh
source "$here/lib.sh"
# shellcheck source=tests/real_window/x11.sh
source "$here/x11.sh"
# shellcheck source=tests/real_window/sshfs.sh
source "$here/sshfs.sh"

# The link's pace, in bytes a second: a USB 2 stick's. The sftp requests' own bytes leave about
# 9 MiB/s for the data.
rate=$((10 << 20))
# The input's text, 400 MiB, takes most of a minute to reach the disk: the work still runs when
# it is ended, 2 s or so after it started.
input_size=300M
# The input of a replace let run to its end: its text takes about 4 s to reach the disk.
short_size=24M
# From Escape to the dialog's end and "Файл" enabled again, in ms: the window does not wait for
# the unwind. From the window's close to the program's end, in ms: what is on its way to the
# disk then (see platform/disk_flush.h), under a second at this pace, and the program's exit;
# the rest is room for a busy machine.
cancel_within=2000
close_within=2000
# The longest the window may leave a question unanswered while the work runs and while it
# unwinds, in ms: longer, and it looks frozen.
answer_within=200

checks=("the disk takes writes with fdatasync at no more than 16 MiB/s"
        "the replace shows its progress dialog"
        "the dialog ends within $((cancel_within / 1000)) s of Escape"
        "\"Файл\" is enabled again within $((cancel_within / 1000)) s of Escape"
        "the window answers within $answer_within ms from the command to the end of its unwind"
        "a replace let run ends by itself within 20 s"
        "the new OutFile.bbb holds the input's text"
        "closing the window during the replace ends the program within $((close_within / 1000)) s"
        "the program closed during work ends with exit status 0")

now_ms() { date +%s%3N; }
# within TIME FROM MS: TIME is known, and at most MS ms after FROM.
within() { [ -n "$1" ] && [ $(($1 - $2)) -le "$3" ]; }

# --- the disks -------------------------------------------------------------------------------
remote=$work/remote net=$work/net ext4=$work/ext4 loop=
unmount_disks() {
  unmount "$ext4"
  [ -z "$loop" ] || losetup -d "$loop"
  unmount "$net"
  unmount "$remote"
}
trap 'end_started; unmount_disks; cleanup' EXIT
trap 'exit 130' INT TERM HUP

# Makes the disks, or says in why what stops them here.
make_disks() {
  local tool
  why=$(sshfs_missing)
  [ -z "$why" ] || return
  for tool in losetup mkfs.ext4; do
    command -v "$tool" >/dev/null || { why="$tool is not installed"; return; }
  done
  mkdir "$remote" "$net" "$ext4"
  mount -t tmpfs -o size=2g tmpfs "$remote" 2>"$work/mount.err" ||
    { why="mount -t tmpfs refused: $(<"$work/mount.err")"; return; }
  why=$(mount_sshfs "$remote" "$net" "$rate") || return
  # Made where it lies, at memory's pace, whole: nothing of it is left to do once mounted.
  truncate -s 1G "$remote/disk.img"
  mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 "$remote/disk.img" \
    >"$work/mount.err" 2>&1 || { why="mkfs.ext4 refused: $(<"$work/mount.err")"; return; }
  loop=$(losetup -f --show "$net/disk.img" 2>"$work/mount.err") ||
    { loop='' why="losetup refused: $(<"$work/mount.err")"; return; }
  mount "$loop" "$ext4" 2>"$work/mount.err" ||
    { why="mount of the ext4 image refused: $(<"$work/mount.err")"; return; }
  mkdir "$net/folder"
}

# --- the work on one disk --------------------------------------------------------------------
# The time of the first line of the watch log LOG from TIME on whose field 2 is KIND and field
# FIELD is VALUE.
first_from() {
  awk -F'\t' -v t="$2" -v kind="$3" -v field="$4" -v value="$5" \
    '$1 >= t && $2 == kind && $field == value { print $1; exit }' "$1"
}
# enabled_since LOG TIME: "Файл" was found enabled from TIME on.
enabled_since() { [ -n "$(first_from "$1" "$2" answered 4 1)" ]; }
# The longest answer in the watch log LOG to a question asked between the times FROM and TO,
# in ms.
longest_answer() {
  awk -F'\t' -v from="$2" -v to="$3" '$2 == "answered" && $1 - $3 >= from && $1 - $3 <= to &&
    $3 > most { most = $3 } END { print most + 0 }' "$1"
}
# holds_text TEXT INPUT: the base64 text TEXT decodes to INPUT.
holds_text() { base64 -d "$1" | cmp -s - "$2"; }
# start_replace FOLDER INPUT: the earlier OutFile.bbb on the disk, then the encode of INPUT over
# it; began is the time its command was chosen, and dialog its progress dialog's window.
start_replace() {
  cp "$work/earlier" "$1/OutFile.bbb" && sync -f "$1"
  xdotool windowfocus --sync "$wid"
  dialog=
  began=$(now_ms)
  encode_from_keyboard "$2" || return 1
  wait_for 10 box_shown || return 1
  dialog=$(window_named mime64)
  # The work at its pace, with the write-back close behind.
  sleep 1
}

# on_disk DISK: the disk's pace, then in its folder the replace cancelled with Escape and the
# replace ended by the window's close. The watches' processes are left in watches.
declare -A folders=([ext4]=$ext4 [sshfs]=$net/folder)
watches=()
on_disk() {
  local disk=$1 folder=${folders[$1]} log=$outdir/slow-disk-$1-mime64.log
  local answers=$outdir/slow-disk-$1-answers.tsv
  s=$disk
  local from to
  from=$(now_ms)
  timeout 60 dd if=/dev/zero of="$folder/probe" bs=1M count=16 conv=fdatasync status=none
  to=$(now_ms)
  rm -f "$folder/probe" && sync -f "$folder"
  echo "     $disk: 16 MiB written with fdatasync in $((to - from)) ms:" \
    "$((16 * 1000 / (to - from))) MiB/s"
  check "$disk: ${checks[0]}" [ $((to - from)) -ge 1000 ]

  start_program "$folder" "$log" || return
  /usr/bin/python3 "$here/work_watch.py" answers "$app" 120 >"$answers" \
    2>"$outdir/slow-disk-$1-answers.err" &
  watches=($!)
  if ! wait_for 20 file_has_line "$answers"; then
    fail "$disk: the window shows itself over AT-SPI"
    cat "$outdir/slow-disk-$1-"*.err
    return
  fi

  local began escape gone enabled
  if ! start_replace "$folder" "$work/input"; then
    fail "$disk: ${checks[1]}"
    return
  fi
  pass "$disk: ${checks[1]}"
  xdotool windowfocus --sync "$dialog"
  escape=$(now_ms)
  xdotool key Escape
  wait_for $((cancel_within / 1000 + 2)) box_gone
  gone=$(now_ms)
  wait_for $((cancel_within / 1000 + 2)) enabled_since "$answers" "$escape"
  enabled=$(first_from "$answers" "$escape" answered 4 1)
  echo "     $disk: Escape to the dialog's end: $((gone - escape)) ms; to \"Файл\" enabled:" \
    "$((${enabled:-$escape} - escape)) ms"
  check "$disk: ${checks[2]}" within "$gone" "$escape" "$cancel_within"
  check "$disk: ${checks[3]}" within "$enabled" "$escape" "$cancel_within"
  local longest
  longest=$(longest_answer "$answers" "$began" "${enabled:-$gone}")
  echo "     $disk: the longest the window took to answer: $longest ms"
  check "$disk: ${checks[4]}" [ "$longest" -le "$answer_within" ]
  check_earlier_kept "$disk: after Escape, " "$folder" "$work/earlier"

  # The same on a shorter input, to its end, flush and all.
  if ! start_replace "$folder" "$work/short"; then
    fail "$disk: ${checks[5]}"
    return
  fi
  check "$disk: ${checks[5]}" wait_for 20 box_gone
  check "$disk: ${checks[6]}" holds_text "$folder/OutFile.bbb" "$work/short"

  local closed ended status
  if ! start_replace "$folder" "$work/input"; then
    fail "$disk: ${checks[7]}"
    return
  fi
  closed=$(now_ms)
  /usr/bin/python3 "$here/close_window.py" "$wid"
  wait_for $((close_within / 1000 + 3)) exited
  ended=$(now_ms)
  echo "     $disk: the window's close to the program's end: $((ended - closed)) ms"
  check "$disk: ${checks[7]}" within "$ended" "$closed" "$close_within"
  end_program
  status=$?
  check_equal "$disk: ${checks[8]}" 0 "$status"
  check_earlier_kept "$disk: after the close, " "$folder" "$work/earlier"
}

make_disks
if [ -n "$why" ]; then
  for disk in ext4 sshfs; do
    for check in "${checks[@]}"; do echo "SKIP $disk: $check: $why"; done
  done
  exit 0
fi
truncate -s "$input_size" "$work/input"
truncate -s "$short_size" "$work/short"
seq 100000 >"$work/earlier"
start_session 1280x1024 slow-disk || exit 1
for disk in ext4 sshfs; do
  on_disk "$disk"
  # The program, if a check left it running, and the watches.
  [ -z "$app" ] || end_program
  for watch in "${watches[@]}"; do kill "$watch" 2>/dev/null && wait "$watch" 2>/dev/null; done
done

summary "slow disk" "$outdir"
