#!/bin/bash
# Times, in one run and on the same file, this project's develop of
# IMG_5952.CR2 (file to 8-bit picture in memory, from bench_speed) against
# rawtherapee-cli and darktable-cli developing it to a JPEG file, best of 3
# each, and prints the ratios. The peers run as whole processes: their times
# include their start-up and the writing of their file.
#
#   bench/compare_peers.sh [--install] [BUILD_DIR]
#
# --install installs the Debian packages rawtherapee and darktable first
# (as root, through apt-get); without it a peer that is not installed is
# left out. BUILD_DIR defaults to ./build (bench_speed and the fetched test
# data live there).
set -u

install=0
build=build
for arg in "$@"; do
  case "$arg" in
    --install) install=1 ;;
    -h|--help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) build="$arg" ;;
  esac
done

cr2="$build/testdata/rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2"
bench="$build/bench/bench_speed"
if [ ! -f "$cr2" ]; then
  echo "no $cr2: fetch the test data first (scripts/fetch-testdata.sh)" >&2
  exit 1
fi
if [ ! -x "$bench" ]; then
  echo "no $bench: build the benchmarks first" >&2
  exit 1
fi
if [ "$install" = 1 ]; then
  apt-get -o DPkg::Lock::Timeout=900 install -y rawtherapee darktable || exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Best wall-clock seconds of three runs of a command.
best_of_3() {
  local best="" t0 t1 s
  for _ in 1 2 3; do
    rm -rf "$work/out" && mkdir -p "$work/out"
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

cores=$(nproc)
echo "file: $cr2"
echo "cores: $cores"

# The project's own time: best of 3 of the in-process file-to-bitmap develop.
ours=$("$bench" --benchmark_filter=FileToBitmapCr2 --benchmark_repetitions=3 \
         --benchmark_format=csv 2> /dev/null |
       awk -F, '/FileToBitmapCr2/ && !/_mean|_median|_stddev|_cv/ { t = $3 / 1000.0;
                if (best == "" || t < best) best = t } END { if (best != "") printf "%.3f\n", best }')
if [ -z "$ours" ]; then
  echo "bench_speed did not report FileToBitmapCr2" >&2
  exit 1
fi
printf '%-16s %8.3f s  (file to 8-bit picture in memory, in process)\n' vantrel "$ours"

peer() {
  local name=$1
  shift
  if ! command -v "$1" > /dev/null; then
    printf '%-16s %8s    (not installed: run with --install)\n' "$name" -
    return
  fi
  local t
  t=$(best_of_3 "$@") || { printf '%-16s %8s    (failed)\n' "$name" -; return; }
  printf '%-16s %8.3f s  (whole process: start-up and JPEG writing included)  ratio %.1f x\n' \
    "$name" "$t" "$(awk -v t="$t" -v o="$ours" 'BEGIN { print t / o }')"
}

peer rawtherapee-cli rawtherapee-cli -Y -d -o "$work/out/rt.jpg" -c "$cr2"
peer darktable-cli darktable-cli "$cr2" "$work/out/dt.jpg" --core --configdir "$work/dtconfig"
echo "ratio: the peer's time over vantrel's; the peers' times include their start-up and file writing."
