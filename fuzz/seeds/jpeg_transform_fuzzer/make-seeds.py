#!/usr/bin/env python3
"""Seeds of jpeg_transform_fuzzer beside the copied ones: a 4:2:2 picture
with an EXIF segment (Orientation 6, big-endian, PixelXDimension and
PixelYDimension), with a byte after EOI that asks to apply the
orientation, the grey picture with bytes asking for each turn
(the harness reads its options from the last byte), and the grey and
4:2:0 pictures (partial edges) with bytes asking for exact turns.

    python3 make-seeds.py PICTURE_422.jpg   (cjpeg -sample 2x1 of any small picture)
"""
import struct
import sys

def exif(orientation):
    ifd0 = struct.pack('>H', 2)
    ifd0 += struct.pack('>HHIHH', 0x0112, 3, 1, orientation, 0)
    ifd0 += struct.pack('>HHII', 0x8769, 4, 1, 8 + 2 + 24 + 4)
    ifd0 += struct.pack('>I', 0)
    sub = struct.pack('>H', 2) + struct.pack('>HHII', 0xA002, 4, 1, 40) + struct.pack('>HHIHH', 0xA003, 3, 1, 24, 0)
    sub += struct.pack('>I', 0)
    body = b'Exif\0\0' + b'MM' + struct.pack('>HI', 42, 8) + ifd0 + sub
    return b'\xff\xe1' + struct.pack('>H', len(body) + 2) + body

picture = open(sys.argv[1], 'rb').read()
open('exif-orientation6-422.jpg', 'wb').write(picture[:2] + exif(6) + picture[2:] + bytes([0x20]))
grey = open('cjpeg-grey-partial.jpg', 'rb').read()
for operation in range(1, 8):
    open('grey-turn%d.jpg' % operation, 'wb').write(grey + bytes([operation]))
four20 = open('orvo-420-q3.jpg', 'rb').read()
for name, base in (('grey', grey), ('420', four20)):
    for operation in (2, 7):
        open('%s-exact%d.jpg' % (name, operation), 'wb').write(base + bytes([0x10 | operation]))
