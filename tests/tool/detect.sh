#!/usr/bin/env bash
# `orvo detect` as a user drives it: the line per file, the exit codes, the
# open failures, --json, and the corpus pictures recognised by content.
#
#   bash detect.sh ORVO_BINARY CORPUS_DIR      (exit 77: skipped)
set -uo pipefail

orvo=$(readlink -f "${1:?usage: detect.sh ORVO_BINARY CORPUS_DIR}")
corpus=${2:+$(readlink -f "$2")}
samples=$(readlink -f "$(dirname "$0")/../../samples")
[ -x "$orvo" ] || { echo "detect.sh: $orvo is not executable"; exit 1; }
[ -f "$samples/gradient.bmp" ] || { echo "detect.sh: no samples in $samples"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" && ln -s "$samples" s && mkdir folder

# Inputs named for what they hold, whatever their content suggests.
printf 'GIF89a\001\000\001\000\000\000\000;' >picture.gif
printf 'RIFF\024\000\000\000RMIDdata\000\000\000\000\000\000\000\000' >song.rmi
printf '\377\330\377\341\000\010Exif\000\000\377\331' >exif.jpg
printf 'some header\377\330\377\333\000\002\377\300\000\002' >jpeg-inside.dat
: >empty
cp s/gradient.bmp ./-dash.bmp

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# name | exit status | stdout matches | stderr matches | arguments ('-': anything)
cases='
help            |0|^Usage: orvo detect           |^$                        |detect --help
help-short      |0|^Usage: orvo detect           |^$                        |detect -h
no-file         |2|^$                            |no FILE                   |detect
bad-option      |2|^$                            |invalid option .--bogus.  |detect --bogus s/gradient.bmp
bmp             |0|^s/gradient.bmp: 101 1 0$     |^$                        |detect s/gradient.bmp
gif-refused     |1|^picture.gif: -1 -1 2000$     |picture.gif: .*2000       |detect picture.gif
rmid-is-midi    |0|^song.rmi: 202 2 0$           |^$                        |detect song.rmi
jpeg-no-jfif    |0|^exif.jpg: 103 1 0$           |^$                        |detect exif.jpg
jpeg-inside     |0|^jpeg-inside.dat: 103 1 0$    |^$                        |detect jpeg-inside.dat
empty           |1|^empty: -1 -1 2001$           |empty: .*2001             |detect empty
missing-file    |1|^missing.bmp: -1 -1 2110$     |missing.bmp               |detect missing.bmp
missing-folder  |1|^nowhere/x.bmp: -1 -1 2112$   |nowhere/x.bmp             |detect nowhere/x.bmp
folder          |1|^folder: -1 -1 2120$          |folder                    |detect folder
one-bad-of-two  |1|^s/palette8.bmp: 101 1 0$     |empty                     |detect empty s/palette8.bmp
after-dashes    |0|^-dash.bmp: 101 1 0$          |^$                        |detect -- -dash.bmp
'
trim() { local s=$1; s=${s#"${s%%[! ]*}"}; echo "${s%"${s##*[! ]}"}"; }
matches() { # pattern file: '-' matches anything, '^$' only an empty file
    case $1 in
        -) true ;;
        '^$') [ ! -s "$2" ] ;;
        *) grep -qE -- "$1" "$2" ;;
    esac
}
while IFS='|' read -r name status out err args; do
    name=$(trim "$name"); [ -n "$name" ] || continue
    out=$(trim "$out"); err=$(trim "$err")
    read -r -a argv <<<"$args"
    "$orvo" "${argv[@]}" >stdout 2>stderr
    got=$?
    [ "$got" = "$status" ] || fail "$name: exit $got, expected $status"
    matches "$out" stdout || fail "$name: stdout lacks /$out/: $(head -c 300 stdout)"
    matches "$err" stderr || fail "$name: stderr lacks /$err/: $(head -c 300 stderr)"
done <<<"$cases"

# --json: an array of objects with exactly the four keys, one per file in order.
if command -v python3 >/dev/null; then
    "$orvo" detect --json s/gradient.bmp picture.gif missing.bmp >json 2>/dev/null
    [ $? = 1 ] || fail "detect --json: exit status"
    python3 - json <<'PY' || fail "detect --json: $(head -c 600 json)"
import json, sys
got = json.load(open(sys.argv[1]))
assert got == [
    {"file": "s/gradient.bmp", "format": 101, "kind": 1, "error": 0},
    {"file": "picture.gif", "format": -1, "kind": -1, "error": 2000},
    {"file": "missing.bmp", "format": -1, "kind": -1, "error": 2110},
], got
PY
    "$orvo" detect --json s/gradient.bmp | python3 -c 'import json,sys; assert len(json.load(sys.stdin)) == 1' ||
        fail "detect --json of one file is not an array of one"
else
    echo "skip: --json checks (no python3)"
fi

# The corpus: every good PNG and JPEG is recognised, in one run.
if [ -n "$corpus" ] && [ -d "$corpus" ]; then
    mapfile -t pictures < <(find "$corpus" -type f \( -name '*.png' -o -name '*.jpg' \) ! -name '*.ref.*' ! -path '*/bad/*' | sort)
    "$orvo" detect "${pictures[@]}" >corpus.out 2>corpus.err || fail "corpus: exit $?: $(head -c 300 corpus.err)"
    wrong=$(grep -vE '\.png: 106 1 0$|\.jpg: 103 1 0$' corpus.out)
    [ -z "$wrong" ] || fail "corpus: $(head -c 300 <<<"$wrong")"
    [ "$(wc -l <corpus.out)" = "${#pictures[@]}" ] || fail "corpus: not one line per file"
else
    echo "skip: corpus checks (no corpus at '${2:-}')"
fi

[ "$failures" = 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "all cases passed"
