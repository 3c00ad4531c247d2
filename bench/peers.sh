#!/bin/bash
# Runs this project's benches and the programs photographers use for the
# same work on the same data, in one run, and prints a Markdown table: work,
# Vantrel, peer, ratio (the peer's time over ours) and target. The deep-sky
# and focus rows stack files made here by bench/tools/peers_tool: 20 lights
# of 24 MP as FITS (ours against siril-cli, registration included, with the
# stars found and the background noise of both results) and 5 frames of
# 6 MP as TIFF (ours against align_image_stack then enfuse, file to TIFF).
#
#   bench/peers.sh [--install] [BUILD_DIR]
#
# --install first installs the peers from Debian (apt-get, as root). Needs
# the benches and peers_tool built in BUILD_DIR (default ./build), the
# fetched test data there, jq, and python3-astropy for the master's frames.
# Scratch data (several GB at the deep-sky row) lives in a private folder
# removed at the end; the machine's load is printed with the table.
set -u

here=$(cd "$(dirname "$0")" && pwd)
build=build
for arg in "$@"; do
  case "$arg" in
    -h|--help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    --install)
      DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
        rawtherapee darktable siril enfuse hugin-tools imagemagick ffmpeg jq python3-astropy bc || exit 1 ;;
    *) build="$arg" ;;
  esac
done
build=$(cd "$build" && pwd) || exit 1
b="$build/bench"
for exe in bench_export bench_stack_master bench_stack_modes bench_timelapse bench_export_write bench_speed peers_tool; do
  [ -x "$b/$exe" ] || { echo "no $b/$exe: build it first" >&2; exit 1; }
done

work=$(mktemp -d /tmp/vrel-peers-XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT
# The benches' own scratch folders too, apart from other runs on the machine.
export TMPDIR="$work"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

# Wall-clock seconds of one run of a command, its output in $work/log;
# "failed" when it fails.
seconds() {
  local t0 t1
  t0=$(date +%s.%N)
  if ! "$@" > "$work/log" 2>&1; then
    tail -n 5 "$work/log" >&2
    echo failed
    return 1
  fi
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f\n", b - a }'
}
# a / b to one decimal, "–" when either is not a number.
ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN { if (a + 0 > 0 && b + 0 > 0) printf "%.1f", a / b; else printf "–" }'
}
# One field of a benchmark in a JSON report: bm FILE NAME-PREFIX JQ-FIELD.
bm() {
  jq -r --arg n "$2" "[.benchmarks[] | select(.name | startswith(\$n))][0] | $3 // \"–\"" "$1"
}
rows=()
row() { rows+=("| $1 | $2 | $3 | $4 | $5 |"); }

echo "running the export row" >&2
"$here/export_peers.sh" "$build" > "$work/export.txt" 2>&1
ours=$(awk '$1 == "vantrel" { print $2 }' "$work/export.txt")
rt=$(awk '$1 == "rawtherapee-cli" { print $2 }' "$work/export.txt")
dt=$(awk '$1 == "darktable-cli" { print $2 }' "$work/export.txt")
row '`IMG_5952.CR2` → full-size JPEG, whole process (`bench/export_peers.sh`)' "${ours:-failed} s" \
  "rawtherapee-cli ${rt:-failed} s, darktable-cli ${dt:-failed} s" \
  "$(ratio "$rt" "$ours") ×, $(ratio "$dt" "$ours") ×" "≥ 4 × the faster peer"

