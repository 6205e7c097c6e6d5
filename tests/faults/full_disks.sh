# shellcheck shell=bash
# Full disks (/dev/full, a tiny tmpfs) and a file size limit. A section of run_faults.sh.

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
expect "full-disk /dev/full: decode" fails_with "$WRITE_ERROR" \
  and says_why "$CASE_DIR/out" "No space left on device"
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

# A sparse input of 1 TiB, whose text or copy the full disk refuses from its first byte: the
# command stops there, within a second or two, not at the input's end minutes later.
if [[ -z $TINY_WHY ]] && ! truncate -s 1T huge 2>/dev/null; then
  TINY_WHY="this file system holds no sparse file of 1 TiB"
fi
LONG_CASES=(
  "encode|tiny|OutFile.bbb|encode ../huge"
  "copy|.|out|copy huge tiny/out"
)
limit_was=$RUN_LIMIT
RUN_LIMIT=3
for row in "${LONG_CASES[@]}"; do
  IFS='|' read -r what dir output command <<<"$row"
  read -ra words <<<"$command"
  name="full-disk tmpfs: $what of a 1 TiB input over an earlier output"
  if [[ -n $TINY_WHY ]]; then skip "$name" "$TINY_WHY"; continue; fi
  find tiny -mindepth 1 -delete
  printf earlier >"tiny/$output"
  dd if=/dev/zero of=tiny/filler bs=4k 2>/dev/null
  snapshot tiny
  within "$dir" run "${words[@]}"
  expect "$name" fails_with "$WRITE_ERROR" and unchanged tiny
done
RUN_LIMIT=$limit_was
rm -f huge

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
