#!/bin/sh
# The Shortcuts window as a person uses it: View > Shortcuts... by a real
# click, Set on Quit's row, keys from xdotool, and jq reading shortcuts.json
# after each Set, Escape, refused key and Restore defaults.
# Usage: shortcuts_window.sh VANTREL SHOTS_DIR
set -u
prog=$1 shots=$2
mkdir -p "$shots"
prefix=vrel_shortcuts
. "$(dirname "$0")/x11_common.sh"

use_home "$tmp/h"
file=$XDG_CONFIG_HOME/vantrel/shortcuts.json
"$prog" --accel=cpu --threads=2 >"$tmp/log" 2>&1 &
pid=$!
wait_for 'grep -q "gui display size" "$tmp/log" || ! kill -0 $pid 2>/dev/null' || fail "no start"
win=$(xdotool search --sync --name "^$title\$" | head -1)
xdotool windowfocus --sync "$win" 2>/dev/null
sleep 1

# Quit is the first row of the Everywhere tab; its Set button, and the
# window, lie where the 720-pixel window centred on 1280 by 800 puts them.
click_at 115 15
sleep 0.5
click_at 125 207
sleep 0.8
set_quit() { click_at 864 267; sleep 0.4; }
quit_key() { jq -r '.bindings[] | select(.action == "quit") | "\(.mods // "") \(.key // "none")"' "$file"; }

set_quit
first_key
xdotool key ctrl+k; sleep 0.6
[ -f "$file" ] || fail "no shortcuts.json after Set"
[ "$(quit_key)" = "ctrl  K" ] || fail "Quit is not Ctrl+K in the file: $(cat "$file")"
import -window root "$tmp/screen.png" && convert "$tmp/screen.png" -crop 1280x800+0+0 +repage "$shots/shortcuts_x11.png"

set_quit
xdotool key Escape; sleep 0.6
[ "$(quit_key)" = "ctrl  K" ] || fail "Escape changed the file: $(cat "$file")"
kill -0 $pid 2>/dev/null || fail "Escape during a capture reached the shell"

set_quit
xdotool key ctrl+e; sleep 0.6
[ "$(quit_key)" = "ctrl  K" ] || fail "a key of Export... was taken: $(cat "$file")"

# Restore defaults: Quit's entry leaves the file, which holds only changes.
click_at 390 591; sleep 0.6
[ "$(jq '[.bindings[] | select(.action == "quit")] | length' "$file")" = 0 ] ||
    fail "Restore defaults left Quit changed: $(cat "$file")"

stop_program
echo "shortcuts window: ok"
