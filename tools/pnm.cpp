// Netpbm reading and writing (see pnm.h), after the netpbm format pages
// (pbm(5), pgm(5), ppm(5)): a header of whitespace-separated decimal fields
// with '#' comments up to the end of a line, then one whitespace character
// and the raster (binary forms), or decimal samples (plain forms).
#include "pnm.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "bmpfile.h"
#include "platform/triples.h"

namespace orvo::cli {

namespace {

// The information header written at the start of every packed bitmap is this many bytes long, and
// the palette begins right after it.
constexpr uint32_t kInfoHeaderSize = 40;
// Rows of more than this many pixels, or pictures of more than this many
// bytes, are refused whatever the input holds: a packed bitmap's sizes are
// 32-bit fields.
constexpr uint64_t kMaxSide = 1u << 20;
// 2^31 bytes, the largest row data accepted when the caller asks for the bound.
constexpr uint64_t kMaxBitmapBytes = uint64_t{1} << 31;


// The six characters C's isspace accepts in the default locale, tested without a locale.
bool isSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// A bounded cursor over the file's bytes.
class Cursor {
  public:
    explicit Cursor(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    size_t at() const { return at_; }
    size_t remaining() const { return bytes_.size() - at_; }
    std::span<const uint8_t> rest() const { return bytes_.subspan(at_); }
    void skip(size_t count) { at_ += count; }

    // Skips whitespace and, when `comments`, '#' comments.
    void skipSpace(bool comments) {
        // A comment runs up to a '\n' or '\r' but leaves it in place; the next pass of the loop
        // consumes it as whitespace.
        while (at_ < bytes_.size()) {
            if (isSpace(bytes_[at_])) {
                ++at_;
            } else if (comments && bytes_[at_] == '#') {
                while (at_ < bytes_.size() && bytes_[at_] != '\n' && bytes_[at_] != '\r') ++at_;
            } else {
                break;
            }
        }
    }
    // A decimal number of at most `limit`; false when none is there or it
    // is larger.
    bool number(bool comments, uint64_t limit, uint64_t &value) {
        // The limit is checked after each digit, so the value never exceeds limit * 10 + 9 and
        // cannot overflow; with limit 65535, "65536" fails on its last digit. Leading zeros are
        // allowed ("007" reads 7).
        skipSpace(comments);
        if (at_ >= bytes_.size() || !isDigit(bytes_[at_])) return false;
        value = 0;
        while (at_ < bytes_.size() && isDigit(bytes_[at_])) {
            value = value * 10 + (bytes_[at_++] - '0');
            if (value > limit) return false;
        }
        return true;
    }
    // One plain PBM sample: '0' or '1', whitespace between them optional.
    bool bit(uint8_t &value) {
        // Comments may also sit between bits, and no separator is needed, so "0110" reads four
        // samples.
        skipSpace(true);
        if (at_ >= bytes_.size() || (bytes_[at_] != '0' && bytes_[at_] != '1')) return false;
        value = static_cast<uint8_t>(bytes_[at_++] - '0');
        return true;
    }

  private:
    std::span<const uint8_t> bytes_;
    size_t at_ = 0;
};

// Little-endian: 0x12345678 is written as 78 56 34 12.
void put32(uint8_t *to, uint32_t v) {
    for (int i = 0; i < 4; ++i) to[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put16(uint8_t *to, uint16_t v) {
    to[0] = static_cast<uint8_t>(v);
    to[1] = static_cast<uint8_t>(v >> 8);
}

// Rows are padded to a multiple of four bytes: 5 pixels at 24 bits give (120 + 31) / 32 * 4 = 16
// bytes, and 5 pixels at 1 bit give 4.
uint64_t strideOf(uint64_t width, unsigned bits) { return (width * bits + 31) / 32 * 4; }

// The information header and palette of a bottom-up packed bitmap at the
// start of `packed`; the rows follow.
void startBitmap(uint8_t *h, uint32_t width, uint32_t height, uint16_t bits) {
    const uint32_t colours = bits == 1 ? 2 : bits == 8 ? 256 : 0;
    const uint64_t rows = strideOf(width, bits) * height;
    // Zeroing the header and palette leaves every field not set below at 0.
    std::memset(h, 0, kInfoHeaderSize + colours * 4);
    put32(h, kInfoHeaderSize);
    put32(h + 4, width);
    put32(h + 8, height);
    put16(h + 12, 1);
    put16(h + 14, bits);
    put32(h + 20, static_cast<uint32_t>(rows));
    // The colours-used field at offset 32 matches the palette written below: 2, 256 or none.
    put32(h + 32, colours);
    uint8_t *palette = h + kInfoHeaderSize;
    // Entry 0 becomes white; entry 1 stays all zero, which is black, so PBM bits can be copied
    // without inverting.
    if (bits == 1) {  // PBM: 0 is white, 1 is black
        std::memset(palette, 0xFF, 3);
    } else if (bits == 8) {
        // A grey ramp: entry i is (i, i, i), so a grey sample serves directly as its palette
        // index.
        for (uint32_t i = 0; i < 256; ++i) std::memset(palette + 4 * i, static_cast<int>(i), 3);
    }
}

uint16_t bitsOf(PnmKind kind) { return kind == PnmKind::Bitmap ? 1 : kind == PnmKind::Grey ? 8 : 24; }

}  // namespace

// A netpbm file starts with 'P', a digit from 1 to 6 and a whitespace character; "P6\n" is Colour.
PnmKind pnmKindOf(std::span<const uint8_t> bytes) {
    if (bytes.size() < 3 || bytes[0] != 'P' || !isSpace(bytes[2])) return PnmKind::None;
    switch (bytes[1]) {
    case '1':
    case '4': return PnmKind::Bitmap;
    case '2':
    case '5': return PnmKind::Grey;
    case '3':
    case '6': return PnmKind::Colour;
    default: return PnmKind::None;
    }
}

bool readPnmHeader(std::span<const uint8_t> bytes, uint64_t maxPixels, PnmHeader &header, std::string &why,
                   uint64_t fileSize, bool bitmapBound) {
    const PnmKind kind = pnmKindOf(bytes);
    if (kind == PnmKind::None) {
        why = "not a PBM, PGM or PPM file";
        return false;
    }
    // pnmKindOf has accepted only digits 1 to 6: P1 to P3 are the plain (decimal) forms, and P4 to
    // P6 the binary ones.
    const bool plain = bytes[1] <= '3';
    Cursor in(bytes);
    in.skip(2);
    // maxval starts at 1 because a PBM header has no maxval field.
    uint64_t width = 0, height = 0, maxval = 1;
    // Both sides are at most 2^20, so width * height, at most 2^40, cannot overflow below.
    if (!in.number(true, kMaxSide, width) || !in.number(true, kMaxSide, height) || width == 0 || height == 0) {
        why = "width and height must be numbers from 1 to " + std::to_string(kMaxSide);
        return false;
    }
    if (kind != PnmKind::Bitmap && (!in.number(true, 65535, maxval) || maxval == 0)) {
        why = "maxval must be a number from 1 to 65535";
        return false;
    }
    // A maxPixels of 0 sets no limit.
    if (maxPixels != 0 && width * height > maxPixels) {
        why = "more than " + std::to_string(maxPixels) + " pixels (" + std::to_string(width) + " x " +
              std::to_string(height) + ")";
        return false;
    }
    const unsigned channels = kind == PnmKind::Colour ? 3 : 1;
    const uint16_t bits = bitsOf(kind);
    const uint64_t stride = strideOf(width, bits);
    if (bitmapBound && stride * height > kMaxBitmapBytes) {
        why = "picture of " + std::to_string(width) + " x " + std::to_string(height) + " pixels is too large";
        return false;
    }
    // The raster must be present before the bitmap is made: binary forms
    // hold an exact byte count, plain forms at least one character per bit
    // and two per sample (a digit and a separator, the last excepted).
    const uint64_t sampleBytes = maxval > 255 ? 2 : 1;
    const uint64_t samples = width * height * channels;
    uint64_t needed = 0;
    if (!plain) {
        // number() stops on the first non-digit, so this is the one whitespace character right
        // after the last header field; any further whitespace belongs to the raster.
        if (in.remaining() == 0 || !isSpace(in.rest()[0])) {
            why = "no whitespace between header and raster";
            return false;
        }
        in.skip(1);
        // Binary PBM rows are padded to whole bytes (width 10 takes 2 bytes a row); a 4 x 2 PPM
        // with maxval 65535 needs 24 samples * 2 = 48 bytes.
        needed = kind == PnmKind::Bitmap ? (width + 7) / 8 * height : samples * sampleBytes;
    } else {
        // Plain bits need no separators; plain samples need a digit plus a separator each, the
        // last excepted: 3 samples take at least "1 2 3", 5 characters.
        needed = kind == PnmKind::Bitmap ? samples : 2 * samples - 1;
    }
    // `fileSize` lets a header read from a prefix of the file be checked against the whole file;
    // the comparison keeps the subtraction from wrapping.
    const uint64_t present = std::max<uint64_t>(in.remaining(), fileSize > in.at() ? fileSize - in.at() : 0);
    if (present < needed) {
        why = "truncated: the raster needs " + std::to_string(needed) + " bytes, " + std::to_string(present) +
              " are there";
        return false;
    }

    header.kind = kind;
    header.plain = plain;
    header.width = width;
    header.height = height;
    header.maxval = maxval;
    header.rasterAt = in.at();
    // The packed size is the header, the palette (2 or 256 four-byte entries, or none) and the
    // padded rows.
    header.packedSize = kInfoHeaderSize + (bits == 1 ? 2 : bits == 8 ? 256 : 0) * 4 + stride * height;
    return true;
}

uint64_t pnmStride(const PnmHeader &header) { return strideOf(header.width, bitsOf(header.kind)); }

// The size less the rows leaves the header and palette: 48 bytes for 1 bit, 1064 for 8 bits, 40
// for 24 bits.
size_t pnmPixelOffset(const PnmHeader &header) {
    return static_cast<size_t>(header.packedSize - pnmStride(header) * header.height);
}

void startPnmBitmap(const PnmHeader &header, uint8_t *prelude) {
    startBitmap(prelude, static_cast<uint32_t>(header.width), static_cast<uint32_t>(header.height),
                bitsOf(header.kind));
}

bool readPnmRaster(std::span<const uint8_t> bytes, const PnmHeader &header, std::span<uint8_t> packed,
                   std::string &why) {
    // The buffer must have exactly the size the header computed; both header and rows are written
    // into it.
    if (packed.size() != header.packedSize) {
        why = "no room for the picture";
        return false;
    }
    startPnmBitmap(header, packed.data());
    size_t at = header.rasterAt;
    return readPnmRows(bytes, header, at, 0, header.height, packed.data() + pnmPixelOffset(header), why);
}

bool readPnmRows(std::span<const uint8_t> bytes, const PnmHeader &header, size_t &at, uint64_t first,
                 uint64_t count, uint8_t *rows, std::string &why) {
    const PnmKind kind = header.kind;
    const bool plain = header.plain;
    const uint64_t width = header.width, maxval = header.maxval;
    const unsigned channels = kind == PnmKind::Colour ? 3 : 1;
    const uint64_t stride = pnmStride(header);
    const uint64_t sampleBytes = maxval > 255 ? 2 : 1;
    // `at` must lie within the bytes, and rows first to first + count - 1 must exist in the
    // picture.
    if (at > bytes.size() || first + count > header.height) {
        why = "no room for the picture";
        return false;
    }
    Cursor in(bytes);
    in.skip(at);
    // The bytes of a row that carry pixels; those from here up to the stride are padding.
    const size_t used =
        kind == PnmKind::Bitmap ? static_cast<size_t>((width + 7) / 8) : static_cast<size_t>(width) * channels;
    // Samples to 0..255: the high byte for 65535, else rounded.
    std::vector<uint8_t> scale;
    // At maxval 255 samples pass unchanged. Otherwise, with maxval 15 say, 15 maps to (3825 + 7) /
    // 15 = 255 and 1 to 17; at 65535 the high byte is kept.
    if (kind != PnmKind::Bitmap && maxval != 255) {
        scale.resize(maxval + 1);
        for (uint64_t v = 0; v <= maxval; ++v)
            scale[v] = static_cast<uint8_t>(maxval == 65535 ? v >> 8 : (v * 255 + maxval / 2) / maxval);
    }
    const size_t rowSamples = static_cast<size_t>(width) * channels;
    std::vector<uint8_t> line(rowSamples);
    for (uint64_t y = first; y < first + count; ++y) {
        // Row y lands at index first + count - 1 - y of `rows`, so the block's first row is its
        // last, as in a bottom-up bitmap.
        uint8_t *row = rows + (first + count - 1 - y) * stride;  // bottom-up
        std::memset(row + used, 0, stride - used);  // the padding
        if (kind == PnmKind::Bitmap) {
            if (!plain) {
                // Binary PBM bits are already most significant first with 1 for black, matching
                // the palette, so the row is copied whole.
                std::memcpy(row, in.rest().data(), (width + 7) / 8);
                in.skip((width + 7) / 8);
            } else {
                // Bits are ORed in below, so the used bytes must start cleared; the padding memset
                // covers only the bytes after them.
                std::memset(row, 0, used);
                for (uint64_t x = 0; x < width; ++x) {
                    uint8_t b = 0;
                    if (!in.bit(b)) {
                        why = "plain PBM sample " + std::to_string(y * width + x) + " is not 0 or 1";
                        return false;
                    }
                    // Pixel x goes to bit 7 - x % 8 of byte x / 8: x = 9 sets mask 0x40 in byte 1.
                    row[x / 8] = static_cast<uint8_t>(row[x / 8] | b << (7 - x % 8));
                }
            }
            continue;
        }
        const uint8_t *samples = line.data();
        // 8-bit samples with maxval 255 are used in place in the input, with no copy.
        if (!plain && sampleBytes == 1 && scale.empty()) {
            samples = in.rest().data();  // taken as they stand
            in.skip(rowSamples);
        } else if (!plain && sampleBytes == 1) {
            std::memcpy(line.data(), in.rest().data(), rowSamples);
            in.skip(rowSamples);
            {
                for (uint8_t &s : line) {
                    // The scale table has only maxval + 1 entries, so a larger sample is refused
                    // before it is used as an index.
                    if (s > maxval) {
                        why = "sample above maxval " + std::to_string(maxval);
                        return false;
                    }
                    s = scale[s];
                }
            }
        } else if (!plain) {
            const uint8_t *raw = in.rest().data();
            for (size_t i = 0; i < rowSamples; ++i) {
                // Two-byte samples are big-endian: bytes 0x01 0x00 read 256.
                const unsigned v = raw[2 * i] << 8 | raw[2 * i + 1];
                if (v > maxval) {
                    why = "sample above maxval " + std::to_string(maxval);
                    return false;
                }
                line[i] = scale[v];
            }
            in.skip(2 * rowSamples);
        } else {
            for (size_t i = 0; i < rowSamples; ++i) {
                uint64_t v = 0;
                // The limit passed to number() rejects any value above maxval, so it indexes the
                // table in range.
                if (!in.number(true, maxval, v)) {
                    why = "plain sample " + std::to_string(y * rowSamples + i) + " is not a number from 0 to " +
                          std::to_string(maxval);
                    return false;
                }
                line[i] = scale.empty() ? static_cast<uint8_t>(v) : scale[v];
            }
        }
        if (channels == 1) {
            std::memcpy(row, samples, rowSamples);
        } else {
            platform::swapOuterBytes(samples, static_cast<size_t>(width), row);  // RGB to the bitmap's BGR
        }
    }
    // `at` is advanced only on success, so a following call continues from the next row.
    at = in.at();
    return true;
}

// The whole file is read in one pass: the header sets the size of `packed`, and the raster then
// fills it.
bool readPnm(std::span<const uint8_t> bytes, uint64_t maxPixels, std::vector<uint8_t> &packed, std::string &why) {
    PnmHeader header;
    if (!readPnmHeader(bytes, maxPixels, header, why)) return false;
    packed.resize(static_cast<size_t>(header.packedSize));
    return readPnmRaster(bytes, header, packed, why);
}

}  // namespace orvo::cli
