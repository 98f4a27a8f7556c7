// BMP files and packed DIBs, reading.
//
// Header layout (little-endian): the file header "BM", file size, two
// reserved words, pixel data offset; then the information header (40 bytes,
// or one of its longer versions, or the 12-byte OS/2 core header) and the
// palette directly after it.  Every offset and size taken from the headers is
// checked against the bytes the file object really holds before anything is
// read or allocated for it.
#include "core/formats/bmp.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "core/codecs/compression.h"
#include "core/data/byte_order.h"
#include "core/data/codes.h"
#include "core/data/interleave.h"
#include "core/formats/reader_skeleton.h"

namespace orvo {
namespace {

// The depths parseBmpHeader accepts at all; which compression goes with which depth is checked
// separately, after the header is read.
bool validDepth(uint32_t depth) {
    return depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
}

// Information header sizes laid out like the 40-byte header in their first
// 40 bytes (Windows V2, V3, V4, V5 and OS/2 2.x).
bool infoCompatibleSize(uint32_t size) {
    // A header size other than these and the 12-byte core header is rejected as a syntax error, so
    // only these sizes reach readInfoHeader.
    return size == 40 || size == 52 || size == 56 || size == 64 || size == 108 || size == 124;
}

// Run-length coded pixels (RLE8, RLE4), copied as stored for the codec.
bool runLength(const BmpHeader &h) { return h.compression == 1 || h.compression == 2; }
// Compression value for bit-field masks; h.masks is only filled, and only meaningful, when the
// stored compression equals it.
constexpr uint32_t kBitFields = 3;

// 16, 24 and 32 bits give three 8-bit planes (R, G, B); palette depths give one plane of indices.
int32_t expectedBands(uint32_t depth) { return depth >= 16 ? 3 : 1; }

// A generic image takes any depth; otherwise 16 bits and above need a colour image and palette
// depths a monochrome one. Both the header and the samples step check this, so either step alone
// rejects a mismatch.
bool classAccepts(const DataObject *image, uint32_t depth) {
    if (image->cls == ObjectClass::GenericImage) return true;
    return image->cls == (depth >= 16 ? ObjectClass::ColourImage : ObjectClass::MonochromeImage);
}

// The access limit is taken as the number of bytes the file object holds; parseBmpHeader keeps it
// in `available` for every later bound.
uint64_t bytesOf(DataAccess *access) { return access->limit; }

// Reads palette entries into a LookupTable object: red in plane 0, green in
// plane 1, blue in plane 2, for as many entries as both hold.
int readPalette(Environment *env, DataAccess *file, const BmpHeader &h, DataObject *lut) {
    // Palette depths fix the entry count (2, 16, 256); deeper images use coloursUsed capped at
    // 256, so a 24-bit image with coloursUsed 300 gives 256 and one with 0 gives an empty table.
    int32_t entries = h.depth == 1 ? 2 : h.depth == 4 ? 16 : h.depth == 8 ? 256 : static_cast<int32_t>(std::min<uint32_t>(h.coloursUsed, 256));
    const CmiAttribute list[] = {
        {"bitOrder", code::kMostSignificantFirst},
        {"dataType", code::kNonnegativeInteger},
        {"bDimension", 3},
        {"xDimension", entries},
    };
    // The table is described before the empty case returns, so a zero-entry palette still gets
    // xDimension 0 and three bands.
    if (int code = setAttributes(env, lut, list)) return code;
    if (entries == 0) return kOk;
    // Only entries both present in the file and wanted by the table are read: a 4-bit palette with
    // room for 10 entries fills 10 and leaves the other 6 at zero from the vector's initial value.
    uint32_t count = std::min<uint32_t>(h.paletteEntries, static_cast<uint32_t>(entries));
    // Entries are 3 bytes after the OS/2 core header and 4 otherwise; the fourth byte is skipped
    // by the stride and never read.
    std::vector<uint8_t> raw(static_cast<size_t>(count) * h.paletteEntrySize);
    if (int code = readBytes(file, h.paletteOffset, raw.data(), raw.size())) return code;
    std::vector<uint8_t> planes(static_cast<size_t>(entries) * 3, 0);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t *e = raw.data() + static_cast<size_t>(i) * h.paletteEntrySize;
        // Stored entries are blue, green, red; planes are `entries` bytes apart, so entry i's red
        // lands at i, green at entries + i, blue at 2 * entries + i.
        planes[i] = e[2];
        planes[static_cast<size_t>(entries) + i] = e[1];
        planes[2 * static_cast<size_t>(entries) + i] = e[0];
    }
    DataAccess *out;
    if (int code = openAccess(env, lut, AccessMode::Write, 0, {}, &out)) return code;
    int code = writeBytes(out, 0, planes.data(), planes.size());
    // The access is closed even when the write failed, and the write's error takes precedence over
    // the close's.
    int closed = closeAccess(env, out);
    return code != kOk ? code : closed;
}

// Describes two objects: the file object in its stored layout (32-bit pixels as four bands,
// precision equal to the stored depth) and the destination in band-sequential layout; then records
// resolution for BMP destinations and reads the palette into the destination's table, if it has
// one.
int readHeaderPart(Environment *env, DataObject *file, DataAccess *in, const BmpHeader &h, DataObject *dest) {
    if (!classAccepts(dest, h.depth)) return fail(env, kMismatchObjectClass);
    bool compressed = runLength(h);
    int32_t type = h.depth == 1 ? code::kBoolean : code::kNonnegativeInteger;
    // 32-bit pixels carry a fourth byte, so the file object gets four bands while the destination
    // keeps three.
    int32_t fileBands = h.depth == 32 ? 4 : expectedBands(h.depth);
    int32_t x = h.width;
    bool byteBoundary = envAttr(env, EnvAttr::byteBoundary) != 0;
    // With the byte-boundary setting, 1-bit widths round up to a multiple of 8 (13 becomes 16);
    // widthByteBoundary keeps the real width alongside.
    if (byteBoundary && h.depth == 1) x = static_cast<int32_t>((static_cast<int64_t>(x) + 7) / 8 * 8);
    const CmiAttribute fileList[] = {
        {"xDimension", x},
        {"yDimension", h.height},
        {"zDimension", 1},
        {"tDimension", 1},
        {"bDimension", fileBands},
        {"dataType", type},
        {"widthByteBoundary", byteBoundary ? h.width : 0},
        {"dataPrecision", h.depth},
        {"bitOrder", code::kMostSignificantFirst},
    };
    if (int code = setAttributes(env, file, fileList)) return code;
    // Precision is capped at 8 because 16- and 32-bit channels are scaled to 8 bits per plane;
    // run-length images carry their coded byte count as `size` and a zero otherwise.
    std::vector<CmiAttribute> destList = {
        {"xDimension", x},
        {"yDimension", h.height},
        {"zDimension", 1},
        {"tDimension", 1},
        {"bDimension", expectedBands(h.depth)},
        {"dataType", type},
        {"dataPrecision", h.depth <= 8 ? h.depth : 8},
        {"bitOrder", code::kMostSignificantFirst},
        {"byteOrder", code::kMostSignificantFirst},
        {"compression", compressed ? code::kBmpRunLength : code::kNoCompression},
        {"size", compressed ? static_cast<intptr_t>(h.pixelBytes) : 0},
    };
    if (h.depth >= 16) destList.push_back({"colourSpace", code::kRGB});
    if (byteBoundary) destList.push_back({"widthByteBoundary", h.width});
    if (int code = setAttributes(env, dest, destList)) return code;
    // Resolution in pixels per metre is only recorded when the destination's own file format is
    // BMP.
    if (dest->get32(Attr::fileFormat) == code::kFormatBMP) {
        const CmiAttribute record[] = {
            {"resolutionUnit", code::kPixelsPerMetre},
            {"xResolution", h.xPixelsPerMetre},
            {"yResolution", h.yPixelsPerMetre},
        };
        if (int code = setAttributes(env, dest, record)) return code;
    }
    if (DataObject *lut = dest->lutObject()) {
        if (int code = checkObject(env, lut)) return code;
        if (int code = readPalette(env, in, h, lut)) return code;
    }
    return kOk;
}

// Expands a 5-5-5 value to 8 bits by repeating its top bits.
inline uint8_t expand5(uint32_t v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }

// Bit-field pixels: each channel's field is shifted down and scaled to 8
// bits as round(v * 255 / (2^n - 1)); fields of up to 8 bits go through a
// table built once per image.
class BitFieldPixels {
public:
    // Per channel: shift is the mask's trailing zero count and bits its set-bit count. A zero mask
    // gives bits 0 and top 0, so its table stays zero and the channel always reads 0.
    explicit BitFieldPixels(const BmpHeader &h) {
        for (int c = 0; c < 3; ++c) {
            const uint32_t mask = h.masks[c];
            shift_[c] = mask == 0 ? 0 : static_cast<uint32_t>(__builtin_ctz(mask));
            bits_[c] = static_cast<uint32_t>(__builtin_popcount(mask));
            mask_[c] = mask;
            if (bits_[c] <= 8) {
                const uint32_t top = (1u << bits_[c]) - 1;
                for (uint32_t v = 0; v < 256; ++v) {
                    // Rounds v * 255 / top: for a 5-bit field (top 31), 16 gives (8160 + 31) / 62
                    // = 132 and 31 gives 255. Masks are contiguous runs, so fields never exceed
                    // top and the clamp only affects table slots no pixel uses.
                    table_[c][v] = top == 0 ? 0 : static_cast<uint8_t>((std::min<uint32_t>(v, top) * 510 + top) / (2 * top));
                }
            }
        }
    }
    // One file row of `width` pixels of `depth` bits as blue, green, red.
    void toBgr(const uint8_t *src, uint32_t depth, uint64_t width, uint8_t *out) const {
        // 16-bit pixels are read as 2-byte little-endian words, all others as 4-byte words.
        if (depth == 16) {
            for (uint64_t i = 0; i < width; ++i) pixel(le16At(src + 2 * i), out + 3 * i);
        } else {
            for (uint64_t i = 0; i < width; ++i) pixel(le32At(src + 4 * i), out + 3 * i);
        }
    }

private:
    // Output order is blue, green, red, the same as toBgr24, so both feed the same row code;
    // masks[0] (red) lands in bgr[2].
    void pixel(uint32_t v, uint8_t *bgr) const {
        bgr[0] = channel(2, v);
        bgr[1] = channel(1, v);
        bgr[2] = channel(0, v);
    }
    uint8_t channel(int c, uint32_t v) const {
        const uint32_t field = (v & mask_[c]) >> shift_[c];
        if (bits_[c] <= 8) return table_[c][field];
        // Fields wider than 8 bits are scaled directly in 64-bit arithmetic, which holds a 32-bit
        // field times 510: a 10-bit 1023 gives (1023 * 510 + 1023) / 2046 = 255.
        const uint64_t top = (uint64_t{1} << bits_[c]) - 1;
        return static_cast<uint8_t>((field * uint64_t{510} + top) / (2 * top));
    }
    uint32_t mask_[3] = {}, shift_[3] = {}, bits_[3] = {};
    uint8_t table_[3][256] = {};
};

// One file row of 16 or 32 bits as 24-bit BGR bytes.
void toBgr24(const uint8_t *src, uint32_t depth, uint64_t width, uint8_t *out) {
    // Without masks, 16 bits are 5-5-5 with blue in the low bits and bit 15 ignored: 0x7C00 gives
    // blue 0, green 0, red 255.
    if (depth == 16) {
        for (uint64_t i = 0; i < width; ++i) {
            uint32_t v = le16At(src + 2 * i);
            out[3 * i] = expand5(v & 31);
            out[3 * i + 1] = expand5((v >> 5) & 31);
            out[3 * i + 2] = expand5((v >> 10) & 31);
        }
    } else {
        // 32-bit pixels are already blue, green, red and a fourth byte, which is dropped.
        for (uint64_t i = 0; i < width; ++i) {
            out[3 * i] = src[4 * i];
            out[3 * i + 1] = src[4 * i + 1];
            out[3 * i + 2] = src[4 * i + 2];
        }
    }
}

// The stored row of `row.size()` bytes at `offset`: in place when the file
// object is in memory, else read into `row`.  8 when the bytes are not all
// there.
int storedRow(DataAccess *in, uint64_t offset, std::vector<uint8_t> &row, const uint8_t **bytes) {
    const bool memory = in->repository == code::kApplicationAddressSpace || in->repository == code::kWorkSpace;
    uint64_t end;
    // The checked addition keeps a huge offset from wrapping round the limit test; any other case
    // falls through to a copying read.
    if (memory && in->data != nullptr && !__builtin_add_overflow(offset, row.size(), &end) && end <= in->limit) {
        *bytes = in->data + offset;
        return kOk;
    }
    *bytes = row.data();
    // The caller must size `row` to exactly the bytes wanted, since its size sets the read length.
    return readBytes(in, offset, row.data(), row.size());
}

int readSamplesPart(Environment *env, DataAccess *in, const BmpHeader &h, DataObject *dest) {
    if (!classAccepts(dest, h.depth)) return fail(env, kMismatchObjectClass);
    int32_t type = h.depth == 1 ? code::kBoolean : code::kNonnegativeInteger;
    if (type != dest->get32(Attr::dataType)) return fail(env, kMismatchDataType);
    DataAccess *out;
    if (runLength(h)) {
        // Run-length data is copied as stored; the codec turns it into
        // samples.  A few bytes cannot stand for an enormous image.
        uint64_t samples = 0;
        // A coded size too small to yield the destination's sample count is refused before
        // anything is written.
        if (!dataSize(env, dest, &samples) || !plausibleExpansion(code::kBmpRunLength, h.pixelBytes, samples)) {
            return fail(env, kSemanticError);
        }
        if (int code = openAccess(env, dest, AccessMode::Write, 0, {}, &out)) return code;
        // Copies in chunks of at most 64 KiB, each at the same offset in the destination as in the
        // coded data; a zero size makes the block empty and the loop never runs.
        std::vector<uint8_t> block(std::min<uint64_t>(h.pixelBytes, 65536));
        int code = kOk;
        for (uint64_t done = 0; code == kOk && done < h.pixelBytes; done += block.size()) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), h.pixelBytes - done));
            code = readBytes(in, h.dataOffset + done, block.data(), n);
            if (code == kOk) code = writeBytes(out, done, block.data(), n);
        }
        int closed = closeAccess(env, out);
        return code != kOk ? code : closed;
    }
    if (int code = openAccess(env, dest, AccessMode::Write, 1, {}, &out)) return code;
    const int64_t dx = dest->get(Attr::xDimension);
    const int64_t dy = dest->get(Attr::yDimension);
    // Samples per band; band p of the destination starts at p * plane.
    const int64_t plane = dx * dy;
    const uint64_t width = static_cast<uint64_t>(h.width);
    // Rows past either the file's or the destination's height are not written.
    const int64_t rows = std::min<int64_t>(h.height, dy);
    // In DIB row order, 16- and 32-bit rows become interleaved 24-bit BGR rows instead of being
    // split into planes.
    const bool dibOutput = dest->get32(Attr::pixelInterpretation) == code::kDibRowOrder &&
                           (h.depth == 16 || h.depth == 32);
    const bool bitFields = h.compression == kBitFields;
    const BitFieldPixels fields(h);
    std::vector<uint8_t> fileRow(h.rowBytes);
    std::vector<uint8_t> bgr(static_cast<size_t>(3 * width + 4));
    int code = kOk;
    for (int64_t r = 0; code == kOk && r < rows; ++r) {
        // Destination rows run top-down, file rows bottom-up (or top-down
        // when so stored); in DIB output mode rows go bottom-up.
        const bool sameOrder = dibOutput != h.topDown;
        int64_t fileRowIndex = sameOrder ? r : h.height - 1 - r;
        const uint8_t *src;
        code = storedRow(in, h.dataOffset + static_cast<uint64_t>(fileRowIndex) * h.rowBytes, fileRow, &src);
        if (code != kOk) break;
        uint8_t *row;
        if (dibOutput) {
            if (bitFields) {
                fields.toBgr(src, h.depth, width, bgr.data());
            } else {
                toBgr24(src, h.depth, width, bgr.data());
            }
            if ((code = writeRow(out, r * dx, &row)) != kOk) break;
            // Here dx counts bytes per row: the 3 * width BGR bytes are copied and the rest up to
            // the padded stride zeroed, e.g. width 5 copies 15 bytes and zeroes one of 16.
            uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(dx), packedRowStride(24, width));
            std::memcpy(row, bgr.data(), static_cast<size_t>(std::min<uint64_t>(n, 3 * width)));
            if (n > 3 * width) std::memset(row + 3 * width, 0, static_cast<size_t>(n - 3 * width));
            continue;
        }
        // Samples per row, capped at the destination width.
        const uint64_t n = std::min<uint64_t>(width, static_cast<uint64_t>(dx));
        switch (h.depth) {
        case 1:
            if ((code = writeRow(out, r * dx, &row)) != kOk) break;
            // Destination rows need not start on a byte, so the bit offset is the row's start
            // modulo 8; copyBits converts the file's most-significant-first order to the
            // destination's.
            copyBits(row, static_cast<uint64_t>(r * dx) % 8, dest->get32(Attr::bitOrder), src, 0,
                     code::kMostSignificantFirst, n);
            break;
        case 4:
            if ((code = writeRow(out, r * dx, &row)) != kOk) break;
            // The high nibble holds the first pixel: byte 0xA3 gives 10 then 3.
            for (uint64_t i = 0; i < n; ++i) row[i] = (i & 1) ? (src[i / 2] & 15) : (src[i / 2] >> 4);
            break;
        case 8:
            if ((code = writeRow(out, r * dx, &row)) != kOk) break;
            std::memcpy(row, src, static_cast<size_t>(n));
            break;
        default: {
            // Handles 16, 24 and 32 bits: `pixels` ends up as blue, green, red bytes with stride 3
            // (24-bit or converted) or 4 (plain 32-bit).
            const uint8_t *pixels = src;
            size_t step = 3;
            if (bitFields) {
                fields.toBgr(src, h.depth, n, bgr.data());
                pixels = bgr.data();
            } else if (h.depth == 16) {
                toBgr24(src, 16, n, bgr.data());
                pixels = bgr.data();
            } else if (h.depth == 32) {
                step = 4;
            }
            // The one-pass split needs stride 3 and a non-file repository; plain 32-bit rows and
            // file repositories use the per-plane loop below.
            if (step == 3 && out->repository != code::kFile) {
                // Rows of memory repositories stay in place: blue, green
                // and red split into their planes in one pass.
                uint8_t *red, *green, *blue;
                if ((code = writeRow(out, r * dx, &red)) != kOk || (code = writeRow(out, plane + r * dx, &green)) != kOk ||
                    (code = writeRow(out, 2 * plane + r * dx, &blue)) != kOk) {
                    break;
                }
                splitTriples(pixels, static_cast<size_t>(n), blue, green, red);
                break;
            }
            for (int p = 0; code == kOk && p < 3; ++p) {
                if ((code = writeRow(out, p * plane + r * dx, &row)) != kOk) break;
                // Plane 0 (red) reads byte 2 of each pixel and plane 2 (blue) byte 0, matching the
                // BGR order.
                const uint8_t *s = pixels + (2 - p);
                for (uint64_t i = 0; i < n; ++i) row[i] = s[i * step];
            }
            break;
        }
        }
    }
    // Closed on every path, including a failed row; the first error wins.
    int closed = closeAccess(env, out);
    return code != kOk ? code : closed;
}

}  // namespace

