#!/bin/sh
# The screen shot self-test as the program runs it (the zoomed shot is
# test_selftest_shot.cpp's), on a copy of a RAW and
# two pictures, each run with a private home: ImageMagick's identify and
# compare are the outside witnesses of the picture written.
# Usage: selftest_shot.sh VANTREL TESTDATA SHOTS_DIR   (exit 77: no fixtures)
set -u
prog=$1 data=$2 shots=$3
raw=$data/rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2
pictures=$data/python3-skimage/usr/lib/python3/dist-packages/skimage/data
[ -f "$raw" ] && [ -f "$pictures/astronaut.png" ] || { echo "SKIP: no fixtures in $data"; exit 77; }
mkdir -p "$shots"
tmp=$(mktemp -d /tmp/vrel_shot_XXXXXX)
trap 'rm -rf "$tmp"' EXIT

fail() {
    echo "FAIL: $*"
    [ -f "$tmp/log" ] && tail -40 "$tmp/log"
    exit 1
}

# One run in a fresh home holding its own copy of the photographs (so the
# folder tree shows nothing of the machine), on the RAW or on their folder
# ($1: raw or folder); its status in $status, its log in $tmp/log.
shoot() {
    home=$(mktemp -d "$tmp/home_XXXXXX")
    mkdir "$home/photos"
    cp "$raw" "$pictures/astronaut.png" "$pictures/coffee.png" "$home/photos/"
    open=$home/photos
    [ "$1" = raw ] && open=$home/photos/IMG_5952.CR2
    shift
    (cd "$tmp" && HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache \
        TMPDIR=$home "$prog" --accel=cpu --threads=2 "$@" "$open" >"$tmp/log" 2>&1)
    status=$?
}

# Pixels that differ between two shots, beyond ImageMagick's 2 % fuzz.
differing() { compare -metric AE -fuzz 2% "$1" "$2" null: 2>&1 | cut -d' ' -f1; }

# 1. A shot of the open photograph: a PNG of the display's size, the same
# picture (within 1 % of its pixels) when the same state is shot again.
shoot raw --selftest-shot=plain.png
[ $status -eq 0 ] || fail "exit status $status for a shot"
grep -q "selftest-shot: wrote plain.png" "$tmp/log" || fail "no line for the picture written"
size=$(sed -n 's/.*gui display size \([0-9]*x[0-9]*\).*/\1/p' "$tmp/log")
[ -n "$size" ] || fail "no display size in the log"
[ "$(identify -format '%m %wx%h' "$tmp/plain.png")" = "PNG $size" ] ||
    fail "not a PNG of $size: $(identify "$tmp/plain.png")"
mv "$tmp/plain.png" "$tmp/plain1.png"
shoot raw --selftest-shot=plain.png
[ $status -eq 0 ] || fail "exit status $status for the second shot"
pixels=$(($(identify -format '%w' "$tmp/plain.png") * $(identify -format '%h' "$tmp/plain.png")))
apart=$(differing "$tmp/plain1.png" "$tmp/plain.png")
[ "$apart" -lt $((pixels / 100)) ] || fail "two shots of one state differ in $apart pixels"
cp "$tmp/plain.png" "$shots/selftest-shot.png"

# 2. A name whose format nothing writes: refused, status 1, no file.
shoot folder --selftest-shot=x.qqq
[ $status -eq 1 ] || fail "exit status $status for x.qqq"
grep -q "selftest-shot: cannot write x.qqq" "$tmp/log" || fail "no refusal for x.qqq"
[ ! -e "$tmp/x.qqq" ] || fail "x.qqq was written"

# 3. With the tasks option: the four tasks in their states, and their window
# over the middle of the picture.
shoot raw --selftest-shot=tasks.png --selftest-tasks
[ $status -eq 0 ] || fail "exit status $status with --selftest-tasks"
grep -q "paused after 0 of 128" "$tmp/log" || fail "the first task was not paused with 128 items"
grep -q "stopped after 0 of 40" "$tmp/log" || fail "the third task was not stopped with 40 items"
cp "$tmp/tasks.png" "$shots/selftest-shot-tasks.png"
apart=$(differing "$tmp/plain.png" "$tmp/tasks.png")
[ "$apart" -gt $((pixels / 5)) ] || fail "the tasks window is not in the picture ($apart pixels differ)"

echo "selftest shot: all checks passed"
