#include "core/codecs/stored_pixels.h"

#include <cstddef>

namespace orvo {

void reduceStoredPixels(const uint8_t *stored, uint64_t width, uint32_t storedSamples, uint32_t sampleBits,
                        bool bigEndian, uint32_t bands, uint8_t *out) {
    const size_t step = size_t(storedSamples) * (sampleBits / 8);
    // The most significant byte of a 16-bit sample: first in "MM" files.
    const size_t high = sampleBits == 16 && !bigEndian ? 1 : 0;
    const size_t sampleStep = sampleBits / 8;
    for (uint64_t i = 0; i < width; ++i) {
        const uint8_t *pixel = stored + i * step + high;
        for (uint32_t b = 0; b < bands; ++b) out[i * bands + b] = pixel[b * sampleStep];
    }
}

}  // namespace orvo
