# shellcheck shell=bash
# Shared folders, ACLs and extended attributes, long names, descriptors. A section of run_faults.sh.

# --- shared folders, ACLs and extended attributes, long names, descriptors -----------------

enter attributes
random_file input 3000
"$BENCH" encode input >/dev/null 2>&1 || die "encode of input failed"
cp OutFile.bbb text.bbb
# What a replaced file had stays: a named user's entry and the mask of its ACL (the mask must
# not become the group's bits), and its extended attributes.
if [[ $IS_ROOT -eq 0 ]] || ! command -v setfacl >/dev/null || ! command -v setfattr >/dev/null; then
  ATTR_WHY="needs root and setfacl, setfattr (packages acl, attr)"
else
  printf earlier >probe
  if ! setfacl -m u:65534:rw probe 2>/dev/null || ! setfattr -n user.probe -v 1 probe 2>/dev/null
  then
    ATTR_WHY="this file system takes no ACLs or user attributes"
  else
    ATTR_WHY=
  fi
  rm -f probe
fi
# keeps_attributes FILE: FILE has the ACL and attributes it had before the last run.
keeps_attributes() {
  [[ $(getfacl -cp "$1" 2>&1) == "$(<"$ROOT/acl")" ]] || echo "$1 lost its ACL: $(getfacl -cp "$1")"
  [[ $(getfattr -d "$1" 2>&1) == "$(<"$ROOT/xattrs")" ]] || echo "$1 lost its extended attributes"
}
ATTRIBUTE_CASES=("OutFile.bbb|encode input|holds OutFile.bbb text.bbb"
                 "copy|copy input copy|holds copy input")
for row in "${ATTRIBUTE_CASES[@]}"; do
  IFS='|' read -r output command check <<<"$row"
  read -ra words <<<"$command"
  read -ra checks <<<"$check"
  name="attributes: ${words[0]} over a file with an ACL and extended attributes keeps them"
  if [[ -n $ATTR_WHY ]]; then skip "$name" "$ATTR_WHY"; continue; fi
  printf earlier >"$output" && chmod 640 "$output"
  setfacl -m u:65534:rw,g::r,m::rw "$output" && setfattr -n user.origin -v camera "$output"
  getfacl -cp "$output" >"$ROOT/acl" && getfattr -d "$output" >"$ROOT/xattrs"
  run "${words[@]}"
  expect "$name" succeeds and "${checks[@]}" and keeps_attributes "$output"
done

# A folder's default ACL is for new files: a replaced file that had no ACL gets none (the user
# it names must not gain access), and one that had an ACL keeps exactly its own.
enter default-acl
random_file input 3000
mkdir shared
# no_acl FILE: FILE has no ACL beyond its permission bits.
no_acl() { [[ -z $(getfacl -cps "$1" 2>&1) ]] || echo "$1 has an ACL: $(getfacl -cps "$1")"; }
names_user() { getfacl -cpn "$1" | grep -q "^user:$2:" || echo "$1 has no entry for user $2"; }
DEFAULT_ACL_CASES=("encode over a file of mode 640 without an ACL|OutFile.bbb|encode ../input"
                   "copy over a file of mode 640 without an ACL|copy|copy ../input copy")
for row in "${DEFAULT_ACL_CASES[@]}"; do
  IFS='|' read -r what output command <<<"$row"
  name="default ACL: $what gets none"
  if [[ -n $ATTR_WHY ]]; then skip "$name" "$ATTR_WHY"; continue; fi
  read -ra words <<<"$command"
  setfacl -d -m u:65534:rw shared
  printf earlier >"shared/$output" && setfacl -b "shared/$output" && chmod 640 "shared/$output"
  within shared run "${words[@]}"
  expect "$name" succeeds and no_acl "shared/$output" and mode_is "shared/$output" 640
  rm -f "shared/$output"
done
name="default ACL: a new file gets the folder's default ACL"
if [[ -n $ATTR_WHY ]]; then
  skip "$name" "$ATTR_WHY"
else
  within shared run copy ../input fresh
  expect "$name" succeeds and names_user shared/fresh 65534
fi

# A file capability belongs to the content it was given for: the new content never has it,
# even where no write removes it (an empty result).
enter capability
no_capability() { [[ -z $(getcap "$1") ]] || echo "$1 keeps a capability: $(getcap "$1")"; }
random_file input 3000
: >empty
CAPABILITY_CASES=("encode|OutFile.bbb|encode input" "random 0|TestFile.rnd|random 0"
                  "copy of an empty file|copy|copy empty copy")
if [[ $IS_ROOT -eq 0 ]] || ! command -v setcap >/dev/null; then
  CAP_WHY="needs root and setcap, getcap (package libcap2-bin)"
else
  : >probe
  setcap cap_net_raw=ep probe 2>/dev/null && CAP_WHY= ||
    CAP_WHY="this file system takes no file capabilities"
  rm -f probe
