#!/usr/bin/env bash
# Copies that change nothing but the file, and operations that make each
# pixel from its own (gray, invert, brightness-contrast, gamma, a bitmap by
# threshold), go a band of rows at a time: a 6000 x 4000 PPM (72 MB of
# pixels) becomes a BMP, a PGM, a PNM, a JPEG and a TIFF, its BMP a PPM, the JPEG
# a PPM at full size and reduced, the TIFF a BMP and a JPEG, a PackBits TIFF
# of it a PPM (the TIFF cut short fails as read whole, leaving no file),
# an ImageMagick PNG of it a BMP, a JPEG and a PPM (and inverted),
# the PPM a PackBits TIFF and the threshold bitmap a T.6 TIFF, and they are processed, each process's
# peak resident size under 32 MiB, with the bytes of the whole-picture
# path (--mode or standard output sends an operation there, a BMP input a
# JPEG coding; copies are checked against CmiGenerateAndWrite by
# tests/api/rows_test.cpp, and here the BMP written back as PPM is the PPM).
#
#   bash rows.sh ORVO_BINARY CORPUS_DIR      (exit 77: skipped)
set -uo pipefail

orvo=$(readlink -f "${1:?usage: rows.sh ORVO_BINARY CORPUS_DIR}")
for tool in convert /usr/bin/time; do
    command -v $tool >/dev/null || { echo "rows.sh: $tool missing (imagemagick, time)"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

convert -size 600x400 gradient:'#204080-#f0c060' -depth 8 -scale 1000% big.ppm 2>/dev/null ||
    { echo "rows.sh: ImageMagick cannot make the test picture"; exit 77; }
# Under AddressSanitizer the command alone peaks near 23 MiB and the
# quarantine below adds 4; the steps stay near 30, a whole picture's pixels
# (72 MB) would go far past the limit.
convert big.ppm -compress RLE -define tiff:rows-per-strip=37 packed.tif 2>/dev/null ||
    { echo "rows.sh: ImageMagick cannot make a PackBits TIFF"; exit 77; }
convert big.ppm big.png 2>/dev/null || { echo "rows.sh: ImageMagick cannot make a PNG"; exit 77; }
limit=$((32 * 1024))  # KiB
# AddressSanitizer holds freed blocks back for a while; a band's blocks
# would pile up to its quarantine's size.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=4
for step in "convert big.ppm big.bmp" "convert big.ppm big.pgm" "convert big.ppm big.pnm" \
            "convert big.bmp back.ppm" "decode big.ppm -o decoded.bmp" "process gray big.ppm grey.bmp" \
            "process invert big.bmp inverted.ppm" "process gamma --gamma 1.7 big.ppm gamma.pgm" \
            "convert big.ppm big.jpg" "convert big.ppm big.tif" "decode big.jpg -o decoded.ppm" "decode --scale 1/8 big.jpg -o eighth.ppm" \
            "process bitmap --method threshold --threshold 90 big.ppm threshold.pbm" \
            "decode big.tif -o tif.bmp" "convert big.tif tif.jpg" "decode packed.tif -o packed.ppm" \
            "convert big.ppm packbits.tif --compression packbits" "convert threshold.pbm g4.tif --compression g4" \
            "decode big.png -o png.bmp" "convert big.png png.jpg" "convert big.png png.ppm" \
            "process invert big.png png_inverted.bmp"; do
    peak=$(/usr/bin/time -f %M "$orvo" $step 2>&1 >/dev/null | tail -1)
    [ "$peak" -lt $limit ] 2>/dev/null || fail "orvo $step: peak resident size $peak KiB, want under $limit"
    echo "orvo $step: peak $peak KiB"
done
cmp -s big.ppm back.ppm || fail "PPM to BMP and back is not the PPM"
cmp -s big.bmp decoded.bmp || fail "decode and convert to BMP differ"
cmp -s big.ppm big.pnm || fail "the PNM of a colour picture is not its PPM"
"$orvo" convert big.bmp whole.jpg && cmp -s big.jpg whole.jpg || fail "the JPEG of the PPM is not that of its BMP"
"$orvo" convert big.ppm - --to tiff >whole.tif && cmp -s big.tif whole.tif ||
    fail "the TIFF of the PPM by rows is not the TIFF written whole"
"$orvo" decode big.jpg -o - >whole.bmp && "$orvo" convert whole.bmp whole.ppm &&
    cmp -s decoded.ppm whole.ppm || fail "the JPEG decoded by rows is not the JPEG decoded whole"
"$orvo" decode --scale 1/8 big.jpg -o - >whole8.bmp && "$orvo" convert whole8.bmp whole8.ppm &&
    cmp -s eighth.ppm whole8.ppm || fail "the JPEG reduced by rows is not the JPEG reduced whole"
"$orvo" process bitmap --method threshold --threshold 90 big.ppm - --to pbm >whole.pbm &&
    cmp -s threshold.pbm whole.pbm || fail "process bitmap by threshold differs from the whole-picture path"
"$orvo" process invert big.jpg inverted.bmp && "$orvo" process invert big.jpg - >whole_inverted.bmp &&
    cmp -s inverted.bmp whole_inverted.bmp || fail "process invert of a JPEG differs from the whole-picture path"
"$orvo" decode big.tif -o - >whole_tif.bmp && cmp -s tif.bmp whole_tif.bmp ||
    fail "the TIFF decoded by rows is not the TIFF decoded whole"
"$orvo" convert big.tif - --to jpeg >whole_tif.jpg && cmp -s tif.jpg whole_tif.jpg ||
    fail "the JPEG of a TIFF by rows is not the JPEG written whole"
cmp -s packed.ppm big.ppm || fail "the PackBits TIFF by rows is not its picture"
"$orvo" convert big.ppm - --to tiff --compression packbits >whole_packbits.tif && cmp -s packbits.tif whole_packbits.tif ||
    fail "the PackBits TIFF written by rows is not the one written whole"
"$orvo" convert threshold.pbm - --to tiff --compression g4 >whole_g4.tif && cmp -s g4.tif whole_g4.tif ||
    fail "the T.6 TIFF written by rows is not the one written whole"
"$orvo" decode big.png -o - >whole_png.bmp && cmp -s png.bmp whole_png.bmp ||
    fail "the PNG decoded by rows is not the PNG decoded whole"
"$orvo" convert big.png - --to jpeg >whole_png.jpg && cmp -s png.jpg whole_png.jpg ||
    fail "the JPEG of a PNG by rows is not the JPEG written whole"
cmp -s png.ppm big.ppm || fail "the PNG by rows is not its picture"
"$orvo" process invert big.png - >whole_png_inverted.bmp && cmp -s png_inverted.bmp whole_png_inverted.bmp ||
    fail "process invert of a PNG differs from the whole-picture path"
head -c 50000000 big.tif >cut.tif
"$orvo" decode cut.tif -o cut.bmp 2>rows_err && fail "a cut TIFF decodes"
"$orvo" decode cut.tif -o - 2>whole_err >/dev/null
[ -e cut.bmp ] && fail "a cut TIFF leaves a file"
cmp -s <(sed 's/cut.bmp/-/' rows_err) whole_err || fail "a cut TIFF is reported otherwise by rows: $(cat rows_err)"
for step in "gray big.ppm grey.bmp" "invert big.bmp inverted.ppm" "gamma --gamma 1.7 big.ppm gamma.pgm"; do
    set -- $step
    whole="whole.${step##*.}"
    "$orvo" process "$@" >/dev/null 2>&1
    "$orvo" process ${step% *} --mode rgb "$whole" 2>err || fail "process ${step% *} --mode rgb: $(cat err)"
    cmp -s "${step##* }" "$whole" || fail "process $step differs from the whole-picture path"
done

[ $failures -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "rows.sh: all passed"
