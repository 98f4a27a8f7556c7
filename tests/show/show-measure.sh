#!/usr/bin/env bash
# `orvo show --measure`, headless (no display needed): a folder plays in
# natural name order, a playlist's entries against its own folder, media
# after pictures, each item once and "end" last; a missing item is reported
# and skipped (exit 1); a loop in which nothing can be shown ends; wrong
# command lines exit 2.
#
#   bash show-measure.sh ORVO_BINARY SAMPLES_DIR      (exit 77: skipped)
set -uo pipefail
orvo=$(readlink -f "${1:?usage: show-measure.sh ORVO_BINARY SAMPLES_DIR}")
samples=$(readlink -f "${2:?usage: show-measure.sh ORVO_BINARY SAMPLES_DIR}")
here=$(dirname "$(readlink -f "$0")")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
fail() { echo "show-measure: $*"; exit 1; }
items() { grep -o '^show [^ ]*\|^end$' "$1" | tr '\n' ' '; }

picture=$(ls "$samples"/*.bmp | head -1)
mkdir -p folder lists/sub
for name in 10 2 1; do cp "$picture" "folder/$name.bmp"; done
cp "$picture" lists/sub/a.bmp
printf '#EXTM3U\n#EXTINF:0.05,first\nsub/a.bmp\n%s\n' "$work/folder/1.bmp" > lists/list.m3u

"$orvo" show --measure --delay 0.05 folder lists/list.m3u > out.txt 2> err.txt || fail "exit $?: $(cat err.txt)"
[ "$(items out.txt)" = "show folder/1.bmp show folder/2.bmp show folder/10.bmp show lists/sub/a.bmp show $work/folder/1.bmp end " ] ||
    fail "the items were: $(cat out.txt) / $(cat err.txt)"
grep -q 'load-ms [0-9]' out.txt || fail "no load-ms: $(cat out.txt)"

# A missing file is reported and skipped; the status says so.
"$orvo" show --measure --delay 0.05 folder/1.bmp missing.bmp folder/2.bmp > out.txt 2> err.txt
status=$?
[ $status -eq 1 ] || fail "a missing item gave status $status"
grep -q 'missing.bmp' err.txt || fail "the missing item was not reported: $(cat err.txt)"
[ "$(items out.txt)" = "show folder/1.bmp show missing.bmp show folder/2.bmp end " ] || fail "the items were: $(items out.txt)"

# A loop over nothing that can be shown ends.
timeout 20 "$orvo" show --measure --loop nothing.bmp also-nothing.bmp > /dev/null 2>&1
[ $? -eq 1 ] || fail "a loop over missing items did not end with status 1"

# Wrong command lines.
"$orvo" show > /dev/null 2>&1; [ $? -eq 2 ] || fail "no item did not give status 2"
"$orvo" show --delay soon folder > /dev/null 2>&1; [ $? -eq 2 ] || fail "a bad --delay did not give status 2"

# Media after a picture, when the movie tests' fixtures can be made.
if bash "$here/../movie/make-fixtures.sh" "$work/media" > /dev/null 2>&1 &&
    "$orvo" play --info media/tone.wav > /dev/null 2>&1; then
    SDL_AUDIODRIVER=dummy "$orvo" show --measure --delay 0 folder/1.bmp media/tone.wav media/movie.avi > out.txt 2> err.txt ||
        fail "media: exit $?: $(cat err.txt)"
    [ "$(items out.txt)" = "show folder/1.bmp show media/tone.wav show media/movie.avi end " ] ||
        fail "the media were: $(items out.txt)"
fi
echo "show-measure: all checks passed"
