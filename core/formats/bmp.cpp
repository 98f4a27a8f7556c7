// BMP files and packed DIBs, reading and writing.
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
#include "core/formats/reader_skeleton.h"

namespace orvo {
namespace {

// Reads BMP files and packed DIBs into image objects, and writes images back out in either form.
// parseBmpHeader fills a BmpHeader from the file header, the 12-byte or 40-byte-compatible
// information header and the bit-field masks, and works out where the palette and the pixel data
// lie. Inside runReader, readBmp then sets the file and destination attributes and palette through
// readHeaderPart, and converts rows into planar destination samples through readSamplesPart;
// run-length data is copied as stored. writeBmp picks the stored depth from the source's class,
// bands and precision. It writes the headers and a palette from buildPalette, then pixel rows
// bottom-up or the coded bytes unchanged.
bool validDepth(uint32_t depth) {
    return depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
}

// Information header sizes laid out like the 40-byte header in their first
// 40 bytes (Windows V2, V3, V4, V5 and OS/2 2.x).
bool infoCompatibleSize(uint32_t size) {
    // Other sizes, apart from the 12-byte core header, make parseBmpHeader fail with a syntax
    // error.
    return size == 40 || size == 52 || size == 56 || size == 64 || size == 108 || size == 124;
}

// Run-length coded pixels (RLE8, RLE4), copied as stored for the codec.
bool runLength(const BmpHeader &h) { return h.compression == 1 || h.compression == 2; }
// Compression value for pixels split into channels by three masks, which parseBmpHeader reads
// after the 40-byte header.
constexpr uint32_t kBitFields = 3;

// 16-, 24- and 32-bit pixels become three bands (red, green, blue); palette depths keep one band
// of indices.
int32_t expectedBands(uint32_t depth) { return depth >= 16 ? 3 : 1; }

// A generic image takes any depth; otherwise depths of 16 and up need a colour image and lower
// depths a monochrome one.
bool classAccepts(const DataObject *image, uint32_t depth) {
    if (image->cls == ObjectClass::GenericImage) return true;
    return image->cls == (depth >= 16 ? ObjectClass::ColourImage : ObjectClass::MonochromeImage);
}

// The file's byte count is the access's limit; parseBmpHeader bounds offsets and the coded size by
// it.
uint64_t bytesOf(DataAccess *access) { return access->limit; }

// Reads palette entries into a LookupTable object: red in plane 0, green in
// plane 1, blue in plane 2, for as many entries as both hold.
int readPalette(Environment *env, DataAccess *file, const BmpHeader &h, DataObject *lut) {
    // Palette depths use their full index range; deeper images take coloursUsed, capped at 256 and
    // possibly 0. Depth 4 gives 16 entries.
    int32_t entries = h.depth == 1 ? 2 : h.depth == 4 ? 16 : h.depth == 8 ? 256 : static_cast<int32_t>(std::min<uint32_t>(h.coloursUsed, 256));
    const CmiAttribute list[] = {
        {"bitOrder", code::kMostSignificantFirst},
        {"dataType", code::kNonnegativeInteger},
        {"bDimension", 3},
        {"xDimension", entries},
    };
    if (int code = setAttributes(env, lut, list)) return code;
    // With no entries, the table is left empty and nothing is read from the file.
    if (entries == 0) return kOk;
    // Reads only entries that both the file and the table hold. With depth 8 and 100 file entries,
    // 100 are read and the other 156 stay 0.
    uint32_t count = std::min<uint32_t>(h.paletteEntries, static_cast<uint32_t>(entries));
    std::vector<uint8_t> raw(static_cast<size_t>(count) * h.paletteEntrySize);
    if (int code = readBytes(file, h.paletteOffset, raw.data(), raw.size())) return code;
    std::vector<uint8_t> planes(static_cast<size_t>(entries) * 3, 0);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t *e = raw.data() + static_cast<size_t>(i) * h.paletteEntrySize;
        // File entries are stored blue, green, red, so byte 2 goes to the red plane and byte 0 to
        // the blue one.
        planes[i] = e[2];
        planes[static_cast<size_t>(entries) + i] = e[1];
        planes[2 * static_cast<size_t>(entries) + i] = e[0];
    }
    DataAccess *out;
    if (int code = openAccess(env, lut, AccessMode::Write, 0, {}, &out)) return code;
    int code = writeBytes(out, 0, planes.data(), planes.size());
    int closed = closeAccess(env, out);
    return code != kOk ? code : closed;
}

int readHeaderPart(Environment *env, DataObject *file, DataAccess *in, const BmpHeader &h, DataObject *dest) {
    // The destination class must fit the depth before any attribute is changed.
    if (!classAccepts(dest, h.depth)) return fail(env, kMismatchObjectClass);
    bool compressed = runLength(h);
    int32_t type = h.depth == 1 ? code::kBoolean : code::kNonnegativeInteger;
    // The file object describes the pixels as stored: 32-bit pixels have four bands there, while
    // the destination gets three.
    int32_t fileBands = h.depth == 32 ? 4 : expectedBands(h.depth);
    int32_t x = h.width;
    bool byteBoundary = envAttr(env, EnvAttr::byteBoundary) != 0;
    // For byte-aligned bitmaps, a 1-bit width is rounded up to a multiple of 8, so width 13
    // becomes 16; widthByteBoundary records the width from the header.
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
    // The destination holds at most 8 bits per band. A run-length image keeps its compression and
    // its coded byte count as size, so its stored bytes can later be turned into samples.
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
    // Resolution in pixels per metre is recorded only when the destination's file format is BMP.
    if (dest->get32(Attr::fileFormat) == code::kFormatBMP) {
        const CmiAttribute record[] = {
            {"resolutionUnit", code::kPixelsPerMetre},
            {"xResolution", h.xPixelsPerMetre},
            {"yResolution", h.yPixelsPerMetre},
        };
        if (int code = setAttributes(env, dest, record)) return code;
    }
    // The palette is read only when the destination already has a lut object, and that object must
    // be valid.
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
    // Per channel, the shift is the mask's lowest set bit and the width its bit count; a zero mask
    // gives width 0, and that channel is always 0.
    explicit BitFieldPixels(const BmpHeader &h) {
        for (int c = 0; c < 3; ++c) {
            const uint32_t mask = h.masks[c];
            shift_[c] = mask == 0 ? 0 : static_cast<uint32_t>(__builtin_ctz(mask));
            bits_[c] = static_cast<uint32_t>(__builtin_popcount(mask));
            mask_[c] = mask;
            if (bits_[c] <= 8) {
                // Table example for a 5-bit field: top is 31; v = 16 gives (16*510+31)/62 = 132,
                // and v = 31 gives 255. Width 0 makes top 0 and fills the table with 0.
                const uint32_t top = (1u << bits_[c]) - 1;
                for (uint32_t v = 0; v < 256; ++v) {
                    table_[c][v] = top == 0 ? 0 : static_cast<uint8_t>((std::min<uint32_t>(v, top) * 510 + top) / (2 * top));
                }
            }
        }
    }
    // One file row of `width` pixels of `depth` bits as blue, green, red.
    void toBgr(const uint8_t *src, uint32_t depth, uint64_t width, uint8_t *out) const {
        if (depth == 16) {
            for (uint64_t i = 0; i < width; ++i) pixel(le16At(src + 2 * i), out + 3 * i);
        } else {
            // Every other depth is read as 32-bit little-endian pixels.
            for (uint64_t i = 0; i < width; ++i) pixel(le32At(src + 4 * i), out + 3 * i);
        }
    }

private:
    void pixel(uint32_t v, uint8_t *bgr) const {
        // Masks are ordered red, green, blue, so blue comes from channel 2 and goes first in the
        // output triple.
        bgr[0] = channel(2, v);
        bgr[1] = channel(1, v);
        bgr[2] = channel(0, v);
    }
    uint8_t channel(int c, uint32_t v) const {
        const uint32_t field = (v & mask_[c]) >> shift_[c];
        // Wider fields are scaled directly. A 10-bit field of 512 gives (512*510+1023)/2046 = 128.
        if (bits_[c] <= 8) return table_[c][field];
        const uint64_t top = (uint64_t{1} << bits_[c]) - 1;
        return static_cast<uint8_t>((field * uint64_t{510} + top) / (2 * top));
    }
    uint32_t mask_[3] = {}, shift_[3] = {}, bits_[3] = {};
    uint8_t table_[3][256] = {};
};

// One file row of 16 or 32 bits as 24-bit BGR bytes.
void toBgr24(const uint8_t *src, uint32_t depth, uint64_t width, uint8_t *out) {
    // 16-bit pixels without masks are taken as three 5-bit fields with blue lowest; 32-bit pixels
    // drop their fourth byte.
    if (depth == 16) {
        for (uint64_t i = 0; i < width; ++i) {
            uint32_t v = le16At(src + 2 * i);
            out[3 * i] = expand5(v & 31);
            out[3 * i + 1] = expand5((v >> 5) & 31);
            out[3 * i + 2] = expand5((v >> 10) & 31);
        }
    } else {
        for (uint64_t i = 0; i < width; ++i) {
            out[3 * i] = src[4 * i];
            out[3 * i + 1] = src[4 * i + 1];
            out[3 * i + 2] = src[4 * i + 2];
        }
    }
}

int readSamplesPart(Environment *env, DataAccess *in, const BmpHeader &h, DataObject *dest) {
    if (!classAccepts(dest, h.depth)) return fail(env, kMismatchObjectClass);
    int32_t type = h.depth == 1 ? code::kBoolean : code::kNonnegativeInteger;
    // The destination's data type must match the depth: boolean for 1 bit, nonnegative integer
    // otherwise.
    if (type != dest->get32(Attr::dataType)) return fail(env, kMismatchDataType);
    DataAccess *out;
    if (runLength(h)) {
        // Run-length data is copied as stored; the codec turns it into
        // samples.  A few bytes cannot stand for an enormous image.
        uint64_t samples = 0;
        // The destination's sample size must be reachable from this many coded bytes, or the
        // header is refused as inconsistent.
        if (!dataSize(env, dest, &samples) || !plausibleExpansion(code::kBmpRunLength, h.pixelBytes, samples)) {
            return fail(env, kSemanticError);
        }
        if (int code = openAccess(env, dest, AccessMode::Write, 0, {}, &out)) return code;
        // Copied in blocks of at most 65536 bytes, so a large coded stream needs no buffer of its
        // own size.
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
    const int64_t plane = dx * dy;
    const uint64_t width = static_cast<uint64_t>(h.width);
    // Only rows that both the file and the destination hold are converted.
    const int64_t rows = std::min<int64_t>(h.height, dy);
    // In DIB output mode, 16- and 32-bit pixels are written as interleaved 24-bit BGR rows, not as
    // separate planes.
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
        // A row is taken in order when exactly one of DIB output and top-down storage holds. For a
        // bottom-up file of height 10 read normally, destination row 0 comes from file row 9.
        int64_t fileRowIndex = sameOrder ? r : h.height - 1 - r;
        code = readBytes(in, h.dataOffset + static_cast<uint64_t>(fileRowIndex) * h.rowBytes, fileRow.data(),
                         fileRow.size());
        if (code != kOk) break;
        const uint8_t *src = fileRow.data();
        uint8_t *row;
        if (dibOutput) {
            if (bitFields) {
                fields.toBgr(src, h.depth, width, bgr.data());
            } else {
                toBgr24(src, h.depth, width, bgr.data());
            }
            if ((code = writeRow(out, r * dx, &row)) != kOk) break;
            // Each DIB row takes up to dx bytes, bounded by the 24-bit stride for this width:
            // first the BGR bytes, then zeros for any part of that span past 3*width.
            uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(dx), packedRowStride(24, width));
            std::memcpy(row, bgr.data(), static_cast<size_t>(std::min<uint64_t>(n, 3 * width)));
            if (n > 3 * width) std::memset(row + 3 * width, 0, static_cast<size_t>(n - 3 * width));
            continue;
        }
        // Columns are limited to those both the file row and the destination row hold.
        const uint64_t n = std::min<uint64_t>(width, static_cast<uint64_t>(dx));
        switch (h.depth) {
        case 1:
            if ((code = writeRow(out, r * dx, &row)) != kOk) break;
            // Bits start at the destination row's bit offset within its byte, so rows not starting
            // on a byte boundary still line up.
            copyBits(row, static_cast<uint64_t>(r * dx) % 8, dest->get32(Attr::bitOrder), src, 0,
                     code::kMostSignificantFirst, n);
            break;
        case 4:
            if ((code = writeRow(out, r * dx, &row)) != kOk) break;
            // Two pixels per byte, the first in the high nibble: byte 0xA3 gives 10 and then 3.
            for (uint64_t i = 0; i < n; ++i) row[i] = (i & 1) ? (src[i / 2] & 15) : (src[i / 2] >> 4);
            break;
        case 8:
            if ((code = writeRow(out, r * dx, &row)) != kOk) break;
            std::memcpy(row, src, static_cast<size_t>(n));
            break;
        default: {
            const uint8_t *pixels = src;
            // Stored or converted pixels are BGR triples; raw 32-bit ones also carry a fourth
            // byte, hence the step of 4.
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
            for (int p = 0; code == kOk && p < 3; ++p) {
                if ((code = writeRow(out, p * plane + r * dx, &row)) != kOk) break;
                // Plane p takes byte 2-p of each pixel, so plane 0 is red, 1 green and 2 blue.
                const uint8_t *s = pixels + (2 - p);
                for (uint64_t i = 0; i < n; ++i) row[i] = s[i * step];
            }
            break;
        }
        }
    }
    int closed = closeAccess(env, out);
    return code != kOk ? code : closed;
}

