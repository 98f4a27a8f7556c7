#!/usr/bin/env bash
# grey.sh - `orvo process gray` on the 4000x3000 24-bit photograph (BMP in,
# BMP out) against netpbm's ppmtopgm on the same photograph as PPM (writing
# the PGM to a file): processor time (user + system) and minor page faults
# of each, run alternately, medians and their ratio.  The pages of orvo's
# input and output files are printed beside its faults.
#
#   bench/grey.sh               11 rounds (after one warm-up round)
#   ROUNDS=5 bench/grey.sh
#   ORVO=build/my-rel/orvo bench/grey.sh
set -euo pipefail
bench=grey
source "$(dirname "$(readlink -f "$0")")/common.sh"
orvo=${ORVO:-$orvo}
need ppmtopgm python3

bmp=$BENCH_WORK/photo.bmp
ppm=$BENCH_WORK/photo.ppm

# measure NAME STDOUT PROGRAM ARG...: one run of PROGRAM with its standard
# output going to the file STDOUT; appends its processor milliseconds (user +
# system, as the kernel accounts them to the finished child) and its minor
# faults to cpu[NAME] and faults[NAME].
declare -A cpu=() faults=()
measure() {
    local name=$1 figures
    shift
    figures=$(python3 -c '
import os, shutil, sys
actions = [(os.POSIX_SPAWN_OPEN, 1, sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)]
pid = os.posix_spawn(shutil.which(sys.argv[2]), sys.argv[2:], os.environ, file_actions=actions)
_, status, usage = os.wait4(pid, 0)
if status != 0: sys.exit("failed: " + " ".join(sys.argv[2:]))
print(round((usage.ru_utime + usage.ru_stime) * 1000, 1), usage.ru_minflt)' "$@")
    cpu[$name]+="${figures% *} "
    faults[$name]+="${figures#* } "
}

for round in $(seq 0 "$rounds"); do
    for name in orvo ppmtopgm; do
        case $name in
        orvo) run=("$out/orvo.log" "$orvo" process gray "$bmp" "$out/o.bmp") ;;
        ppmtopgm) run=("$out/p.pgm" ppmtopgm "$ppm") ;;
        esac
        if [ "$round" -eq 0 ]; then "${run[@]:1}" >"${run[0]}"; else measure "$name" "${run[@]}"; fi
    done
done

median() { tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{v[NR]=$1} END{print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
pages() { echo $(( ($(stat -c %s "$1") + 4095) / 4096 )); }
echo "== grey conversion ($rounds rounds)"
for name in orvo ppmtopgm; do
    printf '   %-9s processor %6.1f ms   minor faults %7.0f\n' "$name" "$(median "${cpu[$name]}")" \
        "$(median "${faults[$name]}")"
done
printf '   orvo/ppmtopgm processor time %.2f\n' \
    "$(awk -v a="$(median "${cpu[orvo]}")" -v b="$(median "${cpu[ppmtopgm]}")" 'BEGIN{print a/b}')"
echo "   pages of orvo's input and output files: $(pages "$bmp") + $(pages "$out/o.bmp")"
