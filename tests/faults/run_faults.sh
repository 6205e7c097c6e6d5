#!/usr/bin/env bash
# Injected faults against the file work of the four commands, each run as a process of its own
# through the harness: full disks, read errors, other users, held files, directories, FIFOs,
# missing files, files of 2 GiB and more, and a memory limit. Every case says PASS, FAIL or
# SKIP (with the reason) on a line of its own; the last line counts them; any FAIL fails the run.
#
#   run_faults.sh PATH/TO/mime64-bench
#
# Root gives every case (mounts, another user, device nodes); without it those cases are
# skipped. Everything the run makes lives under one temporary directory, removed at the end.
set -u

if [[ $# -ne 1 || ! -x $1 ]]; then
  echo "usage: $0 PATH/TO/mime64-bench" >&2
  exit 2
fi
BENCH=$(realpath "$1")
ROOT=$(mktemp -d "${TMPDIR:-/tmp}/mime64-faults.XXXXXX") || exit 2
chmod 755 "$ROOT"  # the unprivileged user must reach the cases meant for it

HOLDERS=()
MOUNTS=()
cleanup() {
  local pid dir
  for pid in "${HOLDERS[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  for dir in "${MOUNTS[@]}"; do umount "$dir" 2>/dev/null || umount -l "$dir"; done
  rm -rf -- "$ROOT"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

PASSED=0 FAILED=0 SKIPPED=0
pass() { echo "PASS $1"; PASSED=$((PASSED + 1)); }
fail() { echo "FAIL $1: $2"; FAILED=$((FAILED + 1)); }
skip() { echo "SKIP $1: $2"; SKIPPED=$((SKIPPED + 1)); }
summary() { echo "faults: $PASSED passed, $FAILED failed, $SKIPPED skipped"; }
# A step that sets cases up failed: the run cannot go on.
die() {
  fail setup "$1"
  summary
  exit 1
}

IS_ROOT=0
[[ $EUID -eq 0 ]] && IS_ROOT=1
SANITIZED=0
grep -qa __asan_init "$BENCH" && SANITIZED=1

# --- running the harness --------------------------------------------------------------------

# A fresh directory for one case, made the working directory.
CASE_DIR=
enter() {
  CASE_DIR="$ROOT/$1"
  { mkdir -p "$CASE_DIR" && cd "$CASE_DIR"; } || die "cannot make $CASE_DIR"
}

# run [PREFIX... --] COMMAND ARGS: the harness in the case's directory, under a timeout so that
# nothing can hang the run. Leaves RC, OUT (stdout) and ERR (stderr).
RC=0 OUT='' ERR=''
run() {
  local prefix=()
  if [[ " $* " == *" -- "* ]]; then
    while [[ $1 != -- ]]; do prefix+=("$1"); shift; done
    shift
  fi
  timeout 20 "${prefix[@]}" "$BENCH" "$@" >"$ROOT/stdout" 2>"$ROOT/stderr"
  RC=$?
  OUT=$(<"$ROOT/stdout")
  ERR=$(<"$ROOT/stderr")
}

# within DIR COMMAND...: COMMAND (a run) with DIR as the working directory, in this shell.
within() {
  local dir=$1
  shift
  pushd "$dir" >/dev/null || die "cannot enter $dir"
  "$@"
  popd >/dev/null || die "cannot leave $dir"
}

# Why the last run is not a failure with exactly this message (nothing when it is).
wrong_failure() {
  if [[ $RC -eq 124 ]]; then echo "hung (killed after 20 s)"
  elif [[ $RC -ne 1 ]]; then echo "exit status $RC, expected 1 (stderr: ${ERR:0:200})"
  elif [[ $ERR != "$1" ]]; then echo "message '${ERR:0:200}', expected '$1'"
  fi
}

# Why FILE does not hold exactly the bytes of its keepsake made by keep (nothing when it does).
changed() {
  if [[ ! -e $1 ]]; then echo "$1 is gone"
  elif ! cmp -s -- "$1" "$ROOT/kept.${1//\//_}"; then echo "$1 was changed"
  fi
}
keep() { cp -- "$1" "$ROOT/kept.${1//\//_}"; }

# Why FILE exists (nothing when it does not).
created() { [[ -e $1 || -L $1 ]] && echo "$1 was created"; }

# expect CASE MESSAGE [CHECK...]: the last run failed with MESSAGE, and every CHECK (a command
# printing a reason when something is wrong) prints nothing.
expect() {
  local name=$1 message=$2 why
  shift 2
  why=$(wrong_failure "$message")
  while [[ -z $why && $# -gt 0 ]]; do why=$(eval "$1"); shift; done
  if [[ -n $why ]]; then fail "$name" "$why"; else pass "$name"; fi
}

# The count line of a copy ("Прочтено" or "Записано") as "K N".
counts() { sed -n "s/^$1: \([0-9]*\) из \([0-9]*\)\$/\1 \2/p" <<<"$OUT"; }

# expect_counts CASE WORD "K N": the last run succeeded, and its WORD count line reads K of N.
expect_counts() {
  if [[ $RC -ne 0 ]]; then
    fail "$1" "exit status $RC: $ERR"
  elif [[ $(counts "$2") != "$3" ]]; then
    fail "$1" "count line '$(counts "$2")', expected '$3'"
  else
    pass "$1"
  fi
}

# hold FILE: another process holds FILE as a file stream does (flock, exclusive) until the end.
hold() {
  (exec 9<"$1" && flock -x 9 && exec sleep 300) >/dev/null 2>&1 &
  HOLDERS+=($!)
  local tries=0
  while flock -n -x "$1" true 2>/dev/null; do
    tries=$((tries + 1))
    [[ $tries -lt 500 ]] || die "could not hold $1"
    sleep 0.01
  done
}

# full NAME: a file that refuses every byte, as a full disk does: a device node of our own for
# the device of /dev/full, so that no other test holding /dev/full itself gets in the way.
full() { mknod "$1" c 1 7 2>/dev/null || ln -s /dev/full "$1"; }

random_file() { head -c "$2" /dev/urandom >"$1"; }

OUTFILE_CREATE_FAILED='Unable to create file "OutFile.bbb"'
OUTFILE_OPEN_FAILED='Unable to open file "OutFile.bbb"'
WRITE_ERROR='Stream write error'

# --- full disk: /dev/full -------------------------------------------------------------------

enter full-device
random_file small 3
random_file large 200000
for input in small large; do
  full OutFile.bbb
  run encode "$input"
  expect "full-disk /dev/full: encode $input" "$WRITE_ERROR"
  rm -f OutFile.bbb
done
"$BENCH" encode large >/dev/null 2>&1 || die "encode of large failed"
full out
run decode out
expect "full-disk /dev/full: decode" "$WRITE_ERROR"
# 64 KiB and more go straight to the disk and the refusal shows in the count; a small copy is
# buffered, and the disk can only refuse it at the flush.
run copy large out
expect_counts "full-disk /dev/full: copy large" Записано "0 200000"
run copy small out
expect "full-disk /dev/full: copy small" "$WRITE_ERROR"

# --- full disk: a tiny tmpfs ----------------------------------------------------------------

enter full-tmpfs
mkdir tiny
if [[ $IS_ROOT -eq 0 ]]; then
  TINY_WHY="mounting a tmpfs needs root"
elif ! mount -t tmpfs -o size=64k tmpfs tiny 2>"$ROOT/mount.err"; then
  TINY_WHY="mount -t tmpfs refused: $(<"$ROOT/mount.err")"
else
  MOUNTS+=("$CASE_DIR/tiny")
  TINY_WHY=
fi
TINY_CASES=("encode" "decode" "copy large" "copy small")
if [[ -n $TINY_WHY ]]; then
  for c in "${TINY_CASES[@]}"; do skip "full-disk tmpfs: $c" "$TINY_WHY"; done
else
  random_file input 100000
  within tiny run encode ../input
  expect "full-disk tmpfs: encode" "$WRITE_ERROR"
  rm -f tiny/*

  "$BENCH" encode input >/dev/null 2>&1 || die "encode of input failed"
  run decode tiny/out
  expect "full-disk tmpfs: decode" "$WRITE_ERROR"
  rm -f tiny/*

  # A copy the disk cut short is no copy: it fails, and no partial file is left in its place.
  run copy input tiny/out
  expect "full-disk tmpfs: copy large" "$WRITE_ERROR" "created tiny/out"
  rm -f tiny/*

  printf 0123456789 >ten
  dd if=/dev/zero of=tiny/filler bs=4k 2>/dev/null
  run copy ten tiny/out
  expect "full-disk tmpfs: copy small" "$WRITE_ERROR"
  rm -f tiny/*
fi

# --- read errors ----------------------------------------------------------------------------

enter read-error
if ! command -v strace >/dev/null; then
  EIO_WHY="strace is not installed (package strace)"
elif ! strace -qq -o /dev/null true 2>/dev/null; then
  EIO_WHY="strace cannot trace here (ptrace not permitted)"
else
  EIO_WHY=
fi
if [[ -n $EIO_WHY ]]; then
  for c in encode copy "decode (first read)" "decode (a later read)"; do
    skip "read-error: $c" "$EIO_WHY"
  done
else
  # LeakSanitizer cannot run under ptrace: a sanitizer build would fail for that alone.
  TRACE=(env ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null)
  EIO=("${TRACE[@]}" -e inject=read:error=EIO -P "$CASE_DIR/input")
  random_file input 3000
  printf keep >OutFile.bbb
  keep OutFile.bbb
  run "${EIO[@]}" -- encode input
  # Encode reads the input whole before it touches "OutFile.bbb", so a read that fails leaves
  # the earlier text as it was, instead of encoding zeros in place of the file.
  expect "read-error: encode" "Stream read error" "changed OutFile.bbb"

  # What came before a failed read is no whole copy: the earlier destination stays.
  printf keep >out && keep out
  run "${EIO[@]}" -- copy input out
  expect "read-error: copy" "Stream read error" "changed out"

  # The decoder takes a short read for the end of the text: decode must fail rather than write
  # what it had so far, whether the first read fails or one after a megabyte of text.
  random_file input 3000000
  "$BENCH" encode input >/dev/null 2>&1 || die "encode of input failed"
  for when in 1 2; do
    run "${TRACE[@]}" -e inject=read:error=EIO:when=$when -P "$CASE_DIR/OutFile.bbb" -- decode out
    [[ $when -eq 1 ]] && c="decode (first read)" || c="decode (a later read)"
    expect "read-error: $c" "Stream read error"
  done
fi

# --- permission denied ----------------------------------------------------------------------

enter permission
if [[ $IS_ROOT -eq 0 ]]; then
  PERM_WHY="changing to another user needs root"
elif ! setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$BENCH"; then
  PERM_WHY="the unprivileged user may not run $BENCH"
else
  PERM_WHY=
fi
PERM_CASES=("encode unreadable input" "encode unwritable folder" "decode unreadable OutFile.bbb"
            "decode unwritable folder" "copy unreadable source" "copy unwritable folder"
            "random unwritable folder")
if [[ -n $PERM_WHY ]]; then
  for c in "${PERM_CASES[@]}"; do skip "permission: $c" "$PERM_WHY"; done
else
  NOBODY=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  mkdir open closed
  chmod 777 open      # anyone may create files here
  chmod 755 closed    # only root may
  random_file open/secret 100 && chmod 600 open/secret
  random_file closed/input 100 && chmod 644 closed/input
  "$BENCH" encode closed/input >/dev/null 2>&1 || die "encode of closed/input failed"
  cp OutFile.bbb closed/ && mv OutFile.bbb open/ && chmod 600 open/OutFile.bbb
  keep open/OutFile.bbb
  keep closed/OutFile.bbb

  within open run "${NOBODY[@]}" -- encode secret
  expect "permission: encode unreadable input" 'Unable to open file "secret"' "changed open/OutFile.bbb"
  within closed run "${NOBODY[@]}" -- encode input
  expect "permission: encode unwritable folder" "$OUTFILE_CREATE_FAILED" "changed closed/OutFile.bbb"
  within open run "${NOBODY[@]}" -- decode out
  expect "permission: decode unreadable OutFile.bbb" "$OUTFILE_OPEN_FAILED" "created open/out"
  within closed run "${NOBODY[@]}" -- decode out
  expect "permission: decode unwritable folder" 'Unable to create file "out"' "created closed/out"
  within open run "${NOBODY[@]}" -- copy secret copy
  expect "permission: copy unreadable source" 'Unable to open file "secret"' "created open/copy"
  within closed run "${NOBODY[@]}" -- copy input copy
  expect "permission: copy unwritable folder" 'Unable to create file "copy"' "created closed/copy"
  within closed run "${NOBODY[@]}" -- random 512
  expect "permission: random unwritable folder" 'Unable to create file "TestFile.rnd"' \
    "created closed/TestFile.rnd"
fi

# --- held files -----------------------------------------------------------------------------

enter held
random_file input 1000
"$BENCH" encode input >/dev/null 2>&1 || die "encode of input failed"
keep OutFile.bbb
# The command holds its own input: encoding "OutFile.bbb" into itself cannot create it.
run encode OutFile.bbb
expect "held: encode OutFile.bbb into itself" "$OUTFILE_CREATE_FAILED" "changed OutFile.bbb"
run decode OutFile.bbb
expect "held: decode into OutFile.bbb itself" "$OUTFILE_CREATE_FAILED" "changed OutFile.bbb"
keep input
run copy input input
expect "held: copy onto itself" 'Unable to create file "input"' "changed input"

hold OutFile.bbb
run encode input
expect "held: encode while OutFile.bbb is held" "$OUTFILE_CREATE_FAILED" "changed OutFile.bbb"
run decode out
expect "held: decode while OutFile.bbb is held" "$OUTFILE_OPEN_FAILED" "created out"

random_file out 77 && keep out && hold out
random_file other 55
run copy other out
expect "held: copy onto a held destination" 'Unable to create file "out"' "changed out"
mkdir decode && cp OutFile.bbb decode/ && random_file decode/out 66 && keep decode/out
hold decode/out
within decode run decode out
expect "held: decode into a held output" 'Unable to create file "out"' "changed decode/out"
run copy out copy
expect "held: copy from a held source" 'Unable to open file "out"' "created copy"

random_file TestFile.rnd 99 && keep TestFile.rnd && hold TestFile.rnd
run random 512
expect "held: random while TestFile.rnd is held" 'Unable to create file "TestFile.rnd"' \
  "changed TestFile.rnd"

# --- directories, FIFOs, missing files ------------------------------------------------------

for kind in directory fifo; do
  enter "$kind"
  make_thing() { if [[ $kind == directory ]]; then mkdir "$1"; else mkfifo "$1"; fi; }
  random_file input 100
  make_thing thing
  run encode thing
  expect "$kind: encode input" 'Unable to open file "thing"' "created OutFile.bbb"
  make_thing OutFile.bbb
  run encode input
  expect "$kind: encode output (OutFile.bbb)" "$OUTFILE_CREATE_FAILED"
  run decode out
  expect "$kind: decode input (OutFile.bbb)" "$OUTFILE_OPEN_FAILED" "created out"
  rm -rf OutFile.bbb
  "$BENCH" encode input >/dev/null 2>&1 || die "encode of input failed"
  run decode thing
  expect "$kind: decode output" 'Unable to create file "thing"'
  run copy thing copy
  expect "$kind: copy source" 'Unable to open file "thing"' "created copy"
  run copy input thing
  expect "$kind: copy destination" 'Unable to create file "thing"'
  make_thing TestFile.rnd
  run random 512
  expect "$kind: random output (TestFile.rnd)" 'Unable to create file "TestFile.rnd"'
done

enter missing
random_file input 100
run encode absent
expect "missing: encode input" 'Unable to open file "absent"' "created OutFile.bbb"
run decode out
expect "missing: decode input (OutFile.bbb)" "$OUTFILE_OPEN_FAILED" "created out"
"$BENCH" encode input >/dev/null 2>&1 || die "encode of input failed"
run decode no/such/folder/out
expect "missing: decode output folder" 'Unable to create file "no/such/folder/out"'
run copy absent copy
expect "missing: copy source" 'Unable to open file "absent"' "created copy"
run copy input no/such/folder/copy
expect "missing: copy destination folder" 'Unable to create file "no/such/folder/copy"'

# --- beyond 2 and 4 GiB ---------------------------------------------------------------------

enter large
# Sparse, 4 GiB + 10 bytes, whose size taken modulo 2^32 would be 10, copied to a null device
# of our own, which is written in place.
truncate -s 4294967306 big
mknod sink c 1 3 2>/dev/null || ln -s /dev/null sink
run copy big sink
expect_counts "4GiB+: copy counts every byte" Прочтено "4294967306 4294967306"
rm -f big sink

# --- bounded memory ---------------------------------------------------------------------------

enter memory
MEMORY_CASES=(encode decode copy random)
if [[ $SANITIZED -eq 1 ]]; then
  for c in "${MEMORY_CASES[@]}"; do
    skip "bounded memory: $c" \
      "sanitizer build: its shadow memory needs more address space than ulimit -v leaves"
  done
else
  # 256 MiB of address space, the files twice that and more: the commands stream them.
  # shellcheck disable=SC2016  # expanded by the inner shell
  LIMIT=(bash -c 'ulimit -v 262144 && exec "$0" "$@"')
  truncate -s 512M big
  mknod sink c 1 3 2>/dev/null || ln -s /dev/null sink
  run "${LIMIT[@]}" -- encode big
  size_is() { [[ $(stat -c %s "$1") == "$2" ]] || echo "$1 has $(stat -c %s "$1") bytes, not $2"; }
  expect_success() {
    local name=$1 why
    shift
    why=$([[ $RC -eq 0 ]] || echo "exit status $RC: $ERR")
    [[ -z $why ]] && why=$("$@")
    if [[ -n $why ]]; then fail "$name" "$why"; else pass "$name"; fi
  }
  expect_success "bounded memory: encode" size_is OutFile.bbb 715827884
  run "${LIMIT[@]}" -- decode sink
  expect_success "bounded memory: decode" true
  run "${LIMIT[@]}" -- copy big sink
  expect_counts "bounded memory: copy" Прочтено "536870912 536870912"
  # shellcheck disable=SC2016  # a hexadecimal count, not an expansion
  run "${LIMIT[@]}" -- random '$10000000'
  expect_success "bounded memory: random" size_is TestFile.rnd 268435456
  rm -f big sink OutFile.bbb TestFile.rnd
fi

cd / && summary
[[ $FAILED -eq 0 ]]
