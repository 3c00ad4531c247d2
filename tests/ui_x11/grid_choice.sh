#!/bin/sh
# Choosing and marking in the grid with real clicks and keys: the modifiers
# come from the X server, the marks are read back with sqlite3 and exiftool.
# Usage: grid_choice.sh VANTREL PICTURES_DIR SHOTS_DIR
set -u
prog=$1 pictures=$2 shots=$3
mkdir -p "$shots"
prefix=vrel_choice
. "$(dirname "$0")/x11_common.sh"
use_home "$tmp"
start_ten_pictures "$pictures" '{"grid_size": 10, "write_xmp": 1}'
key() { xdotool key "$@"; sleep 0.3; }
marks() { sqlite3 "$db" "SELECT group_concat(name, ' ') FROM (SELECT name FROM files WHERE $1 ORDER BY name)"; }

# Click 2, Shift+click 5, Ctrl+click 7: the red label reaches exactly those.
click 2
click 5 shift
click 7 ctrl
key 6
until_marks "label=1" "brick.png camera.png cell.png chelsea.png coffee.png" "red labels on"
# Ctrl+Shift extends from the anchor (7) keeping what was chosen.
click 9 ctrl shift
key p
until_marks "flag=1" "brick.png camera.png cell.png chelsea.png coffee.png coins.png color.png" "picked"
import -window root -crop 1280x800+0+0 "$shots/grid-choice.png"

# A plain click drops the choice; "3" rates only the cursor's item and the
# rating is mirrored to its XMP sidecar; the flag alone is not.
click 0
key 3
key 3
got=$(marks "rating=3")
[ "$got" = "astronaut.png" ] || fail "rated: $got"
rating=$(exiftool -s3 -XMP:Rating "$tmp/p/astronaut.png.xmp" 2>/dev/null)
[ "$rating" = "3" ] || fail "XMP rating: '$rating' in $(ls "$tmp/p")"
before=$(md5sum <"$tmp/p/astronaut.png.xmp")
key p
[ "$(marks "flag=1 AND name='astronaut.png'")" = "astronaut.png" ] || fail "astronaut not picked"
[ "$(md5sum <"$tmp/p/astronaut.png.xmp")" = "$before" ] || fail "a flag rewrote the XMP sidecar"

# Enter, "g", a double click and Escape: Escape in the loupe goes back to
# the grid, in the grid it asks to quit, so the question shows the grid had the keys.
alive() { kill -0 $pid 2>/dev/null; }
dbl() { # index [modifier...]
    i=$1
    shift
    press_cell "$i" 2 "$@"
    sleep 0.5
}
key Return
key Escape
alive || fail "Escape in the loupe ended the program"
dbl 1
key Escape
alive || fail "Escape after a double click ended the program"
key Return
key g
dbl 1 ctrl
key Escape
# In the grid Escape asks to quit; Return answers with the focused Quit.
wait_for 'grep -q "quit: asked" "$tmp/log"' || fail "Escape in the grid did not ask to quit (g or a Ctrl+double-click left the loupe open?)"
key Return
wait_for '! alive' || fail "the quit question's Quit did not end the program"
wait $pid
pid=
echo PASS
