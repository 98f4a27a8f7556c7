#!/usr/bin/env bash
# convert-many.sh - many files at once: `orvo convert IN... -d DIR --to FORMAT
# --jobs 2` against ImageMagick's convert and `vips copy`, each run two at a
# time by `xargs -P2` (and by GNU parallel -j2 where it is installed), on the
# same 50 workload-sized files.  Whole processes are timed, the commands
# alternating round by round; the medians and the ratios of orvo's time to
# each of the others are printed side by side (below 1: orvo is faster).
#
#   bash bench/convert-many.sh           ROUNDS=N (default 3), ORVO=path/to/orvo
#
# Two batches: 50 photos (4000 x 3000 BMP, 36 MB each) to JPEG at comparable
# quality (orvo's default factor 5 divides the standard tables by 5, which is
# IJG quality 90), and 50 fax pages (A4 at 300 dpi, G4 TIFF) to PNG.
set -euo pipefail
bench=convert-many
ROUNDS=${ROUNDS:-3}
# shellcheck source=common.sh
. "$(dirname "$(readlink -f "$0")")/common.sh"
need /usr/bin/convert vips xargs
magick_in_memory
im=/usr/bin/convert  # ImageMagick itself, whatever stands in front of it on PATH

# 50 inputs of one workload, under names of their own (hard links where the
# file system allows, else copies).
make_inputs() { # WORKLOAD EXT FOLDER
    mkdir -p "$3"
    for i in $(seq -w 1 50); do
        ln -f "$BENCH_WORK/$1" "$3/in$i.$2" 2>/dev/null || cp "$BENCH_WORK/$1" "$3/in$i.$2"
    done
}

# batch LABEL FOLDER EXT ORVO-FORMAT IM-OPTIONS VIPS-SUFFIX
batch() {
    local label=$1 inputs=$2 ext=$3 format=$4 imOptions=$5 vipsSuffix=$6
    local o=$out/$format
    rm -rf "$o" && mkdir -p "$o/orvo" "$o/im" "$o/vips" "$o/pim" "$o/pvips"
    # One conversion by each peer, its output named after its input as
    # orvo -d names it; xargs runs these scripts.
    cat >"$o/im-one.sh" <<EOF
f=\$1; b=\${f##*/}; exec $im "\$f" $imOptions "$o/im/\${b%.*}.$format"
EOF
    cat >"$o/vips-one.sh" <<EOF
f=\$1; b=\${f##*/}; exec vips copy "\$f" "$o/vips/\${b%.*}.$format$vipsSuffix"
EOF
    local entries=(
        "orvo=\"$orvo\" convert $inputs/*.$ext -d $o/orvo --to $format --jobs 2"
        "im-xargs=printf '%s\\n' $inputs/*.$ext | xargs -P2 -n1 sh $o/im-one.sh"
        "vips-xargs=printf '%s\\n' $inputs/*.$ext | xargs -P2 -n1 sh $o/vips-one.sh"
    )
    if command -v parallel >/dev/null; then
        entries+=("im-par=parallel -j2 $im {} $imOptions $o/pim/{/.}.$format ::: $inputs/*.$ext"
                  "vips-par=parallel -j2 vips copy {} '$o/pvips/{/.}.$format$vipsSuffix' ::: $inputs/*.$ext")
    else
        echo "($bench: GNU parallel is not installed; xargs -P2 only)"
    fi
    compare "$label" "${entries[@]}"
    # Every command made all 50 outputs.
    local d
    for d in "$o"/*/; do
        [ -z "$(ls -A "$d")" ] && continue
        [ "$(ls "$d" | wc -l)" = 50 ] || { echo "$bench: $d holds $(ls "$d" | wc -l) outputs, not 50" >&2; exit 1; }
    done
}

make_inputs photo.bmp bmp "$out/photos"
make_inputs page_g4.tif tif "$out/pages"
echo "orvo: $orvo; $(nproc) cores; $ROUNDS rounds after a warm-up; times are whole runs over 50 files"
batch "50 photos 4000x3000 BMP -> JPEG (quality ~90, 4:2:0), 2 at a time" "$out/photos" bmp jpg \
    "-quality 90 -sampling-factor 2x2" "[Q=90,subsample-mode=on]"
batch "50 fax pages A4 300 dpi G4 TIFF -> PNG, 2 at a time" "$out/pages" tif png "" ""
