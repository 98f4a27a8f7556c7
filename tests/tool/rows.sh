#!/usr/bin/env bash
# Copies that change nothing but the file go a band of rows at a time: a
# 6000 x 4000 PPM (72 MB of pixels) becomes a BMP, a PGM and a PNM, and its
# BMP a PPM, each process's peak resident size under a third of the picture,
# with the bytes of the library's whole-picture writes (checked on a small
# picture through CmiGenerateAndWrite by tests/api/rows_test.cpp; here the
# BMP twin written back as PPM is the PPM).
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
limit=$((24 * 1024))  # KiB
for step in "convert big.ppm big.bmp" "convert big.ppm big.pgm" "convert big.ppm big.pnm" \
            "convert big.bmp back.ppm" "decode big.ppm -o decoded.bmp"; do
    peak=$(/usr/bin/time -f %M "$orvo" $step 2>&1 >/dev/null | tail -1)
    [ "$peak" -lt $limit ] 2>/dev/null || fail "orvo $step: peak resident size $peak KiB, want under $limit"
    echo "orvo $step: peak $peak KiB"
done
cmp -s big.ppm back.ppm || fail "PPM to BMP and back is not the PPM"
cmp -s big.bmp decoded.bmp || fail "decode and convert to BMP differ"
cmp -s big.ppm big.pnm || fail "the PNM of a colour picture is not its PPM"

[ $failures -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "rows.sh: all passed"
