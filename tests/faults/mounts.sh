# shellcheck shell=bash
# Removable and network disks, and crashes. A section of run_faults.sh.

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
             "the next commit removes it" "long names" "decode into the input's other spelling"
             "copy onto the source's other spelling"
             "decode into the input's other spelling under a folder named in KOI8-R"
             "decode into the input's other spelling 21 folders deep, past PATH_MAX"
             "copy ΛΟΓΟΣ.bin onto λογος.bin, which the disk folds with it"
             "copy onto another spelling of a file that is not the input replaces it")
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
  # The names fold case: another spelling of the input is the input, and is refused as the
  # same name is, whatever the file system makes of two spellings open at once.
  cp text.bbb stick/OutFile.bbb
  snapshot stick
  within stick run decode outfile.bbb
  expect "exfat: ${EXFAT_CASES[6]}" fails_with 'Unable to create file "outfile.bbb"' \
    and unchanged stick
  within stick run copy OutFile.bbb OUTFILE.BBB
  expect "exfat: ${EXFAT_CASES[7]}" fails_with 'Unable to create file "OUTFILE.BBB"' \
    and unchanged stick
  # The same where no path can be folded: the stick seen at a folder whose name is no UTF-8
  # ("Проба" in KOI8-R), and 21 folders deep, past the PATH_MAX that /proc tells a path within;
  # and where lowering letters alone is no folding. exfat-fuse ends when a file open under one
  # spelling is replaced under another: it must still answer.
  koi8=$'\xf0\xd2\xcf\xc2\xc1'
  if mkdir "$koi8" && mount --bind stick "$koi8"; then
    MOUNTS+=("$CASE_DIR/$koi8")
    within "$koi8" run decode outfile.bbb
    expect "exfat: ${EXFAT_CASES[8]}" fails_with 'Unable to create file "outfile.bbb"' \
      and unchanged stick and answers stick
  else
    fail "exfat: ${EXFAT_CASES[8]}" "cannot bind the stick to a folder named in KOI8-R"
  fi
  deep=$(printf 'd%.0s' {1..199})
  depth=0
  cd stick && while ((depth < 21)) && mkdir "$deep" && cd "$deep"; do depth=$((depth + 1)); done
  if ((depth == 21)) && cp "$CASE_DIR/text.bbb" OutFile.bbb; then
    run decode outfile.bbb
    expect "exfat: ${EXFAT_CASES[9]}" fails_with 'Unable to create file "outfile.bbb"' \
      and same_bytes OutFile.bbb "$CASE_DIR/text.bbb" and names_are . OutFile.bbb \
      and answers "$CASE_DIR/stick"
  else
    fail "exfat: ${EXFAT_CASES[9]}" "cannot make its folders: $(answers "$CASE_DIR/stick")"
  fi
  cd "$CASE_DIR" && rm -rf "stick/$deep"
  printf logos >stick/ΛΟΓΟΣ.bin && snapshot stick
  within stick run copy ΛΟΓΟΣ.bin λογος.bin
  expect "exfat: ${EXFAT_CASES[10]}" fails_with 'Unable to create file "λογος.bin"' \
    and unchanged stick and answers stick
  within stick run copy "$CASE_DIR/input" OUTFILE.BBB
  expect "exfat: ${EXFAT_CASES[11]}" succeeds and holds stick/OUTFILE.BBB input
  rm -f big
fi

