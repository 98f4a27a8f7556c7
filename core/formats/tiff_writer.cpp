// Writing TIFF files (TIFF 6.0 sections 2 and 8): one image, or every image
// of a composite as consecutive pages of one file.
//
// Each page is one fixed-size block followed by its pixel data.  The block
// at position p holds the directory (entry count, entries, link to the next
// directory) and, at fixed places behind it, the values too long for an
// entry's value field; the pixel data follow at p + 504, or at p + 2040 when
// a colour map sits at p + 504.  Every size is known before the first byte
// of a page is written, so the link is final when the directory goes out;
// the next page starts at the end of the data rounded up to 4 bytes.
//
// Pixel data are one strip per page (one strip per band for planar pages):
// coded data are copied as the compression stage left them, samples are
// packed as the directory describes them.
//
// A copy of another TIFF file's pages (writeTiffFromRows) takes the samples
// from that file's stored rows instead: uncompressed rows are copied as they
// are, PackBits rows decoded, rows of PackBits pages coded one by one, and
// only there the directory follows the data, once the coded size is known.
#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <span>
#include <vector>

#include "core/codecs/packbits.h"
#include "core/data/byte_order.h"
#include "core/data/access.h"
#include "core/data/codes.h"
#include "core/data/interleave.h"
#include "core/formats/tiff.h"

