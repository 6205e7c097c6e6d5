# shellcheck shell=bash
# The fault suite's harness: the case directories, the run of the harness under a timeout, the
# checks a case line is made of, and the fixtures. Sourced by run_faults.sh with BENCH set.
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
# fails_with MESSAGE: the last run failed, and said exactly MESSAGE, alone or followed by the
# one line of its reason (see says_why).
fails_with() {
  local rest=${ERR#*$'\n'}
  if [[ $RC -ne 1 ]]; then exit_status 1
  elif [[ ${ERR%%$'\n'*} != "$1" ]] ||
    [[ $ERR == *$'\n'* && ($rest != "mime64-bench: "* || $rest == *$'\n'*) ]]; then
    echo "message '${ERR:0:200}', expected '$1'"
  fi
}
# says_why PATH REASON: the last run's failure said, on the line after its message, the
# system's REASON with the full PATH of the file.
says_why() {
  local said=${ERR#*$'\n'}
  [[ $ERR == *$'\n'* && $said == "mime64-bench: $1: $2" ]] ||
    echo "reason '${said:0:200}', expected 'mime64-bench: $1: $2'"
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
# answers DIR: the file system of DIR still answers (its FUSE process did not end).
answers() { ls -- "$1" >/dev/null 2>&1 || echo "$1 no longer answers: its file system's process ended"; }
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
