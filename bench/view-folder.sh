#!/usr/bin/env bash
# view-folder.sh - `orvo view` on a folder of 20,000 pictures against a
# folder of one, and Space to a 24-megapixel JPEG after a dwell (release
# build):
#  - view_walk_bench times the first picture shown through the folder walk
#    and the image view (listing in the background), and Space with the next
#    picture decoded ahead during the dwell (the aim: one 16 ms frame)
#    against the view decoding it on Space;
#  - the whole command, `orvo view --snapshot` of the big folder against the
#    folder of one, process start to PNG written.
#
#   bench/view-folder.sh
set -euo pipefail
bench=view-folder
source "$(dirname "$(readlink -f "$0")")/common.sh"
need cjpeg pnmtile

mkdir -p "$out/many" "$out/one"
# Small pictures, named as a camera names them.
printf 'P6\n4 4\n255\n' > "$out/small.ppm"
head -c 48 /dev/zero >> "$out/small.ppm"
"$orvo" convert "$out/small.ppm" "$out/one/img_00001.bmp"
(cd "$out/many" && for i in $(seq -w 1 20000); do cp ../one/img_00001.bmp "img_$i.bmp"; done)
# 6000 x 4000, the photograph tiled.
next=$out/next_24mp.jpg
pnmtile 6000 4000 "$BENCH_WORK/photo.ppm" | cjpeg -quality 90 -outfile "$next"

cmake --preset release > /dev/null
cmake --build --preset release --target orvocore orvoctl orvo view_walk_bench
"$root/build/release/bench/view_walk_bench" "$out/many" "$out/one" "$next" "$rounds"

compare "orvo view --snapshot, process start to picture" \
    many="$orvo view --size 800x600 --snapshot $out/shot-many.png $out/many" \
    one="$orvo view --size 800x600 --snapshot $out/shot-one.png $out/one"
