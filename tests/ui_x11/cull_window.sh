#!/bin/sh
# The culling window started from the grid menu's Organise > Find bursts...
# with real right clicks: the pass measures the ten pictures on the workers
# and logs its count, Escape closes the window before anything else, and
# the grid's keys come back. Marks are read with sqlite3.
# Usage: cull_window.sh VANTREL PICTURES_DIR SHOTS_DIR
set -u
prog=$1 pictures=$2 shots=$3
mkdir -p "$shots"
prefix=vrel_cull
. "$(dirname "$0")/x11_common.sh"
use_home "$tmp"
start_ten_pictures "$pictures" '{"grid_size": 10}'
key() { xdotool key "$@"; sleep 0.4; }
at() { click_at "$1" "$2"; sleep 0.5; }
rated() { sqlite3 "$db" "SELECT group_concat(name, ' ') FROM (SELECT name FROM files WHERE rating=$1 ORDER BY name)"; }

click 5
mx=$(cell_x 5) my=$(cell_y 5)
xdotool mousemove 5 790 mousemove --sync "$mx" "$my" click 3
sleep 0.5
at $((mx + 40)) $((my + 225))  # Organise
at $((mx + 200)) $((my + 359)) # Find bursts...
wait_for 'grep -q "cull: " "$tmp/log"' || fail "the pass never ended"
# One of the ten cannot be measured, and the summary says so.
grep -q "cull: 9 photographs, 0 groups, 0 soft" "$tmp/log" || fail "pass: $(grep "cull: " "$tmp/log")"
sleep 0.5
import -window root -crop 1280x800+0+0 "$shots/cull-x11.png"
key Escape
grep -q "quit: asked" "$tmp/log" && fail "Escape with the culling window open asked to quit"
key 4
[ "$(rated 4)" = "chelsea.png" ] || fail "4 after Escape rated: '$(rated 4)'"
echo "cull window: ok"
