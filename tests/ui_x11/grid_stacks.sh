#!/bin/sh
# Stacks made, opened, closed and taken apart with the real keys (Ctrl+G,
# T, Ctrl+Shift+G); sqlite3 reads the stacks back from the catalog and the
# screen shows the cells. Then a smart collection in the scope list, shot.
# Usage: grid_stacks.sh VANTREL PICTURES_DIR SHOTS_DIR
set -u
prog=$1 pictures=$2 shots=$3
mkdir -p "$shots"
prefix=vrel_stacks
. "$(dirname "$0")/x11_common.sh"
use_home "$tmp"
mkdir -p "$tmp/p" "$tmp/config/vantrel"
# Small thumbnails: three columns of cells 60 px apart, rows 94 px apart.
echo '{"grid_size": 10}' >"$tmp/config/vantrel/settings.json"
# In name order; chelsea (the cat) is the one orange cell.
for f in astronaut block brick camera cell chelsea; do
    cp "$pictures/$f.png" "$tmp/p/" || fail "no $f.png"
done
db=$tmp/data/vantrel/catalog.db

cell_x() { echo $((224 + ($1 % 3) * 60)); }
cell_y() { echo $((94 + ($1 / 3) * 94)); }
# The cat's thumbnail is at cell N: orange, red well above blue.
cat_at() {
    import -window root "$tmp/screen.png" &&
        [ "$(convert "$tmp/screen.png" -format "%[fx:p{$(cell_x "$1"),$(cell_y "$1")}.r > p{$(cell_x "$1"),$(cell_y "$1")}.b + 0.2]" info:)" = 1 ]
}
start() {
    "$prog" --accel=cpu --threads=2 "$tmp/p" >>"$tmp/log" 2>&1 &
    pid=$!
    wait_for 'grep -q "gui display size" "$tmp/log" || ! kill -0 $pid 2>/dev/null' || fail "no start"
    win=$(xdotool search --sync --name "^$title\$" | head -1)
    xdotool windowfocus --sync "$win"
}
alive() { kill -0 $pid 2>/dev/null; }
key() { xdotool key "$@"; sleep 0.4; }
stacks() { sqlite3 "$db" "SELECT group_concat(name || '>' || (SELECT t.name FROM files t WHERE t.id = f.stack_id), ' ') FROM (SELECT * FROM files ORDER BY name) f WHERE stack_id != 0"; }
# The stacks until they read EXPECTED: on a busy machine the catalog is
# written well after the key.
until_stacks() { # expected what
    stacks_expected=$1
    wait_for '[ "$(stacks)" = "$stacks_expected" ]' || fail "$2: $(stacks)"
}

start
wait_for 'cat_at 5' || fail "the grid was never drawn"
first_key

# Three chosen, the cursor on brick: Ctrl+G makes one cell under brick.
click 0
click 1 ctrl
click 2 ctrl
key ctrl+g
until_stacks "astronaut.png>brick.png block.png>brick.png brick.png>brick.png" "stacked"
# brick [3], camera, cell, chelsea: the cat moves up to cell 3.
wait_for 'cat_at 3' || fail "no collapsed stack on the screen"
import -window root -crop 1280x800+0+0 "$tmp/collapsed.png"
# T opens it (six cells), T again closes it.
key t
wait_for 'cat_at 5' || fail "T did not open the stack"
key t
wait_for 'cat_at 3' || fail "T did not close the stack"

# Opened, a member taken out leaves a stack of two; the top dissolves it.
key t
wait_for 'cat_at 5' || fail "T did not open the stack again"
click 0
key ctrl+shift+g
until_stacks "block.png>brick.png brick.png>brick.png" "after the member left"
click 2
key ctrl+shift+g
until_stacks "" "the top did not dissolve its stack"
wait_for 'cat_at 5' || fail "six single cells expected"
# T on a frame in no stack changes nothing.
key t
cat_at 5 || fail "T on a single frame changed the grid"

# Stacked again and closed, for the picture.
click 0
click 1 ctrl
click 2 ctrl
key ctrl+g
until_stacks "astronaut.png>brick.png block.png>brick.png brick.png>brick.png" "stacked again"
key t
wait_for 'cat_at 3' || fail "the second stack is not closed"
key Escape
wait_for 'grep -q "quit: asked" "$tmp/log"' || fail "no quit question"
key Return
wait_for '! alive' || fail "the program did not end"
wait $pid
pid=

# A smart collection the catalog holds at start-up shows in the scope list;
# the stack is still closed under brick. Larger cells, so "[3]" shows whole:
# one column, brick (grey) first where the astronaut (orange) was.
sqlite3 "$db" "INSERT INTO collections(name, smart, rule) VALUES('Picks', 1, 'flag=1;'), ('Trip', 0, NULL);"
echo '{"grid_size": 30}' >"$tmp/config/vantrel/settings.json"
start
grey_first() {
    import -window root "$tmp/screen.png" &&
        [ "$(convert "$tmp/screen.png" -format "%[fx:p{276,140}.r < p{276,140}.b + 0.05 && p{276,290}.r < p{276,290}.b + 0.05]" info:)" = 1 ]
}
wait_for grey_first || fail "the stack did not come back closed"
click_at 60 45
sleep 0.8
import -window root -crop 1280x800+0+0 "$shots/stacks.png"
xdotool key Escape
sleep 0.3
stop_program
echo PASS
