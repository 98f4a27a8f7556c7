#!/usr/bin/env bash
# huge.sh - a picture larger than memory should need: the 4000x3000
# photograph tiled to 40000 x 30000 pixels (3.6 GB of PPM) converted to JPEG
# (4:2:0, the tables of quality 75), to PNG and to uncompressed TIFF, by
# `orvo convert` and by `vips copy` with its default settings; the wall time
# and peak resident size of each.  The aim: at most 256 MB resident, in no
# more time than vips.  The PPM is made in a temporary folder ($TMPDIR) and
# deleted at the end; it needs 3.6 GB of disk and the outputs about as much.
#
#   bench/huge.sh                  one run of each
#   FORMATS="jpg png" bench/huge.sh
set -euo pipefail
bench=huge
source "$(dirname "$(readlink -f "$0")")/common.sh"
need pnmtile vips /usr/bin/time

formats=${FORMATS:-jpg png tif}
big=$out/huge.ppm
echo "== making the 40000 x 30000 PPM"
pnmtile 40000 30000 "$BENCH_WORK/photo.ppm" >"$big"
ls -l "$big"

run() {  # NAME COMMAND...: one timed run, its wall time and peak resident size
    local name=$1 figures
    shift
    figures=$(/usr/bin/time -f '%e %M' "$@" 2>&1 >/dev/null | tail -1)
    printf '   %-6s %8.1f s %9.1f MiB\n' "$name" "${figures% *}" "$(awk -v k="${figures#* }" 'BEGIN{print k/1024}')"
}
for f in $formats; do
    case $f in
    jpg) options="--quality 2 --sampling 420" ;;
    *) options="" ;;
    esac
    echo "== 40000 x 30000 PPM to $f"
    # shellcheck disable=SC2086
    run orvo "$orvo" convert "$big" "$out/o.$f" $options
    ls -l "$out/o.$f" | awk '{print "          " $5 " bytes"}'
    rm -f "$out/o.$f"
    run vips vips copy "$big" "$out/v.$f"
    ls -l "$out/v.$f" | awk '{print "          " $5 " bytes"}'
    rm -f "$out/v.$f"
done
