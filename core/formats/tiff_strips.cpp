// The pixel data of a TIFF page from its image: one strip per page (one
// strip per band for planar pages), coded data copied as the compression
// stage left them, samples packed row by row as the directory describes
// them and gathered into chunks of whole rows before they are written.
#include <algorithm>
#include <cstring>

#include "core/data/interleave.h"
#include "core/formats/tiff_page.h"

namespace orvo::tiff::writing {
namespace {

uint8_t reverseBits(uint8_t b) {
    b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

int writeZeros(DataAccess *out, uint64_t at, uint64_t count) {
    static const uint8_t kZeros[4] = {};
    return count == 0 ? kOk : writeBytes(out, at, kZeros, static_cast<size_t>(count));
}

// One stored sample of 8, 16 or 32 bits, assembled in the object's byte order.
uint32_t storedSample(const uint8_t *row, int64_t i, int32_t precision, int32_t byteOrder) {
    const bool big = byteOrder != code::kLeastSignificantFirst;
    switch (precision) {
    case 8: return row[i];
    case 16: return u16At(row + 2 * static_cast<size_t>(i), big);
    case 32: return u32At(row + 4 * static_cast<size_t>(i), big);
    default: return 0;  // no whole bytes: bit planes are copied as bits
    }
}

// Packs `count` samples of one stored row (of one band) into `out`, which
// holds page.rowBytes zero bytes.
void packRow(const Page &page, const uint8_t *row, uint64_t firstBit, int64_t count, uint8_t *out) {
    const DataObject *image = page.image;
    const int32_t stored = page.storedPrecision;
    const int32_t byteOrder = image->get32(Attr::byteOrder);
    const bool lsbFirst = page.bitOrder == code::kLeastSignificantFirst;
    switch (page.bits) {
    case 1:
        if (stored == 1) {
            copyBits(out, 0, page.bitOrder, row, firstBit, image->get32(Attr::bitOrder), static_cast<uint64_t>(count));
            return;
        }
        for (int64_t i = 0; i < count; ++i) {
            if ((storedSample(row, i, stored, byteOrder) & 1u) == 0) continue;
            out[i / 8] |= static_cast<uint8_t>(1u << (lsbFirst ? i % 8 : 7 - i % 8));
        }
        return;
    case 4:
        for (int64_t i = 0; i < count; ++i) {
            out[i / 2] |= static_cast<uint8_t>((storedSample(row, i, stored, byteOrder) & 15u) << ((i & 1) ? 0 : 4));
        }
        if (lsbFirst) {
            for (uint64_t k = 0; k < page.rowBytes; ++k) out[k] = reverseBits(out[k]);
        }
        return;
    default:
        if (stored == 8) {
            std::memcpy(out, row, static_cast<size_t>(count));
            return;
        }
        for (int64_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(storedSample(row, i, stored, byteOrder));
        return;
    }
}

// Coded data: the source's bytes, unchanged, a block at a time.
int copyCoded(Environment *env, DataAccess *out, const Page &page) {
    OpenAccess in(env);
    if (int code = in.open(page.image, AccessMode::Read, 0)) return code;
    std::vector<uint8_t> block(static_cast<size_t>(std::min<uint64_t>(page.codedBytes, kCopyBlock)));
    for (uint64_t done = 0; done < page.codedBytes; done += block.size()) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), page.codedBytes - done));
        if (int code = readBytes(in.get(), done, block.data(), n)) return code;
        if (int code = writeBytes(out, page.dataStart + done, block.data(), n)) return code;
    }
    return in.close();
}

// Samples: each strip row by row, chunky pixels interleaved band by band,
// gathered into chunks of whole rows before they are written.
int packSamples(Environment *env, DataAccess *out, const Page &page) {
    OpenAccess in(env);
    if (int code = in.open(page.image, AccessMode::Read, 1)) return code;
    const size_t rowBytes = static_cast<size_t>(page.rowBytes);
    const uint32_t rowsPerChunk =
        static_cast<uint32_t>(std::clamp<uint64_t>(kRowChunk / rowBytes, 1, page.height));
    std::vector<uint8_t> chunk(rowBytes * rowsPerChunk);
    const int64_t count = std::min<int64_t>(page.width, page.storedWidth);
    const bool interleaved = page.planarTag == tiff::kContiguousSamples && page.samples > 1;
    for (uint32_t s = 0; s < page.strips; ++s) {
        for (uint32_t first = 0; first < page.height; first += rowsPerChunk) {
            const uint32_t rows = std::min(rowsPerChunk, page.height - first);
            std::memset(chunk.data(), 0, chunk.size());
            for (uint32_t k = 0; k < rows; ++k) {
                const int64_t rowElement = static_cast<int64_t>(first + k) * page.storedWidth;
                uint8_t *dst = chunk.data() + static_cast<size_t>(k) * rowBytes;
                const uint8_t *row;
                if (interleaved && page.samples == 3 && in.get()->repository != code::kFile) {
                    // Rows of memory repositories stay in place: merge RGB in one pass.
                    const uint8_t *red, *green, *blue;
                    if (int code = readRow(in.get(), rowElement, &red)) return code;
                    if (int code = readRow(in.get(), page.bandElements + rowElement, &green)) return code;
                    if (int code = readRow(in.get(), 2 * page.bandElements + rowElement, &blue)) return code;
                    mergeTriples(red, green, blue, static_cast<size_t>(count), dst);
                } else if (interleaved) {
                    for (uint16_t b = 0; b < page.samples; ++b) {
                        if (int code = readRow(in.get(), b * page.bandElements + rowElement, &row)) return code;
                        for (int64_t i = 0; i < count; ++i) dst[i * page.samples + b] = row[i];
                    }
                } else {
                    const int64_t element = s * page.bandElements + rowElement;
                    if (int code = readRow(in.get(), element, &row)) return code;
                    const uint64_t firstBit =
                        page.storedPrecision == 1 ? static_cast<uint64_t>(element) % 8 : 0;
                    packRow(page, row, firstBit, count, dst);
                }
            }
            const uint64_t at = page.stripOffsets[s] + uint64_t(first) * rowBytes;
            if (int code = writeBytes(out, at, chunk.data(), static_cast<size_t>(rows) * rowBytes)) return code;
        }
        if (s + 1 < page.strips) {
            const uint64_t end = uint64_t(page.stripOffsets[s]) + page.stripByteCounts[s];
            if (int code = writeZeros(out, end, page.stripOffsets[s + 1] - end)) return code;
        }
    }
    return in.close();
}

}  // namespace

int writeStrips(Environment *env, DataAccess *out, const Page &page) {
    return page.coded ? copyCoded(env, out, page) : packSamples(env, out, page);
}

int fillToNextPage(DataAccess *out, const Page &page) {
    // The next directory starts on the rounded position.
    const uint64_t end = uint64_t(page.stripOffsets[page.strips - 1]) + page.stripByteCounts[page.strips - 1];
    return writeZeros(out, end, page.nextFree - end);
}

}  // namespace orvo::tiff::writing
