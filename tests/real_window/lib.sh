# shellcheck shell=bash disable=SC2034 # the names below are for the checks that source this
# What the real-window checks share: what the program shows, a private work folder, the
# processes started and their ending, the PASS and FAIL lines, bounded waits, and a D-Bus
# session for the accessibility bridge. Sourced by check.sh (X11) and wayland.sh.

# What the program shows: its caption, its menus, and the title of the encode command's dialog.
caption="  Кодирование MIME base64"
# What a screen reader says of the window: the caption without its leading spaces.
accessible_name="Кодирование MIME base64"
menu_bar_items=$'Файл\nВыход'
file_menu_items=$'Записать файл случайных байт\nКопируем, используя FileStream\nКодирую (base64)\nДекодирую'
encode_title="Выберите файл. Результат: OutFile.bbb"
# The limit of what the program may write, in KiB (ulimit -f): work that is not stopped fails
# instead of filling the disk. 8 GiB is more than the checks' long work writes in the seconds
# before it is stopped: a command stops at the first byte refused, so a lower limit would end
# the work, with an error box, before the check could cancel it.
written_at_most=8388608

work=$(mktemp -d)
# The processes the check started and has not yet waited for; ended in reverse order. app is
# the program's own.
started=()
app=
end_started() {
  local pid
  for pid in $app "${started[@]}"; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  app=
  started=()
}
cleanup() {
  end_started
  rm -rf "$work"
}
trap cleanup EXIT
failed=0

pass() { echo "PASS $1"; }
fail() {
  echo "FAIL $1"
  failed=$((failed + 1))
}
# check DESCRIPTION COMMAND...: passes when the command succeeds.
check() {
  local description=$1
  shift
  if "$@"; then pass "$description"; else fail "$description"; fi
}
# check_equal DESCRIPTION EXPECTED ACTUAL
check_equal() {
  if [ "$2" = "$3" ]; then
    pass "$1"
  else
    fail "$1"
    echo "    expected: ${2//$'\n'/ | }"
    echo "    actual:   ${3//$'\n'/ | }"
  fi
}
# left_beside FOLDER: its entries but OutFile.bbb (and ext4's lost+found), one a line.
left_beside() {
  find "$1" -mindepth 1 -maxdepth 1 -printf '%f\n' | grep -vxE 'OutFile\.bbb|lost\+found'
}
# The hidden name of a command's new file beside OutFile.bbb, as a pattern of grep -E.
hidden_outfile='\.OutFile\.bbb\.[0-9]+(-[0-9a-f]{16}-[0-9]+)?\.part'
# check_earlier_kept PREFIX FOLDER EARLIER [NAME]: FOLDER's OutFile.bbb still holds the bytes of
# the file EARLIER, and nothing but NAME is left beside it: the checks of work that was ended
# before its output was in place.
check_earlier_kept() {
  check "$1the earlier OutFile.bbb stays byte for byte" cmp -s "$3" "$2/OutFile.bbb"
  check_equal "$1no file is left beside it" "${4:-}" "$(left_beside "$2")"
}

# summary WHAT OUTDIR: the last line, and the exit status.
summary() {
  if [ "$failed" -eq 0 ]; then
    echo "PASS $1: every check passed; what it leaves is in $2"
  else
    echo "FAIL $1: $failed check(s) failed; what it leaves is in $2"
  fi
  [ "$failed" -eq 0 ]
}

# wait_for SECONDS COMMAND...: retries the command every 0.1 s until it succeeds.
wait_for() {
  local tries=$(($1 * 10))
  shift
  until "$@"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}
file_has_line() { [ -s "$1" ] && grep -q . "$1"; }

exited() { ! kill -0 "$app" 2>/dev/null; }
# Ends the program if it still runs; returns its exit status.
end_program() {
  local status
  kill "$app" 2>/dev/null
  wait "$app"
  status=$?
  app=
  return "$status"
}

# start_bus: a D-Bus session of our own (DBUS_SESSION_BUS_ADDRESS), on which the program's
# accessibility bridge shows its widgets. The services it starts (the accessibility bus) keep
# their sockets in a runtime folder of its own, so that no two checks meet there.
start_bus() {
  rm -f "$work/bus"
  local runtime
  runtime=$(mktemp -d "$work/bus-runtime.XXXX")
  XDG_RUNTIME_DIR=$runtime dbus-daemon --session --nofork --print-address=3 3>"$work/bus" >"$work/dbus.log" 2>&1 &
  started=($! "${started[@]}")
  wait_for 10 file_has_line "$work/bus" ||
    { fail "a D-Bus session starts"; cat "$work/dbus.log"; return 1; }
  DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/bus")
  export DBUS_SESSION_BUS_ADDRESS
}

# Names, in order, of the menu items LEVEL levels below the first object with ROLE and NAME
# in the accessibility tree $tree (accessible_tree.py's lines).
menu_items_below() {
  awk -F'\t' -v role="$1" -v name="$2" -v level="$3" '
    depth == "" && $2 == role && $3 == name { depth = $1; next }
    depth != "" && $1 <= depth { exit }
    depth != "" && $1 == depth + level && $2 == "menu item" { print $3 }' "$tree"
}

# Whether a rectangle X Y WIDTH HEIGHT of a screenshot holds more than a few colours, as drawn
# text does.
drawn() { [ "$(convert "$1" -crop "${4}x${5}+${2}+${3}" +repage -format %k info:)" -ge 10 ]; }

# lines_whole SHOT LINES: each of the LINES lines of text that the screenshot SHOT of a label
# holds, one under the other, is drawn whole. Qt centres a line too long for its label and cuts
# it at both ends, so that its ink reaches both edges; one that fits leaves a gap at one at
# least. Says which line is cut, and where its ink lies ("WIDTHxHEIGHT+X+Y").
lines_whole() {
  local width line ink ink_width ink_x whole=0
  width=$(identify -format %w "$1")
  convert "$1" -crop "1x$2@" +repage "$work/line-%d.png"
  for ((line = 0; line < $2; line++)); do
    ink=$(convert "$work/line-$line.png" -fuzz 10% -format '%@' info:)
    ink_width=${ink%%x*} ink_x=${ink#*+}
    ink_x=${ink_x%%+*}
    # Within a pixel: a cut may fall between two strokes.
    if [ "$ink_x" -le 1 ] && [ $((ink_x + ink_width)) -ge $((width - 1)) ]; then
      echo "    line $((line + 1)) is cut: its ink lies at $ink in a label $width pixels wide"
      whole=1
    fi
  done
  return "$whole"
}
