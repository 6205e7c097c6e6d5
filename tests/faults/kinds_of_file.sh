# shellcheck shell=bash
# Directories, FIFOs, missing files, a block device and pseudo-files. A section of run_faults.sh.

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
expect "missing: encode input" fails_with 'Unable to open file "absent"' and unchanged . \
  and says_why "$CASE_DIR/absent" "No such file or directory"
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

# --- other processes' descriptors ---------------------------------------------------------

# Another process's descriptor names its file through /proc: a live one is written, but the
# link text of a deleted file ("… (deleted)") is no path, and never becomes a new file.
enter descriptors
random_file input 1000
"$BENCH" encode input >/dev/null 2>&1 || die "encode of input failed"
printf earlier >live && printf earlier >gone
(exec 3<>live 4<>gone && rm gone && exec sleep 300) &
HOLDERS+=($!)
holder=$!
for ((tries = 0; tries < 500; tries++)); do
  [[ ! -e gone && -L /proc/$holder/fd/4 ]] && break
  sleep 0.01
done
snapshot .
run decode "/proc/$holder/fd/4"
expect "descriptors: decode into another process's deleted file is refused" \
  fails_with "Unable to create file \"/proc/$holder/fd/4\"" and unchanged .
run decode "/proc/$holder/fd/3"
expect "descriptors: decode into another process's live file writes it" succeeds \
  and holds live input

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
