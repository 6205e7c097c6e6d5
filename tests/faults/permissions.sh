# shellcheck shell=bash
# Permission denied, and files another process holds. A section of run_faults.sh.

# --- permission denied ----------------------------------------------------------------------

enter permission
if [[ $IS_ROOT -eq 0 ]]; then
  PERM_WHY="changing to another user needs root"
elif ! setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$BENCH"; then
  PERM_WHY="the unprivileged user may not run $BENCH"
else
  PERM_WHY=
fi
# Each as the unprivileged user. A folder it runs in (which stays as it was) | command | message
# | the file in that folder that the reason, "Permission denied", names.
PERM_CASES=(
  "encode unreadable input|open|encode secret|Unable to open file \"secret\"|secret"
  "encode unwritable folder|closed|encode input|$OUTFILE_CREATE_FAILED|OutFile.bbb"
  "decode unreadable OutFile.bbb|open|decode out|$OUTFILE_OPEN_FAILED|OutFile.bbb"
  "decode unwritable folder|closed|decode out|Unable to create file \"out\"|out"
  "copy unreadable source|open|copy secret copy|Unable to open file \"secret\"|secret"
  "copy unwritable folder|closed|copy input copy|Unable to create file \"copy\"|copy"
  "random unwritable folder|closed|random 512|Unable to create file \"TestFile.rnd\"|TestFile.rnd"
)
# A file the user may write, in a folder where it may make none, is written in place. Each
# earlier content is longer than the new one, so that it must be cut, too. A case | the folder
# it runs in | command | a check of the file written in place, which it names first.
IN_PLACE_CASES=(
  "encode|shared|encode ../closed/input|holds shared/OutFile.bbb closed/OutFile.bbb"
  "decode|closed|decode ../shared/out|holds shared/out closed/input"
  "copy|shared|copy ../closed/input copy|holds shared/copy closed/input"
  "random|shared|random 512|size_is shared/TestFile.rnd 512"
)
if [[ -z $PERM_WHY ]]; then
  NOBODY=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  mkdir open closed shared
  chmod 777 open             # anyone may create files here
  chmod 755 closed shared    # only root may
  random_file open/secret 100 && chmod 600 open/secret
  random_file closed/input 100 && chmod 644 closed/input
  "$BENCH" encode closed/input >/dev/null 2>&1 || die "encode of closed/input failed"
  cp OutFile.bbb closed/ && mv OutFile.bbb open/ && chmod 600 open/OutFile.bbb
  for file in OutFile.bbb out copy TestFile.rnd; do
    random_file "shared/$file" 5000 && chmod 666 "shared/$file"
  done
fi
for row in "${PERM_CASES[@]}"; do
  IFS='|' read -r what dir command message file <<<"$row"
  if [[ -n $PERM_WHY ]]; then skip "permission: $what" "$PERM_WHY"; continue; fi
  read -ra words <<<"$command"
  snapshot "$dir"
  within "$dir" run "${NOBODY[@]}" -- "${words[@]}"
  expect "permission: $what" fails_with "$message" and unchanged "$dir" \
    and says_why "$CASE_DIR/$dir/$file" "Permission denied"
done
for row in "${IN_PLACE_CASES[@]}"; do
  IFS='|' read -r what dir command check <<<"$row"
  name="permission: $what in place, in a folder the user may not write to"
  if [[ -n $PERM_WHY ]]; then skip "$name" "$PERM_WHY"; continue; fi
  read -ra words <<<"$command"
  read -ra checks <<<"$check"
  file=${checks[1]}
  snapshot "${file%/*}"
  within "$dir" run "${NOBODY[@]}" -- "${words[@]}"
  expect "$name" succeeds and "${checks[@]}" and unchanged "${file%/*}" "${file##*/}"
done

# In a folder with the sticky bit, as /tmp, another user may plant an empty file that anyone
# can write under the name the victim's command writes: it would hand the victim's content to
# that user. It is never an output, for the fixed names and chosen ones, for root too.
if [[ -z $PERM_WHY ]]; then
  mkdir sticky && chmod 1777 sticky
  cp closed/OutFile.bbb sticky/text.bbb
  for file in OutFile.bbb TestFile.rnd out copy; do
    : >"sticky/$file" && chmod 666 "sticky/$file" && chown 65533:65533 "sticky/$file"
  done
fi
STICKY_CASES=(
  "encode|encode ../closed/input|$OUTFILE_CREATE_FAILED"
  "random|random 512|Unable to create file \"TestFile.rnd\""
  "decode|decode out|Unable to create file \"out\""
  "copy|copy ../closed/input copy|Unable to create file \"copy\""
)
for row in "${STICKY_CASES[@]}"; do
  IFS='|' read -r what command message <<<"$row"
  read -ra words <<<"$command"
  for victim in nobody root; do
    name="permission: $what refuses another user's planted file in a sticky folder, as $victim"
    if [[ -n $PERM_WHY ]]; then skip "$name" "$PERM_WHY"; continue; fi
    [[ $what == decode ]] && cp sticky/text.bbb sticky/OutFile.bbb
    prefix=()
    [[ $victim == nobody ]] && prefix=("${NOBODY[@]}" --)
    snapshot sticky
    within sticky run "${prefix[@]}" "${words[@]}"
    expect "$name" fails_with "$message" and unchanged sticky
    [[ $what == decode ]] && : >sticky/OutFile.bbb
  done
