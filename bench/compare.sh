#!/usr/bin/env bash
# Times mime64's encode, decode and copy against coreutils, openssl and a plain read-and-write
# floor doing the same file-to-file work.
#
#   bench/compare.sh [-b BUILD_DIR] [-n RUNS] [-i IDLE_SECONDS] [-d SCRATCH_PARENT] [-c] SIZE
#
# SIZE is the size of the random test file, with binary suffixes as head -c takes them (256M,
# 1G, 3G). BUILD_DIR (default build/release) is configured, when it has no build yet, with the
# release preset, the flags a packager uses, and the harness, the floor and the kernels' bench
# are built there.
#
# The programs timed, each reading one file and writing another:
#   encode  mime64, base64 -w0, openssl base64 -A, floor
#   decode  mime64, base64 -d, openssl base64 -d -A, floor
#   copy    mime64, cp, cat, floor
# The floor is mime64-floor, one process that reads the input and writes as many bytes as the
# command's output has, in blocks of the commands' size, with no conversion at all: the cost of
# the file work alone. A floor slower than the fastest program of its command by more than 10 %
# is no floor, and the run is then marked not valid (and the script ends with status 3).
#
# Each program has one warm-up run, then RUNS (default 5) timed runs, interleaved
# A B C D A B C D ...; every output is deleted, and the disk synced, before every run, so no
# run pays for the writeback of another. Before each timed run the machine idles for
# IDLE_SECONDS (default 3, 0 for none), as a desktop does before the click: on some machines,
# virtual ones above all, fresh memory costs much more after a pause than in a tight loop. Then
# every run starts from the same cache state: its input is read once into the page cache
# (untimed), since some machines drop cached pages at random while they idle, each input having
# been dropped from the cache and read again once it was written (see settle); or, with -c, the
# page cache is dropped (sync; echo 3 > /proc/sys/vm/drop_caches, which needs root) and every
# program reads its input, and its own binary and libraries, from the disk. The header of each
# table says which. The scratch directory (under SCRATCH_PARENT, default $TMPDIR or /tmp) needs
# about 5 x SIZE of space and is removed at the end.
#
# Then mime64 alone writes each output again over an earlier file of the same size, which it
# flushes to the disk (fdatasync) before the new file takes the name; a table gives those
# medians beside the new-output ones, and the difference: the cost of the flush.
#
# Before timing, the script checks that mime64's OutFile.bbb equals `base64 -w0` output, that
# decoding it gives the input back and that mime64's copy equals the input. It prints, per
# command, the medians of wall, user and system seconds and of peak resident memory of every
# program, then mime64's ratio to each of the others, then whether mime64 meets its targets.
#
# Last, it decodes the text in the shapes other tools give it (76 columns with LF and with CR LF,
# 64 columns, a space every 10 characters) with each kernel set the machine runs
# (MIME64_KERNELS=scalar, avx2, avx512, neon), each beside mime64's decode of plain text with
# the same set and beside coreutils, and prints a table per set of those with their targets.
# The plain row's "x plain" times the same work twice: it shows how far the machine's noise
# goes. Then mime64-kernels-bench times each set's kernels alone, pinned to one processor, on
# 1 MiB of text in memory, beside memcpy of the same text, with the AVX-512 set's targets. Where
# mime64-codec-bench is built, it last gives each shape's decode through the stream with each
# set, and the targets for those.
# shellcheck disable=SC2016 # the sh -c scripts expand their own arguments, in single quotes
set -euo pipefail
# GNU time, awk and numfmt agree on the decimal point.
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
script=compare.sh
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
build_dir=$root/build/release
runs=5
idle=3
scratch_parent=${TMPDIR:-/tmp}
cold=false

usage() {
  echo "usage: bench/compare.sh [-b BUILD_DIR] [-n RUNS] [-i IDLE_SECONDS] [-d SCRATCH_PARENT]" \
       "[-c] SIZE" >&2
  exit 2
}

while getopts b:n:i:d:ch option; do
  case $option in
    b) build_dir=$(realpath -m "$OPTARG") ;;
    n) runs=$OPTARG ;;
    i) idle=$OPTARG ;;
    d) scratch_parent=$OPTARG ;;
    c) cold=true ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 1 ] || usage
size_text=$1

check_runs_and_idle
size=$(numfmt --from=iec -- "$size_text" 2>/dev/null) ||
  die "SIZE must be a byte count such as 256M or 1G, not \"$size_text\""
