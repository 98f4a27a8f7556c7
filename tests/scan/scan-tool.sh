#!/usr/bin/env bash
# `orvo scan` against SANE's test backend, configured by this folder's sane/
# (two devices, the colour pattern, a feeder that runs empty after 10 pages;
# sane-jammed/, sane-cover/ and sane-nodocs/ report a jam, an open cover and
# no documents on every read),
# and against scripted sources: listing, a feeder run into one TIFF file,
# numbered files, pixels equal to scanimage's, PDF files, blank pages, a
# source's insistent dialog, and the failures.
#
#   bash scan-tool.sh ORVO_BINARY      (exit 77: skipped)
set -uo pipefail

orvo=$(readlink -f "${1:?usage: scan-tool.sh ORVO_BINARY}")
here=$(readlink -f "$(dirname "$0")")
"$orvo" scan --help >/dev/null 2>&1 || { echo "SKIP: orvo has no scan command"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
export SANE_CONFIG_DIR="$here/sane" ORVO_TWAIN_SOURCES=sane
# What SANE allocates and never frees is not the command's (sanitized builds).
printf 'leak:libsane.so\nleak:start_thread\n' >lsan.supp
export LSAN_OPTIONS="suppressions=$work/lsan.supp:fast_unwind_on_malloc=0"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# The command's last line on standard error (a sanitized build's leak
# report, when there is one, comes after it).
endLine() { grep '^orvo' err | tail -1; }
# The samples of a PNM file, its header left out.
samples() {
    python3 - "$1" <<'EOF'
import sys, hashlib
data = open(sys.argv[1], 'rb').read()
fields, at = [], 2
while len(fields) < (2 if data[1:2] == b'4' else 3):
    while data[at:at + 1].isspace() or data[at:at + 1] == b'#':
        if data[at:at + 1] == b'#':
            at = data.index(b'\n', at)
        at += 1
    start = at
    while data[at:at + 1].isdigit():
        at += 1
    fields.append(int(data[start:at]))
samples = bytearray(data[at + 1:])
if data[1:2] == b'4' and fields[0] % 8:
    # Bits past the width are padding, whatever their value.
    row, mask = (fields[0] + 7) // 8, (0xFF << (8 - fields[0] % 8)) & 0xFF
    for y in range(fields[1]):
        samples[y * row + row - 1] &= mask
print(data[1:2].decode(), fields[0], fields[1], hashlib.md5(samples).hexdigest())
EOF
}

# The scanners.
[ "$("$orvo" scan --list 2>err)" = "$(printf 'test:0\ntest:1')" ] || fail "--list: $(cat err)"

# A feeder run into one TIFF file: every page, a progress line for each.
"$orvo" scan --feeder --mode gray --resolution 50 --area 0,0,2,2 -o pages.tif 2>err || fail "feeder run: $(cat err)"
[ "$(grep -c '^orvo scan: page [0-9]*: 100 x 100, gray$' err)" = 10 ] || fail "feeder run: progress lines: $(cat err)"
[ "$(endLine)" = "orvo scan: the feeder is empty after 10 pages" ] || fail "feeder run: its end: $(endLine)"
"$orvo" info pages.tif >info 2>&1 || fail "info of the feeder run: $(cat info)"
grep -q 'TIFF (format 4), 10 images' info || fail "the feeder run's TIFF: $(head -1 info)"

# Numbered files, as many as asked for.
"$orvo" scan --feeder --count 3 --mode lineart -r 40 --area 0,0,1,1 -o 'page%d.pbm' 2>err || fail "numbered: $(cat err)"
[ -f page1.pbm ] && [ -f page3.pbm ] && [ ! -e page4.pbm ] || fail "numbered: $(ls)"
[ "$(endLine)" = "orvo scan: 3 pages, as asked" ] || fail "numbered: its end: $(endLine)"
# More pages asked for than the feeder holds: those it holds are written.
"$orvo" scan --feeder --count 12 --mode lineart -r 40 --area 0,0,1,1 -o short.tif 2>err
[ $? = 1 ] && [ "$(endLine)" = "orvo scan: the feeder is empty after 10 pages; 12 were asked for" ] &&
    "$orvo" info short.tif 2>&1 | grep -q 'TIFF (format 4), 10 images' || fail "count beyond the feeder: $(endLine)"

# The pages of one TIFF file are the pages of numbered files.
ORVO_TWAIN_SOURCES="scripted:pages=4,size=1x1" "$orvo" scan --feeder -m gray -r 75 -o joined.tif 2>err ||
    fail "joined pages: $(cat err)"
ORVO_TWAIN_SOURCES="scripted:pages=4,size=1x1" "$orvo" scan --feeder -m gray -r 75 -o 'apart%d.pgm' 2>err ||
    fail "pages apart: $(cat err)"
for page in 1 4; do
    "$orvo" convert --pages "$page:1" joined.tif "joined$page.pgm" 2>err &&
        [ "$(samples "joined$page.pgm")" = "$(samples "apart$page.pgm")" ] || fail "page $page of the TIFF file: $(cat err)"
done

# How a feeder run ends, in words, with the pages taken before its end
# written whole and the exit status 1.
ended() {  # SOURCES OUT LAST-LINE IMAGES
    ORVO_TWAIN_SOURCES="$1" timeout 60 "$orvo" scan --feeder -m lineart -r 50 -o "$2" 2>err
    local status=$?
    [ $status = 1 ] && [ "$(endLine)" = "$3" ] || { fail "$1: exit $status, $(endLine)"; return; }
    if [ "$4" = 0 ]; then
        [ ! -e "$2" ] || fail "$1: $2 was written without pages"
    else
        "$orvo" info "$2" 2>&1 | grep -Eq "TIFF \(format 4\), $4 images?$" || fail "$1: $("$orvo" info "$2" 2>&1 | head -1)"
    fi
}
ended "scripted:pages=5,size=1x1,jam=3" jam.tif "orvo scan: paper jam on page 3; 2 pages written" 2
ended "scripted:pages=5,size=1x1,double=2" double.tif "orvo scan: two sheets fed at once on page 2; 1 page written" 1
ended "scripted:pages=5,size=1x1,cover=4" cover.tif "orvo scan: the cover is open; 3 pages written" 3
ended "scripted:feeder=1,size=1x1" empty.tif "orvo scan: the feeder is empty; no page was scanned" 0
# SANE's jam, open cover and missing documents, reported by the test
# backend's reads.
for case in "jammed:paper jam on page 1; 0 pages written" "cover:the cover is open; 0 pages written" \
    "nodocs:the feeder is empty; no page was scanned"; do
    SANE_CONFIG_DIR="$here/sane-${case%%:*}" timeout 60 "$orvo" scan --feeder -r 50 --area 0,0,1,1 -o sane.tif 2>err
    [ $? = 1 ] && [ "$(endLine)" = "orvo scan: ${case#*:}" ] && [ ! -e sane.tif ] || fail "SANE's ${case%%:*}: $(endLine)"
done

# A long feeder run holds one page at a time: its peak memory is that of a
# short run, for a multi-page TIFF and a PDF file alike (2 MB pages; the
# sanitizers' quarantine would keep freed pages, so it is off).
peak() {  # PAGES OUT: the peak resident size of the run, in KiB
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=0" \
        ORVO_TWAIN_SOURCES="scripted:pages=$1,size=8.5x11" python3 -c '
import resource, subprocess, sys
done = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss if done.returncode == 0 else -1)
' "$orvo" scan --feeder -m gray -r 150 -o "$2"
}
for out in long.tif long.pdf; do
    short=$(peak 2 "$out") long=$(peak 16 "$out")
    # 1275 x 1650 grey pages: 2,054 KiB each.
    [ "$short" -gt 0 ] && [ "$long" -gt 0 ] && [ $((long - short)) -lt 4108 ] ||
        fail "$out: 16 pages peak at $long KiB, 2 pages at $short KiB"
