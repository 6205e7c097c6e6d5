#!/usr/bin/env bash
# Times mime64's encode, decode and copy against coreutils doing the same file-to-file work.
#
#   bench/compare.sh [-b BUILD_DIR] [-n RUNS] [-d SCRATCH_PARENT] SIZE
#
# SIZE is the size of the random test file, with binary suffixes as head -c takes them (256M,
# 1G, 3G). BUILD_DIR (default build/release) is configured, when it has no build yet, with the
# release preset, the flags a packager uses, and the harness is built there. RUNS (default 5)
# timed runs of each program follow one warm-up run each, interleaved A B A B ...; every
# output is deleted, and the disk synced, before every run, so no run pays for the writeback
# of another. The scratch directory (under SCRATCH_PARENT, default $TMPDIR or /tmp) needs
# about 3.7 x SIZE of space and is removed at the end.
#
# Before timing, the script checks that mime64's OutFile.bbb equals `base64 -w0` output, that
# decoding it gives the input back and that mime64's copy equals the input. It prints the
# medians of wall, user and system time and of peak resident memory, and the ratio
# mime64 / peer of each.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$root/build/release
runs=5
scratch_parent=${TMPDIR:-/tmp}

die() {
  echo "compare.sh: $*" >&2
  exit 1
}

usage() {
  echo "usage: bench/compare.sh [-b BUILD_DIR] [-n RUNS] [-d SCRATCH_PARENT] SIZE" >&2
  exit 2
}

while getopts b:n:d:h option; do
  case $option in
    b) build_dir=$(realpath -m "$OPTARG") ;;
    n) runs=$OPTARG ;;
    d) scratch_parent=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 1 ] || usage
size_text=$1

[[ $runs =~ ^[1-9][0-9]*$ ]] || die "RUNS must be a positive whole number, not \"$runs\""
size=$(numfmt --from=iec -- "$size_text" 2>/dev/null) ||
  die "SIZE must be a byte count such as 256M or 1G, not \"$size_text\""
[[ $size =~ ^[1-9][0-9]*$ ]] ||
  die "SIZE must be a positive byte count, not \"$size_text\""
text_size=$((4 * ((size + 2) / 3)))

time_tool=/usr/bin/time
"$time_tool" -f '' true 2>/dev/null ||
  die "GNU time is needed at $time_tool (Debian package \"time\")"
for tool in base64 cp cmp numfmt cmake; do
  command -v "$tool" >/dev/null || die "\"$tool\" is not installed"
done

# ---- the build ----

if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  (cd "$root" && cmake --preset release -B "$build_dir" -DMIME64_BUILD_BENCH=ON >/dev/null)
fi
cmake --build "$build_dir" --target mime64-bench >/dev/null
mime64=$build_dir/bench/mime64-bench
[ -x "$mime64" ] || die "no harness at $mime64 after the build"
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build_dir/CMakeCache.txt"; }
build_type=$(cache_value CMAKE_BUILD_TYPE)
flags_var=CMAKE_CXX_FLAGS_$(tr '[:lower:]' '[:upper:]' <<<"${build_type:-none}")
read -ra flag_words <<<"$(cache_value CMAKE_CXX_FLAGS) $(cache_value "$flags_var")"
build_flags=${flag_words[*]}
lto=$(cache_value CMAKE_INTERPROCEDURAL_OPTIMIZATION)
[ "$build_type" = Release ] ||
  echo "compare.sh: warning: $build_dir is a ${build_type:-untyped} build, not a release build" >&2

# ---- the scratch directory and the test file ----

[ -d "$scratch_parent" ] || die "no directory $scratch_parent for the scratch files"
free_bytes=$(df --output=avail -B1 "$scratch_parent" | tail -n 1)
# The input, the text decode reads, and one output: every run deletes the others first, and the
# encode check below holds two texts at once.
need_bytes=$((size + 2 * text_size + (64 << 20)))
[ "$free_bytes" -ge "$need_bytes" ] ||
  die "$scratch_parent has $(numfmt --to=iec "$free_bytes") free;" \
      "SIZE $size_text needs about $(numfmt --to=iec "$need_bytes")"
scratch=$(mktemp -d "$scratch_parent/mime64-compare.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# encode/ and copy/ get their outputs deleted before each run; decode/ keeps its OutFile.bbb.
mkdir "$scratch/encode" "$scratch/decode" "$scratch/copy"
input=$scratch/input.bin
head -c "$size" /dev/urandom >"$input"

# ---- correctness first ----

# harness DIR ARGS...: runs mime64-bench ARGS in DIR; a failure ends the script with its message.
harness() {
  local dir=$1 message
  shift
  message=$(cd "$dir" && "$mime64" "$@" 2>&1 >/dev/null) ||
    die "mime64-bench $1 failed on the $size_text input, so nothing was timed:" \
        "${message:-no message}"
}

harness "$scratch/encode" encode "$input"
base64 -w0 "$input" >"$scratch/decode/OutFile.bbb"
cmp -s "$scratch/encode/OutFile.bbb" "$scratch/decode/OutFile.bbb" ||
  die "mime64's OutFile.bbb differs from base64 -w0 output"
rm "$scratch/encode/OutFile.bbb"
harness "$scratch/decode" decode "$scratch/decode/back.bin"
cmp -s "$input" "$scratch/decode/back.bin" ||
  die "decoding OutFile.bbb does not give the input back"
rm "$scratch/decode/back.bin"
harness "$scratch/copy" copy "$input" "$scratch/copy/copy.bin"
cmp -s "$input" "$scratch/copy/copy.bin" || die "mime64's copy differs from the input"
rm "$scratch/copy/copy.bin"

# ---- timing ----

# The outputs of the pair being timed, all deleted before every run.
pair_outputs=()

# run RECORD DIR COMMAND...: deletes the outputs, syncs, runs COMMAND in DIR under GNU time
# and appends "wall user system peak-KiB" to $scratch/RECORD.times. The wall time is taken
# here, to the microsecond; GNU time gives the rest.
run() {
  local record=$1 dir=$2
  shift 2
  rm -f "${pair_outputs[@]}"
  sync
  local start=$EPOCHREALTIME
  (cd "$dir" && "$time_tool" -o "$scratch/last.time" -f '%U %S %M' "$@" >/dev/null) ||
    die "this failed in $dir: $*"
  local end=$EPOCHREALTIME
  echo "$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f", e - s }')" \
    "$(tail -n 1 "$scratch/last.time")" >>"$scratch/$record.times"
}

