// A TIFF directory's entries read and interpreted: each entry's type and
// count checked against the tag table (tiff_tags.h), the values turned into
// the record's codes, and the image they describe derived from them.
#include "core/formats/tiff_directory_reader.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace orvo::tiff::reading {
namespace {

int readEntries(Environment *env, const TiffFile &file, uint32_t at, Directory &d, uint32_t *next) {
    uint8_t countBytes[2];
    if (file.read(at, countBytes, 2) != kOk) return fail(env, kSyntaxError);
    const uint16_t count = file.u16(countBytes);
    std::vector<uint8_t> block(static_cast<size_t>(count) * 12 + 4);
    if (file.read(uint64_t(at) + 2, block.data(), block.size()) != kOk) return fail(env, kSyntaxError);
    *next = file.u32(block.data() + static_cast<size_t>(count) * 12);
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t *p = block.data() + static_cast<size_t>(i) * 12;
        Entry e;
        e.tag = file.u16(p);
        e.type = file.u16(p + 2);
        e.count = file.u32(p + 4);
        std::memcpy(e.raw, p + 8, 4);
        if (!tiff::entryAccepted(e.tag, e.type, e.count)) return fail(env, kSyntaxError);
        const uint32_t v = e.count >= 1 ? file.value(e) : 0;
        switch (e.tag) {
        case tiff::kNewSubfileType: d.newSubfileType = v; break;
        case tiff::kSubfileType: d.newSubfileType = v == 1 ? 0 : v == 2 ? 1 : v == 3 ? 2 : d.newSubfileType; break;
        case tiff::kImageWidth: d.width = v; break;
        case tiff::kImageLength: d.length = v; break;
        case tiff::kBitsPerSample:
            if (int code = file.values(e, d.bitsPerSample)) return code;
            break;
        case tiff::kCompression: d.compressionTag = v; break;
        case tiff::kPhotometric: d.photometricTag = v; break;
        case tiff::kFillOrder: d.fillOrder = v; break;
        case tiff::kStripOffsets:
        case tiff::kTileOffsets:
            if (int code = file.values(e, d.stripOffsets)) return code;
            d.haveOffsets = true;
            break;
        case tiff::kStripByteCounts:
        case tiff::kTileByteCounts:
            if (int code = file.values(e, d.stripByteCounts)) return code;
            d.haveCounts = true;
            break;
        case tiff::kOrientation: d.orientationTag = v; break;
        case tiff::kSamplesPerPixel: d.samplesPerPixel = v; break;
        case tiff::kRowsPerStrip: d.rowsPerStrip = v; break;
        case tiff::kXResolution:
        case tiff::kYResolution: {
            uint8_t rational[8];
            if (file.read(file.offset(e), rational, 8) != kOk) return fail(env, kSyntaxError);
            const int which = e.tag == tiff::kXResolution ? 0 : 1;
            d.resolution[which][0] = file.u32(rational);
            d.resolution[which][1] = file.u32(rational + 4);
            d.haveResolution[which] = true;
            break;
        }
        case tiff::kPlanarConfiguration: d.planarTag = v; break;
        case tiff::kT4Options: d.t4Options = v; break;
        case tiff::kResolutionUnit: d.unitTag = v; break;
        case tiff::kPageNumber: d.pageNumber = (file.u16(e.raw) << 16) | file.u16(e.raw + 2); break;
        case tiff::kPredictor: d.predictorTag = v; break;
        case tiff::kColorMap:
            d.colourMap = e;
            d.colourMapCount = e.count;
            break;
        case tiff::kYCbCrSubSampling:
            d.subsampling[0] = file.u16(e.raw);
            d.subsampling[1] = file.u16(e.raw + 2);
            break;
        default: break;
        }
    }
    return kOk;
}

