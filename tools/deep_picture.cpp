// 16-bit PNG and TIFF files (see deep_picture.h).
//
// PNG (ISO/IEC 15948): signature, IHDR, one IDAT holding the zlib stream
// of every row with filter type 1 (Sub, which suits smooth 16-bit
// gradations), IEND; samples big-endian as PNG stores them.
// TIFF 6.0: an "II" header, the pixels as one strip, then one IFD with
// the baseline tags of a grey or RGB picture of 16 bits per sample.
#include "deep_picture.h"

#include <zlib.h>

#include <cstring>

namespace orvo::cli {
namespace {

void putBe32(std::vector<uint8_t> &out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

void putChunk(std::vector<uint8_t> &out, const char *type, const uint8_t *data, size_t length) {
    putBe32(out, static_cast<uint32_t>(length));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (length != 0) out.insert(out.end(), data, data + length);
    uLong crc = crc32(0, Z_NULL, 0);
    crc = crc32(crc, out.data() + start, static_cast<uInt>(length + 4));
    putBe32(out, static_cast<uint32_t>(crc));
}

void putLe16(std::vector<uint8_t> &out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}
void putLe32(std::vector<uint8_t> &out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

}  // namespace

std::vector<uint8_t> encodeDeepPng(const DeepImage &image) {
    const size_t rowSamples = static_cast<size_t>(image.width) * image.channels;
    const size_t rowBytes = 1 + 2 * rowSamples;
    std::vector<uint8_t> rows(rowBytes * image.height);
    const size_t pixelBytes = 2 * static_cast<size_t>(image.channels);
    for (int y = 0; y < image.height; ++y) {
        const uint16_t *samples = image.samples + static_cast<size_t>(y) * rowSamples;
        uint8_t *row = rows.data() + static_cast<size_t>(y) * rowBytes;
        row[0] = 1;  // Sub
        uint8_t *bytes = row + 1;
        for (size_t i = 0; i < rowSamples; ++i) {
            bytes[2 * i] = static_cast<uint8_t>(samples[i] >> 8);
            bytes[2 * i + 1] = static_cast<uint8_t>(samples[i]);
        }
        for (size_t i = 2 * rowSamples; i-- > pixelBytes;) bytes[i] = static_cast<uint8_t>(bytes[i] - bytes[i - pixelBytes]);
    }
    uLongf packedSize = compressBound(static_cast<uLong>(rows.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, rows.data(), static_cast<uLong>(rows.size()), 6) != Z_OK) return {};
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    putBe32(header, static_cast<uint32_t>(image.width));
    putBe32(header, static_cast<uint32_t>(image.height));
    header.push_back(16);                           // bit depth
    header.push_back(image.channels == 3 ? 2 : 0);  // colour type
    header.insert(header.end(), {0, 0, 0});         // deflate, adaptive filtering, no interlace
    putChunk(out, "IHDR", header.data(), header.size());
    putChunk(out, "IDAT", packed.data(), packedSize);
    putChunk(out, "IEND", nullptr, 0);
    return out;
}

std::vector<uint8_t> encodeDeepTiff(const DeepImage &image) {
    const size_t sampleCount = static_cast<size_t>(image.width) * image.height * image.channels;
    const uint32_t pixelBytes = static_cast<uint32_t>(sampleCount * 2);
    std::vector<uint8_t> out = {'I', 'I', 42, 0};
    const uint32_t pixelOffset = 8;
    uint32_t bitsOffset = pixelOffset + pixelBytes;  // BitsPerSample values, for RGB
    bitsOffset += bitsOffset & 1;
    const uint32_t ifdOffset = bitsOffset + (image.channels == 3 ? 8 : 0);
    putLe32(out, ifdOffset);
    for (size_t i = 0; i < sampleCount; ++i) putLe16(out, image.samples[i]);
    if (out.size() & 1) out.push_back(0);
    if (image.channels == 3)
        for (int i = 0; i < 4; ++i) putLe16(out, i < 3 ? 16 : 0);
    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
    };
    constexpr uint16_t kShort = 3, kLong = 4;
    const std::vector<Entry> entries = {
        {256, kLong, 1, static_cast<uint32_t>(image.width)},
        {257, kLong, 1, static_cast<uint32_t>(image.height)},
        {258, kShort, static_cast<uint32_t>(image.channels), image.channels == 3 ? bitsOffset : 16u},
        {259, kShort, 1, 1},                                 // no compression
        {262, kShort, 1, image.channels == 3 ? 2u : 1u},     // RGB, or black is zero
        {273, kLong, 1, pixelOffset},                        // strip offset
        {277, kShort, 1, static_cast<uint32_t>(image.channels)},
        {278, kLong, 1, static_cast<uint32_t>(image.height)},  // rows per strip
        {279, kLong, 1, pixelBytes},                           // strip bytes
        {284, kShort, 1, 1},                                   // samples of a pixel adjacent
    };
    putLe16(out, static_cast<uint16_t>(entries.size()));
    for (const Entry &entry : entries) {
        putLe16(out, entry.tag);
        putLe16(out, entry.type);
        putLe32(out, entry.count);
        if (entry.type == kShort && entry.count == 1) {
            putLe16(out, static_cast<uint16_t>(entry.value));
            putLe16(out, 0);
        } else {
            putLe32(out, entry.value);
        }
    }
    putLe32(out, 0);  // no next IFD
    return out;
}

}  // namespace orvo::cli
