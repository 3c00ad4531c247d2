#!/bin/sh
# The Compare window from the grid's compare key with real keys from
# xdotool: the rating key acts on its current frame alone, the arrows move
# it, Escape closes the window and the grid's keys come back. The marks are
# read back with sqlite3.
# Usage: compare_window.sh VANTREL PICTURES_DIR SHOTS_DIR
set -u
prog=$1 pictures=$2 shots=$3
mkdir -p "$shots"
prefix=vrel_compare
. "$(dirname "$0")/x11_common.sh"
use_home "$tmp"
start_ten_pictures "$pictures" '{"grid_size": 10}'
key() { xdotool key "$@"; sleep 0.4; }
rated() { sqlite3 "$db" "SELECT group_concat(name, ' ') FROM (SELECT name FROM files WHERE rating=$1 ORDER BY name)"; }

# astronaut, block and brick chosen; c compares them.
click 0
click 1 ctrl
click 2 ctrl
key c
sleep 2
import -window root "$shots/compare-x11.png"
# The arrows wrap: Left from the first frame makes brick current.
key Left
key 5
[ "$(rated 5)" = "brick.png" ] || fail "5 in Compare rated: '$(rated 5)'"
key Right
key Right
key 2
[ "$(rated 2)" = "block.png" ] || fail "2 after two Rights rated: '$(rated 2)'"
# Escape closes it, not the program: 4 then rates every chosen frame in the grid.
key Escape
grep -q "quit: asked" "$tmp/log" && fail "Escape with Compare open asked to quit"
key 4
wait_for '[ "$(rated 4)" = "astronaut.png block.png brick.png" ]' || fail "4 after Escape rated: '$(rated 4)'"
echo "compare window: ok"
