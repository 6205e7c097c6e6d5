#!/usr/bin/env bash
# Times mime64's start-up, from exec to its window mapped on an X server of its own (Xvfb),
# against the least window the same Qt makes (mime64-minimal-window: a QMainWindow holding a
# QPlainTextEdit).
#
#   bench/startup.sh [-b BUILD_DIR] [-n RUNS]
#
# BUILD_DIR (default build/release) is configured with the release preset when it has no build
# yet, and both programs are built there. Each program starts once to warm the caches, then
# RUNS times (default 20), interleaved A B A B ..., in an empty working directory, on the xcb
# platform, with a D-Bus session of its own as on a desktop. A run's time is that from just
# before the exec to the MapNotify of the program's window, which `xev` watching the root
# window reports; the program is then ended. The script prints the median, lowest and highest
# time of each program, mime64's median over the minimal window's, and whether that meets the
# target of 1.2.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$root/build/release
runs=20
target=1.2

usage() {
  echo "usage: bench/startup.sh [-b BUILD_DIR] [-n RUNS]" >&2
  exit 2
}
while getopts b:n:h option; do
  case $option in
    b) build_dir=$(realpath -m "$OPTARG") ;;
    n) runs=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 0 ] || usage
for tool in Xvfb xev dbus-daemon cmake; do
  command -v "$tool" >/dev/null ||
    { echo "startup.sh: $tool is missing (bash tools/deps test installs it)" >&2; exit 1; }
done

if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  (cd "$root" && cmake --preset release -B "$build_dir" -DMIME64_BUILD_BENCH=ON >/dev/null)
fi
cmake --build "$build_dir" --target mime64 mime64-minimal-window >/dev/null
programs=("$build_dir/app/mime64" "$build_dir/bench/mime64-minimal-window")

work=$(mktemp -d)
# The processes started here, ended last first at exit.
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || continue
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# An X server and a session bus of our own.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids=($! "${pids[@]}")
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "startup.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")"
dbus-daemon --session --nofork --print-address=3 3>"$work/bus" >/dev/null 2>&1 &
pids=($! "${pids[@]}")
for _ in $(seq 100); do [ -s "$work/bus" ] && break; sleep 0.1; done
DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/bus")
export DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR" "$work/cwd"

# One line on fd 4 for each top-level window mapped, as it is mapped.
exec 4< <(xev -root -event substructure 2>/dev/null | grep --line-buffered '^MapNotify')
pids=($! "${pids[@]}")
sleep 0.5

# start PROGRAM: prints the milliseconds from exec to its window mapped.
start() {
  local before after pid line
  before=$EPOCHREALTIME
  (cd "$work/cwd" && exec "$1") >/dev/null 2>&1 &
  pid=$!
  if ! read -r -t 20 line <&4; then
    echo "startup.sh: no window from $1 within 20 s" >&2
    exit 1
  fi
  after=$EPOCHREALTIME
  kill "$pid" && wait "$pid" 2>/dev/null || true
  awk -v a="$before" -v b="$after" 'BEGIN { printf "%.2f\n", (b - a) * 1000 }'
}

for program in "${programs[@]}"; do start "$program" >/dev/null; done
for program in "${programs[@]}"; do : >"$work/$(basename "$program").times"; done
for _ in $(seq "$runs"); do
  for program in "${programs[@]}"; do start "$program" >>"$work/$(basename "$program").times"; done
done

# median, lowest and highest of a file of numbers, one a line.
summary() { sort -n "$1" | awk '{ v[NR] = $1 } END {
  m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
  printf "%.1f %.1f %.1f\n", m, v[1], v[NR] }'; }
read -r mime64_median mime64_low mime64_high < <(summary "$work/mime64.times")
read -r minimal_median minimal_low minimal_high < <(summary "$work/mime64-minimal-window.times")

echo "exec to window mapped, Xvfb, $runs interleaved runs each (ms)"
printf '%-24s %8s %8s %8s\n' program median lowest highest
printf '%-24s %8s %8s %8s\n' mime64 "$mime64_median" "$mime64_low" "$mime64_high"
printf '%-24s %8s %8s %8s\n' "minimal Qt window" "$minimal_median" "$minimal_low" "$minimal_high"
awk -v a="$mime64_median" -v b="$minimal_median" -v t="$target" 'BEGIN {
  r = a / b
  printf "mime64 / minimal window: %.2f (target <= %s): %s\n", r, t, r <= t ? "met" : "NOT met" }'
