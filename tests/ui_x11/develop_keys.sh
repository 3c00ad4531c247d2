#!/bin/sh
# Develop keys as a person uses them, keys from xdotool and sidecars read
# with jq: a camera RAW opened from the command line, four Alt+Up a fifth of
# a second apart (one undo step) and Ctrl+Z; then a preset bound to F9 in
# shortcuts.json on the self-test pictures, all chosen with Ctrl+A, the
# question answered with Return.
# Usage: develop_keys.sh VANTREL TESTDATA MAKE_FIXTURES SHOTS_DIR
set -u
prog=$1 testdata=$2 make_fixtures=$3 shots=$4
mkdir -p "$shots"
prefix=vrel_develop_keys
. "$(dirname "$0")/x11_common.sh"
# Missing data skips on a developer's machine (CTest's skip code) and fails in CI.
skip() {
    case "${CI:-}" in "" | 0 | false) echo "SKIP: $*"; exit 77 ;; esac
    echo "FAIL: CI is set and $*"; exit 1
}
cr2=$testdata/rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2
[ -f "$cr2" ] || skip "$cr2 was not fetched (scripts/fetch-testdata.sh)"

# Starts the program on a file or folder in a fresh home and waits for its window.
start() { # home path
    use_home "$1"
    launch "$2"
    win=$(xdotool search --sync --name "^$title\$" | head -1)
    xdotool windowfocus --sync "$win" 2>/dev/null
    first_key
}
stop() {
    stop_program
}
# The sidecar's exposure to four places, 0 when it holds none.
exposure() { jq '(.edit.exposure // 0) * 10000 | round / 10000' "$1.vrel" 2>/dev/null; }

mkdir -p "$tmp/raw"
cp "$cr2" "$tmp/raw/"
photo=$tmp/raw/IMG_5952.CR2
start "$tmp/h1" "$photo"
wait_for 'grep -q "developed" "$tmp/log"' || fail "the RAW was never developed"
for i in 1 2 3 4; do
    xdotool key alt+Up
    sleep 0.2
done
wait_for '[ "$(exposure "$photo")" = 1.3333 ]' || fail "four Alt+Up left the exposure at $(exposure "$photo")"
import -window root "$tmp/screen.png" && convert "$tmp/screen.png" -crop 1280x800+0+0 +repage "$shots/develop_keys_x11.png"
xdotool key ctrl+z
wait_for '[ "$(exposure "$photo")" = 0 ]' || fail "Ctrl+Z left the exposure at $(exposure "$photo")"
stop

# The preset and its key, written as a person would; the six pictures.
sh "$make_fixtures" "$testdata" "$tmp/six" >/dev/null 2>&1
[ -d "$tmp/six" ] || skip "the self-test pictures could not be made"
mkdir -p "$tmp/h2/config/vantrel/presets"
printf '{"vrel_sidecar": 1, "edit": {"exposure": 0.75, "saturation": 20}}\n' \
    >"$tmp/h2/config/vantrel/presets/Bright.vrel-preset"
printf '{"vrel_shortcuts": 1, "develop": [{"id": "preset:Bright", "key": "F9"}]}\n' \
    >"$tmp/h2/config/vantrel/shortcuts.json"
start "$tmp/h2" "$tmp/six"
grep -q "6 file(s)" "$tmp/log" || fail "the grid does not list the six pictures"
xdotool key ctrl+a
sleep 0.5
xdotool key F9
sleep 1
import -window root "$tmp/screen.png" && convert "$tmp/screen.png" -crop 1280x800+0+0 +repage "$shots/develop_preset_x11.png"
xdotool key Return
for f in IMG_5952.CR2 astronaut.png coffee.png chelsea.png rocket.jpg motorcycle_left.png; do
    side=$tmp/six/$f.vrel
    wait_for '[ -f "$side" ] && [ "$(jq .edit.exposure "$side")" = 0.75 ]' ||
        fail "the preset did not reach $f: $(cat "$side" 2>/dev/null)"
    [ "$(jq .edit.saturation "$side")" = 20 ] || fail "no saturation in $f: $(cat "$side")"
done
stop
echo "develop keys: ok"
