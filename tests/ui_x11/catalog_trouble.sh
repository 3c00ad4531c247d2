#!/bin/sh
# A catalog that is not a database, then one another program holds: the
# window says so and offers the way out, rather than blaming every folder.
# Return on the first question sets the damaged file aside (kept byte for
# byte) and lists the folder; on the second, once the holder let go, it
# tries again, lists it and says the catalog is free again.
# Usage: catalog_trouble.sh VANTREL PICTURES_DIR SHOTS_DIR
set -u
prog=$1 pictures=$2 shots=$3
mkdir -p "$shots"
prefix=vrel_catalog_trouble
. "$(dirname "$0")/x11_common.sh"
use_home "$tmp"
mkdir -p "$tmp/p" "$tmp/data/vantrel"
for f in astronaut camera coffee; do
    cp "$pictures/$f.png" "$tmp/p/" || fail "no $f.png"
done
db=$tmp/data/vantrel/catalog.db
head -c 20000 /dev/urandom >"$tmp/garbage"
printf 'not a database\n' | cat - "$tmp/garbage" >"$db"
cp "$db" "$tmp/original"

# Damaged: the question names the file; Return sets it aside.
launch "$tmp/p"
wait_for 'grep -q "asked: the catalog is damaged; $db" "$tmp/log"' || fail "no question about the damaged catalog"
grep -q "that folder could not be read" "$tmp/log" && fail "the folder was blamed"
grep -q "the catalog is damaged, so no folder can be listed: $db" "$tmp/log" || fail "the status does not name the catalog"
win=$(xdotool search --sync --name "^$title\$" | head -1)
xdotool windowfocus --sync "$win"
first_key
import -window root "$tmp/screen.png" && convert "$tmp/screen.png" -crop 1280x800+0+0 +repage "$shots/catalog-damaged.png"
xdotool key Return
wait_for 'grep -q "folder $tmp/p: 3 file(s)" "$tmp/log"' || fail "the folder was not listed after setting the catalog aside"
set -- "$db".damaged-*
[ $# -eq 1 ] && [ -f "$1" ] || fail "no file set aside: $*"
cmp -s "$1" "$tmp/original" || fail "the catalog set aside is not the old file byte for byte"
[ "$(sqlite3 "$db" 'SELECT count(*) FROM files;')" = 3 ] || fail "the new catalog does not list the folder"
grep -q "a new catalog was started; the old one is kept as $(basename "$1")" "$tmp/log" || fail "the status does not name the kept file"
stop_program

# Held by another program for as long as it runs: said so, then Try again.
python3 -c '
import sqlite3, sys, time
c = sqlite3.connect(sys.argv[1], isolation_level=None)
c.execute("BEGIN EXCLUSIVE")
c.execute("INSERT INTO folders(path) VALUES(?)", ("/held",))
open(sys.argv[2], "w").close()
time.sleep(120)
' "$db" "$tmp/held" &
holder=$!
wait_for '[ -e "$tmp/held" ]' || fail "the holder did not start"
launch "$tmp/p"
wait_for 'grep -q "asked: the catalog is in use by another program; $db" "$tmp/log"' || {
    kill $holder
    fail "no question about the held catalog"
}
grep -q "that folder could not be read" "$tmp/log" && fail "the folder was blamed"
grep -q "the catalog is in use by another program, so no folder can be listed: $db" "$tmp/log" || fail "no status"
kill $holder
wait $holder 2>/dev/null
win=$(xdotool search --sync --name "^$title\$" | head -1)
xdotool windowfocus --sync "$win"
first_key
import -window root "$tmp/screen.png" && convert "$tmp/screen.png" -crop 1280x800+0+0 +repage "$shots/catalog-held.png"
xdotool key Return
wait_for 'grep -q "folder $tmp/p: 3 file(s)" "$tmp/log"' || fail "the folder was not listed after trying again"
grep -q "the catalog is free again" "$tmp/log" || fail "the status still says the catalog is in use"
settle
import -window root "$tmp/screen.png" && convert "$tmp/screen.png" -crop 1280x800+0+0 +repage "$shots/catalog-held-tried.png"
stop_program
echo PASS