# pair A_RECORD A_DIR A_OUTPUT A_COMMAND... -- B_RECORD B_DIR B_OUTPUT B_COMMAND...: one
# warm-up run of each, then $runs timed runs of each, interleaved A B A B ...
pair() {
  local a=() b=()
  while [ "$1" != -- ]; do a+=("$1"); shift; done
  shift
  b=("$@")
  pair_outputs=("${a[2]}" "${b[2]}")
  a=("${a[0]}" "${a[1]}" "${a[@]:3}")
  b=("${b[0]}" "${b[1]}" "${b[@]:3}")
  run warm-up "${a[@]:1}"
  run warm-up "${b[@]:1}"
  for ((i = 0; i < runs; i++)); do
    run "${a[@]}"
    run "${b[@]}"
  done
  rm -f "${pair_outputs[@]}"
}

enc=$scratch/encode dec=$scratch/decode cpy=$scratch/copy
echo "timing $runs runs each at $size_text ..." >&2
# The peers write through the shell's redirection; exec leaves no shell in between.
pair mime64-encode "$enc" "$enc/OutFile.bbb" "$mime64" encode "$input" -- \
  base64-encode "$enc" "$enc/peer.b64" \
  sh -c 'exec base64 -w0 "$1" >"$2"' sh "$input" "$enc/peer.b64"
pair mime64-decode "$dec" "$dec/back.bin" "$mime64" decode "$dec/back.bin" -- \
  base64-decode "$dec" "$dec/peer.bin" \
  sh -c 'exec base64 -d "$1" >"$2"' sh "$dec/OutFile.bbb" "$dec/peer.bin"
pair mime64-copy "$cpy" "$cpy/copy.bin" "$mime64" copy "$input" "$cpy/copy.bin" -- \
  cp "$cpy" "$cpy/peer.bin" cp "$input" "$cpy/peer.bin"

# ---- the table ----

# medians RECORD: the medians of the four columns of RECORD's runs.
medians() {
  local column
  for column in 1 2 3 4; do
    awk -v c=$column '{ print $c }' "$scratch/$1.times" | sort -g | awk '
      { v[NR] = $1 }
      END { printf "%s ", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
  done
}

{
  echo "encode base64-w0 $(medians mime64-encode) $(medians base64-encode)"
  echo "decode base64-d $(medians mime64-decode) $(medians base64-decode)"
  echo "copy cp $(medians mime64-copy) $(medians cp)"
} | awk -v size="$size" -v text="$text_size" -v size_text="$size_text" -v runs="$runs" \
        -v machine="$(nproc) CPUs, $(uname -sr)" \
        -v build="${build_type:-untyped} build, flags ${build_flags:-none}, LTO ${lto:-OFF}" '
  function ratio(a, b) { return b > 0 ? sprintf("%9.2f", a / b) : sprintf("%9s", "-") }
  function line(command, program, w, u, s, kib) {
    printf "%-8s %-12s %9.3f %9.3f %9.3f %10.1f\n", command, program, w, u, s, kib / 1024
  }
  function check(what, value, limit, note) {
    printf "  %-30s %9.2f  limit %9.2f  %-6s %s\n", what, value, limit,
           value <= limit ? "met" : "MISSED", note
  }
  BEGIN {
    printf "mime64 vs coreutils: %s input (%d bytes, text %d bytes), medians of %d runs\n",
           size_text, size, text, runs
    printf "%s; %s\n\n", machine, build
    printf "%-8s %-12s %9s %9s %9s %10s\n", "command", "program", "wall s", "user s", "system s",
           "peak MiB"
  }
  {
    peer = $2; gsub("-", " -", peer)
    line($1, "mime64", $3, $4, $5, $6)
    line("", peer, $7, $8, $9, $10)
    printf "%-8s %-12s %s %s %s %s\n", "", "ratio", ratio($3, $7), ratio($4, $8), ratio($5, $9),
           " " ratio($6, $10)
    wall[$1] = $7 > 0 ? $3 / $7 : 0; peak[$1] = $6 / 1024
  }
  END {
    mib = 1024 * 1024
    print "\ntargets"
    check("encode wall / base64 -w0", wall["encode"], 0.90, "(goal 0.60)")
    check("decode wall / base64 -d", wall["decode"], 0.60, "(goal 0.35)")
    check("copy wall / cp", wall["copy"], 2.00, "")
    check("encode peak MiB", peak["encode"], size / mib + 16, "(input + 16 MiB)")
    check("decode peak MiB", peak["decode"], 0.8 * text / mib + 16, "(0.8 x text + 16 MiB)")
  }'
