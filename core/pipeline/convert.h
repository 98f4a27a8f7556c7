// Conversion of an image file into another format: pages read, their
// palettes adjusted, scaled into a canvas and converted in colour mode as
// the options ask, and written.
#pragma once

#include <cstdint>
#include <span>

#include "core/data/object.h"
#include "core/pipeline/write_pages.h"
#include "core/process/frame.h"
#include "core/process/geometry.h"

namespace orvo {

// The options of a conversion beyond those of writing.
struct ConvertOptions {
    int64_t width = 0, height = 0;  // canvas, 0 keeps the size
    Box rectangle;                  // where the page is scaled to on the canvas
    int32_t interpolation = kNearest;
    int32_t morphology = 0;
    int32_t colourMode = 0;         // 0 keeps the mode
    int32_t operation = 46;         // 46 scale then convert, 47 convert then scale
    int32_t levels[3] = {-1, -1, -1};
    int32_t index = 0, entries = 1; // pages of a TIFF source
};

// Palettes the pages of a source format need before they are written as
// another.
int adjustPage(Environment *env, DataObject *page, int32_t source);

// Converts the file `from` of internal format `source` into the file `to`
// of `target`; `options` is the caller's list, handed to the colour mode
// conversion.  TIFF to TIFF conversions that change nothing but the file
// around the samples copy the stored rows (row_copy.h).
int convertFile(Environment *env, const char *from, const char *to, int32_t source, int32_t target,
                const ConvertOptions &c, const WriteOptions &o, std::span<const CmiAttribute> options);

}  // namespace orvo