// The palette the writer stores: from a usable "lut", else the defaults.
int buildPalette(Environment *env, DataObject *source, uint32_t entries, std::vector<uint8_t> &palette) {
    // Four bytes per entry: blue, green, red and a zero pad.
    palette.assign(static_cast<size_t>(entries) * 4, 0);
    DataObject *lut = source->lutObject();
    bool usable = lut != nullptr && checkObject(env, lut) == kOk && lut->get(Attr::xDimension) > 0 &&
                  lut->get(Attr::bDimension) >= 3 && lut->get32(Attr::bitOrder) == code::kMostSignificantFirst &&
                  (lut->get32(Attr::dataType) == code::kNonnegativeInteger ||
                   lut->get32(Attr::dataType) == code::kSignedInteger);
    if (!usable) {
        for (uint32_t i = 0; i < entries; ++i) {
            // Default grey ramp: 2 entries give 0 and 255, 16 entries steps of 17, and 256 the
            // index itself.
            uint8_t level = static_cast<uint8_t>(entries == 2 ? i * 255 : entries == 16 ? i * 17 : i);
            palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = level;
        }
        return kOk;
    }
    // A signed-integer table is read as 2-byte samples, of which one byte each is kept.
    const bool wide = lut->get32(Attr::dataType) == code::kSignedInteger;
    const uint64_t lutEntries = static_cast<uint64_t>(lut->get(Attr::xDimension));
    const uint64_t sampleBytes = wide ? 2 : 1;
    std::vector<uint8_t> planes(static_cast<size_t>(lutEntries * 3 * sampleBytes));
    DataAccess *in;
    if (int code = openAccess(env, lut, AccessMode::Read, 0, {}, &in)) return code;
    // A table never written leaves its planes at zero.
    int code = lut->inited() ? readBytes(in, 0, planes.data(), planes.size()) : kOk;
    int closed = closeAccess(env, in);
    if (code != kOk || closed != kOk) return code != kOk ? code : closed;
    // Which byte of a wide sample is kept follows the source image's byte order: index 1 under
    // least-significant-first, else index 0.
    const bool lowByte = source->get32(Attr::byteOrder) == code::kLeastSignificantFirst;
    auto sample = [&](uint64_t planeIndex, uint64_t i) -> uint8_t {
        uint64_t at = (planeIndex * lutEntries + i) * sampleBytes;
        return wide ? planes[at + (lowByte ? 1 : 0)] : planes[at];
    };
    // Entries beyond the table's own stay 0.
    uint64_t n = std::min<uint64_t>(entries, lutEntries);
    for (uint64_t i = 0; i < n; ++i) {
        palette[4 * i] = sample(2, i);
        palette[4 * i + 1] = sample(1, i);
        palette[4 * i + 2] = sample(0, i);
    }
    return kOk;
}

}  // namespace

