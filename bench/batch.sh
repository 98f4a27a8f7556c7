#!/usr/bin/env bash
# batch.sh - a 20-page unattended run from SANE's test backend feeder
# (bench/sane/, 300 dpi, two loads of the feeder's 10 pages) saved as
# CCITT group 4 TIFF pages: `orvo batch` (the auto acquire control over
# ORVOSCAN, each page converted and saved as it arrives) against
# `scanimage --batch` writing the same pages as bilevel TIFF files plus
# `tiffcp -c g4` on each, wall time, run alternately, medians and their
# ratio.  The aim is at most 1.2: converting and saving must not dominate
# the scan.  The pages are the source's default area, which the TWAIN
# source takes as the backend's whole scan area (300 mm square, 3543 x
# 3543 pixels), so scanimage is given that area too.
#
#   bench/batch.sh               11 rounds (after one warm-up round)
#   ROUNDS=5 bench/batch.sh
#   ORVO=build/my-rel/orvo bench/batch.sh
set -euo pipefail
bench=batch
source "$(dirname "$(readlink -f "$0")")/common.sh"
orvo=${ORVO:-$orvo}
need scanimage tiffcp

export SANE_CONFIG_DIR=$root/bench/sane ORVO_TWAIN_SOURCES=sane
ours() {
    rm -rf "$out/o" && mkdir "$out/o"
    for first in 1 11; do
        "$orvo" batch --source twain --device test:0 --feeder --resolution 300 --color-mode bitmap --format tiff \
            --compression mmr --initial-number $first --name 'p<number:2>.tif' --dir "$out/o" || return 1
    done
}
theirs() {
    rm -rf "$out/s" && mkdir "$out/s"
    for first in 1 11; do
        (cd "$out/s" && scanimage -d test:0 --source "Automatic Document Feeder" --mode Gray --depth 1 \
            --resolution 300 -l 0 -t 0 -x 300 -y 300 --format=tiff --batch=raw%02d.tif --batch-start=$first \
            2>/dev/null) || true
    done
    for page in "$out"/s/raw*.tif; do
        tiffcp -c g4 "$page" "${page/raw/p}" || return 1
    done
    [ "$(ls "$out"/s/p*.tif | wc -l)" = 20 ]
}
compare "20 pages of 3543 x 3543 at 300 dpi, from the test backend's feeder into group 4 TIFF files" "orvo=ours" "scanimage=theirs"
[ "$(ls "$out"/o/p*.tif | wc -l)" = 20 ] || { echo "$bench: orvo batch saved $(ls "$out"/o | wc -l) pages" >&2; exit 1; }
for f in "$out"/o/p01.tif "$out"/s/p01.tif; do
    printf '   %s: %s, %s bytes\n' "${f#"$out"/}" "$(tiffinfo "$f" 2>/dev/null | sed -n 's/.*Image Width: \([0-9]*\) Image Length: \([0-9]*\).*/\1 x \2/p')" "$(stat -c %s "$f")"
done
