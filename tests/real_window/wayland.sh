#!/usr/bin/env bash
# Starts mime64 under a headless Wayland compositor (sway, WLR_BACKENDS=headless) with Qt left
# to choose its platform, and checks what a Wayland desktop sees of it: the window's app_id
# against the desktop entry, its caption, the menu from the keyboard (F10), a file dialog, the
# error box with a name of 250 characters, the progress dialog, Ctrl+Q at rest and during
# work, a file named in KOI8-R and one in CP1251 chosen by a click in the encode dialog and
# encoded, the progress dialog with a 20 pt font set through the desktop's settings, a folder
# then a file dragged from another program's window and dropped (Wayland's data device). Then,
# where the Wayland plugin can be hidden (root), that without it the program says so in one
# line and opens its window through X11 (Xvfb standing in for XWayland).
#   tests/real_window/wayland.sh BINARY OUTDIR
# Leaves in OUTDIR the screenshots wayland-window.png, wayland-menu.png,
# wayland-file-dialog.png, wayland-error-box.png, wayland-progress.png,
# wayland-progress-20pt.png, wayland-old-name-*.png and wayland-drop.png, the accessibility
# tree it read, and what the program printed, if anything.
#
# Where each fact comes from: sway's tree (swaymsg, read by sway_windows.py) gives the windows'
# app_id, shell, title and place; grim takes the screenshots; wtype types on a virtual
# keyboard, and virtual_pointer.py clicks and drags with a virtual pointer. The menu's captions come
# from Qt's accessibility bridge (AT-SPI on a private D-Bus session); that the menu opens and
# closes, from the pixels below the menu bar.
# Every wait is bounded, so the check ends within a few minutes whatever the program does.
# Prints one PASS or FAIL line per check and exits non-zero when any check failed.
set -uo pipefail
[ $# -eq 2 ] || { echo "usage: $0 BINARY OUTDIR" >&2; exit 2; }
binary=$(realpath -e "$1") || exit 2
mkdir -p "$2" && outdir=$(cd "$2" && pwd) || exit 2
here=$(cd "$(dirname "$0")" && pwd)

# Wayland desktops find a window's desktop entry, and so its icon and name, by its app_id.
desktop_entry=$here/../../packaging/io.github.mime64.Mime64.desktop
app_id=$(basename "$desktop_entry" .desktop)
screen_width=1920 screen_height=1080

# shellcheck source=tests/real_window/lib.sh
source "$here/lib.sh"

# --- the compositor ----------------------------------------------------------------------------
# sway refuses to run as root: there it runs as nobody, in a runtime folder of its own that
# the programs reach through the socket's full path.
start_compositor() {
  local runtime=$work/sway-runtime as=()
  mkdir -m 700 "$runtime"
  if [ "$(id -u)" -eq 0 ]; then
    chmod 711 "$work"
    chown nobody: "$runtime"
    as=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  fi
  printf '%s\n' "xwayland disable" \
    "output HEADLESS-1 resolution ${screen_width}x$screen_height position 0 0 scale 1" \
    >"$work/sway.config"
  chmod 644 "$work/sway.config"
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$runtime" XDG_RUNTIME_DIR="$runtime" \
    WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    "${as[@]}" sway --config "$work/sway.config" >"$work/sway.log" 2>&1 &
  started=($! "${started[@]}")
  sockets_up() {
    socket=$(find "$runtime" -maxdepth 1 -type s -name 'wayland-*' -print -quit)
    SWAYSOCK=$(find "$runtime" -maxdepth 1 -type s -name 'sway-ipc.*.sock' -print -quit)
    [ -n "$socket" ] && [ -n "$SWAYSOCK" ]
  }
  wait_for 10 sockets_up || { fail "sway starts"; sed 's/^/    /' "$work/sway.log"; return 1; }
  # The programs below find the compositor by the socket's full path.
  export WAYLAND_DISPLAY=$socket SWAYSOCK
  echo "     sway on $WAYLAND_DISPLAY, ${screen_width}x$screen_height"
  # A keyboard that stays, as a desktop has one: each wtype below is a keyboard of its own,
  # and the last keyboard leaving takes the focus away, which closes menus. It lasts as long
  # as the longest run of this check.
  wtype -s 240000 &
  started=($! "${started[@]}")
}

# start_pointer: a pointer that stays likewise, which takes its commands through a FIFO (see
# click), until end_pointer. Only the checks that click have one: with a pointer, sway draws
# its cursor over the windows.
start_pointer() {
  rm -f "$work/pointer"
  mkfifo "$work/pointer"
  /usr/bin/python3 "$here/virtual_pointer.py" "$screen_width" "$screen_height" \
    <"$work/pointer" >"$work/pointer.log" 2>&1 &
  started=($! "${started[@]}")
  exec 7>"$work/pointer"
}
end_pointer() {
  exec 7>&-
  if [ -s "$work/pointer.log" ]; then fail "the virtual pointer works"; cat "$work/pointer.log"; fi
}

# click [double-] X Y: a click, or a double click, of the left button at X Y on the screen.
click() {
  local what=click
  if [ "$1" = double- ]; then what=double-click; shift; fi
  echo "$what $1 $2" >&7
  sleep 0.5
}

# The windows of the program, sway_windows.py's lines.
windows() { /usr/bin/python3 "$here/sway_windows.py" | awk -F'\t' -v pid="$app" '$2 == pid'; }
# The line of the program's window titled TITLE.
window_titled() { windows | awk -F'\t' -v title="$1" '$9 == title { print; exit }'; }
titled_shown() { [ -n "$(window_titled "$1")" ]; }
titled_gone() { [ -z "$(window_titled "$1")" ]; }
field() { cut -f "$2" <<<"$1"; }

# grab LINE FILE: a screenshot of the window of that line.
grab() {
  timeout 10 grim -g "$(field "$1" 5),$(field "$1" 6) $(field "$1" 7)x$(field "$1" 8)" "$2"
}
# on_screen LINE DESCRIPTION SHOT: the window lies on the screen and shows more than a flat
# colour, once it has drawn itself; its screenshot goes to SHOT.
on_screen() {
  local x y width height
  read -r x y width height < <(cut -f 5-8 <<<"$1")
  if [ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ $((x + width)) -le "$screen_width" ] &&
    [ $((y + height)) -le "$screen_height" ]; then
    pass "$2 lies on the screen"
  else
    fail "$2 lies on the screen"
    echo "    it is ${width}x$height at $x,$y"
  fi
  grabbed_drawn() { grab "$1" "$3" && drawn "$3" 0 0 "$width" "$height"; }
  check "$2 is drawn" wait_for 5 grabbed_drawn "$@"
}

# keys KEY...: presses and releases each key (xkb names) on a virtual keyboard, once sway has
# given the program that keyboard's map.
keys() {
  local key arguments=()
  for key in "$@"; do arguments+=(-k "$key"); done
  timeout 10 wtype -s 100 "${arguments[@]}"
}

# start_program DIRECTORY LOG: starts mime64 in DIRECTORY, as a Wayland desktop starts it, what
# it prints going to LOG, and waits for its window (main, sway's line of it). The files it
# writes are held to written_at_most.
start_program() {
  local runtime=$work/runtime-$RANDOM
  mkdir -m 700 "$runtime"
  (cd "$1" && ulimit -f "$written_at_most" && exec env -u DISPLAY -u QT_QPA_PLATFORM \
    XDG_RUNTIME_DIR="$runtime" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$binary") >"$2" 2>&1 &
  app=$!
  main_shown_or_program_ended() {
    main=$(window_titled "$caption")
    [ -n "$main" ] || exited
  }
  main=
  wait_for 20 main_shown_or_program_ended
  if [ -z "$main" ]; then
    fail "a window captioned \"$caption\" appears"
    end_program
    echo "    exit status $?; the program printed:"
    sed 's/^/    /' "$2"
    return 1
  fi
}

# quits_with_status_0 LINE WHAT: Ctrl+Q to the window of that line ends the program with
# status 0.
quits_with_status_0() {
  swaymsg "[con_id=$(field "$1" 1)] focus" >/dev/null
  timeout 10 wtype -s 100 -M ctrl -k q -m ctrl
  if wait_for 5 exited; then
    end_program
    check_equal "Ctrl+Q $2 ends the program with exit status 0" 0 "$?"
  else
    fail "Ctrl+Q $2 ends the program within 5 s"
    end_program
  fi
}

# open_encode_dialog: "Кодирую (base64)" from the keyboard, up to its dialog.
open_encode_dialog() {
  keys F10 && sleep 0.3 && keys Down Down Down Return
  wait_for 5 titled_shown "$encode_title" ||
    { fail "F10 Down Down Down Return opens \"$encode_title\""; return 1; }
}
# encode_from_keyboard NAME: "Кодирую (base64)" from the keyboard, NAME typed in its dialog;
# the dialog's screenshot goes to SHOT when given.
encode_from_keyboard() {
  open_encode_dialog || return 1
  if [ -n "${2-}" ]; then
    on_screen "$(window_titled "$encode_title")" "the file dialog" "$2"
  fi
  timeout 10 wtype -s 100 -d 2 -- "$1"
  keys Return
}

# below_menu_bar FILE: a screenshot of the part of the main window where the "Файл" menu opens.
below_menu_bar() {
  timeout 10 grim -g "$(field "$main" 5),$(field "$main" 6) 500x300" "$1"
}
# differing A B: how many pixels of two screenshots differ.
differing() { compare -metric AE "$1" "$2" null: 2>&1 | cut -d ' ' -f 1; }

# --- files named in old encodings ---------------------------------------------------------------
# As in check.sh: names in KOI8-R and CP1251, each chosen by a click in the encode dialog and
# encoded by its own bytes. Qt's bridge tells the list's rows no further than its first, so a
# row is found by its place: the files that Qt reads first, then these in the order of their
# names. The bridge's places are within the window's content, which sway places.
# extents_of ROLE NAME: "x y width height" of the first object with ROLE and NAME in $tree.
extents_of() {
  awk -F'\t' -v role="$1" -v name="$2" '$2 == role && (name == "" || $3 == name) {
    print $4, $5, $6, $7; exit }' "$tree"
}
read_tree() { /usr/bin/python3 "$here/accessible_tree.py" "$app" 10 >"$tree" 2>"$work/atspi.log"; }
old_names_by_click() {
  local cwd=$work/names log=$work/mime64.names.log
  mkdir "$cwd"
  local -A first_bytes=([cp1251]=$'\xf2\xe5\xf1\xf2' [koi8r]=$'\xd4\xc5\xd3\xd4')
  local -A place=([cp1251]=0 [koi8r]=1)
  local -A how=([cp1251]="a double click" [koi8r]="a click and \"Открыть\"")
  local unknown=$'\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd'
  local tag file shown others=0 dialog left top x y w h row_x row_y row_h
  for tag in koi8r cp1251; do printf '%s text' "$tag" >"$cwd/${first_bytes[$tag]}-$tag.txt"; done
  start_pointer
  start_program "$cwd" "$log" || { end_pointer; return; }
  for tag in koi8r cp1251; do
    file=$cwd/${first_bytes[$tag]}-$tag.txt shown=$unknown-$tag.txt
    swaymsg "[con_id=$(field "$main" 1)] focus" >/dev/null
    open_encode_dialog || break
    dialog=$(window_titled "$encode_title")
    left=$(($(field "$dialog" 5) + $(field "$dialog" 10)))
    top=$(($(field "$dialog" 6) + $(field "$dialog" 11)))
    if ! wait_for 10 read_tree; then
      fail "the encode dialog shows its list"
      break
    fi
    read -r x y w h < <(extents_of list "Файлы")
    read -r _ _ _ row_h < <(extents_of "list item" "")
    row_x=$((left + x)) row_y=$((top + y + 1 + (others + place[$tag]) * row_h))
    row_drawn() {
      timeout 10 grim -g "$row_x,$row_y ${w}x$row_h" "$work/row.png" &&
        drawn "$work/row.png" 0 0 "$w" "$row_h"
    }
    check "the encode dialog lists $shown" wait_for 10 row_drawn
    click $((row_x + 40)) $((row_y + row_h / 2))
    offered() {
      read_tree &&
        awk -F'\t' -v name="$shown" '$2 == "text" && $8 == name { found = 1 } END { exit !found }' \
          "$tree"
    }
    check "a click on $shown offers it as the file's name" wait_for 5 offered
    grab "$(window_titled "$encode_title")" "$outdir/wayland-old-name-$tag.png"
    if [ "$tag" = koi8r ]; then
      read -r x y w h < <(extents_of "push button" "Открыть")
      click $((left + x + w / 2)) $((top + y + h / 2))
    else
      click double- $((row_x + 40)) $((row_y + row_h / 2))
    fi
    encoded() { [ "$(cat "$cwd/OutFile.bbb" 2>/dev/null)" = "$(base64 -w 0 "$file")" ]; }
    check "$shown, opened by ${how[$tag]}, is encoded into OutFile.bbb" wait_for 5 encoded
    others=1  # OutFile.bbb
  done
  quits_with_status_0 "$main" "after the files named in old encodings"
  end_pointer
  if [ -s "$log" ]; then cp "$log" "$outdir/wayland-$(basename "$log")"; fi
}

# --- a large font -------------------------------------------------------------------------------
# As in check.sh: with a 20 pt font set through the desktop's settings (GNOME's, which GTK reads
# on Wayland from GSettings, kept here in a file of the check's own), the progress dialog grows
# past 480 pixels, stays on the screen, and its text is whole (see lines_whole).
large_font_progress() {
  local cwd=$work/font log=$work/mime64.font.log config=$work/font-config large dialog
  mkdir -p "$cwd" "$config"
  local -x XDG_CURRENT_DESKTOP=GNOME XDG_CONFIG_HOME=$config GSETTINGS_BACKEND=keyfile
  gsettings set org.gnome.desktop.interface font-name 'DejaVu Sans 20' ||
    { fail "the desktop's font is set to 20 pt"; return; }
  large=large-$(printf 'y%.0s' $(seq 244))
  truncate -s 64G "$cwd/$large"
  if start_program "$cwd" "$log" && encode_from_keyboard "$cwd/$large"; then
    if wait_for 10 titled_shown mime64; then
      dialog=$(window_titled mime64)
      label_of_progress() {
        awk -F'\t' '$2 == "label" && $3 ~ /^Кодирую .*осталось/ {
          print $4, $5, $6, $7, $3; exit }' "$tree"
      }
      # Once the time left shows, a second into the work.
      time_left_shown() {
        /usr/bin/python3 "$here/accessible_tree.py" "$app" 2 >"$tree" 2>"$work/atspi.log" &&
          [ -n "$(label_of_progress)" ]
      }
      if wait_for 5 time_left_shown; then
        local x y w h text left top
        read -r x y w h text < <(label_of_progress)
        left=$(($(field "$dialog" 5) + $(field "$dialog" 10) + x))
        top=$(($(field "$dialog" 6) + $(field "$dialog" 11) + y))
        timeout 10 grim -g "$left,$top ${w}x$h" "$work/label.png"
        if lines_whole "$work/label.png" 2 >"$work/cut.txt"; then
          pass "with a 20 pt font, the progress dialog's text is whole: ${text//\\n/ | }"
        else
          fail "with a 20 pt font, the progress dialog's text is whole: ${text//\\n/ | }"
          cat "$work/cut.txt"
        fi
        check "with a 20 pt font, the progress dialog is wider than 480 pixels" \
          [ "$(field "$dialog" 7)" -gt 480 ]
      else
        fail "with a 20 pt font, the progress dialog tells the time left"
      fi
      on_screen "$dialog" "the progress dialog with a 20 pt font" \
        "$outdir/wayland-progress-20pt.png"
      quits_with_status_0 "$dialog" "during work with a 20 pt font"
    else
      fail "long work with a 20 pt font shows its progress dialog"
      end_program
    fi
  fi
  rm -f "$cwd/$large"
  if [ -s "$log" ]; then cp "$log" "$outdir/wayland-$(basename "$log")"; fi
}

