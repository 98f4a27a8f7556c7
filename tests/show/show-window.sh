#!/usr/bin/env bash
# `orvo show` in a real window on a virtual X server, sound to SDL's dummy
# driver: a playlist of a picture (its #EXTINF duration overriding a long
# --delay), a sound and a movie plays each item to its end and exits 0 by
# itself, the picture visible in the window (read back with xwd); then keys
# pressed through the X server move to the next and previous item, quit,
# and pause a picture past its delay.
#
#   bash show-window.sh ORVO_BINARY      (exit 77: skipped)
set -uo pipefail
orvo=$(readlink -f "${1:?usage: show-window.sh ORVO_BINARY}")
here=$(dirname "$(readlink -f "$0")")
for tool in xvfb-run xwd xdotool convert; do
    command -v $tool > /dev/null || { echo "show-window.sh: $tool is not installed; skipped"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$here/../movie/make-fixtures.sh" "$work/media" > /dev/null || { echo "show-window.sh: no fixtures; skipped"; exit 77; }
cd "$work" || exit 1
"$orvo" play --info media/movie.avi > /dev/null 2>&1 || { echo "show-window.sh: no real drivers; skipped"; exit 77; }
# A picture of the movie fixtures' test pattern, and a playlist beside the media.
cp media/long-5.bmp media/picture.bmp
printf '#EXTM3U\n#EXTINF:1,a picture\npicture.bmp\ntone.wav\n#EXTINF:-1,a movie\nmovie.avi\n' > media/list.m3u

export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
export SDL_AUDIODRIVER=dummy
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    started=$(date +%s)
    "$0" show --delay 600 --size 320x240 media/list.m3u > show.out 2> show.err & shower=$!
    timeout 20 xdotool search --sync --name "^picture.bmp - orvo show$" > /dev/null || {
        echo "the window never came up on the picture"; cat show.err; kill $shower; exit 77; }
    sleep 0.3
    xwd -root -silent | convert xwd:- -crop 320x240+0+0 +repage -format "%k" info: > colours.txt
    [ "$(cat colours.txt)" -gt 1 ] || { echo "the window shows one colour"; kill $shower; exit 1; }
    for i in $(seq 300); do kill -0 $shower 2> /dev/null || break; sleep 0.1; done
    kill -0 $shower 2> /dev/null && { echo "the list never ended: $(tr "\n" " " < show.out)"; kill $shower; exit 1; }
    wait $shower || { echo "orvo show exited $?: $(cat show.err)"; exit 1; }
    expected="show media/picture.bmp show media/tone.wav show media/movie.avi end "
    [ "$(tr "\n" " " < show.out)" = "$expected" ] || { echo "the items were: $(tr "\n" " " < show.out)"; exit 1; }
    # The picture took its own second, not the delay: the whole list (1 s,
    # 1.5 s, 3 s) is over long before a 600-second picture would be.
    [ $(( $(date +%s) - started )) -lt 60 ] || { echo "the picture kept the --delay"; exit 1; }

    # Keys: Right to the next item, Left back, q quits.
    "$0" show --loop --delay 600 media/picture.bmp media/tone.wav > keys.out 2> keys.err & shower=$!
    timeout 20 xdotool search --sync --name "^picture.bmp - orvo show$" > /dev/null || {
        echo "the window never came up"; cat keys.err; kill $shower; exit 1; }
    xdotool mousemove 20 20 key Right
    timeout 10 xdotool search --sync --name "^tone.wav - orvo show$" > /dev/null || {
        echo "Right did not move on"; kill $shower; exit 1; }
    xdotool key Left
    timeout 10 xdotool search --sync --name "^picture.bmp - orvo show$" > /dev/null || {
        echo "Left did not move back"; kill $shower; exit 1; }
    xdotool key q
    for i in $(seq 50); do kill -0 $shower 2> /dev/null || break; sleep 0.1; done
    kill -0 $shower 2> /dev/null && { echo "q did not quit"; kill $shower; exit 1; }
    wait $shower || { echo "orvo show exited $?: $(cat keys.err)"; exit 1; }
    [ "$(tr "\n" " " < keys.out)" = "show media/picture.bmp show media/tone.wav show media/picture.bmp " ] || {
        echo "the items were: $(tr "\n" " " < keys.out)"; exit 1; }

    # p holds a picture past its delay, and p again lets it go.
    "$0" show --delay 1 media/picture.bmp media/tone.wav > pause.out 2> pause.err & shower=$!
    timeout 20 xdotool search --sync --name "^picture.bmp - orvo show$" > /dev/null || {
        echo "the window never came up"; cat pause.err; kill $shower; exit 1; }
    xdotool mousemove 20 20 key p
    sleep 2.5
    [ "$(tr "\n" " " < pause.out)" = "show media/picture.bmp " ] || {
        echo "p did not hold the picture: $(tr "\n" " " < pause.out)"; kill $shower; exit 1; }
    xdotool key p
    timeout 10 xdotool search --sync --name "^tone.wav - orvo show$" > /dev/null || {
        echo "p again did not let the picture go"; kill $shower; exit 1; }
    wait $shower || { echo "orvo show exited $?: $(cat pause.err)"; exit 1; }
' "$orvo"
status=$?
[ $status -eq 77 ] && { echo "show-window.sh: no display; skipped"; exit 77; }
[ $status -eq 0 ] && echo "show-window: all checks passed"
exit $status