[[ $size =~ ^[1-9][0-9]*$ ]] ||
  die "SIZE must be a positive byte count, not \"$size_text\""
text_size=$((4 * ((size + 2) / 3)))

# The cache state every run starts from, as the tables' headers say it.
drop_caches=/proc/sys/vm/drop_caches
if $cold; then
  sync
  (echo 3 >"$drop_caches") 2>/dev/null ||
    die "-c drops the page cache before every run, and this cannot here (echo 3 > $drop_caches" \
        "needs root, and a kernel that lets it): run as root, or without -c"
  cache_state="then the page cache dropped (sync; echo 3 > $drop_caches)"
else
  cache_state="then the run's input read into the page cache (untimed)"
fi

time_tool=/usr/bin/time
"$time_tool" -f '' true 2>/dev/null ||
  die "GNU time is needed at $time_tool (Debian package \"time\")"
for tool in base64 openssl cp cat dd cmp numfmt cmake; do
  command -v "$tool" >/dev/null || die "\"$tool\" is not installed"
done

# ---- the build ----

build mime64-bench mime64-floor mime64-kernels-bench
mime64=$build_dir/bench/mime64-bench
floor_tool=$build_dir/bench/mime64-floor
kernels_bench=$build_dir/bench/mime64-kernels-bench
for tool in "$mime64" "$floor_tool" "$kernels_bench"; do
  [ -x "$tool" ] || die "no $tool after the build"
done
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
# The input, the text decode reads, and an output: every run deletes the others first, and the
# encode check below holds two texts at once; a run over an earlier output holds both.
need_bytes=$((size + 3 * text_size + (64 << 20)))
[ "$free_bytes" -ge "$need_bytes" ] ||
  die "$scratch_parent has $(numfmt --to=iec "$free_bytes") free;" \
      "SIZE $size_text needs about $(numfmt --to=iec "$need_bytes")"
scratch=$(mktemp -d "$scratch_parent/mime64-compare.XXXXXX")
# Apart from decode's OutFile.bbb, everything in these is an output, deleted before each run.
enc=$scratch/encode dec=$scratch/decode cpy=$scratch/copy
mkdir "$enc" "$dec" "$cpy"
input=$scratch/input.bin

# settle FILE: puts FILE's pages in the page cache in the form any input's take there, whatever
# wrote it: the pages that writing leaves in the cache read at a fraction of the speed of those
# that read-ahead brings in (by how much depends on the pieces they were written in), so FILE's
# are written back, dropped and read again.
settle() {
  sync
  dd if="$1" of=/dev/null iflag=nocache count=0 status=none
  cat -- "$1" >/dev/null
}

head -c "$size" /dev/urandom >"$input"
settle "$input"

# ---- correctness first ----

# harness DIR ARGS...: runs mime64-bench ARGS in DIR; a failure ends the script with its message.
harness() {
  local dir=$1 message
  shift
  message=$(cd "$dir" && "$mime64" "$@" 2>&1 >/dev/null) ||
    die "mime64-bench $1 failed on the $size_text input, so nothing was timed:" \
        "${message:-no message}"
}

harness "$enc" encode "$input"
base64 -w0 "$input" >"$dec/OutFile.bbb"
settle "$dec/OutFile.bbb"
cmp -s "$enc/OutFile.bbb" "$dec/OutFile.bbb" ||
  die "mime64's OutFile.bbb differs from base64 -w0 output"
rm "$enc/OutFile.bbb"
harness "$dec" decode "$dec/mime64.out"
cmp -s "$input" "$dec/mime64.out" || die "decoding OutFile.bbb does not give the input back"
rm "$dec/mime64.out"
harness "$cpy" copy "$input" "$cpy/mime64.out"
cmp -s "$input" "$cpy/mime64.out" || die "mime64's copy differs from the input"
rm "$cpy/mime64.out"

# ---- timing ----

# One line per timed run, tab-separated name=value fields: command, program, wall, user, system,
# peak_kib.
records=$scratch/runs
time_format=$'user=%U\tsystem=%S\tpeak_kib=%M'

# The programs of the command about to be timed: names, inputs, outputs and quoted command
# lines.
names=() inputs=() outputs=() commands=()

# program NAME INPUT OUTPUT COMMAND...: adds a program reading INPUT and writing OUTPUT to the
# command about to be timed.
program() {
  names+=("$1")
  inputs+=("$2")
  outputs+=("$3")
  shift 3
  commands+=("$(printf '%q ' "$@")")
}

