// Writing pictures of 16 bits per sample, which the library's writers (8
// bits) do not hold: PNG (colour types 0 and 2 at bit depth 16) and
// baseline TIFF (uncompressed, 16 bits per sample, little-endian).  Both go
// through the platform's whole-file replacement.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvo::cli {

// Top-down rows, `channels` (1 grey or 3 RGB) samples a pixel.
struct DeepImage {
    int width = 0;
    int height = 0;
    int channels = 1;
    const uint16_t *samples = nullptr;
};

// The bytes of the file.
std::vector<uint8_t> encodeDeepPng(const DeepImage &image);
std::vector<uint8_t> encodeDeepTiff(const DeepImage &image);

}  // namespace orvo::cli
