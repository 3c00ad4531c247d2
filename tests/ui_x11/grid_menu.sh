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
mkdir -p "$tmp/p" "$tmp/config/vantrel"
# Small thumbnails: three columns of cells 60 px apart, rows 94 px apart.
echo '{"grid_size": 10, "write_xmp": 1}' >"$tmp/config/vantrel/settings.json"
for f in astronaut block brick camera cell chelsea clock_motion coffee coins color; do
    cp "$pictures/$f.png" "$tmp/p/" || fail "no $f.png"
done
db=$tmp/data/vantrel/catalog.db
settings=$tmp/config/vantrel/settings.json

"$prog" --accel=cpu --threads=2 "$tmp/p" >"$tmp/log" 2>&1 &
pid=$!
wait_for 'grep -q "gui display size" "$tmp/log" || ! kill -0 $pid 2>/dev/null' || fail "no start"
win=$(xdotool search --sync --name "^$title\$" | head -1)
xdotool windowfocus --sync "$win"
bright() {
    import -window root "$tmp/screen.png" &&
        [ "$(convert "$tmp/screen.png" -format "%[fx:p{224,373}.r > 0.8 && p{224,373}.g > 0.8]" info:)" = 1 ]
}
wait_for bright || fail "the grid was never drawn"

cell_x() { echo $((224 + ($1 % 3) * 60)); }
cell_y() { echo $((100 + ($1 / 3) * 94)); }
key() { xdotool key "$@"; sleep 0.3; }
marks() { sqlite3 "$db" "SELECT group_concat(name, ' ') FROM (SELECT name FROM files WHERE $1 ORDER BY name)"; }
right() { # x y
    xdotool mousemove 5 790 mousemove --sync "$1" "$2" click 3
    sleep 0.4
}
at() { # x y: press on a point of the screen
    xdotool mousemove --sync "$1" "$2" click 1
    sleep 0.4
}
shot() { import -window root -crop 1280x800+0+0 "$1"; }
# The menu's pixels differ from the grid's under it while it is open.
pixel() { convert "$tmp/now.png" -format "%[pixel:p{$1,$2}]" info:; }
