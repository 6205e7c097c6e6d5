#!/usr/bin/env bash
# The command line of the program: what each asks prints, on which stream, and the exit
# status. None of them may need a display, so each runs without one.
#   tests/command_line.sh BINARY VERSION
set -uo pipefail
[ $# -eq 2 ] || { echo "usage: $0 BINARY VERSION" >&2; exit 2; }
binary=$(realpath -e "$1") || exit 2
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

help="Справка: mime64 --help"
no_display="mime64: программе нужен графический сеанс \(DISPLAY или WAYLAND_DISPLAY\)"
# NAME | ARGUMENTS | DISPLAY | STATUS | STDOUT (an extended regular expression over the whole
# output, less its last line break; "" for none) | STDERR (the same)
cases=(
  "help|--help||0|^Использование: .*mime64 \[параметры\]"$'\n'".*-h, --help .*-v, --version |"
  "short help|-h||0|^Использование: |"
  "version|--version||0|^mime64 $version$|"
  "short version|-v||0|^mime64 $version$|"
  "unknown option|--frobnicate||2||^mime64: Неизвестный параметр «frobnicate»\. $help$"
  "argument|file.txt||2||^mime64: Лишний аргумент «file.txt»\. $help$"
  "no display|||1||^$no_display$"
  "display that cannot be reached||:4093|1||$no_display$"
)

# matches FILE PATTERN: whether the file holds what PATTERN matches, or nothing when it is "".
matches() {
  if [ -z "$2" ]; then [ ! -s "$1" ]; else [[ "$(cat "$1")" =~ $2 ]]; fi
}

for entry in "${cases[@]}"; do
  IFS='|' read -r -d '' name arguments display status out err <<<"$entry" || true
  err=${err%$'\n'}
  # shellcheck disable=SC2086 # the arguments are words
  (cd "$work" && exec env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY="$display" \
    "$binary" $arguments) >"$work/out" 2>"$work/err"
  actual=$?
  problems=()
  [ "$actual" -eq "$status" ] || problems+=("exit status $actual, not $status")
  matches "$work/out" "$out" || problems+=("standard output does not match ${out:-nothing}")
  matches "$work/err" "$err" || problems+=("standard error does not match ${err:-nothing}")
  # "One line" and no window: nothing may have been left in the working directory.
  [ "$name" = "display that cannot be reached" ] || [ "$(wc -l <"$work/err")" -le 1 ] ||
    problems+=("more than one line on standard error")
  [ -z "$(ls -A "$work" | grep -vx -e out -e err)" ] || problems+=("files left behind")
  if [ ${#problems[@]} -eq 0 ]; then
    echo "PASS $name"
  else
    echo "FAIL $name"
    printf '    %s\n' "${problems[@]}"
    sed 's/^/    stdout: /' "$work/out"
    sed 's/^/    stderr: /' "$work/err"
    failed=$((failed + 1))
  fi
done
[ "$failed" -eq 0 ]
