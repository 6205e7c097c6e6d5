#!/usr/bin/env bash
# Starts mime64 in a real X window (Xvfb, Qt's xcb platform), looks at the window, opens the
# "Файл" menu with a click, with F10 and with Alt and the key that bears "Ф" in a US layout,
# shows the error box and the progress dialog with names of 250 characters, quits with Ctrl+Q
# at rest and during work; at scale 1 and with QT_SCALE_FACTOR=2 on a 2560 x 1440 screen, and
# at scale 2 on a 1600 x 900 one, where the window has to move to fit; in each run, a file named
# in KOI8-R and one in CP1251 chosen by a click in the encode dialog and encoded, and a folder
# then a file dragged from another program's window and dropped (XDND); where the screen has
# room, the progress dialog with a 20 pt font set through the desktop's settings.
#   tests/real_window/check.sh BINARY OUTDIR
# Leaves in OUTDIR, for each run (1x, 2x, 2x-small), the screenshots window-*.png, menu-*.png,
# error-box-*.png, progress-*.png, progress-20pt-*.png, old-name-*.png and drop-*.png, the
# accessibility trees it read, and what the program printed, if anything.
#
# Where each fact comes from: the X server gives the window's caption, class, icon and geometry
# and the menu's popup window (xdotool, xprop). Pixels carry no text, so the captions of the
# menu and the memo's contents and layout come from Qt's accessibility bridge (AT-SPI on a
# private D-Bus session, read by accessible_tree.py); the screenshot then shows that both menu
# bar items are drawn where the bridge puts them (their pixels are not one flat colour).
# Prints one PASS or FAIL line per check and exits non-zero when any check failed.
set -uo pipefail
[ $# -eq 2 ] || { echo "usage: $0 BINARY OUTDIR" >&2; exit 2; }
binary=$(realpath -e "$1") || exit 2
mkdir -p "$2" && outdir=$(cd "$2" && pwd) || exit 2
here=$(cd "$(dirname "$0")" && pwd)

# The window's place and client area in logical pixels, and the memo's margins inside it.
place_left=614 place_top=136 client_width=400 client_height=304
memo_left=6 memo_top=8 memo_width=388 memo_height=288

# shellcheck source=tests/real_window/lib.sh
source "$here/lib.sh"
# shellcheck source=tests/real_window/x11.sh
source "$here/x11.sh"

# "x y width height" of the first object with ROLE, any where empty (and NAME, when given).
extents_of() {
  awk -F'\t' -v role="$1" -v name="${2-}" '
    (role == "" || $2 == role) && (name == "" || $3 == name) { print $4, $5, $6, $7; exit }' "$tree"
}
# The text of the first object with ROLE, line breaks shown as \n.
text_of() { awk -F'\t' -v role="$1" '$2 == role { print $8; exit }' "$tree"; }

# Reads the program's accessibility tree into $tree.
read_tree() { /usr/bin/python3 "$here/accessible_tree.py" "$app" 10 >"$tree" 2>"$work/atspi.log"; }
has_icon() { xprop -id "$wid" _NET_WM_ICON | grep -q 'Icon ('; }
# grab X Y WIDTH HEIGHT FILE: a screenshot of that rectangle of the screen.
grab() { import -window root -crop "${3}x${4}+${1}+${2}" +repage "$5"; }

# --- the steps of a run ----------------------------------------------------------------------
# quits_with_status_0 WINDOW WHAT: Ctrl+Q to WINDOW, one of the program's, ends the program
# with status 0.
quits_with_status_0() {
  local what=$2
  # Without a window manager, the keyboard goes nowhere once a dialog has closed.
  xdotool windowfocus --sync "$1"
  xdotool key ctrl+q
  if wait_for 5 exited; then
    end_program
    check_equal "$s: Ctrl+Q $what ends the program with exit status 0" 0 "$?"
  else
    fail "$s: Ctrl+Q $what ends the program within 5 s"
    end_program
  fi
}

# on_screen WINDOW DESCRIPTION WIDEST SHOT: the X window lies on the screen and is at most
# WIDEST logical pixels wide (none when empty); its screenshot goes to SHOT.
on_screen() {
  local X Y WIDTH HEIGHT
  eval "$(xdotool getwindowgeometry --shell "$1" | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
  local widest=$screen_width
  [ -z "$3" ] || [ $(($3 * scale)) -ge "$widest" ] || widest=$(($3 * scale))
  if [ "$X" -ge 0 ] && [ "$Y" -ge 0 ] && [ $((X + WIDTH)) -le "$screen_width" ] &&
    [ $((Y + HEIGHT)) -le "$screen_height" ] && [ "$WIDTH" -le "$widest" ]; then
    pass "$s: $2 lies on the screen, at most $widest pixels wide"
  else
    fail "$s: $2 lies on the screen, at most $widest pixels wide"
    echo "    it is ${WIDTH}x$HEIGHT at $X,$Y"
  fi
  grab "$X" "$Y" "$WIDTH" "$HEIGHT" "$4"
}
# --- files named in old encodings ---------------------------------------------------------------
# Names in KOI8-R and CP1251, undecodable as UTF-8: the list shows each of their bytes as
# U+FFFD, and each file is chosen by a click in the encode dialog and encoded by its own bytes.
# Qt's bridge tells the list's rows no further than its first, so a row is found by its place:
# the list shows the files that Qt reads first, then these in the order of their names.
# RUN is the run's name, for the screenshots.
old_names_by_click() {
  local run=$1 cwd=$work/names-$1 log=$work/mime64-$1.names.log
  mkdir "$cwd"
  # Each file by the tag its name ends with; the row it takes among these; how it is opened.
  local -A first_bytes=([cp1251]=$'\xf2\xe5\xf1\xf2' [koi8r]=$'\xd4\xc5\xd3\xd4')
  local -A place=([cp1251]=0 [koi8r]=1)
  local -A how=([cp1251]="a double click" [koi8r]="a click and \"Открыть\"")
  local unknown=$'\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd'
  local tag file shown others=0 x y w h row_y row_h
  for tag in koi8r cp1251; do printf '%s text' "$tag" >"$cwd/${first_bytes[$tag]}-$tag.txt"; done
  start_program "$cwd" "$log" || return
  for tag in koi8r cp1251; do
    file=$cwd/${first_bytes[$tag]}-$tag.txt shown=$unknown-$tag.txt
    # Without a window manager, the keyboard goes nowhere once a dialog has closed.
    xdotool windowfocus --sync "$wid"
    open_encode_dialog || break
    if ! wait_for 10 read_tree; then
      fail "$s: the encode dialog shows its list"
      break
    fi
    read -r x y w h < <(extents_of list "Файлы")
    read -r _ _ _ row_h < <(extents_of "list item")
    row_y=$((y + 1 + (others + place[$tag]) * row_h))
    # Once the list has drawn the row.
    row_drawn() {
      grab "$x" "$row_y" "$w" "$row_h" "$work/row.png" &&
        drawn "$work/row.png" 0 0 "$w" "$row_h"
    }
    x=$((x * scale)) row_y=$((row_y * scale)) w=$((w * scale)) row_h=$((row_h * scale))
    check "$s: the encode dialog lists $shown" wait_for 10 row_drawn
    xdotool mousemove --sync $((x + 40 * scale)) $((row_y + row_h / 2)) click 1
    offered() {
      read_tree &&
        awk -F'\t' -v name="$shown" '$2 == "text" && $8 == name { found = 1 } END { exit !found }' \
          "$tree"
    }
    check "$s: a click on $shown offers it as the file's name" wait_for 5 offered
    on_screen "$(window_named "$encode_title")" "the encode dialog with $shown chosen" "" \
      "$outdir/old-name-$tag-$run.png"
    if [ "$tag" = koi8r ]; then
      read -r x y w h < <(extents_of "push button" "Открыть")
      xdotool mousemove --sync $(((x + w / 2) * scale)) $(((y + h / 2) * scale)) click 1
    else
      xdotool click --repeat 2 --delay 100 1
    fi
    encoded() { [ "$(cat "$cwd/OutFile.bbb" 2>/dev/null)" = "$(base64 -w 0 "$file")" ]; }
    check "$s: $shown, opened by ${how[$tag]}, is encoded into OutFile.bbb" wait_for 5 encoded
    others=1  # OutFile.bbb
  done
  quits_with_status_0 "$wid" "after the files named in old encodings"
  if [ -s "$log" ]; then cp "$log" "$outdir/$(basename "$log")"; fi
}

# --- a large font -------------------------------------------------------------------------------
# With a 20 pt font set through the desktop's settings (GNOME's, which Qt's GTK theme reads:
# here the GTK settings file, where no settings daemon runs), the progress dialog of long work
# grows past 480 pixels and stays on the screen, and its text is whole (see lines_whole) in its
# label, where the bridge places it. RUN is the run's name, for the screenshots.
large_font_progress() {
  local run=$1 cwd=$work/font-$1 log=$work/mime64-$1.font.log large dialog
  mkdir -p "$cwd" "$work/font-config/gtk-3.0"
  printf '[Settings]\ngtk-font-name=DejaVu Sans 20\n' >"$work/font-config/gtk-3.0/settings.ini"
  large=large-$(printf 'y%.0s' $(seq 244))
  truncate -s 64G "$cwd/$large"
  local -x XDG_CURRENT_DESKTOP=GNOME XDG_CONFIG_HOME=$work/font-config
  if start_program "$cwd" "$log" && encode_from_keyboard "$cwd/$large"; then
    if wait_for 10 box_shown; then
      dialog=$(window_named mime64)
      # Once the time left shows, a second into the work.
      time_left_shown() {
        /usr/bin/python3 "$here/accessible_tree.py" "$app" 2 >"$tree" 2>"$work/atspi.log" &&
          [ -n "$(label_of_progress)" ]
      }
      label_of_progress() {
        awk -F'\t' '$2 == "label" && $3 ~ /^Кодирую .*осталось/ {
          print $4, $5, $6, $7, $3; exit }' "$tree"
      }
      if wait_for 5 time_left_shown; then
        local x y w h text WIDTH
        read -r x y w h text < <(label_of_progress)
        eval "$(xdotool getwindowgeometry --shell "$dialog" | grep -E '^WIDTH=')"
        grab $((x * scale)) $((y * scale)) $((w * scale)) $((h * scale)) "$work/label.png"
        if lines_whole "$work/label.png" 2 >"$work/cut.txt"; then
          pass "$s: with a 20 pt font, the progress dialog's text is whole: ${text//\\n/ | }"
        else
          fail "$s: with a 20 pt font, the progress dialog's text is whole: ${text//\\n/ | }"
          cat "$work/cut.txt"
        fi
        check "$s: with a 20 pt font, the progress dialog is wider than 480 pixels" \
          [ "$WIDTH" -gt $((480 * scale)) ]
      else
        fail "$s: with a 20 pt font, the progress dialog tells the time left"
      fi
      on_screen "$dialog" "the progress dialog with a 20 pt font" "" \
        "$outdir/progress-20pt-$run.png"
      quits_with_status_0 "$dialog" "during work with a 20 pt font"
    else
      fail "$s: long work with a 20 pt font shows its progress dialog"
      end_program
    fi
  fi
  rm -f "$cwd/$large"
  if [ -s "$log" ]; then cp "$log" "$outdir/$(basename "$log")"; fi
}

