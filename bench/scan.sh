#!/usr/bin/env bash
# scan.sh - acquisition of a 300 dpi A4 colour page (2480 x 3507) from SANE's
# test backend: `orvo scan` (through ORVOSCAN and the TWAIN manager module,
# memory transfers) writing a PPM file against `scanimage` writing the same
# page as PNM, wall time, run alternately, medians and their ratio, and
# processor time, medians and their ratio; then the
# blank page scoring of such a page (bench/scan_blank_bench, when Google
# Benchmark is installed).  The backend is configured by bench/sane/.
#
#   bench/scan.sh               11 rounds (after one warm-up round)
#   ROUNDS=5 bench/scan.sh
#   ORVO=build/my-rel/orvo bench/scan.sh
set -euo pipefail
bench=scan
source "$(dirname "$(readlink -f "$0")")/common.sh"
orvo=${ORVO:-$orvo}
need scanimage

export SANE_CONFIG_DIR=$root/bench/sane ORVO_TWAIN_SOURCES=sane
# Each writes a new file: replacing the last round's file would time ext4's
# flush of a file renamed over another (orvo's files are written to a
# temporary name and renamed into place) against none for a truncated one.
ours="$orvo scan --source test:0 --mode color --resolution 300 --unit px --area 0,0,2480,3507 -o $out/o.ppm"
theirs="scanimage -d test:0 --mode Color --resolution 300 -l 0 -t 0 -x 210 -y 297 --format=pnm >$out/s.pnm"
compare "300 dpi A4 colour page from the test backend" "orvo=rm -f $out/o.ppm; $ours" "scanimage=rm -f $out/s.pnm; $theirs"

# Processor time (user and system, the backend's reader thread included),
# which a machine loaded by other work disturbs less than wall time.
cpu_ms() {  # FILE COMMAND: the median processor time of $rounds runs writing FILE, in ms
    local times="" round
    for round in $(seq "$rounds"); do
        rm -f "$1"
        times+="$(python3 -c '
import resource, subprocess, sys
subprocess.run(["bash", "-c", sys.argv[1]], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
used = resource.getrusage(resource.RUSAGE_CHILDREN)
print(int((used.ru_utime + used.ru_stime) * 1e6))' "$2") "
    done
    awk -v u="$(median_us "$times")" 'BEGIN{printf "%.1f", u / 1000}'
}
orvo_cpu=$(cpu_ms "$out/o.ppm" "$ours") scanimage_cpu=$(cpu_ms "$out/s.pnm" "$theirs")
echo "== processor time, medians of $rounds runs"
echo "   orvo      $orvo_cpu ms"
echo "   scanimage $scanimage_cpu ms"
awk -v a="$orvo_cpu" -v b="$scanimage_cpu" 'BEGIN{if (b > 0) printf "   orvo/scanimage %.2f\n", a / b}'
# The same pixels (the headers differ by scanimage's comment line).
cmp -s <(tail -c 26092080 "$out/o.ppm") <(tail -c 26092080 "$out/s.pnm") ||
    { echo "$bench: orvo's page differs from scanimage's" >&2; exit 1; }

blank=$(dirname "$orvo")/bench/scan_blank_bench
if [ -x "$blank" ]; then
    "$blank" --benchmark_min_time=0.5 2>/dev/null | grep -E '^(Benchmark|Blank)'
else
    echo "== blank scoring: $blank not built (Google Benchmark missing?)"
fi
