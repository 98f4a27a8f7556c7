#!/usr/bin/env bash
# The image edit control driven from an `orvo host` script, as any host
# drives it: load a file, edit it, a refused edit with its code, the band's
# event, save to a file and to a block, the saved files read back.
#
#   bash edit-host.sh ORVO_BINARY CORPUS_DIR      (exit 77: skipped)
set -uo pipefail

orvo=$(readlink -f "${1:?usage: edit-host.sh ORVO_BINARY CORPUS_DIR}")
samples=$(readlink -f "$(dirname "$0")/../../samples")
[ -x "$orvo" ] || { echo "edit-host.sh: $orvo is not executable"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
cp "$samples/gradient.bmp" .
if echo 'create e ORVOEDIT.ImgEdit.1' | "$orvo" host 2>&1 | grep -q "no control class is registered"; then
    echo "edit-host.sh: no image edit control; skipped"
    exit 77
fi

cat > script.txt <<'SCRIPT'
create e ORVOEDIT.ImgEdit.1 200x150
set e InputFileName "gradient.bmp"
call e Load
call e Rotate 0
call e GetErrorCode
call e Rotate 1
get e ImageWidth
call e ChangeColorDepth 9
set e SaveMediaFormat 103
call e Save "turned.jpg"
call e SetRubberBand 0 0 20 30
set e SaveMediaFormat 106
call e GetMemHandle > block.png
SCRIPT
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
"$orvo" host script.txt > out.json 2> err.txt || { echo "FAIL: orvo host: $(cat err.txt)"; exit 1; }

failures=0
expect() { grep -qF -- "$1" out.json || { echo "FAIL: no $1 in: $(cat out.json)"; failures=$((failures + 1)); }; }
expect '{"call":"e.Load","value":true}'
expect '{"call":"e.Rotate","value":false}'
expect '{"call":"e.GetErrorCode","value":1001}'
expect '{"get":"e.ImageWidth","value":100}'
expect '{"call":"e.Save","value":true}'
expect '{"event":"e.NotifyDraggedRect","args":[0,0,20,30]}'
expect '{"call":"e.GetMemHandle","value":true'
"$orvo" info turned.jpg | grep -q "image 1: 100 x 150, colour mode greyscale" ||
    { echo "FAIL: turned.jpg: $("$orvo" info turned.jpg 2>&1)"; failures=$((failures + 1)); }
"$orvo" info block.png | grep -q "image 1: 100 x 150" ||
    { echo "FAIL: block.png: $("$orvo" info block.png 2>&1)"; failures=$((failures + 1)); }
[ $failures -eq 0 ] || exit 1
echo "edit-host: the edit control loads, edits, refuses, reports its band and saves from a script"
