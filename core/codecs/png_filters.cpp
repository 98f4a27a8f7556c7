// PNG row filters (PNG specification, section 9), Adam7 passes (section
// 8) and the sizes of packed and filtered rows.
//
// Each byte is predicted from the byte one pixel to the left (a), the byte
// above (b) and the byte above and to the left (c); bytes left of the first
// pixel and the row above the first row of a pass count as 0.  Decoding
// Sub, Average and Paeth depends on the byte just decoded one pixel
// earlier; the writer's own filter loops, which only read unfiltered bytes,
// are the filter choice kernels (png_filter_kernels.h).
#include "core/codecs/png_rows.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace orvo::png {
namespace {

// Computes p itself and compares its distances in int, so nothing wraps; ties go to a, then b.
inline uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
    const int p = int(a) + int(b) - int(c);
    const int pa = std::abs(p - int(a));
    const int pb = std::abs(p - int(b));
    const int pc = std::abs(p - int(c));
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// Unfilters with a fixed pixel size so the compiler keeps the left
// neighbour in registers.
template <size_t Bpp>
void unfilterFixed(uint8_t type, uint8_t *row, const uint8_t *prev, size_t bytes) {
    // Only Sub, Average and Paeth reach here, because unfilterRow handles None and Up itself. The
    // work is done in place, left to right, so row[i - Bpp] is already decoded when byte i reads
    // it.
    switch (type) {
    case kSub:
        // The first Bpp bytes have a = 0, so Sub leaves them as they are.
        for (size_t i = Bpp; i < bytes; ++i) row[i] = uint8_t(row[i] + row[i - Bpp]);
        break;
    case kAverage:
        // With no left neighbour, a = 0 and the prediction is floor(b / 2); for example, b = 201
        // adds 100.
        for (size_t i = 0; i < Bpp && i < bytes; ++i) row[i] = uint8_t(row[i] + (prev[i] >> 1));
        for (size_t i = Bpp; i < bytes; ++i) row[i] = uint8_t(row[i] + ((unsigned(row[i - Bpp]) + prev[i]) >> 1));
        break;
    case kPaeth:
        // With a = c = 0, p = b and pb = 0 is the least distance, so Paeth predicts b here, just
        // as Up does.
        for (size_t i = 0; i < Bpp && i < bytes; ++i) row[i] = uint8_t(row[i] + prev[i]);
        for (size_t i = Bpp; i < bytes; ++i) row[i] = uint8_t(row[i] + paeth(row[i - Bpp], prev[i], prev[i - Bpp]));
        break;
    default: break;
    }
}

// Does the same work as unfilterFixed, with a pixel size known only at run time. It serves the
// sizes that unfilterRow's switch does not list.
void unfilterAny(uint8_t type, uint8_t *row, const uint8_t *prev, size_t bytes, size_t bpp) {
    switch (type) {
    case kSub:
        for (size_t i = bpp; i < bytes; ++i) row[i] = uint8_t(row[i] + row[i - bpp]);
        break;
    case kAverage:
        for (size_t i = 0; i < bpp && i < bytes; ++i) row[i] = uint8_t(row[i] + (prev[i] >> 1));
        for (size_t i = bpp; i < bytes; ++i) row[i] = uint8_t(row[i] + ((unsigned(row[i - bpp]) + prev[i]) >> 1));
        break;
    case kPaeth:
        for (size_t i = 0; i < bpp && i < bytes; ++i) row[i] = uint8_t(row[i] + prev[i]);
        for (size_t i = bpp; i < bytes; ++i) row[i] = uint8_t(row[i] + paeth(row[i - bpp], prev[i], prev[i - bpp]));
        break;
    default: break;
    }
}

}  // namespace

// Rounds the bit count up to whole bytes: width 5 at 2 bits is 10 bits, so 2 bytes. It fails if
// the product, the +7 rounding or size_t would overflow, and *bytes is written only on success.
bool packedRowBytes(uint64_t width, uint32_t bitsPerPixel, size_t *bytes) {
    uint64_t bits;
    if (__builtin_mul_overflow(width, uint64_t(bitsPerPixel), &bits) || bits > UINT64_MAX - 7) return false;
    const uint64_t n = (bits + 7) / 8;
    if (n > SIZE_MAX) return false;
    *bytes = static_cast<size_t>(n);
    return true;
}

// Returns false only for a filter type above 4. previous must hold the decoded row above, all zero
// for the first row of a pass.
bool unfilterRow(uint8_t type, uint8_t *row, const uint8_t *previous, size_t bytes, size_t bpp) {
    switch (type) {
    case kNone: return true;
    case kUp:
        for (size_t i = 0; i < bytes; ++i) row[i] = uint8_t(row[i] + previous[i]);
        return true;
    case kSub:
    case kAverage:
    case kPaeth:
        // Pixel sizes with a fixed instance go to unfilterFixed; any other size takes the general
        // loop.
        switch (bpp) {
        case 1: unfilterFixed<1>(type, row, previous, bytes); break;
        case 2: unfilterFixed<2>(type, row, previous, bytes); break;
        case 3: unfilterFixed<3>(type, row, previous, bytes); break;
        case 4: unfilterFixed<4>(type, row, previous, bytes); break;
        case 6: unfilterFixed<6>(type, row, previous, bytes); break;
        case 8: unfilterFixed<8>(type, row, previous, bytes); break;
        default: unfilterAny(type, row, previous, bytes, bpp); break;
        }
        return true;
    default: return false;
    }
}

