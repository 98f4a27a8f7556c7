// The TIFF tags this system reads and writes (TIFF 6.0 sections 2 and 8), in
// one table: for each tag the field types it may have, the count it must
// have, its value when a directory leaves it out, the values the reader takes
// and the type the writer gives it.  The reader's entry checks and the
// writer's entry types come from here; what a value means stays with the
// reader and the writer.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace orvo::tiff {

// Field types.
inline constexpr uint16_t kByte = 1;
inline constexpr uint16_t kAscii = 2;
inline constexpr uint16_t kShort = 3;
inline constexpr uint16_t kLong = 4;
inline constexpr uint16_t kRational = 5;

// The second header field of every TIFF file.
inline constexpr uint16_t kMagic = 42;

// Tags.
inline constexpr uint16_t kNewSubfileType = 254;
inline constexpr uint16_t kSubfileType = 255;
inline constexpr uint16_t kImageWidth = 256;
inline constexpr uint16_t kImageLength = 257;
inline constexpr uint16_t kBitsPerSample = 258;
inline constexpr uint16_t kCompression = 259;
inline constexpr uint16_t kPhotometric = 262;
inline constexpr uint16_t kThresholding = 263;
inline constexpr uint16_t kFillOrder = 266;
inline constexpr uint16_t kStripOffsets = 273;
inline constexpr uint16_t kOrientation = 274;
inline constexpr uint16_t kSamplesPerPixel = 277;
inline constexpr uint16_t kRowsPerStrip = 278;
inline constexpr uint16_t kStripByteCounts = 279;
inline constexpr uint16_t kMinSampleValue = 280;
inline constexpr uint16_t kMaxSampleValue = 281;
inline constexpr uint16_t kXResolution = 282;
inline constexpr uint16_t kYResolution = 283;
inline constexpr uint16_t kPlanarConfiguration = 284;
inline constexpr uint16_t kT4Options = 292;
inline constexpr uint16_t kT6Options = 293;
inline constexpr uint16_t kResolutionUnit = 296;
inline constexpr uint16_t kPageNumber = 297;
inline constexpr uint16_t kPredictor = 317;
inline constexpr uint16_t kColorMap = 320;
inline constexpr uint16_t kTileWidth = 322;
inline constexpr uint16_t kTileLength = 323;
inline constexpr uint16_t kTileOffsets = 324;
inline constexpr uint16_t kTileByteCounts = 325;
inline constexpr uint16_t kJpegProc = 512;
inline constexpr uint16_t kJpegQTables = 519;
inline constexpr uint16_t kJpegDCTables = 520;
inline constexpr uint16_t kJpegACTables = 521;
inline constexpr uint16_t kYCbCrSubSampling = 530;

// Values of the Compression tag.
inline constexpr uint16_t kCompressionNone = 1;
inline constexpr uint16_t kCompressionModifiedHuffman = 2;
inline constexpr uint16_t kCompressionT4 = 3;
inline constexpr uint16_t kCompressionT6 = 4;
inline constexpr uint16_t kCompressionLZW = 5;
inline constexpr uint16_t kCompressionPackBits = 32773;

// Values of the PhotometricInterpretation tag.
inline constexpr uint16_t kWhiteIsZero = 0;
inline constexpr uint16_t kBlackIsZero = 1;
inline constexpr uint16_t kRGBSamples = 2;
inline constexpr uint16_t kPaletteColour = 3;
inline constexpr uint16_t kSeparatedSamples = 5;
inline constexpr uint16_t kYCbCrSamples = 6;
inline constexpr uint16_t kCIELabSamples = 8;

// Values of the FillOrder, ResolutionUnit and PlanarConfiguration tags.
inline constexpr uint16_t kHighBitFirst = 1;
inline constexpr uint16_t kLowBitFirst = 2;
inline constexpr uint16_t kNoAbsoluteUnit = 1;
inline constexpr uint16_t kInches = 2;
inline constexpr uint16_t kCentimetres = 3;
inline constexpr uint16_t kContiguousSamples = 1;
inline constexpr uint16_t kSeparatePlanes = 2;

// Values of the Predictor tag and bits of T4Options.
inline constexpr uint16_t kNoPrediction = 1;
inline constexpr uint16_t kHorizontalDifferencing = 2;
inline constexpr uint32_t kT4TwoDimensional = 1;
inline constexpr uint32_t kT4FillBits = 4;

// The field types a tag accepts, one bit (1 << type) each.
inline constexpr uint8_t kShortType = 1u << kShort;
inline constexpr uint8_t kLongType = 1u << kLong;
inline constexpr uint8_t kShortOrLong = kShortType | kLongType;
inline constexpr uint8_t kRationalType = 1u << kRational;

inline constexpr uint32_t kAnyCount = 0;
inline constexpr uint32_t kAnyValue = UINT32_MAX;

struct TagRule {
    uint16_t tag;
    const char *name;
    uint8_t types;                     // accepted field types
    uint32_t count;                    // the count an entry must have; kAnyCount
    uint32_t absent;                   // the value of a tag left out (of each value)
    uint32_t lowest = 0;               // the values the reader takes,
    uint32_t highest = kAnyValue;      // lowest to highest
    uint16_t written = 0;              // the type the writer gives it; 0: not written
};

