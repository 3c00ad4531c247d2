#!/bin/sh
# Rebuilds sample.zip with Info-ZIP's zip: one stored and one deflated member
# whose contents the ZIP tests regenerate to compare against.
set -eu
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/sub"
/usr/bin/python3 - "$tmp" <<'PY'
import sys
d = sys.argv[1]
open(d + "/stored.txt", "wb").write(b"stored member\n" * 300)
open(d + "/sub/deflated.bin", "wb").write(bytes((i * 7 + i // 1000) % 251 for i in range(300000)))
PY
rm -f sample.zip
(cd "$tmp" && TZ=UTC zip -X -q -0 "$OLDPWD/sample.zip" stored.txt && TZ=UTC zip -X -q -9 "$OLDPWD/sample.zip" sub/deflated.bin)
