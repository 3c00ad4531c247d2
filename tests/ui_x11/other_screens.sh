#!/bin/sh
# The program on screens other than the one it is laid out for, under an
# Xvfb the test names, with xwininfo, xdotool, xrdb and ImageMagick as the
# outside witnesses.
#   small: a 1024x768 screen. The window fits it; the filter bar's search
#          field and Clear are found on the screen, and typing into the
#          field filters the grid, Clear brings it back.
#   dense: a 2560x1600 screen of 192 dpi (Xft.dpi, as xrdb sets it). The
#          interface is drawn at twice its size and the window fits.
#   tight: a 1280x800 screen of 288 dpi. Three times the size would not
#          leave the least window room: the scale is limited and says so,
#          the loupe shows the photograph beside the panel, and About's
#          text stays above its buttons (screenshots of both).
# Usage: other_screens.sh small|dense|tight VANTREL PICTURES_DIR SHOTS_DIR
set -u
mode=$1 prog=$2 pictures=$3 shots=$4
mkdir -p "$shots"
prefix=vrel_screens
. "$(dirname "$0")/x11_common.sh"

grab() { import -window root "$tmp/screen.png"; }
screen_size() { xdpyinfo | sed -n 's/^ *dimensions: *\([0-9]*x[0-9]*\) pixels.*/\1/p'; }

# The window lies wholly on the screen.
window_fits() {
    # The title reaches the server with the program's next flush.
    wait_for 'info=$(xwininfo -name "$title" 2>/dev/null)' || fail "no window called $title"
    x=$(echo "$info" | sed -n 's/.*Absolute upper-left X: *//p')
    y=$(echo "$info" | sed -n 's/.*Absolute upper-left Y: *//p')
    w=$(echo "$info" | sed -n 's/.*Width: *//p')
    h=$(echo "$info" | sed -n 's/.*Height: *//p')
    size=$(screen_size)
    [ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ $((x + w)) -le "${size%x*}" ] && [ $((y + h)) -le "${size#*x}" ] ||
        fail "the window ${w}x${h}+${x}+${y} runs off the ${size} screen"
    echo "window ${w}x${h}+${x}+${y} on a ${size} screen"
}

# The insides of the filter bar's widgets along a screen row: the runs
# between two borders (grey 84) wider than the gaps between widgets, as
# "first-last" columns.
row_spans() { # y
    convert "$tmp/screen.png" -crop "${w}x1+0+$1" +repage -depth 8 txt:- | awk -F'[,:]' '
        BEGIN { start = -1 }
        NR > 1 { x = $1; edge = index($0, "(84,84,84)") > 0
                 if (edge && start >= 0 && x - start >= 20) printf "%d-%d\n", start, x - 1
                 if (edge) start = -1; else if (start < 0) start = x }'
}

# How much a patch of the screen varies: a picture varies, an empty cell not.
varies() { # w h x y
    [ "$(convert "$tmp/screen.png" -crop "$1x$2+$3+$4" +repage -colorspace gray \
        -format '%[fx:standard_deviation > 0.02]' info:)" = 1 ]
}

use_home "$tmp/home"
mkdir -p "$tmp/p"
for f in astronaut chelsea coffee; do
    cp "$pictures/$f.png" "$tmp/p/" || fail "no $f.png"
done

case "$mode" in
small)
    launch "$tmp/p"
    grep -q "gui display size 1024x768" "$tmp/log" || fail "the display is not the screen's 1024x768"
    win=$(xdotool search --sync --name "^$title\$" | head -1)
    window_fits
    xdotool windowfocus --sync "$win"
    # The thumbnail column at this size: chelsea is the second cell.
    second() { grab && varies 100 80 180 340; }
    wait_for second || fail "the grid never showed its second picture"
    cp "$tmp/screen.png" "$shots/screen-1024.png"
    # The filter bar's widgets in its top row: Clear last, the search field before it.
    spans=$(row_spans 34)
    count=$(echo "$spans" | wc -l)
    [ "$count" -ge 11 ] || fail "the filter bar shows $count widgets: $(echo $spans)"
    clear=$(echo "$spans" | tail -n 1)
    search=$(echo "$spans" | tail -n 2 | head -n 1)
    [ "${clear#*-}" -le 1023 ] && [ $((${clear#*-} - ${clear%-*})) -ge 40 ] || fail "Clear is not on the screen: $clear"
    [ $((${search#*-} - ${search%-*})) -ge 50 ] || fail "the search field is $search wide"
    echo "search field at $search, Clear at $clear"
    first_key
    click_at $(((${search%-*} + ${search#*-}) / 2)) 45
    settle
    xdotool type --delay 60 coffee
    # Only coffee is left: the second cell empties.
    wait_for '! second' || fail "typing into the search field did not filter the grid"
    cp "$tmp/screen.png" "$shots/screen-1024-search.png"
    click_at $(((${clear%-*} + ${clear#*-}) / 2)) 45
    wait_for second || fail "Clear did not bring the grid back"
    ;;
dense)
    # The resource goes before the program connects, as a desktop's session sets it.
    echo "Xft.dpi: 192" | xrdb -nocpp -merge || fail "xrdb"
    launch "$tmp/p"
    grep -q "ui scale 2.00 (dpi scale 2.00), font 28 px" "$tmp/log" ||
        fail "not drawn at twice the size: $(grep 'ui scale' "$tmp/log")"
    xdotool search --sync --name "^$title\$" >/dev/null
    window_fits
    wait_for 'grab && varies 100 80 400 700' || fail "the grid was never drawn"
    cp "$tmp/screen.png" "$shots/screen-dpi192.png"
    ;;
tight)
    echo "Xft.dpi: 288" | xrdb -nocpp -merge || fail "xrdb"
    launch "$tmp/p"
    grep -q "ui scale limited to 1.25 from 3.00" "$tmp/log" ||
        fail "the scale was not limited: $(grep 'ui scale' "$tmp/log")"
    grep -q "ui scale 1.25 (dpi scale 3.00)" "$tmp/log" || fail "not drawn at the limit: $(grep 'ui scale' "$tmp/log")"
    win=$(xdotool search --sync --name "^$title\$" | head -1)
    window_fits
    # The loupe's middle shows the photograph; the panel's sliders are beside it.
    wait_for 'grab && varies 200 120 500 300' || fail "the loupe shows no photograph"
    # The panel may be drawn a frame after the photograph (slower under the sanitizers).
    wait_for 'grab && varies 300 400 840 120' || fail "the adjustment panel is not drawn"
    cp "$tmp/screen.png" "$shots/screen-dpi288-limited.png"
    # Help, then About, where the menu puts them at this scale.
    xdotool windowfocus --sync "$win"
    # The window's bottom row (Copy versions, Close) against what was there.
    row() { convert "$tmp/screen.png" -crop 720x40+275+745 +repage "$tmp/$1.png"; }
    grab
    row before
    click_at 390 18
    sleep 0.5
    click_at 378 93
    wait_for 'grab && row after && [ "$(compare -metric AE "$tmp/before.png" "$tmp/after.png" null: 2>&1)" -gt 2000 ]' ||
        fail "About did not open with its buttons at the bottom of the screen"
    cp "$tmp/screen.png" "$shots/about-dpi288.png"
    ;;
*)
    fail "unknown mode $mode"
    ;;
esac
stop_program
echo "other screens ($mode): all checks passed"