// Reads a and c from row itself, so out must not be row: an in-place call would predict from bytes
// already filtered.
void filterRow(uint8_t type, const uint8_t *row, const uint8_t *previous, size_t bytes, size_t bpp, uint8_t *out) {
    for (size_t i = 0; i < bytes; ++i) {
        const uint8_t a = i >= bpp ? row[i - bpp] : 0;
        const uint8_t b = previous[i];
        const uint8_t c = i >= bpp ? previous[i - bpp] : 0;
        uint8_t predicted = 0;
        switch (type) {
        case kSub: predicted = a; break;
        case kUp: predicted = b; break;
        case kAverage: predicted = uint8_t((unsigned(a) + b) >> 1); break;
        case kPaeth: predicted = paeth(a, b, c); break;
        default: break;
        }
        out[i] = uint8_t(row[i] - predicted);
    }
}

// Each byte is read as signed, so 0x80 counts as 128 and 0xFF counts as 1.
uint64_t filterCost(const uint8_t *filtered, size_t bytes) {
    uint64_t total = 0;
    // Blocks of 4096 bytes sum in 32 bits without overflow (4096 x 128).
    for (size_t at = 0; at < bytes; at += 4096) {
        const size_t end = std::min(bytes, at + 4096);
        uint32_t sum = 0;
        for (size_t i = at; i < end; ++i) {
            const int8_t v = static_cast<int8_t>(filtered[i]);
            sum += static_cast<uint32_t>(v < 0 ? -int(v) : int(v));
        }
        total += sum;
    }
    return total;
}

// Copies count pixels, starting at pixel from and stepping by step. Pixels below a byte are packed
// from the high bits down: a 2-bit pixel at bit offset 6 shifts by 8 - 2 - 6 = 0.
void gatherPixels(const uint8_t *row, uint32_t bitsPerPixel, uint32_t from, uint32_t step, uint32_t count,
                  uint8_t *out) {
    if (bitsPerPixel >= 8) {
        const size_t n = bitsPerPixel / 8;
        for (uint32_t i = 0; i < count; ++i) {
            std::memcpy(out + size_t(i) * n, row + (size_t(from) + size_t(i) * step) * n, n);
        }
        return;
    }
    size_t bytes;
    // out is cleared first because the loop below ORs pixels into it. For the clear, count pixels
    // must already be known to fit.
    packedRowBytes(count, bitsPerPixel, &bytes);
    std::memset(out, 0, bytes);
    const uint32_t mask = (1u << bitsPerPixel) - 1;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t srcBit = (uint64_t(from) + uint64_t(i) * step) * bitsPerPixel;
        const uint32_t v = (row[srcBit / 8] >> (8 - bitsPerPixel - srcBit % 8)) & mask;
        const uint64_t dstBit = uint64_t(i) * bitsPerPixel;
        out[dstBit / 8] = uint8_t(out[dstBit / 8] | (v << (8 - bitsPerPixel - dstBit % 8)));
    }
}

// Does the reverse of gatherPixels, placing pass pixels at from + i * step in the full row.
void spreadPixels(const uint8_t *passRow, uint32_t bitsPerPixel, uint32_t from, uint32_t step, uint32_t count,
                  uint8_t *row) {
    if (bitsPerPixel >= 8) {
        const size_t n = bitsPerPixel / 8;
        for (uint32_t i = 0; i < count; ++i) {
            std::memcpy(row + (size_t(from) + size_t(i) * step) * n, passRow + size_t(i) * n, n);
        }
        return;
    }
    const uint32_t mask = (1u << bitsPerPixel) - 1;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t srcBit = uint64_t(i) * bitsPerPixel;
        const uint32_t v = (passRow[srcBit / 8] >> (8 - bitsPerPixel - srcBit % 8)) & mask;
        const uint64_t dstBit = (uint64_t(from) + uint64_t(i) * step) * bitsPerPixel;
        const unsigned shift = unsigned(8 - bitsPerPixel - dstBit % 8);
        uint8_t &target = row[dstBit / 8];
        // The mask keeps the other bits of the byte, so pixels placed by other passes survive.
        target = uint8_t((target & ~(mask << shift)) | (v << shift));
    }
}

// Each stored row is one filter type byte followed by its packed bytes. On a false return, *total
// may hold a partial sum.
bool filteredBytes(const RowFormat &format, uint64_t *total) {
    const uint32_t bits = format.depth * format.channels;
    size_t bytes;
    *total = 0;
    if (!format.interlaced) {
        if (!packedRowBytes(format.width, bits, &bytes)) return false;
        // For example, width 10 with 8-bit RGB gives 30 bytes, so each row stores 31.
        return !__builtin_mul_overflow(uint64_t(bytes) + 1, uint64_t(format.height), total);
    }
    for (const Pass &pass : kAdam7) {
        const uint32_t columns = passWidth(pass, format.width), rows = passHeight(pass, format.height);
        // A pass with no columns or no rows stores no rows at all, not even filter bytes; a 1 x 1
        // image has only its first pass.
        if (columns == 0 || rows == 0) continue;
        uint64_t passBytes;
        if (!packedRowBytes(columns, bits, &bytes) ||
            __builtin_mul_overflow(uint64_t(bytes) + 1, uint64_t(rows), &passBytes) ||
            __builtin_add_overflow(*total, passBytes, total)) {
            return false;
        }
    }
    return true;
}

}  // namespace orvo::png