# NTFS through ntfs-3g keeps case apart, as Linux does: Report.bin and REPORT.bin are two files,
# and writing one while the other is read is refused for nothing.
enter ntfs
NTFS_WHY=${FUSE_WHY:-$(mount_why mkntfs ntfs-3g losetup)}
if [[ -z $NTFS_WHY ]]; then
  truncate -s 64M image && mkdir disk
  if ! mkntfs -F -Q -q image >/dev/null 2>"$ROOT/mkfs.err"; then
    NTFS_WHY="mkntfs refused: $(<"$ROOT/mkfs.err")"
  elif ! LOOP=$(losetup -f --show image 2>"$ROOT/losetup.err"); then
    NTFS_WHY="losetup refused: $(<"$ROOT/losetup.err")"
  else
    LOOPS+=("$LOOP")
    if ntfs-3g "$LOOP" disk 2>"$ROOT/mount.err"; then
      MOUNTS+=("$CASE_DIR/disk")
    else
      NTFS_WHY="ntfs-3g refused: $(<"$ROOT/mount.err")"
    fi
  fi
fi
NTFS_CASES=("copy Report.bin REPORT.bin makes a second file"
            "decode outfile.bbb beside OutFile.bbb makes a second file")
if [[ -n $NTFS_WHY ]]; then
  for c in "${NTFS_CASES[@]}"; do skip "ntfs: $c" "$NTFS_WHY"; done
else
  random_file input 3000
  "$BENCH" encode input >/dev/null 2>&1 && mv OutFile.bbb text.bbb || die "encode of input failed"
  mkdir disk/share && random_file disk/share/Report.bin 3000
  within disk/share run copy Report.bin REPORT.bin
  expect "ntfs: ${NTFS_CASES[0]}" succeeds and holds disk/share/REPORT.bin disk/share/Report.bin \
    and names_are disk/share Report.bin REPORT.bin
  cp text.bbb disk/share/OutFile.bbb
  within disk/share run decode outfile.bbb
  expect "ntfs: ${NTFS_CASES[1]}" succeeds and holds disk/share/outfile.bbb input \
    and holds disk/share/OutFile.bbb text.bbb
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

# Two sshfs mounts of one folder act as two machines, whose holds (flock) do not reach each
# other. A long encode through the first, and a short one that succeeds through the second
# meanwhile: the second's cleaning must not take the first's live hidden file, and the name
# ends with one complete text.
enter two-clients
CLIENTS_WHY=${FUSE_WHY:-$(mount_why sshfs strace chattr)}
[[ -z $CLIENTS_WHY && ! -x /usr/lib/openssh/sftp-server ]] &&
  CLIENTS_WHY="no /usr/lib/openssh/sftp-server (package openssh-sftp-server)"
if [[ -z $CLIENTS_WHY ]]; then
  mkdir remote first second
  printf '#!/bin/sh\nexec /usr/lib/openssh/sftp-server\n' >sftp-server && chmod +x sftp-server
  for client in first second; do
    if timeout 20 sshfs -o ssh_command="$CASE_DIR/sftp-server" "localhost:$CASE_DIR/remote" \
         "$client" 2>"$ROOT/mount.err"; then
      MOUNTS+=("$CASE_DIR/$client")
    else
      CLIENTS_WHY="sshfs refused: $(<"$ROOT/mount.err")"
      break
    fi
  done
fi
CLIENTS_CASES=("a short encode through one while a long one runs through the other"
               "a commit whose hidden file another machine removed fails and keeps the old text"
               "a short encode through a machine a day ahead leaves the long one's hidden file"
               "a commit whose rename the server refuses keeps the old text")
if [[ -n $CLIENTS_WHY ]]; then
  for c in "${CLIENTS_CASES[@]}"; do skip "two clients: $c" "$CLIENTS_WHY"; done
