// "colourType" codes of the PNG format record and the PNG colour types
// (PNG specification, second edition, section 11.2.2) they stand for.  The
// deflate adaptor reads them to tell palette indices from grey levels.
#pragma once

#include <cstdint>

namespace orvo::pngcode {

inline constexpr int32_t kGrey = 265;        // 0
inline constexpr int32_t kRGB = 266;         // 2
inline constexpr int32_t kPalette = 157;     // 3
inline constexpr int32_t kGreyAlpha = 267;   // 4
inline constexpr int32_t kRGBA = 268;        // 6

}  // namespace orvo::pngcode
