#!/usr/bin/env bash
# fax.sh - CCITT fax coding against libtiff: the A4 page at 300 dpi
# (2480 x 3508) decoded from and encoded into G3 1D, G3 2D and G4, and the
# 20-page A4 document decoded from and encoded into G4, each as one
# `orvo convert` and one `tiffcp` (both read a TIFF and write a TIFF).
#
#   bench/fax.sh            11 rounds (after one warm-up round)
#   ROUNDS=5 bench/fax.sh
set -euo pipefail
bench=fax
source "$(dirname "$(readlink -f "$0")")/common.sh"
need tiffcp

w=$BENCH_WORK
for coding in "g3 g3 page_g3" "g3-2d g3:2d page_g3_2d" "g4 g4 page_g4"; do
    read -r ours theirs page <<<"$coding"
    compare "decode A4 300 dpi, $ours" \
        "orvo=$orvo convert $w/$page.tif $out/o.tif" \
        "tiffcp=tiffcp -c none $w/$page.tif $out/t.tif"
    compare "encode A4 300 dpi, $ours" \
        "orvo=$orvo convert $w/page.tif $out/o.tif --compression $ours" \
        "tiffcp=tiffcp -c $theirs $w/page.tif $out/t.tif"
done
compare "decode 20 pages A4 300 dpi, g4" \
    "orvo=$orvo convert $w/multipage_g4.tif $out/o.tif --pages 1:20" \
    "tiffcp=tiffcp -c none $w/multipage_g4.tif $out/t.tif"
compare "encode 20 pages A4 300 dpi, g4" \
    "orvo=$orvo convert $w/multipage.tif $out/o.tif --pages 1:20 --compression g4" \
    "tiffcp=tiffcp -c g4 $w/multipage.tif $out/t.tif"
