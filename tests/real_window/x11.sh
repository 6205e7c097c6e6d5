# shellcheck shell=bash disable=SC2034,SC2154 # names shared with lib.sh and the checks
# What the X11 checks share: the program's windows as the X server shows them, a display and
# an accessibility bus of their own, starting the program, and "Кодирую (base64)" from the
# keyboard. Sourced, after lib.sh, by check.sh, slow_disk.sh and stalled_disk.sh, which set
# "here" (this folder), "binary", "scale" and "s" (the run, for the messages).

# The class of the program's windows, which the desktop entry names.
wm_class=$(sed -n 's/^StartupWMClass=//p' "$here/../../packaging/io.github.mime64.Mime64.desktop")

# Visible X windows of the program other than its main window, one id a line.
popups() { xdotool search --onlyvisible --classname "^$wm_class\$" 2>/dev/null | grep -vx "$wid"; }
popup_open() { [ -n "$(popups)" ]; }
popup_closed() { [ -z "$(popups)" ]; }
# The visible dialog of the program captioned NAME, such as its message boxes and progress
# dialog, which are captioned with the executable's name (as are its menus, which are no
# dialogs).
window_named() {
  local window
  for window in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null); do
    # A window gone since the search is not shown; what xprop says of it is no news.
    if xprop -id "$window" WM_CLASS _NET_WM_WINDOW_TYPE 2>/dev/null |
      grep -qzE "\"$wm_class\", \"$wm_class\".*_NET_WM_WINDOW_TYPE_DIALOG"; then
      echo "$window"
      return
    fi
  done
}
box_shown() { [ -n "$(window_named mime64)" ]; }
box_gone() { [ -z "$(window_named mime64)" ]; }
window_shown_or_program_ended() {
  wid=$(xdotool search --onlyvisible --name "^$caption\$" 2>/dev/null | head -n 1)
  [ -n "$wid" ] || exited
}

# --- a display and an accessibility bus of our own, for each run -------------------------------
# start_session WIDTHxHEIGHT NAME
start_session() {
  rm -f "$work/display"
  Xvfb -displayfd 3 -screen 0 "${1}x24" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  started=($! "${started[@]}")
  wait_for 10 file_has_line "$work/display" ||
    { fail "Xvfb starts"; cat "$work/xvfb.log"; return 1; }
  DISPLAY=":$(cat "$work/display")"
  export DISPLAY
  start_bus || return 1
  export XDG_RUNTIME_DIR=$work/runtime-$2
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  echo "     display $DISPLAY, $1"
}

# --- the program, and its encode command from the keyboard ---------------------------------
# start_program DIRECTORY LOG: starts mime64 in DIRECTORY, what it prints going to LOG, and
# waits for its window (wid). The files it writes are held to written_at_most.
start_program() {
  (cd "$1" && ulimit -f "$written_at_most" && QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$scale \
    QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 exec "$binary") >"$2" 2>&1 &
  app=$!
  wid=
  wait_for 20 window_shown_or_program_ended
  if [ -z "$wid" ]; then
    fail "$s: a window captioned \"$caption\" appears"
    end_program
    echo "    exit status $?; the program printed:"
    sed 's/^/    /' "$2"
    return 1
  fi
  # No window manager gives the window the keyboard; the keys need it.
  xdotool windowfocus --sync "$wid"
}

encode_dialog_shown() { [ -n "$(window_named "$encode_title")" ]; }
# open_encode_dialog: "Кодирую (base64)" from the keyboard, up to its dialog.
open_encode_dialog() {
  xdotool key F10
  wait_for 5 popup_open && xdotool key Down Down Down Return && wait_for 5 encode_dialog_shown ||
    { fail "$s: F10 Down Down Down Return opens \"$encode_title\""; return 1; }
}
# encode_typed NAME: "Кодирую (base64)" from the keyboard, NAME typed in its dialog, which Return
# then accepts.
encode_typed() {
  open_encode_dialog || return 1
  xdotool type --delay 5 "$1"
}
# encode_from_keyboard NAME: the same, accepted.
encode_from_keyboard() { encode_typed "$1" && xdotool key Return; }
