#!/bin/bash
# The self-tests whose product is judged from outside the program.
#   oracles.sh shot RUNNER VANTREL FIXTURES SHOTS_DIR [SCREEN]
#     two runs of the shot with the RAW open in the develop view, after the
#     preparation of the screen option --selftest-SCREEN when one is named:
#     each a PNG of the display's size (the runner checks that), differing in
#     under 1 % of their pixels.
#   oracles.sh parity RUNNER VANTREL FIXTURES
#     the fingerprints of the fixture folder: the same standard output over
#     two runs and with one worker thread, and a line for every file.
# A skip of the first run is passed on (status 77).
set -u
SKIP=77
mode=${1:?usage: oracles.sh shot|parity RUNNER VANTREL FIXTURES [SHOTS_DIR [SCREEN]]}
runner=${2:?} prog=${3:?} fixtures=${4:?} screen=
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vrel-oracle-XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT

# One run through the runner; ends this script unless it passed.
run() {
    bash "$runner" "$prog" "$fixtures" "$@"
    status=$?
    [ $status -eq 0 ] && return 0
    [ $status -eq $SKIP ] && [ -z "${ran:-}" ] && exit $SKIP
    echo "oracles: FAIL: a run of the $mode test failed (status $status)"
    exit 1
}

fail() {
    echo "oracles: FAIL: $*"
    exit 1
}

case "$mode" in
shot)
    shots=${5:?usage: oracles.sh shot RUNNER VANTREL FIXTURES SHOTS_DIR [SCREEN]}
    screen=${6:-}
    name=selftest.shot${screen:+.$screen}
    first=$shots/$name.png second=$shots/$name.again.png
    rm -f "$first" "$second"
    run --open=IMG_5952.CR2 --shot="$first" -- ${screen:+--selftest-$screen}
    ran=1
    run --open=IMG_5952.CR2 --shot="$second" -- ${screen:+--selftest-$screen}
    size=$(identify -format '%w %h' "$first") || fail "cannot read $first"
    pixels=$((${size% *} * ${size#* }))
    # compare prints the count of differing pixels on standard error, large
    # counts in exponent form.
    differ=$(compare -metric AE -fuzz 2% "$first" "$second" null: 2>&1)
    [[ "$differ" =~ ^[0-9.]+(e[+-]?[0-9]+)?$ ]] || fail "compare could not judge the shots: $differ"
    echo "oracles: the two shots differ in $differ of $pixels pixels"
    awk -v d="$differ" -v p="$pixels" 'BEGIN { exit !(d * 100 < p) }' ||
        fail "the two shots differ in 1 % of their pixels or more"
    ;;
parity)
    run --stdout="$tmp/first" -- --selftest-parity=@FOLDER@
    ran=1
    run --stdout="$tmp/second" -- --selftest-parity=@FOLDER@
    run --stdout="$tmp/one-thread" -- --threads=1 --selftest-parity=@FOLDER@
    cmp -s "$tmp/first" "$tmp/second" || fail "two runs print different lines: $(diff "$tmp/first" "$tmp/second")"
    cmp -s "$tmp/first" "$tmp/one-thread" ||
        fail "one worker thread prints different lines: $(diff "$tmp/first" "$tmp/one-thread")"
    # Every file of the folder has its lines: the RAW is developed with both
    # edits, the text file and the sidecar are passed over, and every other
    # picture is one or the other.
    count=$(find "$fixtures" -maxdepth 1 -type f | wc -l)
    grep -qx "parity: $count files" "$tmp/first" || fail "no line \"parity: $count files\""
    for path in "$fixtures"/*; do
        f=$(basename "$path")
        developed=1
        for edit in neutral "edited "; do
            grep -qE "^${f//./\\.} +[0-9]+x[0-9]+ $edit [0-9a-f]{16}\$" "$tmp/first" || developed=
        done
        passed=
        grep -qE "^${f//./\\.} +not a photograph this build reads\$" "$tmp/first" && passed=1
        case "$f:$developed:$passed" in
            IMG_5952.CR2:1:) ;;
            notes.txt::1 | *.vrel::1) ;;
            *.png:1: | *.png::1 | *.jpg:1: | *.jpg::1) ;;
            *) fail "the lines of $f are wrong (developed: ${developed:-no}, passed over: ${passed:-no})" ;;
        esac
    done
    ;;
*)
    fail "unknown mode $mode"
    ;;
esac
echo "oracles: $mode${screen:+ $screen} ok"
