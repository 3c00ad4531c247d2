#!/bin/bash
# Runs one of the program's built-in self-tests the way CI must: in a new
# private home (HOME, the XDG folders and TMPDIR inside it), on its own copy of
# the fixture pictures, with its own settings file, on an Xvfb screen of its
# own. Afterwards the sidecars and photographs of the copy must be as they
# were, and the settings file must still hold the layout it held.
#
# Usage: run_selftest.sh VANTREL FIXTURES [RUNNER OPTION...] -- PROGRAM OPTION...
# Runner options:
#   --settings=VARIANT   adds a variant to the settings file: keep0 (no
#                        developed picture is held in memory), steps (the
#                        user's own slider steps for stops and signed amounts)
#   --expect=skip        the test must skip; anything else fails
#   --expect-status=N    the program must end with status N (then we pass)
#   --expect-stderr=TEXT the program's standard error must hold TEXT
#   --shot=PNG           adds --selftest-shot into the home, checks the file
#                        is a PNG of the program's display size, copies it to PNG
#   --stdout=FILE        keeps the program's standard output in FILE
#   --time=SECONDS       the program is stopped after this long (default 500)
#   --open=NAME          opens this file of the copied folder rather than the
#                        folder itself
#   --plugin=FILE        copies this test plug-in into the run's own plug-in
#                        folder (XDG_DATA_HOME/vantrel/plugins); repeatable
#   --tmpdir-outside     TMPDIR is a new folder outside the private home, for
#                        a test that must try a folder outside home; 300
#                        folders sort before it, as in a busy /tmp
#   --catalog-clean=TEXT afterwards the run's catalog (read with sqlite3)
#                        holds no photograph in a folder whose path has TEXT
#   --linked-sidecar=NAME the copy's sidecar of NAME is a link to a sidecar
#                        outside the folder, and chelsea.png.vrel is private
#                        (0600): afterwards the link, what it reaches and
#                        both modes must be as they were
#   --screen=WxH         the Xvfb screen's size (default 1280x1024, CI's)
#   --dpi=N              the screen's Xft.dpi resource, set by xrdb
#   --accel=CHOICE       the program's --accel= (default cpu); opencl falls
#                        back to the processor where there is no device
# Environment: SELFTEST_FRAMES, when set, names the only fixture files the
# copied folder keeps (separated by spaces), for a test that needs its first
# frames to be particular ones; a word NEW=OLD adds NEW, a copy of OLD.
# In program options @FOLDER@ stands for the copied picture folder, which
# (or the file of --open) is the last argument of every run.
# Exit status: 0 passed, 77 skipped (CTest's SKIP_RETURN_CODE), else failed.
set -u
SKIP=77
prog=${1:?usage: run_selftest.sh VANTREL FIXTURES [OPTION...] -- PROGRAM OPTION...}
fixtures=${2:?usage: run_selftest.sh VANTREL FIXTURES [OPTION...] -- PROGRAM OPTION...}
shift 2

variant= expect= expect_status= expect_stderr= shot= keep_stdout= limit=500 open=
plugins=()
tmp_outside= catalog_clean=() linked=
screen=1280x1024 dpi= accel=cpu
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    case "$1" in
        --settings=*) variant=${1#*=} ;;
        --expect=skip) expect=skip ;;
        --expect-status=*) expect_status=${1#*=} ;;
        --expect-stderr=*) expect_stderr=${1#*=} ;;
        --shot=*) shot=${1#*=} ;;
        --stdout=*) keep_stdout=${1#*=} ;;
        --time=*) limit=${1#*=} ;;
        --open=*) open=${1#*=} ;;
        --plugin=*) plugins+=("${1#*=}") ;;
        --tmpdir-outside) tmp_outside=1 ;;
        --catalog-clean=*) catalog_clean+=("${1#*=}") ;;
        --linked-sidecar=*) linked=${1#*=} ;;
        --screen=*) screen=${1#*=} ;;
        --dpi=*) dpi=${1#*=} ;;
        --accel=*) accel=${1#*=} ;;
        *) echo "run_selftest: unknown option $1" >&2; exit 2 ;;
    esac
    shift
