#!/usr/bin/env bash
# PNG through `orvo info`, `orvo decode` and `orvo convert`: every PNG written
# passes pngcheck and decodes with libpng (pngtopnm) to the pixels it was
# written from; PNG sources convert to other formats; refused kinds say why.
#
#   bash png.sh ORVO_BINARY CORPUS_DIR      (exit 77: skipped)
set -uo pipefail

orvo=$(readlink -f "${1:?usage: png.sh ORVO_BINARY CORPUS_DIR}")
corpus=${2:-}
[ -n "$corpus" ] && corpus=$(readlink -f "$corpus")
samples=$(readlink -f "$(dirname "$0")/../../samples")
for tool in pngcheck pngtopnm; do
    command -v "$tool" >/dev/null || { echo "png.sh: $tool not installed, skipped"; exit 77; }
done
magick=$(command -v convert-im6.q16 || command -v convert || true)
[ -n "$magick" ] || { echo "png.sh: ImageMagick not installed, skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pixels() { "$magick" "$1" -depth 8 rgb:- 2>/dev/null | md5sum; }

# BMP sources, and PNG sources of every kind read (palette, grey, RGB, RGBA,
# 1 and 4 bits, interlaced).
inputs=("$samples/gradient.bmp" "$samples/palette8.bmp")
if [ -d "$corpus/pngsuite" ]; then
    for name in basn0g01 basn0g04 basi0g08 basi3p01 basn3p08 s35n3p04 s36i3p04 f01n2c08 f03n2c08 basi2c08 \
                basi6a08 bgwn6a08 tbbn3p08 z00n2c08 s01n3p01 cdfn2c08; do
        inputs+=("$corpus/pngsuite/$name.png")
    done
fi
for input in "${inputs[@]}"; do
    "$orvo" decode "$input" -o source.bmp 2>err || { fail "$(basename "$input"): decode: $(cat err)"; continue; }
    for options in "" "--interlaced"; do
        name="$(basename "$input") ${options:-plain}"
        # shellcheck disable=SC2086
        "$orvo" convert "$input" out.png $options 2>err || { fail "$name: convert to PNG: $(cat err)"; continue; }
        pngcheck -q out.png >check 2>&1 || fail "$name: pngcheck: $(head -c 300 check)"
        pngtopnm out.png >libpng.pnm 2>err || { fail "$name: pngtopnm: $(cat err)"; continue; }
        [ "$(pixels libpng.pnm)" = "$(pixels source.bmp)" ] || fail "$name: libpng reads other pixels"
        "$orvo" decode out.png -o back.bmp 2>err || { fail "$name: decode own PNG: $(cat err)"; continue; }
        [ "$(pixels back.bmp)" = "$(pixels source.bmp)" ] || fail "$name: round trip changed the pixels"
        interlaced=$("$orvo" info --json out.png | grep -o '"interlaced": [a-z]*')
        [ "$interlaced" = "\"interlaced\": $([ -n "$options" ] && echo true || echo false)" ] ||
            fail "$name: info reports $interlaced"
    done
done

# PNG to the other writable formats.
if [ -d "$corpus/pngsuite" ]; then
    for target in bmp tif pcx; do
        "$orvo" convert "$corpus/pngsuite/basn3p08.png" "out.$target" 2>err || { fail "PNG to $target: $(cat err)"; continue; }
        [ "$(pixels "out.$target")" = "$(pixels "$corpus/pngsuite/basn3p08.png.ref.ppm")" ] ||
            fail "PNG to $target changed the pixels"
    done
fi

# Kinds refused, with the status and its text.
check() {  # name expected-exit expected-text command...
    local name=$1 want=$2 text=$3
    shift 3
    "$orvo" "$@" >/dev/null 2>err
    local got=$?
    [ "$got" = "$want" ] || fail "$name: exit $got, expected $want"
    grep -q "$text" err || fail "$name: message lacks '$text': $(cat err)"
}
if [ -d "$corpus/pngsuite" ]; then
    check colour-type-1 1 "status 22 (Syntactical error within data stream)" decode "$corpus/pngsuite/bad/xc1n0g08.png" -o x.bmp
    check no-image-data 1 "status 22" info "$corpus/pngsuite/bad/xdtn0g01.png"
    check bad-crc 1 "status 22" decode "$corpus/pngsuite/bad/xcsn0g01.png" -o x.bmp
    [ -e x.bmp ] && fail "a refused decode left an output file"
fi
printf '\x89PNG\r\n\x1a\n' | cat - "$samples/gradient.bmp" | head -c 300 >cut.png
check truncated 1 "status" decode cut.png -o x.bmp

[ "$failures" = 0 ] && echo "png.sh: all passed"
exit $((failures > 0))
