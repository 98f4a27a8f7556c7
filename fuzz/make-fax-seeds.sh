#!/usr/bin/env bash
# Writes the seeds of fax_fuzzer and sia_fuzzer, and small fax TIFF files for
# read_fuzzer: a 61 x 23 text picture coded by libtiff's tiffcp in each
# coding, its strips with the fuzzer's option bytes in front, and SIA files
# around the same strips.
#
#   fuzz/make-fax-seeds.sh      (needs ImageMagick and libtiff-tools)
set -euo pipefail
here=$(dirname "$(readlink -f "$0")")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
convert -size 61x23 xc:white -fill black -pointsize 12 -annotate +2+16 'Fax 42' -threshold 50% "$work/p.pbm"
convert "$work/p.pbm" -define quantum:polarity=min-is-white -compress none "$work/p.tif"
tiffcp -c g3 -r 8 "$work/p.tif" "$here/seeds/read_fuzzer/fax-g3-strips.tif"
tiffcp -c g3:2d:fill -f lsb2msb "$work/p.tif" "$here/seeds/read_fuzzer/fax-g3-2d-lsb.tif"
tiffcp -c g4 "$work/p.tif" "$here/seeds/read_fuzzer/fax-g4.tif"
tiffcp -c g3 "$work/p.tif" "$work/g3.tif"
tiffcp -c g3:2d "$work/p.tif" "$work/g32d.tif"
python3 - "$here/seeds" "$work" <<'PY'
import struct, sys
seeds, work = sys.argv[1], sys.argv[2]

def strip(path):
    d = open(path, 'rb').read()
    end = '<' if d[:2] == b'II' else '>'
    at = struct.unpack(end + 'I', d[4:8])[0]
    n = struct.unpack(end + 'H', d[at:at + 2])[0]
    tags = {}
    for i in range(n):
        tag, typ, count, value = struct.unpack(end + 'HHII', d[at + 2 + 12 * i:at + 14 + 12 * i])
        if typ == 3 and count == 1:
            value = struct.unpack(end + 'H', d[at + 10 + 12 * i:at + 12 + 12 * i])[0]
        tags[tag] = value
    return d[tags[273]:tags[273] + tags[279]]

width = struct.pack('<H', 61)
for name, coding, path in [('g3', 1, 'g3.tif'), ('g3-2d', 2, 'g32d.tif'), ('g4', 3, 'g4.tif')]:
    data = strip(work + '/' + path) if path != 'g4.tif' else strip(seeds + '/read_fuzzer/fax-g4.tif')
    open(f'{seeds}/fax_fuzzer/{name}', 'wb').write(bytes([coding]) + width + bytes([22, 22]) + data)
    open(f'{seeds}/fax_fuzzer/{name}-lsb-strips', 'wb').write(bytes([coding | 4 | 8]) + width + bytes([22, 7]) +
                                                            bytes(int(f'{b:08b}'[::-1], 2) for b in data))

def sia(coding, data, long_header):
    body = b'\x00\x20\x10\x22\x00\x01\x00\x60\x20\xc8' + struct.pack('>4h', 0, 0, 61, 23)
    body += b'\x00\x80\x54\x02\x01\x02\x41\x5f' + struct.pack('>H', 24 + len(data)) + bytes(16)
    body += bytes([0xf0, 0x07, coding, 195]) + struct.pack('>HH', 61, 23) + data + b'\x00\xa0\x00\x40'
    head = bytes([0xf0, 0xf4 if long_header else 0xf3, 0x23]).ljust(1060 if long_header else 804, b' ')
    return head + b'\xf5\x00\x00\x02ab' + b'\x00\x00' + struct.pack('>H', len(body)) + body

open(f'{seeds}/sia_fuzzer/g4.sia', 'wb').write(sia(245, strip(seeds + '/read_fuzzer/fax-g4.tif'), False))
open(f'{seeds}/sia_fuzzer/g3-2d.sia', 'wb').write(sia(243, strip(work + '/g32d.tif'), True))
open(f'{seeds}/read_fuzzer/g3.sia', 'wb').write(sia(242, strip(work + '/g3.tif'), False))
PY
