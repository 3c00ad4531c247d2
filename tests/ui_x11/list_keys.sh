#!/bin/sh
# Keys over open lists and questions, from the X server. Escape over the File
# menu, the Tone list or the context menu closes just that list, in the grid
# and in the loupe, and the next Escape does what it does with nothing open.
# Enter in a question's field answers it (jq and sqlite3 read the answers)
# and does nothing more.
# Usage: list_keys.sh VANTREL PICTURES_DIR
set -u
prog=$1 pictures=$2
prefix=vrel_list_keys
. "$(dirname "$0")/x11_common.sh"
use_home "$tmp"
start_ten_pictures "$pictures" '{"grid_size": 10}'
settings=$tmp/config/vantrel/settings.json

asked() { grep -c "quit: asked" "$tmp/log"; }
grab() { import -window root "$tmp/now.png"; }
# A checksum of a box of the last grab.
box() { convert "$tmp/now.png" -crop "$1" +repage -format '%#' info:; }
# The status line begins with the folder in the grid, with the photograph in the loupe.
STATUS=250x18+0+781
# Where the question shows.
QUESTION=420x150+430+325
status_now() { grab && box $STATUS; }
click_on() { # x y button
    xdotool mousemove "$(($1 + 1))" "$2" mousemove --sync "$1" "$2" click "${3:-1}"
}
away() {
    xdotool mousemove 81 500 mousemove --sync 80 500
    settle
}
double_click_wheel() {
    xdotool mousemove 5 790 mousemove --sync "$(cell_x 9)" "$(cell_y 9)" click --repeat 2 --delay 80 1
}

# The grid's and the loupe's status lines, once the colour wheel has been in the loupe.
grid_status=$(status_now)
double_click_wheel
wait_for '[ "$(status_now)" != "$grid_status" ]' || fail "the colour wheel did not open in the loupe"
loupe_status=$(status_now)
xdotool key Escape
wait_for '[ "$(status_now)" != "$loupe_status" ]' || fail "Escape did not leave the loupe"
grid_status=$(status_now)

# The list's box is read with the pointer away from its opener, so that
# no hover or tooltip differs between before and after.
# what view opener_x opener_y button list_box
while read -r what view x y button list; do
    if [ "$view" = loupe ]; then
        double_click_wheel
        wait_for '[ "$(status_now)" = "$loupe_status" ]' || fail "$what: the colour wheel did not open in the loupe"
    fi
    away
    grab
    closed=$(box "$list") calm=$(box $QUESTION) before=$(asked)
    xdotool mousemove "$(($x + 1))" "$y" mousemove --sync "$x" "$y"
    xdotool click "$button"
    wait_for 'grab && [ "$(box "$list")" != "$closed" ]' || fail "$what in the $view did not open"
    xdotool key Escape
    away
    wait_for 'grab && [ "$(box "$list")" = "$closed" ]' || fail "$what in the $view: Escape left it open"
    settle
    [ "$(asked)" = "$before" ] || fail "$what in the $view: Escape asked to leave"
    [ "$(status_now)" = "$(eval echo \$${view}_status)" ] || fail "$what in the $view: Escape left the $view"
    # With nothing open the grid asks (and a third Escape takes the question
    # away), the loupe goes back to the grid.
    xdotool key Escape
    if [ "$view" = grid ]; then
        wait_for '[ "$(asked)" -gt "$before" ]' || fail "$what in the grid: the second Escape did not ask to leave"
        xdotool key Escape
        wait_for 'grab && [ "$(box $QUESTION)" = "$calm" ]' || fail "$what in the grid: Escape left the question"
    else
        wait_for '[ "$(status_now)" = "$grid_status" ]' || fail "$what in the loupe: the second Escape stayed"
        [ "$(asked)" = "$before" ] || fail "$what in the loupe: the second Escape asked to leave"
    fi
done <<EOF
file-menu grid 40 15 1 180x220+8+32
tone-list grid 1088 239 1 330x56+922+254
thumbnails-menu grid 300 450 3 140x60+310+460
file-menu loupe 40 15 1 180x220+8+32
tone-list loupe 1088 239 1 330x56+922+254
photograph-menu loupe 650 400 3 150x300+660+410
EOF

# Enter in the field of a text question (Workspace > Save the layout as...)
# and of a choice question (the grid menu's Organise > Add to collection...)
# answers it, and does nothing more: the grid, where Enter opens the loupe,
# keeps the keys, so Escape then asks to leave.
calm_question() {
    xdotool mousemove 301 450 mousemove --sync 300 450
    settle
    grab
    calm=$(box $QUESTION)
}
answer_by_enter() { # what answer
    xdotool mousemove 301 450 mousemove --sync 300 450
    wait_for 'grab && [ "$(box $QUESTION)" != "$calm" ]' || fail "$1: no question"
    xdotool type --delay 30 "$2"
    xdotool key Return
    wait_for 'grab && [ "$(box $QUESTION)" = "$calm" ]' || fail "$1: Enter left the question open"
    settle
    before=$(asked)
    xdotool key Escape
    wait_for '[ "$(asked)" -gt "$before" ]' || fail "$1: Enter did more than answer, Escape no longer asks to leave"
    xdotool key Escape
    wait_for 'grab && [ "$(box $QUESTION)" = "$calm" ]' || fail "$1: Escape left the question"
}
calm_question
click_on 215 15
click_on 235 110
answer_by_enter "the text question" "Evening"
wait_for '[ "$(jq -r "[.workspaces[].name] | index(\"Evening\")" "$settings")" != null ]' ||
    fail "the workspace was not saved: $(jq -c .workspaces "$settings")"

mx=$(cell_x 5) my=$(cell_y 5)
click 5
calm_question
# The menu opens down and right of the pointer: wait for it, the pointer already there.
menu_box=140x60+$((mx + 10))+$((my + 10))
xdotool mousemove "$((mx + 1))" "$my" mousemove --sync "$mx" "$my"
settle
grab
closed=$(box "$menu_box")
xdotool click 3
wait_for 'grab && [ "$(box "$menu_box")" != "$closed" ]' || fail "the grid menu did not open"
click_on $((mx + 40)) $((my + 225))  # Organise
click_on $((mx + 236)) $((my + 303)) # Add to collection...
answer_by_enter "the choice question" "Alps"
in_alps() {
    sqlite3 "$tmp/data/vantrel/catalog.db" "SELECT group_concat(f.name) FROM collections c
        JOIN collection_files cf ON cf.collection_id = c.id JOIN files f ON f.id = cf.file_id WHERE c.name = 'Alps'"
}
wait_for '[ "$(in_alps)" = chelsea.png ]' || fail "the collection holds '$(in_alps)'"

stop_program
echo PASS
