#!/bin/sh
# Makes the browser's filter fixture: two folders, "one" and "two", of four
# scikit-image pictures each as JPEG, stamped with exiftool (Model, LensModel,
# ISO, FNumber, ExposureTime, DateTimeOriginal), and the rawtran CR2 in "one".
# Every value differs between files, so each filter bound picks a known set.
# Usage: make-browser-fixture.sh DEST TESTDATA_DIR
set -eu
dest=${1:?usage: make-browser-fixture.sh DEST TESTDATA_DIR}
data=${2:?usage: make-browser-fixture.sh DEST TESTDATA_DIR}
pictures=$data/python3-skimage/usr/lib/python3/dist-packages/skimage/data
raw=$data/rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2
for f in "$pictures/astronaut.png" "$pictures/coffee.png" "$pictures/chelsea.png" "$pictures/rocket.jpg" "$raw"; do
    [ -f "$f" ] || { echo "missing $f: run scripts/fetch-testdata.sh" >&2; exit 1; }
done
mkdir -p "$dest/one" "$dest/two"

# One exiftool run stamps every file: its start-up is most of the time.
args=$dest/exiftool.args
: >"$args"
# folder name model lens iso f-number exposure date
stamp() {
    out=$dest/$1/$2.jpg
    src=$pictures/$2.png
    [ -f "$src" ] || src=$pictures/$2.jpg
    # Small copies: the fixture is about metadata, not pixels.
    convert "$src" -resize 160x160 -quality 85 "$out"
    printf '%s\n' -q -overwrite_original -Make=Vantrel "-Model=$3" "-LensModel=$4" "-ISO=$5" "-FNumber=$6" \
        "-ExposureTime=$7" "-DateTimeOriginal=$8" "$out" -execute >>"$args"
}
stamp one astronaut "Bench A" "Prime 35mm" 100 2.8 0.004 "2021:03:01 10:00:00"
stamp one coffee "Bench A" "Zoom 24-70mm" 800 8 0.0333333 "2021:03:01 10:05:00"
stamp one chelsea "Bench B" "Prime 35mm" 3200 1.8 2 "2021:03:02 09:00:00"
stamp one rocket "Bench B" "Macro 100mm" 100 11 0.0005 "2021:03:02 09:30:00"
stamp two astronaut "Bench A" "Zoom 24-70mm" 400 4 1 "2022:06:10 12:00:00"
stamp two coffee "Bench C" "Prime 35mm" 100 5.6 0.01 "2022:06:10 12:01:00"
stamp two chelsea "Bench C" "Macro 100mm" 1600 2.8 0.001 "2022:06:11 08:00:00"
stamp two rocket "Bench A" "Prime 35mm" 200 16 4 "2022:06:11 08:10:00"
exiftool -@ "$args"
rm -f "$args"
cp "$raw" "$dest/one/"
