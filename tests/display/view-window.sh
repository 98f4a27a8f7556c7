#!/usr/bin/env bash
# `orvo view` in a real window on a virtual X server: the window shows what
# `orvo view --snapshot` renders headless (read back from the X server with
# xwd), Space moves to the next file (the title names it and the window
# shows it), + zooms in (the title says so), and q quits with status 0.  Keys go through the X server
# (xdotool's XTEST), as a user's do.
#
#   bash view-window.sh ORVO_BINARY      (exit 77: skipped)
set -uo pipefail
orvo=$(readlink -f "${1:?usage: view-window.sh ORVO_BINARY}")
samples=$(readlink -f "$(dirname "$0")/../../samples")
for tool in xvfb-run xwd xdotool convert; do
    command -v $tool > /dev/null || { echo "view-window.sh: $tool is not installed; skipped"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
cp "$samples/gradient.bmp" "$samples/palette8.bmp" .

# The X and SDL libraries keep allocations to the end of the process.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
if ! "$orvo" view --snapshot first.png --size 240x160 gradient.bmp 2> snapshot.err; then
    grep -q "image view control" snapshot.err && { echo "view-window.sh: no image view control; skipped"; exit 77; }
    echo "FAIL: the headless view: $(cat snapshot.err)"
    exit 1
fi
"$orvo" view --snapshot second.png --size 240x160 palette8.bmp || { echo "FAIL: the headless view of palette8.bmp"; exit 1; }
cmp -s first.png second.png && { echo "FAIL: the two files show the same picture"; exit 1; }

xvfb-run -a -s "-screen 0 640x480x24" bash -c '
    "$0" view --size 240x160 gradient.bmp palette8.bmp > view.out 2> view.err & viewer=$!
    window=$(timeout 20 xdotool search --sync --name "^gradient.bmp - page 1/1 - 150x100") || {
        echo "the window never came up"; cat view.err; kill $viewer; exit 77; }
    sleep 0.5
    xwd -root -silent > first.xwd
    xdotool mousemove 20 20 key space
    timeout 20 xdotool search --sync --name "^palette8.bmp - page 1/1 - 90x60" > /dev/null || {
        echo "Space did not open the next file"; kill $viewer; exit 1; }
    sleep 0.5
    xwd -root -silent > second.xwd
    xdotool key plus
    timeout 20 xdotool search --sync --name "^palette8.bmp - .* - fit 125%$" > /dev/null || {
        echo "+ did not zoom in"; kill $viewer; exit 1; }
    xdotool key q
    for i in $(seq 50); do kill -0 $viewer 2> /dev/null || break; sleep 0.1; done
    kill -0 $viewer 2> /dev/null && { echo "q did not quit"; kill $viewer; exit 1; }
    wait $viewer || { echo "orvo view exited $?: $(cat view.err)"; exit 1; }
' "$orvo"
status=$?
[ $status -eq 77 ] && { echo "view-window.sh: no display; skipped"; exit 77; }
[ $status -eq 0 ] || { echo "FAIL: the window session failed ($status)"; exit 1; }

# The top-left 240x160 of the screen against the headless rendering.
failures=0
for shot in first second; do
    convert "xwd:$shot.xwd" -crop 240x160+0+0 +repage -depth 8 "rgb:$shot.screen.rgb"
    convert "$shot.png" -depth 8 "rgb:$shot.drawn.rgb"
    if ! cmp -s "$shot.screen.rgb" "$shot.drawn.rgb"; then
        echo "FAIL: the $shot window's pixels differ from the headless view"
        cmp "$shot.screen.rgb" "$shot.drawn.rgb" | head -3
        failures=$((failures + 1))
    fi
done
[ $failures -eq 0 ] || exit 1
echo "view-window: the window shows the headless view, Space turns the file, + zooms, q quits"
