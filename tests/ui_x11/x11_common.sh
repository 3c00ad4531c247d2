# What the X11 scripts share: a private folder that goes at exit with the
# program they started, a failure that shows the program's log, a private
# home and polling. Sourced after `prefix` names the folder.
title="Vantrel 0.23.9"
tmp=$(mktemp -d "/tmp/${prefix}_XXXXXX")
pid=
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    [ -f "$tmp/log" ] && cat "$tmp/log"
    exit 1
}

# No xdotool call may wait for ever (a --sync on a window that never comes):
# one that hangs says so and fails, and the script's checks say what then.
xdotool() {
    timeout 20 xdotool "$@"
    set -- $? "$@"
    [ "$1" -eq 124 ] && echo "xdotool $2 $3 $4: no answer in 20 s" >&2
    return "$1"
}

# Ends the program started last, killed when it does not end in 10 s.
stop_program() {
    [ -n "$pid" ] || return 0
    kill "$pid" 2>/dev/null
    n=0
    while kill -0 "$pid" 2>/dev/null; do
        n=$((n + 1))
        if [ $n -gt 100 ]; then
            echo "the program did not end on TERM in 10 s; killed" >&2
            kill -9 "$pid" 2>/dev/null
            break
        fi
        sleep 0.1
    done
    wait "$pid" 2>/dev/null
    pid=
}

# A private home for one run.
use_home() {
    HOME=$1 XDG_CONFIG_HOME=$1/config XDG_DATA_HOME=$1/data XDG_CACHE_HOME=$1/cache
    export HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME
    mkdir -p "$1"
}

# Starts the program with these arguments in the background (sets pid) and
# waits for its start-up line in the log, or for it to end.
launch() {
    # Emptied here: the started shell may open the log only after the first
    # look below, which would then read the last run's lines.
    : >"$tmp/log"
    "$prog" --accel=cpu --threads=2 "$@" >"$tmp/log" 2>&1 &
    pid=$!
    wait_for 'grep -q "gui display size" "$tmp/log" || ! kill -0 $pid 2>/dev/null' || fail "no start"
}

# Polls a condition 300 times, 0.1 s apart; a slow condition (a screen
# grab on a busy machine) for 60 s at most, so the failure is told before
# the test's own time runs out.
wait_for() {
    n=0
    wait_deadline=$(($(date +%s) + 60))
    while ! eval "$1"; do
        n=$((n + 1))
        [ $n -gt 300 ] || [ "$(date +%s)" -gt "$wait_deadline" ] && return 1
        sleep 0.1
    done
}

# The script's marks WHERE (its own query) until they read EXPECTED: the
# chosen frames are written one after another, and on a busy machine the
# last can land well after the key or click.
until_marks() { # where expected what
    marks_where=$1 marks_expected=$2
    wait_for '[ "$(marks "$marks_where")" = "$marks_expected" ]' || fail "$3: $(marks "$1")"
}

# Clicks at a point of the screen. xdotool's --sync waits for the pointer
# to move, some 15 s for nothing when it is there already: one pixel off
# first, so the synced move always moves.
click_at() { # x y
    xdotool mousemove $(($1 + 1)) "$2" mousemove --sync "$1" "$2" click 1
}

# Waits until the program has used no processor time for 0.2 s, 10 s at
# most: it has handled what it was sent. The program reads the modifiers
# the server holds when it takes a click, so a modifier may only be pressed
# once the clicks before it are handled, and let go once its own click is.
settle() {
    settle_last= settle_n=0
    while [ $settle_n -lt 50 ]; do
        settle_now=$(cut -d' ' -f14,15 "/proc/$pid/stat" 2>/dev/null) || return 0
        [ "$settle_now" = "$settle_last" ] && return 0
        settle_last=$settle_now settle_n=$((settle_n + 1))
        sleep 0.2
    done
}

# Clicks cell i of the grid COUNT times in a row with the modifiers held;
# the script says where its cells lie with cell_x and cell_y.
press_cell() { # index count [modifier...]
    i=$1 count=$2
    shift 2
    [ $# -gt 0 ] && settle
    for m in "$@"; do xdotool keydown "$m"; done
    xdotool mousemove 5 790 mousemove --sync "$(cell_x "$i")" "$(cell_y "$i")" click --repeat "$count" --delay 80 1
    [ $# -gt 0 ] && settle
    for m in "$@"; do xdotool keyup "$m"; done
}

click() { # index [modifier...]
    i=$1
    shift
    press_cell "$i" 1 "$@"
    sleep 0.3
}

# The program on ten skimage pictures in small thumbnails (three columns of
# cells 60 px apart, rows 94 px apart), with these settings, once the last
# cell (the colour wheel, white at its centre) is drawn. Sets db and pid.
start_ten_pictures() { # pictures_dir settings_json
    mkdir -p "$tmp/p" "$tmp/config/vantrel"
    echo "$2" >"$tmp/config/vantrel/settings.json"
    for f in astronaut block brick camera cell chelsea clock_motion coffee coins color; do
        cp "$1/$f.png" "$tmp/p/" || fail "no $f.png"
    done
    db=$tmp/data/vantrel/catalog.db
    launch "$tmp/p"
    win=$(xdotool search --sync --name "^$title\$" | head -1)
    xdotool windowfocus --sync "$win"
    wait_for ten_drawn || fail "the grid was never drawn"
    first_key
}
# The server announces a key map change at the first synthetic key, and the
# program reinstalls its keyboard then; a key sent during that is lost. Sends
# that first key and waits for the program to log the change, late when it is
# slow (the sanitizers, a busy machine); a server that makes none costs 15 s.
first_key() {
    xdotool key shift
    n=0
    until grep -q "the key map changed" "$tmp/log"; do
        n=$((n + 1))
        [ $n -gt 150 ] && break
        sleep 0.1
    done
    sleep 0.3
}
ten_drawn() {
    import -window root "$tmp/screen.png" &&
        [ "$(convert "$tmp/screen.png" -format "%[fx:p{224,373}.r > 0.8 && p{224,373}.g > 0.8]" info:)" = 1 ]
}
# Cell i of that grid, in screen coordinates.
cell_x() { echo $((224 + ($1 % 3) * 60)); }
cell_y() { echo $((100 + ($1 / 3) * 94)); }
