#!/bin/sh
# Puts ONNX Runtime, which Debian does not ship, beside the program: npm's
# onnxruntime-node is installed once into BUILD/ort (only its library is
# used, none of the package's scripts is run) and its library copied to
# BUILD/data/onnxruntime, where the program looks after the system's names.
# With "package" as second argument only the npm package is installed (the
# tests load it from there). Exits 1, saying why, when it cannot be done.
set -u
build=${1:?usage: install-runtime.sh BUILD [package]}
version=1.31.1
mkdir -p "$build" || exit 1
cd "$build" || exit 1

if [ ! -f ort/.done ]; then
    if ! command -v npm >/dev/null 2>&1; then
        echo "install-runtime: npm is not installed, so ONNX Runtime is not either" >&2
        exit 1
    fi
    if ! npm install --ignore-scripts --prefix ort "onnxruntime-node@$version" >/dev/null 2>&1; then
        echo "install-runtime: could not install onnxruntime-node $version from npm" >&2
        exit 1
    fi
    touch ort/.done
fi
[ "${2:-}" = package ] && exit 0

case $(uname -m) in
    x86_64 | amd64) arch=x64 ;;
    aarch64 | arm64) arch=arm64 ;;
    *) echo "install-runtime: onnxruntime-node has no library for $(uname -m)" >&2; exit 1 ;;
esac
from=ort/node_modules/onnxruntime-node/bin/napi-v6/linux/$arch/libonnxruntime.so.1
to=data/onnxruntime/libonnxruntime.so.1
if [ ! -f "$from" ]; then
    echo "install-runtime: $from is missing from the npm package" >&2
    exit 1
fi
cmp -s "$from" "$to" 2>/dev/null && exit 0
# A copy under another name first, so a running program never sees half a file.
if ! { mkdir -p data/onnxruntime && cp "$from" "$to.tmp" && mv -f "$to.tmp" "$to"; }; then
    rm -f "$to.tmp"
    echo "install-runtime: could not copy the library to $build/$to" >&2
    exit 1
fi
echo "install-runtime: ONNX Runtime $version is in $build/data/onnxruntime"
