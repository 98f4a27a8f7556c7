#!/usr/bin/env python3
"""Writes the seeds of png_fuzzer: small PNG files of every kind the reader
takes (and two it refuses), and bare deflate streams of PNG rows; and small
non-interlaced PNG files, their data over several IDAT chunks, for
read_fuzzer, which reads them as rows too."""
import os
import struct
import zlib

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'seeds', 'png_fuzzer')


def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))


def rows(width, height, bits_per_pixel, interlaced):
    passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
    if not interlaced:
        passes = [(0, 0, 1, 1)]
    out = b''
    for n, (x0, y0, dx, dy) in enumerate(passes):
        w = (width - x0 + dx - 1) // dx if width > x0 else 0
        h = (height - y0 + dy - 1) // dy if height > y0 else 0
        if w == 0 or h == 0:
            continue
        row_bytes = (w * bits_per_pixel + 7) // 8
        for y in range(h):
            out += bytes([y % 5]) + bytes((x * 13 + y * 7 + n) & 255 for x in range(row_bytes))
    return out


def png(width, height, depth, colour, interlaced=0, palette=None, trns=None, extra=b'', piece=0):
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
    out = b'\x89PNG\r\n\x1a\n'
    out += chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, depth, colour, 0, 0, interlaced))
    out += extra
    if palette is not None:
        out += chunk(b'PLTE', palette)
    if trns is not None:
        out += chunk(b'tRNS', trns)
    data = zlib.compress(rows(width, height, depth * channels, interlaced))
    piece = piece or len(data)
    for at in range(0, len(data), piece):
        out += chunk(b'IDAT', data[at:at + piece])
    return out + chunk(b'IEND', b'')


def stream(kind, width, height, flags, bits_per_pixel, interlaced):
    return bytes([kind, width - 1, height - 1, flags]) + zlib.compress(rows(width, height, bits_per_pixel, interlaced))


SEEDS = {
    'grey8.png': png(9, 7, 8, 0, extra=chunk(b'gAMA', struct.pack('>I', 45455))),
    'grey1-interlaced.png': png(11, 9, 1, 0, 1),
    'grey4-trns.png': png(5, 4, 4, 0, trns=b'\x00\x03', extra=chunk(b'tEXt', b'k\x00v')),
    'palette4-interlaced.png': png(10, 10, 4, 3, 1, palette=bytes(range(48)), trns=b'\x00\x80'),
    'palette8.png': png(6, 3, 8, 3, palette=bytes(range(60))),
    'rgb8-interlaced.png': png(7, 6, 8, 2, 1, trns=b'\x00\x01\x00\x02\x00\x03'),
    'rgba8.png': png(4, 4, 8, 6),
    'grey16-refused.png': png(3, 3, 16, 0),
    'grey-alpha-refused.png': png(3, 3, 8, 4),
    'stream-rgb': stream(3, 6, 5, 0, 24, False),
    'stream-bits-interlaced': stream(0, 13, 9, 1, 1, True),
    'stream-grey4-dib': stream(1, 5, 3, 2, 4, False),
}

READ_SEEDS = {
    'png-rgb8-chunks.png': png(9, 7, 8, 2, piece=13),
    'png-palette1-trns.png': png(19, 5, 1, 3, palette=bytes(range(6)), trns=b'\x40', piece=7),
    'png-grey-alpha16.png': png(5, 6, 16, 4, piece=20),
    'png-rgba16.png': png(4, 3, 16, 6),
}

if __name__ == '__main__':
    for folder, seeds in ((HERE, SEEDS), (os.path.join(os.path.dirname(HERE), 'read_fuzzer'), READ_SEEDS)):
        os.makedirs(folder, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(folder, name), 'wb') as f:
                f.write(data)
