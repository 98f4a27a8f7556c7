#!/usr/bin/env bash
# transform.sh - lossless JPEG transforms on the 4000x3000 photograph
# (4:2:0, quality 75, from ../shared/bench/make-workloads.sh), whole
# processes: `orvo transform` against libjpeg-turbo's jpegtran for a
# quarter turn, a horizontal flip and a crop.  orvo always codes the result
# with optimised Huffman tables (two passes), which jpegtran does only with
# -optimize: the goal (orvo at most 1.0 x) is measured against
# `jpegtran -optimize` ("jpegtranO", like with like); plain jpegtran, which
# codes with the file's tables in one pass, is timed beside it ("jpegtran").
# Both keep every marker segment (-copy all).
#
#   bench/transform.sh            11 rounds (after one warm-up round)
#   ROUNDS=5 bench/transform.sh
set -euo pipefail
bench=transform
source "$(dirname "$(readlink -f "$0")")/common.sh"
need jpegtran

in=$BENCH_WORK/photo_q75_420.jpg
[ -f "$in" ] || { echo "$bench: $in missing" >&2; exit 1; }
compare "rotate 90 (trimmed: 3000 rows are not whole 16-row MCUs)" \
    "orvo=$orvo transform $in $out/o.jpg --rotate 90 --trim" \
    "jpegtranO=jpegtran -copy all -optimize -trim -rotate 90 -outfile $out/j.jpg $in" \
    "jpegtran=jpegtran -copy all -trim -rotate 90 -outfile $out/j.jpg $in"
compare "flip horizontal" \
    "orvo=$orvo transform $in $out/o.jpg --flip h" \
    "jpegtranO=jpegtran -copy all -optimize -flip horizontal -outfile $out/j.jpg $in" \
    "jpegtran=jpegtran -copy all -flip horizontal -outfile $out/j.jpg $in"
compare "crop 2000x1500+1000+750" \
    "orvo=$orvo transform $in $out/o.jpg --crop 2000x1500+1000+750" \
    "jpegtranO=jpegtran -copy all -optimize -crop 2000x1500+1000+750 -outfile $out/j.jpg $in" \
    "jpegtran=jpegtran -copy all -crop 2000x1500+1000+750 -outfile $out/j.jpg $in"