# floor INPUT OUTPUT_SIZE OUTPUT: adds the floor: reading INPUT and writing OUTPUT_SIZE bytes.
floor() {
  program floor "$1" "$3" "$floor_tool" "$1" "$2" "$3"
}

# set_cache INPUT: brings the page cache to the state every run starts from: INPUT read into it,
# or, with -c, nothing in it.
set_cache() {
  if $cold; then
    sync
    echo 3 >"$drop_caches"
  else
    cat -- "$1" >/dev/null
  fi
}

# run COMMAND DIR K IDLE: deletes every output, syncs, idles IDLE seconds, sets the cache for
# program K's input, runs the program in DIR under GNU time and prints the run's record. The
# wall time is taken here, to the microsecond; GNU time gives the rest.
run() {
  local command=$1 dir=$2 k=$3 argv start end
  eval "argv=(${commands[k]})"
  rm -f "${outputs[@]}"
  sync
  sleep "$4"
  set_cache "${inputs[k]}"
  start=${EPOCHREALTIME/[.,]/}
  (cd "$dir" && "$time_tool" -o "$scratch/last.time" -f "$time_format" "${argv[@]}" >/dev/null) ||
    die "${names[k]} failed in $dir: ${argv[*]}"
  end=${EPOCHREALTIME/[.,]/}
  printf 'command=%s\tprogram=%s\twall=%d.%06d\t%s\n' "$command" "${names[k]}" \
    $(((end - start) / 1000000)) $(((end - start) % 1000000)) "$(tail -n 1 "$scratch/last.time")"
}

# time_command COMMAND DIR: one warm-up run of each program added, then $runs timed runs of each,
# interleaved, into $records; then the programs are dropped for the next command.
time_command() {
  local k i
  for k in "${!names[@]}"; do run "$1" "$2" "$k" 0 >/dev/null; done
  for ((i = 0; i < runs; i++)); do
    for k in "${!names[@]}"; do run "$1" "$2" "$k" "$idle" >>"$records"; done
  done
  rm -f "${outputs[@]}"
  names=() inputs=() outputs=() commands=()
}

echo "timing $runs runs each at $size_text, idling ${idle}s before each ..." >&2
# The coreutils peers write through the shell's redirection; exec leaves no shell in between.
program mime64 "$input" "$enc/OutFile.bbb" "$mime64" encode "$input"
program "base64 -w0" "$input" "$enc/base64.out" \
  sh -c 'exec base64 -w0 "$1" >"$2"' sh "$input" "$enc/base64.out"
program "openssl -A" "$input" "$enc/openssl.out" \
  openssl base64 -A -in "$input" -out "$enc/openssl.out"
floor "$input" "$text_size" "$enc/floor.out"
time_command encode "$enc"

program mime64 "$dec/OutFile.bbb" "$dec/mime64.out" "$mime64" decode "$dec/mime64.out"
program "base64 -d" "$dec/OutFile.bbb" "$dec/base64.out" \
  sh -c 'exec base64 -d "$1" >"$2"' sh "$dec/OutFile.bbb" "$dec/base64.out"
program "openssl -d -A" "$dec/OutFile.bbb" "$dec/openssl.out" \
  openssl base64 -d -A -in "$dec/OutFile.bbb" -out "$dec/openssl.out"
floor "$dec/OutFile.bbb" "$size" "$dec/floor.out"
time_command decode "$dec"

program mime64 "$input" "$cpy/mime64.out" "$mime64" copy "$input" "$cpy/mime64.out"
program cp "$input" "$cpy/cp.out" cp "$input" "$cpy/cp.out"
program cat "$input" "$cpy/cat.out" sh -c 'exec cat "$1" >"$2"' sh "$input" "$cpy/cat.out"
floor "$input" "$size" "$cpy/floor.out"
time_command copy "$cpy"

# ---- the table ----

