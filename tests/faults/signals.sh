# shellcheck shell=bash
# Commands killed at work, and killed while a write blocks. A section of run_faults.sh.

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

# --- killed while a write blocks -----------------------------------------------------------

enter blocked
# A pipe whose reader never reads, named as `3>pipe` gives it: once the pipe is full, the
# command's write waits for ever. SIGINT and SIGTERM end it all the same, within a second or
# two, and nothing is left behind; also where no signal can be queued (ulimit -i 0), which
# leaves no timer to be had.
random_file input 5000000
"$BENCH" encode input >/dev/null 2>&1 || die "encode of input failed"
limit_was=$RUN_LIMIT
RUN_LIMIT=2
for queue in "" "prlimit --sigpending=0 --"; do
  for signal in INT TERM; do
    for command in "decode /dev/fd/3" "copy input /dev/fd/3"; do
      read -ra words <<<"$command"
      read -ra prefix <<<"$queue"
      # This shell holds the reading end, and reads nothing.
      { mkfifo pipe && exec 4<>pipe; } || die "cannot make a FIFO"
      snapshot .
      SIGNAL_AFTER="$signal 0.5" run "${prefix[@]}" "${words[@]}" 3>pipe
      name="blocked write: ${words[0]} into a pipe nobody reads, SIG$signal"
      expect "$name${queue:+, no queued signals}" killed_by "$signal" and unchanged .
      exec 4<&-
      rm pipe
    done
  done
done
RUN_LIMIT=$limit_was
rm -f input OutFile.bbb
