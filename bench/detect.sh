#!/usr/bin/env bash
# detect.sh - recognising files by content: `orvo detect` against
# `file --mime-type` (libmagic) on the same files, one process each over
# every picture of the shared corpus (about 250 small files), over the
# benchmark workloads (22 files of 26 bytes to 36 MB, pictures and others),
# and over the workloads that no image rule recognises (PNM, text, a Debian
# package), which orvo's last-resort JPEG marker scan reads on.  Files that
# are not recognised make both tools exit 1 or 0; either is accepted.
#
#   bench/detect.sh            11 rounds (after one warm-up round)
#   ROUNDS=5 bench/detect.sh
set -euo pipefail
bench=detect
source "$(dirname "$(readlink -f "$0")")/common.sh"
need file

w=$BENCH_WORK
corpus=$root/../shared/corpus
mapfile -t pictures < <(find "$corpus" -type f ! -name '*.ref.*' ! -name '*.md' ! -name '*.txt' | sort)
mapfile -t workloads < <(find "$w" -maxdepth 1 -type f ! -name '.*' | sort)
others=("$w/grey.pgm" "$w/page.pbm" "$w/photo.ppm" "$w/photo.src" "$w/box3.mat" "$w/SOURCES.txt"
        "$w"/src/*.deb)
echo "orvo detect says of the workloads:"
"$orvo" detect "${workloads[@]}" "${others[@]}" 2>/dev/null | sed "s|$w/|   |" | sort -u || true

accept() { [ "$1" -le 1 ]; }  # recognised or not, but no crash
compare "corpus, ${#pictures[@]} files" \
    "orvo=$orvo detect \"\${pictures[@]}\" || accept \$?" \
    "file=file --mime-type \"\${pictures[@]}\" || accept \$?"
compare "workloads, ${#workloads[@]} files" \
    "orvo=$orvo detect \"\${workloads[@]}\" || accept \$?" \
    "file=file --mime-type \"\${workloads[@]}\" || accept \$?"
compare "unrecognised workloads, ${#others[@]} files" \
    "orvo=$orvo detect \"\${others[@]}\" || accept \$?" \
    "file=file --mime-type \"\${others[@]}\" || accept \$?"