# The floor of each command against its fastest program; "not valid" goes to this file.
invalid=$scratch/invalid
awk -F '\t' -v size="$size" -v text="$text_size" -v size_text="$size_text" -v runs="$runs" \
    -v idle="$idle" -v cache="$cache_state" -v invalid="$invalid" \
    -v machine="$(nproc) CPUs, $(uname -sr)" \
    -v build="${build_type:-untyped} build, flags ${build_flags:-none}, LTO ${lto:-OFF}" '
  # median(KEY, FIELD): the median of FIELD over the runs of KEY (command, program).
  function median(key, field,   n, i, j, v, t) {
    n = runs_of[key]
    for (i = 1; i <= n; i++) v[i] = value[key, field, i]
    for (i = 2; i <= n; i++)
      for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  # mime64_ratio(COMMAND, PEER, FIELD): mime64 / PEER, or -1 when PEER has too little of FIELD
  # to divide by.
  function mime64_ratio(command, peer, field,   b) {
    b = med[command, peer, field]
    return b > least[field] ? med[command, "mime64", field] / b : -1
  }
  function shown(x, format) { return x < 0 ? "-" : sprintf(format, x) }
  function row(label, cells) {
    printf "%-8s %-22s %9s %9s %9s %9s\n", section, label, cells[1], cells[2], cells[3], cells[4]
    section = ""
  }
  # check(WHAT, X, TARGET, MOONSHOT): one line of the targets; MOONSHOT 0 for none.
  function check(what, x, target, moonshot) {
    printf "  %-26s %8s  %8.2f %-6s", what, shown(x, "%.2f"), target,
           (x >= 0 && x <= target ? "met" : "MISSED")
    if (moonshot)
      printf "  %8.2f %s", moonshot, (x >= 0 && x <= moonshot ? "met" : "MISSED")
    printf "\n"
  }
  BEGIN {
    nfields = split("wall user system peak_mib", fields, " ")
    split("%.3f %.3f %.3f %.1f", formats, " ")
    # GNU time counts CPU time in 0.01 s: a ratio to less than 0.05 s is mostly rounding.
    least["wall"] = least["peak_mib"] = 0; least["user"] = least["system"] = 0.05
  }
  {
    split("", r)
    for (i = 1; i <= NF; i++) r[substr($i, 1, index($i, "=") - 1)] = substr($i, index($i, "=") + 1)
    r["peak_mib"] = r["peak_kib"] / 1024
    command = r["command"]; key = command SUBSEP r["program"]
    if (!(command in programs)) commands[++ncommands] = command
    if (!(key in runs_of)) program[command, ++programs[command]] = r["program"]
    n = ++runs_of[key]
    for (f = 1; f <= nfields; f++) value[key, fields[f], n] = r[fields[f]] + 0
  }
  END {
    printf "mime64 vs coreutils and openssl: %s input (%.0f bytes, text %.0f bytes),\n", size_text,
           size, text
    printf "medians of %d runs, idle %s s before each, %s;\n", runs, idle, cache
    printf "%s; %s\n\n", machine, build
    printf "%-8s %-22s %9s %9s %9s %9s\n", "command", "program", "wall s", "user s", "system s",
           "peak MiB"
    for (c = 1; c <= ncommands; c++) {
      command = commands[c]; section = command
      for (p = 1; p <= programs[command]; p++) {
        name = program[command, p]
        for (f = 1; f <= nfields; f++) {
          med[command, name, fields[f]] = median(command SUBSEP name, fields[f])
          cells[f] = shown(med[command, name, fields[f]], formats[f])
        }
        row(name, cells)
      }
      for (p = 1; p <= programs[command]; p++) {
        name = program[command, p]
        if (name == "mime64") continue
        for (f = 1; f <= nfields; f++)
          cells[f] = shown(mime64_ratio(command, name, fields[f]), "%.2f")
        row("mime64 / " name, cells)
      }
      print ""
    }
    printf "%-28s %8s  %8s %-6s  %8s\n", "targets for mime64", "value", "target", "", "moonshot"
    check("encode wall / base64 -w0", mime64_ratio("encode", "base64 -w0", "wall"), 0.40, 0.33)
    check("decode wall / base64 -d", mime64_ratio("decode", "base64 -d", "wall"), 0.25, 0.16)
    check("copy wall / cp", mime64_ratio("copy", "cp", "wall"), 1.20, 1.05)
    for (c = 1; c <= ncommands; c++)
      check(commands[c] " wall / floor", mime64_ratio(commands[c], "floor", "wall"), 1.30, 1.10)
    for (c = 1; c <= ncommands; c++)
      check(commands[c] " peak MiB", med[commands[c], "mime64", "peak_mib"], 16, 0)
    # The floor does the least any program can: where it is slower than one of them, the
    # machine changed under the runs, and no figure here says much.
    printf "\n%-28s %8s  %8s %s\n", "floor / fastest program", "value", "most", "fastest"
    for (c = 1; c <= ncommands; c++) {
      command = commands[c]; fastest = ""
      for (p = 1; p <= programs[command]; p++) {
        name = program[command, p]
        if (name != "floor" && (fastest == "" || med[command, name, "wall"] < best)) {
          fastest = name; best = med[command, name, "wall"]
        }
      }
      x = best > 0 ? med[command, "floor", "wall"] / best : -1
      valid = x >= 0 && x <= 1.10
      printf "  %-26s %8s  %8.2f %-13s %s\n", command " wall", shown(x, "%.2f"), 1.10, fastest,
             valid ? "valid" : "NOT VALID"
      if (!valid)
        printf("%s: floor %.3f s, %s %.3f s\n", command, med[command, "floor", "wall"], fastest,
               best) >> invalid
    }
  }' "$records"
# not_valid: says so where a floor made the run not valid, and returns whether it did.
not_valid() {
  [ -s "$invalid" ] || return 1
  echo
  echo "NOT VALID: the floor came out more than 10 % slower than the fastest program:"
  sed 's/^/  /' "$invalid"
}
# finish: ends the script, saying again last that the run is not valid, with status 3, if so.
finish() {
  not_valid && exit 3
  exit 0
}
not_valid || true

# median FILE COMMAND PROGRAM FIELD: the median of FIELD over the timed runs of PROGRAM on
# COMMAND in the records FILE (the shapes of text below are commands of their own there).
median() {
  awk -F '\t' -v want="command=$2"$'\t'"program=$3" -v field="$4=" '
    index($0, want "\t") == 1 {
      for (i = 1; i <= NF; i++) if (index($i, field) == 1) print substr($i, length(field) + 1)
    }' "$1" | sort -g |
    awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# ---- over an earlier output ----

# One line per timed run over an earlier output, as in $records.
over_records=$scratch/over

# time_over COMMAND DIR INPUT OUTPUT EARLIER ARGS...: one warm-up run, then $runs timed runs of
# mime64 ARGS in DIR reading INPUT, each over OUTPUT made anew as a copy of EARLIER (a file of the
# output's size) and synced, after the same idling and with the same cache state as above.
time_over() {
  local command=$1 dir=$2 input=$3 output=$4 earlier=$5 i start end
  shift 5
  for ((i = 0; i <= runs; i++)); do
    cp "$earlier" "$output"
    sync
    [ "$i" -eq 0 ] || sleep "$idle"
    set_cache "$input"
    start=${EPOCHREALTIME/[.,]/}
    (cd "$dir" && "$time_tool" -o "$scratch/last.time" -f "$time_format" "$mime64" "$@" \
       >/dev/null) || die "mime64 $command over an earlier output failed in $dir"
    end=${EPOCHREALTIME/[.,]/}
    [ "$i" -eq 0 ] && continue
    printf 'command=%s\tprogram=mime64 over\twall=%d.%06d\t%s\n' "$command" \
      $(((end - start) / 1000000)) $(((end - start) % 1000000)) \
      "$(tail -n 1 "$scratch/last.time")" >>"$over_records"
  done
  rm -f "$output"
}

echo "timing $runs runs each over an earlier output ..." >&2
time_over encode "$enc" "$input" "$enc/OutFile.bbb" "$dec/OutFile.bbb" encode "$input"
time_over decode "$dec" "$dec/OutFile.bbb" "$dec/mime64.out" "$input" decode "$dec/mime64.out"
time_over copy "$cpy" "$input" "$cpy/mime64.out" "$input" copy "$input" "$cpy/mime64.out"

printf '\nmime64 over an earlier output of the same size (flushed before the rename),\n'
printf 'medians of %d runs, idle %s s before each, %s\n\n' "$runs" "$idle" "$cache_state"
printf '%-8s %12s %12s %12s %12s\n' command "new wall s" "over wall s" "flush s" "over / new"
for command in encode decode copy; do
  awk -v command="$command" -v fresh="$(median "$records" "$command" mime64 wall)" \
      -v over="$(median "$over_records" "$command" "mime64 over" wall)" 'BEGIN {
    printf "%-8s %12.3f %12.3f %12.3f %12.2f\n", command, fresh, over, over - fresh, over / fresh
  }'
done

# ---- decoding other shapes of text, with each kernel set ----

# The kernel sets this machine runs: each name that MIME64_KERNELS takes without a word on
# standard error, the fastest (the default) last.
probe=$scratch/probe
mkdir "$probe"
printf 'QUJD\nREVG\n' >"$probe/OutFile.bbb"
sets=()
for name in scalar avx2 avx512 neon; do
  (cd "$probe" && MIME64_KERNELS=$name "$mime64" decode "$probe/out" 2>"$probe/err") ||
    die "mime64-bench decode failed with MIME64_KERNELS=$name: $(head -c 300 "$probe/err")"
  [ -s "$probe/err" ] || sets+=("$name")
done
rm -rf "$probe"
[ ${#sets[@]} -gt 0 ] || die "MIME64_KERNELS takes none of scalar, avx2, avx512 and neon here"

# The text as other encoders, mailers and pastes shape it, decoded by mime64 with each set
# beside mime64's decode of the plain text of the decode timing with the same set, and beside
# coreutils: -d where it takes the text, -di where it holds bytes that -d refuses. Every text
# here is written by base64 itself, as that plain text is, so that all sit alike in the page
# cache, and all of mime64's decodes run from their text's directory through the same shell.
# One shape's text at a time, each timed as the commands above, every set's runs interleaved;
# then a table per set of the shapes and their targets.
shape_names=(plain "76 columns LF" "76 columns CR LF" "64 columns LF" "space every 10")
shape_peers=("base64 -d" "base64 -d" "base64 -di" "base64 -d" "base64 -di")

# shape_text K OUT: writes the base64 text of the input in shape K (1 to 4) to OUT.
shape_text() {
  case $1 in
    1) base64 -w76 "$input" >"$2" ;;
    2) base64 -w76 "$input" | sed 's/$/\r/' >"$2" ;;
    3) base64 -w64 "$input" >"$2" ;;
    4) base64 -w10 "$input" | tr '\n' ' ' >"$2" ;;
  esac
}

