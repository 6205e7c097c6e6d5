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
script=startup.sh
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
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
idle=0
check_runs_and_idle
needs Xvfb xev dbus-daemon cmake

build mime64 mime64-minimal-window
programs=("$build_dir/app/mime64" "$build_dir/bench/mime64-minimal-window")

scratch=$(mktemp -d)
start_session
mkdir "$scratch/cwd"

# One line on fd 4 for each top-level window mapped, as it is mapped.
exec 4< <(xev -root -event substructure 2>/dev/null | grep --line-buffered '^MapNotify')
pids=($! "${pids[@]}")
sleep 0.5

# start PROGRAM: prints the milliseconds from exec to its window mapped.
start() {
  local before after pid line
  before=$EPOCHREALTIME
  (cd "$scratch/cwd" && exec "$1") >/dev/null 2>&1 &
  pid=$!
  if ! read -r -t 20 line <&4; then
    die "no window from $1 within 20 s"
  fi
  after=$EPOCHREALTIME
  kill "$pid" && wait "$pid" 2>/dev/null || true
  awk -v a="$before" -v b="$after" 'BEGIN { printf "%.2f\n", (b - a) * 1000 }'
}

for program in "${programs[@]}"; do start "$program" >/dev/null; done
for program in "${programs[@]}"; do : >"$scratch/$(basename "$program").times"; done
for _ in $(seq "$runs"); do
  for program in "${programs[@]}"; do start "$program" >>"$scratch/$(basename "$program").times"; done
done

# median, lowest and highest of a file of numbers, one a line.
summary() { sort -n "$1" | awk '{ v[NR] = $1 } END {
  m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
  printf "%.1f %.1f %.1f\n", m, v[1], v[NR] }'; }
read -r mime64_median mime64_low mime64_high < <(summary "$scratch/mime64.times")
read -r minimal_median minimal_low minimal_high < <(summary "$scratch/mime64-minimal-window.times")

echo "exec to window mapped, Xvfb, $runs interleaved runs each (ms)"
printf '%-24s %8s %8s %8s\n' program median lowest highest
printf '%-24s %8s %8s %8s\n' mime64 "$mime64_median" "$mime64_low" "$mime64_high"
printf '%-24s %8s %8s %8s\n' "minimal Qt window" "$minimal_median" "$minimal_low" "$minimal_high"
awk -v a="$mime64_median" -v b="$minimal_median" -v t="$target" 'BEGIN {
  r = a / b
  printf "mime64 / minimal window: %.2f (target <= %s): %s\n", r, t, r <= t ? "met" : "NOT met" }'
