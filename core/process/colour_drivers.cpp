// Colour mode conversions of whole image objects: the steps (to full
// colour, to grey, to a bitmap, to palette indices) that chain the colour
// mode operators over new image objects, and convertColourMode, which picks
// the steps for a target mode and reads its options.  The row loops of the
// steps run in bands on the core's threads.
#include <algorithm>
#include <span>

#include "core/data/access.h"
#include "core/data/codes.h"
#include "core/data/options.h"
#include "core/data/palette.h"
#include "core/data/thread_pool.h"
#include "core/process/colour_planes.h"
#include "core/process/colourmode.h"

namespace orvo {
namespace {

// The width a non-boolean copy of `image` has: a bitmap read with its rows
// widened to whole bytes keeps its real width in "widthByteBoundary".
int64_t realWidth(const DataObject *image) {
    // The stored "widthByteBoundary" counts only when it is positive and below xDimension on a
    // boolean image. For example, a 13-pixel bitmap stored 16 wide with 13 kept gives 13, so
    // copies drop the padding columns.
    const intptr_t kept = image->get(Attr::widthByteBoundary);
    const intptr_t width = image->get(Attr::xDimension);
    if (image->get32(Attr::dataType) == code::kBoolean && kept > 0 && kept < width) return kept;
    return width;
}

// Only the file repository kind is carried over. Every other repository gives the new image
// workspace storage.
int32_t workRepository(const DataObject *image) {
    return image->get32(Attr::repository) == code::kFile ? code::kFile : code::kWorkSpace;
}

// A new image without palette in the repository kind of `like`.
DataObject *newImage(Environment *env, const DataObject *like, int64_t width, int64_t height, int32_t bands,
                     int32_t dataType, int32_t precision, int32_t colourSpace = 0, int64_t keptWidth = 0) {
    // The zero "lut" entry leaves the new image without a palette. Callers that need one call
    // writePalette or quantizeColours on it after the pixels are written.
    const CmiAttribute list[] = {
        {"repository", workRepository(like)},
        {"xDimension", static_cast<intptr_t>(width)},
        {"yDimension", static_cast<intptr_t>(height)},
        {"zDimension", 1},
        {"tDimension", 1},
        {"bDimension", bands},
        {"dataType", dataType},
        {"dataPrecision", precision},
        {"bitOrder", code::kMostSignificantFirst},
        {"byteOrder", code::kMostSignificantFirst},
        {"colourSpace", colourSpace},
        {"widthByteBoundary", static_cast<intptr_t>(keptWidth)},
        {"lut", 0},
    };
    // Returns null when creation fails; every caller then reports errorOf(env).
    return createObject(env, "oConverted", ObjectClass::GenericImage, nullptr, list);
}

// A failure that left no error code in the environment still reports kSystemError, so a null
// object is never passed on with kOk.
int errorOf(Environment *env) {
    const int code = lastError(env);
    return code != kOk ? code : kSystemError;
}

// Maps the caller's option value to the code quantizeColours reads from the environment. 0 marks
// an unknown value, which convertToIndexed rejects with kNonPermissibleOption.
int32_t quantizationCode(int32_t quantization) {
    switch (quantization) {
    case kQuantizePopularity: return kPopularityQuantization;
    case kQuantizeUniform: return kUniformQuantization;
    case kQuantizeMedianCut: return kMedianCutQuantization;
    default: return 0;
    }
}

// Absent options give `fallback`; a found value is narrowed to 32 bits.
int32_t optionOr(std::span<const CmiAttribute> options, const char *name, int32_t fallback) {
    const CmiAttribute *found = findOption(options.data(), static_cast<int32_t>(options.size()), name);
    return found != nullptr ? static_cast<int32_t>(found->value) : fallback;
}

// Palette of a two-colour image as PaletteData with at least two entries.
int bitmapColours(Environment *env, DataObject *image, uint8_t colour0[3], uint8_t colour1[3]) {
    PaletteData palette;
    DataObject *lut = image->lutObject();
    if (lut != nullptr) {
        if (int code = readTable(env, lut, &palette)) return code;
    }
    // Without a palette a bitmap is black and white.
    colour0[0] = colour0[1] = colour0[2] = 0;
    colour1[0] = colour1[1] = colour1[2] = 255;
    // Entries the palette lacks keep the black and white defaults above, so a one-entry palette
    // changes only colour 0.
    if (palette.entries >= 1) {
        colour0[0] = palette.red[0], colour0[1] = palette.green[0], colour0[2] = palette.blue[0];
    }
    if (palette.entries >= 2) {
        colour1[0] = palette.red[1], colour1[1] = palette.green[1], colour1[2] = palette.blue[1];
    }
    return kOk;
}

}  // namespace

// The bitmap test comes first and accepts any data type with precision 1. Other modes need
// nonnegative integers. For example, 1 band at precision 8 gives kMode256, while 3 bands at
// precision 4 give 0, which convertColourMode rejects as kMismatchDataType.
int32_t sourceModeOf(const DataObject *image) {
    const intptr_t bands = image->get(Attr::bDimension);
    const int32_t type = image->get32(Attr::dataType);
    const int32_t precision = image->get32(Attr::dataPrecision);
    if (bands == 1 && (type == code::kBoolean || precision == 1)) return kModeBitmap;
    if (type != code::kNonnegativeInteger) return 0;
    if (bands == 1 && precision == 4) return kMode16;
    if (bands == 1 && precision == 8) return kMode256;
    if (bands == 3 && precision == 8) return kModeRGB;
    return 0;
}

int convertToFullColour(Environment *env, DataObject *image, DataObject **rgb) {
    *rgb = nullptr;
    if (int code = checkObject(env, image)) return code;
    // The result takes realWidth, so the padding columns of a bitmap widened to whole bytes are
    // left out of the full-colour copy.
    DataObject *result = newImage(env, image, realWidth(image), image->get(Attr::yDimension), 3,
                                  code::kNonnegativeInteger, 8, code::kRGB);
    if (result == nullptr) return errorOf(env);
    DataObject *lut = image->lutObject();
    // A lut that fails checkObject is treated as absent, so the grey ramp below is used instead of
    // failing.
    if (lut != nullptr && checkObject(env, lut) != kOk) lut = nullptr;
    int code;
    if (lut == nullptr || lut->get(Attr::xDimension) <= 0 || !lut->inited()) {
        // Without a palette the indices are grey levels (black and white
        // for a bitmap), as the bitmap writer would store them.
        DataObject *ramp = createObject(env, "oLUT", ObjectClass::LookupTable, nullptr);
        if (ramp == nullptr) return errorOf(env);
        // Ramp size follows the stored precision. For example, precision 4 gives 16 entries with
        // levels i*255/15 = 0, 17, ..., 255, and a boolean image gives 2 entries, 0 and 255.
        const int32_t precision = image->get32(Attr::dataType) == code::kBoolean
                                      ? 1
                                      : std::clamp(image->get32(Attr::dataPrecision), 1, 8);
        const int32_t entries = 1 << precision;
        PaletteData colours;
        colours.resize(entries);
        for (int32_t i = 0; i < entries; ++i) {
            const auto level = static_cast<uint8_t>(i * 255 / (entries - 1));
            colours.red[static_cast<size_t>(i)] = colours.green[static_cast<size_t>(i)] =
                colours.blue[static_cast<size_t>(i)] = level;
        }
        code = writeTable(env, ramp, colours);
        if (code == kOk) code = expandPalette(env, image, result, ramp);
        // The temporary ramp is destroyed even when writing or expanding failed. Its own error is
        // returned only when those steps succeeded.
        int destroyed = destroyObject(env, ramp);
        if (code == kOk) code = destroyed;
    } else {
        code = expandPalette(env, image, result, lut);
    }
    if (code != kOk) return code;
    *rgb = result;
    return kOk;
}

int convertToGrey(Environment *env, DataObject *rgb, DataObject **grey) {
    *grey = nullptr;
    if (int code = checkObject(env, rgb)) return code;
    // The conversions always weigh the bands as RGB.
    rgb->put(Attr::colourSpace, code::kRGB);
    DataObject *result = newImage(env, rgb, rgb->get(Attr::xDimension), rgb->get(Attr::yDimension), 1,
                                  code::kNonnegativeInteger, 8);
    if (result == nullptr) return errorOf(env);
    if (int code = toLuminance(env, rgb, result)) return code;
    *grey = result;
    return kOk;
}

// `threshold` is used only by kMethodThreshold. Pixels below it become 0 and all others 1, so the
// default 127 sends 0..126 to 0.
int convertToBitmap(Environment *env, DataObject *grey, int32_t method, int32_t threshold, DataObject **bitmap,
                    bool wholeBytes) {
    *bitmap = nullptr;
    if (int code = checkObject(env, grey)) return code;
    if (method != kMethodThreshold && method != kMethodErrorDiffusion && method != kMethodPattern) {
        return fail(env, kNonPermissibleOption);
    }
    const int64_t width = grey->get(Attr::xDimension);
    DataObject *result;
    if (wholeBytes) {
        setEnvAttr(env, EnvAttr::byteBoundary, 256);
        // Rows are rounded up to whole bytes while the real width is kept. For example, width 13
        // gives a 16-wide image with "widthByteBoundary" 13, which realWidth later reads back.
        result = newImage(env, grey, (width + 7) / 8 * 8, grey->get(Attr::yDimension), 1, code::kBoolean, 1, 0, width);
    } else {
        result = newImage(env, grey, width, grey->get(Attr::yDimension), 1, code::kBoolean, 1);
    }
    if (result == nullptr) return errorOf(env);
    int code = method == kMethodThreshold ? thresholdImage(env, grey, result, threshold, 0, 1)
               : method == kMethodErrorDiffusion ? errorDiffuse(env, grey, result, nullptr)
                                                 : orderedDither(env, grey, result, nullptr);
    if (code != kOk) return code;
    *bitmap = result;
    return kOk;
}

// There are two paths. Bitmaps and 16-to-256 conversions copy indices through a table with no
// colour change; every other source is expanded to RGB, optionally dithered, then quantized.
int convertToIndexed(Environment *env, DataObject *image, int32_t targetMode, int32_t dither, int32_t quantization,
                     const Levels &levels, DataObject **result) {
    *result = nullptr;
    if (int code = checkObject(env, image)) return code;
    if (targetMode != kMode16 && targetMode != kMode256) return fail(env, kNonPermissibleOption);
    const int32_t sourceMode = sourceModeOf(image);
    const int32_t entries = targetMode == kMode256 ? 256 : 16;
    const int32_t precision = targetMode == kMode256 ? 8 : 4;
    const int64_t height = image->get(Attr::yDimension);

    if (sourceMode == kModeBitmap || (sourceMode == kMode16 && targetMode == kMode256)) {
        // Palette entries and indices carried over unchanged (a bitmap's
        // colour 1 becomes the last entry).
        PaletteData palette;
        palette.resize(entries);
        uint8_t table[256] = {};
        if (sourceMode == kModeBitmap) {
            uint8_t colour0[3], colour1[3];
            if (int code = bitmapColours(env, image, colour0, colour1)) return code;
            palette.red[0] = colour0[0], palette.green[0] = colour0[1], palette.blue[0] = colour0[2];
            const size_t last = static_cast<size_t>(entries - 1);
            palette.red[last] = colour1[0], palette.green[last] = colour1[1], palette.blue[last] = colour1[2];
            // A bitmap's index 0 stays 0 and index 1 becomes the last entry (15 or 255). The
            // table's other values are zero and unused for bitmaps.
            table[1] = static_cast<uint8_t>(entries - 1);
        } else {
            PaletteData own;
            if (image->lutObject() != nullptr) {
                if (int code = readTable(env, image->lutObject(), &own)) return code;
            }
            // At most 16 source entries are copied, matching the 16 indices a 4-bit source can
            // hold. Entries from 16 up stay as resize left them.
            for (int32_t i = 0; i < std::min(own.entries, 16); ++i) {
                palette.red[static_cast<size_t>(i)] = own.red[static_cast<size_t>(i)];
                palette.green[static_cast<size_t>(i)] = own.green[static_cast<size_t>(i)];
                palette.blue[static_cast<size_t>(i)] = own.blue[static_cast<size_t>(i)];
            }
            for (int32_t v = 0; v < 256; ++v) table[v] = static_cast<uint8_t>(v);
        }
        DataObject *out = newImage(env, image, realWidth(image), height, 1, code::kNonnegativeInteger, precision);
        if (out == nullptr) return errorOf(env);
        PlanePair p;
        int code = p.open(env, image, out);
        if (code == kOk && !isEightBit(p.destination)) code = fail(env, kMismatchDataType);
        if (code == kOk) {
            const Overlap &o = p.overlap;
            // forEachBand runs row ranges on the core's threads. Each range writes only its own
            // destination rows, and the table and planes are only read, so the ranges never write
            // the same row.
            forEachBand(o.height, minimumBandRows(o.width), [&](int64_t first, int64_t end) {
                for (int64_t y = first; y < end; ++y) {
                    const uint8_t *s = p.source.row(0, o.sourceY + y) + o.sourceX;
                    uint8_t *d = p.destination.row(0, o.destinationY + y) + o.destinationX;
                    for (int64_t x = 0; x < o.width; ++x) d[x] = table[s[x]];
                }
            });
        }
        // finish runs on failure too, so both planes are closed. It returns the earlier error in
        // preference to a close error.
        if ((code = p.finish(code)) != kOk) return code;
        if ((code = writePalette(env, out, palette)) != kOk) return code;
        *result = out;
        return kOk;
    }

    if (dither != kDitherNone && dither != kMethodErrorDiffusion && dither != kMethodPattern) {
        return fail(env, kNonPermissibleOption);
    }
    const int32_t method = quantizationCode(quantization);
    if (method == 0) return fail(env, kNonPermissibleOption);
    DataObject *rgb = image;
    // A 16- or 256-colour source is expanded through its palette first. Same-mode requests never
    // reach here from convertColourMode, which returns the input itself for them.
    if (sourceMode == kMode256 || sourceMode == kMode16) {
        if (int code = convertToFullColour(env, image, &rgb)) return code;
    } else if (sourceMode != kModeRGB) {
        return fail(env, kMismatchDataType);
    }
    if (dither != kDitherNone) {
        // 256 colours dither to the caller's levels; 16 colours to levels
        // fixed by the palette method.
        Levels ditherLevels = levels;
        if (targetMode == kMode16) {
            // For 16 colours, popularity dithers every band to 6 levels, uniform to 2, and any
            // other quantization value to 3. For 256 colours, the caller's levels stand.
            // errorDiffuse and orderedDither reject levels outside 2..256.
            const int32_t fixed = quantization == kQuantizePopularity ? 6 : quantization == kQuantizeUniform ? 2 : 3;
            ditherLevels.level[0] = ditherLevels.level[1] = ditherLevels.level[2] = fixed;
        }
        DataObject *dithered = newImage(env, rgb, rgb->get(Attr::xDimension), rgb->get(Attr::yDimension), 3,
                                        code::kNonnegativeInteger, 8, code::kRGB);
        if (dithered == nullptr) return errorOf(env);
        int code = dither == kMethodErrorDiffusion ? errorDiffuse(env, rgb, dithered, &ditherLevels)
                                                   : orderedDither(env, rgb, dithered, &ditherLevels);
        if (code != kOk) return code;
        rgb = dithered;
    }
    DataObject *out = newImage(env, rgb, rgb->get(Attr::xDimension), rgb->get(Attr::yDimension), 1,
                               code::kNonnegativeInteger, precision);
    if (out == nullptr) return errorOf(env);
    // The palette written first gives quantizeColours a table to read and grow. That palette is
    // then found through out->lutObject().
    PaletteData black;
    black.resize(entries);
    if (int code = writePalette(env, out, black)) return code;
    // quantizeColours reads the method from the environment, so it must be set before the call.
    // The setting stays in the environment afterwards.
    setEnvAttr(env, EnvAttr::colourQuantization, method);
    // Quantization uses the caller's levels, not ditherLevels. Their product must fit the
    // destination: 16 indices at precision 4, 256 at precision 8. The defaults 2x4x2 = 16 and
    // 8x8x4 = 256 fill exactly those sizes.
    if (int code = quantizeColours(env, rgb, out, out->lutObject(), levels)) return code;
    *result = out;
    return kOk;
}

// When the source already has the target mode, the input object itself comes back in `result`, not
// a copy.
int convertColourMode(Environment *env, DataObject *image, int32_t targetMode, std::span<const CmiAttribute> options,
                      DataObject **result) {
    *result = nullptr;
    if (int code = checkEnvironment(env)) return code;
    if (int code = checkObject(env, image)) return code;
    const int32_t sourceMode = sourceModeOf(image);
    if (sourceMode == 0) return fail(env, kMismatchDataType);
    if (sourceMode == targetMode) {
        *result = image;
        return kOk;
    }
    switch (targetMode) {
    case kModeBitmap: {
        DataObject *grey = image;
        if (sourceMode != kModeRGB) {
            if (int code = convertToFullColour(env, image, &grey)) return code;
        }
        // `grey` serves as both input and output. The RGB image from the previous step is not
        // destroyed here.
        if (int code = convertToGrey(env, grey, &grey)) return code;
        DataObject *bitmap;
        const int32_t method = optionOr(options, "modeMethod", kMethodErrorDiffusion);
        // Rows of whole bytes only where the environment asks for them (the
        // writers that know "widthByteBoundary"); otherwise the real width.
        const bool wholeBytes = envAttr(env, EnvAttr::byteBoundary) != 0;
        // The defaults are error diffusion for "modeMethod" and 127 for "modeValue", which only
        // the threshold method uses.
        if (int code = convertToBitmap(env, grey, method, optionOr(options, "modeValue", 127), &bitmap, wholeBytes)) {
            return code;
        }
        // Entry 0 stays as resize leaves it and entry 1 is made white (255, 255, 255).
        PaletteData blackWhite;
        blackWhite.resize(2);
        blackWhite.red[1] = blackWhite.green[1] = blackWhite.blue[1] = 255;
        if (int code = writePalette(env, bitmap, blackWhite)) return code;
        *result = bitmap;
        return kOk;
    }
    case kMode16:
    case kMode256: {
        const bool sixteen = targetMode == kMode16;
        Levels levels;
        // Each band's level count is read separately. The defaults multiply to the full palette
        // size: 2x4x2 = 16 for 16 colours, 8x8x4 = 256 for 256.
        levels.level[0] = optionOr(options, "modeLevel", sixteen ? 2 : 8);
        levels.level[1] = optionOr(options, "modeLevel2", sixteen ? 4 : 8);
        levels.level[2] = optionOr(options, "modeLevel3", sixteen ? 2 : 4);
        return convertToIndexed(env, image, targetMode, optionOr(options, "modeMethod", kMethodErrorDiffusion),
                                optionOr(options, "colourQuantization", kQuantizePopularity), levels, result);
    }
    case kModeGray: {
        DataObject *rgb = image;
        if (sourceMode != kModeRGB) {
            if (int code = convertToFullColour(env, image, &rgb)) return code;
        }
        DataObject *grey;
        if (int code = convertToGrey(env, rgb, &grey)) return code;
        PaletteData ramp;
        ramp.resize(256);
        // An identity ramp: index i shows as grey level i in every band.
        for (int32_t i = 0; i < 256; ++i) {
            ramp.red[static_cast<size_t>(i)] = ramp.green[static_cast<size_t>(i)] = ramp.blue[static_cast<size_t>(i)] =
                static_cast<uint8_t>(i);
        }
        if (int code = writePalette(env, grey, ramp)) return code;
        *result = grey;
        return kOk;
    }
    // Indexed and bitmap sources expand through their own palette, or through a grey ramp when
    // they lack one.
    case kModeRGB: return convertToFullColour(env, image, result);
    default: return fail(env, kNonPermissibleOption);
    }
}

}  // namespace orvo