# --- drag and drop -------------------------------------------------------------------------------
# As in check.sh, over Wayland's own drag protocol (the data device): a folder, then a file,
# dragged from GTK's drag source (drag_source.py, floating at the screen's top left) with the
# virtual pointer and dropped on the memo; the folder is refused, the file encoded.
drops_by_drag() {
  local cwd=$work/drops log=$work/mime64.drops.log what said source
  mkdir -p "$cwd/folder"
  printf 'dropped text' >"$cwd/dropped.txt"
  start_pointer
  start_program "$cwd" "$log" || { end_pointer; return; }
  local -A expected=([folder]=refused [dropped.txt]="dropped COPY")
  mkdir -m 700 "$work/runtime-drag"
  for what in folder dropped.txt; do
    env -u DISPLAY GDK_BACKEND=wayland XDG_RUNTIME_DIR="$work/runtime-drag" \
      /usr/bin/python3 "$here/drag_source.py" "$cwd/$what" >"$work/drag.out" 2>"$work/drag.log" &
    started=($! "${started[@]}")
    source_shown() {
      source=$(/usr/bin/python3 "$here/sway_windows.py" | awk -F'\t' '$9 == "drag source"')
      [ -n "$source" ]
    }
    if ! wait_for 10 source_shown; then
      fail "the drag source shows its window"
      sed 's/^/    /' "$work/drag.log"
      break
    fi
    swaymsg "[con_id=$(field "$source" 1)] floating enable, move position 0 0" >/dev/null
    sleep 0.5
    source_shown
    main=$(window_titled "$caption")
    local from_x from_y to_x to_y step
    from_x=$(($(field "$source" 5) + $(field "$source" 7) / 2))
    from_y=$(($(field "$source" 6) + $(field "$source" 8) / 2))
    to_x=$(($(field "$main" 5) + $(field "$main" 7) / 2))
    to_y=$(($(field "$main" 6) + $(field "$main" 8) / 2))
    echo "press $from_x $from_y" >&7
    for step in 1 2 3 4 5 6 7 8 9 10; do
      echo "move $((from_x + (to_x - from_x) * step / 10))" \
        "$((from_y + (to_y - from_y) * step / 10))" >&7
      sleep 0.05
    done
    sleep 0.3
    [ "$what" = folder ] || grab "$main" "$outdir/wayland-drop.png"
    echo "release $to_x $to_y" >&7
    wait_for 5 file_has_line "$work/drag.out"
    said=$(cat "$work/drag.out")
    check_equal "a $what dragged onto the window is ${expected[$what]%% *}" \
      "${expected[$what]}" "$said"
    if [ "$what" = folder ]; then
      sleep 1
      check_equal "the folder's drop writes nothing" $'dropped.txt\nfolder' "$(ls "$cwd")"
    else
      encoded() {
        [ "$(cat "$cwd/OutFile.bbb" 2>/dev/null)" = "$(base64 -w 0 "$cwd/dropped.txt")" ]
      }
      check "the file dropped is encoded into OutFile.bbb" wait_for 5 encoded
    fi
  done
  quits_with_status_0 "$main" "after the drops"
  end_pointer
  if [ -s "$log" ]; then cp "$log" "$outdir/wayland-$(basename "$log")"; fi
}

