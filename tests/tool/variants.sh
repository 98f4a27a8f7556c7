#!/usr/bin/env bash
# Variants of the common formats through the command: `orvo info` reports
# top-down and bit-field BMPs, 16-bit, 2-bit and grey-with-alpha PNGs,
# 16-bit and RGBA TIFFs and sixteen-colour PCX files as the pictures they
# are read as, and `orvo decode` reads them; a palette picture converted to
# JPEG keeps its colours (three components, close to the original), while a
# grey one stays one component.
#
#   bash variants.sh ORVO_BINARY CORPUS_DIR      (exit 77: skipped)
set -uo pipefail

orvo=$(readlink -f "${1:?usage: variants.sh ORVO_BINARY CORPUS_DIR}")
corpus=$(readlink -f "${2:-/nonexistent}" 2>/dev/null || true)
samples=$(readlink -f "$(dirname "$0")/../../samples")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# File, then the image line `orvo info` prints for it.
[ -n "$corpus" ] && [ -d "$corpus" ] || echo "variants: corpus not found at ${2:-}; its files are not checked"
while read -r file expected; do
    [ -n "$file" ] && [ -d "$corpus" ] || continue
    out=$("$orvo" info "$corpus/$file" 2>err) || { fail "$file: orvo info: $(cat err)"; continue; }
    line=$(printf '%s\n' "$out" | sed -n 's/^  image 1: //p')
    case "$line" in
        "$expected"*) ;;
        *) fail "$file: info says '$line', not '$expected'" ;;
    esac
    "$orvo" decode "$corpus/$file" -o out.bmp 2>err || fail "$file: orvo decode: $(cat err)"
done <<'EOF'
bmpsuite/g/rgb16-565.bmp 127 x 64, colour mode RGB (18)
bmpsuite/g/rgb32bf.bmp 127 x 64, colour mode RGB (18)
bmpsuite/q/rgba32-1.bmp 127 x 64, colour mode RGB (18)
image-rs/bmp/Info_4_Bit_Top_Down.bmp 6 x 6, colour mode 16 colours (15)
image-rs/bmp/V4_R5_G6_B5.bmp 16 x 16, colour mode RGB (18)
pngsuite/basn0g16.png 32 x 32, colour mode 256 colours (16)
pngsuite/basn6a16.png 32 x 32, colour mode RGB (18)
pngsuite/basn4a16.png 32 x 32, colour mode 256 colours (16)
pngsuite/basn3p02.png 32 x 32, colour mode 16 colours (15)
pillow/16bit.MM.cropped.tif 64 x 64, colour mode 256 colours (16)
image-tiff/issue_69_packbits.tiff 45 x 45, colour mode 256 colours (16)
zigimg/tiff/sample-rgba-packbits.tiff 32 x 32, colour mode RGB (18)
twelvemonkeys/pcx/rose.pcx 38 x 48, colour mode 16 colours (15)
EOF

# Components of the frame (SOF0) of a JPEG file.
components() { od -An -v -tx1 "$1" | tr -s ' \n' '  ' | grep -o 'ff c0 00 .. 08 .. .. .. .. ..' | head -1 | awk '{ print $NF + 0 }'; }

"$orvo" convert "$samples/palette8.bmp" colour.jpg 2>err || fail "palette8.bmp to JPEG: $(cat err)"
[ "$(components colour.jpg)" = 3 ] || fail "palette8.bmp: JPEG of $(components colour.jpg) component(s), not 3"
if command -v compare >/dev/null && command -v convert >/dev/null; then
    # Its colours change from pixel to pixel: full chroma keeps them.
    "$orvo" convert --sampling 444 "$samples/palette8.bmp" full.jpg 2>err || fail "palette8.bmp, 4:4:4: $(cat err)"
    db=$(compare -metric PSNR "$samples/palette8.bmp" full.jpg null: 2>&1 | awk '{ print ($1 == "inf" ? 99 : $1) }')
    awk -v db="$db" 'BEGIN { exit !(db > 30) }' || fail "palette8.bmp: JPEG only $db dB from the original"
    # A palette of grey levels alone still codes one component.
    convert "$samples/palette8.bmp" -colorspace Gray -type Palette BMP3:grey.bmp 2>/dev/null
    "$orvo" convert grey.bmp grey.jpg 2>err || fail "grey palette to JPEG: $(cat err)"
    [ "$(components grey.jpg)" = 1 ] || fail "grey palette: JPEG of $(components grey.jpg) component(s), not 1"
fi

[ "$failures" -eq 0 ] || exit 1
echo "variants: all checks passed"
