# shellcheck shell=bash
# What the benchmark scripts share: failing with a reason, the checks of their common options,
# the tools they need, the build they time, the scratch folder and the processes they start,
# ended at exit, and an X server with a D-Bus session of their own. Sourced by each script with
# `script` (its name, for messages) and `root` (the repository's top) set.

die() {
  echo "$script: $*" >&2
  exit 1
}

# check_runs_and_idle: RUNS and IDLE_SECONDS, as the options -n and -i set them, are numbers.
check_runs_and_idle() {
  [[ $runs =~ ^[1-9][0-9]*$ ]] || die "RUNS must be a positive whole number, not \"$runs\""
  [[ $idle =~ ^[0-9]+([.][0-9]+)?$ ]] ||
    die "IDLE_SECONDS must be a number of seconds such as 3 or 0.5, not \"$idle\""
}

# needs TOOL...: each is on the PATH.
needs() {
  local tool
  for tool; do
    command -v "$tool" >/dev/null || die "$tool is missing (bash tools/deps test installs it)"
  done
}

# build TARGET...: builds them in build_dir, configured with the release preset first where it
# has no build yet.
build() {
  if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    (cd "$root" && cmake --preset release -B "$build_dir" -DMIME64_BUILD_BENCH=ON >/dev/null)
  fi
  cmake --build "$build_dir" --target "$@" >/dev/null
}

# The scratch folder, removed at exit, and the processes started, ended last first before it.
scratch=
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || continue
    wait "$pid" 2>/dev/null || true
  done
  [ -z "$scratch" ] || rm -rf "$scratch"
}
trap cleanup EXIT

# start_session: an X server (Xvfb, 1920x1080) and a D-Bus session of their own for the programs
# started after, on Qt's xcb platform; their files, and Qt's config folder, in the scratch
# folder.
start_session() {
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$scratch/display" 2>/dev/null &
  pids=($! "${pids[@]}")
  for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.1; done
  [ -s "$scratch/display" ] || die "Xvfb did not start"
  DISPLAY=":$(cat "$scratch/display")"
  export DISPLAY
  dbus-daemon --session --nofork --print-address=3 3>"$scratch/bus" >/dev/null 2>&1 &
  pids=($! "${pids[@]}")
  for _ in $(seq 100); do [ -s "$scratch/bus" ] && break; sleep 0.1; done
  DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$scratch/bus")
  export DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$scratch/runtime \
    XDG_CONFIG_HOME=$scratch/config
  mkdir -m 700 "$XDG_RUNTIME_DIR"
}
