#!/usr/bin/env bash
# view.sh - how soon the user sees a picture: `orvo view --snapshot` of the
# 4000x3000 4:2:0 quality 75 photograph fitted into a 1024x768 view (read,
# decode, lay out, scale by nearest neighbour, paint, write the view as a
# PNG file) against ImageMagick's `convert -sample` (decode, point sampling,
# PNG) and libvips' `vipsthumbnail` to the same size, whole process against
# whole process.  ImageMagick and libvips are held to one thread; orvo
# decodes on one, and its one draw of the frame may share rows with a helper
# thread (a fraction of a millisecond of the whole).
#
# The jobs are near but not the same: the view is 1024x768 with the picture
# fitted inside it at 1024x768 (4:3, no bars), ImageMagick samples the whole
# decoded picture, and vipsthumbnail lets libjpeg decode at a reduced scale
# (its shrink-on-load) and then reduces with an area filter.
#
#   bench/view.sh            11 rounds (after one warm-up round)
#   ROUNDS=5 bench/view.sh
#   ORVO=build/my-rel/orvo bench/view.sh
set -euo pipefail
bench=view
source "$(dirname "$(readlink -f "$0")")/common.sh"
need convert vipsthumbnail

magick_in_memory

in=$BENCH_WORK/photo_q75_420.jpg
compare "view 4000x3000 JPEG 4:2:0 q75 fitted to 1024x768, PNG out" \
    "orvo=$orvo view $in --snapshot $out/o.png --size 1024x768 --fit" \
    "magick=convert -limit thread 1 $in -sample 1024x768 $out/m.png" \
    "vips=VIPS_CONCURRENCY=1 vipsthumbnail $in --size 1024x768 -o $out/v.png"