else
  random_file long 6000000
  random_file short 3000
  "$BENCH" encode long >/dev/null 2>&1 && mv OutFile.bbb long.bbb || die "encode of long failed"
  "$BENCH" encode short >/dev/null 2>&1 && mv OutFile.bbb short.bbb || die "encode failed"
  printf earlier >remote/OutFile.bbb && printf earlier >earlier
  # start_long: the long one through the first client in the background (LONG_RUN its pid), its
  # writes slowed to a few seconds in all (a sanitizer build's leak check cannot work under
  # strace); back once its hidden file is there. end_long: RC and ERR of its end.
  start_long() {
    (cd first && ASAN_OPTIONS=detect_leaks=0 exec timeout 60 strace -qq -f -o /dev/null \
       -e trace=write -e inject=write:delay_enter=100000 "$BENCH" encode "$CASE_DIR/long" \
       >"$ROOT/first.out" 2>"$ROOT/first.err") &
    LONG_RUN=$!
    local tries
    for ((tries = 0; tries < 1000; tries++)); do
      compgen -G "remote/.OutFile.bbb.*.part" >/dev/null && break
      sleep 0.01
    done
  }
  end_long() {
    wait "$LONG_RUN"
    RC=$? ERR=$(<"$ROOT/first.err")
  }
  start_long
  within second run encode "$CASE_DIR/short"
  short_rc=$RC short_err=$ERR
  end_long
  # Both succeeded, the long one last; or the long one failed and said so, and the short one's
  # text stays.
  one_text() {
    if [[ $short_rc -ne 0 ]]; then echo "the short one failed: $short_rc, $short_err"
    elif [[ $RC -eq 0 ]]; then holds remote/OutFile.bbb long.bbb
    elif [[ -z $ERR ]]; then echo "the long one failed with no message (exit status $RC)"
    else holds remote/OutFile.bbb short.bbb
    fi
  }
  expect "two clients: ${CLIENTS_CASES[0]}" one_text and exit_status 0
  # Another machine's mistake, as the cleaning once was: the long one's hidden file removed on
  # the server. Its commit fails, says so, and the earlier text stays under the name.
  printf earlier >remote/OutFile.bbb
  start_long
  rm -f remote/.OutFile.bbb.*.part
  end_long
  expect "two clients: ${CLIENTS_CASES[1]}" fails_with "$OUTFILE_CREATE_FAILED" \
    and holds remote/OutFile.bbb earlier
  # The second machine's clock is 25 hours ahead (faketime; the file times stay the disk's): the
  # long one's hidden file, written a moment ago by the disk's clock, is no day old.
  name="two clients: ${CLIENTS_CASES[2]}"
  if ! command -v faketime >/dev/null; then
    skip "$name" "faketime is not installed (package faketime)"
  else
    printf earlier >remote/OutFile.bbb
    start_long
    within second run env NO_FAKE_STAT=1 ASAN_OPTIONS=verify_asan_link_order=0 \
      faketime -f +25h -- encode "$CASE_DIR/short"
    short_rc=$RC short_err=$ERR
    end_long
    expect "$name" one_text and exit_status 0
  fi
  # The server refuses the commit's last step: the hidden file, once written, made immutable
  # there. FUSE moves a name still open aside before a rename over it, so a failed rename lost
  # the old text with the hidden name; it must stay.
  name="two clients: ${CLIENTS_CASES[3]}"
  if ! { : >remote/probe && chattr +i remote/probe 2>/dev/null; }; then
    skip "$name" "the folder under sshfs takes no immutable files"
  else
    chattr -i remote/probe && rm -f remote/probe
    printf earlier >remote/OutFile.bbb
    : >"$ROOT/trace"
    (cd first && ASAN_OPTIONS=detect_leaks=0 exec strace -qq -f -o "$ROOT/trace" \
       -e trace=fdatasync -e inject=fdatasync:delay_enter=1000000 "$BENCH" encode \
       "$CASE_DIR/short" >"$ROOT/first.out" 2>"$ROOT/first.err") &
    LONG_RUN=$!
    for ((tries = 0; tries < 500; tries++)); do
      grep -q 'fdatasync(' "$ROOT/trace" && break
      sleep 0.01
    done
    chattr +i remote/.OutFile.bbb.*.part
    end_long
    chattr -i remote/.OutFile.bbb.*.part && rm -f remote/.OutFile.bbb.*.part
    expect "$name" fails_with "$OUTFILE_CREATE_FAILED" and holds remote/OutFile.bbb earlier
  fi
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
