// What a TIFF page's directory says (TIFF 6.0 sections 3 to 8): samples,
// photometric interpretation and colour map from the image, compression and
// its options, the record's tags, and the places of the page's bytes.
#include <algorithm>

#include "core/formats/tiff_page.h"

namespace orvo::tiff::writing {
namespace {

bool isFax(int32_t compression) {
    return compression == code::kFaxT4OneD || compression == code::kFaxT4TwoD || compression == code::kFaxT6 ||
           compression == code::kFaxModifiedHuffman;
}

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

}  // namespace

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

}  // namespace orvo::tiff::writing
