#!/bin/sh
# Makes the picture files of the picture-open tests with tiffcp, ImageMagick
# and exiftool, and ImageMagick's own reading of each TIFF as reference
# samples (.ref: 16-bit RGB, native order; .fref: 32-bit float RGB).
# Usage: make_picture_fixtures.sh BASE [PROFILE_ROOT]
# PROFILE_ROOT is the unpacked test-data folder holding colord-data,
# libgs-common and icc-profiles-free; without it no profile files are made.
# Prints the folder of the files; exits 77 when a tool is missing. The folder
# is named by this script's checksum and filled through a rename, so test
# processes running at once share one finished copy.
set -eu
base=$1
profiles=${2:-}
for tool in tiffcp convert exiftool; do
    command -v "$tool" >/dev/null 2>&1 || exit 77
done
mkdir -p "$base"
base=$(cd "$base" && pwd)
[ -n "$profiles" ] && [ -d "$profiles" ] && profiles=$(cd "$profiles" && pwd)
sum=$(cksum <"$0" | cut -d' ' -f1)
out=$base/pictures-$sum
if [ -f "$out/.done" ]; then
    echo "$out"
    exit 0
fi
tmp=$(mktemp -d "$base/.pictures.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"

q() { "$@" 2>/dev/null; } # quiet ImageMagick's warnings

# Sources: an odd width and 37 rows so the last 5-row strip is short.
q convert -size 61x37 -seed 7 plasma:red-blue -depth 16 -compress none s-src16.tif
q convert s-src16.tif -depth 8 -compress none s-src8.tif
q convert s-src16.tif -colorspace gray -depth 8 -compress none s-grey8.tif
q convert s-src16.tif -colorspace gray -depth 16 -compress none s-grey16.tif
q convert s-src16.tif -alpha set -channel A -fx 'i/w' +channel -depth 16 -compress none s-rgba16.tif
q convert s-grey8.tif -alpha set -channel A -fx 'j/h' +channel -depth 8 -compress none s-greya8.tif
q convert s-grey8.tif -define quantum:polarity=min-is-white -compress none s-white8.tif
# ImageMagick reports a tag it cannot set on float output but writes the file.
q convert s-src16.tif -define quantum:format=floating-point -depth 32 -compress none s-f32.tif || test -s s-f32.tif

strips() { tiffcp -r 5 "$@"; }
strips -c none -L s-src8.tif rgb8-none.tif
strips -c lzw s-src8.tif rgb8-lzw.tif
strips -c lzw:2 s-src8.tif rgb8-lzw-pred.tif
strips -c zip:2 s-src8.tif rgb8-zip-pred.tif
strips -c packbits s-src8.tif rgb8-packbits.tif
strips -c none -B s-src16.tif rgb16-none-be.tif
strips -c lzw:2 -L s-src16.tif rgb16-lzw-pred-le.tif
strips -c lzw:2 -B s-src16.tif rgb16-lzw-pred-be.tif
strips -c zip -B s-src16.tif rgb16-zip-be.tif
strips -c packbits -B s-src16.tif rgb16-packbits-be.tif
strips -c lzw s-grey8.tif grey8-lzw.tif
strips -c zip:2 -B s-grey16.tif grey16-zip-pred-be.tif
strips -c lzw:2 s-rgba16.tif rgba16-lzw-pred.tif
strips -c packbits s-greya8.tif greya8-packbits.tif
strips -c lzw s-white8.tif white8-lzw.tif
strips -c none -L s-f32.tif f32-none-le.tif
strips -c lzw:3 -L s-f32.tif f32-lzw-pred-le.tif
strips -c zip:3 s-f32.tif f32-zip-pred-le.tif
strips -c lzw -B s-f32.tif f32-lzw-be.tif
# No big-endian twin with the float predictor: libtiff writes those with the
# byte planes reversed on little-endian machines and reads them back wrong.
tiffcp -c lzw s-src8.tif rgb8-one-strip.tif
# Refused layouts and compressions.
tiffcp -t -w 16 -l 16 s-src8.tif tiled.tif
tiffcp -p separate s-src8.tif planar.tif
tiffcp -c jpeg s-src8.tif jpeg.tif

for f in rgb*.tif grey*-*.tif greya8-*.tif white8-*.tif; do
    q convert "$f" -depth 16 -endian LSB "rgb:${f%.tif}.ref"
done
for f in f32-*.tif; do
    q convert "$f" -define quantum:format=floating-point -depth 32 -endian LSB "rgb:${f%.tif}.fref"
done

# Bitmaps for the Allegro path.
q convert -size 40x24 gradient:black-white -colorspace gray -type Grayscale -quality 95 grey.jpg
q convert -size 8x4 'xc:rgba(200,100,50,0.5)' -define png:color-type=6 alpha.png
q convert -size 48x32 xc:'rgb(40,120,200)' -quality 95 plain.jpg
exiftool -q -overwrite_original -Make=Vantest -Model='Bench One' -Artist='A. Tester' \
    -ISO=400 -FNumber=5.6 -ExposureTime=0.01 -FocalLength=35 plain.jpg
q convert -size 16x8 xc:'rgb(0,255,0)' -quality 100 green.jpg
q convert -size 16x8 xc:'rgb(255,0,0)' -quality 100 red.jpg
q convert s-src8.tif -compress lzw profile8.tif

icc() { # icc PROFILE SOURCE TARGET: the source with that profile embedded
    [ -f "$1" ] && exiftool -q -o "$3" "-ICC_Profile<=$1" "$2" || true
}
if [ -n "$profiles" ]; then
    colord=$profiles/colord-data/usr/share/color/icc/colord
    gs=$profiles/libgs-common/usr/share/color/icc/ghostscript
    free=$profiles/icc-profiles-free/usr/share/color/icc
    icc "$colord/AdobeRGB1998.icc" green.jpg green-adobe.jpg
    icc "$colord/SwappedRedAndGreen.icc" red.jpg red-swapped.jpg
    icc "$colord/sRGB.icc" green.jpg green-srgb.jpg
    icc "$gs/default_cmyk.icc" red.jpg red-cmyk.jpg
    icc "$free/Gray.icc" grey.jpg grey-gray.jpg
    icc "$colord/AdobeRGB1998.icc" profile8.tif profile8-adobe.tif
fi

rm -f s-*.tif
touch .done
trap - EXIT
if mv -T "$tmp" "$out" 2>/dev/null; then
    :
else
    rm -rf "$tmp" # another run finished first
fi
echo "$out"
