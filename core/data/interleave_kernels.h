// The plain and SSSE3 loops behind splitTriples and mergeTriples; the
// SSSE3 ones give the same bytes and exist on x86 only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvo {

void splitScalar(const uint8_t *pixels, size_t count, uint8_t *a, uint8_t *b, uint8_t *c);
void mergeScalar(const uint8_t *a, const uint8_t *b, const uint8_t *c, size_t count, uint8_t *pixels);

#if defined(__x86_64__) || defined(__i386__)
void splitSsse3(const uint8_t *pixels, size_t count, uint8_t *a, uint8_t *b, uint8_t *c);
void mergeSsse3(const uint8_t *a, const uint8_t *b, const uint8_t *c, size_t count, uint8_t *pixels);
#endif

}  // namespace orvo