# decode_in NAME SET DIR OUTPUT: adds mime64's decode of DIR's OutFile.bbb to OUTPUT with the
# kernel set SET, run in DIR.
decode_in() {
  program "$1" "$3/OutFile.bbb" "$4" sh -c 'cd "$1" && MIME64_KERNELS=$4 && export MIME64_KERNELS &&
    exec "$2" decode "$3"' sh "$3" "$mime64" "$4" "$2"
}

# Beside the input and the plain text: one shape's text (the spaced one is the longest), and
# one output per set and text, deleted before each run.
free_bytes=$(df --output=avail -B1 "$scratch" | tail -n 1)
need_bytes=$((text_size + text_size / 10 + size + (64 << 20)))
[ "$free_bytes" -ge "$need_bytes" ] ||
  die "$(numfmt --to=iec "$free_bytes") free for the shapes of text; they need about" \
      "$(numfmt --to=iec "$need_bytes")"
shape_dir=$scratch/shapes
mkdir "$shape_dir"
echo "timing each shape of text with the kernel sets ${sets[*]} ..." >&2
for k in "${!shape_names[@]}"; do
  # The plain row decodes the plain text twice, the other rows a text of their own.
  text_dir=$dec
  if [ "$k" -gt 0 ]; then
    text_dir=$shape_dir
    shape_text "$k" "$text_dir/OutFile.bbb"
    settle "$text_dir/OutFile.bbb"
  fi
  for set in "${sets[@]}"; do
    message=$(cd "$text_dir" && MIME64_KERNELS=$set "$mime64" decode "$shape_dir/mime64.out" 2>&1 \
      >/dev/null) || die "mime64-bench decode failed with MIME64_KERNELS=$set: $message"
    cmp -s "$input" "$shape_dir/mime64.out" ||
      die "decoding the text of shape \"${shape_names[k]}\" with the $set kernels does not" \
          "give the input back"
    rm "$shape_dir/mime64.out"
    decode_in "mime64 $set" "$set" "$text_dir" "$shape_dir/mime64-$set.out"
    decode_in "plain $set" "$set" "$dec" "$shape_dir/plain-$set.out"
  done
  read -ra peer_words <<<"${shape_peers[k]}"
  program "${shape_peers[k]}" "$text_dir/OutFile.bbb" "$shape_dir/peer.out" \
    sh -c 'exec "$@" >"$0"' "$shape_dir/peer.out" "${peer_words[@]}" "$text_dir/OutFile.bbb"
  time_command "${shape_names[k]}" "$shape_dir"
  rm -f "$shape_dir/OutFile.bbb"
