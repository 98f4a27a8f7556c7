// GIF87a and GIF89a files (format 92): the first image of a file, its
// attributes and palette, with the LZW-coded data delivered unchanged as a
// coded object (compression 136).  This system has no LZW codec: the
// compression stage refuses 136, so inquiries work while reading pixels and
// writing files end with 12 there.
#pragma once

#include <cstdint>

#include "core/data/object.h"

namespace orvo {

// `parseGif`: 22 for a bad signature, a missing image separator or a code
// size that does not fit the colour table; 11 for an image of another class
// than GenericImage or MonochromeImage; 8 for a file that ends early.
int parseGif(Environment *env, DataObject *file, DataObject *image, int32_t mode, int32_t format);

// `generateGif`: frames LZW-coded data.  11 when the objects are of
// different classes or not GenericImage or MonochromeImage, 12 when the
// source is not coded with 136 or its precision is outside 1 to 8.
int generateGif(Environment *env, DataObject *source, DataObject *target, int32_t format);

}  // namespace orvo
