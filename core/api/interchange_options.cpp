// Reading the interchange options: interface codes become internal codes
// here, and a value outside its range refuses the call before any work.
#include "core/api/interchange_options.h"

#include "core/data/codes.h"
#include "core/data/environment.h"
#include "core/data/options.h"
#include "core/pipeline/format_codes.h"
#include "orvo/orvocore.h"

namespace orvo {

// The result is kFile whenever "repository" is given with any value other than
// CMI_REPOSITORY_MEMORY; an absent option, or that value, gives kWorkSpace.
int32_t workingRepository(const CmiAttribute *attrs, int32_t count) {
    const CmiAttribute *pair = findOption(attrs, count, "repository");
    return pair != nullptr && pair->value != CMI_REPOSITORY_MEMORY ? code::kFile : code::kWorkSpace;
}

// The scale is set to 1 before the lookup, so it reads 1 both when the option is absent and when
// it is refused; a value of 3 returns false with *scale still 1.
bool readScaleDenominator(const CmiAttribute *attrs, int32_t count, int32_t *scale) {
    *scale = 1;
    const CmiAttribute *pair = findOption(attrs, count, "scaleDenominator");
    if (pair == nullptr) return true;
    if (pair->value != 1 && pair->value != 2 && pair->value != 4 && pair->value != 8) return false;
    *scale = static_cast<int32_t>(pair->value);
    return true;
}

bool applyPngOptions(Environment *env, const CmiAttribute *attrs, int32_t count) {
    // The pass is checked before anything is set, so a pass of 0 or 8 returns false with the
    // environment unchanged and "progressive" never read.
    if (const CmiAttribute *pass = findOption(attrs, count, "interlacePass")) {
        if (pass->value < 1 || pass->value > 7) return false;
        setEnvAttr(env, EnvAttr::interlacePass, static_cast<int32_t>(pass->value));
    }
    if (const CmiAttribute *progressive = findOption(attrs, count, "progressive")) {
        setEnvAttr(env, EnvAttr::progressive, static_cast<int32_t>(progressive->value));
    }
    return true;
}

// Options are read in a fixed order and the first refusal returns at once, so fields set before it
// stay written in *o; an absent option leaves its field as the caller initialised it.
bool readWriteOptions(int32_t format, const CmiAttribute *attrs, int32_t count, WriteOptions *o) {
    if (const CmiAttribute *p = findOption(attrs, count, "compression")) {
        // internalCompression translates the code for this format, and its refusal refuses the
        // whole call.
        if (!internalCompression(format, p->value, &o->compression)) return false;
    }
    if (const CmiAttribute *p = findOption(attrs, count, "newSubfileType")) {
        // Only 34 and 36 are accepted, stored as 252 and 254; any other value refuses the call.
        if (p->value == 34) o->newSubfileType = 252;
        else if (p->value == 36) o->newSubfileType = 254;
        else return false;
    }
    if (const CmiAttribute *p = findOption(attrs, count, "samplingFactor")) {
        if (p->value < 37 || p->value > 39) return false;
        // The accepted range 37..39 is shifted onto 238..240: for example 38 gives 38 - 37 + 238 =
        // 239.
        o->samplingFactor = static_cast<int32_t>(p->value - 37 + 238);
    }
    if (const CmiAttribute *p = findOption(attrs, count, "predictor")) o->predictor = static_cast<int32_t>(p->value);
    if (const CmiAttribute *p = findOption(attrs, count, "k")) o->k = static_cast<int32_t>(p->value);
    if (const CmiAttribute *p = findOption(attrs, count, "quarityFactor")) o->quality = static_cast<int32_t>(p->value);
    // Any nonzero value counts as interlaced.
    if (const CmiAttribute *p = findOption(attrs, count, "interlaced")) o->interlaced = p->value != 0;
    if (const CmiAttribute *p = findOption(attrs, count, "transparency")) o->transparency = static_cast<int32_t>(p->value);
    if (const CmiAttribute *p = findOption(attrs, count, "transparencyPaletteIndex")) {
        o->transparencyIndex = static_cast<int32_t>(p->value);
    }
    if (const CmiAttribute *p = findOption(attrs, count, "repository")) {
        // Same rule as workingRepository: only CMI_REPOSITORY_MEMORY selects the work space.
        o->repository = p->value != CMI_REPOSITORY_MEMORY ? code::kFile : code::kWorkSpace;
    }
    return true;
}

bool readConvertOptions(int32_t source, int32_t target, const CmiAttribute *attrs, int32_t count, ConvertOptions *c) {
    if (const CmiAttribute *p = findOption(attrs, count, "xDimension")) c->width = p->value;
    if (const CmiAttribute *p = findOption(attrs, count, "yDimension")) c->height = p->value;
    // The check runs after both lookups, so it also covers the values *c held before the call; a
    // size below 0 or above INT32_MAX refuses it.
    if (c->width < 0 || c->height < 0 || c->width > INT32_MAX || c->height > INT32_MAX) return false;
    if (const CmiAttribute *p = findOption(attrs, count, "interpolation")) {
        // Only 8..11 are accepted, then mapped by interpolationCode.
        if (p->value < 8 || p->value > 11) return false;
        c->interpolation = interpolationCode(static_cast<int32_t>(p->value));
    }
    if (const CmiAttribute *p = findOption(attrs, count, "morphologicalOperation")) {
        if (p->value != 0 && p->value != 12 && p->value != 13) return false;
        c->morphology = morphologyCode(static_cast<int32_t>(p->value));
    }
    int64_t rect[4] = {0, 0, 0, 0};
    const char *const rectNames[4] = {"destinationXPoint", "destinationYPoint", "destinationWidth",
                                      "destinationHeight"};
    for (int i = 0; i < 4; ++i) {
        if (const CmiAttribute *p = findOption(attrs, count, rectNames[i])) rect[i] = static_cast<int32_t>(p->value);
    }
    // A width or height of 0 or less falls back to the size read above: destinationWidth 0 with
    // xDimension 640 gives 640, so the dimensions must be read first.
    c->rectangle = {rect[0], rect[1], rect[2] > 0 ? rect[2] : c->width, rect[3] > 0 ? rect[3] : c->height};
    readFillLevels(attrs, count, c->levels);
    if (const CmiAttribute *p = findOption(attrs, count, "colorMode")) {
        if (p->value != 0 && (p->value < CMI_MODE_BITMAP || p->value > CMI_MODE_RGB)) return false;
        // Beyond the general range, a JPEG target refuses every mode from CMI_MODE_BITMAP to
        // CMI_MODE_256_COLOURS and a GIF target refuses CMI_MODE_RGB; 0 passes both.
        if (target == code::kFormatJPEG && p->value >= CMI_MODE_BITMAP && p->value <= CMI_MODE_256_COLOURS) return false;
        if (target == code::kFormatGIF && p->value == CMI_MODE_RGB) return false;
        c->colourMode = static_cast<int32_t>(p->value);
    }
    if (const CmiAttribute *p = findOption(attrs, count, "internalOperation")) {
        if (p->value != 46 && p->value != 47) return false;
        c->operation = static_cast<int32_t>(p->value);
    }
    // Index and entries are read and checked only for TIFF sources; the check also covers the
    // values *c already held, so index must be 0 or more and entries 1 or more even when both
    // options are absent.
    if (source == code::kFormatTIFF) {
        if (const CmiAttribute *p = findOption(attrs, count, "index")) c->index = static_cast<int32_t>(p->value);
        if (const CmiAttribute *p = findOption(attrs, count, "entries")) c->entries = static_cast<int32_t>(p->value);
        if (c->index < 0 || c->entries < 1) return false;
    }
    return true;
}

}  // namespace orvo
