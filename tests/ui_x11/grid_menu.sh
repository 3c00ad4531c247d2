#!/bin/sh
# The grid's context menu with real right clicks: the marks it sets read back
# with sqlite3 and exiftool, the sort order with jq on settings.json, Escape
# and a click elsewhere closing it.
# Usage: grid_menu.sh VANTREL PICTURES_DIR SHOTS_DIR
set -u
prog=$1 pictures=$2 shots=$3
mkdir -p "$shots"
prefix=vrel_gridmenu
. "$(dirname "$0")/x11_common.sh"
use_home "$tmp"
start_ten_pictures "$pictures" '{"grid_size": 10, "write_xmp": 1}'
settings=$tmp/config/vantrel/settings.json
key() { xdotool key "$@"; sleep 0.3; }
marks() { sqlite3 "$db" "SELECT group_concat(name, ' ') FROM (SELECT name FROM files WHERE $1 ORDER BY name)"; }
right() { # x y
    xdotool mousemove 5 790 mousemove --sync "$1" "$2" click 3
    sleep 0.4
}
at() { # x y: press on a point of the screen
    click_at "$1" "$2"
    sleep 0.4
}
shot() { import -window root -crop 1280x800+0+0 "$1"; }
# The menu's pixels differ from the grid's under it while it is open.
pixel() { convert "$tmp/now.png" -format "%[pixel:p{$1,$2}]" info:; }

# Two chosen (brick, chelsea), the menu from a right click on chelsea: its
# rows lie 24 px apart below the title, a submenu opens level with its row.
click 2
click 5 ctrl
mx=$(cell_x 5) my=$(cell_y 5)
right "$mx" "$my"
shot "$shots/grid-menu.png"
at $((mx + 40)) $((my + 98))   # Rating
at $((mx + 200)) $((my + 170)) # 3 stars
until_marks "rating=3" "brick.png chelsea.png" "3 stars on"
wait_for '[ "$(exiftool -s3 -XMP:Rating "$tmp/p/chelsea.png.xmp" 2>/dev/null)" = 3 ]' ||
    fail "XMP rating: '$(exiftool -s3 -XMP:Rating "$tmp/p/chelsea.png.xmp" 2>/dev/null)'"
# A pick sets, never toggles: 3 stars again keeps 3; Reject flags both.
right "$mx" "$my"
at $((mx + 40)) $((my + 98))
at $((mx + 200)) $((my + 170))
[ "$(marks "rating=3")" = "brick.png chelsea.png" ] || fail "3 stars twice toggled"
right "$mx" "$my"
at $((mx + 40)) $((my + 146))  # Flag
at $((mx + 200)) $((my + 170)) # Reject
until_marks "flag=-1" "brick.png chelsea.png" "rejected"
[ "$(marks "rating=3 AND flag=-1")" = "brick.png chelsea.png" ] || fail "the flag changed the rating"

# Organise > Stack puts both in one stack, Unstack takes them out again.
stacked() { sqlite3 "$db" "SELECT count(DISTINCT stack_id) || ' ' || count(*) FROM files WHERE stack_id IS NOT NULL AND stack_id != 0"; }
right "$mx" "$my"
at $((mx + 40)) $((my + 225))  # Organise
sleep 1 # past the tooltip's delay: none may cover the open submenu
shot "$shots/grid-menu-organise.png"
at $((mx + 200)) $((my + 249)) # Stack
wait_for '[ "$(stacked)" = "1 2" ]' || fail "stack ids after Stack: $(stacked)"
# Folded, brick leaves the grid: chelsea, the stack's top, is cell 4 now.
sx=$(cell_x 4) sy=$(cell_y 4)
shot "$tmp/stacked.png"
right "$sx" "$sy"
at $((sx + 40)) $((sy + 225))
at $((sx + 200)) $((sy + 273)) # Unstack
wait_for '[ "$(stacked)" = "0 0" ]' || fail "stack ids after Unstack: $(stacked)"
click 2
click 5 ctrl

# Escape closes the menu first: the grid keeps the keys and no quit question comes.
right "$mx" "$my"
import -window root "$tmp/now.png"
open_px=$(pixel $((mx + 20)) $((my + 60)))
key Escape
import -window root "$tmp/now.png"
[ "$(pixel $((mx + 20)) $((my + 60)))" != "$open_px" ] || fail "Escape left the menu open"
grep -q "quit: asked" "$tmp/log" && fail "Escape with the menu open asked to quit"

# The grid's background: only Captions and Sort; Descending keeps name order and no grouping.
bx=300 by=450
right $bx $by
at $((bx + 40)) $((by + 67))   # Sort
shot "$shots/grid-menu-thumbnails.png"
at $((bx + 160)) $((by + 177)) # Descending
wait_for '[ "$(jq -r .grid_descending "$settings")" = 1 ]' || fail "Descending not saved: $(cat "$settings")"
[ "$(jq -r '.grid_sort, .grid_group' "$settings" | tr '\n' ' ')" = "0 0 " ] || fail "Descending changed the order key"

stop_program
echo PASS
