#!/bin/sh
# Makes a memory card as a camera leaves it: DCIM/100CANON/ with nine JPEGs
# made from scikit-image's pictures and dated on three days, a subfolder
# holding one of them, the CR2 of rawtran-doc (taken 2009-07-21), and a
# notes.txt that is no photograph. Ten photographs in all.
# Usage: make_card.sh CARD SKIMAGE_DATA_DIR CR2_FILE
set -eu
card=$1 data=$2 cr2=$3
mkdir -p "$card/DCIM/100CANON/SUB"
n=1
for name in astronaut chelsea coffee camera coins moon horse rocket retina; do
    case $n in
        1|2|3) day=2024:05:17 ;;
        4|5|6) day=2024:05:18 ;;
        *) day=2024:06:02 ;;
    esac
    out="$card/DCIM/100CANON/IMG_000$n.JPG"
    [ "$n" -eq 9 ] && out="$card/DCIM/100CANON/SUB/IMG_0009.JPG"
    src="$data/$name.png"
    [ -f "$src" ] || src="$data/$name.jpg"
    convert "$src" -resize 320x320 -quality 85 "$out"
    exiftool -q -overwrite_original "-DateTimeOriginal=$day 1$n:00:00" "$out"
    n=$((n + 1))
done
cp "$cr2" "$card/DCIM/100CANON/IMG_5952.CR2"
echo "shot on a walk" > "$card/notes.txt"
