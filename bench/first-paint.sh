#!/usr/bin/env bash
# first-paint.sh - the image view's first paint of a 100-megapixel JPEG (the
# 4000x3000 photograph tiled to 11547x8660, 4:2:0 quality 75, as
# bench/scale.sh makes it) in a 1024x768 view, through view_bench (release
# build): the view paints from a reduced decode while the whole decode
# refines it in the background.  The aim is 150 ms.
#
#   bench/first-paint.sh
set -euo pipefail
bench=first-paint
source "$(dirname "$(readlink -f "$0")")/common.sh"
need cjpeg pnmtile

big=$out/big_q75_420.jpg
pnmtile 11547 8660 "$BENCH_WORK/photo.ppm" | cjpeg -quality 75 -sample 2x2 -outfile "$big"
cmake --build --preset release --target view_bench
BENCH_BIG_JPEG=$big "$root/build/release/bench/view_bench" --benchmark_filter='FirstPaint|MemcpyFloor'
