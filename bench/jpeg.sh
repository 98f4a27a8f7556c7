#!/usr/bin/env bash
# jpeg.sh - baseline JPEG on the 4000x3000 photograph, whole processes,
# each peer in its fastest form: decoding the 4:2:0 quality 75, 4:4:4
# quality 90 and grey quality 75 files into PPM/PGM with `orvo decode` and
# libjpeg-turbo's `djpeg -ppm -outfile`, and encoding the PPM/PGM at the
# matching settings with `orvo convert` and `cjpeg` (cjpeg -quality 75
# scales the Annex K tables by 1/2, orvo's quality factor 2; -quality 90 by
# 1/5, factor 5).  orvo runs on its default threads (ORVO_THREADS, the
# processor count) and once more on one thread ("orvo1"): the ratios of the
# first to the others.  The colour encodings are timed once more from the
# BMP twin, the command's own input, which the library codes from its rows
# without the translation a netpbm input goes through first.  In-process
# ratios on the same pixels, steadier on a
# busy machine: build/<dir>/bench/jpeg_bench.
#
#   bench/jpeg.sh            11 rounds (after one warm-up round)
#   ROUNDS=5 bench/jpeg.sh
set -euo pipefail
bench=jpeg
source "$(dirname "$(readlink -f "$0")")/common.sh"
need djpeg cjpeg

w=$BENCH_WORK
compare "decode 4:2:0 q75" \
    "orvo=$orvo decode $w/photo_q75_420.jpg -o $out/o.ppm" \
    "djpeg=djpeg -ppm -outfile $out/d.ppm $w/photo_q75_420.jpg" \
    "orvo1=ORVO_THREADS=1 $orvo decode $w/photo_q75_420.jpg -o $out/o.ppm"
compare "decode 4:4:4 q90" \
    "orvo=$orvo decode $w/photo_q90_444.jpg -o $out/o.ppm" \
    "djpeg=djpeg -ppm -outfile $out/d.ppm $w/photo_q90_444.jpg" \
    "orvo1=ORVO_THREADS=1 $orvo decode $w/photo_q90_444.jpg -o $out/o.ppm"
compare "decode grey q75" \
    "orvo=$orvo decode $w/grey_q75.jpg -o $out/o.pgm" \
    "djpeg=djpeg -ppm -outfile $out/d.pgm $w/grey_q75.jpg" \
    "orvo1=ORVO_THREADS=1 $orvo decode $w/grey_q75.jpg -o $out/o.pgm"
compare "encode 4:2:0 q75" \
    "orvo=$orvo convert $w/photo.ppm $out/o.jpg --quality 2 --sampling 420" \
    "cjpeg=cjpeg -quality 75 -sample 2x2 -outfile $out/c.jpg $w/photo.ppm" \
    "orvo1=ORVO_THREADS=1 $orvo convert $w/photo.ppm $out/o.jpg --quality 2 --sampling 420"
compare "encode 4:4:4 q75" \
    "orvo=$orvo convert $w/photo.ppm $out/o.jpg --quality 2 --sampling 444" \
    "cjpeg=cjpeg -quality 75 -sample 1x1 -outfile $out/c.jpg $w/photo.ppm" \
    "orvo1=ORVO_THREADS=1 $orvo convert $w/photo.ppm $out/o.jpg --quality 2 --sampling 444"
compare "encode 4:4:4 q90" \
    "orvo=$orvo convert $w/photo.ppm $out/o.jpg --quality 5 --sampling 444" \
    "cjpeg=cjpeg -quality 90 -sample 1x1 -outfile $out/c.jpg $w/photo.ppm" \
    "orvo1=ORVO_THREADS=1 $orvo convert $w/photo.ppm $out/o.jpg --quality 5 --sampling 444"
compare "encode grey q75" \
    "orvo=$orvo convert $w/grey.pgm $out/o.jpg --quality 2" \
    "cjpeg=cjpeg -quality 75 -grayscale -outfile $out/c.jpg $w/grey.pgm" \
    "orvo1=ORVO_THREADS=1 $orvo convert $w/grey.pgm $out/o.jpg --quality 2"
for q in "4:2:0 q75|2 420|75 2x2" "4:4:4 q75|2 444|75 1x1" "4:4:4 q90|5 444|90 1x1"; do
    IFS='|' read -r name own peer <<<"$q"
    set -- $own
    compare "encode $name, orvo from BMP" \
        "orvo=$orvo convert $w/photo.bmp $out/o.jpg --quality $1 --sampling $2" \
        "cjpeg=cjpeg -quality ${peer% *} -sample ${peer#* } -outfile $out/c.jpg $w/photo.ppm"
done