namespace orvo {
namespace {

// Places relative to the directory position.
constexpr uint32_t kStripOffsetsArea = 392;     // planar: one LONG per band
constexpr uint32_t kStripByteCountsArea = 412;  // planar: one LONG per band
constexpr uint32_t kBitsPerSampleArea = 432;    // 3 or 4 SHORTs
constexpr uint32_t kMinSampleArea = 444;
constexpr uint32_t kMaxSampleArea = 456;
constexpr uint32_t kXResolutionArea = 488;      // RATIONAL
constexpr uint32_t kYResolutionArea = 496;
constexpr uint32_t kColourMapArea = 504;        // 3 x entries SHORTs
constexpr uint32_t kDataAfterDirectory = 504;
constexpr uint32_t kDataAfterColourMap = 2040;
constexpr uint32_t kFirstDirectory = 8;
constexpr uint32_t kMaxEntries = 23;            // every tag below at most once
static_assert(2 + 12 * kMaxEntries + 4 <= kStripOffsetsArea, "directory overlaps its value areas");
static_assert(kColourMapArea + 3 * 256 * 2 == kDataAfterColourMap, "colour map does not end at the data");

constexpr size_t kCopyBlock = 65536;            // coded bytes moved at a time
constexpr size_t kRowChunk = size_t{1} << 20;     // packed rows gathered before a write

// Resolution written when the source has none of its own: 72 pixels per unit.
constexpr std::array<uint32_t, 2> kDefaultResolution = {72, 1};

bool isFax(int32_t compression) {
    return compression == code::kFaxT4OneD || compression == code::kFaxT4TwoD || compression == code::kFaxT6 ||
           compression == code::kFaxModifiedHuffman;
}

uint64_t roundUp4(uint64_t v) { return (v + 3) / 4 * 4; }

uint8_t reverseBits(uint8_t b) {
    b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// The byte order of the file being written.
struct FileOrder {
    bool big = false;

    void put16(uint8_t *p, uint32_t v) const { putU16(p, v, big); }
    void put32(uint8_t *p, uint32_t v) const { putU32(p, v, big); }
};

// Everything one page's directory says, and where its bytes go.
struct Page {
    DataObject *image = nullptr;
    uint32_t width = 0, height = 0;
    int64_t storedWidth = 0;    // the source's "xDimension": elements of a stored row
    int64_t bandElements = 0;   // elements of one band plane
    int32_t storedPrecision = 8;
    uint16_t samples = 1;       // samples per pixel
    uint16_t bits = 8;          // bits per sample
    uint16_t compressionTag = tiff::kCompressionNone;
    uint16_t photometricTag = tiff::kBlackIsZero;
    uint16_t fillOrder = tiff::kHighBitFirst;
    uint16_t orientationTag = 1;
    uint16_t planarTag = tiff::kContiguousSamples;
    uint16_t unitTag = tiff::kInches;
    uint32_t subfileType = 0;
    bool hasPageNumber = false;
    std::array<uint16_t, 2> pageNumber{};
    uint16_t optionsTag = 0;    // T4Options or T6Options for the fax codings
    uint32_t options = 0;
    bool hasPredictor = false;
    uint16_t predictor = tiff::kNoPrediction;
    bool hasSubsampling = false;
    std::array<uint16_t, 2> subsampling{1, 1};
    std::array<uint32_t, 2> xResolution = kDefaultResolution;
    std::array<uint32_t, 2> yResolution = kDefaultResolution;
    std::vector<uint16_t> colourMap;  // red, green, blue planes; empty without a palette
    bool coded = false;
    uint64_t codedBytes = 0;
    int32_t bitOrder = code::kMostSignificantFirst;  // of the bytes written
    uint32_t strips = 1;
    std::array<uint32_t, 4> stripOffsets{};
    std::array<uint32_t, 4> stripByteCounts{};
    uint64_t rowBytes = 0;      // packed bytes of one row of one strip
    uint32_t position = 0;      // of the directory
    uint32_t dataStart = 0;
    uint32_t nextFree = 0;
};

// An open access that closes itself when an early return or an exception
// leaves the scope.
class OpenAccess {
public:
    explicit OpenAccess(Environment *env) : env_(env) {}
    ~OpenAccess() { closeAccess(env_, access_); }
    OpenAccess(const OpenAccess &) = delete;
    OpenAccess &operator=(const OpenAccess &) = delete;

    int open(DataObject *object, AccessMode mode, int rows) { return openAccess(env_, object, mode, rows, {}, &access_); }
    int close() {
        int code = closeAccess(env_, access_);
        access_ = nullptr;
        return code;
    }
    DataAccess *get() const { return access_; }

private:
    Environment *env_;
    DataAccess *access_ = nullptr;
};

// --- What the directory says -------------------------------------------------

// A palette the writer can use: a table with entries in at least 3 planes,
// 8-bit (153) or 16-bit (174) entries, most significant bit first.
bool usablePalette(Environment *env, const DataObject *image) {
    DataObject *lut = image->lutObject();
    return lut != nullptr && checkObject(env, lut) == kOk && lut->get(Attr::xDimension) > 0 &&
           lut->get(Attr::bDimension) >= 3 && lut->get32(Attr::bitOrder) == code::kMostSignificantFirst &&
           (lut->get32(Attr::dataType) == code::kNonnegativeInteger ||
            lut->get32(Attr::dataType) == code::kSignedInteger);
}

// The colour map of 2, 16 or 256 entries (TIFF 6.0 section 5): 16-bit
// values, all red, then all green, then all blue.  An 8-bit entry v becomes
// v * 257, so that its high byte is v again; 16-bit entries are taken as
// the table stores them.  Entries the table lacks stay 0.
int buildColourMap(Environment *env, const DataObject *image, uint32_t bits, std::vector<uint16_t> &map) {
    const uint32_t entries = 1u << bits;
    map.assign(static_cast<size_t>(entries) * 3, 0);
    DataObject *lut = image->lutObject();
    if (!lut->inited()) return kOk;
    const uint64_t lutEntries = static_cast<uint64_t>(lut->get(Attr::xDimension));
    const uint64_t n = std::min<uint64_t>(entries, lutEntries);
    const bool wide = storagePrecision(env, lut) > 8;
    OpenAccess in(env);
    if (int code = in.open(lut, AccessMode::Read, 1)) return code;
    for (uint64_t plane = 0; plane < 3; ++plane) {
        for (uint64_t i = 0; i < n; ++i) {
            uint32_t v = 0;
            if (int code = readElement(in.get(), static_cast<int64_t>(plane * lutEntries + i), &v)) return code;
            map[static_cast<size_t>(plane * entries + i)] = static_cast<uint16_t>(wide ? v : (v & 0xFF) * 257);
        }
    }
    return in.close();
}

// Photometric interpretation, samples per pixel and bits per sample
// (TIFF 6.0 sections 3 to 6, 16, 21, 23), and the colour map with it.
int chooseSamples(Environment *env, DataObject *image, const DataObject *target, Page &page) {
    const ObjectClass cls = image->cls;
    const int64_t bands = image->get(Attr::bDimension);
    const int32_t type = image->get32(Attr::dataType);
    const int32_t precision = image->get32(Attr::dataPrecision);
    const intptr_t record = formatWord(image, "photometricInterpretation");
    if ((cls == ObjectClass::ColourImage || cls == ObjectClass::GenericImage) && bands >= 3 &&
        type == code::kNonnegativeInteger && precision == 8) {
        page.bits = 8;
        page.samples = 3;
        if (record == tiff::kPhotometricSeparated) {
            // A composite target has no bands of its own: the page speaks for it.
            const int64_t targetBands =
                target->cls == ObjectClass::CompositeIDArray ? bands : target->get(Attr::bDimension);
            if (bands < 4 || targetBands < 4) return fail(env, kNonPermissibleOption);
            page.photometricTag = tiff::kSeparatedSamples;
            page.samples = 4;
        } else if (record == tiff::kPhotometricYCbCr) {
            page.photometricTag = tiff::kYCbCrSamples;
            page.hasSubsampling = true;
            switch (image->get32(Attr::samplingFactor)) {
            case 238: page.subsampling = {1, 1}; break;
            case 239: page.subsampling = {2, 1}; break;
            case 240: page.subsampling = {2, 2}; break;
            default: return fail(env, kNonPermissibleOption);
            }
        } else if (record == tiff::kPhotometricCIELab) {
            page.photometricTag = tiff::kCIELabSamples;
        } else {
            page.photometricTag = tiff::kRGBSamples;
        }
        return kOk;
    }
    if (type == code::kBoolean) {
        page.bits = 1;
    } else if (type == code::kNonnegativeInteger &&
               (precision == 1 || precision == 4 || precision == 8 || precision == 16)) {
        page.bits = static_cast<uint16_t>(precision);
    } else {
        return fail(env, kNonPermissibleOption);
    }
    page.samples = 1;
    // No colour map size is defined beyond 8 bits.
    const bool palette = page.bits <= 8 && usablePalette(env, image);
    if (record == 0) {
        const bool fax = isFax(image->get32(Attr::compression));
        page.photometricTag = fax ? tiff::kWhiteIsZero : palette ? tiff::kPaletteColour : tiff::kBlackIsZero;
    } else if (record == tiff::kPhotometricPalette) {
        page.photometricTag = palette ? tiff::kPaletteColour : tiff::kBlackIsZero;
    } else if (record == tiff::kPhotometricMinIsWhite) {
        page.photometricTag = tiff::kWhiteIsZero;
    } else {
        page.photometricTag = tiff::kBlackIsZero;
    }
    if (page.photometricTag == tiff::kPaletteColour) return buildColourMap(env, image, page.bits, page.colourMap);
    return kOk;
}

// Compression and its options (TIFF 6.0 sections 8, 9, 10, 11, 13, 14).
int chooseCompression(Environment *env, const DataObject *image, Page &page) {
    const int32_t compression = image->get32(Attr::compression);
    const int32_t eolState = image->get32(Attr::eolState);  // also the "predictor"
    page.coded = compression != code::kNoCompression;
    switch (compression) {
    case code::kNoCompression: page.compressionTag = tiff::kCompressionNone; break;
    case code::kFaxModifiedHuffman: page.compressionTag = tiff::kCompressionModifiedHuffman; break;
    case code::kFaxT4OneD:
    case code::kFaxT4TwoD:
        page.compressionTag = tiff::kCompressionT4;
        page.optionsTag = tiff::kT4Options;
        page.options = compression == code::kFaxT4TwoD ? tiff::kT4TwoDimensional : 0u;
        if (eolState == 1) page.options |= tiff::kT4FillBits;  // fill bits before each EOL
        break;
    case code::kFaxT6:
        page.compressionTag = tiff::kCompressionT6;
        page.optionsTag = tiff::kT6Options;
        page.options = 0;
        break;
    case code::kLZW:
        page.compressionTag = tiff::kCompressionLZW;
        page.hasPredictor = true;
        if (eolState == 0) page.predictor = tiff::kNoPrediction;
        else if (eolState == 1) page.predictor = tiff::kHorizontalDifferencing;
        else return fail(env, kNonPermissibleOption);
        break;
    case code::kPackBits: page.compressionTag = tiff::kCompressionPackBits; break;
    default: return fail(env, kNonPermissibleOption);
    }
    return kOk;
}

// Fill order, orientation, resolution, planar configuration and subfile
// type from the bit order and the TIFF record.
int chooseRecordTags(Environment *env, const DataObject *image, const DataObject *target, int32_t index,
                     int32_t pages, Page &page) {
    // Coded bytes are copied as they are, so they keep the source's bit
    // order; samples are packed in the target's.
    page.bitOrder = page.coded ? image->get32(Attr::bitOrder) : target->get32(Attr::bitOrder);
    if (page.bitOrder == code::kMostSignificantFirst) page.fillOrder = tiff::kHighBitFirst;
    else if (page.bitOrder == code::kLeastSignificantFirst) page.fillOrder = tiff::kLowBitFirst;
    else return fail(env, kNonPermissibleOption);

    const intptr_t orientation = formatWord(image, "orientation");
    page.orientationTag = 0;
    for (uint16_t tag = 1; tag <= 8; ++tag) {
        if (kTiffOrientationCodes[tag] == orientation) page.orientationTag = tag;
    }
    if (page.orientationTag == 0) return fail(env, kNonPermissibleOption);

    const intptr_t unit = formatWord(image, "resolutionUnit");
    if (unit == 0 || unit == tiff::kUnitInch) page.unitTag = tiff::kInches;
    else if (unit == tiff::kUnitCentimetre) page.unitTag = tiff::kCentimetres;
    else return fail(env, kNonPermissibleOption);

    const intptr_t planar = formatWord(image, "planarConfiguration");
    if (planar == 0 || planar == tiff::kChunky) page.planarTag = tiff::kContiguousSamples;
    else if (planar == tiff::kPlanar) page.planarTag = tiff::kSeparatePlanes;
    else return fail(env, kNonPermissibleOption);

    const intptr_t subfile = formatWord(image, "newSubfileType");
    if (subfile == 0 || subfile == tiff::kFullImage) {
        page.subfileType = 0;
    } else if (subfile == tiff::kReducedImage) {
        page.subfileType = 1;
    } else if (subfile == tiff::kPage) {
        page.subfileType = 2;
        if (index > 0xFFFF || pages > 0xFFFF) return fail(env, kExceedImplementation);
        page.hasPageNumber = true;
        page.pageNumber = {static_cast<uint16_t>(index), static_cast<uint16_t>(pages)};
    } else {
        return fail(env, kNonPermissibleOption);
    }

    if (image->format && image->format->format == code::kFormatTIFF) {
        const FormatRecord &r = *image->format;
        if (r.hasXResolution && r.xResolution[1] != 0) page.xResolution = r.xResolution;
        if (r.hasYResolution && r.yResolution[1] != 0) page.yResolution = r.yResolution;
    }
    return kOk;
}

// Dimensions, strips and the positions of the page's bytes.
int placePage(Environment *env, DataObject *image, uint32_t position, Page &page) {
    const int64_t x = image->get(Attr::xDimension);
    const int64_t y = image->get(Attr::yDimension);
    if (x < 1 || y < 1 || x > UINT32_MAX || y > UINT32_MAX) return fail(env, kOutOfRange);
    int64_t width = x;
    if (page.bits == 1 && envAttr(env, EnvAttr::byteBoundary) != 0 && image->get(Attr::widthByteBoundary) > 0) {
        width = image->get(Attr::widthByteBoundary);
        if (width > UINT32_MAX) return fail(env, kOutOfRange);
    }
    page.width = static_cast<uint32_t>(width);
    page.height = static_cast<uint32_t>(y);
    page.storedWidth = x;
    int64_t plane = 0;
    const int64_t z = image->get(Attr::zDimension), t = image->get(Attr::tDimension);
    if (z < 1 || t < 1 || __builtin_mul_overflow(x, y, &plane) || __builtin_mul_overflow(plane, z, &plane) ||
        __builtin_mul_overflow(plane, t, &plane)) {
        return fail(env, kOutOfRange);
    }
    page.bandElements = plane;
    page.storedPrecision = storagePrecision(env, image);
    page.strips = page.planarTag == tiff::kSeparatePlanes ? page.samples : 1;

    page.position = position;
    const uint64_t dataStart =
        uint64_t(position) + (page.colourMap.empty() ? kDataAfterDirectory : kDataAfterColourMap);
    uint64_t end = dataStart;  // end of the last strip, rounded for planar bands
    if (page.coded) {
        const intptr_t size = image->get(Attr::size);
        if (size <= 0) return fail(env, kInsufficientSize);
        page.codedBytes = static_cast<uint64_t>(size);
        if (page.codedBytes > UINT32_MAX) return fail(env, kExceedImplementation);
        if (page.strips == 1) {
            page.stripByteCounts[0] = static_cast<uint32_t>(page.codedBytes);
        } else {
            // Planar coded data: the coder's per-band counts must account for
            // every byte; the bands follow one another unchanged.
            const FormatRecord *r = image->format.get();
            if (r == nullptr || r->format != code::kFormatTIFF ||
                formatWord(image, "stripsPerImage") != static_cast<intptr_t>(page.strips) ||
                r->stripByteCounts.size() != page.strips) {
                return fail(env, kNonPermissibleOption);
            }
            uint64_t sum = 0;
            for (uint32_t s = 0; s < page.strips; ++s) {
                page.stripByteCounts[s] = r->stripByteCounts[s];
                sum += r->stripByteCounts[s];
            }
            if (sum != page.codedBytes) return fail(env, kNonPermissibleOption);
        }
        uint64_t at = dataStart;
        for (uint32_t s = 0; s < page.strips; ++s) {
            if (at > UINT32_MAX) return fail(env, kExceedImplementation);
            page.stripOffsets[s] = static_cast<uint32_t>(at);
            at += page.stripByteCounts[s];
        }
        if (__builtin_add_overflow(dataStart, page.codedBytes, &end)) return fail(env, kExceedImplementation);
    } else {
        if (page.bits == 16) return fail(env, kNonPermissibleOption);  // no packing for 16-bit samples
        const int32_t stored = page.storedPrecision;
        if (stored != 1 && stored != 8 && stored != 16 && stored != 32) return fail(env, kNonPermissibleOption);
        const uint64_t perRow = page.planarTag == tiff::kSeparatePlanes ? 1 : page.samples;
        uint64_t rowBits, stripBytes;
        if (__builtin_mul_overflow(uint64_t(page.width), uint64_t(page.bits) * perRow, &rowBits) ||
            __builtin_mul_overflow((rowBits + 7) / 8, uint64_t(page.height), &stripBytes) ||
            stripBytes > UINT32_MAX) {
            return fail(env, kExceedImplementation);
        }
        page.rowBytes = (rowBits + 7) / 8;
        uint64_t at = dataStart;
        for (uint32_t s = 0; s < page.strips; ++s) {
            if (s > 0) at = roundUp4(at);
            if (at > UINT32_MAX) return fail(env, kExceedImplementation);
            page.stripOffsets[s] = static_cast<uint32_t>(at);
            page.stripByteCounts[s] = static_cast<uint32_t>(stripBytes);
            at += stripBytes;
        }
        end = at;
    }
    const uint64_t nextFree = roundUp4(end);
    if (nextFree > UINT32_MAX) return fail(env, kExceedImplementation);
    page.dataStart = static_cast<uint32_t>(dataStart);
    page.nextFree = static_cast<uint32_t>(nextFree);
    return kOk;
}

// --- Writing -----------------------------------------------------------------

// The directory block of one page, from its position up to its data.
class DirectoryBlock {
public:
    DirectoryBlock(FileOrder order, const Page &page)
        : order_(order), position_(page.position), bytes_(page.dataStart - page.position, 0) {}

    // An entry of `tag` with the type and count the tag table gives it (the
    // number of values where the table fixes none); values that do not fit
    // in the value field go to `area`.  A RATIONAL is given as two LONGs.
    template <typename Values>
        requires requires(const Values &v) { v.size(); }
    void field(uint16_t tag, const Values &values, uint32_t area = 0) {
        const tiff::TagRule *rule = tiff::findTagRule(tag);
        const size_t width = rule->written == tiff::kShort ? 2 : 4;
        const uint32_t count = rule->count != tiff::kAnyCount ? rule->count : static_cast<uint32_t>(values.size());
        uint8_t *at = entry(tag, rule->written, count);
        if (values.size() * width > 4) {
            order_.put32(at, position_ + area);
            at = bytes_.data() + area;
        }
        for (size_t i = 0; i < values.size(); ++i) {
            if (width == 2) order_.put16(at + 2 * i, static_cast<uint16_t>(values[i]));
            else order_.put32(at + 4 * i, static_cast<uint32_t>(values[i]));
        }
    }
    void field(uint16_t tag, uint32_t value) { field(tag, std::array<uint32_t, 1>{value}); }
    // Sets the entry count and the link; the block is then complete.
    const std::vector<uint8_t> &finish(uint32_t link) {
        order_.put16(bytes_.data(), entries_);
        order_.put32(bytes_.data() + 2 + 12 * entries_, link);
        return bytes_;
    }

private:
    // Writes an entry's tag, type and count; returns its value field.
    uint8_t *entry(uint16_t tag, uint16_t type, uint32_t count) {
        uint8_t *e = bytes_.data() + 2 + 12 * entries_++;
        order_.put16(e, tag);
        order_.put16(e + 2, type);
        order_.put32(e + 4, count);
        return e + 8;
    }

    FileOrder order_;
    uint32_t position_;
    std::vector<uint8_t> bytes_;
    uint16_t entries_ = 0;
};

int writeDirectory(DataAccess *out, FileOrder order, const Page &page, uint32_t link) {
    DirectoryBlock block(order, page);
    const std::span<const uint32_t> offsets(page.stripOffsets.data(), page.strips);
    const std::span<const uint32_t> counts(page.stripByteCounts.data(), page.strips);
    std::array<uint16_t, 4> bits{}, minimum{}, maximum{};
    // At most four samples per pixel are written (RGBA); the bound also tells
    // the compiler the spans below stay inside the arrays.
    const size_t samples = std::min<size_t>(page.samples, bits.size());
    for (size_t s = 0; s < samples; ++s) {
        bits[s] = page.bits;
        maximum[s] = static_cast<uint16_t>(page.bits == 16 ? 32767 : (1u << page.bits) - 1);
    }
    block.field(tiff::kNewSubfileType, page.subfileType);
    block.field(tiff::kImageWidth, page.width);
    block.field(tiff::kImageLength, page.height);
    block.field(tiff::kBitsPerSample, std::span(bits.data(), samples), kBitsPerSampleArea);
    block.field(tiff::kCompression, page.compressionTag);
    block.field(tiff::kPhotometric, page.photometricTag);
    block.field(tiff::kFillOrder, page.fillOrder);
    block.field(tiff::kStripOffsets, offsets, kStripOffsetsArea);
    block.field(tiff::kOrientation, page.orientationTag);
    block.field(tiff::kSamplesPerPixel, page.samples);
    block.field(tiff::kRowsPerStrip, page.height);
    block.field(tiff::kStripByteCounts, counts, kStripByteCountsArea);
    block.field(tiff::kMinSampleValue, std::span(minimum.data(), samples), kMinSampleArea);
    block.field(tiff::kMaxSampleValue, std::span(maximum.data(), samples), kMaxSampleArea);
    block.field(tiff::kXResolution, page.xResolution, kXResolutionArea);
    block.field(tiff::kYResolution, page.yResolution, kYResolutionArea);
    block.field(tiff::kPlanarConfiguration, page.planarTag);
    if (page.optionsTag != 0) block.field(page.optionsTag, page.options);
    block.field(tiff::kResolutionUnit, page.unitTag);
    if (page.hasPageNumber) block.field(tiff::kPageNumber, page.pageNumber);
    if (page.hasPredictor) block.field(tiff::kPredictor, page.predictor);
    if (!page.colourMap.empty()) block.field(tiff::kColorMap, page.colourMap, kColourMapArea);
    if (page.hasSubsampling) block.field(tiff::kYCbCrSubSampling, page.subsampling);
    const std::vector<uint8_t> &bytes = block.finish(link);
    return writeBytes(out, page.position, bytes.data(), bytes.size());
}

// One stored sample of 8, 16 or 32 bits, assembled in the object's byte order.
uint32_t storedSample(const uint8_t *row, int64_t i, int32_t precision, int32_t byteOrder) {
    if (precision == 8) return row[i];
    const int n = precision / 8;
    const uint8_t *p = row + static_cast<size_t>(i) * static_cast<size_t>(n);
    uint32_t v = 0;
    for (int k = 0; k < n; ++k) v = (v << 8) | p[byteOrder == code::kLeastSignificantFirst ? n - 1 - k : k];
    return v;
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

int writeZeros(DataAccess *out, uint64_t at, uint64_t count) {
    static const uint8_t kZeros[4] = {};
    return count == 0 ? kOk : writeBytes(out, at, kZeros, static_cast<size_t>(count));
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

// Says what the directory of one page at `position` holds and where its
// bytes go.
int describePage(Environment *env, DataObject *image, DataObject *target, int32_t index, int32_t pages,
                 uint32_t position, Page &page) {
    if (int code = checkObject(env, image)) return code;
    if (!isImageClass(image->cls)) return fail(env, kMismatchObjectClass);
    page.image = image;
    if (int code = chooseSamples(env, image, target, page)) return code;
    if (int code = chooseCompression(env, image, page)) return code;
    if (int code = chooseRecordTags(env, image, target, index, pages, page)) return code;
    return placePage(env, image, position, page);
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
    const size_t rowBytes = static_cast<size_t>(rows.rowBytes);
    if (rows.compression == code::kNoCompression) {
        *complete = true;
        if (int code = packPackBitsRows([&rows](uint64_t y) { return rows.row(static_cast<uint32_t>(y)); }, rowBytes,
                                        page.height, keep, put)) {
            return code;
        }
    } else if (int code = recodePackBits(codedStrips(rows), rowBytes, page.height, keep, put, complete)) {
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

// Writes one described page: the header (again), its directory and its
// data, from `rows` when given.  *complete is false when PackBits rows end
// early; the file is then unfinished.
int emitPage(Environment *env, DataAccess *out, FileOrder order, Page &page, bool last,
             const TiffStoredRows *rows, bool *complete) {
    *complete = true;
    uint8_t header[8] = {};
    header[0] = header[1] = order.big ? 'M' : 'I';
    order.put16(header + 2, tiff::kMagic);
    order.put32(header + 4, kFirstDirectory);
    if (int code = writeBytes(out, 0, header, sizeof header)) return code;
    int code;
    if (rows != nullptr && page.coded) {
        // The directory goes out once the coded size is known.
        if ((code = recodeStoredRows(env, out, page, *rows, complete)) != kOk || !*complete) return code;
        code = writeDirectory(out, order, page, last ? 0 : page.nextFree);
    } else {
        if (int code = writeDirectory(out, order, page, last ? 0 : page.nextFree)) return code;
        if (rows != nullptr && rows->compression == code::kPackBits) {
            if ((code = unpackStoredRows(out, page, *rows, complete)) != kOk || !*complete) return code;
        } else {
            code = rows != nullptr ? copyStoredRows(out, page, *rows)
                   : page.coded    ? copyCoded(env, out, page)
                                   : packSamples(env, out, page);
        }
    }
    if (code != kOk) return code;
    if (!last) {
        // The next directory starts on the rounded position; fill the gap.
        const uint64_t end = uint64_t(page.stripOffsets[page.strips - 1]) + page.stripByteCounts[page.strips - 1];
        if (int code = writeZeros(out, end, page.nextFree - end)) return code;
    }
    return kOk;
}

int fileOrder(Environment *env, const DataObject *target, FileOrder *order) {
    const int32_t byteOrder = target->get32(Attr::byteOrder);
    if (byteOrder == code::kLeastSignificantFirst) order->big = false;
    else if (byteOrder == code::kMostSignificantFirst) order->big = true;
    else return fail(env, kNonPermissibleOption);
    return kOk;
}

int pageCount(Environment *env, const DataObject *source, int32_t *pages) {
    const bool composite = source->cls == ObjectClass::CompositeIDArray;
    const intptr_t count = composite ? source->get(Attr::xDimension) : 1;
    if (count < 1 || count > INT32_MAX) return fail(env, kOutOfRange);
    *pages = static_cast<int32_t>(count);
    return kOk;
}

int pageImage(Environment *env, DataObject *source, int32_t index, DataObject **image) {
    *image = source;
    if (source->cls != ObjectClass::CompositeIDArray) return kOk;
    return compositeGet(env, source, index, image);
}

int writePages(Environment *env, DataObject *source, DataObject *target) {
    FileOrder order;
    int32_t pages = 0;
    if (int code = fileOrder(env, target, &order)) return code;
    if (int code = pageCount(env, source, &pages)) return code;
    OpenAccess out(env);
    if (int code = out.open(target, AccessMode::Write, 0)) return code;
    uint32_t position = kFirstDirectory;
    for (int32_t index = 0; index < pages; ++index) {
        DataObject *image;
        if (int code = pageImage(env, source, index, &image)) return code;
        Page page;
        bool complete;
        if (int code = describePage(env, image, target, index, pages, position, page)) return code;
        if (int code = emitPage(env, out.get(), order, page, index + 1 == pages, nullptr, &complete)) return code;
        position = page.nextFree;
    }
    return out.close();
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
        if (int code = emitPage(env, out.get(), order, page, index + 1 == pages, &rows[static_cast<size_t>(index)],
                                &complete)) {
            return code;
        }
        if (!complete) return out.close();
        position = page.nextFree;
    }
    *copied = true;
    return out.close();
}

}  // namespace

int writeTiff(Environment *env, DataObject *source, DataObject *target, int32_t format) {
    if (int code = checkObject(env, source)) return code;
    if (int code = checkObject(env, target)) return code;
    if (format != code::kFormatTIFF) return fail(env, kOutOfRange);
    int code;
    try {
        code = writePages(env, source, target);
    } catch (const std::exception &) {
        code = fail(env, kSystemError);  // allocation failure
    }
    markInited(target, true);
    return code;
}

int writeTiffFromRows(Environment *env, DataObject *source, DataObject *target,
                      std::span<const TiffStoredRows> rows, bool *copied) {
    *copied = false;
    if (int code = checkObject(env, source)) return code;
    if (int code = checkObject(env, target)) return code;
    int code;
    try {
        code = writePagesFromRows(env, source, target, rows, copied);
    } catch (const std::exception &) {
        code = fail(env, kSystemError);  // allocation failure
    }
    if (*copied) markInited(target, true);
    return code;
}

}  // namespace orvo
