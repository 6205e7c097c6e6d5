#!/usr/bin/env bash
# The window while a network disk stops answering, in a real X window (Xvfb, Qt's xcb platform).
# An encode over an earlier OutFile.bbb reads its input from, or writes its output to, an sshfs
# whose server process is stopped (SIGSTOP) as the command starts, so that the work's first
# calls on that disk wait; the server goes on (SIGCONT) only once the case has been seen.
# Each case ends the work one way while the disk stalls: Escape in the progress dialog, the
# window's close (as a window manager's close button asks), SIGTERM. The window answers the
# accessibility bus within 200 ms all the while; the progress dialog shows within 1.5 s of the
# command; Escape takes it away and gives "Файл" back within 1 s; a close takes the window away
# within 1 s, and the program ends within 3 s of the server going on, leaving nothing beside
# OutFile.bbb; SIGTERM ends it within 3 s, the kernel holding only its thread that waits on the
# disk until the disk answers (a call the server has taken ends only with its answer, even for
# SIGKILL); the earlier OutFile.bbb stays byte for byte.
#   tests/real_window/stalled_disk.sh BINARY OUTDIR
# Leaves in OUTDIR, for each case, the screen as the work is ended and once it should be
# (stalled-WHERE-HOW-1.png, -2.png), what the program printed and the watch's lines
# (stalled-WHERE-HOW-mime64.log, -answers.tsv).
#
# Where each fact comes from: the X server shows the windows come and go; work_watch.py asks
# the window a question over AT-SPI every 50 ms and notes how long each answer took and whether
# "Файл" was enabled; the files are read on the server's side of the disk, which a stopped
# server leaves readable. Needs root, /dev/fuse, sshfs and the sftp-server; where one is
# missing, each check is skipped with the reason. The server goes on, and the disk is unmounted,
# whatever ends the check; should the check itself be killed, a stop lasts 30 s at most.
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

# The bounds, in ms. A question over the bus left longer unanswered looks frozen.
answer_within=200
# From the command to its progress dialog, which shows a second after the work starts.
dialog_within=1500
# From Escape to the dialog gone and "Файл" enabled; from the window's close to its end.
escape_within=1000
close_within=1000
# From the server going on to the end of the unwind (and of the program, where it was ended),
# and from SIGTERM to the program's end whatever the disk does.
resumed_within=3000
signal_within=3000
# How long the check watches past each bound, to tell by how much it was missed.
past_bound=1000
# The longest a stop may last, should this check be killed before it lets the server go on.
stopped_at_most=30
# The link's pace, in bytes a second, as the slow-disk check's: once the server goes on, work
# that was not stopped still has most of its input ahead when the case ends.
rate=$((10 << 20))
# Sparse: the work reads it at memory's pace, and it still lasts minutes.
input_size=8G

endings=(escape close sigterm)

now_ms() { date +%s%3N; }
# within TIME FROM MS: TIME is known, and at most MS ms after FROM.
within() { [ -n "$1" ] && [ $(($1 - $2)) -le "$3" ]; }
# took TIME FROM BOUND: "N ms", TIME less FROM, or, where TIME is empty, that it did not come
# while watched (for BOUND ms and past_bound more).
took() {
  if [ -n "$1" ]; then echo "$(($1 - $2)) ms"; else echo "not within $(($3 + past_bound)) ms"; fi
}
# timed WHAT DESCRIPTION TIME FROM BOUND: prints how long WHAT took, and checks that TIME came
# within BOUND ms of FROM.
timed() {
  echo "     $s: $1: $(took "$3" "$4" "$5")"
  check "$s: $2" within "$3" "$4" "$5"
}
# watch_for BOUND COMMAND...: wait_until for BOUND ms and past_bound more.
watch_for() {
  local bound=$1
  shift
  wait_until $((bound + past_bound)) "$@"
}
# wait_until MS COMMAND...: retries the command every 50 ms for MS ms; prints the time it
# succeeded, or nothing.
wait_until() {
  local until=$(($(now_ms) + $1))
  shift
  until "$@"; do
    [ "$(now_ms)" -lt "$until" ] || return 1
    sleep 0.05
  done
  now_ms
}
shot() { import -window root "$outdir/$1.png"; }

