// Reading the images of a file or of caller memory as packed bitmaps.
//
// Every image is read into objects of the working repository the caller
// chose and turned into a new unlocked movable block; nothing is kept once
// the environment closes but the blocks handed back.
#pragma once

#include <cstdint>

#include "core/data/object.h"
#include "orvo/globalmem.h"

namespace orvo {

// Where the image file of a call is: a named file, or bytes in memory.
struct ImageSource {
    const char *fileName = nullptr;
    const uint8_t *address = nullptr;
    uint64_t size = 0;
    bool inMemory() const { return address != nullptr; }
};

// Parses (modes 0, 171, 172) or reads the image of `source` into
// `destination`, through the format table.
int parseSource(Environment *env, const ImageSource &source, DataObject *destination, int32_t format,
                int32_t mode);
int readSource(Environment *env, const ImageSource &source, DataObject *destination, int32_t format);

// Pages of a TIFF source; 0 with the reason recorded.
int32_t countSourcePages(Environment *env, const ImageSource &source);

// Reads the images of `source` (internal `format`) as packed bitmaps into
// `handles`: min(count, pages) pages of a TIFF from page `first` on, else
// one image, refused (-100) when `first` is not 0 for a single-image format
// other than GIF.  *stored counts the blocks made, also on failure.  A JPEG
// is read at 1 / `scaleDenominator` of its size (1, 2, 4 or 8); other
// formats are read whole whatever it is.
int readBitmaps(Environment *env, const ImageSource &source, int32_t format, int32_t count, int32_t first,
                int32_t repository, HGLOBAL *handles, int32_t *stored, int32_t scaleDenominator = 1);

}  // namespace orvo
