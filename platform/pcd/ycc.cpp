// Interpolation, reduction and colour conversion of PhotoYCC planes.
#include "platform/pcd/ycc.h"

#include <cmath>

#include "platform/pcd/pcd_format.h"

namespace orvo::pcd {

void upsample(const uint8_t *in, int width, int height, uint8_t *out) {
    const size_t outWidth = static_cast<size_t>(width) * 2;
    // Even rows: the input row with odd columns interpolated.
    for (int y = 0; y < height; ++y) {
        const uint8_t *source = in + static_cast<size_t>(y) * width;
        uint8_t *row = out + static_cast<size_t>(2 * y) * outWidth;
        for (int x = 0; x + 1 < width; ++x) {
            row[2 * x] = source[x];
            row[2 * x + 1] = static_cast<uint8_t>((source[x] + source[x + 1] + 1) >> 1);
        }
        row[2 * width - 2] = source[width - 1];
        row[2 * width - 1] = source[width - 1];
    }
    // Odd rows: even columns the mean of the two samples above and below,
    // odd columns the mean of the four input samples around them (the last
    // row and column repeat past the edge).
    for (int y = 0; y < height; ++y) {
        uint8_t *row = out + static_cast<size_t>(2 * y + 1) * outWidth;
        const uint8_t *above = row - outWidth;
        const uint8_t *below = y + 1 < height ? row + outWidth : above;
        const uint8_t *top = in + static_cast<size_t>(y) * width;
        const uint8_t *bottom = y + 1 < height ? top + width : top;
        for (int x = 0; x < width; ++x) {
            const int next = x + 1 < width ? x + 1 : x;
            row[2 * x] = static_cast<uint8_t>((above[2 * x] + below[2 * x] + 1) >> 1);
            row[2 * x + 1] = static_cast<uint8_t>((top[x] + top[next] + bottom[x] + bottom[next] + 2) >> 2);
        }
    }
}

void reduce(const uint8_t *in, int width, int height, uint8_t *out) {
    const int outWidth = width / 2;
    for (int y = 0; y < height / 2; ++y) {
        const uint8_t *top = in + static_cast<size_t>(2 * y) * width;
        const uint8_t *bottom = top + width;
        uint8_t *row = out + static_cast<size_t>(y) * outWidth;
        for (int x = 0; x < outWidth; ++x)
            row[x] = static_cast<uint8_t>((top[2 * x] + top[2 * x + 1] + bottom[2 * x] + bottom[2 * x + 1] + 2) >> 2);
    }
}

YccPlanes upsampleLevel(const YccPlanes &planes) {
    YccPlanes out;
    out.width = planes.width * 2;
    out.height = planes.height * 2;
    out.luma.resize(static_cast<size_t>(out.width) * out.height);
    out.chroma1.resize(static_cast<size_t>(planes.width) * planes.height);
    out.chroma2.resize(out.chroma1.size());
    upsample(planes.luma.data(), planes.width, planes.height, out.luma.data());
    upsample(planes.chroma1.data(), planes.width / 2, planes.height / 2, out.chroma1.data());
    upsample(planes.chroma2.data(), planes.width / 2, planes.height / 2, out.chroma2.data());
    return out;
}

YccPlanes reduceLevel(const YccPlanes &planes) {
    YccPlanes out;
    out.width = planes.width / 2;
    out.height = planes.height / 2;
    out.luma.resize(static_cast<size_t>(out.width) * out.height);
    out.chroma1.resize(static_cast<size_t>(out.width / 2) * (out.height / 2));
    out.chroma2.resize(out.chroma1.size());
    reduce(planes.luma.data(), planes.width, planes.height, out.luma.data());
    reduce(planes.chroma1.data(), planes.width / 2, planes.height / 2, out.chroma1.data());
    reduce(planes.chroma2.data(), planes.width / 2, planes.height / 2, out.chroma2.data());
    return out;
}

YccToRgb::YccToRgb() {
    constexpr double kOne = 65536.0;
    for (int i = 0; i < 256; ++i) {
        const double chroma1 = 2.2179 * (i - kChroma1Zero);
        const double chroma2 = 1.8215 * (i - kChroma2Zero);
        luma_[i] = static_cast<int32_t>(std::lround(1.3584 * i * kOne));
        red2_[i] = static_cast<int32_t>(std::lround(chroma2 * kOne));
        green1_[i] = static_cast<int32_t>(std::lround(-0.194 * chroma1 * kOne));
        green2_[i] = static_cast<int32_t>(std::lround(-0.509 * chroma2 * kOne));
        blue1_[i] = static_cast<int32_t>(std::lround(chroma1 * kOne));
    }
}

const YccToRgb &yccToRgb() {
    static const YccToRgb tables;
    return tables;
}

YccToRgb16::YccToRgb16() {
    // 16-bit units per unit of the 8-bit scale, in 24.8 fixed point.
    constexpr double kOne = 256.0 * 65535.0 / (1.3584 * 255.0);
    for (int i = 0; i < 256; ++i) {
        const double chroma1 = 2.2179 * (i - kChroma1Zero);
        const double chroma2 = 1.8215 * (i - kChroma2Zero);
        luma_[i] = static_cast<int32_t>(std::lround(1.3584 * i * kOne));
        red2_[i] = static_cast<int32_t>(std::lround(chroma2 * kOne));
        green1_[i] = static_cast<int32_t>(std::lround(-0.194 * chroma1 * kOne));
        green2_[i] = static_cast<int32_t>(std::lround(-0.509 * chroma2 * kOne));
        blue1_[i] = static_cast<int32_t>(std::lround(chroma1 * kOne));
    }
}

const YccToRgb16 &yccToRgb16() {
    static const YccToRgb16 tables;
    return tables;
}

}  // namespace orvo::pcd

namespace orvo::pcd {

void rgbToYcc(uint8_t red, uint8_t green, uint8_t blue, uint8_t *y, uint8_t *c1, uint8_t *c2) {
    const double luma = 0.299 * red + 0.587 * green + 0.114 * blue;
    const auto clip = [](double value) {
        const long rounded = std::lround(value);
        return static_cast<uint8_t>(rounded < 0 ? 0 : rounded > 255 ? 255 : rounded);
    };
    *y = clip(luma / 1.3584);
    *c1 = clip((blue - luma) / 2.2179 + kChroma1Zero);
    *c2 = clip((red - luma) / 1.8215 + kChroma2Zero);
}

}  // namespace orvo::pcd
