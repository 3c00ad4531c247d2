#!/bin/sh
# Fetches test files that come from Debian packages (real photographs, RAWs,
# profiles) into the build tree. Each package is downloaded once and unpacked
# with dpkg-deb; a missing network only skips the tests that need it.
set -u
dest=${1:?usage: fetch-testdata.sh DEST}
list=$(cd "$(dirname "$0")" && pwd)/testdata-packages.txt
mkdir -p "$dest"
cd "$dest" || exit 1

fetch() {   # fetch PACKAGE: unpack into ./PACKAGE once
    pkg=$1
    [ -f "$pkg/.done" ] && return 0
    rm -rf "$pkg" "$pkg".tmp && mkdir -p "$pkg".tmp
    if (cd "$pkg".tmp && apt-get download "$pkg" >/dev/null 2>&1 && dpkg-deb -x ./*.deb .); then
        rm -f "$pkg".tmp/*.deb
        mv "$pkg".tmp "$pkg" && touch "$pkg/.done"
    else
        echo "fetch-testdata: could not fetch $pkg; tests that need it are skipped" >&2
        rm -rf "$pkg".tmp
    fi
}

for p in $(cat "$list" 2>/dev/null); do
    fetch "$p"
done
exit 0
