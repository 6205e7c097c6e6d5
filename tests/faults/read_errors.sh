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
