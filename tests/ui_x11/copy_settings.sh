#!/bin/sh
# The Copy settings window as a person uses it: a sidecar written by hand,
# Ctrl+Shift+C on that photograph, "None", the Tone box and "Copy" by real
# clicks, the arrow key to the next photograph and Ctrl+V; jq reads the
# sidecar written and settings.json.
# Usage: copy_settings.sh VANTREL PICTURES_DIR SHOTS_DIR
set -u
prog=$1 pictures=$2 shots=$3
mkdir -p "$shots"
prefix=vrel_copy_settings
. "$(dirname "$0")/x11_common.sh"
use_home "$tmp"
key() { xdotool key "$@"; sleep 0.5; }
at() { click_at "$1" "$2"; sleep 0.4; }

mkdir -p "$tmp/p"
printf '{"vrel_sidecar": 1, "edit": {"exposure": 1.0, "temperature": 3000}}\n' >"$tmp/p/astronaut.png.vrel"
start_ten_pictures "$pictures" '{"grid_size": 10}'

# The window, 560 wide, centred on the 1280 by 800 display: its client
# area starts at (360, 104); the boxes and buttons lie where its build puts them.
click 0
key ctrl+shift+c
import -window root -crop 1280x800+0+0 "$shots/copy-settings-x11.png"
at 511 668 # None
at 380 204 # the Tone box
at 769 668 # Copy
wait_for 'grep -q "selective copy took" "$tmp/log"' || fail "Copy took nothing"
settings=$tmp/config/vantrel/settings.json
[ "$(jq '.copy_mask != null' "$settings")" = true ] || fail "no copy_mask in $(cat "$settings")"

key Right
key ctrl+v
side=$tmp/p/block.png.vrel
wait_for '[ -f "$side" ]' || fail "Ctrl+V wrote no sidecar for block.png"
[ "$(jq '.edit.exposure' "$side")" = 1 ] || fail "the exposure did not travel: $(cat "$side")"
[ "$(jq '.edit.temperature // 0' "$side")" = 0 ] || fail "the temperature travelled unticked: $(cat "$side")"

# Escape closes the window as Cancel does, and the program stays.
key ctrl+shift+c
key Escape
kill -0 $pid 2>/dev/null || fail "Escape over the window reached the shell"
stop_program
echo "copy settings: ok"
