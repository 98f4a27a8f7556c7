#!/usr/bin/env bash
# filters.sh - `orvo process` neighbourhood filters, blend and the point,
# colour and distortion operations on the 4000x3000 24-bit photograph
# against libvips (and ImageMagick) doing the same job: first each held to
# one thread (ORVO_THREADS=1, VIPS_CONCURRENCY=1, -limit thread 1), then
# orvo and vips with the threads they choose themselves (ORVO_THREADS and
# VIPS_CONCURRENCY unset), where orvo's one-thread time is shown beside them.
#
# orvo reads and writes BMP; vips reads and writes PPM (its own loader and
# saver: its BMP support goes through ImageMagick and would dominate the
# times); ImageMagick reads and writes BMP.  The linear filters run the very
# kernels orvo uses as plain convolutions in the peers (`vips conv` with an
# integer mask, ImageMagick `-morphology Convolve`); find edges compares with
# the peers' Sobel operators (a different pair of 3x3 kernels, the same
# amount of work).  Blend mixes the photograph with its mirror image; the
# vips command line has no weighted mix of two images, so vips adds them
# (one pass over both, written in its own format).  Brightness and contrast
# compare with vips's linear map to bytes (one table-like pass); hue and
# saturation with vips's conversion to HSV (bytes: the cheaper half of a hue
# shift there); pinch and spherize, polynomial warps, with vips rotating the
# picture by 17 degrees (the nearest job it has: a warp of every pixel),
# all bilinear.
#
#   bench/filters.sh            11 rounds (after one warm-up round)
#   ROUNDS=3 bench/filters.sh
#   PART=threads bench/filters.sh   only the default-thread lines (or PART=one)
#   ORVO=build/my-rel/orvo bench/filters.sh
set -euo pipefail
bench=filters
source "$(dirname "$(readlink -f "$0")")/common.sh"
orvo=${ORVO:-$orvo}
need vips convert

magick_in_memory

bmp=$BENCH_WORK/photo.bmp
ppm=$BENCH_WORK/photo.ppm
printf '3 3 9 0\n1 1 1\n1 1 1\n1 1 1\n' >"$out/box.mat"
printf '3 3 9 0\n-2 -2 -2\n-2 25 -2\n-2 -2 -2\n' >"$out/sharpen.mat"
"$orvo" process flip "$bmp" "$out/mirror.bmp"
VIPS_CONCURRENCY=1 vips flip "$ppm" "$out/mirror.ppm" horizontal

op() { echo "ORVO_THREADS=1 $orvo process $1 $bmp $out/o.bmp ${*:2}"; }
opn() { echo "env -u ORVO_THREADS $orvo process $1 $bmp $out/o.bmp ${*:2}"; }
vips1() { echo "VIPS_CONCURRENCY=1 vips $1 $ppm $out/v.ppm ${*:2}"; }
vipsn() { echo "env -u VIPS_CONCURRENCY vips $1 $ppm $out/v.ppm ${*:2}"; }
im() { echo "convert -limit thread 1 $bmp $* $out/m.bmp"; }

part=${PART:-all}
if [ "$part" != threads ]; then
for size in 1 2 7; do
    side=$((2 * size + 1))
    compare "median ${side}x${side}" \
        "orvo=$(op median --radius $size)" \
        "vips=$(vips1 rank $side $side $(((side * side) / 2)))" \
        "magick=$(im -statistic Median ${side}x${side})"
done
compare "blur (3x3 mean)" \
    "orvo=$(op blur)" \
    "vips=$(vips1 conv "$out/box.mat" --precision integer)" \
    "magick=$(im -define convolve:scale=1/9 -morphology Convolve "'3x3: 1,1,1 1,1,1 1,1,1'")"
compare "sharpen (3 x pixel - 2 x 3x3 mean)" \
    "orvo=$(op sharpen)" \
    "vips=$(vips1 conv "$out/sharpen.mat" --precision integer)" \
    "magick=$(im -define convolve:scale=1/9 -morphology Convolve "'3x3: -2,-2,-2 -2,25,-2 -2,-2,-2'")"
compare "find edges (peers: Sobel)" \
    "orvo=$(op find-edges)" \
    "vips=$(vips1 sobel)" \
    "magick=$(im -define convolve:scale=1 -morphology Convolve Sobel -negate)"
compare "blend 0.25 with the mirror image" \
    "orvo=$(op blend --with $out/mirror.bmp --ratio 0.25)" \
    "vips=VIPS_CONCURRENCY=1 vips add $ppm $out/mirror.ppm $out/v.v" \
    "magick=composite -limit thread 1 -blend 75 $out/mirror.bmp $bmp $out/m.bmp"
fi

[ "$part" = one ] && exit 0
echo "-- default threads: orvo $(nproc) processors, vips its own choice; orvo1 = ORVO_THREADS=1"
# threads LABEL ORVO-ARGUMENTS VIPS-COMMAND
threads() {
    compare "$1 (default threads)" "orvo=$(opn $2)" "orvo1=$(op $2)" "vips=$3"
}
threads "blur (3x3 mean)" blur "$(vipsn conv "$out/box.mat" --precision integer)"
threads "median 5x5" "median --radius 2" "$(vipsn rank 5 5 12)"
threads "sharpen (3 x pixel - 2 x 3x3 mean)" sharpen "$(vipsn conv "$out/sharpen.mat" --precision integer)"
threads "find edges (vips: Sobel)" find-edges "$(vipsn sobel)"
threads "blend 0.25 with the mirror image (vips: add)" "blend --with $out/mirror.bmp --ratio 0.25" \
    "env -u VIPS_CONCURRENCY vips add $ppm $out/mirror.ppm $out/v.v"
threads "brightness +20, contrast +30 (vips: linear)" "brightness-contrast --brightness 20 --contrast 30" \
    "$(vipsn linear 1.3 "' -20'" --uchar)"
threads "hue +40, saturation +30 (vips: sRGB to HSV)" "hue-saturation --hue 40 --saturation 30" "$(vipsn sRGB2HSV)"
threads "pinch 50, bilinear (vips: rotate 17)" "pinch --amount 50 --interpolation bilinear" \
    "$(vipsn rotate 17 --interpolate bilinear)"
threads "spherize 50, bilinear (vips: rotate 17)" "spherize --amount 50 --interpolation bilinear" \
    "$(vipsn rotate 17 --interpolate bilinear)"