done

# verdict X TARGET: "met" when X is at most TARGET; at_least X TARGET: when it is at least.
verdict() { awk -v x="$1" -v t="$2" 'BEGIN { print x <= t ? "met" : "MISSED" }'; }
at_least() { awk -v x="$1" -v t="$2" 'BEGIN { print (x >= t ? "met" : "MISSED") }'; }

# The most each shape's decode may take, times the plain decode with the same set, and the
# moonshot ("-" for none). The fastest set, which users get, has the targets of old.
plain_target() {
  case $1 in
    avx2) echo "1.15 1.05" ;;
    avx512) echo "1.10 -" ;;
    *) echo "1.30 1.10" ;;
  esac
}

echo
echo "decoding each shape of text at $size_text with each kernel set (MIME64_KERNELS): mime64"
echo "against its own plain decode with the same set and against coreutils, medians of $runs runs,"
echo "idle $idle s before each, $cache_state"
fastest=${sets[${#sets[@]} - 1]}
for set in "${sets[@]}"; do
  echo
  echo "kernels $set$([ "$set" = "$fastest" ] && echo " (the default here)")"
  printf '%-17s %8s %8s %-11s %8s %8s %8s %9s\n' shape "mime64 s" "plain s" coreutils \
    "peer s" "x plain" "x peer" "peak MiB"
  read -r target moonshot <<<"$(plain_target "$set")"
  [ "$set" = "$fastest" ] && target=1.30 moonshot=1.10
  targets=()
  for k in "${!shape_names[@]}"; do
    name=${shape_names[k]} peer=${shape_peers[k]}
    wall=$(median "$records" "$name" "mime64 $set" wall)
    plain=$(median "$records" "$name" "plain $set" wall)
    peer_wall=$(median "$records" "$name" "$peer" wall)
    peak=$(awk -v k="$(median "$records" "$name" "mime64 $set" peak_kib)" \
      'BEGIN { printf "%.1f", k / 1024 }')
    read -r x_plain x_peer < <(awk -v a="$wall" -v b="$plain" -v c="$peer_wall" \
      'BEGIN { printf "%.2f %.2f\n", a / b, a / c }')
    printf '%-17s %8.3f %8.3f %-11s %8.3f %8s %8s %9s\n' "$name" "$wall" "$plain" "$peer" \
      "$peer_wall" "$x_plain" "$x_peer" "$peak"
    # Plain text is the measure of the others; its own targets are the decode command's above.
    [ "$k" -eq 0 ] && continue
    line=$(printf '  %-17s x plain        %5s  <= %s %-6s' "$name" "$x_plain" "$target" \
      "$(verdict "$x_plain" "$target")")
    [ "$moonshot" = - ] ||
      line+=$(printf '  <= %s %s' "$moonshot" "$(verdict "$x_plain" "$moonshot")")
    targets+=("$line")
    if [ "$set" = "$fastest" ]; then
      peer_target=$([ "$peer" = "base64 -di" ] && echo 0.12 || echo 0.20)
      targets+=("$(printf '  %-17s x %-12s %5s  <= %s %s' "$name" "$peer" "$x_peer" \
        "$peer_target" "$(verdict "$x_peer" "$peer_target")")")
    fi
    targets+=("$(printf '  %-17s peak MiB       %5s  < 16   %s' "$name" "$peak" \
      "$(verdict "$peak" 15.99)")")
  done
  echo
  echo "targets for decoding each shape with $set         value  target        moonshot"
  printf '%s\n' "${targets[@]}"
done

# ---- the kernels alone ----

# mime64-kernels-bench: each set's kernels on 1 MiB of text in memory, pinned to one processor,
# beside memcpy of the same text.
echo "timing the kernels alone ..." >&2
kernel_rates=$scratch/kernels.tsv
"$kernels_bench" --tsv >"$kernel_rates" || die "mime64-kernels-bench failed"
echo
echo "the kernels alone (mime64-kernels-bench: 1 MiB of text in memory, pinned to one"
echo "processor), GB/s of text, medians of 21 interleaved repetitions"
echo
# Then the targets of the AVX-512 encode and plain decode, where this processor runs them.
awk -F '\t' '
  function met(x, t) { return x >= t ? "met" : "MISSED" }
  $1 == "memcpy" { copy = $4 }
  { set[NR] = $1; work[NR] = $2; text[NR] = $3; rate[NR] = $4; ratio[NR] = $5 }
  END {
    printf "%-8s %-15s %-17s %8s %8s %9s\n", "kernels", "work", "text", "GB/s", "memcpy", "x memcpy"
    for (i = 1; i <= NR; i++)
      printf "%-8s %-15s %-17s %8.2f %8.2f %9.2f\n", set[i], work[i], text[i], rate[i], copy,
             ratio[i]
    for (i = 1; i <= NR; i++) {
      if (set[i] != "avx512" || work[i] == "lenient decode") continue
      if (!targets++) printf "\n%-40s %13s  %-13s %s\n", "targets for the kernels alone", "value",
                             "target", "moonshot"
      printf "  %-7s %-15s x memcpy %13.2f  >= 0.80 %-6s  >= 1.00 %s\n", set[i], work[i], ratio[i],
             met(ratio[i], 0.80), met(ratio[i], 1.00)
    }
  }' "$kernel_rates"

# ---- through the stream, with each kernel set ----

# The codec's own pace on each shape, with no file work around it: mime64-codec-bench's decode
# through a file stream of 4 MiB of text in the page cache, where Google Benchmark is installed.
codec_bench=$build_dir/bench/mime64-codec-bench
if [ -f "$build_dir/CMakeCache.txt" ] && grep -q '^benchmark_DIR:PATH=/' "$build_dir/CMakeCache.txt"
then
  cmake --build "$build_dir" --target mime64-codec-bench >/dev/null
fi
if [ ! -x "$codec_bench" ]; then
  echo
  echo "no $codec_bench (Google Benchmark, libbenchmark-dev): no figures through the stream"
  finish
fi
echo "timing each shape through the stream with the kernel sets ${sets[*]} ..." >&2
stream=$scratch/stream.csv
# The codec bench's shapes, in the order of the tables above.
bench_shapes=(Block Block76Lf Block76CrLf Block64Lf BlockSpaced10)
filter="^DecodeFromFileStream/($(IFS='|'; echo "${bench_shapes[*]}"))/"
filter+="($(IFS='|'; echo "${sets[*]}"))\$"
# Three repetitions a run, interleaved over all the cases, so that a slow spell of the machine
# falls on plain text and the shapes alike, and their ratios hold where their speeds do not; and
# a median of that many stands however a few of them fall.
repetitions=$((3 * runs))
"$codec_bench" --benchmark_filter="$filter" --benchmark_repetitions="$repetitions" \
  --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_format=csv >"$stream" 2>/dev/null ||
  die "mime64-codec-bench failed: $codec_bench --benchmark_filter='$filter'"
# gbps SHAPE SET: the median of the shape's decode with the set, in GiB/s as the codec bench
# prints its figures.
gbps() {
  awk -F, -v want="\"DecodeFromFileStream/$1/$2_median\"" '
    $1 == want { printf "%.2f", $6 / 1073741824 }' "$stream"
}
echo
echo "decoding each shape through the stream (mime64-codec-bench: 4 MiB of text through a file"
echo "stream, in the page cache), GiB/s of text, medians of $repetitions interleaved repetitions"
echo
printf '%-17s' shape
for set in "${sets[@]}"; do printf ' %8s %7s' "$set" "x plain"; done
printf '\n'
targets=()
for k in "${!shape_names[@]}"; do
  printf '%-17s' "${shape_names[k]}"
  for set in "${sets[@]}"; do
    value=$(gbps "${bench_shapes[k]}" "$set") plain=$(gbps Block "$set")
    ratio=$(awk -v a="$value" -v b="$plain" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
    printf ' %8s %7s' "$value" "$ratio"
    [ "$k" -eq 0 ] && continue
    case $set in
      avx2)
        targets+=("$(printf '  %-7s %-17s x plain %6s  >= 0.80 %-6s  >= 0.95 %s' "$set" \
          "${shape_names[k]}" "$ratio" "$(at_least "$ratio" 0.80)" "$(at_least "$ratio" 0.95)")")
        ;;
      scalar)
        if [ "$k" -eq 4 ]; then
          targets+=("$(printf '  %-7s %-17s GiB/s   %6s  >= 1.50 %-6s  >= 2.50 %s' "$set" \
            "${shape_names[k]}" "$value" "$(at_least "$value" 1.5)" "$(at_least "$value" 2.5)")")
        else
          targets+=("$(printf '  %-7s %-17s GiB/s   %6s  >= 2.50 %s' "$set" \
            "${shape_names[k]}" "$value" "$(at_least "$value" 2.5)")")
        fi
        ;;
    esac
  done
  printf '\n'
done
if [ ${#targets[@]} -gt 0 ]; then
  echo
  echo "targets through the stream                        value  target        moonshot"
  printf '%s\n' "${targets[@]}"
fi
finish
