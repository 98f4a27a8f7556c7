// TIFF pages written from another TIFF file's stored rows instead of from
// images read from it (writeTiffFromRows): uncompressed rows are copied as
// they are, PackBits rows decoded, and PackBits pages coded row by row from
// either; only there the directory follows the data, once the coded size is
// known.  Every page is first checked to come out byte for byte as writing
// the images would make it.
#include <algorithm>
#include <cstring>
#include <exception>
#include <span>
#include <vector>

#include "core/codecs/packbits.h"
#include "core/formats/tiff_page.h"

namespace orvo {
namespace tiff::writing {
namespace {

// Whether the stored rows of a page go out as they are: the packing of
// packSamples would give the same bytes, but for the padding bits of each
// row, which it leaves clear.  8-bit samples copy in any fill order; bits
// only in their own; 4-bit samples are taken high nibble first whatever the
// fill order says, so only pages written most significant bit first match.
// A PackBits page from PackBits rows matches when the rows decode into the
// samples the coder reads back: the same row bytes, padding bits clear.
bool rowsFitPage(const Page &page, const TiffStoredRows &rows) {
    if (page.planarTag != tiff::kContiguousSamples || page.strips != 1 || page.width != rows.width || page.height != rows.length ||
        page.storedWidth != int64_t(rows.width) || page.bits != rows.bitsPerSample ||
        page.samples != rows.samplesPerPixel || rows.rowsPerStrip == 0 || rows.rowBytes == 0) {
        return false;
    }
    if (page.coded) {
        if (page.compressionTag != tiff::kCompressionPackBits) return false;
        if (rows.compression == code::kNoCompression) {
            // Uncoded rows coded here: as the image of them would be coded.
            if (rows.bitOrder != code::kMostSignificantFirst) return false;
        } else if (rows.compression != code::kPackBits) {
            return false;
        }
        return page.bits == 1 ? page.storedPrecision == 1 : page.storedPrecision == 8;
    }
    if (page.rowBytes != rows.rowBytes) return false;
    if (rows.compression == code::kPackBits) {
        // Coded rows decoded here hold the bytes as stored.
        if (rows.bitOrder != code::kMostSignificantFirst || page.bitOrder != code::kMostSignificantFirst) {
            return false;
        }
    } else if (rows.compression != code::kNoCompression) {
        return false;
    }
    switch (page.bits) {
    case 1: return page.storedPrecision == 1 && page.bitOrder == rows.bitOrder;
    case 4: return page.storedPrecision == 8 && page.bitOrder == code::kMostSignificantFirst;
    case 8: return page.storedPrecision == 8;
    default: return false;
    }
}

// The bits of a row's last byte that hold samples; the rest are padding.
uint8_t lastByteBits(const Page &page, int32_t bitOrder) {
    const unsigned used = static_cast<unsigned>((uint64_t(page.width) * page.bits * page.samples) % 8);
    if (used == 0) return 0xFF;
    return bitOrder == code::kLeastSignificantFirst ? static_cast<uint8_t>((1u << used) - 1)
                                                    : static_cast<uint8_t>(0xFF00u >> used);
}

// Stored rows, copied into the page's one strip: straight from the file's
// bytes, as many rows at a time as lie one after the other there, or through
// a chunk when the padding bits of each row must be cleared.
int copyStoredRows(DataAccess *out, const Page &page, const TiffStoredRows &rows) {
    const size_t rowBytes = static_cast<size_t>(page.rowBytes);
    const uint64_t start = page.stripOffsets[0];
    const uint8_t keep = lastByteBits(page, page.bitOrder);
    if (keep == 0xFF) {
        for (uint32_t y = 0; y < page.height;) {
            const uint8_t *first = rows.row(y);
            uint32_t n = 1;
            while (y + n < page.height && n < kRowChunk * 8 / rowBytes && rows.row(y + n) == first + uint64_t(n) * rowBytes) ++n;
            if (int code = writeBytes(out, start + uint64_t(y) * rowBytes, first, size_t(n) * rowBytes)) return code;
            y += n;
        }
        return kOk;
    }
    const uint32_t rowsPerChunk = static_cast<uint32_t>(std::clamp<uint64_t>(kRowChunk / rowBytes, 1, page.height));
    std::vector<uint8_t> chunk(rowBytes * rowsPerChunk);
    for (uint32_t y = 0; y < page.height; y += rowsPerChunk) {
        const uint32_t n = std::min(rowsPerChunk, page.height - y);
        for (uint32_t k = 0; k < n; ++k) {
            uint8_t *dst = chunk.data() + size_t(k) * rowBytes;
            std::memcpy(dst, rows.row(y + k), rowBytes);
            dst[rowBytes - 1] &= keep;
        }
        if (int code = writeBytes(out, start + uint64_t(y) * rowBytes, chunk.data(), size_t(n) * rowBytes)) return code;
    }
    return kOk;
}

// The strips of stored PackBits rows.
std::vector<std::span<const uint8_t>> codedStrips(const TiffStoredRows &rows) {
    std::vector<std::span<const uint8_t>> strips;
    for (size_t s = 0; s < rows.stripOffsets.size(); ++s) {
        strips.emplace_back(rows.file + rows.stripOffsets[s], rows.stripByteCounts[s]);
    }
    return strips;
}

// Stored PackBits rows decoded into the page's one uncoded strip.
// *complete is false when the rows end early.
int unpackStoredRows(DataAccess *out, const Page &page, const TiffStoredRows &rows, bool *complete) {
    uint64_t written = 0;
    auto put = [&](const uint8_t *bytes, size_t count) {
        int code = writeBytes(out, page.stripOffsets[0] + written, bytes, count);
        written += count;
        return code;
    };
    return unpackPackBitsRows(codedStrips(rows), static_cast<size_t>(rows.rowBytes), page.height,
                              lastByteBits(page, page.bitOrder), put, complete);
}

// Stored rows, PackBits rows decoded, coded (again) with PackBits into the
// page's one strip; the page's count and the place of the next page follow
// from what was coded.  *complete is false when the rows end early.
int recodeStoredRows(Environment *env, DataAccess *out, Page &page, const TiffStoredRows &rows, bool *complete) {
    uint64_t written = 0;
    auto put = [&](const uint8_t *bytes, size_t count) {
        int code = writeBytes(out, page.dataStart + written, bytes, count);
        written += count;
        return code;
    };
    // Coded rows are always most significant bit first.
    const uint8_t keep = lastByteBits(page, code::kMostSignificantFirst);
    const std::vector<std::span<const uint8_t>> strips =
        rows.compression == code::kPackBits ? codedStrips(rows) : std::vector<std::span<const uint8_t>>{};
    RowsInMemory in;
    in.packBits = rows.compression == code::kPackBits;
    in.codedSegments = strips;
    in.rowAt = [&rows](uint64_t y) { return rows.row(static_cast<uint32_t>(y)); };
    if (int code = codePackBitsRows(in, static_cast<size_t>(rows.rowBytes), page.height, keep, put, complete)) {
        return code;
    }
    if (!*complete) return kOk;
    if (written == 0) return fail(env, kInsufficientSize);
    if (written > UINT32_MAX) return fail(env, kExceedImplementation);
    page.codedBytes = written;
    page.stripByteCounts[0] = static_cast<uint32_t>(written);
    const uint64_t nextFree = roundUp4(uint64_t(page.dataStart) + written);
    if (nextFree > UINT32_MAX) return fail(env, kExceedImplementation);
    page.nextFree = static_cast<uint32_t>(nextFree);
    return kOk;
}

// Writes one described page from `rows`: the header (again), its directory
// and its data.  PackBits pages are coded first, as their directory needs
// the coded size.  *complete is false when PackBits rows end early; the
// file is then unfinished.
int emitStoredPage(Environment *env, DataAccess *out, FileOrder order, Page &page, bool last,
                   const TiffStoredRows &rows, bool *complete) {
    *complete = true;
    if (int code = writeFileHeader(out, order)) return code;
    int code;
    if (page.coded) {
        if ((code = recodeStoredRows(env, out, page, rows, complete)) != kOk || !*complete) return code;
        code = writeDirectory(out, order, page, last ? 0 : page.nextFree);
    } else {
        if (int code = writeDirectory(out, order, page, last ? 0 : page.nextFree)) return code;
        if (rows.compression == code::kPackBits) {
            if ((code = unpackStoredRows(out, page, rows, complete)) != kOk || !*complete) return code;
        } else {
            code = copyStoredRows(out, page, rows);
        }
    }
    if (code != kOk) return code;
    return last ? kOk : fillToNextPage(out, page);
}

// Every page described first: the file is only opened once all of them are
// known to fit their rows.  Pages are described again where they really go,
// as PackBits pages take the room their coding takes.
int writePagesFromRows(Environment *env, DataObject *source, DataObject *target,
                       std::span<const TiffStoredRows> rows, bool *copied) {
    FileOrder order;
    int32_t pages = 0;
    if (int code = fileOrder(env, target, &order)) return code;
    if (int code = pageCount(env, source, &pages)) return code;
    if (rows.size() != static_cast<size_t>(pages)) return kOk;
    uint32_t position = kFirstDirectory;
    for (int32_t index = 0; index < pages; ++index) {
        DataObject *image;
        if (int code = pageImage(env, source, index, &image)) return code;
        Page page;
        if (int code = describePage(env, image, target, index, pages, position, page)) return code;
        if (!rowsFitPage(page, rows[static_cast<size_t>(index)])) return kOk;
        position = page.nextFree;
    }
    OpenAccess out(env);
    if (int code = out.open(target, AccessMode::Write, 0)) return code;
    position = kFirstDirectory;
    for (int32_t index = 0; index < pages; ++index) {
        DataObject *image;
        if (int code = pageImage(env, source, index, &image)) return code;
        Page page;
        bool complete;
        if (int code = describePage(env, image, target, index, pages, position, page)) return code;
        if (int code = emitStoredPage(env, out.get(), order, page, index + 1 == pages,
                                      rows[static_cast<size_t>(index)], &complete)) {
            return code;
        }
        if (!complete) return out.close();
        position = page.nextFree;
    }
    *copied = true;
    return out.close();
}

}  // namespace
}  // namespace tiff::writing

int writeTiffFromRows(Environment *env, DataObject *source, DataObject *target,
                      std::span<const TiffStoredRows> rows, bool *copied) {
    *copied = false;
    if (int code = checkObject(env, source)) return code;
    if (int code = checkObject(env, target)) return code;
    int code;
    try {
        code = tiff::writing::writePagesFromRows(env, source, target, rows, copied);
    } catch (const std::exception &) {
        code = fail(env, kSystemError);  // allocation failure
    }
    if (*copied) markInited(target, true);
    return code;
}

}  // namespace orvo