# --- the run ----------------------------------------------------------------------------------
run() {
  start_compositor || return
  start_bus || return
  local cwd=$work/cwd log=$work/mime64.log
  tree=$work/tree.tsv
  mkdir "$cwd"
  start_program "$cwd" "$log" || return
  pass "a window captioned \"$caption\" appears"
  check_equal "the app_id is the desktop entry's name" "$app_id" "$(field "$main" 3)"
  check_equal "the window is a Wayland one (xdg_shell), not XWayland" \
    xdg_shell "$(field "$main" 4)"
  on_screen "$main" "the window" "$outdir/wayland-window.png"

  if ! /usr/bin/python3 "$here/accessible_tree.py" "$app" 20 >"$tree" 2>"$work/atspi.log"; then
    fail "the window shows its widgets over AT-SPI"
    sed 's/^/    /' "$work/atspi.log"
  fi
  cp "$tree" "$outdir/wayland-accessible-tree.tsv"
  check_equal "the menu bar holds \"Файл\" and \"Выход\"" \
    "$menu_bar_items" "$(menu_items_below "menu bar" "" 1)"
  check_equal "\"Файл\" holds its four commands in order" \
    "$file_menu_items" "$(menu_items_below "menu item" "Файл" 2)"

  # F10 opens "Файл" over the memo, Escape closes it. The memo's cursor blinks meanwhile, so a
  # few pixels may differ with the menu closed.
  below_menu_bar "$work/closed.png"
  keys F10
  menu_open() {
    below_menu_bar "$work/open.png" &&
      [ "$(differing "$work/closed.png" "$work/open.png")" -gt 2000 ]
  }
  if wait_for 5 menu_open; then
    pass "F10 opens \"Файл\""
    grab "$main" "$outdir/wayland-menu.png"
    keys Escape
    menu_closed() {
      below_menu_bar "$work/again.png" &&
        [ "$(differing "$work/closed.png" "$work/again.png")" -lt 200 ]
    }
    check "Escape closes the menu" wait_for 5 menu_closed
  else
    fail "F10 opens \"Файл\""
  fi

  # A name of 250 characters that names no file: the file dialog, then the error box.
  local missing
  missing=$cwd/missing-$(printf 'x%.0s' $(seq 242))
  if encode_from_keyboard "$missing" "$outdir/wayland-file-dialog.png"; then
    if wait_for 5 titled_shown mime64; then
      on_screen "$(window_titled mime64)" "the error box with a long name" \
        "$outdir/wayland-error-box.png"
      keys Return
      check "Return (OK) closes the error box" wait_for 5 titled_gone mime64
    else
      fail "encoding a missing file shows the error box"
    fi
  fi
  quits_with_status_0 "$main" "at rest"
  check_equal "starting and quitting leaves the working directory empty" "" "$(ls -A "$cwd")"

  # Long work: the progress dialog, and Ctrl+Q on it cancels the work and ends the program,
  # leaving the earlier output and no temporary file.
  local large
  large=large-$(printf 'y%.0s' $(seq 244))
  truncate -s 64G "$cwd/$large"
  printf earlier >"$work/earlier" && cp "$work/earlier" "$cwd/OutFile.bbb"
  if start_program "$cwd" "$log.work" && encode_from_keyboard "$cwd/$large"; then
    if wait_for 10 titled_shown mime64; then
      local dialog
      dialog=$(window_titled mime64)
      on_screen "$dialog" "the progress dialog with a long name" "$outdir/wayland-progress.png"
      quits_with_status_0 "$dialog" "during work"
    else
      fail "long work shows its progress dialog"
      end_program
    fi
  fi
  check_earlier_kept "" "$cwd" "$work/earlier" "$large"
  rm -f "$cwd/$large"
  old_names_by_click
  large_font_progress
  drops_by_drag
  # But for the error box's reason, in one line.
  check_equal "the program prints nothing on Wayland but the reason of the error" \
    "mime64: $missing: " "$(cut -c 1-$((${#missing} + 10)) "$log" "$log.work")"
  local printed
  for printed in "$log" "$log.work"; do
    if [ -s "$printed" ]; then cp "$printed" "$outdir/wayland-$(basename "$printed")"; fi
  done
}