done
[ "${1:-}" = -- ] || { echo "run_selftest: no -- before the program's options" >&2; exit 2; }
shift
[ $# -gt 0 ] || [ -n "$shot" ] || { echo "run_selftest: no program option" >&2; exit 2; }
name=shot
for a in "$@"; do
    [ -n "$shot" ] && break
    case "$a" in --selftest-*) name=${a#--selftest-} name=${name%%=*} && break ;; esac
done

case "${CI:-}" in
    "" | 0 | false) ci= ;;
    *) ci=1 ;;
esac
# A missing picture skips on a developer's machine and fails in CI.
for f in IMG_5952.CR2 astronaut.png coffee.png chelsea.png rocket.jpg motorcycle_left.png notes.txt; do
    if [ ! -f "$fixtures/$f" ]; then
        if [ -n "$ci" ]; then
            echo "run_selftest: CI is set and the fixture $fixtures/$f is missing (make_fixtures.sh, fetch-testdata.sh)"
            exit 1
        fi
        echo "$name: SKIP, the fixture $f is missing; run scripts/fetch-testdata.sh"
        exit $SKIP
    fi
done
tools="Xvfb timeout sha256sum jq identify"
[ ${#catalog_clean[@]} -gt 0 ] && tools="$tools sqlite3"
[ -n "$dpi" ] && tools="$tools xrdb"
for tool in $tools; do
    command -v $tool >/dev/null || { echo "run_selftest: $tool is not installed (scripts/install-deps.sh)"; exit 1; }
done
[ -x "$prog" ] || { echo "run_selftest: $prog is not a program"; exit 1; }
# The program runs in its home, so a relative name would be lost.
prog=$(cd "$(dirname "$prog")" && pwd)/$(basename "$prog")

home=$(mktemp -d "${TMPDIR:-/tmp}/vrel-selftest-XXXXXX") || exit 1
run_tmp=$home/tmp
outside=
if [ -n "$tmp_outside" ]; then
    outside=$(mktemp -d "${TMPDIR:-/tmp}/vrel-selftest-tmp-XXXXXX") || { rm -rf "$home"; exit 1; }
    run_tmp=$outside/tmp
    mkdir "$run_tmp" "$outside"/crowd-{000..299} || { rm -rf "$home" "$outside"; exit 1; }
fi
xvfb_pid=
trap 'if [ -n "$xvfb_pid" ]; then kill $xvfb_pid 2>/dev/null; wait $xvfb_pid 2>/dev/null; fi
      rm -rf "$home"; if [ -n "$outside" ]; then rm -rf "$outside"; fi' EXIT
folder=$home/photos
config=$home/config/vantrel
mkdir -p "$config" "$home/data" "$home/cache" "$home/tmp" || exit 1
cp -R "$fixtures" "$folder" || exit 1
if [ ${#plugins[@]} -gt 0 ]; then
    mkdir -p "$home/data/vantrel/plugins" || exit 1
    for p in "${plugins[@]}"; do
        cp "$p" "$home/data/vantrel/plugins/" || { echo "run_selftest: the plug-in $p cannot be copied"; exit 1; }
    done
fi
if [ -n "${SELFTEST_FRAMES:-}" ]; then
    for word in $SELFTEST_FRAMES; do
        case "$word" in *=*) cp "$folder/${word#*=}" "$folder/${word%%=*}" || exit 1 ;; esac
    done
    for f in "$folder"/*; do
        case " $SELFTEST_FRAMES " in *" $(basename "$f") "* | *" $(basename "$f")="*) ;; *) rm -f "$f" ;; esac
    done
fi

failures=0
fail() {
    echo "run_selftest: FAIL: $*"
    failures=$((failures + 1))
}

# The settings file holds a layout unlike the one a self-test runs with, and
# remembered HDR and stack options, so that a run which saves its own over
# the user's is seen.
layout='"grid_sort": 1, "grid_group": 3, "grid_descending": 1, "grid_size": 60,
  "columns": {"folders": 0.2, "thumbs": 0.45, "panel": 0.7,
              "fold_folders": 1, "fold_thumbs": 1, "fold_panel": 1, "fold_preview": 1},
  "hdr": {"tone": 1, "ghost_stops": 0.9, "deghost": 0}, "stack": {"mode": 2, "keep": 40, "ap_size": 96}'
case "$variant" in
    "") extra= ;;
    keep0) extra=', "cache": {"develop_keep": 0}' ;;
    steps) extra=', "slider_steps": {"stops": 0.5, "signed": 2}' ;;
    *) echo "run_selftest: unknown settings variant $variant" >&2; exit 2 ;;
esac
printf '{%s%s}\n' "$layout" "$extra" >"$config/settings.json" || exit 1
layout_keys='[.grid_sort, .grid_group, .grid_descending, .grid_size, .columns.folders, .columns.thumbs,
  .columns.panel, .columns.fold_folders, .columns.fold_thumbs, .columns.fold_panel, .columns.fold_preview,
  .hdr.tone, .hdr.ghost_stops, .hdr.deghost, .stack.mode, .stack.keep, .stack.ap_size]
  | map(if type == "boolean" then (if . then 1 else 0 end) else . end)'
layout_before=$(jq -c "$layout_keys" "$config/settings.json") || exit 1

# Every file of the copy by its hash: sidecars and photographs alike.
hashes() { (cd "$folder" && find . -type f -print0 | sort -z | xargs -0r sha256sum); }
if [ -n "$linked" ]; then
    mkdir "$home/elsewhere" || exit 1
    if [ -f "$folder/$linked.vrel" ]; then
        mv "$folder/$linked.vrel" "$home/elsewhere/" || exit 1
    else
        printf '{"vrel_sidecar": 1, "edit": {}}\n' >"$home/elsewhere/$linked.vrel" || exit 1
    fi
    chmod 0640 "$home/elsewhere/$linked.vrel" && ln -s "$home/elsewhere/$linked.vrel" "$folder/$linked.vrel" &&
        chmod 0600 "$folder/chelsea.png.vrel" || exit 1
fi
# The sidecars as the file system has them: kind, mode, name and a link's
# text; and what lies outside the folder, which no run may write.
sidecar_kinds() { (cd "$folder" && find . -name '*.vrel' -printf '%y %m %p %l\n' | sort); }
outside_state() { [ -z "$linked" ] || (cd "$home/elsewhere" && find . -printf '%y %m %p\n' -type f -exec sha256sum {} + | sort); }
hashes >"$home/before" || exit 1
sidecar_kinds >"$home/kinds.before" || exit 1
outside_state >"$home/outside.before" || exit 1

args=()
for a in "$@"; do
    args+=("${a//@FOLDER@/$folder}")
done
[ -n "$shot" ] && args+=("--selftest-shot=$home/shot.png")
opened=$folder
[ -n "$open" ] && opened=$folder/$open

# A server of the run's own. It picks a free display number itself and
# writes it once it accepts clients, so runs started together never race for
# a number as xvfb-run -a can.
# A resource set by xrdb lasts only while the server does not reset.
Xvfb -displayfd 3 -screen 0 "${screen}x24" ${dpi:+-noreset} -nolisten tcp 3>"$home/display" >"$home/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 400); do
    grep -qx '[0-9][0-9]*' "$home/display" 2>/dev/null && break
    kill -0 $xvfb_pid 2>/dev/null || break
    sleep 0.05
done
display=$(grep -x '[0-9][0-9]*' "$home/display" 2>/dev/null)
if [ -z "$display" ]; then
    echo "run_selftest: Xvfb did not start:"
    cat "$home/xvfb.log"
    exit 1
fi
if [ -n "$dpi" ]; then
    echo "Xft.dpi: $dpi" | DISPLAY=:$display xrdb -nocpp -merge || { echo "run_selftest: xrdb failed"; exit 1; }
fi

started=$(date +%s)
(
    cd "$home" &&
        DISPLAY=:$display HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data \
            XDG_CACHE_HOME=$home/cache TMPDIR=$run_tmp \
            exec timeout -k 10 "$limit" "$prog" --accel="$accel" "${args[@]}" "$opened"
) >"$home/stdout" 2>"$home/stderr"
status=$?
echo "run_selftest: $(basename "$prog") ${args[*]} ended with status $status after $(($(date +%s) - started)) s"
[ -n "$keep_stdout" ] && cp "$home/stdout" "$keep_stdout"
[ $status -eq 124 ] && fail "stopped after $limit s"
last=$(tail -n 1 "$home/stdout")
skipped=
case "$last" in *": SKIP, "*) [[ "$last" =~ ^[a-z-]+:\ SKIP,\  ]] && skipped=1 ;; esac

# The verdict, judged by what the run was expected to do.
if [ -n "$expect_status" ]; then
    [ "$status" = "$expect_status" ] || fail "exit status $status, expected $expect_status"
elif [ "$expect" = skip ]; then
    [ -n "$skipped" ] && [ $status -eq 0 ] || fail "the test did not skip (status $status, last line: $last)"
elif [ $status -ne 0 ]; then
    fail "exit status $status"
fi
if [ -n "$expect_stderr" ] && ! grep -qF -- "$expect_stderr" "$home/stderr"; then
    fail "standard error does not hold \"$expect_stderr\""
fi

# Sidecars: none changed, appeared or vanished; the photographs and the
# text file: none changed or vanished. Other new files are only listed.
hashes >"$home/after"
sidecar_kinds >"$home/kinds.after"
outside_state >"$home/outside.after"
cmp -s "$home/kinds.before" "$home/kinds.after" ||
    fail "the sidecars' kinds, modes or links changed: $(diff "$home/kinds.before" "$home/kinds.after" | grep '^[<>]' | tr '\n' ' ')"
cmp -s "$home/outside.before" "$home/outside.after" ||
    fail "what a sidecar link reaches changed: $(diff "$home/outside.before" "$home/outside.after" | grep '^[<>]' | tr '\n' ' ')"
declare -A before after
while read -r sum path; do before[$path]=$sum; done <"$home/before"
while read -r sum path; do after[$path]=$sum; done <"$home/after"
for path in "${!before[@]}"; do
    case "$path" in *.vrel) kind=sidecar ;; *) kind=file ;; esac
    if [ -z "${after[$path]:-}" ]; then
        fail "the $kind $path vanished"
    elif [ "${after[$path]}" != "${before[$path]}" ]; then
        fail "the $kind $path changed"
    fi
done
for path in "${!after[@]}"; do
    [ -n "${before[$path]:-}" ] && continue
    case "$path" in
        *.vrel) fail "the sidecar $path appeared" ;;
        *) echo "run_selftest: the file $path appeared in the picture folder" ;;
    esac
done

# The fixed layout is the run's own: the file keeps the values it held.
if [ ! -f "$config/settings.json" ]; then
    fail "settings.json vanished"
elif ! layout_after=$(jq -c "$layout_keys" "$config/settings.json" 2>/dev/null); then
    fail "settings.json is no longer JSON"
elif ! jq -en --argjson a "$layout_before" --argjson b "$layout_after" \
    '[range($a | length)] | all(($a[.] - ($b[.] // 1e9) | fabs) < 1e-4)' >/dev/null; then
    fail "the layout in settings.json changed from $layout_before to $layout_after"
fi

# Rows the test made must be gone from the catalog, judged by sqlite3.
if [ ${#catalog_clean[@]} -gt 0 ]; then
    catalog=$(find "$home/data" -name catalog.db -type f | head -n 1)
    for text in "${catalog_clean[@]}"; do
        if [ -z "$catalog" ]; then
            fail "the run left no catalog.db under $home/data"
            break
        fi
        # The text goes into the query as it stands, so it may hold no quote.
        [[ "$text" =~ ^[A-Za-z0-9._-]+$ ]] || { echo "run_selftest: bad --catalog-clean text $text" >&2; exit 2; }
        left=$(sqlite3 -readonly "$catalog" "SELECT count(*) FROM files JOIN folders ON folders.id = files.folder_id
            WHERE instr(folders.path, '$text') > 0") || left=unreadable
        [ "$left" = 0 ] || fail "the catalog still holds $left photograph(s) in folders named \"$text\""
    done
fi

# A shot is a PNG of the display's size, the size the program was told.
if [ -n "$shot" ] && [ $status -eq 0 ] && [ -z "$skipped" ]; then
    size=$(sed -n 's/.*gui display size \([0-9]*x[0-9]*\).*/\1/p' "$home/stderr" | tail -n 1)
    got=$(identify -format '%m %wx%h' "$home/shot.png" 2>&1)
    if [ -z "$size" ]; then
        fail "the log names no display size"
    elif [ "$got" != "PNG $size" ]; then
        fail "the shot is \"$got\", not a PNG of $size"
    fi
    mkdir -p "$(dirname "$shot")" && cp "$home/shot.png" "$shot" 2>/dev/null
fi

if [ $failures -gt 0 ]; then
    echo "---- standard output"
    cat "$home/stdout"
    echo "---- standard error"
    cat "$home/stderr"
    exit 1
fi
cat "$home/stdout"
# A skip that was expected is what the test asked for: it passes.
[ -n "$skipped" ] && [ -z "$expect_status" ] && [ "$expect" != skip ] && exit $SKIP
exit 0
