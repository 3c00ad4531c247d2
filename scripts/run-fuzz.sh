#!/bin/sh
# Runs every libFuzzer program of a fuzz build for a bounded time each, with
# its seed corpus; findings are left in <build>/fuzz-work/<name>/.
set -eu
build=$1
secs=${2:-60}
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$build" && pwd)
status=0
for bin in "$build"/tests/fuzz/fuzz_*; do
    [ -x "$bin" ] || continue
    name=$(basename "$bin")
    work="$build/fuzz-work/$name"
    mkdir -p "$work/corpus"
    seeds="$src/tests/fuzz/corpus/$name"
    [ -d "$seeds" ] || seeds=""
    echo "fuzz: $name for ${secs} s"
    # shellcheck disable=SC2086
    if (cd "$work" && "$bin" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
            -print_final_stats=1 corpus $seeds) >"$work/log" 2>&1; then
        grep -E '^stat::number_of_executed_units' "$work/log" || true
    else
        status=1
        echo "fuzz: $name found a problem, see $work/log"
        tail -40 "$work/log"
    fi
done
exit $status
