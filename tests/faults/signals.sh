# shellcheck shell=bash
# Commands killed at work. A section of run_faults.sh.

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
