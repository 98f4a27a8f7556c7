// The colour mode exports: full colour, grayscale, bitmap, 256 and 16
// palette colours.  Each one checks its mode and arguments against its
// descriptor and that the mode the caller names matches the bitmap's bits
// per pixel (-100 otherwise), parses the bitmap, runs the descriptor's
// kernel (the conversion steps of colourmode.h) and generates the result.
//
// 1-bit bitmaps are parsed with the environment's "byteBoundary" at 256, so
// that their rows are whole bytes; the conversions give their results the
// real width.
//
// Full colour to grey without a region takes a shorter way: the grey rows
// are computed straight from the bitmap's rows into the result bitmap, with
// no image objects, planes or work-space block in between, and give the
// bytes the conversion through image objects gives.
#include <cstdint>

#include "core/api/export_checks.h"
#include "core/api/exported.h"
#include "core/api/process_call.h"
#include "core/data/packed_bitmap.h"
#include "core/process/colourmode.h"
#include "core/process/frame.h"
#include "core/process/operations.h"

namespace orvo {
namespace {

// Bits per pixel a mode stands for; 0 for an unknown mode.
int32_t bitsOfMode(int32_t mode) {
    switch (mode) {
    case kModeBitmap: return 1;
    case kMode16: return 4;
    case kMode256:
    case kModeGray:
    case kModeInvertedGray: return 8;
    case kModeRGB: return 24;
    default: return 0;
    }
}

// Locks the bitmap, opens the environment and checks the bits per pixel
// against the mode; false when the call has ended (status set).
bool beginFor(ProcessCall &call, int32_t mode) {
    if (!call.begin()) return false;
    if (call.bitsPerPixel() != bitsOfMode(mode)) {
        call.failed(kRefusedArgument);
        return false;
    }
    // Bitmaps are parsed with rows of whole bytes.
    if (call.bitsPerPixel() == 1) setEnvAttr(call.env(), EnvAttr::byteBoundary, 256);
    return true;
}

// The grey bitmap of `width` x `height`: its header, the 256-level grey ramp
// and its rows.
struct GreyBitmapLayout {
    uint64_t rowStride = 0, pixelOffset = 0, totalBytes = 0;
};
GreyBitmapLayout greyLayout(int64_t width, int64_t height) {
    GreyBitmapLayout layout;
    layout.rowStride = packedRowStride(8, static_cast<uint64_t>(width));
    layout.pixelOffset = kInfoHeaderSize + 256 * 4;
    layout.totalBytes = layout.pixelOffset + layout.rowStride * static_cast<uint64_t>(height);
    return layout;
}

// Whether a conversion to grey takes the short way: from a 24-bit bitmap
// (mode 18), without a region of the caller's options, to a bitmap the
// writer would also make (at most 2^32 - 1 bytes).  The colour mode
// conversions do not honour a region; one given still takes the way
// through image objects, which reads no region either.
bool greyStraightFromRows(const ProcessCall &call, OperationId id, int32_t mode) {
    if (id != OperationId::modeGrayscale || mode != kModeRGB || call.bitsPerPixel() != 24) return false;
    if (readRegion(call.attrs(), call.count(), call.width(), call.height()).given) return false;
    return greyLayout(call.width(), call.height()).totalBytes <= UINT32_MAX;
}

// The grey bitmap of the 24-bit bitmap the call holds, straight from its
// rows into a new block: the header the writer gives an 8-bit image without
// palette or resolution (256 colours used and important), its grey ramp,
// then the grey rows, bottom-up as the bitmap's.
HGLOBAL greyFromRows(ProcessCall &call) {
    PackedBitmapLayout source;
    if (checkPackedBitmap(call.bitmap(), call.size(), PackedBitmapCheck::asRead, &source) != PackedBitmapStatus::ok ||
        source.bitCount != 24) {
        return call.failed(kSyntaxError);  // begin() has checked the same bytes
    }
    const GreyBitmapLayout grey = greyLayout(source.width, source.height);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(grey.totalBytes));
    auto *bytes = block != nullptr ? static_cast<uint8_t *>(GlobalLock(block)) : nullptr;
    if (bytes == nullptr) {
        if (block != nullptr) GlobalFree(block);
        return call.failed(kSystemError);
    }
    InfoHeader header;
    header.width = source.width;
    header.height = source.height;
    header.bitCount = 8;
    header.coloursUsed = header.coloursImportant = 256;
    writeInfoHeader(bytes, header);
    for (uint32_t i = 0; i < 256; ++i) {
        uint8_t *entry = bytes + kInfoHeaderSize + 4 * i;
        entry[0] = entry[1] = entry[2] = static_cast<uint8_t>(i);
        entry[3] = 0;
    }
    greyFromBitmapRows(call.bitmap() + source.pixelOffset, source.rowStride, source.width, source.height,
                       bytes + grey.pixelOffset, grey.rowStride);
    GlobalUnlock(block);
    return call.finishBlock(block);
}

// One whole conversion of `id`: its arguments checked against the
// descriptor (refused with -100 before anything is locked), then the
// picture through the descriptor's kernel into a new image.  Full colour
// and grey results are written with rows padded as usual ("byteBoundary"
// 0); a bitmap result keeps the 256 its conversion set, so that it is
// written at its real width.
HGLOBAL convert(OperationId id, HGLOBAL image, const OperationArguments &arguments, const CmiAttribute *attrs,
                int32_t count, int32_t *status) {
    if (!accepted(id, arguments.mode, arguments, attrs, count)) return refused(status);
    ProcessCall call(image, attrs, count, status);
    if (!beginFor(call, arguments.mode)) return nullptr;
    if (greyStraightFromRows(call, id, arguments.mode)) return greyFromRows(call);
    Environment *env = call.env();
    DataObject *picture, *result = nullptr;
    if (int code = call.parse(&picture)) return call.failed(code);
    if (int code = describe(id).kernel(env, {.source = picture, .result = &result}, arguments)) {
        return call.failed(code);
    }
    if (id == OperationId::modeRGBColor || id == OperationId::modeGrayscale) {
        setEnvAttr(env, EnvAttr::byteBoundary, 0);
    }
    return call.finish(result);
}

// The arguments of the two palette conversions.
OperationArguments paletteArguments(int32_t mode, int32_t dither, int32_t quantization, int32_t level1,
                                    int32_t level2, int32_t level3) {
    return {.level1 = level1,
            .level2 = level2,
            .level3 = level3,
            .dither = dither,
            .quantization = quantization,
            .mode = mode};
}

}  // namespace
}  // namespace orvo

