#!/usr/bin/env bash
# scale.sh - reduced JPEG decoding of a 100-megapixel photograph (the
# 4000x3000 photograph tiled to 11547x8660, 4:2:0 quality 75), whole
# processes: `orvo decode --scale 1/N` against libjpeg-turbo's
# `djpeg -scale 1/N -ppm`, for N = 8, 4 and 2, and the peak resident size
# of each at 1/8.  Both decoders read every coefficient of the file; the
# reduction spares the inverse transform, the colour conversion and the
# output.
#
#   bench/scale.sh            11 rounds (after one warm-up round)
#   ROUNDS=5 bench/scale.sh
set -euo pipefail
bench=scale
source "$(dirname "$(readlink -f "$0")")/common.sh"
need djpeg cjpeg pnmtile

w=$BENCH_WORK
big=$out/big_q75_420.jpg
pnmtile 11547 8660 "$w/photo.ppm" | cjpeg -quality 75 -sample 2x2 -outfile "$big"
for n in 8 4 2; do
    compare "decode 1/$n of 100 MP 4:2:0 q75" \
        "orvo=$orvo decode --scale 1/$n $big -o $out/o.ppm" \
        "djpeg=djpeg -scale 1/$n -ppm -outfile $out/d.ppm $big"
done
if command -v /usr/bin/time >/dev/null; then
    echo "== peak resident size, 1/8"
    for entry in "orvo=$orvo decode --scale 1/8 $big -o $out/o.ppm" "djpeg=djpeg -scale 1/8 -ppm -outfile $out/d.ppm $big"; do
        kib=$(/usr/bin/time -f %M ${entry#*=} 2>&1 >/dev/null | tail -1)
        printf '   %-8s %8.1f MiB\n' "${entry%%=*}" "$(awk -v k="$kib" 'BEGIN{print k/1024}')"
    done
fi
