#!/usr/bin/env bash
# `orvo play` as a user runs it without a window: --info against ffprobe and
# mido (the fixture script's expected values), --to-wav lengths for a
# movie's sound, a WAVE file and a MIDI song, and bad input ending in an
# error, not a crash.  Skips without the ffmpeg command or the player module's
# real drivers.
#
#   bash play.sh ORVO_BINARY CORPUS_DIR      (exit 77: skipped)
set -uo pipefail

orvo=$(readlink -f "${1:?usage: play.sh ORVO_BINARY CORPUS_DIR}")
here=$(dirname "$(readlink -f "$0")")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$here/../movie/make-fixtures.sh" "$work" || { echo "play.sh: no fixtures (ffmpeg missing)"; exit 77; }
cd "$work" || exit 1
"$orvo" play --info tone.wav > /dev/null 2>&1 || { echo "play.sh: the player has no real drivers"; exit 77; }

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expected() { awk -v f="$1" -v k="$2" '$1 == f && $2 == k { print $3 }' expected.txt; }
field() { awk -F': ' -v k="$2" '$1 == k { print $2 }' <<< "$1"; }
duration() { ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$1"; }

for f in movie.avi movie.mov movie.mpg; do
    info=$("$orvo" play --info "$f") || fail "$f: --info failed"
    [ "$(field "$info" frames)" = "$(expected $f nb_read_frames)" ] || fail "$f: frames $(field "$info" frames)"
    [ "$(field "$info" width)" = "$(expected $f width)" ] || fail "$f: width"
    [ "$(field "$info" height)" = "$(expected $f height)" ] || fail "$f: height"
done
info=$("$orvo" play --info movie.avi)
for k in channels:channels samples-per-second:sample_rate bits-per-sample:bits_per_sample; do
    [ "$(field "$info" "${k%%:*}")" = "$(expected movie.avi "${k##*:}")" ] || fail "movie.avi: ${k%%:*}"
done
[ "$(field "$info" format)" = 301 ] || fail "movie.avi: format"
[ "$(field "$("$orvo" play --info movie.mov)" format)" = 303 ] || fail "movie.mov is not found by its atoms"
info=$("$orvo" play --info tone.wav)
[ "$(field "$info" length-ms)" = 1500 ] || fail "tone.wav: length"
[ "$(field "$info" channels)" = "$(expected tone.wav channels)" ] || fail "tone.wav: channels"
[ "$(field "$info" samples-per-second)" = "$(expected tone.wav sample_rate)" ] || fail "tone.wav: rate"
info=$("$orvo" play --info song.mid)
mido=$(expected song.mid length)
[ -z "$mido" ] || [ "$(field "$info" length-ms)" = "$(awk -v s="$mido" 'BEGIN { printf "%d", s * 1000 + 0.5 }')" ] ||
    fail "song.mid: length $(field "$info" length-ms), mido $mido"

"$orvo" play --to-wav song.wav song.mid || fail "song.mid: --to-wav"
[ "$(duration song.wav)" = 3.000000 ] || fail "song.wav lasts $(duration song.wav)"
"$orvo" play --to-wav part.wav --unit frames --from 10 --to 20 --speed 2 --count 3 movie.avi || fail "movie.avi: --to-wav"
# Three plays of half a second, each rounded to whole samples.
awk -v d="$(duration part.wav)" 'BEGIN { exit !(d > 1.499 && d < 1.501) }' || fail "part.wav lasts $(duration part.wav)"
"$orvo" play --to-wav tone-copy.wav tone.wav || fail "tone.wav: --to-wav"
cmp -s <(ffmpeg -v error -i tone.wav -f s16le -) <(ffmpeg -v error -i tone-copy.wav -f s16le -) || fail "tone.wav's copy differs"

# Bad input: unknown formats, cut-off files, wrong ranges, wrong options.
echo "just text" > notes.txt
head -c 300 movie.avi > cut.avi
head -c 20 song.mid > cut.mid
for f in notes.txt cut.avi cut.mid missing.wav; do
    "$orvo" play --info "$f" > /dev/null 2>&1; status=$?
    [ $status = 1 ] || fail "$f: --info exits $status"
done
"$orvo" play --to-wav x.wav --from 5000 tone.wav 2> /dev/null; [ $? = 1 ] || fail "a range past the end"
"$orvo" play --speed 2.5 tone.wav 2> /dev/null; [ $? = 2 ] || fail "--speed 2.5 is no usage error"
"$orvo" play --unit seconds tone.wav 2> /dev/null; [ $? = 2 ] || fail "--unit seconds is no usage error"
"$orvo" play --to-wav x.wav --soundfont missing.sf2 song.mid 2> /dev/null; [ $? = 1 ] || fail "a missing sound font"
[ ! -e x.wav ] || fail "a failed render left x.wav"

[ $failures = 0 ] && echo "play: all checks passed"
exit $((failures > 0))
