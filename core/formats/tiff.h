// TIFF files (TIFF 6.0): one reader and one writer for single images and for
// composites of pages.
//
// Layout: an 8-byte header ("II" little-endian or "MM" big-endian, 42, the
// offset of the first directory), then directories of 12-byte entries (tag,
// type, count, value or offset) chained by next-directory offsets.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/data/object.h"
#include "core/formats/tiff_tags.h"

namespace orvo {

namespace tiff {
// Codes of the TIFF format record ("photometricInterpretation" and the
// others) for the values of the file's tags.
inline constexpr int32_t kPhotometricMinIsWhite = 222;   // tag value 0
inline constexpr int32_t kPhotometricMinIsBlack = 17;    // 1
inline constexpr int32_t kPhotometricRGB = 121;          // 2
inline constexpr int32_t kPhotometricPalette = 157;      // 3
inline constexpr int32_t kPhotometricMask = 209;         // 4
inline constexpr int32_t kPhotometricSeparated = 33;     // 5
inline constexpr int32_t kPhotometricYCbCr = 219;        // 6
inline constexpr int32_t kPhotometricCIELab = 24;        // 8
inline constexpr int32_t kUnitNone = 0;                  // resolution unit 1
inline constexpr int32_t kUnitInch = 106;                // 2
inline constexpr int32_t kUnitCentimetre = 23;           // 3
inline constexpr int32_t kChunky = 248;                  // planar configuration 1
inline constexpr int32_t kPlanar = 249;                  // 2
inline constexpr int32_t kFullImage = 252;               // new subfile type 0
inline constexpr int32_t kReducedImage = 253;            // 1
inline constexpr int32_t kPage = 254;                    // 2
}  // namespace tiff

// Orientation tag values 1..8 and their record codes.
inline constexpr int32_t kTiffOrientationCodes[9] = {-1, 0, 117, 1, 208, 213, 2, 132, 3};

// Format reader and writer of the table (format 207).
int readTiff(Environment *env, DataObject *file, DataObject *destination, int32_t mode, int32_t format);
int writeTiff(Environment *env, DataObject *source, DataObject *target, int32_t format);

// Where the stored rows of one uncompressed or PackBits page lie in a TIFF
// file held in memory, so that they can be copied out (or coded again)
// without being read into an image.
struct TiffStoredRows {
    const uint8_t *file = nullptr;     // the whole file; not owned
    int32_t compression = 0;           // the record's code: none or PackBits
    uint32_t width = 0, length = 0;
    uint32_t bitsPerSample = 0;        // 16 for the packed colour pixels
    uint32_t samplesPerPixel = 1;
    int32_t bitOrder = 0;              // of the stored bytes (fill order)
    uint64_t rowBytes = 0;             // bytes of one decoded row
    uint32_t rowsPerStrip = 0;
    std::vector<uint32_t> stripOffsets, stripByteCounts;

    // Uncompressed row `y` (below `length`); the strips were checked to hold
    // every row.
    const uint8_t *row(uint32_t y) const;
};

// The stored rows of `count` pages from directory `first` (0 for the first)
// of the TIFF file `data`, whose directories the reader has read before.
// *found is false, and nothing reported, when a page has another coding
// than none or PackBits, when an uncompressed strip does not hold its rows (the reader reports that when it reads the
// samples) or when the chain ends early.  Codes as readTiff otherwise.
// `data` must outlive the rows.
int locateTiffRows(Environment *env, const uint8_t *data, uint64_t size, int32_t first, int32_t count,
                   std::vector<TiffStoredRows> *pages, bool *found);

// Writes the pages of `source` as writeTiff does, each page's samples copied
// from `rows` (one entry per page) instead of read from the page.  When some
// page would not come out byte for byte as from the samples read into it
// (another fill order, packed colour pixels, another coding), *copied is
// false and nothing is reported: the caller reads the samples and uses
// writeTiff, and removes what may have been written.  Pages coded with
// PackBits (the target of encodePackBits for an image of the source page)
// get the stored rows (PackBits rows decoded) coded row by row; uncoded
// pages of PackBits rows get them decoded.
int writeTiffFromRows(Environment *env, DataObject *source, DataObject *target,
                      std::span<const TiffStoredRows> rows, bool *copied);

}  // namespace orvo
