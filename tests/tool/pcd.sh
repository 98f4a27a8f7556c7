#!/usr/bin/env bash
# Photo CD through the command: `orvo pcd --make` writes a disc that
# ImageMagick reads, `orvo pcd` lists it and converts its images at every
# size, format and area asked, and fails when images are missing.
#
#   bash pcd.sh ORVO_BINARY CORPUS_DIR      (exit 77: skipped)
set -uo pipefail

orvo=$(readlink -f "${1:?usage: pcd.sh ORVO_BINARY CORPUS_DIR}")
samples=$(readlink -f "$(dirname "$0")/../../samples")
command -v convert >/dev/null || { echo "SKIP: ImageMagick convert is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
size() { identify -format '%wx%h' "$1" 2>/dev/null; }

# A landscape palette picture and a portrait one.
convert -size 300x500 gradient:red-blue -type TrueColor portrait.bmp
"$orvo" pcd --make disc "$samples/palette8.bmp" portrait.bmp 2>err || fail "--make: $(cat err)"
for f in PHOTO_CD/INFO.PCD PHOTO_CD/OVERVIEW.PCD PHOTO_CD/IMAGES/img0001.pcd PHOTO_CD/IMAGES/img0002.pcd; do
    [ -s "disc/$f" ] || fail "--make wrote no $f"
done

# ImageMagick reads every level up to 4Base of our packs, the portrait one
# upright.
[ "$(size 'disc/PHOTO_CD/IMAGES/img0001.pcd[4]')" = 1536x1024 ] || fail "ImageMagick cannot read our 4Base"
[ "$(size 'disc/PHOTO_CD/IMAGES/img0002.pcd[3]')" = 512x768 ] || fail "ImageMagick reads the portrait pack turned"

# The overview holds each pack's own Base/16 (18 sectors from sector 5),
# and ImageMagick reads it.
for n in 1 2; do
    cmp -s <(dd if=disc/PHOTO_CD/OVERVIEW.PCD bs=2048 skip=$((5 + 18 * (n - 1))) count=18 2>/dev/null) \
           <(dd if="disc/PHOTO_CD/IMAGES/img000$n.pcd" bs=2048 skip=4 count=18 2>/dev/null) ||
        fail "the overview's thumbnail $n is not the pack's Base/16"
done
convert disc/PHOTO_CD/OVERVIEW.PCD overview.png 2>/dev/null && [ -s overview.png ] || fail "ImageMagick cannot read our overview"

# Listing: one line per image, its pack first.
"$orvo" pcd disc --list >list 2>err || fail "--list: $(cat err)"
[ "$(wc -l <list)" = 2 ] || fail "--list gave $(wc -l <list) lines"
grep -qx 'img0001.pcd 3072x2048 resolutions 1 2 3 4 5 6 formats 4 8 9 12' list || fail "--list: $(head -1 list)"

# Conversion: sizes per resolution, the portrait upright, "%d" numbering.
"$orvo" pcd disc --resolution 3 -o 'out%d.png' 2>err || fail "convert all: $(cat err)"
[ "$(size out1.png)" = 384x256 ] || fail "image 1 at resolution 3 is $(size out1.png)"
[ "$(size out2.png)" = 256x384 ] || fail "image 2 at resolution 3 is $(size out2.png)"
# The portrait picture comes back red at the top, blue at the bottom.
top=$(convert out2.png -crop 256x20+0+0 -resize 1x1! -format '%[fx:int(255*r)] %[fx:int(255*b)]' info:)
read -r red blue <<<"$top"
[ "$red" -gt 150 ] && [ "$blue" -lt 100 ] || fail "the portrait's top is $top, not red"
for case in "1 96x64" "2 192x128" "4 768x512" "5 1536x1024" "6 3072x2048"; do
    set -- $case
    "$orvo" pcd disc --image 1 --resolution "$1" -o "r$1.bmp" 2>err || fail "resolution $1: $(cat err)"
    [ "$(size "r$1.bmp")" = "$2" ] || fail "resolution $1 gives $(size "r$1.bmp")"
done
"$orvo" pcd disc --image 1 --area 10,20,110,70 -o area.png 2>err || fail "--area: $(cat err)"
[ "$(size area.png)" = 100x50 ] || fail "--area gives $(size area.png)"
"$orvo" pcd disc --image 1 --format grey -o grey.pgm 2>err || fail "--format grey: $(cat err)"
"$orvo" pcd disc --image 1 --format 16 -o sixteen.bmp 2>err || fail "--format 16: $(cat err)"
[ "$(identify -format '%[bit-depth]' grey.pgm)" = 8 ] || fail "grey is not 8 bits"

# Images past the disc's end: those that exist are written, the exit is 1.
"$orvo" pcd disc --image 2-4 -o 'tail%d.png' 2>err && fail "--image 2-4 of 2 succeeded"
[ -s tail2.png ] || fail "--image 2-4 did not write image 2"
[ -e tail3.png ] && fail "--image 2-4 wrote an image 3"
grep -q 1111 err || fail "--image 2-4: $(cat err)"

# Resolution 7 is beyond 16Base: refused, nothing written.
"$orvo" pcd disc --image 1 --resolution 7 -o r7.png 2>err && fail "resolution 7 succeeded"
grep -q 1001 err || fail "resolution 7: $(cat err)"
[ -e r7.png ] && fail "resolution 7 wrote a file"

# 16 bits per sample: a pack whose Base luma rises along each row from 150
# to 255 (codes from 188 up lie above reference white), chroma neutral.
# 8-bit output clips those codes to 255; 16-bit output keeps a step for
# each (the luma code times 257: white 48244, the top code 65535), in PNG
# and TIFF alike, which ImageMagick reads as 16-bit.
mkdir -p deep/PHOTO_CD/IMAGES
cp disc/PHOTO_CD/INFO.PCD disc/PHOTO_CD/OVERVIEW.PCD deep/PHOTO_CD/
python3 - disc/PHOTO_CD/IMAGES/img0001.pcd deep/PHOTO_CD/IMAGES/img0001.pcd <<'PY'
import sys
pack = bytearray(open(sys.argv[1], 'rb').read())
ramp = bytes(150 + x * 106 // 768 for x in range(768))
pair = ramp + ramp + bytes([156]) * 384 + bytes([137]) * 384
at = 96 * 2048
pack[at:at + 256 * len(pair)] = pair * 256
open(sys.argv[2], 'wb').write(pack)
PY
row() { convert "$1" -crop 768x1+0+100 -depth 16 txt:- | sed -n 's/^[0-9]*,[0-9]*: (\([0-9]*\),.*/\1/p'; }
"$orvo" pcd deep --image 1 --output-depth 16 -o deep.png 2>err || fail "--output-depth 16 PNG: $(cat err)"
"$orvo" pcd deep --image 1 --output-depth 16 --format grey -o deep.tif 2>err || fail "--output-depth 16 TIFF: $(cat err)"
"$orvo" pcd deep --image 1 -o eight.png 2>err || fail "8-bit output: $(cat err)"
[ "$(identify -format '%z' deep.png)" = 16 ] || fail "deep.png is not 16-bit"
[ "$(identify -format '%z' deep.tif)" = 16 ] || fail "deep.tif is not 16-bit"
expected=$(for x in $(seq 0 767); do echo $(( (150 + x * 106 / 768) * 257 )); done)
[ "$(row deep.png)" = "$expected" ] || fail "the 16-bit PNG's row is not the luma codes times 257"
[ "$(row deep.tif)" = "$expected" ] || fail "the 16-bit TIFF's row is not the luma codes times 257"
above=$(row deep.png | awk '$1 > 48244' | sort -u | wc -l)
[ "$above" = 68 ] || fail "16-bit output keeps $above steps above white, not 68"
[ "$(convert eight.png -crop 490x1+278+100 -format '%[fx:minima.r*255]' info:)" = 255 ] ||
    fail "8-bit output does not clip the codes above white"
"$orvo" pcd deep --image 1 --output-depth 16 -o deep.bmp 2>/dev/null; [ $? = 2 ] || fail "--output-depth 16 to BMP is not a usage error"
"$orvo" pcd deep --image 1 --output-depth 16 --format 256 -o d.png 2>/dev/null; [ $? = 2 ] ||
    fail "--output-depth 16 with 256 colours is not a usage error"
"$orvo" pcd disc --image 2-3 --output-depth 16 -o 'deep%d.png' 2>err && fail "--output-depth 16 past the end succeeded"
[ -s deep2.png ] && grep -q 1111 err || fail "--output-depth 16 past the end: $(cat err)"
"$orvo" pcd disc --image 2 --resolution 7 --output-depth 16 -o d7.png 2>err && fail "16-bit resolution 7 succeeded"
grep -q 1001 err || fail "16-bit missing resolution: $(cat err)"

# A folder that is not a disc.
"$orvo" pcd "$work" --list >/dev/null 2>err && fail "a folder without PHOTO_CD listed"
grep -q 2110 err || fail "not a disc: $(cat err)"

# ImageMagick's Base pack in a disc of ours.
convert -size 768x512 plasma:fractal -seed 3 PCD:disc/PHOTO_CD/IMAGES/img0002.pcd 2>/dev/null
"$orvo" pcd disc --image 2 --list >list 2>err || fail "--list of ImageMagick's pack: $(cat err)"
grep -qx 'img0002.pcd 768x512 resolutions 1 2 3 4 formats 4 8 9 12' list || fail "ImageMagick's pack lists as $(cat list)"

# Usage errors.
"$orvo" pcd disc --resolution 8 -o x.png 2>/dev/null; [ $? = 2 ] || fail "--resolution 8 is not a usage error"
"$orvo" pcd disc -o x.png 2>/dev/null; [ $? = 2 ] || fail "several images without %d is not a usage error"

[ $failures -eq 0 ] && echo "pcd: all checks passed"
exit $((failures > 0))
