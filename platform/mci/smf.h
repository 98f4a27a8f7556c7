// A reader of Standard MIDI Files (the MIDI Manufacturers Association's
// SMF 1.0: an "MThd" chunk, then "MTrk" chunks of delta-timed events) that
// learns what the sequencer device needs without playing: the tick of the
// last event and the tempo map, hence the song's length in milliseconds.
// Every read is bounded by the chunk it lies in; a chunk or variable-length
// number running past the input, or an event in an unknown shape, makes the
// file invalid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvo::mci {

struct TempoChange {
    uint64_t tick;
    uint32_t microsecondsPerQuarter;
};

struct SmfSummary {
    int format = 0;
    int tracks = 0;
    // Ticks per quarter note (> 0), or for SMPTE timing frames per second
    // times ticks per frame as ticks per second (stored negative).
    int32_t division = 0;
    uint64_t lastTick = 0;
    std::vector<TempoChange> tempoMap;  // by tick; the default 500,000 before the first
    double lengthMs = 0;
};

// False for anything but a well-formed file.
bool readSmf(const uint8_t *data, size_t size, SmfSummary &summary);
// The time of `tick` through the summary's tempo map.
double smfTickToMs(const SmfSummary &summary, uint64_t tick);
// The first tick at or after `ms`.
uint64_t smfMsToTick(const SmfSummary &summary, double ms);

}  // namespace orvo::mci
