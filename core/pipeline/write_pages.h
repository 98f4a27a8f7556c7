// Writing pages: packed bitmaps made into the pages of a composite, pages
// prepared as each format's writer wants them (palettes, fax polarity, the
// TIFF fields), and written as a file.
#pragma once

#include <cstdint>

#include "core/data/codes.h"
#include "core/data/object.h"
#include "orvo/globalmem.h"

namespace orvo {

// The write options in internal codes, checked.
struct WriteOptions {
    int32_t compression = 0;
    int32_t newSubfileType = 252;
    int32_t predictor = 0;
    int32_t k = 4;
    int32_t quality = 5;
    int32_t samplingFactor = 240;
    bool interlaced = false;
    int32_t transparency = 0;
    int32_t transparencyIndex = 0;
    int32_t repository = code::kWorkSpace;
};

// Turns the packed bitmaps into the pages of a composite, their samples in
// `repository`.
int pagesFromBitmaps(Environment *env, const HGLOBAL *handles, int32_t count, int32_t repository,
                     DataObject **composite);

// A fax compression, whose pages store 1 for black.
bool isFax(int32_t compression);

// A page without palette, or whose palette starts black then white.
bool blackOnWhitePalette(Environment *env, DataObject *page);

// Sets the TIFF fields of a page about to be written with `o`.
int preparePage(Environment *env, DataObject *page, const WriteOptions &o);

// Writes the pages of `composite` as a file of `format`: TIFF every page,
// the other formats the first.
int writePages(Environment *env, DataObject *composite, const char *fileName, int32_t format, const WriteOptions &o);

// Writes the packed bitmaps as a file of `format` through an environment.
int writeBitmaps(Environment *env, const HGLOBAL *handles, int32_t count, const char *fileName, int32_t format,
                 const WriteOptions &o);

}  // namespace orvo
