#!/bin/sh
# A photograph whose name is Latin-1, not UTF-8 ("café.jpg" from an old
# disk): the folder opened from the command line lists it by its real bytes
# (sqlite3 reads the catalog) and the grid and the status show it whole
# (shot), the loupe opens it, Alt+Up writes its sidecar (Python's json reads
# it as UTF-8), and the Export window writes it under its own bytes.
# Usage: latin1_names.sh VANTREL PICTURES_DIR SHOTS_DIR
set -u
prog=$1 pictures=$2 shots=$3
mkdir -p "$shots"
prefix=vrel_latin1_names
. "$(dirname "$0")/x11_common.sh"
use_home "$tmp"
at() { click_at "$1" "$2"; sleep 0.4; }

name=$(printf 'caf\351.jpg')
mkdir -p "$tmp/p" "$tmp/out"
convert "$pictures/chelsea.png" "$tmp/p/$name" || fail "cannot make the photograph"
launch "$tmp/p"
win=$(xdotool search --sync --name "^$title\$" | head -1)
xdotool windowfocus --sync "$win"
first_key

listed() { sqlite3 "$tmp/data/vantrel/catalog.db" "SELECT hex(name) FROM files" 2>/dev/null; }
wait_for '[ "$(listed)" = 636166E92E6A7067 ]' || fail "the catalog lists '$(listed)'"
wait_for 'grep -aq "$name: 451x300, already developed" "$tmp/log"' || fail "the photograph was never opened"

exposure() {
    python3 -c 'import json, sys; print(round(json.load(open(sys.argv[1], encoding="utf-8"))["edit"]["exposure"], 4))' \
        "$tmp/p/$name.vrel" 2>/dev/null
}
xdotool key alt+Up
wait_for '[ "$(exposure)" = 0.3333 ]' || fail "Alt+Up did not reach the sidecar: $(ls "$tmp/p")"
import -window root "$tmp/screen.png" && convert "$tmp/screen.png" -crop 1280x800+0+0 +repage "$shots/latin1_names_x11.png"
# The caption goes on past "caf" (the font stopped there at the bad byte).
lit=$(convert "$shots/latin1_names_x11.png" -crop 40x18+235+250 +repage -colorspace gray -format "%[fx:maxima > 0.6]" info:)
[ "$lit" = 1 ] || fail "the grid's caption stops at the byte that is not UTF-8"

# The Export window as export_road.sh finds it; the output folder typed,
# the name left to the photograph's own.
size=$(sed -n 's/.*gui display size \([0-9]*x[0-9]*\).*/\1/p' "$tmp/log" | tail -n 1)
W=${size%x*} H=${size#*x}
left=$(((W - 460) / 2)) top=$(((H - 524) / 2 + 14))
row() { echo $((top + 10 + 28 * $1 + 11)); }
xdotool key ctrl+e
sleep 1
at $((left + 236)) "$(row 8)"
xdotool type --delay 20 "$tmp/out"
at $((left + 242)) $((top + 524 - 10 - 11))
out=$tmp/out/$name
wait_for '[ -s "$out" ]' || fail "no export of the photograph: $(ls "$tmp/out" | od -c)"
[ "$(identify -format '%wx%h' "$out")" = 451x300 ] || fail "the export is $(identify -format '%wx%h' "$out")"

stop_program
echo PASS
