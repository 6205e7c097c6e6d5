#!/usr/bin/env bash
# Injected faults against the file work of the four commands, each run as a process of its own
# through the harness: full disks, read errors, a file size limit, other users, held files,
# replaced outputs (their permission bits, links), directories, FIFOs, missing files, a block
# device, pseudo-files, commands killed at work, network disks that stall, files of 2 GiB and
# more, and a memory limit.
# Every case says PASS, FAIL or SKIP (with the reason) on a line of its own; the last line counts
# them; any FAIL fails the run.
#
#   run_faults.sh PATH/TO/mime64-bench
#
# Root gives every case (mounts, another user, device nodes, a loop device); without it those
# cases are skipped. Everything the run makes lives under one temporary directory, removed at
# the end. lib.sh holds the harness; each other file beside this one is a section of cases, run
# in the order below.
set -u
umask 022  # a file the commands make anew gets 0644, which tells it from a replaced one's 0640

if [[ $# -ne 1 || ! -x $1 ]]; then
  echo "usage: $0 PATH/TO/mime64-bench" >&2
  exit 2
fi
BENCH=$(realpath "$1")
HERE=$(cd "$(dirname "$0")" && pwd)

# shellcheck source=lib.sh
source "$HERE/lib.sh"
for section in full_disks read_errors permissions replaced_outputs kinds_of_file signals \
  shared_folders mounts stalls sizes; do
  # shellcheck source=/dev/null
  source "$HERE/$section.sh"
done

cd / && summary
[[ $FAILED -eq 0 ]]
