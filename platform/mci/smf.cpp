// Standard MIDI File reader (see smf.h).
#include "platform/mci/smf.h"

#include <algorithm>
#include <cmath>

namespace orvo::mci {

namespace {

// Measures a Standard MIDI File without playing it: readSmf checks the "MThd" header and turns its
// division field into ticks per quarter or negative ticks per second, then hands each "MTrk" chunk
// to readTrack. readTrack gets a Reader that spans only that chunk. The tracks share one tempo
// list and one highest tick, which are passed by reference into every track. Reader's ok flag,
// once false, stays false, so a caller can make many reads and check once. After all tracks are
// read, the tempo list is sorted and smfTickToMs turns the last tick into the length; smfMsToTick
// is its inverse over the same map.
constexpr uint32_t kDefaultTempo = 500000;
constexpr int kMostTracks = 65535;

struct Reader {
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    bool ok = true;

    // Relies on at never passing size: byte() stops at the end and skip() clamps to it.
    size_t left() const { return size - at; }
    // Past the end this returns 0 and clears ok instead of failing at once, so callers may read a
    // whole field and test ok afterwards.
    uint8_t byte() {
        if (at >= size) {
            ok = false;
            return 0;
        }
        return data[at++];
    }
    // Big-endian: the bytes 07 A1 20 read with bytes = 3 give 0x07A120, which is 500000.
    uint32_t be(int bytes) {
        uint32_t value = 0;
        for (int i = 0; i < bytes; ++i) value = (value << 8) | byte();
        return value;
    }
    // At most four bytes, as the format allows.
    uint32_t variable() {
        // Each byte gives its low 7 bits, and a set high bit means another byte follows: 81 00
        // gives (1 << 7) | 0 = 128. If the fourth byte still has its high bit set, the number is
        // rejected.
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            uint8_t b = byte();
            value = (value << 7) | (b & 0x7F);
            if (!(b & 0x80)) return value;
        }
        ok = false;
        return 0;
    }
    void skip(size_t count) {
        if (count > left()) {
            ok = false;
            at = size;
        } else {
            at += count;
        }
    }
};

// The Reader is taken by value, so the caller's position in the file does not move. tick is the
// running sum of delta times within this track, and lastTick is raised across all tracks. A
// running status byte lets later channel messages leave out their status.
bool readTrack(Reader track, std::vector<TempoChange> &tempos, uint64_t &lastTick) {
    uint64_t tick = 0;
    uint8_t running = 0;
    while (track.ok && track.left() > 0) {
        tick += track.variable();
        uint8_t status = track.byte();
        if (!track.ok) return false;
        if (status == 0xFF) {
            uint8_t type = track.byte();
            uint32_t length = track.variable();
            if (!track.ok || length > track.left()) return false;
            // A tempo meta event carries three big-endian bytes of microseconds per quarter note.
            // Any other meta event, or a tempo event of another length, is skipped whole. A tempo
            // of 0 is dropped so that later divisions cannot divide by it.
            if (type == 0x51 && length == 3) {
                uint32_t tempo = track.be(3);
                if (tempo > 0) tempos.push_back({tick, tempo});
            } else {
                track.skip(length);
            }
            // This runs before the end-of-track test, so the delta of the end event counts toward
            // the song's length.
            lastTick = std::max(lastTick, tick);
            // End of track stops this chunk even if bytes remain in it.
            if (type == 0x2F) return true;
            continue;
        }
        // System exclusive events are length-prefixed and skipped. They leave running unchanged.
        if (status == 0xF0 || status == 0xF7) {
            uint32_t length = track.variable();
            if (!track.ok || length > track.left()) return false;
            track.skip(length);
            lastTick = std::max(lastTick, tick);
            continue;
        }
        int dataBytes;
        if (status & 0x80) {
            if (status >= 0xF0) return false;  // system common messages have no place in a file
            running = status;
            uint8_t kind = status & 0xF0;
            // Program change (0xC0) and channel pressure (0xD0) carry one data byte. Every other
            // channel message carries two.
            dataBytes = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
        } else {
            // A data byte with no earlier status byte cannot be read.
            if (!running) return false;
            // Steps back so that the loop below reads this byte again as the first data byte.
            --track.at;  // the byte was data under the running status
            uint8_t kind = running & 0xF0;
            dataBytes = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
        }
        for (int i = 0; i < dataBytes; ++i)
            if (track.byte() & 0x80) return false;
        lastTick = std::max(lastTick, tick);
    }
    // A track without an end-of-track event is accepted as players accept it.
    return track.ok;
}

}  // namespace

