# shellcheck shell=bash
# A network disk that stops answering while encode writes into it over an earlier OutFile.bbb,
# and SIGTERM meanwhile. A section of run_faults.sh, after mounts.sh (mount_why, FUSE_WHY).
#
# The disk is sshfs over a local sftp-server, stopped with SIGSTOP (the server, or sshfs itself).
# A write then waits in the kernel, which a caught signal does not end, only a fatal one: the
# command has its grace after the signal, and a stall that ends within it leaves nothing; after
# it the process ends whatever the disk does, within 3 s. It asks the disk to remove its hidden
# file first, but a stalled sshfs takes the request only after the name's lookup, which waits
# for the disk too: the hidden file then stays, and the next commit to the same name from this
# machine removes it at once, its name telling of a writer here that has ended.

enter stalls
STALLS_WHY=${FUSE_WHY:-$(mount_why sshfs)}
[[ -z $STALLS_WHY && ! -x /usr/lib/openssh/sftp-server ]] &&
  STALLS_WHY="no /usr/lib/openssh/sftp-server (package openssh-sftp-server)"
STALLS_CASES=(
  "sftp-server stopped, SIGTERM, back 2 s later: the command unwinds, leaving nothing"
  "sftp-server stopped past the grace: SIGTERM ends it within 3 s"
  "the next encode removes the hidden file it left at once"
  "sshfs stopped: SIGTERM ends it within 3 s"
)

# stall WHICH: a fresh sshfs at net over remote, which holds an earlier OutFile.bbb; an encode
# of a large input into it (COMMAND, its process), and once its hidden file is there, WHICH
# (sftp-server or sshfs) stopped (STOPPED, its process).
stall() {
  local tries
  rm -rf remote net && mkdir remote net && cp earlier remote/OutFile.bbb
  printf '#!/bin/sh\necho $$ >"%s/server.pid"\nexec /usr/lib/openssh/sftp-server\n' \
    "$CASE_DIR" >sftp-server && chmod +x sftp-server
  # In the foreground of a process of its own, whose id is then known to stop it.
  sshfs -f -o ssh_command="$CASE_DIR/sftp-server" "localhost:$CASE_DIR/remote" net \
    2>"$ROOT/sshfs.err" &
  SSHFS=$!
  for ((tries = 0; tries < 500; tries++)); do
    mountpoint -q net && break
    sleep 0.02
  done
  mountpoint -q net || die "sshfs refused: $(<"$ROOT/sshfs.err")"
  MOUNTS+=("$CASE_DIR/net")
  (cd net && exec "$BENCH" encode "$CASE_DIR/input" >/dev/null 2>"$ROOT/stderr") &
  COMMAND=$!
  for ((tries = 0; tries < 1000; tries++)); do
    compgen -G "remote/.OutFile.bbb.*.part" >/dev/null && break
    sleep 0.01
  done
  if [[ $1 == sshfs ]]; then STOPPED=$SSHFS; else STOPPED=$(<server.pid); fi
  kill -STOP "$STOPPED"
}

# ending: why COMMAND is not on its way out (gone, exiting or SIGKILL pending, as the kernel
# marks a process it ends) within 3 s. A write that the disk took ends only once it answers.
ending() {
  local tries pending flags
  for ((tries = 0; tries < 30; tries++)); do
    pending=$(sed -n 's/^SigPnd:\t//p' "/proc/$COMMAND/status" 2>/dev/null)
    flags=$(awk '{print $9}' "/proc/$COMMAND/stat" 2>/dev/null)
    [[ -z $flags ]] || (((0x${pending:-0} & 1 << 8) || (flags & 4))) && return
    sleep 0.1
  done
  echo "still at work 3 s after SIGTERM, with the disk stopped ($(cat "/proc/$COMMAND/wchan"))"
}

# unstall: lets the disk go on, and waits for the command's end (RC, ERR).
unstall() {
  local tries
  kill -CONT "$STOPPED"
  # Gone, or a zombie: the shell may have reaped it already.
  for ((tries = 0; tries < 100; tries++)); do
    [[ $(sed -n 's/^State:\t\(.\).*/\1/p' "/proc/$COMMAND/status" 2>/dev/null) == [SRDT]* ]] ||
      break
    sleep 0.1
  done
  kill -KILL "$COMMAND" 2>/dev/null
  wait "$COMMAND"
  RC=$? ERR=$(<"$ROOT/stderr")
}
unmount_stalled() {
  fusermount -u net 2>/dev/null || umount -l net
  wait "$SSHFS"
}

if [[ -n $STALLS_WHY ]]; then
  for c in "${STALLS_CASES[@]}"; do skip "stalled sshfs: $c" "$STALLS_WHY"; done
else
  printf earlier >earlier
  truncate -s 200M input

  stall sftp-server
  sleep 0.5
  kill -TERM "$COMMAND"
  sleep 2
  unstall
  unmount_stalled
  expect "stalled sshfs: ${STALLS_CASES[0]}" killed_by TERM and names_are remote OutFile.bbb \
    and holds remote/OutFile.bbb earlier

  stall sftp-server
  sleep 0.3
  kill -TERM "$COMMAND"
  why=$(ending)
  unstall
  expect "stalled sshfs: ${STALLS_CASES[1]}" echo "$why" and killed_by TERM \
    and holds remote/OutFile.bbb earlier
  within net run encode "$CASE_DIR/earlier"
  unmount_stalled
  base64 -w0 earlier >text
  expect "stalled sshfs: ${STALLS_CASES[2]}" succeeds and names_are remote OutFile.bbb \
    and holds remote/OutFile.bbb text

  stall sshfs
  sleep 0.3
  kill -TERM "$COMMAND"
  why=$(ending)
  unstall
  unmount_stalled
  expect "stalled sshfs: ${STALLS_CASES[3]}" echo "$why" and killed_by TERM \
    and holds remote/OutFile.bbb earlier
  rm -f input earlier text
fi
