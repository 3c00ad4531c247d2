#!/bin/sh
# A photograph whose name takes 200 bytes of UTF-8 (Japanese and a few
# letters), or with "latin1" one whose name is not UTF-8 ("café.jpg" in
# Latin-1, from an old disk), as a person meets it: the folder opened from
# the command line lists it by its real bytes (sqlite3 reads the catalog),
# the grid shows a Latin-1 name whole (the shot), the loupe opens it,
# Alt+Up writes its sidecar (Python's json reads it as UTF-8), and the
# Export window writes it under its own name (identify reads the file).
# Usage: long_names.sh VANTREL PICTURES_DIR SHOTS_DIR [latin1]
set -u
prog=$1 pictures=$2 shots=$3 kind=${4:-long}
mkdir -p "$shots"
prefix=vrel_long_names
. "$(dirname "$0")/x11_common.sh"
use_home "$tmp"
at() { click_at "$1" "$2"; sleep 0.4; }

if [ "$kind" = latin1 ]; then
    stem=$(printf 'caf\351')
else
    stem=$(printf '%064d' 0 | sed 's/0/あ/g')abcd
fi
name=$stem.jpg
[ "$kind" = latin1 ] || [ "$(printf %s "$name" | wc -c)" -eq 200 ] || fail "the name is not 200 bytes"
mkdir -p "$tmp/p" "$tmp/out"
convert "$pictures/chelsea.png" "$tmp/p/$name" || fail "cannot make the photograph"
launch "$tmp/p"
win=$(xdotool search --sync --name "^$title\$" | head -1)
xdotool windowfocus --sync "$win"
first_key

listed() { sqlite3 "$tmp/data/vantrel/catalog.db" "SELECT hex(name) FROM files" 2>/dev/null; }
hex=$(printf %s "$name" | od -An -tx1 | tr -d ' \n' | tr a-f A-F)
wait_for '[ "$(listed)" = "$hex" ]' || fail "the catalog lists '$(listed)'"
grep -q "left out" "$tmp/log" && fail "the photograph was left out"
wait_for 'grep -aq "$name: 451x300, already developed" "$tmp/log"' || fail "the photograph was never opened"

exposure() {
    python3 -c 'import json, sys; print(round(json.load(open(sys.argv[1], encoding="utf-8"))["edit"]["exposure"], 4))' \
        "$tmp/p/$name.vrel" 2>/dev/null
}
xdotool key alt+Up
wait_for '[ "$(exposure)" = 0.3333 ]' || fail "Alt+Up did not reach the sidecar: $(ls "$tmp/p")"
shot=$shots/long_names_x11.png
[ "$kind" = latin1 ] && shot=$shots/latin1_names_x11.png
import -window root "$tmp/screen.png" && convert "$tmp/screen.png" -crop 1280x800+0+0 +repage "$shot"
# The caption goes on past "caf": the font stopped there at the bad byte.
if [ "$kind" = latin1 ]; then
    lit=$(convert "$shot" -crop 40x18+235+250 +repage -colorspace gray -format "%[fx:maxima > 0.6]" info:)
    [ "$lit" = 1 ] || fail "the grid's caption stops at the byte that is not UTF-8"
fi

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