// Turns the tag values into the record's codes; 22 for what this reader
// does not take.
int interpret(Environment *env, const TiffFile &file, Directory &d) {
    if (d.width < 1 || d.length < 1 || d.width > INT32_MAX || d.length > INT32_MAX) return fail(env, kSyntaxError);
    // Grey and RGB pages of 16-bit samples, and pages with extra samples
    // (alpha) after their grey or RGB ones, are held as 8-bit grey or RGB:
    // each 16-bit sample becomes its most significant byte and the extra
    // samples are dropped.
    const uint32_t storedSamples = std::max<uint32_t>(d.samplesPerPixel, 1);
    const bool grey = d.photometricTag <= tiff::kBlackIsZero, rgb = d.photometricTag == tiff::kRGBSamples;
    if (!d.bitsPerSample.empty() && d.bitsPerSample.size() <= 4 &&
        std::all_of(d.bitsPerSample.begin(), d.bitsPerSample.end(),
                    [&](uint32_t bits) { return bits == d.bitsPerSample[0]; })) {
        const uint32_t bits = d.bitsPerSample[0];
        const bool wide = bits == 16 && ((grey && storedSamples <= 2) || (rgb && (storedSamples == 3 || storedSamples == 4)));
        const bool extra = bits == 8 && ((grey && storedSamples == 2) || (rgb && storedSamples == 4));
        if (wide || extra) {
            d.reduced = true;
            d.storedSamples = storedSamples;
            d.sampleBits = bits;
            d.bands = grey ? 1 : 3;
            d.cls = grey ? ObjectClass::MonochromeImage : ObjectClass::ColourImage;
        }
    }
    // Bits per sample.
    if (d.reduced) {
        d.dataType = code::kNonnegativeInteger;
        d.precision = 8;
    } else if (d.bitsPerSample.empty()) {
        d.dataType = code::kBoolean;
        d.precision = 1;
    } else if (d.bitsPerSample.size() == 1) {
        const uint32_t bits = d.bitsPerSample[0];
        if (bits == 1) {
            d.dataType = code::kBoolean;
            d.precision = 1;
        } else if (bits == 4 || bits == 8 || bits == 16) {
            d.dataType = code::kNonnegativeInteger;
            d.precision = static_cast<int32_t>(bits);
        } else {
            return fail(env, kSyntaxError);
        }
    } else if (d.bitsPerSample.size() == 3 || d.bitsPerSample.size() == 4) {
        for (uint32_t bits : d.bitsPerSample) {
            if (bits != 8) return fail(env, kSyntaxError);
        }
        d.dataType = code::kNonnegativeInteger;
        d.precision = 8;
    } else {
        return fail(env, kSyntaxError);
    }
    // Compression.
    switch (d.compressionTag) {
    case tiff::kCompressionNone: d.compression = code::kNoCompression; break;
    case tiff::kCompressionModifiedHuffman: d.compression = code::kFaxModifiedHuffman; break;
    case tiff::kCompressionT4:
        d.compression = (d.t4Options & tiff::kT4TwoDimensional) ? code::kFaxT4TwoD : code::kFaxT4OneD;
        d.eolState = (d.t4Options & tiff::kT4FillBits) ? 1 : 0;
        break;
    case tiff::kCompressionT6: d.compression = code::kFaxT6; break;
    case tiff::kCompressionLZW:
        // The predictor counts only for LZW pages.
        if (!tiff::valueAccepted(tiff::kPredictor, d.predictorTag)) return fail(env, kSyntaxError);
        if (d.precision == 16 || d.sampleBits == 16) return fail(env, kSyntaxError);
        d.compression = code::kLZW;
        d.predictor = d.predictorTag == tiff::kHorizontalDifferencing ? 1 : 0;
        d.eolState = d.predictor;
        break;
    case tiff::kCompressionPackBits: d.compression = code::kPackBits; break;
    default: return fail(env, kSyntaxError);
    }
    // Photometric interpretation.
    static constexpr int32_t kPhotometric[] = {
        tiff::kPhotometricMinIsWhite, tiff::kPhotometricMinIsBlack, tiff::kPhotometricRGB,
        tiff::kPhotometricPalette,    tiff::kPhotometricMask,       tiff::kPhotometricSeparated,
        tiff::kPhotometricYCbCr,      -1,                           tiff::kPhotometricCIELab};
    if (d.photometricTag >= std::size(kPhotometric) || kPhotometric[d.photometricTag] < 0) return fail(env, kSyntaxError);
    d.photometric = kPhotometric[d.photometricTag];
    if (d.photometricTag == tiff::kRGBSamples) d.colourSpace = code::kRGB;
    if (d.photometricTag == tiff::kSeparatedSamples) d.colourSpace = code::kSeparated;
    if (d.photometricTag == tiff::kCIELabSamples) d.colourSpace = tiff::kPhotometricCIELab;
    if (d.photometricTag == tiff::kYCbCrSamples) {
        d.colourSpace = code::kYCbCr;
        const uint32_t h = d.subsampling[0], v = d.subsampling[1];
        if (h == 1 && v == 1) d.samplingFactor = 238;
        else if (h == 2 && v == 1) d.samplingFactor = 239;
        else if (h == 2 && v == 2) d.samplingFactor = 240;
        else return fail(env, kSyntaxError);
    }
    if (!tiff::valueAccepted(tiff::kFillOrder, d.fillOrder)) return fail(env, kSyntaxError);
    d.bitOrder = d.fillOrder == tiff::kHighBitFirst ? code::kMostSignificantFirst : code::kLeastSignificantFirst;
    if (!tiff::valueAccepted(tiff::kOrientation, d.orientationTag)) return fail(env, kSyntaxError);
    d.orientation = kTiffOrientationCodes[d.orientationTag];
    if (!tiff::valueAccepted(tiff::kPlanarConfiguration, d.planarTag)) return fail(env, kSyntaxError);
    if (!tiff::valueAccepted(tiff::kResolutionUnit, d.unitTag)) return fail(env, kSyntaxError);
    d.unit = d.unitTag == tiff::kNoAbsoluteUnit ? tiff::kUnitNone
             : d.unitTag == tiff::kInches     ? tiff::kUnitInch
                                              : tiff::kUnitCentimetre;
    if (!tiff::valueAccepted(tiff::kNewSubfileType, d.newSubfileType)) return fail(env, kSyntaxError);
    d.subfile = d.newSubfileType == 0 ? tiff::kFullImage : d.newSubfileType == 1 ? tiff::kReducedImage : tiff::kPage;
    // Reduced pages are read from their strips as stored, or through
    // PackBits.
    if (d.reduced && d.compression != code::kNoCompression && d.compression != code::kPackBits &&
        d.compression != code::kLZW) {
        return fail(env, kSyntaxError);
    }
    // Bands and class.
    const uint32_t samples = d.samplesPerPixel;
    if (d.reduced) {
        // Set with the bits per sample.
    } else if (samples == 3 || d.precision == 16) {
        d.bands = 3;
        d.cls = ObjectClass::ColourImage;
    } else if (samples == 4 && d.photometricTag == tiff::kSeparatedSamples) {
        d.bands = 4;
        d.cls = ObjectClass::ColourImage;
    } else if (samples <= 1) {
        d.bands = 1;
        d.cls = ObjectClass::MonochromeImage;
    } else {
        return fail(env, kSyntaxError);
    }
    if (d.bands == 3 && d.precision != 8 && d.precision != 16) return fail(env, kSyntaxError);
    if (!d.reduced && samples > 1 && d.bitsPerSample.size() == 1 && d.bitsPerSample[0] != 8) {
        return fail(env, kSyntaxError);
    }
    // Strips.
    if (d.compression == code::kNoCompression && !d.haveCounts && d.stripOffsets.size() == 1) {
        d.stripByteCounts.assign(1, 0);  // one strip without a count: taken as the whole image
        d.haveCounts = true;
    }
    const uint64_t rows = d.rowsPerStrip == 0 ? 0 : d.rowsPerStrip;
    if (rows == 0 || d.stripByteCounts.empty() || d.stripByteCounts.size() != d.stripOffsets.size()) {
        return fail(env, kSyntaxError);
    }
    const uint64_t expected = static_cast<uint64_t>((static_cast<double>(d.length) + static_cast<double>(rows) - 1) /
                                                    static_cast<double>(rows));
    if (d.stripByteCounts.size() != expected) return fail(env, kSyntaxError);
    if (d.rowsPerStrip == 0xFFFFFFFFu || d.rowsPerStrip > d.length) d.rowsPerStrip = d.length;
    for (size_t i = 0; i < d.stripOffsets.size(); ++i) {
        uint64_t end = uint64_t(d.stripOffsets[i]) + d.stripByteCounts[i];
        if (end > file.size()) return fail(env, kInsufficientSize);
        d.codedSize += d.stripByteCounts[i];
    }
    if (d.colourMapCount >= 3) {
        if (uint64_t(d.colourMapCount) * 2 > file.size()) return fail(env, kSyntaxError);
    }
    return kOk;
}

}  // namespace

