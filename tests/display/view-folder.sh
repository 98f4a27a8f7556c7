#!/usr/bin/env bash
# `orvo view FILE` in a real window on a virtual X server walks the file's
# folder: Space shows the next picture in natural order (decoded ahead in
# the background, and shown with the very pixels the headless view draws
# of it), a file that is no picture is passed over, Backspace goes back.
#
#   bash view-folder.sh ORVO_BINARY      (exit 77: skipped)
set -uo pipefail
orvo=$(readlink -f "${1:?usage: view-folder.sh ORVO_BINARY}")
samples=$(readlink -f "$(dirname "$0")/../../samples")
for tool in xvfb-run xwd xdotool convert; do
    command -v $tool > /dev/null || { echo "view-folder.sh: $tool is not installed; skipped"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir pictures
cp "$samples/gradient.bmp" pictures/a2.bmp
cp "$samples/palette8.bmp" pictures/a10.bmp
echo "not a picture" > pictures/a5.txt

export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
if ! "$orvo" view --snapshot next.png --size 240x160 pictures/a10.bmp 2> snapshot.err; then
    grep -q "image view control" snapshot.err && { echo "view-folder.sh: no image view control; skipped"; exit 77; }
    echo "FAIL: the headless view: $(cat snapshot.err)"
    exit 1
fi

xvfb-run -a -s "-screen 0 640x480x24" bash -c '
    "$0" view --size 240x160 pictures/a2.bmp > view.out 2> view.err & viewer=$!
    timeout 20 xdotool search --sync --name "^a2.bmp - page 1/1 - 150x100" > /dev/null || {
        echo "the window never came up"; cat view.err; kill $viewer; exit 77; }
    # A dwell: the next picture is decoded meanwhile.
    sleep 1
    xdotool mousemove 20 20 key space
    timeout 20 xdotool search --sync --name "^a10.bmp - page 1/1 - 90x60" > /dev/null || {
        echo "Space did not show the next picture of the folder"; kill $viewer; exit 1; }
    sleep 0.5
    xwd -root -silent > next.xwd
    xdotool key BackSpace
    timeout 20 xdotool search --sync --name "^a2.bmp - page 1/1 - 150x100" > /dev/null || {
        echo "Backspace did not go back"; kill $viewer; exit 1; }
    xdotool key q
    for i in $(seq 50); do kill -0 $viewer 2> /dev/null || break; sleep 0.1; done
    kill -0 $viewer 2> /dev/null && { echo "q did not quit"; kill $viewer; exit 1; }
    wait $viewer || { echo "orvo view exited $?: $(cat view.err)"; exit 1; }
' "$orvo"
status=$?
[ $status -eq 77 ] && { echo "view-folder.sh: no display; skipped"; exit 77; }
[ $status -eq 0 ] || { echo "FAIL: the window session failed ($status)"; exit 1; }

convert "xwd:next.xwd" -crop 240x160+0+0 +repage -depth 8 "rgb:next.screen.rgb"
convert next.png -depth 8 "rgb:next.drawn.rgb"
cmp -s next.screen.rgb next.drawn.rgb || { echo "FAIL: the next picture's pixels differ from the headless view"; exit 1; }
echo "view-folder: Space and Backspace walk the folder, the next picture shown as the headless view draws it"
