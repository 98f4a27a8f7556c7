// Netpbm files straight to and from packed bitmaps.  Reading parses the
// header (core/formats/pnm.h), refuses a picture over the pixel limit or
// too large for a bitmap before anything its size exists, and writes the
// rows bottom-up into the block: PBM bits as they stand under the palette
// white, black; PGM bytes under the 256 grey levels; PPM triples turned to
// blue-green-red.  Writing takes any uncompressed bitmap of 1, 4, 8 or 24
// bits per pixel: PBM black where the luminance (77 R + 150 G + 29 B + 128)
// / 256 is below 128, PGM that luminance (an 8-bit bitmap under the grey
// levels in order gives its indices as they stand), PPM the colours; the
// file is written without a name, a chunk of rows at a time, and given its
// name when complete.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/data/codes.h"
#include "core/data/environment.h"
#include "core/data/packed_bitmap.h"
#include "core/formats/pnm.h"
#include "core/pipeline/packed_bitmaps.h"
#include "platform/safe_file.h"

namespace orvo {
namespace {

// A bitmap's sizes are 32-bit fields: larger pictures cannot be one.
constexpr uint64_t kLargestBitmapBytes = uint64_t{1} << 31;

uint8_t luminance(unsigned r, unsigned g, unsigned b) {
    return static_cast<uint8_t>((77 * r + 150 * g + 29 * b + 128) >> 8);
}

}  // namespace

int readPnmBitmap(Environment *env, const uint8_t *data, uint64_t size, HGLOBAL *out) {
    *out = nullptr;
    PnmHeader h;
    if (int code = parsePnmHeader(data, size, &h)) return fail(env, code);
    if (exceedsPixelLimit(h.width, h.height)) return fail(env, kPixelLimit);
    const uint32_t bits = h.format == code::kFormatPBM ? 1 : h.format == code::kFormatPGM ? 8 : 24;
    const uint32_t colours = bits == 1 ? 2 : bits == 8 ? 256 : 0;
    const uint64_t stride = packedRowStride(bits, h.width);
    if (stride * h.height > kLargestBitmapBytes) return fail(env, kOutOfRange);
    const uint64_t offset = kInfoHeaderSize + uint64_t{4} * colours;
    const uint64_t bytes = offset + stride * h.height;
    HGLOBAL handle = GlobalAlloc(GHND, static_cast<SIZE_T>(bytes));
    if (handle == nullptr) return fail(env, kSystemError);
    auto *block = static_cast<uint8_t *>(GlobalLock(handle));
    if (block == nullptr) {
        GlobalFree(handle);
        return fail(env, kSystemError);
    }
    InfoHeader info;
    info.width = static_cast<int32_t>(h.width);
    info.height = static_cast<int32_t>(h.height);
    info.bitCount = static_cast<uint16_t>(bits);
    info.imageSize = static_cast<uint32_t>(stride * h.height);
    info.coloursUsed = colours;
    writeInfoHeader(block, info);
    uint8_t *palette = block + kInfoHeaderSize;
    if (bits == 1) {
        std::memset(palette, 0xFF, 3);  // 0 white, 1 black
    } else if (bits == 8) {
        for (uint32_t i = 0; i < 256; ++i) std::memset(palette + 4 * i, static_cast<int>(i), 3);
    }
    std::vector<uint8_t> row;
    int code = kOk;
    try {
        if (bits == 24) row.resize(static_cast<size_t>(h.rowBytes()));
    } catch (const std::bad_alloc &) {
        code = fail(env, kSystemError);
    }
    PnmRows rows(data, size, h);
    for (uint64_t y = 0; code == kOk && y < h.height; ++y) {
        uint8_t *to = block + offset + (h.height - 1 - y) * stride;
        if (bits != 24) {
            if ((code = rows.next(to)) != kOk) code = fail(env, code);
            continue;
        }
        if ((code = rows.next(row.data())) != kOk) {
            code = fail(env, code);
            break;
        }
        for (uint64_t x = 0; x < h.width; ++x) {  // red-green-blue to the bitmap's blue-green-red
            to[3 * x] = row[3 * x + 2];
            to[3 * x + 1] = row[3 * x + 1];
            to[3 * x + 2] = row[3 * x];
        }
    }
    GlobalUnlock(handle);
    if (code != kOk) {
        GlobalFree(handle);
        return code;
    }
    *out = handle;
    return kOk;
}

PnmRowConverter::PnmRowConverter(int32_t format, uint32_t bits, const uint8_t *table, uint64_t colours,
                                 uint64_t width)
    : format_(format), bits_(bits), width_(width) {
    greyRamp_ = bits == 8;
    if (bits <= 8) {
        for (size_t i = 0; i < 256; ++i) {
            Entry &e = palette_[i];
            if (i < colours) {
                const uint8_t *q = table + 4 * i;
                e.r = q[2];
                e.g = q[1];
                e.b = q[0];
            }
            e.grey = luminance(e.r, e.g, e.b);
            e.black = e.grey < 128;
            greyRamp_ = greyRamp_ && e.grey == i;
        }
    }
}

uint64_t PnmRowConverter::outRowBytes() const {
    return format_ == code::kFormatPBM ? (width_ + 7) / 8 : format_ == code::kFormatPGM ? width_ : 3 * width_;
}

std::string PnmRowConverter::header(uint64_t height) const {
    const char *magic = format_ == code::kFormatPBM ? "P4" : format_ == code::kFormatPGM ? "P5" : "P6";
    std::string text = std::string(magic) + "\n" + std::to_string(width_) + " " + std::to_string(height) + "\n";
    if (format_ != code::kFormatPBM) text += "255\n";
    return text;
}

void PnmRowConverter::convert(const uint8_t *row, uint8_t *to) const {
    const uint64_t width = width_, outRow = outRowBytes();
    const uint32_t bits = bits_;
    const auto &palette = palette_;
    if (format_ == code::kFormatPBM) std::memset(to, 0, static_cast<size_t>(outRow));
    if (bits == 1 && format_ == code::kFormatPBM && palette[0].black == 0 && palette[1].black == 1) {
        std::memcpy(to, row, static_cast<size_t>(outRow));  // white, black: the bits as they stand
        if (width % 8) to[outRow - 1] = static_cast<uint8_t>(to[outRow - 1] & (0xFF00 >> (width % 8)));
        return;
    }
    if (bits == 24 && format_ == code::kFormatPPM) {
        for (uint64_t x = 0; x < width; ++x) {
            to[3 * x] = row[3 * x + 2];
            to[3 * x + 1] = row[3 * x + 1];
            to[3 * x + 2] = row[3 * x];
        }
        return;
    }
    if (bits == 24 && format_ == code::kFormatPGM) {
        for (uint64_t x = 0; x < width; ++x) to[x] = luminance(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
        return;
    }
    if (bits == 8 && format_ != code::kFormatPBM) {  // through the palette
        if (format_ == code::kFormatPGM && greyRamp_) {
            std::memcpy(to, row, static_cast<size_t>(outRow));  // each index its own grey level
        } else if (format_ == code::kFormatPGM) {
            for (uint64_t x = 0; x < width; ++x) to[x] = palette[row[x]].grey;
        } else {
            for (uint64_t x = 0; x < width; ++x) {
                const Entry &e = palette[row[x]];
                to[3 * x] = e.r;
                to[3 * x + 1] = e.g;
                to[3 * x + 2] = e.b;
            }
        }
        return;
    }
    for (uint64_t x = 0; x < width; ++x) {
        Entry e;
        if (bits <= 8) {
            const unsigned shift = 8 - bits - static_cast<unsigned>(x * bits % 8);
            e = palette[(row[x * bits / 8] >> shift) & ((1u << bits) - 1)];
        } else {
            e.b = row[3 * x];
            e.g = row[3 * x + 1];
            e.r = row[3 * x + 2];
            e.grey = luminance(e.r, e.g, e.b);
            e.black = e.grey < 128;
        }
        if (format_ == code::kFormatPBM) {
            to[x / 8] = static_cast<uint8_t>(to[x / 8] | e.black << (7 - x % 8));
        } else if (format_ == code::kFormatPGM) {
            to[x] = e.grey;
        } else {
            to[3 * x] = e.r;
            to[3 * x + 1] = e.g;
            to[3 * x + 2] = e.b;
        }
    }
}

int writePnmFromBitmap(Environment *env, const uint8_t *bitmap, uint64_t size, const char *fileName,
                       int32_t format) {
    PackedBitmapLayout l;
    if (checkPackedBitmap(bitmap, size, PackedBitmapCheck::asRead, &l) != PackedBitmapStatus::ok) {
        return fail(env, kMismatchDataType);
    }
    const uint64_t width = static_cast<uint64_t>(l.width), height = static_cast<uint64_t>(l.height);
    const PnmRowConverter converter(format, l.bitCount, bitmap + kInfoHeaderSize, l.colourCount, width);
    const std::string header = converter.header(height);
    const uint64_t outRow = converter.outRowBytes();
    auto failure = [&]() {
        return fail(env, errno == ENOENT || errno == EACCES || errno == EISDIR || errno == ENOTDIR ? kFileOpenFailure
                                                                                                 : kSystemError);
    };
    platform::ReplacingFile file;
    if (!file.begin(fileName)) return failure();
    // A file without a name takes the rows a chunk at a time; a device or
    // pipe, written through in place, takes the whole content at once.
    const bool chunked = file.descriptor() >= 0;
    const uint64_t chunkRows =
        chunked ? std::max<uint64_t>(1, std::min<uint64_t>(height, (uint64_t{256} << 10) / std::max<uint64_t>(outRow, 1)))
                : height;
    std::vector<uint8_t> chunk;
    try {
        chunk.resize(static_cast<size_t>(header.size() + chunkRows * outRow));
    } catch (const std::bad_alloc &) {
        return fail(env, kSystemError);
    }
    std::memcpy(chunk.data(), header.data(), header.size());
    uint8_t *to = chunk.data() + header.size();
    for (uint64_t y = 0; y < height; ++y, to += outRow) {
        if (chunked && static_cast<uint64_t>(chunk.data() + chunk.size() - to) < outRow) {
            if (!platform::writeAll(file.descriptor(), chunk.data(), static_cast<size_t>(to - chunk.data()))) {
                return failure();
            }
            to = chunk.data();
        }
        converter.convert(bitmap + l.pixelOffset + (height - 1 - y) * l.rowStride, to);
    }
    const std::span<const uint8_t> rest(chunk.data(), static_cast<size_t>(to - chunk.data()));
    if (chunked) {
        if (!platform::writeAll(file.descriptor(), rest.data(), rest.size()) || !file.commit()) return failure();
    } else {
        file.abandon();
        if (!platform::replaceWholeFile(fileName, {rest})) return failure();
    }
    return kOk;
}

}  // namespace orvo
