#!/usr/bin/env bash
# Files as an attacker and an unlucky user meet them: names planted where
# the command writes, two writers to one file, outputs that are links,
# devices, FIFOs or folders, runs killed midway, inputs that never end,
# full disks, and pictures over the pixel limit.
#
#   bash safety.sh ORVO_BINARY CORPUS_DIR      (exit 77: skipped)
set -uo pipefail

orvo=$(readlink -f "${1:?usage: safety.sh ORVO_BINARY CORPUS_DIR}")
samples=$(readlink -f "$(dirname "$0")/../../samples")
[ -x "$orvo" ] || { echo "safety.sh: $orvo is not executable"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
chmod 755 "$work"
cp "$samples/gradient.bmp" a.bmp
cp "$samples/palette8.bmp" b.bmp
mkdir tmp
export TMPDIR=$work/tmp

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect_empty_tmp() { [ -z "$(ls -A tmp)" ] || fail "$1: left in \$TMPDIR: $(ls -A tmp | head -5 | tr '\n' ' ')"; }

"$orvo" convert a.bmp ref-a.tif && "$orvo" convert b.bmp ref-b.tif || { echo "safety.sh: cannot convert the samples"; exit 1; }

# --- 1. names planted in a shared folder -----------------------------------
# Another user has made every name the command could be expected to use a
# link to the victim's file, or left a read-only file there.  The run as the
# victim must write the output and nothing else.
mkdir -m 777 shared
as_victim=()
if [ "$(id -u)" -eq 0 ] && command -v setpriv > /dev/null && id nobody > /dev/null 2>&1; then
    as_victim=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups)
    # Only where nobody can reach the command and the pictures.
    if "${as_victim[@]}" test -x "$orvo" -a -r a.bmp; then
        echo "safety.sh: the victim runs as nobody"
    else
        as_victim=()
    fi