using namespace orvo;

extern "C" {

HGLOBAL CmiModeRGBColor(HGLOBAL image, int32_t mode, const CmiAttribute *attrs, int32_t count, int32_t *status) {
    return exportedCall(status, [&](int32_t *st) -> HGLOBAL {
        const OperationArguments arguments{.mode = mode};
        return convert(OperationId::modeRGBColor, image, arguments, attrs, count, st);
    });
}

HGLOBAL CmiModeGrayscale(HGLOBAL image, int32_t mode, const CmiAttribute *attrs, int32_t count, int32_t *status) {
    return exportedCall(status, [&](int32_t *st) -> HGLOBAL {
        const OperationArguments arguments{.mode = mode};
        return convert(OperationId::modeGrayscale, image, arguments, attrs, count, st);
    });
}

HGLOBAL CmiModeBitmap(HGLOBAL image, int32_t mode, int32_t method, int32_t threshold, const CmiAttribute *attrs,
                      int32_t count, int32_t *status) {
    return exportedCall(status, [&](int32_t *st) -> HGLOBAL {
        const OperationArguments arguments{.method = method, .threshold = threshold, .mode = mode};
        return convert(OperationId::modeBitmap, image, arguments, attrs, count, st);
    });
}

HGLOBAL CmiModeIndexedColor256(HGLOBAL image, int32_t mode, int32_t dither, int32_t quantization, int32_t level1,
                               int32_t level2, int32_t level3, const CmiAttribute *attrs, int32_t count,
                               int32_t *status) {
    return exportedCall(status, [&](int32_t *st) -> HGLOBAL {
        return convert(OperationId::modeIndexedColor256, image, paletteArguments(mode, dither, quantization, level1, level2, level3),
                       attrs, count, st);
    });
}

HGLOBAL CmiModeIndexedColor16(HGLOBAL image, int32_t mode, int32_t dither, int32_t quantization, int32_t level1,
                              int32_t level2, int32_t level3, const CmiAttribute *attrs, int32_t count,
                              int32_t *status) {
    return exportedCall(status, [&](int32_t *st) -> HGLOBAL {
        return convert(OperationId::modeIndexedColor16, image, paletteArguments(mode, dither, quantization, level1, level2, level3),
                       attrs, count, st);
    });
}

}  // extern "C"
