#!/usr/bin/env bash
# GIF files through the command: `orvo info` reports what ImageMagick's
# identify reports for the first image (size, colour table size as colour
# mode, interlacing); reading pixels and writing GIF files are refused in
# words (there is no LZW codec) and leave no file behind.
#
#   bash gif.sh ORVO_BINARY CORPUS_DIR      (exit 77: skipped)
set -uo pipefail

orvo=$(readlink -f "${1:?usage: gif.sh ORVO_BINARY CORPUS_DIR}")
corpus=${2:+$(readlink -f "$2")}
samples=$(readlink -f "$(dirname "$0")/../../samples")
command -v identify >/dev/null || { echo "SKIP: ImageMagick identify is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# identify's colour table size as a colour mode.
mode_of_colours() {
    if [ "$1" -le 2 ]; then echo "bitmap (14)"
    elif [ "$1" -le 16 ]; then echo "16 colours (15)"
    else echo "256 colours (16)"; fi
}

convert "$samples/palette8.bmp" made.gif
convert "$samples/palette8.bmp" -interlace GIF interlaced.gif
files=(made.gif interlaced.gif)
if [ -d "$corpus" ]; then
    while IFS= read -r f; do files+=("$f"); done < <(find "$corpus" -name '*.gif' -not -path '*/bad/*' | sort)
else
    echo "note: corpus not found; only GIF files made here were checked"
fi
checked=0
for input in "${files[@]}"; do
    name=$(basename "$input")
    facts=$(identify -format '%w %h %[interlace]\n' "$input[0]" 2>/dev/null | head -1)
    colours=$(identify "$input[0]" 2>/dev/null | head -1 | grep -o ' [0-9]*c ' | tr -dc 0-9)
    [ -n "$facts" ] && [ -n "$colours" ] || continue  # identify cannot read it (too large for it)
    read -r width height interlace <<<"$facts"
    expected="image 1: $width x $height, colour mode $(mode_of_colours "$colours"), "
    [ "$interlace" = None ] && expected+="not interlaced" || expected+="interlaced"
    got=$("$orvo" info "$input" 2>&1 | grep 'image 1:' | sed 's/^ *//')
    [ "$got" = "$expected" ] || fail "$name: orvo info says '$got', identify '$expected'"
    checked=$((checked + 1))
done
[ "$checked" -ge 2 ] || fail "only $checked GIF files were compared"

# Pixels and writing: refused in words (no LZW coder), nothing written;
# decoding a GIF file exits 1, asking for a GIF output is a usage error.
"$orvo" decode made.gif -o out.bmp 2>err && fail "GIF pixels were decoded"
grep -q "made.gif: GIF images cannot be decoded: this system has no LZW decoder" err ||
    fail "decode: message: $(cat err)"
[ -e out.bmp ] && fail "a failed decode left its output"
for output in out.gif "- --to gif"; do
    # shellcheck disable=SC2086
    "$orvo" convert "$samples/palette8.bmp" $output >/dev/null 2>err
    [ $? = 2 ] || fail "convert to $output: not a usage error"
    grep -q "GIF files cannot be written: this system has no LZW coder" err ||
        fail "convert to $output: message: $(cat err)"
done
ls out.gif* >/dev/null 2>&1 && fail "a failed GIF write left a file"
"$orvo" convert --help | grep -E -- "--to FORMAT  " | grep -qi "gif" && fail "convert --help offers GIF output"
"$orvo" convert --help | grep -q "lzw" && fail "convert --help offers LZW compression"

# Files that are not GIF images: header and screen only, no image.
if [ -d "$corpus/pygif/bad" ]; then
    for input in "$corpus/pygif/bad/no-data.gif" "$corpus/pygif/bad/zero-width.gif"; do
        "$orvo" info "$input" >/dev/null 2>err && fail "$(basename "$input"): inquiry succeeded"
        grep -q "status 22" err || fail "$(basename "$input"): expected status 22, got: $(cat err)"
    done
fi

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "gif: $checked files compared with identify, all checks passed"