// Fills *h and validates it, failing with a syntax error for a bad signature, header size,
// dimension, depth, plane count, compression or mask. Offsets come from the file header for BMP,
// or follow the declared palette for packed DIBs.
int parseBmpHeader(DataAccess *file, int32_t format, BmpHeader *h) {
    Environment *env = file->env;
    *h = BmpHeader{};
    // The file's byte count, used below to bound the coded size and in readBmp to check the pixel
    // data.
    h->available = bytesOf(file);
    uint64_t infoAt = 0;
    uint32_t dataOffsetField = 0;
    if (format == code::kFormatBMP) {
        uint8_t fh[kFileHeaderSize];
        // A file too short for the signature is a syntax error rather than a size error.
        if (int code = readBytes(file, 0, fh, 2)) return code == kInsufficientSize ? fail(env, kSyntaxError) : code;
        if (fh[0] != 'B' || fh[1] != 'M') return fail(env, kSyntaxError);
        if (int code = readBytes(file, 2, fh + 2, 12)) return code;
        // The pixel data offset, stored at byte 10 of the file header.
        dataOffsetField = le32At(fh + 10);
        infoAt = kFileHeaderSize;
    }
    uint8_t info[kInfoHeaderSize] = {};
    // The first 4 bytes of the information header give its size, and that size selects the layout.
    if (int code = readBytes(file, infoAt, info, 4)) return code;
    h->headerSize = le32At(info);
    uint16_t planes;
    // The 12-byte core header has 16-bit width and height and 3-byte palette entries.
    if (h->headerSize == 12) {
        if (int code = readBytes(file, infoAt, info, 12)) return code;
        h->width = le16At(info + 4);
        h->height = le16At(info + 6);
        planes = le16At(info + 8);
        h->depth = le16At(info + 10);
        h->paletteEntrySize = 3;
    } else if (infoCompatibleSize(h->headerSize)) {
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
    // Allowed: uncompressed; run-length with depth 8 (1) or depth 4 (2); bit fields at 16 or 32
    // bits with any header but the 64-byte one.
    if (!(h->compression == 0 || (h->compression == 1 && h->depth == 8) || (h->compression == 2 && h->depth == 4) ||
          (h->compression == kBitFields && (h->depth == 16 || h->depth == 32) && h->headerSize != 64))) {
        return fail(env, kSyntaxError);
    }
    uint64_t masksEnd = infoAt + h->headerSize;
    if (h->compression == kBitFields) {
        // Red, green and blue masks: inside the longer headers, after the
        // 40-byte one.  Each is one run of set bits within the pixel.
        uint8_t masks[12];
        const uint64_t at = infoAt + kInfoHeaderSize;
        if (int code = readBytes(file, at, masks, sizeof masks)) return code;
        // The masks follow the 40-byte header, so its palette starts after them; longer headers
        // already include them.
        if (h->headerSize == kInfoHeaderSize) masksEnd = at + sizeof masks;
        for (int c = 0; c < 3; ++c) {
            const uint32_t m = le32At(masks + 4 * c);
            // After the trailing zeros are shifted out, a contiguous mask leaves 2^k-1. 0x7E0
            // gives 0x3F, and 0x3F & 0x40 is 0. 0x505 stays 0x505, and 0x505 & 0x506 is not 0, so
            // it fails. A zero mask passes.
            const uint32_t run = m == 0 ? 0 : m >> __builtin_ctz(m);
            if ((run & (run + 1)) != 0 || (h->depth == 16 && m > 0xFFFF)) return fail(env, kSyntaxError);
            h->masks[c] = m;
        }
    }
    const uint64_t declaredEntries = declaredColourCount(h->depth, h->coloursUsed);
    h->paletteOffset = masksEnd;
    if (format == code::kFormatBMP) {
        h->dataOffset = dataOffsetField;
        // Palette entries are capped by the room between the palette start and the data offset.
        // Data at 1078, a palette at 54 and 4-byte entries leave room for 256.
        uint64_t room = h->dataOffset > h->paletteOffset ? (h->dataOffset - h->paletteOffset) / h->paletteEntrySize : 0;
        h->paletteEntries = static_cast<uint32_t>(std::min<uint64_t>(declaredEntries, room));
    } else {
        // A packed DIB has no data offset field, so its pixels start right after the declared
        // palette, whose size is bounded first.
        if (declaredEntries > kMostColoursRead) return fail(env, kSyntaxError);
        h->paletteEntries = static_cast<uint32_t>(declaredEntries);
        h->dataOffset = h->paletteOffset + declaredEntries * h->paletteEntrySize;
    }
    h->rowBytes = packedRowStride(h->depth, static_cast<uint64_t>(h->width));
    if (!runLength(*h)) {
        // Uncompressed size is stride times height; readBmp checks it against the bytes present.
        h->pixelBytes = h->rowBytes * static_cast<uint64_t>(h->height);
    } else {
        // The coded size as stored, bounded by the bytes really there.
        uint64_t present = h->available > h->dataOffset ? h->available - h->dataOffset : 0;
        // A stored image size of 0 means the coded data runs to the end of the file.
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
            // The data end must neither overflow nor pass the end of the file before any sample is
            // read.
            if (__builtin_add_overflow(h.dataOffset, h.pixelBytes, &end) || end > h.available) {
                code = fail(env, kInsufficientSize);  // truncated pixel data
            } else {
                code = readSamplesPart(env, in, h, dest);
            }
            markInited(dest, true);
        }
        return code;
    });
}

