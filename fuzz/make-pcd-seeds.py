#!/usr/bin/env python3
"""Writes the seeds of pcd_fuzzer (the first byte of each picks the reader):
a pack header with orientation 1 and no levels, an overview that claims
three thumbnails and holds none, an information file, and residual
streams over a 64 x 32 level with one and with three tables, one of them
with a damaged row and a row number out of range.

    python3 make-pcd-seeds.py fuzz/seeds/pcd_fuzzer
"""
import os
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def write(name, mode, body):
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes([mode]) + bytes(body))


# Image pack: the header sectors only.
pack = bytearray(0xE03)
pack[0x800:0x807] = b"PCD_IPI"
pack[0xE02] = 1
write("pack-header.bin", 0, pack)

# Overview claiming 3 thumbnails in a file holding none.
overview = bytearray(16)
overview[0:7] = b"PCD_OPA"
overview[10:12] = (3).to_bytes(2, "big")
write("overview-claims-more.bin", 1, overview)

# Information file: serial "SEED00000001", 3 images.
info = bytearray(32)
info[0:8] = b"PHOTO_CD"
info[8] = 1
info[10:22] = b"SEED00000001"
info[30:32] = (3).to_bytes(2, "big")
write("info.bin", 2, info)

# Codes: 0 -> "0", +1 -> "10", -1 -> "110", +5 -> "1110" ("1111" unused).
CODES = {0: "0", 1: "10", -1: "110", 5: "1110"}


def table():
    body = [len(CODES) - 1]
    for delta, bits in CODES.items():
        code = int(bits, 2) << (16 - len(bits))
        body += [len(bits) - 1, code >> 8, code & 0xFF, delta & 0xFF]
    return body


def stream(tables, width=64, height=32, damage=False):
    bits = []

    def packet(plane, row, deltas):
        bits.append(format(0xFFFFFE, "024b") + format(plane, "02b") + format(row, "013b") + "0")
        bits.extend(CODES[d] for d in deltas)

    for row in range(height):
        packet(0, row, [(x + row) % 3 - 1 for x in range(width)])
        if tables == 3 and row % 2 == 0:
            packet(2, row, [5 if x % 7 == 0 else 0 for x in range(width // 2)])
            packet(3, row, [1] * (width // 2))
    if damage:
        bits.insert(3, "1111")  # a code no table holds, inside row 1
        packet(0, height + 5, [0] * 4)  # a row beyond the level
    packet(0, height, [])  # the closing packet
    text = "".join(bits)
    text += "0" * (-len(text) % 8) + "0" * 16
    body = sum((table() for _ in range(tables)), [])
    return body + [int(text[i:i + 8], 2) for i in range(0, len(text), 8)]


write("residuals-1-table.bin", 3, stream(1))
write("residuals-3-tables.bin", 4, stream(3))
write("residuals-damaged.bin", 4, stream(3, damage=True))
