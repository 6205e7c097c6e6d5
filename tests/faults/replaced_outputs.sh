# shellcheck shell=bash
# Replaced outputs: their permission bits, and links. A section of run_faults.sh.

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
