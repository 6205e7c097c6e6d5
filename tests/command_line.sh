#!/usr/bin/env bash
# The command line of the program: what each asks prints, on which stream, and the exit
# status. None of them may need a display, so each runs without one.
#   tests/command_line.sh BINARY VERSION [BUG_URL]
# BUG_URL is the address for bug reports that the build was given, if any: --help ends with it
# where there is one, and names none where there is not.
set -uo pipefail
[ $# -eq 2 ] || [ $# -eq 3 ] || { echo "usage: $0 BINARY VERSION [BUG_URL]" >&2; exit 2; }
binary=$(realpath -e "$1") || exit 2
version=$2
bug_url=${3-}
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

help="Справка: mime64 --help"
no_display="mime64: программе нужен графический сеанс \(DISPLAY или WAYLAND_DISPLAY\)"
# The last lines of --version: the copyright line of LICENSE, then the licence.
copyright=$(grep -m 1 '^Copyright (c) ' "$root/LICENSE" | sed 's/[()]/\\&/g')
licence="$copyright"$'\n'"Лицензия MIT: <https://opensource\.org/licenses/MIT>\."
licence+=$'\n'".*гарантий\.$"
bugs='Показать версию и выйти\.$'
if [ -n "$bug_url" ]; then
  bugs=$'\n'"Об ошибках сообщайте по адресу <$(sed 's/[][\.*^$(){}?+|/]/\\&/g' <<<"$bug_url")>\.$"
fi
# NAME | ARGUMENTS | DISPLAY | STATUS | STDOUT (an extended regular expression over the whole
# output, less its last line break; "" for none) | STDERR (the same)
cases=(
  "help|--help||0|^Использование: .*mime64 \[параметры\]"$'\n'".*OutFile\.bbb и TestFile\.rnd .*\
-h, --help .*-v, --version .*$bugs|"
  "short help|-h||0|^Использование: .*$bugs|"
  "version|--version||0|^mime64 $version"$'\n'"$licence|"
  "short version|-v||0|^mime64 $version"$'\n'"$licence|"
  "unknown option|--frobnicate||2||^mime64: Неизвестный параметр «frobnicate»\. $help$"
  "argument|file.txt||2||^mime64: Лишний аргумент «file.txt»\. $help$"
  "no display|||1||^$no_display$"
  "display that cannot be reached||:4093|1||$no_display$"
)

# matches FILE PATTERN: whether the file holds what PATTERN matches, or nothing when it is "".
matches() {
  if [ -z "$2" ]; then [ ! -s "$1" ]; else [[ "$(cat "$1")" =~ $2 ]]; fi
}

# verify NAME STATUS OUT ERR ACTUAL: the verdict on a run whose exit status was ACTUAL and whose
# output is in $work/out and $work/err. Only a display that cannot be reached may print Qt's
# lines before the program's one.
verify() {
  local name=$1 status=$2 out=$3 err=$4 actual=$5
  local problems=()
  [ "$actual" -eq "$status" ] || problems+=("exit status $actual, not $status")
  matches "$work/out" "$out" || problems+=("standard output does not match ${out:-nothing}")
  matches "$work/err" "$err" || problems+=("standard error does not match ${err:-nothing}")
  [ "$name" = "display that cannot be reached" ] || [ "$(wc -l <"$work/err")" -le 1 ] ||
    problems+=("more than one line on standard error")
  # No window: nothing may have been left in the working directory.
  [ -z "$(ls -A "$work" | grep -vx -e out -e err -e platforms)" ] || problems+=("files left behind")
  if [ ${#problems[@]} -eq 0 ]; then
    echo "PASS $name"
  else
    echo "FAIL $name"
    printf '    %s\n' "${problems[@]}"
    sed 's/^/    stdout: /' "$work/out"
    sed 's/^/    stderr: /' "$work/err"
    failed=$((failed + 1))
  fi
}

for entry in "${cases[@]}"; do
  IFS='|' read -r -d '' name arguments display status out err <<<"$entry" || true
  err=${err%$'\n'}
  # shellcheck disable=SC2086 # the arguments are words
  (cd "$work" && exec env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY="$display" \
    "$binary" $arguments) >"$work/out" 2>"$work/err"
  verify "$name" "$status" "$out" "$err" $?
done

# An answer that cannot be written, as to a full disk, fails with a message.
for arguments in --help --version; do
  "$binary" "$arguments" >/dev/full 2>"$work/err"
  actual=$?
  : >"$work/out"
  verify "$arguments to a full disk" 1 "" \
    "^mime64: не удалось записать в стандартный вывод: .+$" "$actual"
done

# A Wayland session without Qt's Wayland plugin, and no X11 to fall back to: one line says
# what is missing.
name="Wayland session without the Wayland plugin or DISPLAY"
mkdir "$work/platforms"
(cd "$work" && exec bash "$root/tests/without_wayland_plugin.sh" "$work/platforms" \
  env -u DISPLAY -u QT_QPA_PLATFORM WAYLAND_DISPLAY=wayland-9 "$binary") >"$work/out" 2>"$work/err"
status=$?
if [ "$status" -eq 77 ]; then
  echo "SKIP $name: $(cat "$work/err")"
else
  verify "$name" 1 "" "^mime64: нет модуля Qt для Wayland \(пакет qt6-wayland\), \
а X11 недоступен \(DISPLAY не задан\)$" "$status"
fi
[ "$failed" -eq 0 ]
