#!/usr/bin/env bash
# Fuzzes every target for a bounded time under the address and undefined-behaviour sanitizers
# and fails on any finding.
#
#   fuzz/run.sh [BUILD_DIR [SECONDS]]        defaults: build/fuzz and 60 seconds per target
#
# A BUILD_DIR that is not configured yet is configured as the clang libFuzzer build:
#   CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
#     -DMIME64_BUILD_FUZZ=ON -DMIME64_BUILD_TESTS=OFF -DMIME64_BUILD_BENCH=OFF \
#     -DCMAKE_CXX_FLAGS="-O1 -g -fsanitize=address,undefined -fno-sanitize-recover=all"
# and the targets are built before the run. Each target starts from a copy of its seed corpus
# (fuzz/corpus/<target>/) in a scratch directory, so the repository is left as it was; the
# inputs of findings are kept there and their paths printed. One line per target:
#   fuzz <target>: <executions> executions, <findings> findings
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/fuzz}
seconds=${2:-60}
targets=(fuzz_decode fuzz_roundtrip fuzz_mime_model fuzz_file_paths)

if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DMIME64_BUILD_FUZZ=ON -DMIME64_BUILD_TESTS=OFF -DMIME64_BUILD_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="-O1 -g -fsanitize=address,undefined -fno-sanitize-recover=all" \
    >/dev/null
fi
if ! grep -qs 'CMAKE_CXX_COMPILER_ID "Clang"' "$build"/CMakeFiles/*/CMakeCXXCompiler.cmake; then
  echo "fuzz/run.sh: $build is not a clang build; its targets only replay their corpus" >&2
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
  rc=0
  # -timeout: an input that runs this long is a hang.
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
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
