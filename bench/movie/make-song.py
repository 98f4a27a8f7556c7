#!/usr/bin/env python3
"""make-song.py OUT.mid [SECONDS] - writes a General MIDI song of SECONDS
(default 180) for bench/movie.sh: 120 bpm, 480 ticks a quarter; a piano
plays broken chords in eighths, strings hold each bar's chord, a bass plays
quarters and drums keep time, so that several voices sound at once all
through, as in a real song."""
import struct, sys

out = sys.argv[1]
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 180.0
bars = int(seconds / 2)  # a 4/4 bar at 120 bpm lasts two seconds
chords = [(60, 64, 67), (57, 60, 64), (53, 57, 60), (55, 59, 62)]


def var(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, 0x80 | (n & 0x7F))
        n >>= 7
    return bytes(out)


def track(events):
    """events: (tick, bytes) in any order; returns the track's data."""
    data, now = b"", 0
    for tick, message in sorted(events, key=lambda e: (e[0], e[1][0] & 0xF0 != 0x80)):
        data += var(tick - now) + message
        now = tick
    return data + var(0) + b"\xff\x2f\x00"


tempo = [(0, b"\xff\x51\x03" + (500000).to_bytes(3, "big")), (0, b"\xff\x58\x04\x04\x02\x18\x08")]
piano, strings, bass, drums = [(0, b"\xc0\x00")], [(0, b"\xc1\x30")], [(0, b"\xc2\x21")], []
for bar in range(bars):
    start = bar * 1920
    chord = chords[bar % len(chords)]
    for step in range(8):
        note = chord[step % 3] + 12 * (step // 4)
        piano += [(start + step * 240, bytes([0x90, note, 80])), (start + step * 240 + 230, bytes([0x80, note, 0]))]
    for note in chord:
        strings += [(start, bytes([0x91, note - 12, 60])), (start + 1910, bytes([0x81, note - 12, 0]))]
    for beat in range(4):
        root = chord[0] - 24
        bass += [(start + beat * 480, bytes([0x92, root, 90])), (start + beat * 480 + 440, bytes([0x82, root, 0]))]
        drum = 36 if beat % 2 == 0 else 38
        drums += [(start + beat * 480, bytes([0x99, drum, 100])), (start + beat * 480 + 100, bytes([0x89, drum, 0]))]
        drums += [(start + beat * 480 + 240, bytes([0x99, 42, 70])), (start + beat * 480 + 340, bytes([0x89, 42, 0]))]

song = b"MThd" + struct.pack(">IHHH", 6, 1, 5, 480)
for events in (tempo, piano, strings, bass, drums):
    data = track(events)
    song += b"MTrk" + struct.pack(">I", len(data)) + data
with open(out, "wb") as f:
    f.write(song)
