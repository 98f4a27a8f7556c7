#!/usr/bin/env bash
# orvo decode --scale: JPEG files decoded at 1/2, 1/4 and 1/8 of their size
# (rounded up) are the box averages (partial boxes at the right and bottom
# edges) of libjpeg-turbo's floating-point decode, chroma repeated, within
# two levels where the decode clipped no sample (six for 4:2:0 pictures at
# 1/2, whose chroma keeps its resolution and the full decode's transform,
# with its constants in 256ths); orvo info still reports the full size;
# other scales and other formats are refused on the command line.  (djpeg -scale is no reference: its reductions of 4:2:2 pictures
# stray up to 16 levels from the box averages.)
#
#   bash scale.sh ORVO_BINARY CORPUS_DIR      (exit 77: skipped)
set -uo pipefail

orvo=$(readlink -f "${1:?usage: scale.sh ORVO_BINARY CORPUS_DIR}")
corpus=$(readlink -f "${2:-/nonexistent}" 2>/dev/null || true)
for tool in djpeg cjpeg convert python3; do
    command -v $tool >/dev/null || { echo "scale.sh: $tool missing (libjpeg-turbo-progs, imagemagick)"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# The largest difference of the binary PNM $1 from the box averages over
# $3 x $3 pixels of the binary PNM $2, where no sample of a box was clipped
# to 0 or 255.
cat >boxes.py <<'PY'
import sys
def pnm(path):
    data = open(path, 'rb').read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace(): at += 1
        end = at
        while not data[end:end + 1].isspace(): end += 1
        fields.append(data[at:end]); at = end
    width, height = int(fields[1]), int(fields[2])
    return width, height, (3 if fields[0] == b'P6' else 1), data[at + 1:]
w, h, c, reduced = pnm(sys.argv[1])
W, H, C, full = pnm(sys.argv[2])
n = int(sys.argv[3])
largest = 0
for y in range(h):
    for x in range(w):
        box = [(j * W + i) * C for j in range(y * n, min(H, y * n + n)) for i in range(x * n, min(W, x * n + n))]
        # Clipped pixel by pixel after the averaging a reduction does; djpeg
        # also clips luma before converting colour, so any clipped channel
        # counts.
        if any(full[p + k] in (0, 255) for p in box for k in range(C)): continue
        for k in range(c):
            v = [full[p + k] for p in box]
            largest = max(largest, abs(reduced[(y * w + x) * c + k] - (sum(v) + len(v) // 2) // len(v)))
print(largest)
PY

convert -size 203x151 gradient:'#204080-#f0c060' \( -size 203x151 -seed 7 plasma:fractal -blur 0x1 \) \
    -compose blend -define compose:args=50 -composite -fill white -draw 'circle 60,60 80,90' -type TrueColor \
    photo.ppm 2>/dev/null || { echo "scale.sh: ImageMagick cannot draw the test picture"; exit 77; }
convert photo.ppm -colorspace Gray photo.pgm
cjpeg -sample 1x1 -quality 90 photo.ppm >s444.jpg
cjpeg -sample 2x1 -quality 90 photo.ppm >s422.jpg
cjpeg -sample 2x2 -quality 75 -restart 3 photo.ppm >s420.jpg
cjpeg -grayscale -quality 80 photo.pgm >grey.jpg
files="s444.jpg s422.jpg s420.jpg grey.jpg"
[ -f "$corpus/libjpeg-turbo/testorig.jpg" ] && cp "$corpus/libjpeg-turbo/testorig.jpg" . && files="$files testorig.jpg"

for file in $files; do
    read -r width height < <(djpeg -pnm "$file" | head -c 20 | awk 'NR == 2 { print $1, $2 }')
    djpeg -nosmooth -dct float -pnm "$file" >full.pnm
    for n in 2 4 8; do
        "$orvo" decode --scale 1/$n "$file" -o ours.pnm 2>err || { fail "$file 1/$n: $(cat err)"; continue; }
        size=$(head -c 20 ours.pnm | awk 'NR == 2 { print $1 "x" $2 }')
        want="$(((width + n - 1) / n))x$(((height + n - 1) / n))"
        [ "$size" = "$want" ] || { fail "$file 1/$n: $size, want $want"; continue; }
        largest=$(python3 boxes.py ours.pnm full.pnm $n)
        limit=2
        case $file/$n in s420.jpg/2|testorig.jpg/2) limit=6 ;; esac
        [ "$largest" -le $limit ] || fail "$file 1/$n: $largest levels from the box averages, want $limit at most"
        echo "$file 1/$n: $size, within $largest levels of the box averages"
    done
    "$orvo" info "$file" | grep -q "$width x $height" || fail "$file: orvo info does not report $width x $height"
done

# The same pixels through the scalar kernels and from standard input.
"$orvo" decode --scale 1/4 s420.jpg -o a.bmp && ORVO_FORCE_SCALAR=1 "$orvo" decode --scale 1/4 s420.jpg -o b.bmp &&
    "$orvo" decode --scale 1/4 - -o c.bmp <s420.jpg && cmp -s a.bmp b.bmp && cmp -s a.bmp c.bmp ||
    fail "reductions differ between paths"

# Refusals: exit 2, no output.
"$orvo" decode --scale 1/3 s420.jpg -o out.bmp 2>err; [ $? -eq 2 ] || fail "--scale 1/3 not refused"
grep -q "scale '1/3' is not 1/1, 1/2, 1/4 or 1/8" err || fail "--scale 1/3: $(cat err)"
"$orvo" decode --scale 1/2 photo.ppm -o out.bmp 2>err; [ $? -eq 2 ] || fail "--scale of a PPM not refused"
grep -q "photo.ppm: --scale reduces JPEG files only" err || fail "--scale of a PPM: $(cat err)"
[ -e out.bmp ] && fail "a refused decode left out.bmp"
# A file cut short gives the status of the full decode and no output.
head -c 3000 s420.jpg >short.jpg
"$orvo" decode short.jpg -o full.bmp 2>full.err; whole=$?
"$orvo" decode --scale 1/8 short.jpg -o cut.bmp 2>cut.err; cut=$?
[ $whole -eq $cut ] && [ $cut -ne 0 ] || fail "short file: exit $cut reduced, $whole whole"
[ -e cut.bmp ] && fail "a failed reduced decode left cut.bmp"

[ $failures -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "scale.sh: all passed"