int readDirectory(Environment *env, const TiffFile &file, uint32_t at, Directory &d, uint32_t *next) {
    if (int code = readEntries(env, file, at, d, next)) return code;
    return interpret(env, file, d);
}

uint64_t storedRowBytes(const Directory &d) {
    if (d.reduced) return uint64_t(d.width) * d.storedSamples * (d.sampleBits / 8);
    const uint64_t samples = d.precision == 16 ? 1 : static_cast<uint64_t>(d.bands);
    return (uint64_t(d.width) * d.precision * samples + 7) / 8;
}

bool stripsHoldRows(const Directory &d, uint64_t fileSize) {
    const uint64_t rowBytes = storedRowBytes(d);
    for (size_t s = 0; s < d.stripOffsets.size(); ++s) {
        const uint64_t firstRow = uint64_t(s) * d.rowsPerStrip;
        const uint64_t rowsInStrip = std::min<uint64_t>(d.rowsPerStrip, d.length > firstRow ? d.length - firstRow : 0);
        const uint64_t need = rowsInStrip * rowBytes;
        if ((d.stripByteCounts[s] != 0 && d.stripByteCounts[s] < need) ||
            uint64_t(d.stripOffsets[s]) + need > fileSize) {
            return false;
        }
    }
    return true;
}

}  // namespace orvo::tiff::reading
