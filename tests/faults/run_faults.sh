#!/usr/bin/env bash
# Injected faults against the file work of the four commands, each run as a process of its own
# through the harness: full disks, read errors, a file size limit, other users, held files,
# replaced outputs (their permission bits, links), directories, FIFOs, missing files, a block
# device, pseudo-files, commands killed at work, files of 2 GiB and more, and a memory limit.
# Every case says PASS, FAIL or SKIP (with the reason) on a line of its own; the last line counts
# them; any FAIL fails the run.
#
#   run_faults.sh PATH/TO/mime64-bench
#
# Root gives every case (mounts, another user, device nodes, a loop device); without it those
# cases are skipped. Everything the run makes lives under one temporary directory, removed at
# the end.
set -u
umask 022  # a file the commands make anew gets 0644, which tells it from a replaced one's 0640

if [[ $# -ne 1 || ! -x $1 ]]; then
  echo "usage: $0 PATH/TO/mime64-bench" >&2
  exit 2
fi
BENCH=$(realpath "$1")
ROOT=$(mktemp -d "${TMPDIR:-/tmp}/mime64-faults.XXXXXX") || exit 2
chmod 755 "$ROOT"  # the unprivileged user must reach the cases meant for it

HOLDERS=()
MOUNTS=()
LOOPS=()
cleanup() {
  local pid loop i
  for pid in "${HOLDERS[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  # Last mounted, first unmounted; a loop device once nothing is mounted from it.
  for ((i = ${#MOUNTS[@]} - 1; i >= 0; i--)); do
    umount "${MOUNTS[i]}" 2>/dev/null || umount -l "${MOUNTS[i]}"
  done
  for loop in "${LOOPS[@]}"; do losetup -d "$loop"; done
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
# nothing can hang the run. Leaves RC, OUT (stdout) and ERR (stderr). With SIGNAL_AFTER set
# ("SIGNAL SECONDS"), the harness is sent SIGNAL then, and RC is 128 + its number when that
# ended it.
RUN_LIMIT=20
SIGNAL_AFTER=
RC=0 OUT='' ERR=''
run() {
  local prefix=() limit=(timeout "$RUN_LIMIT")
  if [[ " $* " == *" -- "* ]]; then
    while [[ $1 != -- ]]; do prefix+=("$1"); shift; done
    shift
  fi
  if [[ -n $SIGNAL_AFTER ]]; then
    read -r signal after <<<"$SIGNAL_AFTER"
    limit=(timeout --preserve-status -s "$signal" -k "$RUN_LIMIT" "$after")
  fi
  "${limit[@]}" "${prefix[@]}" "$BENCH" "$@" >"$ROOT/stdout" 2>"$ROOT/stderr"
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

# --- checks ---------------------------------------------------------------------------------
#
# A case is one line:  expect CASE CHECK [ARG...] [and CHECK [ARG...]]...
# Each CHECK is one of the functions below, run with its ARGs after the harness's last run; it
# prints why something is wrong, and nothing when all is right. The first that prints fails the
# case, and the rest are not run.

expect() {
  local name=$1 why='' check
  shift
  while [[ -z $why && $# -gt 0 ]]; do
    check=()
    while [[ $# -gt 0 && $1 != and ]]; do check+=("$1"); shift; done
    [[ $# -gt 0 ]] && shift
    why=$("${check[@]}")
  done
  if [[ -n $why ]]; then fail "$name" "$why"; else pass "$name"; fi
}

# Why the last run did not exit with status $1.
exit_status() {
  if [[ $RC -eq 124 ]]; then echo "hung (killed after $RUN_LIMIT s)"
  elif [[ $RC -ne $1 ]]; then echo "exit status $RC, expected $1 (stderr: ${ERR:0:200})"
  fi
}
succeeds() { exit_status 0; }
# killed_by SIGNAL: the signal of SIGNAL_AFTER ended the last run, which was still at work.
killed_by() {
  local status=$((128 + $(kill -l "$1")))
  if [[ $RC -eq 0 ]]; then echo "finished before the signal: too small an input to catch it at work"
  elif [[ $RC -ne $status ]]; then exit_status "$status"
  fi
}
# fails_with MESSAGE: the last run failed, and said exactly MESSAGE.
fails_with() {
  if [[ $RC -ne 1 ]]; then exit_status 1
  elif [[ $ERR != "$1" ]]; then echo "message '${ERR:0:200}', expected '$1'"
  fi
}

# counts WORD "K N": the copy's count line WORD ("Прочтено" or "Записано") reads K of N.
counts() {
  local line
  line=$(sed -n "s/^$1: \([0-9]*\) из \([0-9]*\)\$/\1 \2/p" <<<"$OUT")
  [[ $line == "$2" ]] || echo "$1 count line '$line', expected '$2'"
}

# names_are DIR NAME...: DIR holds exactly the NAMEs, hidden ones included.
names_are() {
  local dir=$1 now want
  shift
  now=$(find "$dir" -mindepth 1 -maxdepth 1 -printf '%P\n' | LC_ALL=C sort | tr '\n' ' ')
  want=$(printf '%s\n' "$@" | LC_ALL=C sort | tr '\n' ' ')
  [[ $now == "$want" ]] || echo "$dir holds ${now:-nothing}, not $want"
}
present() {
  local name
  for name; do [[ -e $name || -L $name ]] || echo "$name is gone"; done
}
absent() {
  local name
  for name; do [[ -e $name || -L $name ]] && echo "$name is still there"; done
}
is_file() { [[ -f $1 && ! -L $1 ]] || echo "$1 is no file of its own"; }
# holds FILE BYTES: FILE is a file of its own (no link) holding exactly the bytes of BYTES.
holds() {
  if [[ -L $1 || ! -f $1 ]]; then is_file "$1"; else same_bytes "$1" "$2"; fi
}
same_bytes() { cmp -s -- "$1" "$2" || echo "$1 does not hold the bytes of $2"; }
mode_is() {
  local mode
  mode=$(stat -c %a -- "$1")
  [[ $mode == "$2" ]] || echo "$1 has mode $mode, not $2"
}
inode_is() {
  local inode
  inode=$(stat -c %i -- "$1")
  [[ $inode == "$2" ]] || echo "$1 is a new file (inode $inode, not $2)"
}
size_is() {
  local size
  size=$(stat -c %s -- "$1")
  [[ $size == "$2" ]] || echo "$1 has $size bytes, not $2"
}

# state DIR: a line for each thing in DIR and its folders, hidden ones included: its name, a
# tab, then its kind, permission bits, inode, link target and, for a file, its bytes' checksum.
state() {
  local name details sum
  (cd -- "$1" && find . -mindepth 1 -printf '%P\t%y %m %i %l\n') | LC_ALL=C sort |
    while IFS=$'\t' read -r name details; do
      if [[ -f $1/$name && ! -L $1/$name ]]; then
        sum=$(md5sum <"$1/$name")
        details+=" ${sum%% *}"
      fi
      printf '%s\t%s\n' "$name" "$details"
    done
}
state_file() { local path; path=$(realpath -- "$1"); echo "$ROOT/state${path//\//_}"; }
# snapshot DIR...: remembers what each DIR holds, for unchanged.
snapshot() {
  local dir
  for dir; do state "$dir" >"$(state_file "$dir")" || die "cannot take the state of $dir"; done
}
# unchanged DIR [NAME...]: DIR holds what it held at its snapshot, each thing as it was (the
# same file, not a copy), save the NAMEs, which may have been written; no file appeared or
# went, not even a hidden one.
unchanged() {
  local dir=$1 was now appeared gone touched='' name
  shift
  was=$(<"$(state_file "$dir")")
  now=$(state "$dir")
  appeared=$(LC_ALL=C comm -13 <(cut -f1 <<<"$was") <(cut -f1 <<<"$now"))
  gone=$(LC_ALL=C comm -23 <(cut -f1 <<<"$was") <(cut -f1 <<<"$now"))
  while IFS= read -r name; do
    [[ -n $name && " $* " != *" $name "* ]] && touched+=" $name"
  done < <(LC_ALL=C comm -13 <(echo "$was") <(echo "$now") | cut -f1)
  if [[ -n $appeared ]]; then echo "appeared in $dir: ${appeared//$'\n'/ }"
  elif [[ -n $gone ]]; then echo "gone from $dir: ${gone//$'\n'/ }"
  elif [[ -n $touched ]]; then echo "changed in $dir:$touched"
  fi
}

# --- fixtures -------------------------------------------------------------------------------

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
# the device of /dev/full, so that no other test holding /dev/full itself gets in the way. Where
# no node can be made, a link to /dev/full, which only a name the user chose is written through.
full() { mknod "$1" c 1 7 2>/dev/null || ln -s /dev/full "$1"; }
NODE_WHY=
mknod "$ROOT/node" c 1 7 2>/dev/null || NODE_WHY="making a device node needs root"
rm -f "$ROOT/node"

random_file() { head -c "$2" /dev/urandom >"$1"; }

OUTFILE_CREATE_FAILED='Unable to create file "OutFile.bbb"'
OUTFILE_OPEN_FAILED='Unable to open file "OutFile.bbb"'
WRITE_ERROR='Stream write error'
READ_ERROR='Stream read error'

# --- full disk: /dev/full -------------------------------------------------------------------

enter full-device
random_file small 3
random_file large 200000
for command in "encode small" "encode large" "random 512"; do
  read -ra words <<<"$command"
  name="full-disk /dev/full: $command"
  if [[ -n $NODE_WHY ]]; then
    skip "$name" "$NODE_WHY, and a link under its own name is replaced"
    continue
  fi
  [[ ${words[0]} == encode ]] && output=OutFile.bbb || output=TestFile.rnd
  full "$output"
  run "${words[@]}"
  expect "$name" fails_with "$WRITE_ERROR"
  rm -f "$output"
done
"$BENCH" encode large >/dev/null 2>&1 || die "encode of large failed"
full out
run decode out
expect "full-disk /dev/full: decode" fails_with "$WRITE_ERROR"
# A device is written in place: the count tells what it took, for a copy that goes straight to
# it and for one the stream buffers alike.
run copy large out
expect "full-disk /dev/full: copy large" succeeds and counts Записано "0 200000"
run copy small out
expect "full-disk /dev/full: copy small" succeeds and counts Записано "0 3"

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
# A case | the folder it runs in | its output in tiny | whether the disk is filled first | the
# command. Each runs on an empty disk and again over an earlier output, which must stay as it was.
TINY_CASES=(
  "encode|tiny|OutFile.bbb|no|encode ../input"
  "decode|.|out|no|decode tiny/out"
  "copy large|.|out|no|copy input tiny/out"
  "copy small|.|out|yes|copy ten tiny/out"
  "random|tiny|TestFile.rnd|no|random 100000"
)
if [[ -z $TINY_WHY ]]; then
  random_file input 100000  # its text and its copy are larger than the disk
  printf 0123456789 >ten    # buffered: the disk can refuse it only at the flush
  "$BENCH" encode input >/dev/null 2>&1 || die "encode of input failed"
fi
for row in "${TINY_CASES[@]}"; do
  IFS='|' read -r what dir output fill command <<<"$row"
  read -ra words <<<"$command"
  for earlier in no yes; do
    name="full-disk tmpfs: $what"
    [[ $earlier == yes ]] && name+=" over an earlier output"
    if [[ -n $TINY_WHY ]]; then skip "$name" "$TINY_WHY"; continue; fi
    find tiny -mindepth 1 -delete
    [[ $earlier == yes ]] && printf earlier >"tiny/$output"
    [[ $fill == yes ]] && dd if=/dev/zero of=tiny/filler bs=4k 2>/dev/null
    snapshot tiny
    within "$dir" run "${words[@]}"
    # A copy the disk cut short is no copy: it fails as the others do.
    expect "$name" fails_with "$WRITE_ERROR" and unchanged tiny
  done
done

# --- a file size limit ----------------------------------------------------------------------

enter file-size-limit
# 64 KiB, below every output here; SIGXFSZ would kill a command that did not ignore it.
# shellcheck disable=SC2016  # expanded by the inner shell
FSIZE=(bash -c 'ulimit -f 64 && exec "$0" "$@"')
random_file input 200000
random_file other 200000
"$BENCH" encode input >/dev/null 2>&1 || die "encode of input failed"
mv OutFile.bbb text.bbb
for command in "encode other" "decode out" "copy input out" "random 200000"; do
  read -ra words <<<"$command"
  cp text.bbb OutFile.bbb && printf earlier >out && printf earlier >TestFile.rnd
  snapshot .
  run "${FSIZE[@]}" -- "${words[@]}"
  expect "file size limit: ${words[0]}" fails_with "$WRITE_ERROR" and unchanged .
done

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
  # Each case over earlier outputs of its own, so that none passes on what one before left.
  earlier() { printf keep >OutFile.bbb && printf keep >out && snapshot .; }
  # A read that fails leaves the earlier text as it was, rather than a text of part of the file.
  earlier
  run "${EIO[@]}" -- encode input
  expect "read-error: encode" fails_with "$READ_ERROR" and unchanged .

  # What came before a failed read is no whole copy: the earlier destination stays.
  earlier
  run "${EIO[@]}" -- copy input out
  expect "read-error: copy" fails_with "$READ_ERROR" and unchanged .

  # The decoder takes a short read for the end of the text: decode must fail rather than write
  # what it had so far, whether the first read fails or one after a megabyte of text.
  random_file input 3000000
  "$BENCH" encode input >/dev/null 2>&1 || die "encode of input failed"
  for when in 1 2; do
    printf keep >out && snapshot .
    run "${TRACE[@]}" -e inject=read:error=EIO:when=$when -P "$CASE_DIR/OutFile.bbb" -- decode out
    [[ $when -eq 1 ]] && c="decode (first read)" || c="decode (a later read)"
    expect "read-error: $c" fails_with "$READ_ERROR" and unchanged .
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
# Each as the unprivileged user. A folder it runs in (which stays as it was) | command | message.
PERM_CASES=(
  "encode unreadable input|open|encode secret|Unable to open file \"secret\""
  "encode unwritable folder|closed|encode input|$OUTFILE_CREATE_FAILED"
  "decode unreadable OutFile.bbb|open|decode out|$OUTFILE_OPEN_FAILED"
  "decode unwritable folder|closed|decode out|Unable to create file \"out\""
  "copy unreadable source|open|copy secret copy|Unable to open file \"secret\""
  "copy unwritable folder|closed|copy input copy|Unable to create file \"copy\""
  "random unwritable folder|closed|random 512|Unable to create file \"TestFile.rnd\""
)
# A file the user may write, in a folder where it may make none, is written in place. Each
# earlier content is longer than the new one, so that it must be cut, too. A case | the folder
# it runs in | command | a check of the file written in place, which it names first.
IN_PLACE_CASES=(
  "encode|shared|encode ../closed/input|holds shared/OutFile.bbb closed/OutFile.bbb"
  "decode|closed|decode ../shared/out|holds shared/out closed/input"
  "copy|shared|copy ../closed/input copy|holds shared/copy closed/input"
  "random|shared|random 512|size_is shared/TestFile.rnd 512"
)
if [[ -z $PERM_WHY ]]; then
  NOBODY=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  mkdir open closed shared
  chmod 777 open             # anyone may create files here
  chmod 755 closed shared    # only root may
  random_file open/secret 100 && chmod 600 open/secret
  random_file closed/input 100 && chmod 644 closed/input
  "$BENCH" encode closed/input >/dev/null 2>&1 || die "encode of closed/input failed"
  cp OutFile.bbb closed/ && mv OutFile.bbb open/ && chmod 600 open/OutFile.bbb
  for file in OutFile.bbb out copy TestFile.rnd; do
    random_file "shared/$file" 5000 && chmod 666 "shared/$file"
  done
fi
for row in "${PERM_CASES[@]}"; do
  IFS='|' read -r what dir command message <<<"$row"
  if [[ -n $PERM_WHY ]]; then skip "permission: $what" "$PERM_WHY"; continue; fi
  read -ra words <<<"$command"
  snapshot "$dir"
  within "$dir" run "${NOBODY[@]}" -- "${words[@]}"
  expect "permission: $what" fails_with "$message" and unchanged "$dir"
done
for row in "${IN_PLACE_CASES[@]}"; do
  IFS='|' read -r what dir command check <<<"$row"
  name="permission: $what in place, in a folder the user may not write to"
  if [[ -n $PERM_WHY ]]; then skip "$name" "$PERM_WHY"; continue; fi
  read -ra words <<<"$command"
  read -ra checks <<<"$check"
  file=${checks[1]}
  snapshot "${file%/*}"
  within "$dir" run "${NOBODY[@]}" -- "${words[@]}"
  expect "$name" succeeds and "${checks[@]}" and unchanged "${file%/*}" "${file##*/}"
done

# In a folder with the sticky bit, as /tmp, another user may plant an empty file that anyone
# can write under the name the victim's command writes: it would hand the victim's content to
# that user. It is never an output, for the fixed names and chosen ones, for root too.
if [[ -z $PERM_WHY ]]; then
  mkdir sticky && chmod 1777 sticky
  cp closed/OutFile.bbb sticky/text.bbb
  for file in OutFile.bbb TestFile.rnd out copy; do
    : >"sticky/$file" && chmod 666 "sticky/$file" && chown 65533:65533 "sticky/$file"
  done
fi
STICKY_CASES=(
  "encode|encode ../closed/input|$OUTFILE_CREATE_FAILED"
  "random|random 512|Unable to create file \"TestFile.rnd\""
  "decode|decode out|Unable to create file \"out\""
  "copy|copy ../closed/input copy|Unable to create file \"copy\""
)
for row in "${STICKY_CASES[@]}"; do
  IFS='|' read -r what command message <<<"$row"
  read -ra words <<<"$command"
  for victim in nobody root; do
    name="permission: $what refuses another user's planted file in a sticky folder, as $victim"
    if [[ -n $PERM_WHY ]]; then skip "$name" "$PERM_WHY"; continue; fi
    [[ $what == decode ]] && cp sticky/text.bbb sticky/OutFile.bbb
    prefix=()
    [[ $victim == nobody ]] && prefix=("${NOBODY[@]}" --)
    snapshot sticky
    within sticky run "${prefix[@]}" "${words[@]}"
    expect "$name" fails_with "$message" and unchanged sticky
    [[ $what == decode ]] && : >sticky/OutFile.bbb
  done
done

# --- held files -----------------------------------------------------------------------------

enter held
random_file input 1000
"$BENCH" encode input >/dev/null 2>&1 || die "encode of input failed"
snapshot .
# The command holds its own input: encoding "OutFile.bbb" into itself cannot create it.
run encode OutFile.bbb
expect "held: encode OutFile.bbb into itself" fails_with "$OUTFILE_CREATE_FAILED" and unchanged .
run decode OutFile.bbb
expect "held: decode into OutFile.bbb itself" fails_with "$OUTFILE_CREATE_FAILED" and unchanged .
run copy input input
expect "held: copy onto itself" fails_with 'Unable to create file "input"' and unchanged .

hold OutFile.bbb
run encode input
expect "held: encode while OutFile.bbb is held" fails_with "$OUTFILE_CREATE_FAILED" and unchanged .
run decode out
expect "held: decode while OutFile.bbb is held" fails_with "$OUTFILE_OPEN_FAILED" and unchanged .

random_file out 77 && hold out
random_file other 55
mkdir decode && cp OutFile.bbb decode/ && random_file decode/out 66
hold decode/out
random_file TestFile.rnd 99 && hold TestFile.rnd
snapshot .
run copy other out
expect "held: copy onto a held destination" fails_with 'Unable to create file "out"' and unchanged .
within decode run decode out
expect "held: decode into a held output" fails_with 'Unable to create file "out"' and unchanged .
run copy out copy
expect "held: copy from a held source" fails_with 'Unable to open file "out"' and unchanged .
run random 512
expect "held: random while TestFile.rnd is held" fails_with 'Unable to create file "TestFile.rnd"' \
  and unchanged .

# --- replaced outputs: permission bits, links -----------------------------------------------

enter replaced
random_file input 1000
"$BENCH" encode input >/dev/null 2>&1 || die "encode of input failed"
cp OutFile.bbb text.bbb
mkdir elsewhere
printf earlier >elsewhere/file
# The file each command writes | the command | what the file must then hold.
OUTPUTS=(
  "OutFile.bbb|encode input|holds OutFile.bbb text.bbb"
  "out|decode out|holds out input"
  "copy|copy input copy|holds copy input"
  "TestFile.rnd|random 512|is_file TestFile.rnd and size_is TestFile.rnd 512"
)
for row in "${OUTPUTS[@]}"; do
  IFS='|' read -r output command check <<<"$row"
  read -ra words <<<"$command"
  read -ra checks <<<"$check"
  cp text.bbb OutFile.bbb  # decode's input, whatever the rows before left there
  # A new file gets 0644 under the suite's umask: 0640 must come from the file replaced.
  printf earlier >"$output" && chmod 640 "$output"
  snapshot .
  run "${words[@]}"
  expect "replaced: $output keeps mode 0640" succeeds and "${checks[@]}" \
    and mode_is "$output" 640 and unchanged . "$output"
  rm -f "$output"
  # A link planted under a name of the program's own is replaced by the new file and never
  # written through, whether it leads to a file or to nothing.
  if [[ $output == OutFile.bbb || $output == TestFile.rnd ]]; then
    for target in file nothing; do
      cp text.bbb OutFile.bbb
      ln -sf "elsewhere/$target" "$output"
      snapshot .
      run "${words[@]}"
      [[ $target == file ]] && to="a file" || to=nothing
      expect "replaced: $output that links to $to" succeeds and "${checks[@]}" \
        and unchanged . "$output"
      rm -f "$output"
    done
  fi
done
# A name the user chose is followed, as an editor saves through a link: the file it leads to
# gets the content, and the link stays.
cp text.bbb OutFile.bbb
ln -s elsewhere/file link
for command in "decode link" "copy input link"; do
  read -ra words <<<"$command"
  printf earlier >elsewhere/file
  snapshot .
  run "${words[@]}"
  expect "replaced: ${words[0]} through a link" succeeds and holds elsewhere/file input \
    and unchanged . elsewhere/file
done

# --- directories, FIFOs, missing files ------------------------------------------------------

for kind in directory fifo; do
  enter "$kind"
  make_thing() { if [[ $kind == directory ]]; then mkdir "$1"; else mkfifo "$1"; fi; }
  random_file input 100
  make_thing thing
  snapshot .
  run encode thing
  expect "$kind: encode input" fails_with 'Unable to open file "thing"' and unchanged .
  make_thing OutFile.bbb
  snapshot .
  run encode input
  expect "$kind: encode output (OutFile.bbb)" fails_with "$OUTFILE_CREATE_FAILED" and unchanged .
  run decode out
  expect "$kind: decode input (OutFile.bbb)" fails_with "$OUTFILE_OPEN_FAILED" and unchanged .
  rm -rf OutFile.bbb
  "$BENCH" encode input >/dev/null 2>&1 || die "encode of input failed"
  snapshot .
  run decode thing
  expect "$kind: decode output" fails_with 'Unable to create file "thing"' and unchanged .
  run copy thing copy
  expect "$kind: copy source" fails_with 'Unable to open file "thing"' and unchanged .
  run copy input thing
  expect "$kind: copy destination" fails_with 'Unable to create file "thing"' and unchanged .
  make_thing TestFile.rnd
  snapshot .
  run random 512
  expect "$kind: random output (TestFile.rnd)" fails_with 'Unable to create file "TestFile.rnd"' \
    and unchanged .
done

enter missing
random_file input 100
snapshot .
run encode absent
expect "missing: encode input" fails_with 'Unable to open file "absent"' and unchanged .
run decode out
expect "missing: decode input (OutFile.bbb)" fails_with "$OUTFILE_OPEN_FAILED" and unchanged .
"$BENCH" encode input >/dev/null 2>&1 || die "encode of input failed"
snapshot .
run decode no/such/folder/out
expect "missing: decode output folder" fails_with 'Unable to create file "no/such/folder/out"' \
  and unchanged .
run copy absent copy
expect "missing: copy source" fails_with 'Unable to open file "absent"' and unchanged .
run copy input no/such/folder/copy
expect "missing: copy destination folder" \
  fails_with 'Unable to create file "no/such/folder/copy"' and unchanged .

# --- a block device -------------------------------------------------------------------------

enter block-device
random_file input 1000
"$BENCH" encode input >/dev/null 2>&1 || die "encode of input failed"
random_file image 65536
if [[ $IS_ROOT -eq 0 ]]; then
  LOOP_WHY="setting up a loop device needs root"
elif ! LOOP=$(losetup -f --show image 2>"$ROOT/losetup.err"); then
  LOOP_WHY="losetup refused: $(<"$ROOT/losetup.err")"
else
  LOOPS+=("$LOOP")
  # Where the kernel made no node for it, the name would be a new file in /dev.
  [[ -b $LOOP ]] && LOOP_WHY= || LOOP_WHY="losetup gave $LOOP, which is no block device here"
fi
# A disk is never an output: not written, not replaced by a file.
for command in decode copy; do
  if [[ -n $LOOP_WHY ]]; then skip "block device: $command output" "$LOOP_WHY"; continue; fi
  snapshot .
  if [[ $command == decode ]]; then run decode "$LOOP"; else run copy input "$LOOP"; fi
  expect "block device: $command output" fails_with "Unable to create file \"$LOOP\"" \
    and unchanged . and same_bytes "$LOOP" image
done

# --- pseudo-files ---------------------------------------------------------------------------

enter pseudo-files
# A /sys file's size is a page, whatever it holds.
SYS_FILE=
for file in /sys/kernel/mm/transparent_hugepage/enabled /sys/devices/system/cpu/online \
            /sys/devices/system/cpu/possible; do
  if [[ -r $file ]] && (($(wc -c <"$file") > 0 && $(wc -c <"$file") < $(stat -c %s "$file"))); then
    SYS_FILE=$file
    break
  fi
done
if [[ -z $SYS_FILE ]]; then
  skip "pseudo-file: copy of a /sys file shorter than its size" "no such /sys file here"
  skip "pseudo-file: encode of a /sys file shorter than its size" "no such /sys file here"
else
  cat "$SYS_FILE" >sys-bytes
  bytes=$(wc -c <sys-bytes)
  # No failure: the copy has what the reads delivered, and the count tells the size it had.
  run copy "$SYS_FILE" copy
  expect "pseudo-file: copy of a /sys file shorter than its size" succeeds \
    and counts Прочтено "$bytes $(stat -c %s "$SYS_FILE")" and counts Записано "$bytes $bytes" \
    and holds copy sys-bytes
  # A text that ends early would pass for the whole file's.
  printf earlier >OutFile.bbb
  snapshot .
  run encode "$SYS_FILE"
  expect "pseudo-file: encode of a /sys file shorter than its size" fails_with "$READ_ERROR" \
    and unchanged .
fi
# A /proc file has size 0 and holds bytes: its text is that of a plain file with them.
if [[ ! -r /proc/version || $(stat -c %s /proc/version) != 0 ]]; then
  skip "pseudo-file: encode of /proc/version, of size 0" "no /proc/version of size 0 here"
else
  mkdir plain && cat /proc/version >plain/version
  within plain "$BENCH" encode version >/dev/null 2>&1 || die "encode of plain/version failed"
  run encode /proc/version
  expect "pseudo-file: encode of /proc/version, of size 0" succeeds \
    and holds OutFile.bbb plain/OutFile.bbb
fi

# --- killed at work ------------------------------------------------------------------------

enter killed
# Inputs that keep each command at work for many seconds, but are sparse: only the little that
# a command writes before the signal takes room. Decode's is 1 GiB: a MiB of text ("A" stands
# for six zero bits) at the start of every 5 MiB, junk between, which it skips as slowly. The
# decoder returns only with decoded bytes: the text brings it back to look at signals.
truncate -s 8G big
head -c 1M /dev/zero | tr '\0' A >text
for ((at = 0; at < 1024; at += 5)); do
  dd if=text of=OutFile.bbb bs=1M seek=$at conv=notrunc status=none || die "cannot write the text"
done
truncate -s 1G OutFile.bbb
rm text
mkdir encode decode copy
printf earlier >encode/OutFile.bbb
printf earlier >decode/out
printf earlier >copy/out
# The folder of the output, which holds an earlier one | the folder it runs in | command.
KILLED_CASES=(
  "encode|encode|encode ../big"
  "decode|.|decode decode/out"
  "copy|.|copy big copy/out"
)
# A logout (SIGHUP, then SIGTERM) and Ctrl+C (SIGINT) stop a command as a cancel does: its new
# file goes, the earlier output stays, and the process then ends by the signal.
for signal_after in "TERM 0.1" "TERM 0.5" "TERM 1.5" "INT 0.5" "HUP 0.5"; do
  read -r signal after <<<"$signal_after"
  for row in "${KILLED_CASES[@]}"; do
    IFS='|' read -r output dir command <<<"$row"
    read -ra words <<<"$command"
    snapshot "$output"
    SIGNAL_AFTER=$signal_after within "$dir" run "${words[@]}"
    expect "killed: $output by SIG$signal after $after s" killed_by "$signal" \
      and unchanged "$output"
  done
done
rm -f big OutFile.bbb

# --- shared folders, ACLs and extended attributes, long names, descriptors -----------------

enter attributes
random_file input 3000
"$BENCH" encode input >/dev/null 2>&1 || die "encode of input failed"
cp OutFile.bbb text.bbb
# What a replaced file had stays: a named user's entry and the mask of its ACL (the mask must
# not become the group's bits), and its extended attributes.
if [[ $IS_ROOT -eq 0 ]] || ! command -v setfacl >/dev/null || ! command -v setfattr >/dev/null; then
  ATTR_WHY="needs root and setfacl, setfattr (packages acl, attr)"
else
  printf earlier >probe
  if ! setfacl -m u:65534:rw probe 2>/dev/null || ! setfattr -n user.probe -v 1 probe 2>/dev/null
  then
    ATTR_WHY="this file system takes no ACLs or user attributes"
  else
    ATTR_WHY=
  fi
  rm -f probe
fi
# keeps_attributes FILE: FILE has the ACL and attributes it had before the last run.
keeps_attributes() {
  [[ $(getfacl -cp "$1" 2>&1) == "$(<"$ROOT/acl")" ]] || echo "$1 lost its ACL: $(getfacl -cp "$1")"
  [[ $(getfattr -d "$1" 2>&1) == "$(<"$ROOT/xattrs")" ]] || echo "$1 lost its extended attributes"
}
ATTRIBUTE_CASES=("OutFile.bbb|encode input|holds OutFile.bbb text.bbb"
                 "copy|copy input copy|holds copy input")
for row in "${ATTRIBUTE_CASES[@]}"; do
  IFS='|' read -r output command check <<<"$row"
  read -ra words <<<"$command"
  read -ra checks <<<"$check"
  name="attributes: ${words[0]} over a file with an ACL and extended attributes keeps them"
  if [[ -n $ATTR_WHY ]]; then skip "$name" "$ATTR_WHY"; continue; fi
  printf earlier >"$output" && chmod 640 "$output"
  setfacl -m u:65534:rw,g::r,m::rw "$output" && setfattr -n user.origin -v camera "$output"
  getfacl -cp "$output" >"$ROOT/acl" && getfattr -d "$output" >"$ROOT/xattrs"
  run "${words[@]}"
  expect "$name" succeeds and "${checks[@]}" and keeps_attributes "$output"
done

enter names
random_file input 3000
# Names up to the longest ext4 takes, in one-byte and two-byte letters: an existing file of the
# name is replaced, whatever the length of the temporary name beside it.
for shape in "x 238" "x 255" "ж 127" "ж 127 x"; do
  read -r letter count tail <<<"$shape"
  long=$(printf "$letter%.0s" $(seq "$count"))$tail
  printf earlier >"$long"
  snapshot .
  run copy input "$long"
  expect "names: copy over a name of $(printf %s "$long" | wc -c) bytes of $letter" succeeds \
    and holds "$long" input and unchanged . "$long"
  rm -f -- "$long"
done

# A temporary that a killed process left (it was killed between link and rename, or the file
# system has no unnamed files) is removed by the next commit to the same target, unless a
# process holds it; names of another pattern stay.
for name in .OutFile.bbb.12345.part .OutFile.bbb.9.part .OutFile.bbb.77.part \
            .OutFile.bbb.1x.part .Other.1.part; do
  printf stale >"$name"
done
hold .OutFile.bbb.77.part
run encode input
expect "stale temporaries: encode removes those nobody holds" succeeds \
  and absent .OutFile.bbb.12345.part .OutFile.bbb.9.part \
  and present .OutFile.bbb.77.part .OutFile.bbb.1x.part .Other.1.part

# The name of an open descriptor is written through it, as a shell's redirection is: a log the
# output is appended to stays the same file, with its earlier lines.
"$BENCH" encode input >/dev/null 2>&1 || die "encode of input failed"
printf 'earlier lines\n' >log && cp log expected && cat input >>expected
inode=$(stat -c %i log)
"$BENCH" decode /dev/stdout >>log 2>"$ROOT/stderr"
RC=$? ERR=$(<"$ROOT/stderr")
expect "descriptors: decode /dev/stdout >> log appends" succeeds and holds log expected \
  and inode_is log "$inode"
# Copying a file onto the end of itself would never end: it is held, as any output is.
cp input kept
"$BENCH" copy input /dev/stdout >>input 2>"$ROOT/stderr"
RC=$? ERR=$(<"$ROOT/stderr")
expect "descriptors: copy input /dev/stdout >> input is refused" \
  fails_with 'Unable to create file "/dev/stdout"' and holds input kept

# An append-only folder takes new names but lets none be replaced or removed: replacing fails
# before any work, leaving nothing; a new file is made.
enter append-only
mkdir log
printf earlier >log/OutFile.bbb
random_file input 3000
if [[ $IS_ROOT -eq 0 ]]; then
  APPEND_WHY="chattr +a needs root"
elif ! chattr +a log 2>"$ROOT/chattr.err"; then
  APPEND_WHY="chattr +a refused: $(<"$ROOT/chattr.err")"
else
  APPEND_WHY=
fi
if [[ -n $APPEND_WHY ]]; then
  skip "append-only folder: encode over OutFile.bbb" "$APPEND_WHY"
  skip "append-only folder: a new copy" "$APPEND_WHY"
else
  snapshot log
  within log run encode ../input
  expect "append-only folder: encode over OutFile.bbb" fails_with "$OUTFILE_CREATE_FAILED" \
    and unchanged log
  within log run copy ../input copy
  expect "append-only folder: a new copy" succeeds and holds log/copy input \
    and names_are log OutFile.bbb copy
  chattr -a log
fi

# --- removable and network disks, crashes ----------------------------------------------------

# Real file systems through FUSE and loop devices: root, /dev/fuse and the tools, or a reason.
mount_why() {
  local tool
  [[ $IS_ROOT -eq 1 ]] || { echo "mounting needs root"; return; }
  for tool; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed"; return; }
  done
}
FUSE_WHY=
[[ -c /dev/fuse ]] || FUSE_WHY="no /dev/fuse here"

# A USB stick's exFAT, through exfat-fuse: no unnamed files, so the new file has a hidden name
# until it is complete, and a process killed outright leaves it behind.
enter exfat
EXFAT_WHY=${FUSE_WHY:-$(mount_why mkfs.exfat mount.exfat-fuse losetup)}
if [[ -z $EXFAT_WHY ]]; then
  truncate -s 1G image && mkfs.exfat image >/dev/null 2>&1 && mkdir stick
  if ! LOOP=$(losetup -f --show image 2>"$ROOT/losetup.err"); then
    EXFAT_WHY="losetup refused: $(<"$ROOT/losetup.err")"
  else
    LOOPS+=("$LOOP")
    if mount.exfat-fuse "$LOOP" stick >/dev/null 2>"$ROOT/mount.err"; then
      MOUNTS+=("$CASE_DIR/stick")
    else
      EXFAT_WHY="mount.exfat-fuse refused: $(<"$ROOT/mount.err")"
    fi
  fi
fi
EXFAT_CASES=("replace" "SIGTERM" "SIGINT" "SIGKILL leaves a hidden file"
             "the next commit removes it" "long names")
if [[ -n $EXFAT_WHY ]]; then
  for c in "${EXFAT_CASES[@]}"; do skip "exfat: $c" "$EXFAT_WHY"; done
else
  truncate -s 8G big
  random_file input 3000
  "$BENCH" encode input >/dev/null 2>&1 && mv OutFile.bbb text.bbb || die "encode of input failed"
  printf earlier >stick/OutFile.bbb
  snapshot stick
  within stick run encode "$CASE_DIR/input"
  expect "exfat: replace" succeeds and holds stick/OutFile.bbb text.bbb \
    and unchanged stick OutFile.bbb
  for signal in TERM INT; do
    snapshot stick
    SIGNAL_AFTER="$signal 0.5" within stick run encode "$CASE_DIR/big"
    expect "exfat: SIG$signal" killed_by "$signal" and unchanged stick
  done
  # SIGKILL leaves no time to clean: the hidden file stays, until the next commit to the same
  # target, which leaves a running process's (held) alone.
  SIGNAL_AFTER="KILL 0.5" within stick run encode "$CASE_DIR/big"
  left=(stick/.OutFile.bbb.*.part)
  expect "exfat: SIGKILL leaves a hidden file" killed_by KILL and present "${left[0]}"
  printf stale >stick/.OutFile.bbb.77.part && hold stick/.OutFile.bbb.77.part
  within stick run encode "$CASE_DIR/input"
  expect "exfat: the next commit removes it" succeeds and absent "${left[@]}" \
    and present stick/.OutFile.bbb.77.part
  # 250 Cyrillic letters are 500 bytes: exFAT counts 255 UTF-16 units.
  long=$(printf 'ж%.0s' {1..250})
  run copy input "stick/$long"
  printf earlier >"stick/$long" && snapshot stick
  run copy input "stick/$long"
  expect "exfat: long names" succeeds and holds "stick/$long" input and unchanged stick "$long"
  rm -f big
fi

# sshfs over a local sftp-server (no network, no sshd), onto a small tmpfs: a network disk that
# reports a full disk late, and refuses a new file with EPERM when no inode is left.
enter sshfs
SSHFS_WHY=${FUSE_WHY:-$(mount_why sshfs)}
[[ -z $SSHFS_WHY && ! -x /usr/lib/openssh/sftp-server ]] &&
  SSHFS_WHY="no /usr/lib/openssh/sftp-server (package openssh-sftp-server)"
if [[ -z $SSHFS_WHY ]]; then
  mkdir remote net
  printf '#!/bin/sh\nexec /usr/lib/openssh/sftp-server\n' >sftp-server && chmod +x sftp-server
  if ! mount -t tmpfs -o size=2m,nr_inodes=64 tmpfs remote 2>"$ROOT/mount.err"; then
    SSHFS_WHY="mount -t tmpfs refused: $(<"$ROOT/mount.err")"
  else
    MOUNTS+=("$CASE_DIR/remote")
    if timeout 20 sshfs -o ssh_command="$CASE_DIR/sftp-server" "localhost:$CASE_DIR/remote" net \
         2>"$ROOT/mount.err"; then
      MOUNTS+=("$CASE_DIR/net")
    else
      SSHFS_WHY="sshfs refused: $(<"$ROOT/mount.err")"
    fi
  fi
fi
SSHFS_CASES=("encode over an earlier text fills the disk" "copy over an earlier copy fills the disk"
             "encode with no inode left")
if [[ -n $SSHFS_WHY ]]; then
  for c in "${SSHFS_CASES[@]}"; do skip "sshfs: ${c}" "$SSHFS_WHY"; done
else
  # Its text and its copy are a little larger than the disk.
  random_file input 1600000
  random_file large 2100000
  printf 0123456789 >ten
  printf earlier >remote/OutFile.bbb && printf earlier >remote/copy
  snapshot remote
  within net run encode "$CASE_DIR/input"
  expect "sshfs: ${SSHFS_CASES[0]}" fails_with "$WRITE_ERROR" and unchanged remote
  within net run copy "$CASE_DIR/large" copy
  expect "sshfs: ${SSHFS_CASES[1]}" fails_with "$WRITE_ERROR" and unchanged remote
  for ((i = 0; i < 64; i++)); do { : >"remote/filler$i"; } 2>/dev/null || break; done
  snapshot remote
  within net run encode "$CASE_DIR/ten"
  expect "sshfs: ${SSHFS_CASES[2]}" fails_with "$OUTFILE_CREATE_FAILED" and unchanged remote
fi

# XFS writes a rename to its log before the data of the renamed file: a crash right after a
# replace left the name empty unless the data was on the disk first.
enter xfs
XFS_WHY=$(mount_why mkfs.xfs xfs_io losetup)
if [[ -z $XFS_WHY ]]; then
  truncate -s 300M image && mkfs.xfs -q image 2>"$ROOT/mkfs.err" && mkdir disk ||
    XFS_WHY="mkfs.xfs refused: $(<"$ROOT/mkfs.err")"
fi
mount_xfs() { mount -o loop image disk 2>"$ROOT/mount.err"; }
if [[ -z $XFS_WHY ]]; then
  if mount_xfs; then
    MOUNTS+=("$CASE_DIR/disk")
  else
    XFS_WHY="mount -t xfs refused: $(<"$ROOT/mount.err")"
  fi
fi
XFS_CASES=("encode|OutFile.bbb|encode $CASE_DIR/input|text.bbb"
           "copy|copy|copy $CASE_DIR/input copy|input")
for row in "${XFS_CASES[@]}"; do
  IFS='|' read -r what output command expected <<<"$row"
  read -ra words <<<"$command"
  name="xfs: a crash right after $what over an earlier file leaves the new one whole"
  if [[ -n $XFS_WHY ]]; then skip "$name" "$XFS_WHY"; continue; fi
  if [[ ! -f input ]]; then
    random_file input 3000000
    "$BENCH" encode input >/dev/null 2>&1 && mv OutFile.bbb text.bbb || die "encode failed"
  fi
  printf earlier >"disk/$output" && sync
  within disk run "${words[@]}"
  # The log is written, then nothing more: as a power loss after the last call.
  xfs_io -x -c "shutdown -f" disk
  { umount disk && mount_xfs; } || die "cannot mount XFS again"
  expect "$name" succeeds and holds "disk/$output" "$expected"
done

# --- beyond 2 and 4 GiB ---------------------------------------------------------------------

enter large
# Sparse, 4 GiB + 10 bytes, whose size taken modulo 2^32 would be 10, copied to a null device
# of our own, which is written in place.
truncate -s 4294967306 big
mknod sink c 1 3 2>/dev/null || ln -s /dev/null sink
run copy big sink
expect "4GiB+: copy counts every byte" succeeds and counts Прочтено "4294967306 4294967306"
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
  expect "bounded memory: encode" succeeds and size_is OutFile.bbb 715827884
  run "${LIMIT[@]}" -- decode sink
  expect "bounded memory: decode" succeeds
  run "${LIMIT[@]}" -- copy big sink
  expect "bounded memory: copy" succeeds and counts Прочтено "536870912 536870912"
  # shellcheck disable=SC2016  # a hexadecimal count, not an expansion
  run "${LIMIT[@]}" -- random '$10000000'
  expect "bounded memory: random" succeeds and size_is TestFile.rnd 268435456
  rm -f big sink OutFile.bbb TestFile.rnd
fi

cd / && summary
[[ $FAILED -eq 0 ]]
