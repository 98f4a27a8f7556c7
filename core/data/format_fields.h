// The fields of each file format's record, described as plain data.
//
// A data object whose "fileFormat" names one of these formats carries a
// format record with one word per field (see format_record.h); the names
// below are the attribute names that address them.  The format table of
// core/formats points each format's row at its description here, and the
// record code finds a description by format code through
// formatRecordLayout.
#pragma once

#include <cstdint>
#include <span>

#include "core/data/codes.h"

namespace orvo {

enum class FieldKind {
    Word,        // one word, set and inquired as it is
    StripCount,  // the number of strips; sizes the strip arrays
    StripArray,  // "stripOffsets" or "stripByteCounts": a copy of the caller's words
    Rational,    // a TIFF resolution: two words, inquired by address
    Table,       // heap bytes set with setFormatTable
};

struct FormatField {
    const char *name;
    FieldKind kind;
    intptr_t initial;
};

struct FormatRecordLayout {
    int32_t format;
    std::span<const FormatField> fields;
};

inline constexpr FormatField kGifFields[] = {
    {"interlacedImage", FieldKind::Word, 0}, {"left", FieldKind::Word, 0},
    {"top", FieldKind::Word, 0}, {"screenDepth", FieldKind::Word, 0},
    {"screenWidth", FieldKind::Word, 0}, {"version", FieldKind::Word, 0},
    {"transparency", FieldKind::Word, 0}, {"transparencyPaletteIndex", FieldKind::Word, 0},
    {"codeSize", FieldKind::Word, 0},
};
inline constexpr FormatField kTiffFields[] = {
    {"photometricInterpretation", FieldKind::Word, 0}, {"resolutionUnit", FieldKind::Word, 0},
    {"rowsPerStrip", FieldKind::Word, 0}, {"stripByteCounts", FieldKind::StripArray, 0},
    {"stripsPerImage", FieldKind::StripCount, 0}, {"xResolution", FieldKind::Rational, 0},
    {"yResolution", FieldKind::Rational, 0}, {"orientation", FieldKind::Word, 0},
    {"planarConfiguration", FieldKind::Word, 0}, {"pageNumber", FieldKind::Word, 0},
    {"newSubfileType", FieldKind::Word, 0}, {"stripOffsets", FieldKind::StripArray, 0},
    // The stored layout of a page its image holds reduced (8-bit samples,
    // without extra samples), for the decoders; 0 otherwise.
    {"storedSamplesPerPixel", FieldKind::Word, 0}, {"storedBitsPerSample", FieldKind::Word, 0},
};
inline constexpr FormatField kSiaFields[] = {
    {"resolutionUnit", FieldKind::Word, 0}, {"xResolution", FieldKind::Word, 0},
    {"yResolution", FieldKind::Word, 0}, {"xVDC1stCorner", FieldKind::Word, 0},
    {"yVDC1stCorner", FieldKind::Word, 0}, {"xVDC2ndCorner", FieldKind::Word, 0},
    {"yVDC2ndCorner", FieldKind::Word, 0},
};
inline constexpr FormatField kBmpFields[] = {
    {"resolutionUnit", FieldKind::Word, 0}, {"xResolution", FieldKind::Word, 0},
    {"yResolution", FieldKind::Word, 0},
};
inline constexpr FormatField kJpegFields[] = {
    {"chrominanceACBITS", FieldKind::Table, 0}, {"chrominanceACHUFFVAL", FieldKind::Table, 0},
    {"chrominanceDCBITS", FieldKind::Table, 0}, {"chrominanceDCHUFFVAL", FieldKind::Table, 0},
    {"chrominanceQuantizationTable", FieldKind::Table, 0},
    {"luminanceACBITS", FieldKind::Table, 0}, {"luminanceACHUFFVAL", FieldKind::Table, 0},
    {"luminanceDCBITS", FieldKind::Table, 0}, {"luminanceDCHUFFVAL", FieldKind::Table, 0},
    {"luminanceQuantizationTable", FieldKind::Table, 0}, {"restartInterval", FieldKind::Word, 0},
    // The reduction a decoder applies (1, 2, 4 or 8: the picture read at
    // that fraction of its size); never written to a file.
    {"scaleDenominator", FieldKind::Word, 1},
};
inline constexpr FormatField kPcxFields[] = {
    {"horizontalResolution", FieldKind::Word, 0}, {"verticalResolution", FieldKind::Word, 0},
    {"versionNumber", FieldKind::Word, 5}, {"bytesPerLine", FieldKind::Word, 0},
};
inline constexpr FormatField kPngFields[] = {
    {"interlacedImage", FieldKind::Word, 0}, {"colourType", FieldKind::Word, 0},
    {"transparency", FieldKind::Word, 0}, {"transparencyGray", FieldKind::Word, 0},
    {"transparencyRed", FieldKind::Word, 0}, {"transparencyGreen", FieldKind::Word, 0},
    {"transparencyBlue", FieldKind::Word, 0}, {"transparencyEntry", FieldKind::Word, 256},
    {"transparencyPaletteIndex", FieldKind::Table, 0}, {"bitDepth", FieldKind::Word, 0},
};

inline constexpr FormatRecordLayout kGifRecord{code::kFormatGIF, kGifFields};
inline constexpr FormatRecordLayout kTiffRecord{code::kFormatTIFF, kTiffFields};
inline constexpr FormatRecordLayout kSiaRecord{code::kFormatSIA, kSiaFields};
inline constexpr FormatRecordLayout kBmpRecord{code::kFormatBMP, kBmpFields};
inline constexpr FormatRecordLayout kJpegRecord{code::kFormatJPEG, kJpegFields};
inline constexpr FormatRecordLayout kPcxRecord{code::kFormatPCX, kPcxFields};
inline constexpr FormatRecordLayout kPngRecord{code::kFormatPNG, kPngFields};

// Every format that has a record, the list formatRecordLayout looks in.
inline constexpr const FormatRecordLayout *kFormatRecordLayouts[] = {
    &kGifRecord, &kTiffRecord, &kSiaRecord, &kBmpRecord, &kJpegRecord, &kPcxRecord, &kPngRecord,
};

// The record description of `format`, or null for a format without one.
constexpr const FormatRecordLayout *formatRecordLayout(int32_t format) {
    for (const FormatRecordLayout *layout : kFormatRecordLayouts) {
        if (layout->format == format) return layout;
    }
    return nullptr;
}

}  // namespace orvo
