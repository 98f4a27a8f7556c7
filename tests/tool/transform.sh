#!/usr/bin/env bash
# orvo transform: lossless turns, flips and crops of JPEG files as a user
# runs them.  Each turn of an MCU-aligned 4:2:0 file decodes (djpeg) to
# jpegtran's pixels; a file whose edges are partial MCUs is refused with a
# message naming --trim and --exact and exit status 1, --trim then
# gives jpegtran -trim's pixels and --exact keeps the turned size; '-' reads standard input and writes
# standard output; a damaged file leaves the output as it was; wrong
# command lines exit 2.
#
#   bash transform.sh ORVO_BINARY CORPUS_DIR      (exit 77: skipped)
set -uo pipefail

orvo=$(readlink -f "${1:?usage: transform.sh ORVO_BINARY CORPUS_DIR}")
for tool in jpegtran djpeg cjpeg convert; do
    command -v $tool >/dev/null || { echo "transform.sh: $tool missing (libjpeg-turbo-progs, imagemagick)"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
same_pixels() { cmp -s <(djpeg -pnm "$1") <(djpeg -pnm "$2"); }

convert -size 64x48 gradient:navy-orange -swirl 90 aligned.ppm || exit 1
convert -size 70x50 gradient:teal-pink -swirl 120 partial.ppm || exit 1
cjpeg -sample 2x2 -outfile aligned.jpg aligned.ppm
cjpeg -sample 2x2 -outfile partial.jpg partial.ppm

while IFS=: read -r ours theirs; do
    "$orvo" transform aligned.jpg out.jpg $ours || { fail "transform $ours exited $?"; continue; }
    jpegtran $theirs -outfile ref.jpg aligned.jpg
    same_pixels out.jpg ref.jpg || fail "$ours: pixels differ from jpegtran $theirs"
done <<'OPS'
--rotate 90:-rotate 90
--rotate 180:-rotate 180
--rotate 270:-rotate 270
--flip h:-flip horizontal
--flip v:-flip vertical
--transpose:-transpose
--transverse:-transverse
--crop 30x20+17+9:-crop 30x20+17+9
OPS

# Partial edges: refused, then trimmed.
echo keep >out.jpg
"$orvo" transform partial.jpg out.jpg --rotate 90 2>err.txt
status=$?
[ $status -eq 1 ] || fail "partial edges: exit $status, not 1"
grep -q -- "--trim" err.txt && grep -q -- "--exact" err.txt || fail "partial edges: message names neither option: $(cat err.txt)"
[ "$(cat out.jpg)" = keep ] || fail "partial edges: the output was touched"
"$orvo" transform partial.jpg out.jpg --rotate 90 --exact || fail "--exact exited $?"
[ "$(djpeg -pnm out.jpg | sed -n 2p)" = "50 70" ] || fail "--exact: not the turned size 50 x 70"
"$orvo" transform partial.jpg out.jpg --rotate 90 --trim || fail "--trim exited $?"
jpegtran -rotate 90 -trim -outfile ref.jpg partial.jpg
same_pixels out.jpg ref.jpg || fail "--trim: pixels differ from jpegtran -trim"

# Standard input and output.
"$orvo" transform - - --flip h <aligned.jpg >piped.jpg || fail "transform - - exited $?"
jpegtran -flip horizontal -outfile ref.jpg aligned.jpg
same_pixels piped.jpg ref.jpg || fail "piped: pixels differ from jpegtran"

# A damaged file: refused, the output left as it was.
head -c 400 aligned.jpg >cut.jpg
echo keep >out.jpg
"$orvo" transform cut.jpg out.jpg --rotate 180 2>err.txt && fail "a cut file was transformed"
[ "$(cat out.jpg)" = keep ] || fail "a cut file: the output was touched"
grep -q "status 8" err.txt || fail "a cut file: $(cat err.txt)"

# Wrong command lines.
for args in "aligned.jpg out.jpg" "aligned.jpg out.jpg --rotate 45" "aligned.jpg out.jpg --flip x" \
            "aligned.jpg out.jpg --rotate 90 --flip h" "aligned.jpg out.jpg --crop 10x10" "aligned.jpg --rotate 90"; do
    "$orvo" transform $args 2>/dev/null
    status=$?
    [ $status -eq 2 ] || fail "'transform $args' exited $status, not 2"
done

[ $failures -eq 0 ] && echo "transform.sh: all passed"
exit $((failures > 0))