done

# The pixels scanimage gives with the same options.
for mode in color:Color:8:ppm gray:Gray:8:pgm lineart:Gray:1:pbm; do
    IFS=: read -r ours theirs depth extension <<<"$mode"
    "$orvo" scan --source test:1 --mode "$ours" -r 75 --area 1,2,4,5 --unit cm -o "ours.$extension" 2>err ||
        { fail "$ours: $(cat err)"; continue; }
    scanimage -d test:1 --format=pnm --mode "$theirs" --depth "$depth" --resolution 75 -l 10 -t 20 -x 30 -y 30 \
        >"theirs.$extension" 2>/dev/null || { echo "SKIP: scanimage failed"; continue; }
    [ "$(samples "ours.$extension")" = "$(samples "theirs.$extension")" ] ||
        fail "$ours: our pixels differ from scanimage's: $(samples "ours.$extension") / $(samples "theirs.$extension")"
done

mkdir blank
# Netpbm pages stream to their files from the source's rows; the same page
# written from its whole bitmap (blank pages are looked for then) holds the
# same samples, in both bilevel flavours.
for flavor in "" ",flavor=vanilla"; do
    for mode in lineart:pbm gray:pgm color:ppm; do
        ORVO_TWAIN_SOURCES="scripted:size=1x1$flavor" "$orvo" scan -m "${mode%:*}" -r 75 -o "streamed.${mode#*:}" 2>err ||
            fail "streamed ${mode%:*}: $(cat err)"
        ORVO_TWAIN_SOURCES="scripted:size=1x1$flavor" "$orvo" scan -m "${mode%:*}" -r 75 --skip-blank blank \
            --blank-threshold 0 -o "whole.${mode#*:}" 2>err || fail "whole ${mode%:*}: $(cat err)"
        [ "$(samples "streamed.${mode#*:}")" = "$(samples "whole.${mode#*:}")" ] ||
            fail "streamed ${mode%:*}$flavor: $(samples "streamed.${mode#*:}") / $(samples "whole.${mode#*:}")"
    done
done

# PDF files: lineart pages as group 4, colour as the JPEG file we write.
"$orvo" scan -r 50 --area 0,0,1,1 -o probe.pdf 2>err
if grep -q 'built without qpdf' err; then
    echo "note: this build writes no PDF files; PDF output is not checked"
elif command -v pdfimages >/dev/null; then
    "$orvo" scan --feeder --mode lineart -r 50 --area 0,0,2,2 -o pages.pdf 2>err || fail "PDF feeder run: $(cat err)"
    [ "$(pdfimages -list pages.pdf | grep -c ' ccitt ')" = 10 ] || fail "PDF feeder run: $(pdfimages -list pages.pdf)"
    "$orvo" scan --mode lineart -r 50 --area 0,0,2,2 -o page.pbm 2>err || fail "lineart page: $(cat err)"
    pdfimages -f 1 -l 1 pages.pdf fromPdf && [ "$(samples fromPdf-000.pbm)" = "$(samples page.pbm)" ] ||
        fail "the PDF's first group 4 page holds other pixels"
    "$orvo" scan --mode color -r 50 --area 0,0,2,2 -o color.pdf 2>err || fail "colour PDF: $(cat err)"
    "$orvo" scan --mode color -r 50 --area 0,0,2,2 -o color.jpg 2>err || fail "colour JPEG: $(cat err)"
    pdfimages -j color.pdf fromPdf && cmp -s fromPdf-000.jpg color.jpg || fail "the PDF's JPEG page is not our JPEG file"
    pdfimages -list color.pdf | grep -q ' 50    50 ' || fail "the PDF page is not sized by the resolution"
else
    echo "note: pdfimages is not installed; PDF output is not checked"
fi

# Blank pages set aside: a scripted feeder of five pages, the second and
# fourth white.
ORVO_TWAIN_SOURCES="scripted:pages=5,blank=2/4,size=1x1" "$orvo" scan --feeder -m gray -r 75 \
    --skip-blank blank -o 'kept%d.pgm' 2>err || fail "blank pages: $(cat err)"
[ -f kept1.pgm ] && [ -f kept3.pgm ] && [ ! -e kept4.pgm ] && [ -f blank/blank-2.png ] && [ -f blank/blank-4.png ] ||
    fail "blank pages: $(ls . blank)"
grep -q '^orvo scan: page 4: 75 x 75, gray, blank (ink 0.00%) -> blank/blank-4.png$' err &&
    grep -q '^orvo scan: 5 pages scanned, 2 blank set aside$' err || fail "blank pages: $(cat err)"
# A threshold above the pattern's ink sets every page aside.
ORVO_TWAIN_SOURCES="scripted:pages=2,size=1x1" "$orvo" scan --feeder -m lineart -r 50 --skip-blank blank \
    --blank-threshold 100 -o all.tif 2>err || fail "threshold 100: $(cat err)"
[ ! -e all.tif ] && [ -f blank/blank-1.png ] || fail "threshold 100 kept a page: $(cat err)"

# A source that insists on its dialog: the command accepts it unattended.
ORVO_TWAIN_SOURCES="scripted:ui=insist,pages=3" timeout 60 "$orvo" scan --feeder -o 'dialog%d.png' 2>err ||
    fail "insistent dialog: $(cat err)"
[ -f dialog3.png ] || fail "insistent dialog: $(ls)"

# Standard output takes one page, as a BMP file.
[ "$("$orvo" scan -r 30 --area 0,0,1,1 -o - 2>/dev/null | head -c 2)" = BM ] || fail "standard output: no BMP file"

# Failures: a page that fails mid-feed, a scanner that is not there, a
# command line that cannot be.  (The failing page comes from the scripted
# source: SANE's test backend cancels its reader thread asynchronously on
# sane_cancel, which can leave a C library lock held and hang the command's
# exit in libp11-kit's finaliser; the unit tests cover SANE's jam.)  The
# pages before the failure stay written.
ORVO_TWAIN_SOURCES="scripted:pages=3,fail=2.1" timeout 60 "$orvo" scan --feeder -o 'fed%d.png' 2>err
[ $? = 1 ] && grep -q '^orvo scan: page 2: failed$' err &&
    grep -q 'fewer pages than asked for, or a page failed (1 page written)' err && [ -f fed1.png ] &&
    [ ! -e fed2.png ] || fail "failing page: $(cat err)"
# A cancelled page leaves no file behind, the pages streamed included.
ORVO_TWAIN_SOURCES="scripted:cancel=1.2" timeout 60 "$orvo" scan -m gray -r 75 -o cancelled.pgm 2>err
[ $? = 1 ] && grep -q '^orvo scan: page 1: cancelled$' err && [ ! -e cancelled.pgm ] || fail "cancelled page: $(cat err)"
"$orvo" scan --source nosuch -o none.png 2>err
[ $? = 1 ] && grep -q 'no such scanner' err || fail "missing scanner: $(cat err)"
"$orvo" scan --feeder -o several.png 2>err
[ $? = 2 ] || fail "several pages into one PNG file was accepted"
"$orvo" scan --area 0,0,1 -o x.png 2>err
[ $? = 2 ] || fail "a three-number area was accepted"
"$orvo" scan --unit px --area 0,0,10,10 -o x.png 2>err
[ $? = 2 ] || fail "pixels without a resolution were accepted"

# What the completion offers for the values of --mode and --unit.
offered=$(bash -c '
    source "$1"
    offer() { COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMPREPLY=(); _orvo; echo "${COMPREPLY[*]}"; }
    offer orvo scan --mode ""
    offer orvo scan -o x.tif --unit c' completion "$here/../../tools/completion/orvo.bash" 2>&1)
[ "$offered" = $'lineart gray color\ncm' ] || fail "the completion offered: $offered"

[ $failures = 0 ] && echo "scan tool: all checks passed"
exit $((failures > 0))
