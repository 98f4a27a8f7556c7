#!/usr/bin/env bash
# JPEG interoperability with libjpeg-turbo: files orvo writes decode with
# djpeg without warnings, and close to the original at quality factor 0;
# baseline files cjpeg writes (4:4:4, 4:2:2, 4:2:0, grey, with and without
# restart markers) and the corpus JPEGs decode with orvo.  The two decoders use different inverse transforms, so decoded
# pixels are compared with djpeg -nosmooth (chroma repeated, as orvo does)
# by PSNR, and the bitmaps are the same through the image-object path
# (ORVO_FORCE_DECODE=1) and the scalar kernels (ORVO_FORCE_SCALAR=1);
# non-baseline files are refused with status 22.
#
#   bash jpeg.sh ORVO_BINARY CORPUS_DIR      (exit 77: skipped)
set -uo pipefail

orvo=$(readlink -f "${1:?usage: jpeg.sh ORVO_BINARY CORPUS_DIR}")
corpus=$(readlink -f "${2:-/nonexistent}" 2>/dev/null || true)
for tool in djpeg cjpeg compare convert; do
    command -v $tool >/dev/null || { echo "jpeg.sh: $tool missing (libjpeg-turbo-progs, imagemagick)"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# PSNR in dB of two pictures (99 when identical).
psnr() { compare -metric PSNR "$1" "$2" null: 2>&1 | awk '{ print ($1 == "inf" ? 99 : $1) }'; }
# Whether orvo's decode of $1 is within $2 dB of djpeg -nosmooth.
check_decode() {
    local file=$1 floor=$2 name=$3 db
    "$orvo" decode "$file" -o ours.bmp 2>err || { fail "$name: orvo decode: $(cat err)"; return; }
    djpeg -nosmooth -bmp -outfile theirs.bmp "$file" 2>err || { fail "$name: djpeg failed"; return; }
    db=$(psnr ours.bmp theirs.bmp)
    awk -v d="$db" -v f="$floor" 'BEGIN { exit !(d >= f) }' || fail "$name: $db dB against djpeg, want $floor"
    echo "$name: $db dB"
    # Decoding straight into the bitmap equals decoding into an image and
    # copying it, and the scalar kernels equal the vector ones.
    ORVO_FORCE_DECODE=1 "$orvo" decode "$file" -o general.bmp 2>err || { fail "$name: general path: $(cat err)"; return; }
    ORVO_FORCE_SCALAR=1 "$orvo" decode "$file" -o scalar.bmp 2>err || { fail "$name: scalar: $(cat err)"; return; }
    cmp -s ours.bmp general.bmp || fail "$name: direct and general bitmaps differ"
    cmp -s ours.bmp scalar.bmp || fail "$name: scalar and vector bitmaps differ"
}

# A photograph-like picture: smooth shading, edges, texture.
convert -size 203x151 gradient:'#204080-#f0c060' \( -size 203x151 -seed 7 plasma:fractal -blur 0x1 \) \
    -compose blend -define compose:args=50 -composite -fill white -draw 'circle 60,60 80,90' -type TrueColor \
    photo.bmp 2>/dev/null || { echo "jpeg.sh: ImageMagick cannot draw the test picture"; exit 77; }
convert photo.bmp -colorspace Gray -type Grayscale grey.bmp
convert photo.bmp photo.ppm
convert grey.bmp grey.pgm

# Our files through djpeg, and back through orvo.
for quality in 1 2 3 4 5; do
    for sampling in 444 422 420; do
        name="orvo q$quality $sampling"
        "$orvo" convert photo.bmp out.jpg --quality $quality --sampling $sampling 2>err ||
            { fail "$name: convert: $(cat err)"; continue; }
        djpeg -nosmooth out.jpg >/dev/null 2>err
        [ -s err ] && fail "$name: djpeg warns: $(head -c 200 err)"
        check_decode out.jpg 40 "$name"
    done
    "$orvo" convert grey.bmp out.jpg --quality $quality 2>err || { fail "orvo q$quality grey: $(cat err)"; continue; }
    djpeg out.jpg >/dev/null 2>err
    [ -s err ] && fail "orvo q$quality grey: djpeg warns: $(head -c 200 err)"
    check_decode out.jpg 40 "orvo q$quality grey"
done

# Quality factor 0 (every quantizer 1) keeps the finest detail: djpeg's
# decode of a one-pixel checkerboard with two edges stays close to it.
convert -size 96x64 pattern:gray50 -fill '#205080' -draw 'rectangle 0,40 95,63' -fill '#f0c040' \
    -draw 'line 0,0 95,63' -type TrueColor detail.bmp 2>/dev/null || fail "ImageMagick cannot draw the detail picture"
if "$orvo" convert detail.bmp out.jpg --quality 0 --sampling 444 2>err; then
    djpeg -nosmooth -bmp -outfile theirs.bmp out.jpg
    db=$(psnr theirs.bmp detail.bmp)
    awk -v d="$db" 'BEGIN { exit !(d >= 38) }' || fail "orvo q0 detail: djpeg decodes it $db dB from the original, want 38"
    echo "orvo q0 detail: djpeg $db dB from the original"
    check_decode out.jpg 40 "orvo q0 detail"
else
    fail "orvo q0 detail: convert: $(cat err)"
fi

# cjpeg's baseline files through orvo.
for sample in 1x1 2x1 2x2; do
    for restart in "" "-restart 1" "-restart 5B"; do
        for quality in 75 90; do
            name="cjpeg $sample q$quality ${restart:-no-restart}"
            # shellcheck disable=SC2086
            cjpeg -sample $sample -quality $quality $restart -outfile in.jpg photo.ppm || { fail "$name: cjpeg"; continue; }
            check_decode in.jpg 40 "$name"
        done
    done
done
cjpeg -grayscale -outfile in.jpg photo.ppm && check_decode in.jpg 40 "cjpeg grey"
cjpeg -restart 2 -outfile in.jpg grey.pgm && check_decode in.jpg 40 "cjpeg grey restart"

# Not baseline, or colour that is not YCbCr: refused with 22, no output file.
for kind in "-progressive" "-arithmetic" "-rgb"; do
    cjpeg $kind -outfile in.jpg photo.ppm 2>/dev/null || continue
    rm -f ours.bmp
    "$orvo" decode in.jpg -o ours.bmp 2>err
    status=$?
    grep -q 'status 22' err || fail "cjpeg $kind: want status 22, got: $(cat err)"
    [ $status -eq 1 ] || fail "cjpeg $kind: exit $status"
    [ -e ours.bmp ] && fail "cjpeg $kind: left an output file"
done

# The corpus: every JPEG decodes within 40 dB of djpeg, those coded with
# quantizers of 1 (quality 100) included.
if [ -d "$corpus" ]; then
    while IFS= read -r file; do
        check_decode "$file" 40 "corpus ${file#"$corpus"/}"
    done < <(find "$corpus" -iname '*.jpg' ! -name '*.ref.*' | sort)
else
    echo "jpeg.sh: no corpus at '$corpus': corpus files skipped"
fi

[ $failures -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "jpeg.sh: all passed"