# --- drag and drop -------------------------------------------------------------------------------
# A folder, then a file, dragged from another program's window (drag_source.py, GTK's own drag
# source) over the real drag protocol (XDND) and dropped on the memo: the folder is refused, as
# the source is told, and nothing is written; the file is taken as a copy and encoded into
# OutFile.bbb. RUN is the run's name, for the screenshot.
drops_by_drag() {
  local run=$1 cwd=$work/drops-$1 log=$work/mime64-$1.drops.log what said source
  mkdir -p "$cwd/folder"
  printf 'dropped text' >"$cwd/dropped.txt"
  start_program "$cwd" "$log" || return
  local -A expected=([folder]=refused [dropped.txt]="dropped COPY")
  for what in folder dropped.txt; do
    /usr/bin/python3 "$here/drag_source.py" "$cwd/$what" >"$work/drag.out" 2>"$work/drag.log" &
    started=($! "${started[@]}")
    source_shown() {
      source=$(xdotool search --onlyvisible --name '^drag source$' | head -n 1)
      [ -n "$source" ]
    }
    if ! wait_for 10 source_shown; then
      fail "$s: the drag source shows its window"
      sed 's/^/    /' "$work/drag.log"
      break
    fi
    local X Y WIDTH HEIGHT from_x from_y to_x to_y step
    eval "$(xdotool getwindowgeometry --shell "$source" | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
    from_x=$((X + WIDTH / 2)) from_y=$((Y + HEIGHT / 2))
    eval "$(xdotool getwindowgeometry --shell "$wid" | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
    to_x=$((X + WIDTH / 2)) to_y=$((Y + HEIGHT / 2))
    # Pressed, moved in steps as a hand moves, held over the memo, released.
    xdotool mousemove --sync "$from_x" "$from_y" mousedown 1
    for step in 1 2 3 4 5 6 7 8 9 10; do
      xdotool mousemove --sync $((from_x + (to_x - from_x) * step / 10)) \
        $((from_y + (to_y - from_y) * step / 10))
      sleep 0.05
    done
    sleep 0.3
    [ "$what" = folder ] || grab "$X" "$Y" "$WIDTH" "$HEIGHT" "$outdir/drop-$run.png"
    xdotool mouseup 1
    wait_for 5 file_has_line "$work/drag.out"
    said=$(cat "$work/drag.out")
    check_equal "$s: a $what dragged onto the window is ${expected[$what]%% *}" \
      "${expected[$what]}" "$said"
    if [ "$what" = folder ]; then
      sleep 1
      check_equal "$s: the folder's drop writes nothing" $'dropped.txt\nfolder' "$(ls "$cwd")"
    else
      encoded() {
        [ "$(cat "$cwd/OutFile.bbb" 2>/dev/null)" = "$(base64 -w 0 "$cwd/dropped.txt")" ]
      }
      check "$s: the file dropped is encoded into OutFile.bbb" wait_for 5 encoded
    fi
  done
  quits_with_status_0 "$wid" "after the drops"
  if [ -s "$log" ]; then cp "$log" "$outdir/$(basename "$log")"; fi
}

