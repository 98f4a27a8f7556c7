#!/usr/bin/env bash
# `orvo host` as a user drives it: a script over the image view control,
# the JSON lines in the order things happen, exceptions as output, the
# virtual clock, snapshots of windowed and windowless controls, the
# property text, the screen depth, and the exit codes.
#
#   bash host.sh ORVO_BINARY CORPUS_DIR      (exit 77: skipped)
set -uo pipefail

orvo=$(readlink -f "${1:?usage: host.sh ORVO_BINARY CORPUS_DIR}")
samples=$(readlink -f "$(dirname "$0")/../../samples")
[ -x "$orvo" ] || { echo "host.sh: $orvo is not executable"; exit 1; }
[ -f "$samples/gradient.bmp" ] || { echo "host.sh: no samples in $samples"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
cp "$samples/gradient.bmp" "$samples/palette8.bmp" .

if echo 'create v ORVOVIEW.ImgViewCtrl.1' | "$orvo" host 2>&1 | grep -q "no control class is registered"; then
    echo "host.sh: this orvo has no image view control; skipped"
    exit 77
fi

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The output of a script, in order, exactly.
cat > basic.txt <<'EOF'
# the image view, its file and its zoom
create v ORVOVIEW.ImgViewCtrl.1 200x150
set v FileName "gradient.bmp"
get v ImageWidth
set v Zoom 0        # refused
set v Zoom 33
get v Zoom
get v Zoomed
call v SetMemHandle @palette8.bmp
get v ImageWidth
get v FileName
mode v design
get v ImageWidth
EOF
cat > basic.expected <<'EOF'
{"event":"v.ReadyStateChange","args":[1]}
{"event":"v.ReadyStateChange","args":[4]}
{"set":"v.FileName"}
{"get":"v.ImageWidth","value":150}
{"error":"v.Zoom","scode":"0x800A017C","description":"無効なプロパティ値です"}
{"set":"v.Zoom"}
{"get":"v.Zoom","value":33}
{"error":"v.Zoomed","scode":"0x80020006","description":"Unknown name"}
{"event":"v.ReadyStateChange","args":[1]}
{"event":"v.ReadyStateChange","args":[4]}
{"call":"v.SetMemHandle","value":true}
{"get":"v.ImageWidth","value":90}
{"get":"v.FileName","value":""}
{"error":"v.ImageWidth","scode":"0x800A018A","description":"Get not supported"}
EOF
"$orvo" host basic.txt > basic.out 2> basic.err
status=$?
[ $status -eq 0 ] || fail "basic script: exit $status: $(cat basic.err)"
cmp -s basic.out basic.expected || { fail "basic script output"; diff basic.expected basic.out; }
# The same script from standard input, named or not.
"$orvo" host - < basic.txt > stdin.out 2>&1 && cmp -s stdin.out basic.expected || fail "script from '-'"
"$orvo" host < basic.txt > stdin.out 2>&1 && cmp -s stdin.out basic.expected || fail "script from standard input"

# Pictures: a windowless control shows what a windowed one shows; an
# effect moves only as the virtual clock advances; an 8-bit screen shows
# the picture in fewer colours.
cat > pictures.txt <<'EOF'
create a ORVOVIEW.ImgViewCtrl.1 160x120
create b ORVOVIEW.ImgViewCtrl.1 160x120 windowless
set a FileName "gradient.bmp"
set b FileName "gradient.bmp"
snapshot a windowed.png
snapshot b windowless.png
set a Effect 1
set a FileName "palette8.bmp"
snapshot a effect-start.png
advance 10000
snapshot a effect-end.png
destroy a
screen depth 8
create c ORVOVIEW.ImgViewCtrl.1 160x120
set c FileName "gradient.bmp"
snapshot c depth8.png
EOF
"$orvo" host pictures.txt > pictures.out 2> pictures.err || fail "pictures script: $(cat pictures.err)"
for png in windowed windowless effect-start effect-end depth8; do
    [ "$(head -c 8 $png.png | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] || fail "$png.png is not a PNG"
done
[ "$(od -An -tu1 -j16 -N8 windowed.png | tr -s ' ')" = " 0 0 0 160 0 0 0 120" ] || fail "windowed.png is not 160x120"
cmp -s windowed.png windowless.png || fail "the windowless control shows another picture"
cmp -s effect-start.png effect-end.png && fail "the effect did not move with the clock"
cmp -s windowed.png depth8.png && fail "the 8-bit screen shows the 24-bit picture"

# The property text round trip.
cat > bag.txt <<'EOF'
create v ORVOVIEW.ImgViewCtrl.1
set v Zoom 250
save v zoom.bag
set v Zoom 50
load v zoom.bag
get v Zoom
EOF
"$orvo" host bag.txt > bag.out 2> bag.err || fail "bag script: $(cat bag.err)"
grep -q '^Zoom = i2 250$' zoom.bag || fail "saved text: $(cat zoom.bag)"
[ "$(tail -1 bag.out)" = '{"get":"v.Zoom","value":250}' ] || fail "loaded Zoom: $(tail -1 bag.out)"

# Lines that do not parse stop the script before anything runs (2), with
# their number; a control or file that cannot be had is a failure (1).
# name | exit status | stderr matches | script
cases='
unknown-command |2|line 2: unknown command .jump.    |create v ORVOVIEW.ImgViewCtrl.1\njump v
bad-value       |2|line 1: .4x. is not a value       |set v Zoom 4x
open-string     |2|line 1: unterminated string       |set v FileName "a.bmp
bad-size        |2|line 1: .20y. is not WxH          |create v ORVOVIEW.ImgViewCtrl.1 20y
bad-depth       |2|line 1: screen depth              |screen depth 12
no-class        |1|line 1: NO.Such.1                 |create v NO.Such.1
no-control      |1|line 1: no control named .w.      |get w Zoom
missing-block   |1|line 2: missing.bin               |create v ORVOVIEW.ImgViewCtrl.1\ncall v SetMemHandle @missing.bin
'
while IFS='|' read -r name expect pattern script; do
    name=$(echo $name)
    [ -n "$name" ] || continue
    pattern=$(echo $pattern)
    printf "${script# }\n" > case.txt
    "$orvo" host case.txt > case.out 2> case.err
    status=$?
    [ $status -eq "$expect" ] || fail "$name: exit $status, expected $expect"
    grep -q "$pattern" case.err || fail "$name: stderr '$(cat case.err)' lacks '$pattern'"
    [ "$expect" -ne 2 ] || [ ! -s case.out ] || fail "$name: ran before the bad line: $(cat case.out)"
done <<< "$cases"

if [ $failures -eq 0 ]; then
    echo "host: every case passed"
    exit 0
fi
exit 1