bool readSmf(const uint8_t *data, size_t size, SmfSummary &summary) {
    summary = {};
    if (!data) return false;
    Reader file{data, size};
    if (file.be(4) != 0x4D546864 /* "MThd" */) return false;
    uint32_t headerLength = file.be(4);
    if (!file.ok || headerLength < 6 || headerLength > file.left()) return false;
    summary.format = static_cast<int>(file.be(2));
    int declaredTracks = static_cast<int>(file.be(2));
    uint16_t division = static_cast<uint16_t>(file.be(2));
    // Header bytes beyond the six known fields are skipped, so longer headers are accepted.
    file.skip(headerLength - 6);
    if (!file.ok || summary.format > 2 || declaredTracks < 1 || declaredTracks > kMostTracks) return false;
    // SMPTE timing: the high byte is the negated frame rate. For 0xE728, the byte 0xE7 is -25,
    // which gives 25 fps, and 0x28 gives 40 ticks per frame. division then becomes -1000, which is
    // 1000 ticks per second.
    if (division & 0x8000) {
        int framesPerSecond = -static_cast<int8_t>(division >> 8);
        int ticksPerFrame = division & 0xFF;
        if (framesPerSecond <= 0 || ticksPerFrame == 0) return false;
        summary.division = -(framesPerSecond * ticksPerFrame);
    } else {
        if (division == 0) return false;
        summary.division = division;
    }
    // Stops after the declared number of "MTrk" chunks. Chunks of other types are skipped without
    // being counted, and a tail shorter than a chunk header is ignored.
    while (file.ok && file.left() >= 8 && summary.tracks < declaredTracks) {
        uint32_t type = file.be(4);
        uint32_t length = file.be(4);
        if (!file.ok || length > file.left()) return false;
        if (type == 0x4D54726B /* "MTrk" */) {
            Reader track{data + file.at, length};
            if (!readTrack(track, summary.tempoMap, summary.lastTick)) return false;
            ++summary.tracks;
        }
        file.skip(length);
    }
    if (summary.tracks == 0) return false;
    // The stable sort keeps tempo changes at the same tick in reading order. smfTickToMs walks
    // them all, so the last one read sets the tempo from that tick on.
    std::stable_sort(summary.tempoMap.begin(), summary.tempoMap.end(),
                     [](const TempoChange &a, const TempoChange &b) { return a.tick < b.tick; });
    summary.lengthMs = smfTickToMs(summary, summary.lastTick);
    return true;
}

double smfTickToMs(const SmfSummary &summary, uint64_t tick) {
    // SMPTE timing ignores the tempo map: with division -1000, tick 500 is 500 ms.
    if (summary.division < 0) return static_cast<double>(tick) * 1000.0 / -summary.division;
    if (summary.division == 0) return 0;
    // Adds one span per tempo segment, each as ticks × microseconds per quarter / (1000 ×
    // division) ms. With division 480 and no changes, tick 960 gives 960 × 500000 / 480000 = 1000
    // ms. Changes at or after the requested tick are not used.
    double ms = 0;
    uint64_t at = 0;
    uint32_t tempo = kDefaultTempo;
    for (const TempoChange &change : summary.tempoMap) {
        if (change.tick >= tick) break;
        ms += static_cast<double>(change.tick - at) * tempo / (1000.0 * summary.division);
        at = change.tick;
        tempo = change.microsecondsPerQuarter;
    }
    ms += static_cast<double>(tick - at) * tempo / (1000.0 * summary.division);
    return ms;
}

uint64_t smfMsToTick(const SmfSummary &summary, double ms) {
    if (ms <= 0 || summary.division == 0) return 0;
    // Rounds up, so the result is the first tick that is not earlier than ms.
    if (summary.division < 0) return static_cast<uint64_t>(std::ceil(ms * -summary.division / 1000.0));
    double at = 0;
    uint64_t tick = 0;
    uint32_t tempo = kDefaultTempo;
    // Finds the tempo segment that ms falls in. A segment that ends exactly at ms stops the walk,
    // and the remainder then lands on that change's tick.
    for (const TempoChange &change : summary.tempoMap) {
        double next = at + static_cast<double>(change.tick - tick) * tempo / (1000.0 * summary.division);
        if (next >= ms) break;
        at = next;
        tick = change.tick;
        tempo = change.microsecondsPerQuarter;
    }
    // Subtracting 1e-9 keeps an exact value from rounding up one tick through float error. With
    // division 480, the default tempo and 1000 ms, this gives 960 and not 961.
    return tick + static_cast<uint64_t>(std::ceil((ms - at) * 1000.0 * summary.division / tempo - 1e-9));
}

}  // namespace orvo::mci
