#!/usr/bin/env bash
# pcd.sh - Photo CD reading, release build:
#   1. a Base image (768x512) decoded to PPM, whole process against whole
#      process: `orvo pcd DISC --image 1 --resolution 4 -o out.ppm` (through
#      ORVODISC and the access library module) against ImageMagick's
#      `convert 'img0001.pcd[3]' out.ppm`, on one full pack (every level to
#      16Base, written by `orvo pcd --make` from the standard photograph);
#   2. bench/pcd_bench (Google Benchmark): a Base/16 thumbnail read from its
#      sector through the module and through ORVODISC, the bytes of a 100-image overview file,
#      its 100 thumbnails decoded by the module alone, and the selection
#      window filled with them; then the thumbnails' time over the
#      overview's bytes.
# Goals: orvo/convert at most 1; Base/16 under 5 ms; thumbnails/overview
# bytes at most 3.
#
#   bench/pcd.sh            11 rounds (after one warm-up round)
#   ROUNDS=5 bench/pcd.sh
set -euo pipefail
bench=pcd
source "$(dirname "$(readlink -f "$0")")/common.sh"
need convert

pcd_bench=$root/build/release/bench/pcd_bench
[ -x "$pcd_bench" ] || cmake --build --preset release --target pcd_bench pcdlib32
[ -e "$root/build/release/libpcdlib32.so" ] || cmake --build --preset release --target pcdlib32

"$orvo" pcd --make "$out/disc" "$BENCH_WORK/photo.bmp"
pack=$out/disc/PHOTO_CD/IMAGES/img0001.pcd
compare "Base 768x512 to PPM, whole process" \
    "orvo=$orvo pcd $out/disc --image 1 --resolution 4 -o $out/o.ppm" \
    "convert=convert '$pack[3]' $out/m.ppm"

echo "== pcd_bench (Google Benchmark, mean CPU time of 5 repetitions)"
"$pcd_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_format=csv 2>/dev/null | awk -F, '
    $1 ~ /_mean"?$/ { name = $1; gsub(/"/, "", name); sub(/_mean$/, "", name); t[name] = $4; u[name] = $5
                      printf "   %-24s %10.1f %s\n", name, $4, u[name] }
    END { printf "   window thumbnails/overview bytes %.2f (module alone %.2f)\n",
                 t["BM_SelectionThumbnails"] / t["BM_OverviewBytes"], t["BM_OverviewThumbnails"] / t["BM_OverviewBytes"] }'