done

# Another user's symbolic link planted in a world-writable sticky folder is never followed for
# a name the user chose, live or dangling, at any step of a chain, whatever the kernel's
# fs.protected_symlinks says: it would redirect the victim's output into the victim's own
# files. The user's own link there is followed as anywhere.
if [[ -z $PERM_WHY ]]; then
  mkdir planted planted/home && chmod 1777 planted
  cp closed/OutFile.bbb planted/OutFile.bbb
  printf notes >planted/home/notes && printf mine >planted/home/mine
  ln -s home/notes planted/report.bin && ln -s home/authorized_keys planted/keys
  ln -s report.bin planted/chain
  chown -h 65533:65533 planted/report.bin planted/keys
  ln -s home/mine planted/own
fi
PLANTED_CASES=(
  "decode through a planted link to a file|decode report.bin|report.bin"
  "copy through a planted dangling link|copy ../closed/input keys|keys"
  "decode through the user's link to a planted one|decode chain|chain"
)
for row in "${PLANTED_CASES[@]}"; do
  IFS='|' read -r what command output <<<"$row"
  read -ra words <<<"$command"
  name="permission: $what in a sticky folder is refused"
  if [[ -n $PERM_WHY ]]; then skip "$name" "$PERM_WHY"; continue; fi
  snapshot planted
  within planted run "${words[@]}"
  expect "$name" fails_with "Unable to create file \"$output\"" and unchanged planted
done
if [[ -n $PERM_WHY ]]; then
  skip "permission: the user's own link in a sticky folder is followed" "$PERM_WHY"
else
  within planted run decode own
  expect "permission: the user's own link in a sticky folder is followed" succeeds \
    and holds planted/home/mine closed/input
fi

# A team's folder: mode 1770, root's and a group's that both members are in, not
# world-writable. A teammate's link planted under the name the victim decodes into, or a
# teammate's file under the name the victim copies to, is refused there as in /tmp: the link
# would redirect the output into the victim's notes, the file hand the content to its owner.
TEAM=65530
MEMBER=(setpriv --reuid=65534 --regid=65534 --groups="$TEAM")
if [[ -z $PERM_WHY ]]; then
  mkdir team victim && chown "root:$TEAM" team && chmod 1770 team
  printf notes >victim/notes && chown -R 65534:65534 victim
  cp closed/OutFile.bbb team/OutFile.bbb
  ln -s ../victim/notes team/report.bin && chown -h "65533:$TEAM" team/report.bin
  : >team/plain.bin && chmod 666 team/plain.bin && chown "65533:$TEAM" team/plain.bin
fi
TEAM_CASES=("decode through a teammate's link|decode report.bin|report.bin"
            "copy onto a teammate's file|copy ../closed/input plain.bin|plain.bin")
for row in "${TEAM_CASES[@]}"; do
  IFS='|' read -r what command output <<<"$row"
  read -ra words <<<"$command"
  name="permission: $what in a team's sticky folder (1770) is refused"
  if [[ -n $PERM_WHY ]]; then skip "$name" "$PERM_WHY"; continue; fi
  snapshot team victim
  within team run "${MEMBER[@]}" -- "${words[@]}"
  expect "$name" fails_with "Unable to create file \"$output\"" and unchanged team \
    and unchanged victim
done

# --- held files -----------------------------------------------------------------------------

enter held
random_file input 1000
"$BENCH" encode input >/dev/null 2>&1 || die "encode of input failed"
snapshot .
# The command holds its own input: encoding "OutFile.bbb" into itself cannot create it.
run encode OutFile.bbb
expect "held: encode OutFile.bbb into itself" fails_with "$OUTFILE_CREATE_FAILED" and unchanged .
run decode OutFile.bbb
expect "held: decode into OutFile.bbb itself" fails_with "$OUTFILE_CREATE_FAILED" and unchanged .
run copy input input
expect "held: copy onto itself" fails_with 'Unable to create file "input"' and unchanged .

hold OutFile.bbb
run encode input
expect "held: encode while OutFile.bbb is held" fails_with "$OUTFILE_CREATE_FAILED" and unchanged .
run decode out
expect "held: decode while OutFile.bbb is held" fails_with "$OUTFILE_OPEN_FAILED" and unchanged .

random_file out 77 && hold out
random_file other 55
mkdir decode && cp OutFile.bbb decode/ && random_file decode/out 66
hold decode/out
random_file TestFile.rnd 99 && hold TestFile.rnd
snapshot .
run copy other out
expect "held: copy onto a held destination" fails_with 'Unable to create file "out"' and unchanged .
within decode run decode out
expect "held: decode into a held output" fails_with 'Unable to create file "out"' and unchanged .
run copy out copy
expect "held: copy from a held source" fails_with 'Unable to open file "out"' and unchanged .
run random 512
expect "held: random while TestFile.rnd is held" fails_with 'Unable to create file "TestFile.rnd"' \
  and unchanged .
