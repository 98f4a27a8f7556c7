#!/usr/bin/env bash
# Netpbm files are the library's own formats: converting a PPM, PGM or PBM
# file (binary or plain, any maxval) gives the bytes converting the same
# picture from a BMP file gives, for every output format the library
# converts into, and with options for every format; decoding one gives its
# picture; PBM, PGM, PPM and PNM outputs hold the pictures they were made
# from.  (Without options a netpbm input is written from its bitmap, as a
# BMP input is not, so those outputs are compared by their pixels.)
#
#   bash netpbm.sh ORVO_BINARY CORPUS_DIR      (exit 77: skipped)
set -uo pipefail

orvo=$(readlink -f "${1:?usage: netpbm.sh ORVO_BINARY CORPUS_DIR}")
command -v convert >/dev/null || { echo "netpbm.sh: convert missing (imagemagick)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

convert -size 61x37 gradient:"#204080-#f0c060" -fill white -draw "circle 20,20 30,30" -type TrueColor -depth 8 \
    photo.ppm 2>/dev/null || { echo "netpbm.sh: ImageMagick cannot draw the test picture"; exit 77; }
convert photo.ppm -colorspace Gray -depth 8 grey.pgm
convert photo.ppm -colorspace Gray -threshold 50% -type Bilevel bits.pbm
convert photo.ppm -compress none plain.ppm
convert grey.pgm -depth 16 deep.pgm
# The same pictures as BMP files, through orvo's own reading of them.
for f in photo.ppm grey.pgm bits.pbm plain.ppm deep.pgm; do
    "$orvo" decode "$f" -o "${f%.*}-${f##*.}.bmp" 2>err || fail "decode $f: $(cat err)"
done
cmp -s <(convert photo.ppm -depth 8 ppm:-) <(convert photo-ppm.bmp -depth 8 ppm:-) || fail "photo.ppm decodes to other pixels"
cmp -s photo-ppm.bmp plain-ppm.bmp || fail "plain and binary PPM decode differently"

for f in photo.ppm grey.pgm bits.pbm plain.ppm deep.pgm; do
    twin="${f%.*}-${f##*.}.bmp"
    for target in jpg png tif pcx bmp ppm pgm pbm pnm; do
        for options in "" "--size 40x30" "--color-mode 256"; do
            [ "$target" = jpg ] && { [ "$options" = "--color-mode 256" ] || [ "$f" = bits.pbm ]; } && continue
            case $target in bmp|ppm|pgm|pbm|pnm) [ -z "$options" ] && continue ;; esac
            "$orvo" convert "$f" "a.$target" $options 2>err || { fail "$f to $target $options: $(cat err)"; continue; }
            "$orvo" convert "$twin" "b.$target" $options 2>err || { fail "$twin to $target $options: $(cat err)"; continue; }
            cmp -s "a.$target" "b.$target" || fail "$f to $target $options differs from its BMP twin"
        done
    done
done
# Netpbm outputs hold the picture they were made from.
for f in photo.ppm grey.pgm bits.pbm; do
    "$orvo" convert "$f" "out-$f" && cmp -s <(convert "out-$f" -depth 8 ppm:-) <(convert "$f" -depth 8 ppm:-) ||
        fail "$f written again is not its picture"
    "$orvo" convert "$f" out.bmp && cmp -s <(convert out.bmp -depth 8 ppm:-) <(convert "$f" -depth 8 ppm:-) ||
        fail "$f to BMP is not its picture"
done
"$orvo" convert photo-ppm.bmp out.ppm && cmp -s <(convert out.ppm -depth 8 ppm:-) <(convert photo.ppm -depth 8 ppm:-) ||
    fail "PPM output is not the picture"
"$orvo" convert grey-pgm.bmp out.pnm && [ "$(head -c 2 out.pnm)" = P5 ] || fail "a grey picture's PNM is not a PGM"
"$orvo" convert bits-pbm.bmp out.pnm && [ "$(head -c 2 out.pnm)" = P4 ] || fail "a bilevel picture's PNM is not a PBM"
"$orvo" convert bits.pbm - --to pbm >piped.pbm && cmp -s piped.pbm out.pnm || fail "PBM to standard output"

[ $failures -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "netpbm.sh: all passed"
