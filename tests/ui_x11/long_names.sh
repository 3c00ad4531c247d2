#!/bin/sh
# A photograph whose name takes 200 bytes of UTF-8 (Japanese and a few
# letters), as a person meets it: the folder opened from the command line
# lists it (sqlite3 reads the catalog), the loupe opens it, Alt+Up writes
# its sidecar (jq reads it), and the Export window writes it under its own
# name (identify reads the file).
# Usage: long_names.sh VANTREL PICTURES_DIR SHOTS_DIR
set -u
prog=$1 pictures=$2 shots=$3
mkdir -p "$shots"
prefix=vrel_long_names
. "$(dirname "$0")/x11_common.sh"
use_home "$tmp"
at() { click_at "$1" "$2"; sleep 0.4; }

stem=$(printf '%064d' 0 | sed 's/0/あ/g')abcd
name=$stem.jpg
[ "$(printf %s "$name" | wc -c)" -eq 200 ] || fail "the name is not 200 bytes"
mkdir -p "$tmp/p" "$tmp/out"
convert "$pictures/chelsea.png" "$tmp/p/$name" || fail "cannot make the photograph"
launch "$tmp/p"
win=$(xdotool search --sync --name "^$title\$" | head -1)
xdotool windowfocus --sync "$win"
first_key

listed() { sqlite3 "$tmp/data/vantrel/catalog.db" "SELECT name FROM files" 2>/dev/null; }
wait_for '[ "$(listed)" = "$name" ]' || fail "the catalog lists '$(listed)'"
grep -q "left out" "$tmp/log" && fail "the photograph was left out"
wait_for 'grep -q "$name: 451x300, already developed" "$tmp/log"' || fail "the photograph was never opened"

exposure() { jq '(.edit.exposure // 0) * 10000 | round / 10000' "$tmp/p/$name.vrel" 2>/dev/null; }
xdotool key alt+Up
wait_for '[ "$(exposure)" = 0.3333 ]' || fail "Alt+Up did not reach the sidecar: $(ls "$tmp/p")"
import -window root "$tmp/screen.png" && convert "$tmp/screen.png" -crop 1280x800+0+0 +repage "$shots/long_names_x11.png"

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
out=$tmp/out/$stem.jpg
wait_for '[ -s "$out" ]' || fail "no export of the photograph: $(ls "$tmp/out")"
[ "$(identify -format '%wx%h' "$out")" = 451x300 ] || fail "the export is $(identify -format '%wx%h' "$out")"

stop_program
echo PASS
