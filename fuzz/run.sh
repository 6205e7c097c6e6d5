#!/usr/bin/env bash
# Fuzzes every target under the address and undefined-behaviour sanitizers and fails on any
# finding.
#
#   fuzz/run.sh [BUILD_DIR]                       a fixed seed and a fixed number of runs per
#                                                 target: the same answer on every machine (CI)
#   fuzz/run.sh --random [BUILD_DIR [SECONDS]]    a random seed for SECONDS per target (60 by
#                                                 default), to look further
#
# BUILD_DIR defaults to build/fuzz. One that is not configured yet is configured with the fuzz
# preset (clang, libFuzzer), and the targets are built before the run. Each target starts from
# a copy of its seed corpus (fuzz/corpus/<target>/) in a scratch directory, so the repository is
# left as it was; the inputs of findings are kept there and their paths printed. A finding, once
# fixed, goes into fuzz/corpus/<target>/ under a name that says what it holds, where the corpus
# replay tests run it from then on. One line per target:
#   fuzz <target>: <executions> executions, <findings> findings
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
random=false
if [ "${1:-}" = --random ]; then
  random=true
  shift
fi
build=${1:-$root/build/fuzz}
seconds=${2:-60}
# The runs of each target in the fixed mode: under a minute each on a machine of today.
declare -A runs=([fuzz_decode]=1200000 [fuzz_roundtrip]=600000 [fuzz_mime_model]=1200000
                 [fuzz_fast_paths]=16000)
targets=(fuzz_decode fuzz_roundtrip fuzz_mime_model fuzz_fast_paths)

if [ ! -f "$build/CMakeCache.txt" ]; then
  (cd "$root" && cmake --preset fuzz -B "$build" >/dev/null)
fi
if ! grep -qs '^MIME64_LIBFUZZER:BOOL=ON' "$build/CMakeCache.txt"; then
  echo "fuzz/run.sh: $build is no libFuzzer build (cmake --preset fuzz); its targets only replay their corpus" >&2
  exit 2
fi
build_log=$(mktemp)
if ! cmake --build "$build" --target "${targets[@]}" >"$build_log" 2>&1; then
  cat "$build_log" >&2
  rm -f "$build_log"
  exit 1
fi
rm -f "$build_log"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/mime64-fuzz.XXXXXX")
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
status=0
for target in "${targets[@]}"; do
  work=$scratch/$target
  mkdir -p "$work/corpus" "$work/findings"
  cp -R "$root/fuzz/corpus/$target/." "$work/corpus/"
  if $random; then
    bounds=(-seed=0 -max_total_time="$seconds")  # libFuzzer takes seed 0 for a random one
  else
    bounds=(-seed=1 -runs="${runs[$target]}")
  fi
  rc=0
  # -timeout: an input that runs this long is a hang.
  "$build/fuzz/$target" "${bounds[@]}" -timeout=30 -print_final_stats=1 \
    -artifact_prefix="$work/findings/" "$work/corpus" >"$work/log" 2>&1 || rc=$?
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n 1)
  findings=$(find "$work/findings" -type f | wc -l)
  # A failure that left no input behind still counts.
  [ "$rc" -ne 0 ] && [ "$findings" -eq 0 ] && findings=1
  echo "fuzz $target: ${executions:-0} executions, $findings findings"
  if [ "$findings" -ne 0 ]; then
    status=1
    tail -n 40 "$work/log" >&2
    find "$work/findings" -type f -exec echo "  finding: {}" \; >&2
  fi
done

if [ "$status" -eq 0 ]; then
  rm -rf "$scratch"
else
  echo "fuzz/run.sh: logs and findings kept in $scratch" >&2
fi
exit "$status"
