#!/usr/bin/env bash
# Times the window's encode and decode against the harness's (mime64-bench), which runs the same
# commands' file work without Qt: the cost of the window around the work.
#
#   bench/window_vs_harness.sh [-b BUILD_DIR] [-n RUNS] [-i IDLE_SECONDS] [-d SCRATCH_PARENT] [SIZE]
#
# SIZE (default 512M) is the size of the random input, with binary suffixes as head -c takes
# them. BUILD_DIR (default build/release) is configured with the release preset when it has no
# build yet, and mime64 and the harness are built there.
#
# The window runs on an X server of its own (Xvfb, Qt's xcb platform) with a D-Bus session of its
# own, one process for each command, in the folder of that command's output; the keyboard
# (xdotool) chooses the command and types the file's name in its dialog, and the Return that
# accepts the dialog starts the timed run. A run of the harness starts with its exec, in the
# same folder, on the same files. Either run ends as the output takes its name (OutFile.bbb for
# encode, decoded.bin for decode): time_to_output.py presses the key or execs the harness, and
# watches the folder with inotify, on one clock for both.
#
# Each program has one warm-up run, then RUNS (default 5) timed runs, interleaved window,
# harness, window, ...; before each run the output is deleted and the disk synced, the machine
# idles IDLE_SECONDS (default 3, as compare.sh), and the run's input is read whole into the page
# cache, so that every run starts from the same cache state. The warm-up outputs of the two
# must be the same bytes. The script prints the median, lowest and highest seconds of each, and
# the window's median over the harness's for each command, against the target of 1.05. The
# scratch folder (under SCRATCH_PARENT, default $TMPDIR or /tmp) needs about 4 x SIZE of space
# and is removed at the end.
set -euo pipefail
# awk and numfmt write a decimal point, and xdotool reads the window captions as UTF-8.
export LC_ALL=C.UTF-8

root=$(cd "$(dirname "$0")/.." && pwd)
script=window_vs_harness.sh
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
build_dir=$root/build/release
runs=5
idle=3
scratch_parent=${TMPDIR:-/tmp}
size_text=512M
target=1.05

