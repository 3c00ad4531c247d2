#!/bin/bash
# Times, in one run and on the same 20 Bayer FITS frames of 24 megapixels
# (6000 x 4000, 16-bit, written here with numpy and astropy), this project's
# calibration master (bench_stack_master: frame cache and Winsorized combine)
# against siril-cli stacking them with "rej w 3 3" and no normalisation.
# siril's time includes its start-up, the conversion to its sequence and the
# writing of its result.
#
#   bench/stack_master_peers.sh [BUILD_DIR]
#
# Needs python3-astropy; siril is left out when siril-cli is not installed.
# The frames take about 1 GB in a private folder, removed at the end.
set -u

build=${1:-build}
bench="$build/bench/bench_stack_master"
[ -x "$bench" ] || { echo "no $bench: build the benches first" >&2; exit 1; }
work=$(mktemp -d /tmp/vrel-master-peers-XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$work" <<'PY' || exit 1
import sys
import numpy as np
from astropy.io import fits
rng = np.random.default_rng(5)
for k in range(20):
    v = 512 + rng.integers(0, 16, (4000, 6000), dtype=np.uint16)
    v[rng.integers(0, 4000), rng.integers(0, 6000)] = 60000  # a cosmic-ray hit
    h = fits.PrimaryHDU(v)
    h.header["BAYERPAT"] = "RGGB"
    h.header["EXPTIME"] = 60.0
    h.writeto("%s/frame-%02d.fits" % (sys.argv[1], k))
PY

echo "== this project"
VREL_BENCH_MASTER_DIR="$work" "$bench" 2>&1 | grep BM_

if command -v siril-cli >/dev/null 2>&1; then
  cat > "$work/stack.ssf" <<SSF
requires 1.0.0
cd $work
convert frame -out=$work/seq
cd $work/seq
stack frame rej w 3 3 -nonorm
SSF
  echo "== siril-cli"
  start=$(date +%s.%N)
  siril-cli -s "$work/stack.ssf" > "$work/siril.log" 2>&1 || { tail -5 "$work/siril.log"; exit 1; }
  end=$(date +%s.%N)
  grep -i -E "rejection|stacking|error" "$work/siril.log" | tail -4
  echo "siril-cli: $(echo "$end - $start" | bc) s, $(echo "20 * 6000 * 4000 * 2 / 1000000 / ($end - $start)" | bc -l | cut -c1-6) MB/s"
else
  echo "siril-cli is not installed: left out"
fi
