#!/usr/bin/env bash
# Writes the media fuzzer's seeds (fuzz/seeds/media_fuzzer): tiny media
# files, each behind the byte that chooses its device type (0 AVIVideo,
# 1 MPEGVideo, 2 QTWVideo, 3 waveaudio, 4 Sequencer).  Needs ffmpeg.
#
#   bash make-media-seeds.sh
set -euo pipefail
out=$(dirname "$(readlink -f "$0")")/seeds/media_fuzzer
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
exact=(-hide_banner -loglevel error -y -fflags +bitexact -flags:v +bitexact -flags:a +bitexact -threads 1)
video="testsrc=size=16x16:rate=10:duration=0.3"
audio="sine=frequency=440:sample_rate=8000:duration=0.3"
ffmpeg "${exact[@]}" -f lavfi -i "$video" -f lavfi -i "$audio" -c:v mjpeg -q:v 20 -c:a pcm_u8 a.avi
ffmpeg "${exact[@]}" -f lavfi -i "testsrc=size=16x16:rate=25:duration=0.2" -c:v mpeg1video -f mpeg a.mpg
ffmpeg "${exact[@]}" -f lavfi -i "$video" -c:v mjpeg -q:v 20 a.mov
ffmpeg "${exact[@]}" -f lavfi -i "$audio" -c:a pcm_s16le a.wav
printf 'MThd\0\0\0\6\0\0\0\1\0\140MTrk\0\0\0\22\0\377\121\3\7\241\40\0\220\74\100\140\200\74\0\0\377\57\0' > a.mid
n=0
for f in a.avi a.mpg a.mov a.wav a.mid; do
    { printf "\\$(printf %o $n)"; cat "$f"; } > "$out/$f"
    n=$((n + 1))
done
