#!/bin/sh
# Installs every Debian package the build, the program and the tests need.
# Does nothing (not even an apt-get update) when all of them are present.
set -eu

PKGS="
liballegro5-dev liballegro-ttf5-dev liballegro-image5-dev liballegro-dialog5-dev

libraw-dev libsqlite3-dev libcjson-dev libjpeg-dev libpng-dev liblcms2-dev
liblensfun-dev liblensfun-data-v1 libxml2-dev zlib1g-dev libx11-dev libxcomposite-dev
ocl-icd-opencl-dev pocl-opencl-icd
xvfb xauth xdotool x11-utils x11-xserver-utils openbox ffmpeg curl fonts-dejavu-core
xclip xsel
fonts-dejavu-extra
libgtest-dev libgmock-dev libbenchmark-dev ninja-build cmake g++ make pkg-config mold
libimage-exiftool-perl libtiff-tools imagemagick pngcheck sqlite3 libxml2-utils libraw-bin jq clinfo
rawtherapee
fitsverify python3-onnx
python3-opencv
python3-astropy python3-ccdproc
libgs-common
cmark
"

missing=""
for p in $PKGS; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing="$missing $p"
    fi
done
# The model tests take ONNX Runtime from npm: any npm will do, and Debian's
# conflicts with a Node.js installed from elsewhere.
command -v npm >/dev/null 2>&1 || missing="$missing npm"
[ -z "$missing" ] && exit 0

echo "install-deps: missing:$missing"
if [ "$(id -u)" -eq 0 ]; then
    SUDO=""
elif command -v sudo >/dev/null 2>&1; then
    SUDO="sudo"
else
    echo "install-deps: need root or sudo to install:$missing" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $missing