int writeBmp(Environment *env, DataObject *source, DataObject *target, int32_t format) {
    if (int code = checkObject(env, source)) return code;
    if (int code = checkObject(env, target)) return code;
    const int32_t compression = source->get32(Attr::compression);
    // Only uncompressed and BMP run-length sources can be written.
    if (compression != code::kNoCompression && compression != code::kBmpRunLength) {
        return fail(env, kNonPermissibleOption);
    }
    if (int code = setAttribute(env, target, "bitOrder", code::kMostSignificantFirst)) return code;
    const int64_t bands = source->get(Attr::bDimension);
    const int32_t precision = target->get32(Attr::dataPrecision);
    const bool sameKind = source->cls == target->cls &&
                          (source->cls == ObjectClass::ColourImage || source->cls == ObjectClass::GenericImage);
    uint32_t depth = 0, entries = 0;
    // Same-class colour or generic images give 32 bits with 4+ bands on both sides, or 24 bits
    // with 3+ bands of 8-bit samples; 16-bit samples are refused. Otherwise the target precision
    // 1, 4 or 8 selects a palette depth with 2^depth entries.
    if (sameKind && bands >= 4 && target->get(Attr::bDimension) >= 4) {
        depth = 32;
    } else if (sameKind && bands >= 3 && source->get32(Attr::dataPrecision) == 8) {
        depth = 24;
    } else if (sameKind && bands >= 3 && source->get32(Attr::dataPrecision) == 16) {
        return fail(env, kNonPermissibleOption);
    } else if (precision == 1 || precision == 4 || precision == 8) {
        depth = static_cast<uint32_t>(precision);
        entries = 1u << depth;
    } else {
        return fail(env, kNonPermissibleOption);
    }
    uint32_t storedCompression = 0;
    if (compression == code::kBmpRunLength) {
        if (depth != 8 && depth != 4) return fail(env, kNonPermissibleOption);
        // Stored compression 1 marks 8-bit runs and 2 marks 4-bit runs.
        storedCompression = depth == 8 ? 1 : 2;
    }
    const int64_t x = source->get(Attr::xDimension);
    const int64_t y = source->get(Attr::yDimension);
    int64_t width = x;
    // Byte-aligned bitmaps keep their recorded byte-boundary width in the header.
    if (depth == 1 && envAttr(env, EnvAttr::byteBoundary) != 0 && source->get(Attr::widthByteBoundary) > 0) {
        width = source->get(Attr::widthByteBoundary);
    }
    // Width and height must fit the header's signed 32-bit fields.
    if (x < 1 || y < 1 || width > INT32_MAX || y > INT32_MAX) return fail(env, kOutOfRange);
    const uint64_t rowBytes = packedRowStride(depth, static_cast<uint64_t>(width));
    // Run-length sources give their coded byte count in size; uncompressed images need stride
    // times rows.
    const uint64_t imageBytes = compression == code::kBmpRunLength
                                    ? static_cast<uint64_t>(std::max<intptr_t>(source->get(Attr::size), 0))
                                    : rowBytes * static_cast<uint64_t>(y);
    const uint64_t paletteBytes = static_cast<uint64_t>(entries) * 4;
    const uint64_t headerAt = format == code::kFormatBMP ? kFileHeaderSize : 0;
    const uint64_t dataStart = headerAt + kInfoHeaderSize + paletteBytes;
    // The file size and the data offset must fit the header's 32-bit fields.
    if (dataStart + imageBytes > UINT32_MAX) return fail(env, kExceedImplementation);

    std::vector<uint8_t> palette;
    if (entries != 0) {
        if (int code = buildPalette(env, source, entries, palette)) return code;
    }
    uint8_t header[kFileHeaderSize + kInfoHeaderSize] = {};
    uint8_t *info = header + headerAt;
    if (format == code::kFormatBMP) {
        writeBmpFileHeader(header, static_cast<uint32_t>(dataStart + imageBytes), static_cast<uint32_t>(dataStart));
    }
    InfoHeader fields;
    fields.width = static_cast<int32_t>(width);
    fields.height = static_cast<int32_t>(y);
    fields.bitCount = static_cast<uint16_t>(depth);
    fields.compression = storedCompression;
    fields.imageSize = compression == code::kBmpRunLength ? static_cast<uint32_t>(imageBytes) : 0;
    // Resolution is carried over only from a BMP-format record in pixels per metre; otherwise
    // those fields keep their defaults.
    if (source->format && source->format->format == code::kFormatBMP &&
        formatWord(source, "resolutionUnit") == code::kPixelsPerMetre) {
        fields.xPixelsPerMetre = static_cast<int32_t>(formatWord(source, "xResolution"));
        fields.yPixelsPerMetre = static_cast<int32_t>(formatWord(source, "yResolution"));
    }
    // Paletted files declare all 2^depth entries as used and important; deeper files declare 0.
    fields.coloursUsed = entries;
    fields.coloursImportant = entries;
    writeInfoHeader(info, fields);

    DataAccess *out;
    if (int code = openAccess(env, target, AccessMode::Write, 0, {}, &out)) return code;
    int code = writeBytes(out, 0, header, static_cast<size_t>(headerAt + kInfoHeaderSize));
    if (code == kOk && !palette.empty()) code = writeBytes(out, headerAt + kInfoHeaderSize, palette.data(), palette.size());
    // A DIB-header target stops after the header and the palette.
    if (code != kOk || format == code::kFormatDIBHeader) {
        int closed = closeAccess(env, out);
        return code != kOk ? code : closed;
    }

    DataAccess *in = nullptr;
    // Coded sources are read as a byte stream with readBytes, plain ones row by row with readRow.
    code = openAccess(env, source, AccessMode::Read, compression == code::kBmpRunLength ? 0 : 1, {}, &in);
    if (code == kOk && compression == code::kBmpRunLength) {
        std::vector<uint8_t> block(static_cast<size_t>(std::min<uint64_t>(imageBytes, 65536)));
        for (uint64_t done = 0; code == kOk && done < imageBytes; done += block.size()) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), imageBytes - done));
            code = readBytes(in, done, block.data(), n);
            if (code == kOk) code = writeBytes(out, dataStart + done, block.data(), n);
        }
    } else if (code == kOk) {
        const int32_t sourceType = source->get32(Attr::dataType);
        const int32_t targetType = target->get32(Attr::dataType);
        // Source and target types must match and be boolean or nonnegative integer; otherwise the
        // row loop never runs.
        bool typesMatch = sourceType == targetType &&
                          (sourceType == code::kBoolean || sourceType == code::kNonnegativeInteger);
        if (!typesMatch) code = fail(env, kMismatchDataType);
        const int64_t plane = x * y;
        const int planes = depth == 32 ? 4 : depth == 24 ? 3 : 1;
        std::vector<uint8_t> fileRow(static_cast<size_t>(rowBytes));
        std::vector<uint8_t> planeRows(static_cast<size_t>(x) * static_cast<size_t>(planes));
        const int32_t sourceOrder = source->get32(Attr::bitOrder);
        for (int64_t k = 0; code == kOk && k < y; ++k) {
            // Rows are written bottom-up: file row k holds image row y-1-k.
            const int64_t r = y - 1 - k;
            // Cleared so padding bytes and unused bits or nibbles are written as zero.
            std::memset(fileRow.data(), 0, fileRow.size());
            if (depth == 1) {
                const uint8_t *row;
                if ((code = readRow(in, r * x, &row)) != kOk) break;
                // Copies at most the header width; a byte-boundary width wider than x leaves the
                // extra bits zero.
                copyBits(fileRow.data(), 0, code::kMostSignificantFirst, row, static_cast<uint64_t>(r * x) % 8,
                         sourceOrder, static_cast<uint64_t>(std::min(x, width)));
            } else if (depth == 4 || depth == 8) {
                const uint8_t *row;
                if ((code = readRow(in, r * x, &row)) != kOk) break;
                if (depth == 8) {
                    std::memcpy(fileRow.data(), row, static_cast<size_t>(x));
                } else {
                    for (int64_t i = 0; i < x; ++i) {
                        // An even sample goes to the high nibble, so samples 10 and 3 pack into
                        // 0xA3.
                        fileRow[static_cast<size_t>(i / 2)] |=
                            static_cast<uint8_t>((row[i] & 15) << ((i & 1) ? 0 : 4));
                    }
                }
            } else {
                // Each plane's row is gathered first, then interleaved as blue, green, red, with
                // the fourth plane as a 32-bit pixel's last byte.
                for (int p = 0; code == kOk && p < planes; ++p) {
                    const uint8_t *row;
                    if ((code = readRow(in, p * plane + r * x, &row)) != kOk) break;
                    std::memcpy(planeRows.data() + static_cast<size_t>(p) * static_cast<size_t>(x), row,
                                static_cast<size_t>(x));
                }
                if (code != kOk) break;
                const uint8_t *red = planeRows.data();
                const uint8_t *green = red + x;
                const uint8_t *blue = green + x;
                const size_t step = static_cast<size_t>(planes);
                for (int64_t i = 0; i < x; ++i) {
                    uint8_t *px = fileRow.data() + static_cast<size_t>(i) * step;
                    px[0] = blue[i];
                    px[1] = green[i];
                    px[2] = red[i];
                    if (planes == 4) px[3] = blue[x + i];
                }
            }
            // File row k starts at dataStart + k*rowBytes, padding included.
            if (code == kOk) code = writeBytes(out, dataStart + static_cast<uint64_t>(k) * rowBytes, fileRow.data(), fileRow.size());
        }
    }
    int closedIn = closeAccess(env, in);
    int closedOut = closeAccess(env, out);
    // A copy error wins; otherwise the input close's status, then the output close's.
    if (code != kOk) return code;
    return closedIn != kOk ? closedIn : closedOut;
}

}  // namespace orvo
