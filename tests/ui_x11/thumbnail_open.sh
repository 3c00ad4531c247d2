#!/bin/sh
# A double click on a thumbnail, made by the X server rather than by the
# program's own self-test, opens that photograph in the loupe: the
# photograph column's pixels change to the picture clicked, and the loupe
# then has the keys (Escape goes back to the grid instead of asking to quit).
# Usage: thumbnail_open.sh VANTREL PICTURES_DIR SHOTS_DIR
set -u
prog=$1 pictures=$2 shots=$3
mkdir -p "$shots"
prefix=vrel_thumb_open
. "$(dirname "$0")/x11_common.sh"
use_home "$tmp"
start_ten_pictures "$pictures" '{"grid_size": 10}'
alive() { kill -0 $pid 2>/dev/null; }

# The mean colour of the middle of the photograph column, as three integers.
column_mean() {
    import -window root "$tmp/screen.png" &&
        convert "$tmp/screen.png" -crop 400x400+500+200 +repage -resize 1x1\! -depth 8 \
            -format "%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]" info:
}
# Some channel of the column moved by more than 24 levels from $before.
column_changed() {
    now=$(column_mean) || return 1
    set -- $before $now
    for d in $(($1 - $4)) $(($2 - $5)) $(($3 - $6)); do
        [ "${d#-}" -gt 24 ] && return 0
    done
    return 1
}

before=$(column_mean) || fail "no screen to read"
# Cell 9 is the colour wheel: nothing else of the ten looks like it.
xdotool mousemove 5 790 mousemove --sync "$(cell_x 9)" "$(cell_y 9)" click --repeat 2 --delay 80 1
wait_for column_changed || fail "a double click on a thumbnail left the photograph column as it was ($before, now $now)"
convert "$tmp/screen.png" -crop 1280x800+0+0 +repage "$shots/thumbnail_open_x11.png"

# The loupe has the keys: Escape goes back to the grid; a second Escape,
# in the grid, asks to quit.
xdotool key Escape
sleep 0.5
alive || fail "Escape after the double click ended the program"
grep -q "quit: asked" "$tmp/log" && fail "the grid had the keys after the double click: Escape asked to quit"
xdotool key Escape
wait_for 'grep -q "quit: asked" "$tmp/log"' || fail "Escape in the grid did not ask to quit"
xdotool key Return
wait_for '! alive' || fail "the quit question's Quit did not end the program"
wait $pid
pid=
echo PASS
