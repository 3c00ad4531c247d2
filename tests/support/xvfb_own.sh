#!/bin/sh
# Runs a command on an X server of its own. Xvfb picks a free display number
# itself (-displayfd), so servers started at the same moment never take the
# same number, as those of `xvfb-run -a` can.
# Usage: xvfb_own.sh WxHxDEPTH COMMAND [ARGUMENT...]; the command's status.
set -u
screen=${1:?usage: xvfb_own.sh WxHxDEPTH COMMAND [ARGUMENT...]}
shift
dir=$(mktemp -d "${TMPDIR:-/tmp}/vrel-xvfb-XXXXXX") || exit 1
: >"$dir/display" || exit 1
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$dir/display" 2>"$dir/log" &
server=$!
stop() {
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
    rm -rf "$dir"
}
trap 'stop; exit 143' TERM INT HUP
# The number is written, with its newline, once the server takes clients.
tries=0
until [ "$(wc -l <"$dir/display")" -ge 1 ]; do
    if ! kill -0 "$server" 2>/dev/null; then
        echo "xvfb_own: Xvfb did not start: $(tail -n 3 "$dir/log")" >&2
        stop
        exit 1
    fi
    tries=$((tries + 1))
    if [ $tries -gt 600 ]; then
        echo "xvfb_own: Xvfb gave no display number in 30 s" >&2
        stop
        exit 1
    fi
    sleep 0.05
done
DISPLAY=:$(head -n 1 "$dir/display") "$@"
status=$?
stop
exit $status
