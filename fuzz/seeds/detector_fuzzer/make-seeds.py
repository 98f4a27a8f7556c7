#!/usr/bin/env python3
"""Writes the seeds of detector_fuzzer beside this script: one small input
per detection rule (RIFF forms, MIDI, MPEG, BMP, TIFF in both byte orders
with chained, LZW and looping directories, GIF, PNG, JFIF, SIA, JPEG
without JFIF, PCX, and a JPEG stream after other bytes).  The replay test
also feeds this script itself, as text that is no format."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def tiff(order, directories, last_next=0, pad=0):
    """directories: (offset, [(tag, type, value)]) chained in order."""
    e = '<' if order == b'II' else '>'
    out = bytearray(order + struct.pack(e + 'HI', 42, directories[0][0]))
    for i, (offset, entries) in enumerate(directories):
        if len(out) < offset:
            out += bytes(offset - len(out))
        d = struct.pack(e + 'H', len(entries))
        for tag, typ, value in entries:
            d += struct.pack(e + 'HHIHH', tag, typ, 1, value, 0)
        d += struct.pack(e + 'I', directories[i + 1][0] if i + 1 < len(directories) else last_next)
        out[offset:offset + len(d)] = d
    return bytes(out) + bytes(pad)


picture = [(256, 3, 8), (257, 3, 8), (259, 3, 1), (282, 5, 72)]
lzw = [(256, 3, 8), (257, 3, 8), (259, 3, 5)]

seeds = {
    'wave.wav': b'RIFF' + struct.pack('<I', 28) + b'WAVEfmt ' + bytes(20),
    'rmid.mid': b'RIFF' + struct.pack('<I', 20) + b'RMIDdata' + bytes(12),
    'avi.avi': b'RIFF' + struct.pack('<I', 20) + b'AVI LIST' + bytes(12),
    'midi.mid': b'MThd' + struct.pack('>IHHH', 6, 0, 1, 96),
    'mpeg.mpg': b'\x00\x00\x01\xba' + bytes(12),
    'bmp.bmp': b'BM' + struct.pack('<IHHI', 62, 0, 0, 62) + bytes(48),
    'ii.tif': tiff(b'II', [(8, picture), (200, picture)], pad=16),
    'mm.tif': tiff(b'MM', [(8, picture)], pad=16),
    'lzw-second.tif': tiff(b'II', [(8, picture), (100, lzw)]),
    'loop.tif': tiff(b'MM', [(8, picture), (60, picture)], last_next=8),
    'gif.gif': b'GIF89a' + struct.pack('<HHBBB', 1, 1, 0, 0, 0) + b';',
    'png.png': b'\x89PNG\r\n\x1a\n' + struct.pack('>I', 13) + b'IHDR' + bytes(17),
    'jfif.jpg': b'\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xff\xd9',
    'exif.jpg': b'\xff\xd8\xff\xe1\x00\x08Exif\x00\x00\xff\xc0\x00\x02\xff\xd9',
    'sia-f3.sia': b'\xf0\xf3#' + bytes(801) + struct.pack('>II', 0xF5000024, 0xF4000020),
    'pcx.pcx': b'\x0a\x05\x01\x08' + bytes(64) + b'\x01' + bytes(59),
    'jpeg-inside': b'not a header' + bytes(600) + b'\xff\xd8\xff\xdb\x00\x02\xff\xc0\x00\x02',
}

for name, data in seeds.items():
    with open(os.path.join(HERE, name), 'wb') as f:
        f.write(data)
