#!/usr/bin/env bash
# png.sh - PNG decoding and encoding of the 4000x3000 RGB photograph and the
# 4000x3000 greyscale picture: `orvo decode` / `orvo convert` against
# libpng's `pngtopnm` / `pnmtopng` (netpbm) and `vips copy`, all on one
# thread (ORVO_THREADS=1, VIPS_CONCURRENCY=1); then the RGB encoding again
# with orvo and vips each at its default number of threads.
# orvo deflates and inflates whole images with libdeflate when it is built
# in, zlib's streams otherwise; `orvo-zlib` is the same orvo with
# ORVO_FORCE_ZLIB=1, coding through zlib as the peers do, so the rest (row
# filtering, filter choice, moving samples) is compared on equal terms.
# Encoding also prints the size of each output, since a faster coder that
# compresses worse is no plain gain.
#
#   bench/png.sh            11 rounds (after one warm-up round)
#   ROUNDS=5 bench/png.sh
set -euo pipefail
bench=png
source "$(dirname "$(readlink -f "$0")")/common.sh"
need pngtopnm pnmtopng vips

w=$BENCH_WORK
# The greyscale picture as a BMP for orvo to encode (a 256-grey palette
# picture, which orvo writes as a palette PNG).
"$orvo" convert "$w/grey.png" "$out/grey.bmp"

compare "decode RGB 4000x3000" \
    "orvo=ORVO_THREADS=1 $orvo decode $w/photo.png -o $out/o.bmp" \
    "orvo-zlib=ORVO_THREADS=1 ORVO_FORCE_ZLIB=1 $orvo decode $w/photo.png -o $out/z.bmp" \
    "pngtopnm=pngtopnm $w/photo.png > $out/t.ppm" \
    "vips=VIPS_CONCURRENCY=1 vips copy $w/photo.png $out/v.ppm"
compare "decode grey 4000x3000" \
    "orvo=ORVO_THREADS=1 $orvo decode $w/grey.png -o $out/o.bmp" \
    "orvo-zlib=ORVO_THREADS=1 ORVO_FORCE_ZLIB=1 $orvo decode $w/grey.png -o $out/z.bmp" \
    "pngtopnm=pngtopnm $w/grey.png > $out/t.pgm" \
    "vips=VIPS_CONCURRENCY=1 vips copy $w/grey.png $out/v.pgm"
compare "encode RGB 4000x3000 (zlib level 6, adaptive filters)" \
    "orvo=ORVO_THREADS=1 $orvo convert $w/photo.bmp $out/o.png" \
    "orvo-zlib=ORVO_THREADS=1 ORVO_FORCE_ZLIB=1 $orvo convert $w/photo.bmp $out/z.png" \
    "pnmtopng=pnmtopng $w/photo.ppm > $out/t.png" \
    "vips=VIPS_CONCURRENCY=1 vips copy $w/photo.ppm $out/v.png[filter=all]"
printf '   sizes: orvo %d, orvo-zlib %d, pnmtopng %d, vips %d bytes\n' "$(stat -c %s "$out/o.png")" \
    "$(stat -c %s "$out/z.png")" "$(stat -c %s "$out/t.png")" "$(stat -c %s "$out/v.png")"
compare "encode grey 4000x3000" \
    "orvo=ORVO_THREADS=1 $orvo convert $out/grey.bmp $out/o.png" \
    "orvo-zlib=ORVO_THREADS=1 ORVO_FORCE_ZLIB=1 $orvo convert $out/grey.bmp $out/z.png" \
    "pnmtopng=pnmtopng $w/grey.pgm > $out/t.png" \
    "vips=VIPS_CONCURRENCY=1 vips copy $w/grey.pgm $out/v.png[filter=all]"
printf '   sizes: orvo %d, orvo-zlib %d, pnmtopng %d, vips %d bytes\n' "$(stat -c %s "$out/o.png")" \
    "$(stat -c %s "$out/z.png")" "$(stat -c %s "$out/t.png")" "$(stat -c %s "$out/v.png")"
compare "encode RGB 4000x3000, default threads (orvo $(nproc), vips its own)" \
    "orvo=env -u ORVO_THREADS $orvo convert $w/photo.bmp $out/o.png" \
    "vips=env -u VIPS_CONCURRENCY vips copy $w/photo.ppm $out/v.png[filter=all]"
