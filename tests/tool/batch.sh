#!/usr/bin/env bash
# `orvo batch`, the auto acquire control at work from the shell: SANE's test
# backend feeder (the scanner tests' configuration, 10 pages), scripted
# sources for blank pages and failures, and a Photo CD made by
# `orvo pcd --make`; one line per image, the files, JSON lines, a PDF of
# the pages, blank pages set aside, and the exit status of each failure.
#
#   bash batch.sh ORVO_BINARY CORPUS_DIR      (exit 77: skipped)
set -uo pipefail

orvo=$(readlink -f "${1:?usage: batch.sh ORVO_BINARY CORPUS_DIR}")
here=$(readlink -f "$(dirname "$0")")
samples=$(readlink -f "$here/../../samples")
"$orvo" batch --help >/dev/null 2>&1 || { echo "SKIP: orvo has no batch command"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
export SANE_CONFIG_DIR="$here/../scan/sane"
# What SANE allocates and never frees is not the command's (sanitized builds).
printf 'leak:libsane.so\nleak:start_thread\n' >lsan.supp
export LSAN_OPTIONS="suppressions=$work/lsan.supp:fast_unwind_on_malloc=0"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
scripted() { ORVO_TWAIN_SOURCES="scripted:size=1x0.75,res=100,$1" "${@:2}"; }

# --- the test backend's feeder ----------------------------------------------------------
mkdir pages
if ORVO_TWAIN_SOURCES=sane "$orvo" batch --source twain --feeder -r 50 --dir pages \
        --name 'scan<number:3>.<ext>' --format tiff --compression mmr >out 2>err; then
    [ "$(wc -l <out)" = 10 ] || fail "feeder: one line per page: $(cat out)"
    [ "$(head -1 out)" = "1: pages/scan001.tif" ] || fail "feeder: first line: $(head -1 out)"
    [ "$(tail -1 out)" = "10: pages/scan010.tif" ] || fail "feeder: last line: $(tail -1 out)"
    "$orvo" info pages/scan010.tif >info 2>&1 || fail "info of a page: $(cat info)"
    grep -q 'TIFF' info || fail "a page is not TIFF: $(cat info)"
elif grep -q 'no such scanner' err; then
    echo "note: this build offers no SANE devices; the test backend's feeder is not checked"
else
    fail "feeder run: $(cat err)"
fi

# JSON lines, and the PDF of the saved pages.
if [ -s pages/scan001.tif ]; then
    mkdir json
    pdf=()
    "$orvo" scan -r 50 --area 0,0,1,1 -o probe.pdf 2>perr; grep -q 'built without qpdf' perr || pdf=(--pdf pages.pdf)
    ORVO_TWAIN_SOURCES=sane "$orvo" batch --source twain --feeder --count 3 -r 50 --dir json --name 'p<number>.tif' \
        --format tiff --compression mmr --json "${pdf[@]}" >out 2>err || fail "JSON run: $(cat err)"
    [ "$(grep -c '^{"number":[0-9]*,"file":"json/p[0-9].tif","size":[0-9]*,"width":[0-9]*,"height":[0-9]*,"color":1,"blank":[0-9.]*}$' out)" = 3 ] ||
        fail "JSON lines: $(cat out)"
    if [ ${#pdf[@]} -gt 0 ] && command -v pdfimages >/dev/null; then
        [ "$(pdfimages -list pages.pdf | grep -c ' ccitt ')" = 3 ] || fail "PDF: $(pdfimages -list pages.pdf 2>&1)"
    fi
fi

# --- scripted sources: blank pages, failures ----------------------------------------------------
mkdir kept blank
scripted pages=3,types=rgb,blank=2 "$orvo" batch --source twain --feeder --dir kept --name 'k<number>.bmp' \
    --skip-blank blank >out 2>err || fail "blank run: $(cat err)"
[ -f kept/k1.bmp ] && [ -f kept/k3.bmp ] && [ ! -e kept/k2.bmp ] && [ -f blank/k2.bmp ] ||
    fail "blank page set aside: $(ls kept blank)"
grep -q '^2: blank/k2.bmp (blank' out || fail "blank line: $(cat out)"

# A name that exists is never replaced: the image takes a free automatic name.
mkdir again
scripted pages=1,types=rgb "$orvo" batch --source twain --feeder --dir again --name fixed.bmp >/dev/null 2>&1
cp again/fixed.bmp first.bmp
scripted pages=1,types=gray "$orvo" batch --source twain --feeder --dir again --name fixed.bmp >out 2>err ||
    fail "second run: $(cat err)"
cmp -s first.bmp again/fixed.bmp || fail "an existing file was replaced"
grep -q '^1: again/a0[0-9a-f]*001.bmp$' out || fail "the free automatic name: $(cat out)"

# A failing page: the pages before it stay, the status is 1.
mkdir failing
scripted pages=3,types=rgb,fail=2.1 "$orvo" batch --source twain --feeder --dir failing --name 'f<number>.bmp' \
    >out 2>err
[ $? = 1 ] || fail "a failing page: exit status"
[ -s failing/f1.bmp ] || fail "a failing page: the page before it: $(ls failing)"
grep -q '^2: error:' out || fail "a failing page: its line: $(cat out)"

# A missing folder (2112) and save options the format refuses (1012): nothing is acquired.
scripted pages=2,types=rgb "$orvo" batch --source twain --feeder --dir missing >out 2>err
[ $? = 1 ] && grep -q '(2112)' err && [ ! -s out ] || fail "missing folder: $(cat out err)"
scripted pages=2,types=rgb "$orvo" batch --source twain --feeder --dir kept --format jpeg --color-mode bitmap >out 2>err
[ $? = 1 ] && grep -q '(1012)' err && [ ! -s out ] || fail "refused options: $(cat out err)"

# The command line.
for args in "--dir kept" "--source scanner --dir kept" "--source twain" "--source pcd --dir kept" \
    "--source twain --dir kept --rotate 4" "--source twain --dir kept --fill 00FF00" \
    "--source twain --dir kept --size 10" "--source twain --dir kept --pdf x.pdf"; do
    # shellcheck disable=SC2086
    "$orvo" batch $args >/dev/null 2>err
    [ $? = 2 ] || fail "'$args' is a usage error"
done

# --- a Photo CD -----------------------------------------------------------------------------------
"$orvo" pcd --make disc "$samples/palette8.bmp" "$samples/gradient.bmp" "$samples/palette8.bmp" \
    "$samples/gradient.bmp" 2>err || fail "--make: $(cat err)"
mkdir photos
"$orvo" batch --source pcd --root disc --start 2 --count 2 --dir photos --name 'photo<number>.<ext>' \
    --format png >out 2>err || fail "Photo CD run: $(cat err)"
[ "$(cat out)" = "$(printf '1: photos/photo1.png\n2: photos/photo2.png')" ] || fail "Photo CD lines: $(cat out)"
"$orvo" pcd disc --image 2-3 -o 'ref%d.png' 2>err || fail "orvo pcd: $(cat err)"
cmp -s photos/photo1.png ref2.png && cmp -s photos/photo2.png ref3.png || fail "Photo CD: not images 2 and 3"
# A size fitted and centred on a fill colour.
mkdir fitted
"$orvo" batch --source pcd --root disc --count 1 --dir fitted --name fit.bmp --size 200x200 --keep-aspect \
    --fill FF0000 >/dev/null 2>err || fail "fitted: $(cat err)"
"$orvo" info fitted/fit.bmp 2>&1 | grep -q '200 x 200' || fail "fitted size: $("$orvo" info fitted/fit.bmp 2>&1)"

[ $failures = 0 ] && echo "batch: all checks passed"
exit $((failures > 0))
