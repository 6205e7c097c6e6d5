# shellcheck shell=bash
# Replaced outputs: their permission bits, links, and a signal during the last flush. A section
# of run_faults.sh.

# --- replaced outputs: permission bits, links -----------------------------------------------

enter replaced
random_file input 1000
"$BENCH" encode input >/dev/null 2>&1 || die "encode of input failed"
cp OutFile.bbb text.bbb
mkdir elsewhere
printf earlier >elsewhere/file
# The file each command writes | the command | what the file must then hold.
OUTPUTS=(
  "OutFile.bbb|encode input|holds OutFile.bbb text.bbb"
  "out|decode out|holds out input"
  "copy|copy input copy|holds copy input"
  "TestFile.rnd|random 512|is_file TestFile.rnd and size_is TestFile.rnd 512"
)
for row in "${OUTPUTS[@]}"; do
  IFS='|' read -r output command check <<<"$row"
  read -ra words <<<"$command"
  read -ra checks <<<"$check"
  cp text.bbb OutFile.bbb  # decode's input, whatever the rows before left there
  # A new file gets 0644 under the suite's umask: 0640 must come from the file replaced.
  printf earlier >"$output" && chmod 640 "$output"
  snapshot .
  run "${words[@]}"
  expect "replaced: $output keeps mode 0640" succeeds and "${checks[@]}" \
    and mode_is "$output" 640 and unchanged . "$output"
  rm -f "$output"
  # A link planted under a name of the program's own is replaced by the new file and never
  # written through, whether it leads to a file or to nothing.
  if [[ $output == OutFile.bbb || $output == TestFile.rnd ]]; then
    for target in file nothing; do
      cp text.bbb OutFile.bbb
      ln -sf "elsewhere/$target" "$output"
      snapshot .
      run "${words[@]}"
      [[ $target == file ]] && to="a file" || to=nothing
      expect "replaced: $output that links to $to" succeeds and "${checks[@]}" \
        and unchanged . "$output"
      rm -f "$output"
    done
  fi
done
# A name the user chose is followed, as an editor saves through a link: the file it leads to
# gets the content, and the link stays.
cp text.bbb OutFile.bbb
ln -s elsewhere/file link
for command in "decode link" "copy input link"; do
  read -ra words <<<"$command"
  printf earlier >elsewhere/file
  snapshot .
  run "${words[@]}"
  expect "replaced: ${words[0]} through a link" succeeds and holds elsewhere/file input \
    and unchanged . elsewhere/file
done

# The set-user-ID bit stays only where writing the file in place would keep it: for a writer
# with CAP_FSETID, as the kernel does. Without it, an empty result (which no write clears)
# must lose the bit too.
enter set-id
random_file input 1000
"$BENCH" encode input >/dev/null 2>&1 && mv OutFile.bbb text.bbb || die "encode of input failed"
SETID_WHY=
[[ $IS_ROOT -eq 1 ]] || SETID_WHY="files of mode 4755 and dropped capabilities need root"
NO_FSETID=(setpriv --inh-caps=-fsetid --bounding-set=-fsetid)
# A case | the capabilities' prefix | command | the file | its mode afterwards.
SETID_CASES=(
  "encode as root|-|encode input|OutFile.bbb|4755"
  "an empty random without CAP_FSETID|${NO_FSETID[*]}|random 0|TestFile.rnd|755"
  "encode without CAP_FSETID|${NO_FSETID[*]}|encode input|OutFile.bbb|755"
)
for row in "${SETID_CASES[@]}"; do
  IFS='|' read -r what prefix command output mode <<<"$row"
  name="set-id: $what over a file of mode 4755 gives $mode"
  if [[ -n $SETID_WHY ]]; then skip "$name" "$SETID_WHY"; continue; fi
  read -ra words <<<"$command"
  read -ra caps <<<"$prefix"
  [[ $prefix == - ]] && caps=() || caps+=(--)
  printf earlier >"$output" && chmod 4755 "$output"
  run "${caps[@]}" "${words[@]}"
  expect "$name" succeeds and mode_is "$output" "$mode"
  rm -f "$output"
done

# --- a signal during the last flush ---------------------------------------------------------

# SIGTERM while the new file is written to the disk (held there by strace's delay of fdatasync)
# cancels: the earlier output stays, and the process ends by the signal. (A sanitizer build's
# leak check cannot work under strace.)
enter last-flush
random_file input 3000
name="last flush: SIGTERM inside the final fdatasync leaves the earlier output"
if ! strace -qq -o /dev/null true 2>/dev/null; then
  skip "$name" "strace is missing or may not trace here"
else
  printf earlier >OutFile.bbb
  snapshot .
  : >"$ROOT/trace"
  ASAN_OPTIONS=detect_leaks=0 strace -qq -f -o "$ROOT/trace" -e trace=fdatasync \
    -e inject=fdatasync:delay_enter=1500000 "$BENCH" encode input >"$ROOT/stdout" 2>"$ROOT/stderr" &
  tracer=$!
  # The harness, once it is in the delayed call: strace writes the call's start at its entry.
  pid=
  for ((tries = 0; tries < 500; tries++)); do
    grep -q 'fdatasync(' "$ROOT/trace" && pid=$(pgrep -P "$tracer" -x mime64-bench) && break
    sleep 0.01
  done
  [[ -n $pid ]] && kill -TERM "$pid"
  wait "$tracer"
  RC=$? ERR=$(<"$ROOT/stderr")
  expect "$name" killed_by TERM and unchanged .
fi
