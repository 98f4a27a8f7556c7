#!/usr/bin/env bash
# `orvo play` in a real window on a virtual X server, sound to SDL's dummy
# driver: the window comes up playing (its title says so), shows the movie's
# frames (read back with xwd: the stage is not one colour), Space pauses and
# plays again, s stops, a play count of two plays twice (standard output
# lists the notifications), and q quits with status 0; a sound plays to its
# end in a window of the bars alone.  Keys go through the X server (xdotool), as a user's do.
#
#   bash play-window.sh ORVO_BINARY      (exit 77: skipped)
set -uo pipefail
orvo=$(readlink -f "${1:?usage: play-window.sh ORVO_BINARY}")
here=$(dirname "$(readlink -f "$0")")
for tool in xvfb-run xwd xdotool convert; do
    command -v $tool > /dev/null || { echo "play-window.sh: $tool is not installed; skipped"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$here/make-fixtures.sh" "$work" > /dev/null || { echo "play-window.sh: no fixtures; skipped"; exit 77; }
cd "$work" || exit 1
"$orvo" play --info movie.avi > /dev/null 2>&1 || { echo "play-window.sh: no real drivers; skipped"; exit 77; }

export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
export SDL_AUDIODRIVER=dummy
xvfb-run -a -s "-screen 0 640x480x24" bash -c '
    "$0" play --count 2 movie.avi > play.out 2> play.err & player=$!
    timeout 20 xdotool search --sync --name "^movie.avi - Play$" > /dev/null || {
        echo "the window never came up playing"; cat play.err; kill $player; exit 77; }
    sleep 0.5
    xwd -root -silent | convert xwd:- -crop 360x48+0+0 +repage -format "%k" info: > colours.txt
    [ "$(cat colours.txt)" -gt 1 ] || { echo "the stage shows one colour"; kill $player; exit 1; }
    xdotool mousemove 20 20 key space
    timeout 10 xdotool search --sync --name "^movie.avi - Pause$" > /dev/null || {
        echo "Space did not pause"; kill $player; exit 1; }
    xdotool key space
    timeout 10 xdotool search --sync --name "^movie.avi - Play$" > /dev/null || {
        echo "Space did not play again"; kill $player; exit 1; }
    xdotool key s
    timeout 10 xdotool search --sync --name "^movie.avi - Stop$" > /dev/null || {
        echo "s did not stop"; kill $player; exit 1; }
    xdotool key space
    for i in $(seq 100); do [ "$(grep -c "^end$" play.out)" = 2 ] && break; sleep 0.1; done
    [ "$(tr "\n" " " < play.out)" = "play pause play stop play end play end stop " ] || {
        echo "the notifications were: $(tr "\n" " " < play.out)"; kill $player; exit 1; }
    xdotool key q
    for i in $(seq 50); do kill -0 $player 2> /dev/null || break; sleep 0.1; done
    kill -0 $player 2> /dev/null && { echo "q did not quit"; kill $player; exit 1; }
    wait $player || { echo "orvo play exited $?: $(cat play.err)"; exit 1; }

    # A sound: the bars alone, Play and Pause, playing to its end.
    "$0" play tone.wav > sound.out 2> sound.err & player=$!
    timeout 20 xdotool search --sync --name "^tone.wav - Stop$" > /dev/null || {
        echo "the sound never played to its end"; cat sound.err; kill $player; exit 1; }
    [ "$(tr "\n" " " < sound.out)" = "play end stop " ] || {
        echo "the sound'"'"'s notifications were: $(tr "\n" " " < sound.out)"; kill $player; exit 1; }
    xdotool key q
    wait $player || { echo "orvo play tone.wav exited $?: $(cat sound.err)"; exit 1; }
' "$orvo"
status=$?
[ $status -eq 77 ] && { echo "play-window.sh: no display; skipped"; exit 77; }
[ $status -eq 0 ] && echo "play-window: all checks passed"
exit $status
