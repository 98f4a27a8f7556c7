#!/usr/bin/env bash
# PCX files through the command: the corpus files decoded as their reference
# decodes, files made by ImageMagick and netpbm read with their pixels, and
# what `orvo convert` writes read back identically by ImageMagick and netpbm.
#
#   bash pcx.sh ORVO_BINARY CORPUS_DIR      (exit 77: skipped)
set -uo pipefail

orvo=$(readlink -f "${1:?usage: pcx.sh ORVO_BINARY CORPUS_DIR}")
corpus=${2:+$(readlink -f "$2")}
samples=$(readlink -f "$(dirname "$0")/../../samples")
command -v convert >/dev/null || { echo "SKIP: ImageMagick convert is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
have() { command -v "$1" >/dev/null; }
pixels() { convert "$1" -depth 8 rgb:- 2>/dev/null | md5sum; }

# Pictures of each kind, odd widths included.
convert -size 37x13 pattern:checkerboard -monochrome bw.bmp
convert -size 71x9 gradient:red-blue -type TrueColor rgb.bmp
convert -size 33x17 gradient: -type Grayscale -depth 8 grey.bmp
convert -size 45x21 plasma:fractal -seed 7 -colors 200 -type Palette pal.bmp 2>/dev/null
pictures=(bw.bmp rgb.bmp grey.bmp pal.bmp "$samples/gradient.bmp" "$samples/palette8.bmp")

# What we write, ImageMagick and netpbm read as the picture we were given,
# and so do we.
for input in "${pictures[@]}"; do
    name=$(basename "$input")
    "$orvo" convert "$input" out.pcx 2>err || { fail "$name: convert to PCX: $(cat err)"; continue; }
    [ "$(pixels "$input")" = "$(pixels out.pcx)" ] || fail "$name: ImageMagick reads other pixels in our PCX"
    if have pcxtoppm; then
        pcxtoppm out.pcx >netpbm.ppm 2>err || fail "$name: pcxtoppm refuses our PCX: $(cat err)"
        [ "$(pixels "$input")" = "$(pixels netpbm.ppm)" ] || fail "$name: pcxtoppm reads other pixels in our PCX"
    fi
    "$orvo" decode out.pcx -o back.bmp 2>err || { fail "$name: decode our PCX: $(cat err)"; continue; }
    [ "$(pixels "$input")" = "$(pixels back.bmp)" ] || fail "$name: pixels differ after the round trip"
done

# Files ImageMagick and netpbm write, read with their pixels.  Two-colour
# files are compared with pcxtoppm, which maps bits through the header
# palette as we do (ImageMagick ignores that palette).
for input in rgb.bmp grey.bmp pal.bmp "$samples/gradient.bmp"; do
    name=$(basename "$input")
    convert "$input" im.pcx
    "$orvo" decode im.pcx -o back.bmp 2>err || { fail "$name: ImageMagick's PCX: $(cat err)"; continue; }
    [ "$(pixels "$input")" = "$(pixels back.bmp)" ] || fail "$name: ImageMagick's PCX read with other pixels"
done
if have pcxtoppm && have ppmtopcx && have pbmtopcx; then
    convert bw.bmp im1.pcx
    "$orvo" decode im1.pcx -o back.bmp 2>err || fail "ImageMagick's two-colour PCX: $(cat err)"
    [ "$(pixels back.bmp)" = "$(pcxtoppm im1.pcx 2>/dev/null | convert - -depth 8 rgb:- | md5sum)" ] ||
        fail "ImageMagick's two-colour PCX read otherwise than pcxtoppm reads it"
    convert rgb.bmp ppm:- | ppmtopcx -24bit >nb24.pcx 2>/dev/null
    convert pal.bmp ppm:- | ppmtopcx -8bit >nb8.pcx 2>/dev/null
    convert bw.bmp pbm:- | pbmtopcx >nb1.pcx 2>/dev/null
    for pair in "nb24.pcx rgb.bmp" "nb8.pcx pal.bmp" "nb1.pcx bw.bmp"; do
        set -- $pair
        "$orvo" decode "$1" -o back.bmp 2>err || { fail "netpbm's $1: $(cat err)"; continue; }
        [ "$(pixels "$2")" = "$(pixels back.bmp)" ] || fail "netpbm's $1 read with other pixels"
    done
fi

# The corpus files of the four kinds decode as their references (16-colour
# planes as 4-bit pictures, which PCX output does not take); CGA 2-bit
# files are refused with 22.
if [ -d "$corpus" ]; then
    for input in twelvemonkeys/pcx/DARKSTAR.PCX twelvemonkeys/pcx/input.pcx pillow/odd_stride.pcx \
                 kryptan-pcx/gmarbles.pcx zigimg/pcx/test-bpp1.pcx zigimg/pcx/test-bpp8.pcx; do
        [ -f "$corpus/$input" ] || continue
        "$orvo" decode "$corpus/$input" -o back.bmp 2>err || { fail "$input: $(cat err)"; continue; }
        [ "$(pixels back.bmp)" = "$(pixels "$corpus/$input.ref.ppm")" ] || fail "$input: pixels differ from the reference"
        "$orvo" convert "$corpus/$input" again.pcx 2>err || { fail "$input: convert to PCX: $(cat err)"; continue; }
        [ "$(pixels again.pcx)" = "$(pixels "$corpus/$input.ref.ppm")" ] ||
            [ "$input" = zigimg/pcx/test-bpp1.pcx ] ||  # two colours that are not black and white
            fail "$input: ImageMagick reads our copy otherwise than the reference"
    done
    for input in twelvemonkeys/pcx/rose.pcx kryptan-pcx/tiny.pcx; do
        [ -f "$corpus/$input" ] || continue
        "$orvo" decode "$corpus/$input" -o back.bmp 2>err || { fail "$input: $(cat err)"; continue; }
        [ "$(pixels back.bmp)" = "$(pixels "$corpus/$input.ref.ppm")" ] || fail "$input: pixels differ from the reference"
    done
    for input in kryptan-pcx/CGA_FSD.PCX; do
        [ -f "$corpus/$input" ] || continue
        "$orvo" decode "$corpus/$input" -o back.bmp 2>err && fail "$input: decoded a kind that is not read"
        grep -q "status 22" err || fail "$input: expected status 22, got: $(cat err)"
    done
    expected="image 1: 371 x 150, colour mode 256 colours (16)"
    "$orvo" info "$corpus/pillow/odd_stride.pcx" | grep -qF "$expected" || fail "odd_stride.pcx: info is not '$expected'"
    "$orvo" info "$corpus/twelvemonkeys/pcx/DARKSTAR.PCX" | grep -qF "88 x 52, colour mode bitmap (14)" ||
        fail "DARKSTAR.PCX: info"
    "$orvo" info "$corpus/twelvemonkeys/pcx/input.pcx" | grep -qF "70 x 46, colour mode RGB (18)" || fail "input.pcx: info"
else
    echo "note: corpus not found at '$corpus'; its PCX files were not checked"
fi

# A truncated file fails cleanly and leaves no output behind.
"$orvo" convert rgb.bmp whole.pcx && head -c 200 whole.pcx >cut.pcx
"$orvo" decode cut.pcx -o cut.bmp 2>err && fail "a truncated PCX decoded"
grep -q "status 22" err || fail "truncated PCX: expected status 22, got: $(cat err)"
[ -e cut.bmp ] && fail "a failed decode left its output"

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "pcx: all checks passed"
