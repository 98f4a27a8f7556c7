// Packed bitmaps (packed DIBs in movable global blocks) to and from image
// objects, through the BMP reader and writer and the compression stage.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/data/object.h"
#include "core/pipeline/write_pages.h"
#include "orvo/globalmem.h"

namespace orvo {

// Turns `size` bytes of a locked packed bitmap into an image object with a
// palette object ("lut"), its samples in `repository`.
int dibToImage(Environment *env, const void *bitmap, uint64_t size, int32_t repository, DataObject **image);

// Writes `image` as a packed bitmap into a new unlocked movable block:
// depths 1, 4, 8 (one band) and 24 (three 8-bit bands).  `spare`, when not
// null, is an unlocked movable block that imageToDib takes over: resized, it
// holds the bitmap (its pages already touched, so none is faulted in anew),
// or it is freed.  Its contents are never read.
int imageToDib(Environment *env, DataObject *image, HGLOBAL *bitmap, HGLOBAL spare = nullptr);

// Decodes `coded` straight into a new unlocked packed bitmap of the picture
// `shape` describes (uncompressed, with its palette), the codec writing the
// rows bottom-up into the block: the readers that decode rows in bitmap
// order (PNG, JPEG) use it instead of image planes and imageToDib.
int decodeIntoBitmap(Environment *env, DataObject *shape, DataObject *coded, HGLOBAL *bitmap);

// Bytes imageToDib needs for `image`, with its depth; false when the image is
// of another kind or too large.
bool dibBlockSize(const DataObject *image, uint64_t *bytes, uint32_t *depth);

// Reads the PNG file `data` (`size` bytes) into a new packed bitmap block,
// decoding the rows straight into it; coded data is held in a temporary
// file when `repository` is 83.  Statuses as reading through an image.
int readPngBitmap(Environment *env, const uint8_t *data, uint64_t size, int32_t repository, HGLOBAL *out);

// Reads the JFIF file `data` (`size` bytes) into a new packed bitmap block,
// decoding MCU rows straight into its rows; coded data is held in a
// temporary file when `repository` is 83.  Statuses as reading through an
// image object.  A `scaleDenominator` of 2, 4 or 8 reads the picture at
// that fraction of its size, rounded up (the box reduction of the full
// decode, made from the coefficients); the size checked against the pixel
// limit is the reduced one.
int readJpegBitmap(Environment *env, const uint8_t *data, uint64_t size, int32_t repository, HGLOBAL *out,
                   int32_t scaleDenominator = 1);

// Reads the netpbm file `data` (`size` bytes) into a new packed bitmap
// block (core/pipeline/pnm_bitmap.cpp): 1 bit under white, black for PBM,
// 8 bits under the grey levels for PGM, 24 bits for PPM.  Statuses as
// parsePnmHeader and PnmRows give them; the pixel limit before the block.
int readPnmBitmap(Environment *env, const uint8_t *data, uint64_t size, HGLOBAL *out);

// Rows of a packed bitmap (1, 4, 8 or 24 bits, under `colours` entries of
// `table`, 4 bytes each) as rows of a binary netpbm file of `format`,
// converted as writePnmFromBitmap converts them.
class PnmRowConverter {
public:
    PnmRowConverter(int32_t format, uint32_t bits, const uint8_t *table, uint64_t colours, uint64_t width);
    // The file's header for `height` rows, and the bytes of one of its rows.
    std::string header(uint64_t height) const;
    uint64_t outRowBytes() const;
    void convert(const uint8_t *row, uint8_t *out) const;

private:
    struct Entry {
        uint8_t r = 0, g = 0, b = 0, grey = 0, black = 0;
    };
    int32_t format_;
    uint32_t bits_;
    uint64_t width_;
    std::array<Entry, 256> palette_{};
    bool greyRamp_ = false;
};

// Writes the packed bitmap `bitmap` (`size` bytes) as the binary netpbm
// file `fileName` of `format` (317 PBM, 318 PGM, 319 PPM), converting its
// pixels as CMI_FORMAT_PBM in orvocore.h tells.
int writePnmFromBitmap(Environment *env, const uint8_t *bitmap, uint64_t size, const char *fileName,
                       int32_t format);

// Writes the picture of the binary PGM or PPM file `file` (`size` bytes,
// maxval 255) as the JFIF file `fileName`, the encoder reading the file's
// rows as they stand: the file writing it through an image object would
// give.  For any other file *written comes back false and nothing is done.
int writeJpegFromNetpbm(Environment *env, const uint8_t *file, uint64_t size, const char *fileName,
                        const WriteOptions &o, bool *written);

// Writes the picture of the packed bitmap `bitmap` (`size` bytes) as the
// JFIF file `fileName`, the encoder reading the bitmap's rows as they stand,
// when it is a 24-bit bitmap without colour table or an 8-bit one under the
// 256 grey levels: the file writing it through an image object would give.
// For any other bitmap *written comes back false and nothing is done.
int writeJpegFromBitmap(Environment *env, const uint8_t *bitmap, uint64_t size, const char *fileName,
                        const WriteOptions &o, bool *written);

}  // namespace orvo