fi
for row in "${CAPABILITY_CASES[@]}"; do
  IFS='|' read -r what output command <<<"$row"
  name="capability: $what over a file with cap_net_raw=ep leaves none"
  if [[ -n $CAP_WHY ]]; then skip "$name" "$CAP_WHY"; continue; fi
  read -ra words <<<"$command"
  printf earlier >"$output" && setcap cap_net_raw=ep "$output"
  run "${words[@]}"
  expect "$name" succeeds and no_capability "$output"
  rm -f "$output"
done

enter names
random_file input 3000
# Names up to the longest ext4 takes, in one-byte and two-byte letters: an existing file of the
# name is replaced, whatever the length of the temporary name beside it.
for shape in "x 238" "x 255" "ж 127" "ж 127 x"; do
  read -r letter count tail <<<"$shape"
  long=$(printf "$letter%.0s" $(seq "$count"))$tail
  printf earlier >"$long"
  snapshot .
  run copy input "$long"
  expect "names: copy over a name of $(printf %s "$long" | wc -c) bytes of $letter" succeeds \
    and holds "$long" input and unchanged . "$long"
  rm -f -- "$long"
done

# A path of 4,090 bytes, within PATH_MAX but not with a hidden name beside it: what can be made
# can be replaced, all steps being relative to the folder.
deep=$(printf "$(printf 'd%.0s' {1..199})/%.0s" {1..20})$(printf 'f%.0s' {1..90})
mkdir -p "${deep%/*}"
"$BENCH" encode input >/dev/null 2>&1 || die "encode of input failed"
made() { [[ $first -eq 0 ]] || echo "making it failed (exit status $first)"; }
for command in "copy input" "decode"; do
  read -ra words <<<"$command"
  rm -f "$deep"
  run "${words[@]}" "$deep"
  first=$RC
  printf earlier >"$deep"
  run "${words[@]}" "$deep"
  expect "names: ${words[0]} makes and replaces a file at a path of ${#deep} bytes" \
    made and succeeds and holds "$deep" input and names_are "${deep%/*}" "${deep##*/}"
done
rm -rf "${deep%%/*}"

# A temporary that a killed process left (it was killed between link and rename, or the file
# system has no unnamed files) is removed by the next commit to the same target, unless a
# process holds it; names of another pattern stay.
for name in .OutFile.bbb.12345.part .OutFile.bbb.9.part .OutFile.bbb.77.part \
            .OutFile.bbb.1x.part .Other.1.part; do
  printf stale >"$name"
done
hold .OutFile.bbb.77.part
run encode input
expect "stale temporaries: encode removes those nobody holds" succeeds \
  and absent .OutFile.bbb.12345.part .OutFile.bbb.9.part \
  and present .OutFile.bbb.77.part .OutFile.bbb.1x.part .Other.1.part

# The name of an open descriptor is written through it, as a shell's redirection is: a log the
# output is appended to stays the same file, with its earlier lines.
"$BENCH" encode input >/dev/null 2>&1 || die "encode of input failed"
printf 'earlier lines\n' >log && cp log expected && cat input >>expected
inode=$(stat -c %i log)
"$BENCH" decode /dev/stdout >>log 2>"$ROOT/stderr"
RC=$? ERR=$(<"$ROOT/stderr")
expect "descriptors: decode /dev/stdout >> log appends" succeeds and holds log expected \
  and inode_is log "$inode"
# Copying a file onto the end of itself would never end: it is held, as any output is.
cp input kept
"$BENCH" copy input /dev/stdout >>input 2>"$ROOT/stderr"
RC=$? ERR=$(<"$ROOT/stderr")
expect "descriptors: copy input /dev/stdout >> input is refused" \
  fails_with 'Unable to create file "/dev/stdout"' and holds input kept

# An append-only folder takes new names but lets none be replaced or removed: replacing fails
# before any work, leaving nothing; a new file is made.
enter append-only
mkdir log
printf earlier >log/OutFile.bbb
random_file input 3000
if [[ $IS_ROOT -eq 0 ]]; then
  APPEND_WHY="chattr +a needs root"
elif ! chattr +a log 2>"$ROOT/chattr.err"; then
  APPEND_WHY="chattr +a refused: $(<"$ROOT/chattr.err")"
else
  APPEND_WHY=
fi
if [[ -n $APPEND_WHY ]]; then
  skip "append-only folder: encode over OutFile.bbb" "$APPEND_WHY"
  skip "append-only folder: a new copy" "$APPEND_WHY"
else
  snapshot log
  within log run encode ../input
  expect "append-only folder: encode over OutFile.bbb" fails_with "$OUTFILE_CREATE_FAILED" \
    and unchanged log
  within log run copy ../input copy
  expect "append-only folder: a new copy" succeeds and holds log/copy input \
    and names_are log OutFile.bbb copy
  chattr -a log
fi
