# shellcheck shell=bash disable=SC2154 # names shared with lib.sh and the checks
# A network disk on this machine, for the checks that need one: sshfs over a local sftp-server
# (no network, no sshd) that reads all it is sent through throttle.py, so that each write waits
# for a link of a given pace, and whose process can be stopped (SIGSTOP) as a server that stops
# answering. Sourced, after lib.sh, by slow_disk.sh and stalled_disk.sh.

sftp_server=/usr/lib/openssh/sftp-server

# sshfs_missing: prints why no such disk can be had here, or nothing.
sshfs_missing() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "mounting needs root"
  elif [ ! -c /dev/fuse ]; then
    echo "no /dev/fuse here"
  elif ! command -v sshfs >/dev/null; then
    echo "sshfs is not installed"
  elif [ ! -x "$sftp_server" ]; then
    echo "no $sftp_server (package openssh-sftp-server)"
  fi
}

# mount_sshfs FOLDER MOUNT RATE: FOLDER through sshfs at MOUNT, what is sent to the server paced
# at RATE bytes a second; the server's process id is then in $MOUNT.server. Prints why it failed.
mount_sshfs() {
  local command=$2.sftp-server
  # The server's own shell writes its id, then becomes the server.
  printf '#!/bin/sh\n/usr/bin/python3 "%s" %d | /bin/sh -c '\''echo $$ >"%s" && exec %s'\''\n' \
    "$here/throttle.py" "$3" "$2.server" "$sftp_server" >"$command"
  chmod +x "$command"
  timeout 20 sshfs -o ssh_command="$command" "localhost:$1" "$2" 2>"$work/mount.err" ||
    { echo "sshfs refused: $(<"$work/mount.err")"; return 1; }
  wait_for 5 test -s "$2.server" || { echo "no sftp-server process behind $2"; return 1; }
}

# unmount FOLDER: ends the mount at FOLDER, if any, at once or once nothing uses it.
unmount() {
  if mountpoint -q "$1"; then umount "$1" 2>/dev/null || umount -l "$1"; fi
}
