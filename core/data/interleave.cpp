// Three-plane split and merge, with an SSSE3 path chosen at run time (by
// core/data/cpu.h) that gives the same bytes as the plain loops.
#include "core/data/interleave.h"

#include "core/data/cpu.h"
#include "core/data/interleave_kernels.h"

namespace orvo {

void splitScalar(const uint8_t *pixels, size_t count, uint8_t *a, uint8_t *b, uint8_t *c) {
    for (size_t i = 0; i < count; ++i) {
        a[i] = pixels[3 * i];
        b[i] = pixels[3 * i + 1];
        c[i] = pixels[3 * i + 2];
    }
}

void mergeScalar(const uint8_t *a, const uint8_t *b, const uint8_t *c, size_t count, uint8_t *pixels) {
    for (size_t i = 0; i < count; ++i) {
        pixels[3 * i] = a[i];
        pixels[3 * i + 1] = b[i];
        pixels[3 * i + 2] = c[i];
    }
}

void splitTriples(const uint8_t *pixels, size_t count, uint8_t *first, uint8_t *second, uint8_t *third) {
#if defined(__x86_64__) || defined(__i386__)
    if (usableInstructionSets().ssse3) return splitSsse3(pixels, count, first, second, third);
#endif
    splitScalar(pixels, count, first, second, third);
}

void mergeTriples(const uint8_t *first, const uint8_t *second, const uint8_t *third, size_t count, uint8_t *pixels) {
#if defined(__x86_64__) || defined(__i386__)
    if (usableInstructionSets().ssse3) return mergeSsse3(first, second, third, count, pixels);
#endif
    mergeScalar(first, second, third, count, pixels);
}

}  // namespace orvo
