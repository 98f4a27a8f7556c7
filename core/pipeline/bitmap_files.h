// Bitmap files read into and written from packed bitmaps without going
// through image objects where the bytes allow it.
//
// A bitmap file whose packed DIB is the file minus its 14-byte file header
// is copied into the block as it stands (from a file, only its headers and
// pixels are read); 16 and 32-bit files are converted row by row straight
// into the pixel area of a 24-bit bitmap.  Every other file goes through an
// image object.
#pragma once

#include <cstdint>

#include "core/data/object.h"
#include "core/pipeline/write_pages.h"
#include "orvo/globalmem.h"

namespace orvo {

// Reads the `size` bytes of a bitmap file at `data` into a new unlocked
// movable block, its samples in `repository` when it goes through an image.
int readBitmapBmp(Environment *env, const uint8_t *data, uint64_t size, int32_t repository, HGLOBAL *out);

// Reads a bitmap file whose packed DIB is the file minus its file header
// straight into the returned block; other files are read whole and go the
// general way.
int readBitmapFile(Environment *env, const char *fileName, int32_t repository, HGLOBAL *out);

// Writes a plain packed bitmap as a BMP file without an environment: the
// file header, then the block (a 24-bit bitmap without palette entries).
// False when the bitmap is not a plain 1, 4, 8 or 24-bit one.
// *status is set when the file cannot be written or the block not locked.
bool writeBitmapFile(HGLOBAL handle, const char *fileName, int32_t *status);

// Converts the bitmap file `fileName` into the JFIF file `to`, the encoder
// reading the rows of the mapped file, when it holds a 24-bit picture
// without colour table or an 8-bit one under the 256 grey levels (see
// writeJpegFromBitmap); *done comes back false, with nothing done or
// reported, for every other file.
int convertBitmapToJpeg(Environment *env, const char *fileName, const char *to, const WriteOptions &o, bool *done);

}  // namespace orvo
