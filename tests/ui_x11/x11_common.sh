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

# A private home for one run.
use_home() {
    HOME=$1 XDG_CONFIG_HOME=$1/config XDG_DATA_HOME=$1/data XDG_CACHE_HOME=$1/cache
    export HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME
    mkdir -p "$1"
}

# Polls a condition for up to 30 s.
wait_for() {
    n=0
    while ! eval "$1"; do
        n=$((n + 1))
        [ $n -gt 300 ] && return 1
        sleep 0.1
    done
}

# Clicks cell i of the grid with the modifiers held; the script says where
# its cells lie with cell_x and cell_y.
click() { # index [modifier...]
    i=$1
    shift
    for m in "$@"; do xdotool keydown "$m"; done
    xdotool mousemove 5 790 mousemove --sync "$(cell_x "$i")" "$(cell_y "$i")" click 1
    for m in "$@"; do xdotool keyup "$m"; done
    sleep 0.3
}
