#!/bin/bash
# Times, in one run and on the same file, this project's export of
# IMG_5952.CR2 to a full-size JPEG (bench_export's ExportCr2Once: one whole
# process, start-up, develop and file writing included) against
# rawtherapee-cli and darktable-cli doing the same, best of 3 each, and
# prints the ratios. A peer that is not installed is left out; this script
# installs nothing.
#
#   bench/export_peers.sh [BUILD_DIR]
#
# BUILD_DIR defaults to ./build (bench_export and the fetched test data
# live there).
set -u

build=build
for arg in "$@"; do
  case "$arg" in
    -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) build="$arg" ;;
  esac
done

cr2="$build/testdata/rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2"
bench="$build/bench/bench_export"
if [ ! -f "$cr2" ]; then
  echo "no $cr2: fetch the test data first (scripts/fetch-testdata.sh)" >&2
  exit 1
fi
if [ ! -x "$bench" ]; then
  echo "no $bench: build the benchmarks first" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Best wall-clock seconds of three runs of a command, each into an empty
# output folder and, for darktable, a fresh configuration folder.
best_of_3() {
  local best="" t0 t1 s
  for _ in 1 2 3; do
    rm -rf "$work/out" "$work/dtconfig" && mkdir -p "$work/out" "$work/dtconfig"
    t0=$(date +%s.%N)
    if ! "$@" > "$work/log" 2>&1; then
      echo "failed: $*" >&2
      tail -n 5 "$work/log" >&2
      return 1
    fi
    t1=$(date +%s.%N)
    s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
    if [ -z "$best" ] || awk -v s="$s" -v b="$best" 'BEGIN { exit !(s < b) }'; then
      best=$s
    fi
  done
  printf '%.3f\n' "$best"
}

echo "file: $cr2"
echo "cores: $(nproc)"

ours=$(BENCH_EXPORT_DIR="$work/out" best_of_3 "$bench" --benchmark_filter='^ExportCr2Once/') || exit 1
if [ ! -s "$work/out/IMG_5952.jpg" ]; then
  echo "bench_export wrote no JPEG" >&2
  exit 1
fi
printf '%-16s %8.3f s  (whole process: start-up and JPEG writing included)\n' vantrel "$ours"

fastest=""
peer() {
  local name=$1
  shift
  if ! command -v "$1" > /dev/null; then
    printf '%-16s %8s    (not installed, left out)\n' "$name" -
    return
  fi
  local t
  t=$(best_of_3 "$@") || { printf '%-16s %8s    (failed)\n' "$name" -; return; }
  printf '%-16s %8.3f s  (whole process)  ratio %.1f x\n' "$name" "$t" \
    "$(awk -v t="$t" -v o="$ours" 'BEGIN { print t / o }')"
  if [ -z "$fastest" ] || awk -v t="$t" -v f="$fastest" 'BEGIN { exit !(t < f) }'; then
    fastest=$t
  fi
}

peer rawtherapee-cli rawtherapee-cli -o "$work/out/rt.jpg" -j90 -Y -c "$cr2"
peer darktable-cli darktable-cli "$cr2" "$work/out/dt.jpg" --core --configdir "$work/dtconfig" --library :memory:
if [ -n "$fastest" ]; then
  printf 'against the faster peer: %.1f x (target: at least 4 x)\n' \
    "$(awk -v t="$fastest" -v o="$ours" 'BEGIN { print t / o }')"
fi
echo "ratio: the peer's time over vantrel's; both sides include start-up and file writing."
