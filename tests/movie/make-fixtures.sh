#!/usr/bin/env bash
# Writes the media fixtures of the movie tests into DIR, with the values an
# independent tool gives for each (ffprobe for the FFmpeg media, mido for
# the MIDI song) in DIR/expected.txt as "file key value" lines.  Video
# frames carry their own number: frame N has luminance 8·N (5·N in the MPEG
# file), so a test can tell which frame it was given.  Needs the ffmpeg and
# ffprobe commands; exits 77 without them.
#
# Test processes running at once may ask for the same DIR: they take turns
# under a lock on DIR.lock, the first makes the files in a folder of its own
# and moves it to DIR in one rename, and the others find DIR made by this
# same script and keep it, so a DIR a test is reading is never replaced.
#
#   bash make-fixtures.sh DIR
set -euo pipefail
dir=${1:?usage: make-fixtures.sh DIR}
command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null || exit 77
mkdir -p "$(dirname "$dir")"
dir=$(cd "$(dirname "$dir")" && pwd)/$(basename "$dir")
stamp=$(cksum < "$0")
exec 9>"$dir.lock"
flock 9
[ -f "$dir/expected.txt" ] && [ "$(cat "$dir/made-by" 2>/dev/null)" = "$stamp" ] && exit 0
work=$(mktemp -d "$dir.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
exact=(-hide_banner -loglevel error -y -fflags +bitexact -flags:v +bitexact -flags:a +bitexact -threads 1)
numbered() { echo "nullsrc=s=64x48:r=$1:d=$2,format=gray,geq=lum='N*$3',format=yuv420p"; }

ffmpeg "${exact[@]}" -f lavfi -i "sine=frequency=440:sample_rate=22050:duration=1.5" -ac 2 -c:a pcm_s16le tone.wav
ffmpeg "${exact[@]}" -f lavfi -i "$(numbered 10 3 8)" -f lavfi -i "sine=frequency=300:sample_rate=11025:duration=3" \
    -c:v mjpeg -q:v 2 -c:a pcm_u8 -ac 1 movie.avi
ffmpeg "${exact[@]}" -f lavfi -i "$(numbered 10 3 8)" -f lavfi -i "sine=frequency=300:sample_rate=22050:duration=3" \
    -c:v mjpeg -q:v 2 -c:a pcm_s16be -ac 2 movie.mov
ffmpeg "${exact[@]}" -f lavfi -i "$(numbered 25 1.6 5)" -f lavfi -i "sine=frequency=300:sample_rate=44100:duration=1.6" \
    -c:v mpeg1video -q:v 2 -g 12 -bf 2 -c:a mp2 -f mpeg movie.mpg

# A longer MPEG file whose key frames a seek can start from, and some of
# its frames as ffmpeg decodes them (24-bit BMP files, rows bottom-up).
ffmpeg "${exact[@]}" -f lavfi -i "testsrc=s=160x120:r=25:d=40" -c:v mpeg1video -q:v 4 -g 15 -bf 2 -f mpeg long.mpg
for n in 5 480 481 700 999; do
    ffmpeg "${exact[@]}" -i long.mpg -vf "select=eq(n\,$n)" -frames:v 1 -pix_fmt bgr24 "long-$n.bmp"
done

# A song of 480 ticks a quarter: 120 bpm, then 60 bpm from tick 960; a note
# from 0 to 1920 on a piano, ending at tick 1920 (three seconds).
python3 - <<'PY'
import struct
def var(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, 0x80 | (n & 0x7F))
        n >>= 7
    return bytes(out)
tempo = var(0) + b'\xff\x51\x03' + (500000).to_bytes(3, 'big') + var(960) + b'\xff\x51\x03' + (1000000).to_bytes(3, 'big') + var(0) + b'\xff\x2f\x00'
notes = var(0) + b'\xc0\x00' + var(0) + b'\x90\x3c\x60' + var(1920) + b'\x80\x3c\x40' + var(0) + b'\xff\x2f\x00'
song = b'MThd' + struct.pack('>IHHH', 6, 1, 2, 480)
for track in (tempo, notes):
    song += b'MTrk' + struct.pack('>I', len(track)) + track
open('song.mid', 'wb').write(song)
PY

{
    for f in movie.avi movie.mov movie.mpg; do
        ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames,width,height \
            -of default=nw=1 "$f" | sed "s/^/$f /; s/=/ /"
    done
    for f in tone.wav movie.avi movie.mov movie.mpg; do
        ffprobe -v error -select_streams a:0 -show_entries stream=channels,sample_rate,bits_per_sample \
            -of default=nw=1 "$f" | sed "s/^/$f /; s/=/ /"
    done
    ffprobe -v error -show_entries format=duration -of default=nw=1 tone.wav | sed "s/^/tone.wav /; s/=/ /"
    # The system's Python has Debian's mido where another Python may not.
    for py in /usr/bin/python3 python3; do
        if "$py" -c 'import mido' 2>/dev/null; then
            "$py" -c 'import mido; print("song.mid length", mido.MidiFile("song.mid").length)'
            break
        fi
    done
} > expected.txt
echo "$stamp" > made-by

rm -rf "$dir"
mv -T "$work" "$dir"