# --- one run of the program ---------------------------------------------------------------------
# run SCALE WIDTHxHEIGHT NAME: a run at QT_SCALE_FACTOR=SCALE on a screen of that many pixels;
# NAME tells its files apart.
run() {
  scale=$1
  local size=$2 name=$3
  s="at scale $scale on $size"
  screen_width=${size%x*} screen_height=${size#*x}
  start_session "$size" "$name" || { end_started; return; }
  local cwd=$work/cwd-$name log=$work/mime64-$name.log
  tree=$work/tree-$name.tsv
  mkdir "$cwd"
  start_program "$cwd" "$log" || { end_started; return; }
  pass "$s: a window captioned \"$caption\" appears"
  check_equal "$s: the caption is exact, with its two leading spaces" \
    "$caption" "$(xdotool getwindowname "$wid")"
  check_equal "$s: WM_CLASS is the desktop entry's StartupWMClass" \
    "WM_CLASS(STRING) = \"$wm_class\", \"$wm_class\"" "$(xprop -id "$wid" WM_CLASS)"
  check "$s: the window has its icon (_NET_WM_ICON)" has_icon

  if ! /usr/bin/python3 "$here/accessible_tree.py" "$app" 20 >"$tree" 2>"$work/atspi.log"; then
    fail "$s: the window shows its widgets over AT-SPI"
    sed 's/^/    /' "$work/atspi.log"
  fi
  cp "$tree" "$outdir/accessible-tree-$name.tsv"
  check_equal "$s: the menu bar holds \"Файл\" and \"Выход\"" \
    "$menu_bar_items" "$(menu_items_below "menu bar" "" 1)"
  check_equal "$s: \"Файл\" holds its four commands in order" \
    "$file_menu_items" "$(menu_items_below "menu item" "Файл" 2)"
  check_equal "$s: the memo is empty" "" "$(text_of text)"
  check_equal "$s: a screen reader names the memo" "Текст скопированного файла" \
    "$(awk -F'\t' '$2 == "text" { print $3; exit }' "$tree")"

  # Logical layout (from the bridge) and the X window (physical pixels) must agree. The window
  # stands at its place where the screen has room for it there, else moved the least that fits.
  local menu_bar_x menu_bar_y menu_bar_width menu_bar_height
  read -r menu_bar_x menu_bar_y menu_bar_width menu_bar_height < <(extents_of "menu bar")
  local height=$((${menu_bar_height:-0} + client_height))
  local room_width=$((screen_width / scale)) room_height=$((screen_height / scale))
  local left=$((room_width - client_width < place_left ? room_width - client_width : place_left))
  local top=$((room_height - height < place_top ? room_height - height : place_top))
  check_equal "$s: the window is ${client_width} wide and its menu bar plus ${client_height} high, at $left,$top" \
    "$left $top $client_width $height" "$(extents_of frame "$accessible_name")"
  check_equal "$s: the menu bar runs along the top of the window" \
    "$left $top $client_width" "$menu_bar_x $menu_bar_y $menu_bar_width"
  check_equal "$s: the memo lies ${memo_left} px and ${memo_top} px in, ${memo_width} x ${memo_height}" \
    "$((left + memo_left)) $((top + menu_bar_height + memo_top)) $memo_width $memo_height" \
    "$(extents_of text)"
  local X Y WIDTH HEIGHT
  eval "$(xdotool getwindowgeometry --shell "$wid" | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
  check_equal "$s: the X window is $((client_width * scale)) x $((height * scale)) at $((left * scale)),$((top * scale))" \
    "$((left * scale)) $((top * scale)) $((client_width * scale)) $((height * scale))" \
    "$X $Y $WIDTH $HEIGHT"

  local window_shot=$outdir/window-$name.png
  grab "$X" "$Y" "$WIDTH" "$HEIGHT" "$window_shot"
  local item x y w h
  for item in Файл Выход; do
    read -r x y w h < <(extents_of "menu item" "$item")
    check "$s: \"$item\" is drawn on the menu bar" drawn "$window_shot" \
      $(((x - left) * scale)) $(((y - top) * scale)) $((w * scale)) $((h * scale))
  done

  # A click where the bridge places "Файл" opens its menu just below it.
  read -r x y w h < <(extents_of "menu item" "Файл")
  xdotool mousemove --sync $(((x + w / 2) * scale)) $(((y + h / 2) * scale)) click 1
  if wait_for 5 popup_open; then
    local popup
    popup=$(popups | head -n 1)
    local PX PY PWIDTH PHEIGHT
    eval "$(xdotool getwindowgeometry --shell --prefix P "$popup" | grep -E '^P(X|Y|WIDTH|HEIGHT)=')"
    check_equal "$s: a click on \"Файл\" opens its menu below it" \
      "$((x * scale)) $(((y + h) * scale))" "$PX $PY"
    local right=$((X + WIDTH > PX + PWIDTH ? X + WIDTH : PX + PWIDTH))
    local bottom=$((Y + HEIGHT > PY + PHEIGHT ? Y + HEIGHT : PY + PHEIGHT))
    grab "$X" "$Y" $((right - X)) $((bottom - Y)) "$outdir/menu-$name.png"
    xdotool key Escape
    check "$s: Escape closes the menu" wait_for 5 popup_closed
  else
    fail "$s: a click on \"Файл\" opens its menu below it"
  fi

  # The keyboard reaches the menu in the US layout that Xvfb has: F10, and Alt with the key
  # that bears "Ф" there, "A"; neither types into the memo.
  local keys
  for keys in F10 alt+a; do
    xdotool key "$keys"
    if wait_for 5 popup_open; then
      pass "$s: $keys opens \"Файл\""
      xdotool key Escape Escape
      check "$s: Escape closes the menu opened with $keys" wait_for 5 popup_closed
    else
      fail "$s: $keys opens \"Файл\""
    fi
  done

  # A name of 250 characters that names no file: the error box wraps it within the screen.
  local missing
  missing=$cwd/missing-$(printf 'x%.0s' $(seq 242))
  if encode_from_keyboard "$missing"; then
    if wait_for 5 box_shown; then
      on_screen "$(window_named mime64)" "the error box with a long name" "" \
        "$outdir/error-box-$name.png"
      xdotool key Return
      check "$s: Return (OK) closes the error box" wait_for 5 box_gone
    else
      fail "$s: encoding a missing file shows the error box"
    fi
  fi

  quits_with_status_0 "$wid" "at rest"
  check_equal "$s: starting and quitting leaves the working directory empty" \
    "" "$(ls -A "$cwd")"

  # Long work on a file with a name of 250 characters: the progress dialog stays within about
  # 480 pixels and the screen, "Отмена" on it, and Ctrl+Q cancels the work and ends the
  # program, leaving the earlier output and no temporary file.
  local large
  large=large-$(printf 'y%.0s' $(seq 244))
  truncate -s 64G "$cwd/$large"
  printf earlier >"$work/earlier" && cp "$work/earlier" "$cwd/OutFile.bbb"
  if start_program "$cwd" "$log.work" && encode_from_keyboard "$cwd/$large"; then
    if wait_for 10 box_shown; then
      local dialog
      dialog=$(window_named mime64)
      # "Отмена" lies within the dialog, which window_test checks.
      on_screen "$dialog" "the progress dialog with a long name" 480 "$outdir/progress-$name.png"
      quits_with_status_0 "$dialog" "during work"
    else
      fail "$s: long work shows its progress dialog"
      end_program
    fi
  fi
  check_earlier_kept "$s: " "$cwd" "$work/earlier" "$large"
  rm -f "$cwd/$large"
  old_names_by_click "$name"
  # Where the screen has room for the dialog that a 20 pt font asks.
  [ $((screen_width / scale)) -lt 1280 ] || large_font_progress "$name"
  drops_by_drag "$name"
  local printed
  for printed in "$log" "$log.work"; do
    if [ -s "$printed" ]; then cp "$printed" "$outdir/$(basename "$printed")"; fi
  done
  end_started
}

run 1 2560x1440 1x
run 2 2560x1440 2x
run 2 1600x900 2x-small

summary "real window" "$outdir"
