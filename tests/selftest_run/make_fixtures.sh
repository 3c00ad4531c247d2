#!/bin/sh
# Makes the self-tests' picture folder from the Debian files that
# scripts/fetch-testdata.sh unpacked: a camera RAW, five pictures of other
# kinds, a text file the program must pass over, and one sidecar whose bytes
# every self-test must leave as they are.
# Usage: make_fixtures.sh TESTDATA DEST
# Without CI a missing file leaves DEST absent and the self-tests skip;
# with CI set it fails, naming the file and its package.
set -u
testdata=${1:?usage: make_fixtures.sh TESTDATA DEST}
dest=${2:?usage: make_fixtures.sh TESTDATA DEST}
case "${CI:-}" in
    "" | 0 | false) required= ;;
    *) required=1 ;;
esac
skimage=python3-skimage/usr/lib/python3/dist-packages/skimage/data

rm -rf "$dest" "$dest.tmp"
mkdir -p "$dest.tmp" || exit 1
missing=
for f in rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2 $skimage/astronaut.png $skimage/coffee.png \
    $skimage/chelsea.png $skimage/rocket.jpg $skimage/motorcycle_left.png; do
    if [ -f "$testdata/$f" ]; then
        cp "$testdata/$f" "$dest.tmp/" || exit 1
    else
        missing="$missing $testdata/$f (package ${f%%/*})"
    fi
done
if [ -n "$missing" ]; then
    rm -rf "$dest.tmp"
    if [ -n "$required" ]; then
        echo "make_fixtures: CI is set and these test files are missing:$missing" >&2
        exit 1
    fi
    echo "make_fixtures: missing$missing; run scripts/fetch-testdata.sh; the self-tests skip" >&2
    exit 0
fi
printf 'Notes on the shoot.\nNot a photograph: the self-tests pass over it.\n' >"$dest.tmp/notes.txt"
# A hand-written sidecar (not in the program's own layout), so that a test
# that rewrites it is caught by its bytes.
printf '{"vrel_sidecar": 1, "edit": {"exposure": 0.25}}\n' >"$dest.tmp/chelsea.png.vrel"
mv "$dest.tmp" "$dest"
