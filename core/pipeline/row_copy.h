// The TIFF row copy: a TIFF to TIFF conversion that changes nothing but
// the file around the samples copies the stored rows instead of reading the
// pages into images.
#pragma once

#include <cstdint>

#include "core/data/object.h"
#include "core/pipeline/convert.h"
#include "core/pipeline/write_pages.h"

namespace orvo {

// Set (to anything but "0") to make every conversion read its pages into
// images, so that tests can compare the copy of stored rows with it.
bool storedRowsDisabled();

// A TIFF to TIFF conversion that changes nothing but the file around the
// samples: uncompressed or PackBits pages written uncompressed or with
// PackBits.  The stored rows are copied from the mapped source into the new
// file (PackBits rows decoded, rows coded, row by row) without reading them
// into images first; the pages are described, adjusted, prepared and coded
// objects made for them as the general path does it, so the file comes out
// byte for byte the same.  *done is false,
// with nothing reported, when some page does not allow it (another coding,
// strips short of their rows, samples that would be repacked, PackBits data
// that ends early); the general path then does the conversion, and reports.
// Errors it would report before the point of the difference are reported
// here alike.
int copyStoredPages(Environment *env, const char *from, const char *to, int32_t pages, const ConvertOptions &c,
                    const WriteOptions &o, bool *done);

}  // namespace orvo
