// The translations between the image edit control's constants and the
// codes ORVOCORE takes, and the rules that only depend on those codes:
// which format, compression and colour combinations can be saved, and
// which error a core status becomes.
//
// Every table answers -1 (or 0 where noted) for a value it does not list,
// so callers can refuse it without a second lookup.
#pragma once

#include <cstdint>

#include "controls/common/error_codes.h"

namespace orvo::edit {

// Image colour codes (ImageColorConstants).
enum : int16_t { kColourBilevel = 1, kColour16 = 4, kColour256 = 8, kColourGrey = 9, kColourRgb = 12 };
// Media format codes of the control (MediaFormatConstants, images).
enum : int16_t {
    kFormatBmp = 101,
    kFormatTiff = 102,
    kFormatJpeg = 103,
    kFormatPcx = 104,
    kFormatGif = 105,
    kFormatPng = 106,
    kFormatSia = 107,
};
// CompressionConstants (201, LZW, is read from files but never saved).
enum : int16_t {
    kCompNone = 1,
    kCompRle = 101,
    kCompLzw = 201,
    kCompPackbits = 202,
    kCompHuffman = 203,
    kCompMh = 204,
    kCompMr = 205,
    kCompMmr = 206,
};

// Control media format -> ORVOCORE file format; -1 when none.
constexpr int32_t coreFileFormat(int32_t format) {
    switch (format) {
    case kFormatBmp: return 7;
    case kFormatTiff: return 4;
    case kFormatJpeg: return 5;
    case kFormatPcx: return 40;
    case kFormatGif: return 6;
    case kFormatPng: return 44;
    case kFormatSia: return 45;
    default: return -1;
    }
}

// Control colour -> ORVOCORE colour mode, and back; -1 when none.
constexpr int32_t coreColourMode(int32_t colour) {
    switch (colour) {
    case kColourBilevel: return 14;
    case kColour16: return 15;
    case kColour256: return 16;
    case kColourGrey: return 17;
    case kColourRgb: return 18;
    default: return -1;
    }
}
constexpr int16_t colourOfCoreMode(int32_t mode) {
    switch (mode) {
    case 14: return kColourBilevel;
    case 15: return kColour16;
    case 16: return kColour256;
    case 17: return kColourGrey;
    case 18: return kColourRgb;
    default: return -1;
    }
}

// The colour a DIB's bit count implies when the control knows none.
constexpr int16_t colourOfBitCount(int32_t bits) {
    switch (bits) {
    case 1: return kColourBilevel;
    case 4: return kColour16;
    case 8: return kColour256;
    case 24: return kColourRgb;
    default: return -1;
    }
}

// Compression both ways; an unknown core value reads -1.
constexpr int32_t coreCompression(int32_t compression) {
    switch (compression) {
    case kCompNone: return 0;
    case kCompRle: return 31;
    case kCompLzw: return 25;
    case kCompPackbits: return 30;
    case kCompHuffman: return 26;
    case kCompMh: return 27;
    case kCompMr: return 28;
    case kCompMmr: return 29;
    default: return -1;
    }
}
constexpr int16_t compressionOfCore(int32_t code) {
    switch (code) {
    case 0: return kCompNone;
    case 31: return kCompRle;
    case 25: return kCompLzw;
    case 30: return kCompPackbits;
    case 26: return kCompHuffman;
    case 27: return kCompMh;
    case 28: return kCompMr;
    case 29: return kCompMmr;
    default: return -1;
    }
}

// InterpolationConstants 1-4 -> 8-11; MorphologyConstants 1-3 -> 0, 12, 13.
constexpr int32_t coreInterpolation(int32_t value) { return value >= 1 && value <= 4 ? value + 7 : -1; }
constexpr int32_t coreMorphology(int32_t value) {
    return value == 2 ? 12 : value == 3 ? 13 : value == 1 ? 0 : -1;
}
// ReductionConstants: diffusion 20, pattern 21, none 0, threshold 19.
constexpr int32_t coreReduction(int32_t value) {
    switch (value) {
    case 1: return 20;
    case 2: return 21;
    case 3: return 0;
    case 4: return 19;
    default: return -1;
    }
}

// The operation codes of Calculate's CalcOption 1-12; 0 outside.
constexpr int32_t coreCalculation(int32_t option) {
    constexpr int32_t codes[] = {56, 57, 58, 59, 64, 63, 66, 65, 67, 60, 61, 62};
    return option >= 1 && option <= 12 ? codes[option - 1] : 0;
}

// A core status as the control's error.
constexpr int32_t errorOfStatus(int32_t status) {
    if (status == 0) return controls::zplSuccess;
    if ((status >= 1 && status <= 21) || status == 23) return controls::zplErrSystemError;
    if (status == 22) return controls::zplErrInvalidFileFormat;
    if (status == 25) return controls::zplErrFileIOError;
    if (status == -100) return controls::zplErrInvalidParam;
    if (status == -1) return controls::zplErrOutofMemory;
    return controls::zplSuccess;
}

// Whether an image of `colour` (-1 when unknown) can be saved as `format`
// with `compression`.  Formats without a rule pass.
constexpr bool saveAllowed(int32_t format, int32_t compression, int32_t colour) {
    const bool unknown = colour == -1;
    switch (format) {
    case kFormatBmp:
        if (compression == kCompNone) return true;
        if (compression == kCompRle) return unknown || colour == kColour16 || colour == kColour256 || colour == kColourGrey;
        return false;
    case kFormatTiff:
        if (compression == kCompNone || compression == kCompPackbits) return true;
        if (compression >= kCompHuffman && compression <= kCompMmr) return unknown || colour == kColourBilevel;
        return false;
    case kFormatJpeg: return unknown || colour == kColourGrey || colour == kColourRgb;
    case kFormatPcx: return colour != kColour16;
    case kFormatPng:
        return unknown || colour == kColourBilevel || colour == kColour16 || colour == kColour256 ||
               colour == kColourGrey || colour == kColourRgb;
    default: return true;
    }
}

}  // namespace orvo::edit