# --- the disk and its server -------------------------------------------------------------------
remote=$work/remote net=$work/net
# Where the program runs for each place of the stall (the folder of OutFile.bbb), that folder as
# the server's side shows it, and the input the command encodes, "input" in a folder of its own.
declare -A folders=([input]=$work/local [output]=$net/out)
declare -A server_side=([input]=$work/local [output]=$remote/out)
declare -A inputs=([input]=$net/in/input [output]=$work/in/input)
# stop_server [FILE]: the server stops at once, or as soon as FILE is opened once this has
# returned. Whatever happens to this check, it goes on within stopped_at_most seconds. The
# processes that stop it and let it go on are process groups of their own, ended whole.
stop_groups=()
stop_server() {
  local server
  server=$(<"$net.server")
  # shellcheck disable=SC2016 # the scripts expand their own arguments
  setsid sh -c 'sleep "$1" && [ "$(cat "/proc/$2/comm")" = sftp-server ] && kill -CONT "$2"' \
    sh "$stopped_at_most" "$server" </dev/null >/dev/null 2>&1 &
  stop_groups+=($!)
  if [ $# -eq 0 ]; then
    kill -STOP "$server"
    return
  fi
  rm -f "$work/armed"
  # shellcheck disable=SC2016
  setsid sh -c 'timeout 10 inotifywait -e open "$1" 2>"$2" && kill -STOP "$3"' \
    sh "$1" "$work/armed" "$server" </dev/null >/dev/null &
  stop_groups+=($!)
  wait_for 5 grep -qs 'Watches established' "$work/armed"
}
server_stopped() { [ "$(cut -d ' ' -f 3 "/proc/$(<"$net.server")/stat")" = T ]; }
resume_server() {
  local group
  for group in "${stop_groups[@]}"; do kill -- "-$group" 2>/dev/null; done
  stop_groups=()
  [ ! -s "$net.server" ] || kill -CONT "$(<"$net.server")" 2>/dev/null
}
# ending: the program is gone, or the kernel ends it: its first thread gone (a zombie) or
# SIGKILL pending, a thread that the disk holds left to end once the disk answers.
ending() {
  exited && return
  local state pending
  state=$(sed -n 's/^State:\t\(.\).*/\1/p' "/proc/$app/status" 2>/dev/null)
  pending=$(sed -n 's/^SigPnd:\t//p' "/proc/$app/status" 2>/dev/null)
  [ "$state" = Z ] || ((0x${pending:-0} & 1 << 8))
}
watch=
watch_ended() { ! kill -0 "$watch" 2>/dev/null; }
end_watch() {
  [ -z "$watch" ] || { kill "$watch" 2>/dev/null && wait "$watch" 2>/dev/null; }
  watch=
}
trap 'resume_server; end_watch; end_started; unmount "$net"; unmount "$remote"; cleanup' EXIT
trap 'exit 130' INT TERM HUP

# Makes the disk, or says in why what stops it here.
make_disk() {
  why=$(sshfs_missing)
  [ -z "$why" ] || return
  mkdir "$remote" "$net" "${folders[input]}" "$(dirname "${inputs[output]}")"
  mount -t tmpfs -o size=1g tmpfs "$remote" 2>"$work/mount.err" ||
    { why="mount -t tmpfs refused: $(<"$work/mount.err")"; return; }
  mkdir "$remote/in" "$remote/out"
  truncate -s "$input_size" "$remote/in/input" "${inputs[output]}"
  why=$(mount_sshfs "$remote" "$net" "$rate")
}

# --- what is seen ------------------------------------------------------------------------------
# What the program shows on the X server: nothing, once its windows have gone.
no_window() { [ -z "$(xdotool search --onlyvisible --classname "^$wm_class\$" 2>/dev/null)" ]; }
# enabled_since LOG TIME: a question asked from TIME on found "Файл" enabled.
enabled_since() {
  awk -F'\t' -v t="$2" '$2 == "answered" && $1 - $3 >= t && $4 == 1 { found = 1; exit }
    END { exit !found }' "$1"
}
# The longest wait, in ms, of a question that the watch log LOG asked between the times FROM
# and TO, counted to TO at most: a question still waiting at TO waited that long.
longest_wait() {
  awk -F'\t' -v from="$2" -v to="$3" '$2 == "answered" || $2 == "unanswered" {
    asked = $1 - $3
    if (asked >= from && asked <= to && ($1 < to ? $1 : to) - asked > most)
      most = ($1 < to ? $1 : to) - asked
  } END { print most + 0 }' "$1"
}
# Each thread of the program that waits on the disk, with the kernel's calls it waits in: what
# holds the window, when it does not answer.
waiting_on_disk() {
  local task
  for task in "/proc/$app/task/"*; do
    [ "$(cat "$task/wchan" 2>/dev/null)" = request_wait_answer ] || continue
    echo "    thread $(basename "$task") ($(<"$task/comm")) waits on the disk in" \
      "$(sed -n 's/^\[<[^>]*>\] \([a-z_0-9]*\)+.*/\1/p' "$task/stack" | sed -n 2,6p |
        paste -sd '<' | sed 's/</ < /g')"
  done
}
# unwound INPUT FOLDER SEEN: the program holds neither INPUT nor a file in FOLDER, unnamed ones
# included, and the server's side SEEN of FOLDER has nothing but OutFile.bbb.
unwound() {
  local descriptor target
  for descriptor in "/proc/$app/fd/"*; do
    target=$(readlink "$descriptor") || continue
    case $target in "$1" | "$2"/*) return 1 ;; esac
  done
  [ -z "$(left_beside "$3")" ]
}

# --- one case ----------------------------------------------------------------------------------
# stalled WHERE HOW: the encode's input (WHERE input) or output (output) on the disk, which is
# stopped as the command starts, and the work ended by HOW: escape, close or sigterm.
stalled() {
  local where=$1 how=$2 name=stalled-$1-$2
  local folder=${folders[$1]} seen=${server_side[$1]}
  local log=$outdir/$name-mime64.log answers=$outdir/$name-answers.tsv
  s="$where stalled, $how"
  cp "$work/earlier" "$folder/OutFile.bbb" && sync -f "$folder"
  start_program "$folder" "$log" || return
  /usr/bin/python3 "$here/work_watch.py" answers "$app" 120 >"$answers" \
    2>"$outdir/$name-answers.err" &
  watch=$!
  if ! wait_for 20 grep -q answered "$answers"; then
    fail "$s: the window shows itself over AT-SPI"
    cat "$outdir/$name-answers.err"
    return
  fi
  # The input's folder first, then its name: as it closes, Qt's file dialog looks a typed path
  # with folders up inside its own folder too, on the window's thread, and on a stalled disk
  # that would freeze the window before the command starts.
  local input=${inputs[$where]}
  encode_typed "$(dirname "$input")" || return
  xdotool key Return
  sleep 0.5
  encode_dialog_shown || { fail "$s: Return in the file dialog opens the input's folder"; return; }
  xdotool key ctrl+a type "$(basename "$input")"
  # The dialog has found what it completes the name with, and the disk's caches hold what it
  # asks of an input there as it closes.
  sleep 0.5
  stat "$input" >/dev/null
  # An input on the disk: the work's opening it waits. An output there: the dialog looks the
  # typed name up in the program's folder too as it closes, so the server stops once the work
  # has opened its input, its first step.
  if [ "$where" = input ]; then stop_server; else stop_server "$input"; fi
  local began shown dialog
  began=$(now_ms)
  xdotool key Return
  wait_for 2 server_stopped || { fail "$s: the work opens its input within 2 s"; return; }
  shown=$(watch_for "$dialog_within" box_shown)
  dialog=$(window_named mime64)
  timed "the command to its progress dialog" \
    "the progress dialog shows within $dialog_within ms" "$shown" "$began" "$dialog_within"
  [ -n "$shown" ] || waiting_on_disk
  shot "$name-1"

  local ended resumed gone enabled to
  ended=$(now_ms)
  case $how in
    escape)
      # No window manager gives the dialog the keyboard.
      [ -z "$dialog" ] || xdotool windowfocus --sync "$dialog"
      xdotool key Escape
      gone=$(watch_for "$escape_within" box_gone)
      enabled=$(watch_for "$escape_within" enabled_since "$answers" "$ended")
      if [ -n "$dialog" ]; then
        timed "Escape to the dialog's end" \
          "Escape takes the dialog away within $escape_within ms" "$gone" "$ended" "$escape_within"
      else
        fail "$s: Escape takes the dialog away within $escape_within ms: there was no dialog"
      fi
      timed "Escape to \"Файл\" enabled" \
        "\"Файл\" is enabled again within $escape_within ms of Escape" \
        "$enabled" "$ended" "$escape_within"
      shot "$name-2"
      resume_server
      resumed=$(now_ms)
      timed "the server going on to the unwind's end" \
        "the work has unwound within $resumed_within ms of the server going on" \
        "$(watch_for "$resumed_within" unwound "${inputs[$where]}" "$folder" "$seen")" \
        "$resumed" "$resumed_within"
      check_earlier_kept "$s: " "$seen" "$work/earlier"
      to=$(now_ms)
      ;;
    close)
      /usr/bin/python3 "$here/close_window.py" "$wid"
      timed "the close to the window's end" \
        "closing the window takes it away within $close_within ms" \
        "$(watch_for "$close_within" no_window)" "$ended" "$close_within"
      shot "$name-2"
      resume_server
      resumed=$(now_ms)
      gone=$(watch_for "$resumed_within" exited)
      timed "the server going on to the program's end" \
        "the program ends within $resumed_within ms of the server going on" \
        "$gone" "$resumed" "$resumed_within"
      if [ -n "$gone" ]; then
        end_program
        check_equal "$s: the program ends with exit status 0" 0 "$?"
      fi
      check_earlier_kept "$s: " "$seen" "$work/earlier"
      to=$ended
      ;;
    sigterm)
      kill -TERM "$app"
      # The window may go before the process can end.
      echo "     $s: SIGTERM to the window's end:" \
        "$(took "$(watch_for "$signal_within" no_window)" "$ended" "$signal_within")"
      gone=$(watch_for $((ended + signal_within - $(now_ms))) ending)
      timed "SIGTERM to the program's end" "SIGTERM ends the program within $signal_within ms" \
        "$gone" "$ended" "$signal_within"
      [ -n "$gone" ] || waiting_on_disk
      exited || gone=
      shot "$name-2"
      resume_server
      resumed=$(now_ms)
      if [ -z "$gone" ]; then
        gone=$(watch_for "$resumed_within" exited)
        echo "     $s: the server going on to the program's end:" \
          "$(took "$gone" "$resumed" "$resumed_within")"
      fi
      if [ -n "$gone" ]; then
        end_program
        check_equal "$s: the program ends by SIGTERM (exit status 143)" 143 "$?"
      fi
      check "$s: the earlier OutFile.bbb stays byte for byte" cmp -s "$work/earlier" \
        "$seen/OutFile.bbb"
      # Where the program ended before the disk answered, the new file it had begun is for the
      # next commit to clean.
      check_equal "$s: nothing but its hidden file is left beside it" "" \
        "$(left_beside "$seen" | grep -vxE "$hidden_outfile")"
      to=$ended
      ;;
  esac

  end_case
  local longest
  longest=$(longest_wait "$answers" "$began" "$to")
  echo "     $s: the longest the window took to answer: $longest ms"
  check "$s: the window answers within $answer_within ms throughout" \
    [ "$longest" -le "$answer_within" ]
}

# end_case: the server going on, the program ended if a check left it running, the watch's
# last answer, and the folders as they were before the case.
end_case() {
  resume_server
  if [ -n "$app" ] && ! exited; then
    kill "$app"
    wait_for 5 exited || kill -KILL "$app"
    end_program
  fi
  app=
  # The watch ends once the program has, with the answer to its last question.
  [ -z "$watch" ] || wait_for 5 watch_ended
  end_watch
  local place
  for place in "${!server_side[@]}"; do
    find "${server_side[$place]}" -mindepth 1 -maxdepth 1 -name '.OutFile.bbb.*' -delete
  done
}

make_disk
if [ -n "$why" ]; then
  for where in input output; do
    for how in "${endings[@]}"; do echo "SKIP $where stalled, $how: every check: $why"; done
  done
  exit 0
fi
seq 100000 >"$work/earlier"
start_session 1280x1024 stalled || exit 1
for where in input output; do
  for how in "${endings[@]}"; do
    stalled "$where" "$how"
    end_case
  done
done

summary "stalled disk" "$outdir"
