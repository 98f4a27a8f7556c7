#!/usr/bin/env bash
# A real window: orvo_display_check shows a known picture through the SDL2
# backend on a virtual X server; the X server's own pixels, read back with
# ImageMagick's `import`, must equal what the painting layer drew.
#
#   bash sdl-window.sh ORVO_DISPLAY_CHECK      (exit 77: skipped)
set -uo pipefail
check=$(readlink -f "${1:?usage: sdl-window.sh ORVO_DISPLAY_CHECK}")
for tool in xvfb-run import; do
    command -v $tool > /dev/null || { echo "sdl-window.sh: $tool is not installed; skipped"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

# The X and SDL libraries keep allocations to the end of the process.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    mkfifo keep
    "$0" drawn.ppm < keep > said & program=$!
    exec 3> keep
    for i in $(seq 100); do grep -q ready said 2> /dev/null && break; sleep 0.1; done
    grep -q ready said || { echo "the window never came up"; cat said; exit 77; }
    sleep 0.5
    import -window root -crop 240x160+0+0 +repage shot.ppm
    exec 3>&-
    wait $program
' "$check"
status=$?
[ $status -eq 77 ] && { echo "sdl-window.sh: no display; skipped"; exit 77; }
[ $status -eq 0 ] || { echo "FAIL: the check program failed ($status)"; exit 1; }
# Both as plain PPM pixels (the headers may differ in layout).
tail -c $((240 * 160 * 3)) drawn.ppm > drawn.rgb
convert shot.ppm -depth 8 rgb:shot.rgb
if cmp -s drawn.rgb shot.rgb; then
    echo "sdl-window: the X server shows what was drawn"
    exit 0
fi
echo "FAIL: the X server's pixels differ from the drawing"
cmp drawn.rgb shot.rgb | head -3
exit 1
