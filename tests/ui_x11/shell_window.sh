#!/bin/sh
# The program's own window on an Xvfb screen of its own, with xwininfo,
# xdotool, ImageMagick, jq and sqlite3 as the outside witnesses.
# Usage: shell_window.sh VANTREL CLOSE_WINDOW SHOTS_DIR
set -u
prog=$1 close=$2 shots=$3
mkdir -p "$shots"
prefix=vrel_shell
. "$(dirname "$0")/x11_common.sh"

# The screen's pixels differ from the ones `mark` kept (PNG files carry times).
mark() { grab && marked=$(identify -format '%#' "$tmp/screen.png"); }
changed() { grab && [ "$(identify -format '%#' "$tmp/screen.png")" != "$marked" ]; }

pixel() { convert "$tmp/screen.png" -format "%[pixel:p{$1,$2}]" info:; }
grab() { import -window root "$tmp/screen.png"; }
drawn_at() { grab && ! pixel "$1" "$2" | grep -Eq '^(srgb\(0,0,0\)|gray\(0\)|black)$'; }

start() {
    launch "$@"
    kill -0 $pid 2>/dev/null || fail "the program ended at start"
}

# The close box asks whether to quit; a second one, while the question
# shows, quits at once and the run ends cleanly. With a shots name the
# question is photographed first.
close_cleanly() {
    # The log may name the display before the window has its title.
    wait_for 'wid=$(xdotool search --name "^$title\$" | head -1); [ -n "$wid" ]' || fail "no window called $title"
    [ $# -gt 0 ] && mark
    "$close" "$wid" || fail "no window to close"
    wait_for 'grep -q "quit: asked" "$tmp/log"' || fail "the close box did not ask"
    if [ $# -gt 0 ]; then
        wait_for changed || fail "the question was not drawn"
        convert "$tmp/screen.png" -crop 1600x900+0+0 +repage "$shots/$1"
    fi
    kill -0 $pid 2>/dev/null || fail "the close box quit without asking"
    "$close" "$wid" || fail "no window to close"
    wait $pid
    status=$?
    pid=
    [ $status -eq 0 ] || fail "exit status $status after the close box"
    [ "$(grep -c "quit: asked" "$tmp/log")" -eq 2 ] || fail "not asked twice"
    in_order "closing: stopping the workers" "closing: workers stopped" "closing: caches bounded" \
        "Vantrel exited cleanly" || fail "shut-down lines"
}

# The lines appear in the log in this order.
in_order() {
    at=0
    for want in "$@"; do
        line=$(grep -n -F -- "$want" "$tmp/log" | head -1 | cut -d: -f1)
        [ -n "$line" ] && [ "$line" -gt "$at" ] || { echo "missing or out of order: $want"; return 1; }
        at=$line
    done
}

# 1. Start-up lines, the window and the shell's layout.
home=$tmp/a
use_home "$home"
start
in_order "Vantrel 0.23.9 starting on linux" "acceleration: processor" "ui scale 1.00 (dpi scale 1.00), font 14 px" \
    "catalog: $home/data/vantrel/catalog.db" "gui display size 1280x800" || fail "start-up lines"
# The title reaches the server with the program's next flush, which may
# come after its start-up line.
wait_for 'info=$(xwininfo -name "$title" 2>/dev/null)' || fail "no window called $title"
echo "$info" | grep -q "Width: 1280" && echo "$info" | grep -q "Height: 800" || fail "window size: $info"
wait_for 'drawn_at 1270 790' || fail "no frame drawn"
convert "$tmp/screen.png" -crop 1280x800+0+0 +repage "$shots/shell.png"
# Edges in the palette's border grey (84), their neighbours in the widget grey
# (58): the menus at 6, 82 and 158, the tasks button over 1064-1274, the
# content window below a 30-pixel toolbar, the status bar's 22 pixels.
for probe in 6,15,84 5,15,58 82,15,84 81,15,58 158,15,84 157,15,58 1064,15,84 1063,15,58 1273,15,84 1274,15,58 \
    640,30,84 640,29,58 640,778,84; do
    x=${probe%%,*} rest=${probe#*,}
    y=${rest%%,*} want=${rest#*,}
    got=$(pixel "$x" "$y")
    case "$got" in "gray($want)" | "srgb($want,$want,$want)") ;; *) fail "pixel $x,$y is $got, not grey $want" ;; esac
done
# Above the status bar's edge the photograph column is drawn, not a border.
case "$(pixel 640 777)" in "gray(84)" | "srgb(84,84,84)") fail "the status bar's edge is two pixels high" ;; esac

# 2. A click on the folder column's fold button folds it and saves at once.
xdotool mousemove 179 70 click 1
wait_for '[ "$(jq -c .columns.fold_folders "$home/config/vantrel/settings.json" 2>/dev/null)" = 1 ]' ||
    fail "the fold was not saved"
grab
convert "$tmp/screen.png" -crop 1280x800+0+0 +repage "$shots/shell-folded.png"
# The folded column is a tab 20 pixels wide: its right border at 19, the
# thumbnail column from 20 on (before the fold all three lie in the tree).
wait_for 'grab && [ "$(pixel 19 400)" != "$(pixel 20 400)" ] && [ "$(pixel 20 400)" = "$(pixel 30 400)" ]' ||
    fail "no 20-pixel tab: $(pixel 19 400) $(pixel 20 400) $(pixel 30 400)"

# 3. A resize lays the next frame out at the new size.
wid=$(xdotool search --name "^$title\$" | head -1)
xdotool windowsize "$wid" 1600 900
wait_for 'drawn_at 1590 890' || fail "nothing drawn at 1600x900"
convert "$tmp/screen.png" -crop 1600x900+0+0 +repage "$shots/shell-1600.png"

# 4. The File menu opens on a click and closes on another; the close box asks,
# a second one ends the run cleanly; the catalog is whole.
mark
xdotool mousemove 40 15 click 1
wait_for changed || fail "the File menu did not open"
convert "$tmp/screen.png" -crop 1600x900+0+0 +repage "$shots/quit.png"
mark
xdotool mousemove 40 15 click 1
wait_for changed || fail "the File menu did not close"
close_cleanly quit-question.png
[ "$(sqlite3 "$home/data/vantrel/catalog.db" 'PRAGMA integrity_check')" = ok ] || fail "catalog integrity"

# 5. Without a usable data folder the window still opens.
home=$tmp/b
use_home "$home"
touch "$home/data"
start
grep -q "no usable data directory, the browser will not remember anything" "$tmp/log" || fail "data folder line"
close_cleanly

# 6. A self-test that is not built ends non-zero and leaves the settings file alone.
home=$tmp/c
use_home "$home"
mkdir -p "$home/config/vantrel"
printf '{"columns": {"folders": 0.3, "fold_panel": 1}}' >"$home/config/vantrel/settings.json"
cp "$home/config/vantrel/settings.json" "$tmp/before.json"
"$prog" --accel=cpu --threads=2 --selftest-tree >"$tmp/log" 2>&1
status=$?
[ $status -ne 0 ] || fail "--selftest-tree exited 0"
cmp -s "$tmp/before.json" "$home/config/vantrel/settings.json" || fail "the settings file was changed"
grep -q "Vantrel exited cleanly" "$tmp/log" || fail "no clean end after the self-test"
echo "shell window: all checks passed"