// Resets the result, reads the file header for BMP, then the information header, and fills the
// derived offsets and sizes from both.
int parseBmpHeader(DataAccess *file, int32_t format, BmpHeader *h) {
    Environment *env = file->env;
    *h = BmpHeader{};
    h->available = bytesOf(file);
    uint64_t infoAt = 0;
    uint32_t dataOffsetField = 0;
    if (format == code::kFormatBMP) {
        uint8_t fh[kFileHeaderSize];
        // A file too short even for the signature counts as a syntax error, not as a short file.
        if (int code = readBytes(file, 0, fh, 2)) return code == kInsufficientSize ? fail(env, kSyntaxError) : code;
        if (fh[0] != 'B' || fh[1] != 'M') return fail(env, kSyntaxError);
        if (int code = readBytes(file, 2, fh + 2, 12)) return code;
        dataOffsetField = le32At(fh + 10);
        infoAt = kFileHeaderSize;
    }
    // The buffer is zeroed and sized for the 40-byte layout; the first four bytes give the header
    // size that picks the branch.
    uint8_t info[kInfoHeaderSize] = {};
    if (int code = readBytes(file, infoAt, info, 4)) return code;
    h->headerSize = le32At(info);
    uint16_t planes;
    // The core header has 16-bit width and height and no compression field, so compression stays 0
    // and palette entries are 3 bytes.
    if (h->headerSize == 12) {
        if (int code = readBytes(file, infoAt, info, 12)) return code;
        h->width = le16At(info + 4);
        h->height = le16At(info + 6);
        planes = le16At(info + 8);
        h->depth = le16At(info + 10);
        h->paletteEntrySize = 3;
    } else if (infoCompatibleSize(h->headerSize)) {
        // Only the first 40-byte layout is parsed even for longer headers; masks are read
        // separately below.
        if (int code = readBytes(file, infoAt, info, kInfoHeaderSize)) return code;
        const InfoHeader fields = readInfoHeader(info);
        h->width = fields.width;
        h->height = fields.height;
        planes = fields.planes;
        h->depth = fields.bitCount;
        h->compression = fields.compression;
        h->imageSize = fields.imageSize;
        h->xPixelsPerMetre = fields.xPixelsPerMetre;
        h->yPixelsPerMetre = fields.yPixelsPerMetre;
        h->coloursUsed = fields.coloursUsed;
    } else {
        return fail(env, kSyntaxError);
    }
    // A negative height stores the rows top-down; run-length coded rows
    // cannot be, and widths are never negative.
    if (h->height < 0 && h->height != INT32_MIN && h->compression != 1 && h->compression != 2) {
        h->topDown = true;
        h->height = -h->height;
    }
    if (h->width < 1 || h->height < 1 || planes != 1 || !validDepth(h->depth)) return fail(env, kSyntaxError);
    // Accepted pairs: none with any depth, RLE8 with 8 bits, RLE4 with 4 bits, bit fields with 16
    // or 32 bits unless the header is 64 bytes long.
    if (!(h->compression == 0 || (h->compression == 1 && h->depth == 8) || (h->compression == 2 && h->depth == 4) ||
          (h->compression == kBitFields && (h->depth == 16 || h->depth == 32) && h->headerSize != 64))) {
        return fail(env, kSyntaxError);
    }
    uint64_t masksEnd = infoAt + h->headerSize;
    if (h->compression == kBitFields) {
        // Red, green and blue masks: inside the longer headers, after the
        // 40-byte one.  Each is one run of set bits within the pixel.
        uint8_t masks[12];
        // Masks always sit at byte 40 of the information header: inside the longer headers, right
        // after the 40-byte one, which is why only that size moves the palette past them.
        const uint64_t at = infoAt + kInfoHeaderSize;
        if (int code = readBytes(file, at, masks, sizeof masks)) return code;
        if (h->headerSize == kInfoHeaderSize) masksEnd = at + sizeof masks;
        for (int c = 0; c < 3; ++c) {
            const uint32_t m = le32At(masks + 4 * c);
            // Shifting out trailing zeros leaves all ones exactly when the mask is one run: 0x07E0
            // gives 0x3F, and 0x3F & 0x40 is 0; 0x0500 gives 5, and 5 & 6 is 4, rejected. A zero
            // mask passes.
            const uint32_t run = m == 0 ? 0 : m >> __builtin_ctz(m);
            if ((run & (run + 1)) != 0 || (h->depth == 16 && m > 0xFFFF)) return fail(env, kSyntaxError);
            h->masks[c] = m;
        }
    }
    const uint64_t declaredEntries = declaredColourCount(h->depth, h->coloursUsed);
    // The palette follows the information header, and the masks too for a 40-byte header.
    h->paletteOffset = masksEnd;
    if (format == code::kFormatBMP) {
        h->dataOffset = dataOffsetField;
        // In a BMP file the palette is limited by the room before the pixel data: palette at 54
        // and data at 1078 with 4-byte entries leaves room for 256; data at or before the palette
        // leaves none.
        uint64_t room = h->dataOffset > h->paletteOffset ? (h->dataOffset - h->paletteOffset) / h->paletteEntrySize : 0;
        h->paletteEntries = static_cast<uint32_t>(std::min<uint64_t>(declaredEntries, room));
    } else {
        // A packed DIB has no data offset, so the pixels are taken to start right after the
        // declared palette, and an oversized declared palette is refused.
        if (declaredEntries > kMostColoursRead) return fail(env, kSyntaxError);
        h->paletteEntries = static_cast<uint32_t>(declaredEntries);
        h->dataOffset = h->paletteOffset + declaredEntries * h->paletteEntrySize;
    }
    h->rowBytes = packedRowStride(h->depth, static_cast<uint64_t>(h->width));
    if (!runLength(*h)) {
        // Uncompressed size is rows times padded row bytes; readBmp checks that many bytes are
        // present before reading samples.
        h->pixelBytes = h->rowBytes * static_cast<uint64_t>(h->height);
    } else {
        // The coded size as stored, bounded by the bytes really there.
        uint64_t present = h->available > h->dataOffset ? h->available - h->dataOffset : 0;
        // A stored image size of zero means all bytes after the data offset; a larger one is cut
        // to what is present.
        h->pixelBytes = h->imageSize != 0 ? std::min<uint64_t>(h->imageSize, present) : present;
    }
    return kOk;
}

int readBmp(Environment *env, DataObject *file, DataObject *dest, int32_t mode, int32_t format) {
    const bool bitmap = format == code::kFormatBMP || format == code::kFormatPackedDIB;
    return runReader(env, file, dest, mode, bitmap, ReaderDestination::AnyClass, [&](DataAccess *in) {
        BmpHeader h;
        int code = parseBmpHeader(in, format, &h);
        if (code == kOk && wantsHeader(mode)) code = readHeaderPart(env, file, in, h, dest);
        if (code == kOk && wantsSamples(mode)) {
            uint64_t end;
            // A sum that overflows counts as truncated, like one past the end of the file.
            if (__builtin_add_overflow(h.dataOffset, h.pixelBytes, &end) || end > h.available) {
                code = fail(env, kInsufficientSize);  // truncated pixel data
            } else {
                code = readSamplesPart(env, in, h, dest);
            }
            // The destination is marked initialised after any attempt to read samples, whether or
            // not it returned an error.
            markInited(dest, true);
        }
        return code;
    });
}

}  // namespace orvo