usage() {
  echo "usage: bench/window_vs_harness.sh [-b BUILD_DIR] [-n RUNS] [-i IDLE_SECONDS]" \
       "[-d SCRATCH_PARENT] [SIZE]" >&2
  exit 2
}
while getopts b:n:i:d:h option; do
  case $option in
    b) build_dir=$(realpath -m "$OPTARG") ;;
    n) runs=$OPTARG ;;
    i) idle=$OPTARG ;;
    d) scratch_parent=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[ $# -le 1 ] || usage
[ $# -eq 0 ] || size_text=$1
check_runs_and_idle
size=$(numfmt --from=iec -- "$size_text" 2>/dev/null) ||
  die "SIZE must be a byte count such as 512M or 1G, not \"$size_text\""
needs Xvfb xdotool dbus-daemon cmake numfmt
build mime64 mime64-bench
window=$build_dir/app/mime64 harness=$build_dir/bench/mime64-bench
timer=$root/bench/time_to_output.py

[ -d "$scratch_parent" ] || die "no folder $scratch_parent for the scratch files"
text_size=$((4 * ((size + 2) / 3)))
need_bytes=$((2 * size + 2 * text_size + (64 << 20)))
free_bytes=$(df --output=avail -B1 "$scratch_parent" | tail -n 1)
[ "$free_bytes" -ge "$need_bytes" ] ||
  die "$scratch_parent has $(numfmt --to=iec "$free_bytes") free; SIZE $size_text needs about" \
      "$(numfmt --to=iec "$need_bytes")"
scratch=$(mktemp -d "$scratch_parent/mime64-window.XXXXXX")
# Qt's dialogs keep their memory in a config folder of the scratch folder's.
start_session

# The commands: the folder each runs in, its input, its output there, the menu item's place in
# "Файл" and its dialog's title.
enc=$scratch/encode dec=$scratch/decode
mkdir "$enc" "$dec"
input=$scratch/input.bin
echo "making the $size_text input and its text ..." >&2
head -c "$size" /dev/urandom >"$input"
(cd "$dec" && "$harness" encode "$input")
declare -A folders=([encode]=$enc [decode]=$dec)
declare -A inputs=([encode]=$input [decode]=$dec/OutFile.bbb)
declare -A outputs=([encode]=OutFile.bbb [decode]=decoded.bin)
declare -A typed=([encode]=$input [decode]=$dec/decoded.bin)
declare -A items=([encode]=3 [decode]=4)
declare -A titles=([encode]="Выберите файл. Результат: OutFile.bbb"
                   [decode]="Декодируем OutFile.bbb Задайте имя результата")

# wait_until COMMAND...: retries it every 0.05 s, for 20 s at most.
wait_until() {
  local tries=400
  until "$@"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.05
  done
}
wid=
shown() { [ -n "$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null)" ]; }
# The program's windows but its main window: the menu, the dialogs.
others() { xdotool search --onlyvisible --pid "$app" 2>/dev/null | grep -vx "$wid"; }
at_rest() { [ -z "$(others)" ]; }
busy() { [ -n "$(others)" ]; }

# start_window COMMAND: the window in COMMAND's folder.
start_window() {
  (cd "${folders[$1]}" && exec "$window") >"$scratch/window.log" 2>&1 &
  app=$!
  pids=("$app" "${pids[@]}")
  wait_until shown "  Кодирование MIME base64" ||
    die "no window from $window: $(cat "$scratch/window.log")"
  wid=$(xdotool search --onlyvisible --name "^  Кодирование MIME base64\$" | head -n 1)
}
# ready_window COMMAND: COMMAND chosen from the keyboard, its file's name typed in its dialog.
ready_window() {
  local downs
  xdotool windowfocus --sync "$wid"
  xdotool key F10
  wait_until busy || die "F10 opens no menu"
  for ((downs = 0; downs < items[$1]; downs++)); do xdotool key Down; done
  xdotool key Return
  wait_until shown "${titles[$1]}" || die "no dialog \"${titles[$1]}\""
  xdotool key ctrl+a type --delay 5 "${typed[$1]}"
  # The dialog's completer and its view of the folder are done.
  sleep 0.5
}

# run COMMAND PROGRAM IDLE: one run, its seconds printed.
run() {
  local command=$1 program=$2 folder=${folders[$1]}
  [ "$program" = harness ] || ready_window "$command"
  rm -f "$folder/${outputs[$command]}"
  sync
  sleep "$3"
  cat "${inputs[$command]}" >/dev/null
  if [ "$program" = window ]; then
    /usr/bin/python3 "$timer" "$folder" "${outputs[$command]}" key Return
    wait_until at_rest || die "the window's $command did not end"
  else
    /usr/bin/python3 "$timer" "$folder" "${outputs[$command]}" run "$harness" "$command" \
      "${typed[$command]}"
  fi
}

records=$scratch/records
: >"$records"
for command in encode decode; do
  echo "timing $runs runs each of the $command at $size_text, idling ${idle}s before each ..." >&2
  start_window "$command"
  output=${folders[$command]}/${outputs[$command]}
  run "$command" window 0 >/dev/null
  mv "$output" "$scratch/window.out"
  run "$command" harness 0 >/dev/null
  cmp -s "$output" "$scratch/window.out" || die "the window's $command differs from the harness's"
  rm "$scratch/window.out"
  for ((i = 0; i < runs; i++)); do
    for program in window harness; do
      seconds=$(run "$command" "$program" "$idle")
      echo "$command $program $seconds" >>"$records"
    done
  done
  rm -f "$output"
  kill "$app"
  wait "$app" 2>/dev/null || true
done

# The table: median, lowest, highest of each, and the ratios.
awk -v size="$size_text" -v runs="$runs" -v idle="$idle" -v target="$target" \
    -v machine="$(nproc) CPUs, $(uname -sr)" '
  function median(list, n,   v, i, j, t) {
    split(list, v, " ")
    for (i = 2; i <= n; i++)
      for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
    low = v[1]; high = v[n]
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  { times[$1, $2] = times[$1, $2] " " $3; count[$1, $2]++ }
  END {
    printf "the window against the harness: %s input, from the command to its output in\n", size
    printf "place, %d interleaved runs each, idle %s s and the input in the page cache before\n",
      runs, idle
    printf "each; %s\n\n", machine
    printf "%-8s %-8s %9s %9s %9s\n", "command", "program", "median s", "lowest s", "highest s"
    split("encode decode", commands, " ")
    for (c = 1; c <= 2; c++) {
      for (p = 1; p <= 2; p++) {
        program = p == 1 ? "window" : "harness"
        m[program] = median(times[commands[c], program], count[commands[c], program])
        printf "%-8s %-8s %9.3f %9.3f %9.3f\n", commands[c], program, m[program], low, high
      }
      ratio[c] = m["window"] / m["harness"]
    }
    printf "\n%-28s %8s  %8s\n", "targets for the window", "value", "target"
    for (c = 1; c <= 2; c++)
      printf "  %-26s %8.3f  %8.2f %s\n", commands[c] " window / harness", ratio[c], target,
        ratio[c] <= target ? "met" : "MISSED"
  }' "$records"
