// Stored pixels wider than what an image holds of them: a TIFF page of
// 16-bit samples, or with an alpha sample beside grey or RGB, is held as
// one byte a band.  The TIFF reader and the PackBits decoder both reduce
// its rows with this.
#pragma once

#include <cstdint>

namespace orvo {

// Reduces one row of `width` stored pixels of `storedSamples` samples of
// `sampleBits` (8 or 16) bits to `bands` 8-bit samples a pixel: the most
// significant byte of each 16-bit sample (the first in a big-endian file),
// the samples after the first `bands` of a pixel (alpha) dropped.  `out`
// holds width x bands bytes.
void reduceStoredPixels(const uint8_t *stored, uint64_t width, uint32_t storedSamples, uint32_t sampleBits,
                        bool bigEndian, uint32_t bands, uint8_t *out);

}  // namespace orvo
