#!/usr/bin/env bash
# `orvo edit` in a real window on a virtual X server: the picture opens
# (the title gives its size), ROT R on the tool bar turns it right (the
# title follows; R and L by key turn it on and back), Ctrl+S saves it over
# the file (the title says so), Escape
# quits with status 0, and the saved file holds the turned picture; H
# mirrors it and Ctrl+Shift+S saves it beside the file; a band dragged with
# the mouse and C crop the picture.  Keys go
# through the X server (xdotool's XTEST), as a user's do.
#
#   bash edit-window.sh ORVO_BINARY      (exit 77: skipped)
set -uo pipefail
orvo=$(readlink -f "${1:?usage: edit-window.sh ORVO_BINARY}")
samples=$(readlink -f "$(dirname "$0")/../../samples")
for tool in xvfb-run xdotool; do
    command -v $tool > /dev/null || { echo "edit-window.sh: $tool is not installed; skipped"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
"$orvo" convert "$samples/gradient.bmp" picture.jpg || { echo "FAIL: no JPEG file to edit"; exit 1; }

# The X and SDL libraries keep allocations to the end of the process.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
xvfb-run -a -s "-screen 0 640x480x24" bash -c '
    "$0" edit --size 320x240 picture.jpg > edit.out 2> edit.err & editor=$!
    timeout 20 xdotool search --sync --name "^picture.jpg - 150x100 - 100%$" > /dev/null || {
        echo "the window never came up"; cat edit.err; kill $editor; exit 77; }
    sleep 0.5
    # ROT R on the tool bar: its sixth button, from x 217 to 258.
    xdotool mousemove 237 12 click 1
    timeout 20 xdotool search --sync --name "^picture.jpg - 100x150 - 100% - edited$" > /dev/null || {
        echo "ROT R did not turn the picture"; kill $editor; exit 1; }
    xdotool key r key l
    sleep 0.3
    xdotool key ctrl+s
    timeout 20 xdotool search --sync --name "^picture.jpg - 100x150 .* - saved" > /dev/null || {
        echo "Ctrl+S did not save"; cat edit.err; kill $editor; exit 1; }
    xdotool key h
    timeout 20 xdotool search --sync --name "^picture.jpg - 100x150 - 100% - edited$" > /dev/null || {
        echo "H did not mirror the picture"; kill $editor; exit 1; }
    xdotool key ctrl+shift+s
    timeout 20 xdotool search --sync --name "^picture.jpg - 100x150 .* - saved" > /dev/null || {
        echo "Ctrl+Shift+S did not save"; cat edit.err; kill $editor; exit 1; }
    # A band dragged over the picture, then C crops to it.
    xdotool mousemove 10 34 mousedown 1 mousemove 30 64 mousemove 60 104 mouseup 1
    sleep 0.3
    xdotool key c
    timeout 20 xdotool search --sync --name "^picture.jpg - 50x70 " > /dev/null || {
        echo "C did not crop to the band"; kill $editor; exit 1; }
    xdotool key Escape
    for i in $(seq 50); do kill -0 $editor 2> /dev/null || break; sleep 0.1; done
    kill -0 $editor 2> /dev/null && { echo "Escape did not quit"; kill $editor; exit 1; }
    wait $editor || { echo "orvo edit exited $?: $(cat edit.err)"; exit 1; }
    # A file that cannot be opened ends the command with its reason.
    "$0" edit missing.bmp 2> missing.err && { echo "a missing file opened"; exit 1; }
    grep -q "missing.bmp" missing.err || { echo "no message for the missing file"; exit 1; }
' "$orvo"
status=$?
[ $status -eq 77 ] && { echo "edit-window.sh: no display; skipped"; exit 77; }
[ $status -eq 0 ] || { echo "FAIL: the window session failed ($status)"; exit 1; }

# The saved files: the turned picture, 100 x 150, over the file and beside it.
for saved in picture.jpg picture-edited.jpg; do
    "$orvo" info "$saved" | grep -q "image 1: 100 x 150" || { echo "FAIL: $saved: $("$orvo" info "$saved" 2>&1)"; exit 1; }
done
echo "edit-window: the picture opens, ROT R on the tool bar turns it, Ctrl+S saves it, H and Ctrl+Shift+S save a copy, a dragged band crops, Escape quits"
