# shellcheck shell=bash
# Read errors. A section of run_faults.sh.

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

# An input written while a command reads it gave parts of two contents, or one not yet whole:
# the command fails as at a read error, and the earlier output stays. The input's reads are
# slowed, and after the first it is rewritten in place (6 MB of 'A' with 'B', as a save in
# place writes), or it grows. A case | the file written | how | the command.
CHANGED_CASES=(
  "encode of an input rewritten while it is read|input|rewrite|encode input"
  "copy of an input rewritten while it is read|input|rewrite|copy input out"
  "decode of an OutFile.bbb rewritten while it is read|OutFile.bbb|rewrite|decode out"
  "copy of an input that grows while it is read|input|grow|copy input out"
)
enter changed-input
if [[ -z $EIO_WHY ]]; then
  head -c 6000000 /dev/zero | tr '\0' B >input.new
  "$BENCH" encode input.new >/dev/null 2>&1 && mv OutFile.bbb OutFile.bbb.new || die "encode failed"
fi
for row in "${CHANGED_CASES[@]}"; do
  IFS='|' read -r what file how command <<<"$row"
  name="changed input: $what fails"
  if [[ -n $EIO_WHY ]]; then skip "$name" "$EIO_WHY"; continue; fi
  read -ra words <<<"$command"
  head -c 6000000 /dev/zero | tr '\0' A >input
  "$BENCH" encode input >/dev/null 2>&1 || die "encode of input failed"
  [[ $file == input ]] && printf keep >OutFile.bbb
  printf keep >out && snapshot .
  : >"$ROOT/trace"
  env ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o "$ROOT/trace" -e trace=read \
    -e inject=read:delay_enter=50000 -P "$CASE_DIR/$file" "$BENCH" "${words[@]}" \
    >"$ROOT/stdout" 2>"$ROOT/stderr" &
  traced=$!
  for ((tries = 0; tries < 500; tries++)); do
    [[ $(grep -c 'read(' "$ROOT/trace") -ge 2 ]] && break
    sleep 0.01
  done
  if [[ $how == grow ]]; then printf more >>"$file"; else cat "$file.new" 1<>"$file"; fi
  wait "$traced"
  RC=$? ERR=$(<"$ROOT/stderr")
  expect "$name" fails_with "$READ_ERROR" and unchanged . "$file"
done