fi
echo "victim's settings" > shared/victim.conf
[ ${#as_victim[@]} -gt 0 ] && chown nobody shared/victim.conf
cp shared/victim.conf victim.copy
ln -s victim.conf shared/report.png.ipi-partial
ln -s victim.conf shared/.report.png
printf stale > shared/report.tif.ipi-partial
chmod 444 shared/report.tif.ipi-partial
"${as_victim[@]}" "$orvo" convert a.bmp shared/report.png || fail "planted: convert to PNG failed"
"${as_victim[@]}" "$orvo" convert a.bmp shared/report.tif || fail "planted: convert to TIFF failed"
cmp -s shared/victim.conf victim.copy || fail "planted: the victim's file was written"
[ -f shared/report.png ] && [ ! -L shared/report.png ] || fail "planted: report.png is not a plain file"
"$orvo" info shared/report.png 2>/dev/null | grep -q "PNG" || fail "planted: report.png is not a PNG"
[ "$(stat -c %a shared/report.tif)" != 444 ] || fail "planted: the stale file's mode was carried over"
[ "$(cat shared/report.tif.ipi-partial)" = stale ] || fail "planted: the stale file was touched"

# --- 2. two writers to one file ----------------------------------------------
for round in 1 2 3 4 5 6; do
    "$orvo" convert a.bmp both.tif & first=$!
    "$orvo" convert b.bmp both.tif & second=$!
    wait $first || fail "writers round $round: the first failed"
    wait $second || fail "writers round $round: the second failed"
    cmp -s both.tif ref-a.tif || cmp -s both.tif ref-b.tif || fail "writers round $round: the file is neither image"
done
[ "$(ls -A | grep -c '^\.')" -eq 0 ] || fail "writers: hidden files left: $(ls -A | grep '^\.')"

# --- 3. outputs of every kind -------------------------------------------------
"$orvo" convert a.bmp out.tif && chmod 640 out.tif
"$orvo" convert b.bmp out.tif || fail "mode: replacing failed"
[ "$(stat -c %a out.tif)" = 640 ] || fail "mode: 640 became $(stat -c %a out.tif)"
cp ref-a.tif target.tif && ln -s target.tif link.tif
"$orvo" convert b.bmp link.tif || fail "link: convert failed"
[ -L link.tif ] || fail "link: the link was replaced"
cmp -s target.tif ref-b.tif || fail "link: its target does not hold the new image"
# A device of our own like /dev/null where we may make one, so that a fault
# here cannot replace the system's.
device=/dev/null
[ "$(id -u)" -eq 0 ] && mknod null c 1 3 2> /dev/null && device=$work/null
"$orvo" convert a.bmp $device --to tiff || fail "device: $device refused"
[ -c $device ] || fail "device: $device is no longer a device"
mkfifo out.fifo
timeout 20 cat out.fifo > from-fifo.tif & reader=$!
"$orvo" convert a.bmp out.fifo --to tiff || fail "fifo: convert failed"
wait $reader
cmp -s from-fifo.tif ref-a.tif || fail "fifo: the reader did not get the file"
[ -p out.fifo ] || fail "fifo: the FIFO was replaced"
# A link of our own to the descriptor, as /dev/stdout is, so that a fault
# here cannot replace the system's /dev/stdout.
ln -s /proc/self/fd/1 stdout
"$orvo" decode a.bmp -o stdout | cmp -s - a.bmp || fail "stdout: decode through a link to fd 1 differs"
"$orvo" convert a.bmp stdout --to tiff > through-link.tif || fail "stdout: convert into a link to fd 1 failed"
[ -L stdout ] || fail "stdout: the link was replaced"
cmp -s through-link.tif ref-a.tif || fail "stdout: convert through a link to fd 1 differs"
printf 'head ' > appended.log
"$orvo" convert a.bmp stdout --to tiff >> appended.log || fail "stdout: append through fd 1 failed"
[ "$(head -c 5 appended.log)" = "head " ] || fail "stdout: an appended output was replaced"
"$orvo" convert a.bmp - --to tiff | cmp -s - ref-a.tif || fail "stdout: convert to - differs"
mkdir folder.tif
if "$orvo" convert a.bmp folder.tif 2> err; then fail "folder: accepted"; fi
grep -q "Is a directory" err || fail "folder: message lacks the reason: $(cat err)"

# --- 4. runs killed midway ----------------------------------------------------
# A book big enough that the edit takes a while; killed at several moments,
# the book is the old one or the whole new one, and nothing else is left.
"$orvo" convert a.bmp page.tif --size 1200x1200 || fail "kill: cannot make a page"
"$orvo" decode page.tif -o page.bmp
for i in 1 2 3 4 5 6 7 8 9 10 11 12; do "$orvo" pages book.tif append page.bmp || fail "kill: cannot make the book"; done
cp book.tif book.orig
mkdir killed && cp book.orig killed/book.tif
for signal in TERM KILL; do
    for delay in 0.05 0.2 0.5; do
        cp book.orig killed/book.tif
        "$orvo" pages killed/book.tif delete --at 2 --count 3 & edit=$!
        sleep $delay
        kill -s $signal $edit 2>/dev/null
        wait $edit 2>/dev/null
        [ "$(ls -A killed)" = book.tif ] || fail "kill $signal after ${delay}s: left beside the book: $(ls -A killed | tr '\n' ' ')"
        expect_empty_tmp "kill $signal after ${delay}s"
        if ! cmp -s killed/book.tif book.orig; then
            "$orvo" info killed/book.tif 2>/dev/null | grep -q ", 9 images" ||
                fail "kill $signal after ${delay}s: the book is neither old nor complete"
        fi
    done
done
# The same edit left alone finishes.
cp book.orig killed/book.tif
"$orvo" pages killed/book.tif delete --at 2 --count 3 || fail "edit: failed"
"$orvo" info killed/book.tif | grep -q ", 9 images" || fail "edit: wrong page count"
expect_empty_tmp "edit"

# --- 5. inputs that never end, and streams ------------------------------------
mkfifo in.fifo
start=$(date +%s)
timeout 10 "$orvo" info in.fifo > /dev/null 2> err
status=$?
[ $status -eq 1 ] || fail "fifo input: exit $status (124: it hung)"
[ $(( $(date +%s) - start )) -le 4 ] || fail "fifo input: took more than 4 s"
grep -q "no data" err || fail "fifo input: message: $(cat err)"
timeout 10 "$orvo" info /dev/zero > /dev/null 2> err
[ $? -eq 1 ] || fail "device input: not refused at once"
grep -q "not a regular file" err || fail "device input: message: $(cat err)"
cat a.bmp | "$orvo" convert - from-pipe.tif || fail "pipe input: convert - failed"
cmp -s from-pipe.tif ref-a.tif || fail "pipe input: wrong file"
"$orvo" info <(cat b.bmp) | grep -q "BMP" || fail "process substitution input failed"
timeout 20 bash -c 'sleep 0.3; cat a.bmp > in.fifo' & writer=$!
"$orvo" decode in.fifo -o from-fifo.bmp || fail "fifo input with a late writer failed"
wait $writer || fail "fifo input with a late writer: the writer was never read"
cmp -s from-fifo.bmp a.bmp || fail "fifo input with a late writer: wrong image"

# --- 6. write errors -----------------------------------------------------------
if [ -w /dev/full ]; then
    "$orvo" info a.bmp > /dev/full 2> err && fail "/dev/full: exit 0"
    grep -q "No space left on device" err || fail "/dev/full: message: $(cat err)"
    "$orvo" decode a.bmp -o - > /dev/full 2> err && fail "/dev/full decode: exit 0"
fi
# A small file system that fills up (a private mount, where allowed).
full=$work/full
mkdir "$full"
if unshare -m true 2> /dev/null; then
    TMPDIR=$full unshare -m bash -c "mount -t tmpfs -o size=2m tmpfs '$full' && \
        '$orvo' convert page.bmp '$full/out.tif' 2> '$work/err'; echo \$? > '$work/status'; ls -A '$full' > '$work/left'"
    if [ -s "$work/status" ]; then
        [ "$(cat status)" = 1 ] || fail "disk full: exit $(cat status)"
        grep -q "No space left on device" err || fail "disk full: message: $(cat err)"
        [ ! -s left ] || fail "disk full: left behind: $(cat left)"
    else
        echo "safety.sh: skipping the full file system (cannot mount tmpfs)"
    fi
else
    echo "safety.sh: skipping the full file system (no mount namespace)"
fi

# --- 7. the pixel limit --------------------------------------------------------
# gradient.bmp is 150 x 100: 15000 pixels.
"$orvo" convert a.bmp a.png && "$orvo" convert a.bmp a.jpg || fail "limit: cannot make PNG and JPEG"
for input in a.bmp a.png a.jpg ref-a.tif; do
    ORVO_MAX_PIXELS=14999 "$orvo" decode $input -o limited.bmp 2> err && fail "limit $input: decoded"
    grep -q "status -101" err || fail "limit $input: message: $(cat err)"
    ORVO_MAX_PIXELS=15000 "$orvo" decode $input -o limited.bmp || fail "limit $input: refused at the limit"
done
"$orvo" --max-pixels 14999 convert a.bmp limited.tif 2> err && fail "--max-pixels: converted"
grep -q "more than 14999 pixels" err || fail "--max-pixels: message: $(cat err)"
"$orvo" process resize a.bmp big.bmp --size 200x200 --max-pixels 30000 2> err && fail "--max-pixels: resized"
"$orvo" convert --max-pixels=abc a.bmp x.tif 2> /dev/null
[ $? -eq 2 ] || fail "--max-pixels abc: not a usage error"
expect_empty_tmp "all"

if [ $failures -gt 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "safety: all passed"