// Sorted by tag.
inline constexpr std::array kTagRules = {
    TagRule{kNewSubfileType, "NewSubfileType", kLongType, 1, 0, 0, 2, kLong},
    TagRule{kSubfileType, "SubfileType", kShortType, 1, 0},
    TagRule{kImageWidth, "ImageWidth", kShortOrLong, 1, 0, 0, kAnyValue, kLong},
    TagRule{kImageLength, "ImageLength", kShortOrLong, 1, 0, 0, kAnyValue, kLong},
    TagRule{kBitsPerSample, "BitsPerSample", kShortType, kAnyCount, 1, 0, kAnyValue, kShort},
    TagRule{kCompression, "Compression", kShortType, 1, kCompressionNone, 0, kAnyValue, kShort},
    TagRule{kPhotometric, "PhotometricInterpretation", kShortType, 1, kWhiteIsZero, 0, kAnyValue, kShort},
    TagRule{kFillOrder, "FillOrder", kShortType, 1, kHighBitFirst, kHighBitFirst, kLowBitFirst, kShort},
    TagRule{kStripOffsets, "StripOffsets", kShortOrLong, kAnyCount, 0, 0, kAnyValue, kLong},
    TagRule{kOrientation, "Orientation", kShortType, 1, 1, 1, 8, kShort},
    TagRule{kSamplesPerPixel, "SamplesPerPixel", kShortType, 1, 1, 0, kAnyValue, kShort},
    TagRule{kRowsPerStrip, "RowsPerStrip", kShortOrLong, 1, UINT32_MAX, 0, kAnyValue, kLong},
    TagRule{kStripByteCounts, "StripByteCounts", kShortOrLong, kAnyCount, 0, 0, kAnyValue, kLong},
    TagRule{kMinSampleValue, "MinSampleValue", kShortType, kAnyCount, 0, 0, kAnyValue, kShort},
    TagRule{kMaxSampleValue, "MaxSampleValue", kShortType, kAnyCount, 0, 0, kAnyValue, kShort},
    TagRule{kXResolution, "XResolution", kRationalType, 1, 0, 0, kAnyValue, kRational},
    TagRule{kYResolution, "YResolution", kRationalType, 1, 0, 0, kAnyValue, kRational},
    // Separate planes are written, not read.
    TagRule{kPlanarConfiguration, "PlanarConfiguration", kShortType, 1, kContiguousSamples, kContiguousSamples,
            kContiguousSamples, kShort},
    TagRule{kT4Options, "T4Options", kShortOrLong, 1, 0, 0, kAnyValue, kLong},
    TagRule{kT6Options, "T6Options", kShortOrLong, 1, 0, 0, kAnyValue, kLong},
    TagRule{kResolutionUnit, "ResolutionUnit", kShortType, 1, kInches, kNoAbsoluteUnit, kCentimetres, kShort},
    TagRule{kPageNumber, "PageNumber", kShortType, 2, 0, 0, kAnyValue, kShort},
    TagRule{kPredictor, "Predictor", kShortType, 1, kNoPrediction, kNoPrediction, kHorizontalDifferencing, kShort},
    TagRule{kColorMap, "ColorMap", kShortType, kAnyCount, 0, 0, kAnyValue, kShort},
    TagRule{kTileWidth, "TileWidth", kShortOrLong, 1, 0},
    TagRule{kTileLength, "TileLength", kShortOrLong, 1, 0},
    TagRule{kTileOffsets, "TileOffsets", kLongType, kAnyCount, 0},
    TagRule{kTileByteCounts, "TileByteCounts", kShortOrLong, kAnyCount, 0},
    TagRule{kJpegProc, "JPEGProc", kShortType, 1, 0},
    TagRule{kJpegQTables, "JPEGQTables", kLongType, kAnyCount, 0},
    TagRule{kJpegDCTables, "JPEGDCTables", kLongType, kAnyCount, 0},
    TagRule{kJpegACTables, "JPEGACTables", kLongType, kAnyCount, 0},
    // The reader takes a missing subsampling as none (1, 1).
    TagRule{kYCbCrSubSampling, "YCbCrSubSampling", kShortType, 2, 1, 0, kAnyValue, kShort},
};

// The rule of `tag`; null for a tag not in the table.
constexpr const TagRule *findTagRule(uint16_t tag) {
    const auto *at = std::lower_bound(kTagRules.begin(), kTagRules.end(), tag,
                                      [](const TagRule &rule, uint16_t t) { return rule.tag < t; });
    return at != kTagRules.end() && at->tag == tag ? at : nullptr;
}

// The value of `tag` in a directory without it.
constexpr uint32_t absentValue(uint16_t tag) { return findTagRule(tag)->absent; }

// The field type the writer gives `tag`.
constexpr uint16_t writtenType(uint16_t tag) { return findTagRule(tag)->written; }

// Whether an entry of `tag` may have this type and count: false breaks the
// directory.  A tag not in the table may have any.
bool entryAccepted(uint16_t tag, uint16_t type, uint32_t count);

// Whether the reader takes `value` for `tag`.
bool valueAccepted(uint16_t tag, uint32_t value);

}  // namespace orvo::tiff
