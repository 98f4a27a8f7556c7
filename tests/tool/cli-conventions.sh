#!/usr/bin/env bash
# The conventions a shell user expects of `orvo`: command-line mistakes exit 2
# with what to do; files that cannot be opened or written are named with the
# system's reason; "-" is standard input and output everywhere; netpbm files
# in and out (pipelines with ImageMagick where installed); many files into a
# folder with --jobs.
#
#   bash cli-conventions.sh ORVO_BINARY CORPUS_DIR      (exit 77: skipped)
set -uo pipefail

orvo=$(readlink -f "${1:?usage: cli-conventions.sh ORVO_BINARY CORPUS_DIR}")
samples=$(readlink -f "$(dirname "$0")/../../samples")
[ -x "$orvo" ] || { echo "cli-conventions.sh: $orvo is not executable"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" && cp "$samples/gradient.bmp" rgb.bmp && cp "$samples/palette8.bmp" pal.bmp || exit 1

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
have() { command -v "$1" >/dev/null; }

# Small netpbm files made here: 3 x 2 pictures in every form.
printf 'P1\n# a comment\n3 2\n1 0 1\n0 1 0\n' > plain.pbm
printf 'P4\n3 2\n\240\100' > binary.pbm
printf 'P2\n3 2\n15\n0 5 10\n15 0 7\n' > plain.pgm
printf 'P5\n3 2\n255\n\000\125\252\377\000\167' > binary.pgm
printf 'P3\n3 2\n255\n255 0 0  0 255 0  0 0 255\n9 8 7  0 0 0  255 255 255\n' > plain.ppm
printf 'P6\n3 2\n255\n\377\000\000\000\377\000\000\000\377\011\010\007\000\000\000\377\377\377' > binary.ppm
printf 'P6\n3 2\n65535\n\377\001\000\000\000\000\000\000\377\377\000\000\000\000\000\000\377\377\011\000\010\000\007\000\000\000\000\000\000\000\377\377\377\377\377\377' > deep.ppm
echo "just some text" > notes.txt
mkdir folder out
"$orvo" pages book.tif append rgb.bmp pal.bmp rgb.bmp || fail "cannot make book.tif"

# --- Mistakes of the command line, and files that cannot be used -------------
# name | exit | stderr matches | arguments
cases='
gif-output-rgb   |2|GIF files cannot be written: this system has no LZW coder|convert rgb.bmp out/x.gif
gif-to-decode    |2|no LZW coder                                   |decode rgb.bmp -o - --to gif
quality-high     |2|--quality .256. is not a number from -16 to 255|convert rgb.bmp out/x.jpg --quality 256
quality-low      |2|from -16 to 255                                |convert rgb.bmp out/x.jpg --quality -17
quality-not-jpeg |2|--quality applies to JPEG                      |convert rgb.bmp out/x.png --quality 5
packbits-bmp     |2|--compression packbits does not apply to BMP   |convert rgb.bmp out/x.bmp --compression packbits
packbits-png     |2|--compression packbits does not apply to PNG   |convert rgb.bmp out/x.png --compression packbits
lzw-tiff         |2|no LZW coder                                   |convert rgb.bmp out/x.tif --compression lzw
g4-rgb           |2|g4 codes 1-bit \(bitmap\) pictures, and this one is RGB|convert rgb.bmp out/x.tif --compression g4
pages-bmp        |2|rgb.bmp: --pages applies to TIFF files         |convert rgb.bmp out/x.bmp --pages 2:1
pages-past-end   |2|book.tif: no page 4: the file holds 3 images   |convert book.tif out/x.bmp --pages 3:2
interlaced-tiff  |2|--interlaced applies to PNG                    |convert rgb.bmp out/x.tif --interlaced
delete-past-end  |2|book.tif: no page 9: the file holds 3 images   |pages book.tif delete --at 9
replace-past-end |2|no page 4: the file holds 3 images             |pages book.tif replace --at 3 rgb.bmp pal.bmp
pages-not-tiff   |2|rgb.bmp: not a TIFF file                       |pages rgb.bmp append pal.bmp
process-packbits |2|--compression does not apply to PNG            |process invert rgb.bmp out/x.png --compression packbits
jobs-alone       |2|--jobs and --progress go with -d               |convert rgb.bmp out/x.png --jobs 2
jobs-zero        |2|--jobs .0.                                     |convert rgb.bmp -d out --to png --jobs 0
batch-no-to      |2|--to                                           |convert rgb.bmp pal.bmp -d out
batch-stdin      |2|standard input has no name                     |convert - -d out --to png
batch-same-name  |2|both be written to .out/rgb.png.               |convert rgb.bmp folder/../rgb.bmp -d out --to png
batch-not-folder |2|-d .rgb.bmp.: Not a directory                  |convert pal.bmp -d rgb.bmp --to png
text-input       |1|notes.txt: not a supported format              |convert notes.txt out/x.png
text-decode      |1|notes.txt: not a supported format              |decode notes.txt -o out/x.bmp
missing-input    |1|nothing.bmp: cannot open: No such file or directory|convert nothing.bmp out/x.png
folder-input     |1|folder: cannot open: Is a directory            |convert folder out/x.png
folder-process   |1|folder: cannot open: Is a directory            |process invert folder out/x.png
missing-pages    |1|nothing.bmp: cannot open: No such file or directory|pages book.tif append nothing.bmp
missing-folder   |1|out/no/x.png: .*No such file or directory      |convert rgb.bmp out/no/x.png
under-a-file     |1|rgb.bmp/x.png: .*Not a directory               |convert rgb.bmp rgb.bmp/x.png
under-a-file-pr  |1|rgb.bmp/x.tif: .*Not a directory               |process invert rgb.bmp rgb.bmp/x.tif
under-a-file-pg  |1|rgb.bmp/x.tif: .*Not a directory               |pages rgb.bmp/x.tif append pal.bmp
under-a-file-de  |1|rgb.bmp/x.ppm: .*Not a directory               |decode rgb.bmp -o rgb.bmp/x.ppm
proc-output      |1|/proc/x.png: .*No such file or directory       |convert rgb.bmp /proc/x.png
truncated-ppm    |1|short.ppm: PPM file: truncated                 |convert short.ppm out/x.png
huge-ppm         |1|huge.ppm: PPM file: width and height           |convert huge.ppm out/x.png
limit-ppm        |1|binary.ppm: PPM file: more than 5 pixels       |--max-pixels 5 decode binary.ppm -o out/x.bmp
maxval-ppm       |1|over.pgm: PGM file: plain sample 1 is not a number from 0 to 15|decode over.pgm -o out/x.bmp
'
printf 'P6\n3 2\n255\n\377\000\000' > short.ppm
printf 'P6\n99999999 99999999\n255\n' > huge.ppm
printf 'P2\n2 1\n15\n3 16\n' > over.pgm
trim() { local s=$1; s=${s#"${s%%[! ]*}"}; echo "${s%"${s##*[! ]}"}"; }
while IFS='|' read -r name status err args; do
    name=$(trim "$name"); [ -n "$name" ] || continue
    err=$(trim "$err")
    read -r -a argv <<<"$args"
    "$orvo" "${argv[@]}" >/dev/null 2>stderr
    got=$?
    [ "$got" = "$status" ] || fail "$name: exit $got, expected $status: $(head -c 300 stderr)"
    grep -qE -- "$err" stderr || fail "$name: stderr lacks /$err/: $(head -c 300 stderr)"
done <<<"$cases"
[ -z "$(ls -A out)" ] || fail "refused commands left files: $(ls -A out)"

# LZW-compressed TIFF pages: inquired, and refused in words when decoded.
if have tiffcp; then
    "$orvo" convert rgb.bmp plain.tif && tiffcp -c lzw plain.tif lzw.tif || fail "cannot make lzw.tif"
    "$orvo" info lzw.tif | grep -q "compression LZW" || fail "info on an LZW page"
    for command in "decode lzw.tif -o out/x.bmp" "convert lzw.tif out/x.png" "process invert lzw.tif out/x.png"; do
        # shellcheck disable=SC2086
        "$orvo" $command 2>err
        [ $? = 1 ] || fail "$command: not exit 1"
        grep -q "lzw.tif: LZW-compressed TIFF pages cannot be decoded: this system has no LZW decoder" err ||
            fail "$command: message: $(cat err)"
    done
fi

# Help that explains what is refused and what --quality means.
"$orvo" convert --help >help
grep -q "no LZW coder" help || fail "convert --help does not say GIF and LZW are refused"
grep -q "larger is finer" help || fail "convert --help does not explain --quality"
"$orvo" process invert --help | grep -q -- "--to FORMAT" || fail "process help lacks --to"
"$orvo" decode --help | grep -q -- "--to FORMAT" || fail "decode help lacks --to"
for q in -16 0 1 255; do
    "$orvo" convert rgb.bmp "q$q.jpg" --quality "$q" || fail "--quality $q refused"
done

# An output that cannot be written: a read-only mount, where one can be made.
if unshare -m true 2>/dev/null; then
    mkdir ro
    unshare -m bash -c "mount --bind ro ro && mount -o remount,ro,bind ro && \
        '$orvo' convert rgb.bmp ro/x.png 2>err-ro; echo \$? >status-ro" 2>/dev/null
    if [ -s status-ro ] && grep -q "Read-only file system" err-ro; then
        [ "$(cat status-ro)" = 1 ] || fail "read-only output: exit $(cat status-ro)"
        grep -q "^orvo: ro/x.png: " err-ro || fail "read-only output: file not named: $(cat err-ro)"
    else
        echo "cli-conventions.sh: note: no read-only mount here"
    fi
fi

# A full disk is named as such by convert, process and pages.
full=$work/full
mkdir "$full"
if unshare -m true 2>/dev/null; then
    TMPDIR=$full unshare -m bash -c "mount -t tmpfs -o size=24k tmpfs '$full' && cd '$work' && \
        { '$orvo' convert rgb.bmp full/a.tif 2>err-convert; echo \$? >status-convert; \
          '$orvo' process invert rgb.bmp full/b.tif 2>err-process; echo \$? >status-process; \
          '$orvo' pages full/c.tif append rgb.bmp 2>err-pages; echo \$? >status-pages; \
          ls -A full >left; \
          '$orvo' convert rgb.bmp -d full --to tif 2>err-batch; echo \$? >status-batch; }" 2>/dev/null
    if [ -s status-convert ]; then
        for what in convert process pages batch; do
            [ "$(cat status-$what)" = 1 ] || fail "disk full, $what: exit $(cat status-$what)"
            grep -q "No space left on device" err-$what || fail "disk full, $what: message: $(cat err-$what)"
        done
        [ ! -s left ] || fail "disk full: left behind: $(cat left)"
    else
        echo "cli-conventions.sh: note: cannot mount a small tmpfs; the full disk was not tried"
    fi
fi

# --- "-" for every input and output ------------------------------------------
"$orvo" convert rgb.bmp ref.png || fail "convert to PNG"
"$orvo" convert rgb.bmp - --to png >std.png && cmp -s std.png ref.png || fail "convert - --to png"
[ -e ./- ] && fail "convert made a file named '-'"
"$orvo" decode rgb.bmp -o - --to png >dec.png && cmp -s dec.png ref.png || fail "decode -o - --to png"
"$orvo" process invert rgb.bmp - --to png >inv.png && "$orvo" info inv.png | grep -q "PNG" ||
    fail "process - --to png"
"$orvo" process invert rgb.bmp inv.bmp && "$orvo" process invert - twice.bmp <inv.bmp &&
    "$orvo" convert twice.bmp twice.png && cmp -s twice.png ref.png || fail "process from standard input"
"$orvo" decode - -o stdin.png <rgb.bmp && cmp -s stdin.png ref.png || fail "decode from standard input"
"$orvo" pages piped.tif append - <rgb.bmp && "$orvo" info piped.tif | grep -q "150 x 100" ||
    fail "pages from standard input"
# pages - is a filter: a TIFF file in (none when empty), the edited one out.
"$orvo" pages - append rgb.bmp pal.bmp </dev/null >filtered.tif && "$orvo" pages - insert --at 1 binary.ppm \
    <filtered.tif | "$orvo" pages - delete --at 3 >filtered2.tif || fail "pages - as a filter"
"$orvo" info filtered2.tif | tr '\n' ' ' | grep -q "2 images .*image 1: 3 x 2.*image 2: 150 x 100" ||
    fail "pages - as a filter: $("$orvo" info filtered2.tif)"
"$orvo" pages - delete --at 9 <filtered2.tif >/dev/null 2>err
[ $? = 2 ] && grep -q "standard input: no page 9: the file holds 2 images" err || fail "pages - past the end: $(cat err)"
"$orvo" pages - append pal.bmp <rgb.bmp >/dev/null 2>err
[ $? = 2 ] && grep -q "standard input: not a TIFF file" err || fail "pages - of a BMP: $(cat err)"

# --- Netpbm in and out ---------------------------------------------------------
# Every form reads to the same picture as its binary twin.
for kind in pbm pgm ppm; do
    "$orvo" decode "binary.$kind" -o "b-$kind.bmp" || fail "binary $kind not read"
    "$orvo" decode "plain.$kind" -o "p-$kind.bmp" || fail "plain $kind not read"
done
cmp -s b-pbm.bmp p-pbm.bmp || fail "plain and binary PBM differ"
cmp -s b-ppm.bmp p-ppm.bmp || fail "plain and binary PPM differ"
"$orvo" decode deep.ppm -o deep.bmp && cmp -s deep.bmp b-ppm.bmp || fail "maxval 65535 not reduced to its high byte"
"$orvo" decode plain.pgm -o - --to pgm | tail -c 6 | od -An -tu1 | tr -s ' ' >levels
[ "$(cat levels)" = " 0 85 170 255 0 119" ] || fail "maxval 15 not scaled: $(cat levels)"
# Written forms read back to the same picture; each kind in its own form.
for kind in pbm pgm ppm; do
    "$orvo" convert "binary.$kind" "back.$kind" && cmp -s "back.$kind" "binary.$kind" ||
        fail "$kind does not round-trip byte for byte"
done
# Rows of every width from 1 to 21 pixels, which the byte shuffles take four
# pixels at a time, read and written the same with and without them.
for width in $(seq 1 21); do
    { printf 'P6\n%d 3\n255\n' "$width"; head -c $((width * 9)) /dev/urandom; } >wide.ppm
    "$orvo" decode wide.ppm -o wide.bmp && "$orvo" convert wide.bmp back.ppm && cmp -s back.ppm wide.ppm ||
        fail "PPM of width $width does not round-trip"
    ORVO_FORCE_SCALAR=1 "$orvo" decode wide.ppm -o wide-plain.bmp && cmp -s wide.bmp wide-plain.bmp ||
        fail "PPM of width $width reads differently without the byte shuffles"
done
"$orvo" convert binary.pbm - --to pnm | head -c 2 | grep -q P4 || fail "pnm of a bitmap is not PBM"
"$orvo" convert binary.pgm - --to pnm | head -c 2 | grep -q P5 || fail "pnm of grey levels is not PGM"
"$orvo" convert rgb.bmp - --to pbm | head -c 2 | grep -q P4 || fail "--to pbm is not PBM"
"$orvo" convert rgb.bmp - --to pgm | head -c 2 | grep -q P5 || fail "--to pgm is not PGM"
"$orvo" convert pal.bmp pal.ppm && "$orvo" convert pal.ppm pal.png && "$orvo" convert pal.bmp pal-ref.png ||
    fail "palette picture through PPM"
"$orvo" info plain.ppm | grep -q "3 x 2" || fail "info on a PPM file"
if have convert; then
    pixels() { convert "$1" -depth 8 rgb:- 2>/dev/null | md5sum; }
    convert rgb.bmp ppm:- | "$orvo" convert - piped.tif || fail "ppm pipe into orvo"
    [ "$(pixels piped.tif)" = "$(pixels rgb.bmp)" ] || fail "ppm pipe: pixels differ"
    "$orvo" convert piped.tif - --to ppm | convert ppm:- from-orvo.png || fail "ppm pipe out of orvo"
    [ "$(pixels from-orvo.png)" = "$(pixels rgb.bmp)" ] || fail "ppm out: pixels differ"
    [ "$(pixels pal.png)" = "$(pixels pal-ref.png)" ] || fail "palette through PPM: pixels differ"
    for f in plain.pbm plain.pgm plain.ppm; do
        "$orvo" convert "$f" "$f.png" && [ "$(pixels "$f.png")" = "$(pixels "$f")" ] ||
            fail "$f: orvo and ImageMagick read different pixels"
    done
else
    echo "cli-conventions.sh: note: ImageMagick is not installed; netpbm pipelines not compared"
fi

# --- Many files into a folder ----------------------------------------------------
mkdir one two
"$orvo" convert rgb.bmp pal.bmp binary.ppm nothing.bmp -d one --to tif 2>err-one
[ $? = 1 ] || fail "batch with a missing file: not exit 1"
grep -q "nothing.bmp: cannot open" err-one || fail "batch: the failed file is not named: $(cat err-one)"
ls one | tr '\n' ' ' >listed
[ "$(cat listed)" = "binary.tif pal.tif rgb.tif " ] || fail "batch outputs: $(cat listed)"
"$orvo" convert rgb.bmp pal.bmp binary.ppm -d two --to tif --jobs 2 --progress 2>err-two ||
    fail "batch with --jobs 2 failed: $(cat err-two)"
for f in rgb pal binary; do cmp -s "one/$f.tif" "two/$f.tif" || fail "--jobs 2 wrote another $f.tif"; done
grep -q "3 of 3 files done, 0 failed" err-two || fail "--progress: no plain progress line: $(cat err-two)"
grep -q $'\r' err-two && fail "--progress rewrote its line outside a terminal"
"$orvo" process gray rgb.bmp pal.bmp -d two --to pgm --jobs 2 || fail "process into a folder"
head -c 2 two/rgb.pgm | grep -q P5 && head -c 2 two/pal.pgm | grep -q P5 || fail "process -d: outputs"

[ "$failures" = 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "cli-conventions: all passed"
