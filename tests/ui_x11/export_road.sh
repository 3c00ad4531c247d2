#!/bin/sh
# The Export window as a person uses it, on the CR2: Ctrl+E over the open
# photograph, the folder and the name typed into their fields, Export
# pressed, then the window opened and Export pressed again; then a 16-bit
# Adobe RGB PNG at half size; a TIFF with neither compression nor predictor,
# which tiffinfo reads. The JPEG agrees with exiftool on the CR2 for
# the shot's facts, identify gives the full size, the quality and the
# sampling, and the second press adds "-1" beside the first file.
# Usage: export_road.sh VANTREL CR2 SHOTS_DIR
set -u
prog=$1 cr2=$2 shots=$3
mkdir -p "$shots"
prefix=vrel_export_road
. "$(dirname "$0")/x11_common.sh"
use_home "$tmp"
at() { click_at "$1" "$2"; sleep 0.4; }

[ -f "$cr2" ] || fail "no $cr2 (scripts/fetch-testdata.sh)"
mkdir -p "$tmp/p" "$tmp/out"
cp "$cr2" "$tmp/p/" || fail "cannot copy the CR2"
"$prog" --accel=cpu --threads=2 "$tmp/p/$(basename "$cr2")" >"$tmp/log" 2>&1 &
pid=$!
wait_for 'grep -q "gui display size" "$tmp/log" || ! kill -0 $pid 2>/dev/null' || fail "no start"
win=$(xdotool search --sync --name "^$title\$" | head -1)
xdotool windowfocus --sync "$win"
first_key
wait_for 'grep -q "developed .*(preview)" "$tmp/log"' || fail "the CR2 was never developed"

# The window, 460 by 524, centred on the display; its rows 28 apart from
# 10 below the top of its client area, 14 below its frame, the fields
# from 126 across; the buttons 22 high, 10 above its lower edge.
size=$(sed -n 's/.*gui display size \([0-9]*x[0-9]*\).*/\1/p' "$tmp/log" | tail -n 1)
W=${size%x*} H=${size#*x}
left=$(((W - 460) / 2)) top=$(((H - 524) / 2 + 14))
row() { echo $((top + 10 + 28 * $1 + 11)); }
field=$((left + 236))
xdotool key ctrl+e
sleep 1
at $field "$(row 8)"
xdotool type --delay 20 "$tmp/out"
at $field "$(row 10)"
xdotool type --delay 20 "road"
import -window root "$shots/export-road.png"
export_button() { at $((left + 242)) $((top + 524 - 10 - 11)); }
export_button
# Written to a temporary file and renamed: once there it is whole.
wait_for '[ -s "$tmp/out/road.jpg" ]' || fail "no road.jpg in $tmp/out"
# Export closes the window; opened again it keeps the folder and the name.
sleep 1
xdotool key ctrl+e
sleep 1
export_button
wait_for '[ -s "$tmp/out/road-1.jpg" ]' || fail "the second export did not add -1 beside the first: $(ls "$tmp/out")"

# A PNG: each combo opened by a click and moved by the arrow key, 16 bits,
# Adobe RGB, half the size; the name typed over.
choose() { # row downs
    at $field "$(row "$1")"
    n=0
    while [ $n -lt "$2" ]; do xdotool key Down; n=$((n + 1)); done
    xdotool key Return
    sleep 0.3
}
sleep 1
xdotool key ctrl+e
sleep 1
choose 1 1
choose 4 1
choose 5 1
at $((left + 206)) "$(row 6)"
xdotool key Down Down Return
sleep 0.3
at $((left + 370)) "$(row 6)"
xdotool type --delay 20 "50"
at $field "$(row 10)"
xdotool key End BackSpace BackSpace BackSpace BackSpace
xdotool type --delay 20 "half"
import -window root "$shots/export-png.png"
export_button
wait_for '[ -s "$tmp/out/half.png" ]' || fail "no half.png: $(ls "$tmp/out")"

# A TIFF with no compression and no predictor, the encodings of its row.
sleep 1
xdotool key ctrl+e
sleep 1
choose 1 1
for x in 206 370; do
    at $((left + x)) "$(row 3)"
    xdotool key Down Return
    sleep 0.3
done
at $field "$(row 10)"
xdotool key End BackSpace BackSpace BackSpace BackSpace
xdotool type --delay 20 "flat"
export_button
wait_for '[ -s "$tmp/out/flat.tif" ]' || fail "no flat.tif: $(ls "$tmp/out")"
tiffinfo "$tmp/out/flat.tif" >"$tmp/tiffinfo" 2>&1
grep -q "Compression Scheme: None" "$tmp/tiffinfo" || fail "the TIFF is compressed: $(cat "$tmp/tiffinfo")"
! grep -q "Predictor" "$tmp/tiffinfo" || fail "the TIFF has a predictor: $(cat "$tmp/tiffinfo")"

facts() {
    exiftool -s3 -Make -ISO -ExposureTime -FNumber -FocalLength -DateTimeOriginal "$1"
}
[ -n "$(facts "$cr2")" ] || fail "exiftool reads nothing from the CR2"
[ "$(facts "$tmp/out/road.jpg")" = "$(facts "$cr2")" ] ||
    fail "the JPEG's facts differ: $(facts "$tmp/out/road.jpg" | tr '\n' ' ') against $(facts "$cr2" | tr '\n' ' ')"
model=$(exiftool -s3 -Model "$tmp/out/road.jpg")
[ "$model" = "EOS 30D" ] || fail "the model is \"$model\""
got=$(identify -format '%wx%h %Q %[jpeg:sampling-factor] %[interlace]' "$tmp/out/road.jpg")
[ "$got" = "3522x2348 90 2x2,1x1,1x1 None" ] || fail "identify says \"$got\""
got=$(identify -format '%wx%h %z' "$tmp/out/half.png")
[ "$got" = "1761x1174 16" ] || fail "identify says \"$got\" of the PNG"
profile=$(exiftool -s3 -ProfileDescription "$tmp/out/half.png")
case "$profile" in *"Adobe RGB"*) ;; *) fail "the PNG's profile is \"$profile\"" ;; esac
cmp -s "$cr2" "$tmp/p/$(basename "$cr2")" || fail "the photograph itself changed"
echo "export road: road.jpg, road-1.jpg, half.png ($got, $profile) and flat.tif written"