# --- without Qt's Wayland plugin -----------------------------------------------------------------
# In the same Wayland session, with an X server that stands in for XWayland: the program says
# in one line that the plugin is missing and opens its window on the X server.
x_window_shown_or_program_ended() {
  [ -n "$(xdotool search --onlyvisible --name "^$caption\$" 2>/dev/null)" ] || exited
}
without_plugin() {
  local what="without Qt's Wayland plugin" log=$work/mime64-without-plugin.log
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  started=($! "${started[@]}")
  wait_for 10 file_has_line "$work/display" ||
    { fail "Xvfb starts"; sed 's/^/    /' "$work/xvfb.log"; return; }
  DISPLAY=":$(cat "$work/display")"
  export DISPLAY
  local runtime=$work/runtime-without-plugin
  mkdir -m 700 "$runtime" "$work/platforms" "$work/cwd-without-plugin"
  (cd "$work/cwd-without-plugin" && exec bash "$here/../without_wayland_plugin.sh" \
    "$work/platforms" env -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$runtime" "$binary") >"$log" 2>&1 &
  app=$!
  wait_for 20 x_window_shown_or_program_ended
  if exited; then
    end_program
    if [ "$?" -eq 77 ]; then
      echo "SKIP $what: $(cat "$log")"
    else
      fail "$what, the window opens through X11"
      sed 's/^/    /' "$log"
    fi
    return
  fi
  pass "$what, the window opens through X11"
  check_equal "$what, no window opens on Wayland" "" "$(/usr/bin/python3 "$here/sway_windows.py")"
  check_equal "$what, the program says so in one line" \
    "mime64: нет модуля Qt для Wayland (пакет qt6-wayland); окно откроется через X11 (XWayland)" \
    "$(cat "$log")"
  end_program
}

run
without_plugin
end_started
summary "real window under Wayland" "$outdir"
