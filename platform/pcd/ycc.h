// PhotoYCC planes and what is done to them: doubling a level by bilinear
// interpolation (the prediction the residual levels correct), halving one
// by 2 x 2 averages, and the conversion to RGB.
//
// PhotoYCC (Kodak's Photo CD colour encoding): with Y, C1, C2 the stored
// bytes, luma = 1.3584 Y, chroma1 = 2.2179 (C1 - 156), chroma2 = 1.8215
// (C2 - 137); R = luma + chroma2, G = luma - 0.194 chroma1 - 0.509 chroma2,
// B = luma + chroma1, each clipped to 0..255, in 16.16 fixed point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvo::pcd {

// One level: full-size luminance, chroma at half width and half height.
struct YccPlanes {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> luma;     // width * height
    std::vector<uint8_t> chroma1;  // (width / 2) * (height / 2)
    std::vector<uint8_t> chroma2;
};

// `in` (width x height) doubled into `out` (2 width x 2 height) by
// bilinear interpolation: even samples copied, the others the rounded mean
// of the two or four input samples around them, the last row and column
// repeated past the edge.
void upsample(const uint8_t *in, int width, int height, uint8_t *out);
// `in` (width x height, both even) halved into `out` by rounded 2 x 2 means.
void reduce(const uint8_t *in, int width, int height, uint8_t *out);

// The planes doubled or halved, chroma with them.
YccPlanes upsampleLevel(const YccPlanes &planes);
YccPlanes reduceLevel(const YccPlanes &planes);

struct Rgb {
    uint8_t red, green, blue;
};

// The conversion in 16.16 fixed point with integer coefficients: every
// term is (byte - zero point) x coefficient, so the per-byte tables of
// convert and the arithmetic of convertRow (which the compiler vectorises)
// give the same bytes.
inline constexpr int32_t kLumaCoefficient = 89024;     // 1.3584
inline constexpr int32_t kRedChroma2 = 119374;         // 1.8215
inline constexpr int32_t kGreenChroma1 = -28198;       // -0.194 x 2.2179
inline constexpr int32_t kGreenChroma2 = -60761;       // -0.509 x 1.8215
inline constexpr int32_t kBlueChroma1 = 145352;        // 2.2179

class YccToRgb {
public:
    YccToRgb();
    Rgb convert(uint8_t y, uint8_t c1, uint8_t c2) const {
        const int32_t luma = luma_[y];
        return {clip(luma + red2_[c2]), clip(luma + green1_[c1] + green2_[c2]), clip(luma + blue1_[c1])};
    }
    // Grey level of a luminance byte: the luma term clipped.
    uint8_t grey(uint8_t y) const { return clip(luma_[y]); }

private:
    static uint8_t clip(int32_t fixed) {
        const int32_t value = (fixed + 0x8000) >> 16;
        return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
    }
    int32_t luma_[256], red2_[256], green1_[256], green2_[256], blue1_[256];
};

// `count` pixels of full-size planes to blue, green, red bytes: the same
// as convert, pixel by pixel.
void convertRow(const uint8_t *luma, const uint8_t *chroma1, const uint8_t *chroma2, int count, uint8_t *bgr);

const YccToRgb &yccToRgb();

// The row kernels of the one-pass thumbnail (a stored level halved and
// converted row by row, see makeHalvedDib), one set per instruction set:
// the scalar reference, and an AVX2 set that gives the same bytes.
struct YccRowKernels {
    // Rounded 2 x 2 means of two rows of 2 outWidth bytes.
    void (*halve)(const uint8_t *top, const uint8_t *bottom, int outWidth, uint8_t *out);
    // Two output rows of chroma doubled by the interpolation of upsample:
    // `even` the row of `upper`, `odd` the row between `upper` and
    // `lower` (each 2 width bytes).  `upper` and `lower` hold width + 1
    // bytes, the last a copy of the one before (the edge repeated); for the
    // last row `lower` is `upper`.
    void (*interpolate)(const uint8_t *upper, const uint8_t *lower, int width, uint8_t *even, uint8_t *odd);
    // As convertRow.
    void (*convert)(const uint8_t *luma, const uint8_t *chroma1, const uint8_t *chroma2, int count, uint8_t *bgr);
};
const YccRowKernels &scalarRowKernels();
// The AVX2 set, or null when the processor lacks AVX2, whatever
// ORVO_FORCE_SCALAR says (for the tests).
const YccRowKernels *avx2RowKernels();
// The set in use: AVX2 when the processor has it and ORVO_FORCE_SCALAR is
// not set, chosen once.
const YccRowKernels &rowKernels();

// The same conversion kept above white, for 16-bit samples.  PhotoYCC
// holds highlights above the reference white (luma codes from 188 up, whose
// 8-bit samples all clip to 255); here the 8-bit scale is stretched so
// that the largest luma code, 255, gives 65535: a value v of the 8-bit
// scale, unclipped, becomes v x 65535 / (1.3584 x 255), so reference white
// (v = 255) sits at kReferenceWhite16 and the codes above it keep their
// steps.  Only what falls outside 0..65535 (saturated colours past the
// brightest luma) is clipped.  Tables in 24.8 fixed point.
inline constexpr uint16_t kReferenceWhite16 = 48244;

struct Rgb16 {
    uint16_t red, green, blue;
};

class YccToRgb16 {
public:
    YccToRgb16();
    Rgb16 convert(uint8_t y, uint8_t c1, uint8_t c2) const {
        const int32_t luma = luma_[y];
        return {clip(luma + red2_[c2]), clip(luma + green1_[c1] + green2_[c2]), clip(luma + blue1_[c1])};
    }
    uint16_t grey(uint8_t y) const { return clip(luma_[y]); }

private:
    static uint16_t clip(int32_t fixed) {
        const int32_t value = (fixed + 0x80) >> 8;
        return static_cast<uint16_t>(value < 0 ? 0 : value > 65535 ? 65535 : value);
    }
    int32_t luma_[256], red2_[256], green1_[256], green2_[256], blue1_[256];
};

const YccToRgb16 &yccToRgb16();

}  // namespace orvo::pcd

namespace orvo::pcd {

// The inverse of the conversion, for writers: PhotoYCC bytes of one RGB
// pixel (luma by the Rec. 601 weights, clipped).
void rgbToYcc(uint8_t red, uint8_t green, uint8_t blue, uint8_t *y, uint8_t *c1, uint8_t *c2);

}  // namespace orvo::pcd