echo "running the calibration master row" >&2
"$here/stack_master_peers.sh" "$build" > "$work/master.txt" 2>&1
ours=$(awk '/^BM_master/ && $2 ~ /^[0-9.]+$/ { print $2 }' "$work/master.txt")
ours_rate=$(grep -o 'MB/s=[0-9.]*' "$work/master.txt" | head -1 | cut -d= -f2 | xargs -r printf '%.0f')
siril=$(sed -n 's/^siril-cli: \([0-9.]*\) s, \([0-9.]*\) MB\/s.*/\1/p' "$work/master.txt" | xargs -r printf '%.2f')
siril_rate=$(sed -n 's/^siril-cli: \([0-9.]*\) s, \([0-9.]*\) MB\/s.*/\2/p' "$work/master.txt" | xargs -r printf '%.0f')
row 'calibration master of 20 Bayer FITS frames of 24 MP (`bench/stack_master_peers.sh`)' \
  "${ours:-failed} s (${ours_rate:-–} MB/s)" "siril-cli ${siril:-failed} s (${siril_rate:-–} MB/s)" \
  "$(ratio "$siril" "$ours") ×" "≥ 1.5 ×"

echo "running the time-lapse row" >&2
"$b/bench_timelapse" --benchmark_format=json > "$work/lapse.json" 2> "$work/lapse.err"
ours=$(bm "$work/lapse.json" BM_TimelapseDraft1080p '."frames/s" * 10 | round / 10')
ff=$(bm "$work/lapse.json" BM_FfmpegReadyFrames1080p '."frames/s" * 10 | round / 10')
# The same frames ours feeds, rendered beforehand: x264's own speed on these
# pictures, which bounds any feeder (the ready frames are one pattern, which
# x264 encodes faster than photographs).
same=$(bm "$work/lapse.json" BM_FfmpegOurFrames1080p '."frames/s" * 10 | round / 10')
row 'time-lapse, 100 stills to 1080p in draft mode (`bench_timelapse`)' "$ours frames/s" \
  "ffmpeg fed ready frames $ff frames/s; fed our frames, rendered beforehand, $same frames/s" \
  "$(awk -v a="$ours" -v b="$ff" -v c="$same" 'BEGIN { if (b + 0 > 0 && c + 0 > 0) printf "%d %%, %d %% of ffmpeg", 100 * a / b, 100 * a / c; else printf "–" }')" "≥ 80 %"

