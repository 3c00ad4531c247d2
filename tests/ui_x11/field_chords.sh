#!/bin/sh
# Ctrl with a digit while a text field has the keyboard, from the X server:
# the workspace keys run as they do outside the field and the field types
# nothing. The title field of the Info section (the sidecar read with jq and
# compared byte for byte), then the search box (its text read back through
# the clipboard with xclip); the settings read with jq say which workspace
# ran.
# Usage: field_chords.sh VANTREL PICTURES_DIR SHOTS_DIR
set -u
prog=$1 pictures=$2 shots=$3
mkdir -p "$shots"
prefix=vrel_field_chords
. "$(dirname "$0")/x11_common.sh"
use_home "$tmp"
# The Info section alone open, so that the title field shows.
start_ten_pictures "$pictures" '{"grid_size": 10, "panel_sections": 256}'
settings=$tmp/config/vantrel/settings.json
side=$tmp/p/astronaut.png.vrel

title() { jq -r '[.. | objects | .title? // empty] | first // ""' "$side" 2>/dev/null; }
# The workspace last applied, told by what the three built-in ones set.
layout() { jq -c '[.columns.thumbs, .columns.fold_folders, .columns.fold_preview]' "$settings" 2>/dev/null; }
BROWSE='[0.62,0,0]' DEVELOP='[0.26,1,0]' NO_PREVIEW='[0.62,0,1]'
clipboard() { xclip -o -selection clipboard 2>/dev/null; }

# The title of the photograph in the loupe, typed and written. Events keep
# their order: the keys after a click reach the field it focused.
click_at 1087 670
xdotool type --delay 30 Transmitter
wait_for '[ "$(title)" = Transmitter ]' || fail "the typed title was not written: $(cat "$side" 2>/dev/null)"
cp "$side" "$tmp/side.before"
xdotool key ctrl+1
wait_for '[ "$(layout)" = "$BROWSE" ]' || fail "Ctrl+1 in the title field did not apply Browse: $(layout)"
sleep 1 # the panel's tick writes a typed title
cmp -s "$side" "$tmp/side.before" || fail "Ctrl+1 in the title field changed the sidecar: $(title)"

# The search box: Ctrl+2, Ctrl+3 and Ctrl+1 each run their workspace, and
# the text stays what was typed.
click_at 1150 45
xdotool type --delay 30 che
for step in "2 $DEVELOP" "3 $NO_PREVIEW" "1 $BROWSE"; do
    digit=${step%% *} want=${step#* }
    xdotool key "ctrl+$digit"
    wait_for '[ "$(layout)" = "$want" ]' || fail "Ctrl+$digit in the search box did not apply its workspace: $(layout)"
done
import -window root "$tmp/screen.png" && convert "$tmp/screen.png" -crop 1280x800+0+0 +repage "$shots/field_chords_x11.png"
# Its text, read back through Ctrl+A and Ctrl+C.
xdotool key ctrl+a ctrl+c
wait_for '[ "$(clipboard)" = che ]' || fail "the search box holds '$(clipboard)' after Ctrl+2, Ctrl+3 and Ctrl+1"

stop_program
echo PASS
