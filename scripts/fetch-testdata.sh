#!/bin/sh
# Fetches test files that come from Debian packages (real photographs, RAWs,
# profiles) into the build tree. Each package is downloaded once and unpacked
# with dpkg-deb. On a developer's offline machine a package that cannot be
# fetched only skips the tests that need it; with CI set it fails the run,
# naming the package.
set -u
dest=${1:?usage: fetch-testdata.sh DEST}
here=$(cd "$(dirname "$0")" && pwd)
list=$here/testdata-packages.txt
mkdir -p "$dest"
cd "$dest" || exit 1

case "${CI:-}" in
    "" | 0 | false) required= ;;
    *) required=1 ;;
esac
missing=

fetch() {   # fetch PACKAGE: unpack into ./PACKAGE once
    pkg=$1
    [ -f "$pkg/.done" ] && return 0
    rm -rf "$pkg" "$pkg".tmp && mkdir -p "$pkg".tmp
    if (cd "$pkg".tmp && apt-get download "$pkg" >/dev/null 2>&1 && dpkg-deb -x ./*.deb .); then
        rm -f "$pkg".tmp/*.deb
        mv "$pkg".tmp "$pkg" && touch "$pkg/.done"
    else
        rm -rf "$pkg".tmp
        missing="$missing $pkg"
        if [ -n "$required" ]; then
            echo "fetch-testdata: could not fetch $pkg" >&2
        else
            echo "fetch-testdata: could not fetch $pkg; tests that need it are skipped" >&2
        fi
    fi
}

[ -r "$list" ] || { echo "fetch-testdata: cannot read $list" >&2; exit 1; }
for p in $(cat "$list"); do
    fetch "$p"
done
# The model runtime for the model tests, from npm, beside the test data; the
# tests load it from the package, never from beside the program.
if ! "$here"/install-runtime.sh .. package; then
    missing="$missing onnxruntime-node"
fi
if [ -n "$missing" ] && [ -n "$required" ]; then
    echo "fetch-testdata: CI is set and these test-data packages could not be fetched:$missing" >&2
    exit 1
fi
exit 0