echo "running the writers' rows" >&2
"$b/bench_export_write" --benchmark_format=json > "$work/write.json" 2> "$work/write.err"
for c in "2 16-bit TIFF of 24 MP (\`bench_export_write\`)|≥ 4 ×" "1 16-bit PNG of 24 MP|≥ 4 ×" "3 WebP of 24 MP|≥ 1 ×"; do
  k=${c%% *}
  rest=${c#* }
  ours=$(bm "$work/write.json" "BM_ExportWrite/$k/" '.real_time / 1000 | . * 100 | round / 100')
  im=$(bm "$work/write.json" "BM_MagickWrite/$k/" '.real_time / 1000 | . * 100 | round / 100')
  row "${rest%%|*}" "$ours s" "ImageMagick $im s" "$(ratio "$im" "$ours") ×" "${rest#*|}"
done

echo "running the focus-stack row" >&2
mkdir -p "$work/focus" "$work/hugin"
"$b/peers_tool" focus "$work/focus" 5 || exit 1
frames=("$work"/focus/focus-*.tif)
ours=$(seconds "$b/peers_tool" stack focus "${frames[@]}")
a=$(seconds align_image_stack -m -a "$work/hugin/al_" "${frames[@]}")
e=$(seconds enfuse --exposure-weight=0 --saturation-weight=0 --contrast-weight=1 --hard-mask \
  --output="$work/hugin/enfused.tif" "$work"/hugin/al_*.tif)
# bench_stack_modes' own 5 frames of 6 MP held in memory: the stack alone.
"$b/bench_stack_modes" --benchmark_filter='BM_Focus6MP/1/' --benchmark_format=json > "$work/modes.json" 2> /dev/null
memory=$(bm "$work/modes.json" BM_Focus6MP/1/ '.real_time / 1000 | . * 100 | round / 100')
hugin=$(awk -v a="$a" -v e="$e" 'BEGIN { if (a + 0 > 0 && e + 0 > 0) print a + e; else print "failed" }')
row 'focus stack, 5 TIFF frames of 6 MP, aligned, files to a TIFF (`peers_tool stack focus`)' "$ours s (frames in memory: $memory s)" \
  "\`align_image_stack\` $a s then \`enfuse\` $e s: $hugin s" "$(ratio "$hugin" "$ours") ×" "≥ 3 ×"
rm -rf "$work/focus" "$work/hugin"

echo "running raw_open and the develop" >&2
"$b/bench_speed" --benchmark_filter='BM_RawOpenCr2|BM_StageSplitCr2' --benchmark_format=json \
  > "$work/speed.json" 2> "$work/speed.err"
open=$(jq -r '[.benchmarks[] | select(.name | startswith("BM_RawOpenCr2")) | select(.run_type == "iteration")
  | .real_time] | if length > 0 then "\(min | round)–\(max | round) ms" else "failed" end' "$work/speed.json")
split=$(jq -r '[.benchmarks[] | select(.name | startswith("BM_StageSplitCr2"))][0]
  | "\(.real_time | round) ms (" + ([to_entries[] | select((.value | type) == "number")
  | select(.key | IN("family_index", "per_family_instance_index", "repetitions", "repetition_index", "threads",
      "iterations", "real_time", "cpu_time", "cores") | not)] | sort_by(-.value) | .[:4]
  | map("\(.key) \(.value | round)") | join(", ")) + ")"' "$work/speed.json" 2> /dev/null)
row '`raw_open` of the CR2 (`BM_RawOpenCr2`)' "$open" – – "≤ 200 ms every run"
row 'develop of the decoded CR2, all threads (`BM_StageSplitCr2`)' "${split:-failed}" – – "≤ 100 ms"

echo "running the deep-sky row" >&2
mkdir -p "$work/lights" "$work/siril"
"$b/peers_tool" sky "$work/lights" 20 || exit 1
cat > "$work/deep.ssf" <<SSF
requires 1.0.0
cd $work/lights
convert light -debayer -out=$work/siril
cd $work/siril
register light
stack r_light rej w 3 3 -norm=addscale -out=$work/siril-result
SSF
# siril first: its convert takes every picture of the folder, ours writes beside the lights.
siril=$(seconds siril-cli -s "$work/deep.ssf")
rm -rf "$work/siril"
read -r siril_stars siril_noise < <("$b/peers_tool" measure "$work/siril-result.fit" 2> /dev/null)
ours=$(seconds "$b/peers_tool" stack deep "$work"/lights/light-*.fits)
read -r ours_stars ours_noise < <("$b/peers_tool" measure "$work/lights/light-01-stack.fits" 2> /dev/null)
read -r one_stars one_noise < <("$b/peers_tool" measure "$work/lights/light-01.fits" 2> /dev/null)
row "deep-sky stack of 20 FITS lights of 24 MP, registration included (\`peers_tool stack deep\`; one light: ${one_stars:-–} stars, noise ${one_noise:-–})" \
  "$ours s, ${ours_stars:-–} stars, noise ${ours_noise:-–}" \
  "siril-cli \`register\` + \`stack\` $siril s, ${siril_stars:-–} stars, noise ${siril_noise:-–}" \
  "$(ratio "$siril" "$ours") ×" "≥ 1 × siril, then better"

echo
echo "$(date -u '+%F %H:%M UTC'), $(nproc) cores, load average $load_before before and $(cut -d' ' -f1-3 /proc/loadavg) after"
echo
echo '| work | Vantrel | peer | ratio (peer ÷ ours) | target |'
echo '|---|---|---|---|---|'
printf '%s\n' "${rows[@]}"
echo
echo 'Deep sky: the field holds 3000 stars; stars found above 5 deviations by our star search in the luminance'
echo 'of each result; noise: the robust sigma of a star-free patch over its level.'
