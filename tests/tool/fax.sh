#!/usr/bin/env bash
# Fax-coded TIFF pages between `orvo` and libtiff, both ways, on text pages
# rendered at 200 and 300 dpi and on a narrow page of odd width:
#  - pages orvo writes in each coding (and with fill bits, K = 2, several
#    pages) decode with `tiffcp -c none` to the same bits;
#  - pages tiffcp writes in G3 1D, G3 2D and G4, with fill order 1 and 2,
#    with fill bits, in one strip and in several, decode with orvo to the
#    same bits.
#
#   bash fax.sh ORVO_BINARY CORPUS_DIR      (exit 77: skipped)
set -uo pipefail

orvo=$(readlink -f "${1:?usage: fax.sh ORVO_BINARY CORPUS_DIR}")
for tool in tiffcp convert; do
    command -v $tool >/dev/null || { echo "skipped: $tool (libtiff-tools, ImageMagick) is missing"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

failures=0
checks=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
bits() { convert "$1" -depth 8 gray:- 2>/dev/null | md5sum; }

# Text pages: a column of prose at 200 dpi (fax width 1728), a denser one at
# 300 dpi (A4 width 2480, short to keep the test quick), and a narrow page
# of odd width with large type.
text=/usr/share/common-licenses/GPL-3
[ -r "$text" ] || text=/etc/services
prose=$(head -c 2400 "$text" | tr -d '%@\\')  # no ImageMagick escapes
render() { # name dpi width height pointsize
    convert -density "$2" -units PixelsPerInch -size "$3x$4" xc:white -fill black -pointsize "$5" \
        -annotate +40+50 "$prose" -threshold 50% "$1.pbm" 2>/dev/null &&
        convert "$1.pbm" -compress none "$1.tif"
}
render page200 200 1728 900 10 || { echo "skipped: ImageMagick cannot render text"; exit 77; }
render page300 300 2480 800 8
render odd 200 1001 333 14
pages=(page200 page300 odd)

# orvo writes, libtiff reads.
for page in "${pages[@]}"; do
    for options in "mh" "g3" "g3 --predictor 1" "g3-2d" "g3-2d --k 2" "g3-2d --predictor 1" "g4"; do
        name="$page, orvo --compression $options"
        checks=$((checks + 1))
        # shellcheck disable=SC2086
        "$orvo" convert "$page.tif" out.tif --compression $options 2>err || { fail "$name: $(cat err)"; continue; }
        tiffcp -c none out.tif plain.tif 2>err || { fail "$name: tiffcp failed: $(head -c 300 err)"; continue; }
        [ -s err ] && fail "$name: tiffcp warns: $(head -c 300 err)"
        [ "$(bits plain.tif)" = "$(bits "$page.pbm")" ] || fail "$name: libtiff decodes other bits"
    done
done

# libtiff writes, orvo reads.
for page in "${pages[@]}"; do
    for options in "-c g3" "-c g3:fill" "-c g3:2d" "-c g3:2d:fill" "-c g4" "-c g3 -f lsb2msb" "-c g3:2d -f lsb2msb" \
                   "-c g4 -f lsb2msb" "-c g3 -r 64" "-c g3:2d -r 7" "-c g4 -r 100" "-c g4 -r 1 -f lsb2msb"; do
        name="$page, tiffcp $options"
        checks=$((checks + 1))
        # shellcheck disable=SC2086
        tiffcp $options "$page.tif" in.tif 2>err || { fail "$name: tiffcp failed: $(head -c 300 err)"; continue; }
        "$orvo" convert in.tif back.bmp 2>err || { fail "$name: orvo: $(cat err)"; continue; }
        [ "$(bits back.bmp)" = "$(bits "$page.pbm")" ] || fail "$name: orvo decodes other bits"
    done
done

# Several pages: a three-page G4 file from tiffcp read page by page, and
# written again by orvo as one file of three G3 2D pages.
tiffcp -c g4 page200.tif odd.tif page300.tif three.tif 2>/dev/null || fail "tiffcp could not write three pages"
for n in 1 2 3; do
    checks=$((checks + 1))
    "$orvo" convert three.tif "p$n.bmp" --pages "$n:1" 2>err || { fail "page $n of three: $(cat err)"; continue; }
    [ "$(bits "p$n.bmp")" = "$(bits "${pages[$(( (n == 1) ? 0 : (n == 2) ? 2 : 1 ))]}.pbm")" ] ||
        fail "page $n of three: other bits"
done
checks=$((checks + 1))
if "$orvo" convert three.tif again.tif --pages 1:3 --compression g3-2d --multipage 2>err; then
    tiffcp -c none again.tif plain.tif 2>/dev/null || fail "three pages: tiffcp failed"
    for n in 0 1 2; do
        expected=${pages[$(( (n == 0) ? 0 : (n == 1) ? 2 : 1 ))]}
        [ "$(bits "plain.tif[$n]")" = "$(bits "$expected.pbm")" ] || fail "three pages: page $((n + 1)) differs"
    done
else
    fail "three pages: $(cat err)"
fi

# Page editing: a bitmap whose palette starts with black appended to the
# three-page file as a G4 page stores 1 for black, as fax pages must.
checks=$((checks + 1))
cp three.tif book.tif
if "$orvo" convert odd.tif odd.bmp 2>err && "$orvo" pages book.tif append odd.bmp --compression g4 2>err &&
    tiffcp -c none book.tif plain.tif 2>err; then
    [ "$(bits "plain.tif[3]")" = "$(bits odd.pbm)" ] || fail "appended G4 page: libtiff decodes other bits"
else
    fail "appended G4 page: $(cat err)"
fi

echo "fax.sh: $checks checks, $failures failures"
[ "$failures" -eq 0 ]
