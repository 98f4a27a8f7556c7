#!/usr/bin/env bash
# movie.sh - what `orvo play` costs against FFmpeg's own tools, in a release
# build, on media made here with the ffmpeg command (a 640x480 25 fps movie
# of ten seconds with 44.1 kHz stereo sound, once as MJPEG with PCM in AVI,
# once as MPEG-1 with MP2 in an MPEG program stream; its frames carry a red
# square in the middle) and a three-minute General MIDI song written by
# movie/make-song.py:
#
#   play     CPU time (user + system) of `orvo play FILE` in a window on a
#            virtual X server, sound to SDL's dummy driver, from its start
#            to the end of play at 1x, against `ffmpeg -i FILE -f null -`
#            decoding the same ten seconds (goal: at most 1.5x);
#   info     `orvo play --info FILE` against `ffprobe FILE`, wall time
#            (goal: at most 1.2x);
#   first    from starting `orvo play movie.avi` to the first window update
#            showing the movie, noted by a preloaded wrapper of SDL's window
#            update (movie/first_present.c) (goal: within 300 ms);
#   to-wav   `orvo play --to-wav` of the three-minute song, wall and CPU
#            time (goal: under 1/50 of its length, 3.6 s).
#
#   bench/movie.sh                11 rounds (3 for the ten-second plays)
#   ROUNDS=5 PLAY_ROUNDS=1 bench/movie.sh
#   ORVO=build/my-rel/orvo bench/movie.sh
set -euo pipefail
bench=movie
source "$(dirname "$(readlink -f "$0")")/common.sh"
need ffmpeg ffprobe xvfb-run python3 cc sdl2-config
play_rounds=${PLAY_ROUNDS:-3}

boxed="testsrc2=s=640x480:r=25:d=10,drawbox=x=280:y=200:w=80:h=80:color=red@1:t=fill"
tone="sine=frequency=440:sample_rate=44100:duration=10"
quiet=(-hide_banner -loglevel error -nostdin -y)
ffmpeg "${quiet[@]}" -f lavfi -i "$boxed" -f lavfi -i "$tone" -ac 2 -c:v mjpeg -q:v 3 -pix_fmt yuvj420p \
    -c:a pcm_s16le "$out/movie.avi"
ffmpeg "${quiet[@]}" -f lavfi -i "$boxed" -f lavfi -i "$tone" -ac 2 -c:v mpeg1video -b:v 3M -c:a mp2 -b:a 192k \
    -f mpeg "$out/movie.mpg"
python3 bench/movie/make-song.py "$out/song.mid" 180
# shellcheck disable=SC2046
cc -O2 -shared -fPIC -o "$out/first_present.so" bench/movie/first_present.c $(sdl2-config --cflags) -ldl

export SDL_AUDIODRIVER=dummy
virtual_x() { xvfb-run -a -s "-screen 0 1024x768x24" "$@"; }

for f in movie.avi movie.mpg; do
    echo "== play $f at 1x in a window: CPU time against ffmpeg's decode ($play_rounds rounds)"
    virtual_x python3 bench/movie/play_cpu.py cpu "$play_rounds" "$out/$f" "$orvo"
done

for f in movie.avi movie.mpg; do
    compare "info $f" "orvo=$orvo play --info $out/$f" "ffprobe=ffprobe -hide_banner $out/$f"
done

echo "== first frame of movie.avi from a cold start ($rounds rounds)"
virtual_x python3 bench/movie/play_cpu.py first "$rounds" "$out/movie.avi" "$out/first_present.so" "$orvo"

echo "== to-wav of a three-minute MIDI song ($rounds rounds)"
python3 bench/movie/play_cpu.py render "$rounds" "$out/song.mid" 180 "$out/song.wav" "$orvo"
