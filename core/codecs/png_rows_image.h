// PNG rows to and from image objects: an image's band planes (or bit
// plane) read as packed PNG rows for the row writer, and packed rows stored
// into an image for the row reader.
//
// Images are band sequential, top-down: sample (x, y) of band b is element
// b * width * height + y * width + x.  Samples of 2 and 4 bits are held one
// a byte, 16-bit samples two bytes in the object's byte order, 1-bit samples
// packed in the object's bit order.
#pragma once

#include <cstdint>
#include <vector>

#include "core/codecs/png_rows.h"
#include "core/data/access.h"

namespace orvo {

// The PNG row layout of `image` (width, height, bands as channels, data
// precision as depth); false when the image is not one PNG rows can hold
// (1 to 4 bands; 1 bit with one band; 2, 4, 8 or 16 bits).
bool pngRowFormatOf(const DataObject *image, png::RowFormat *format);

// The rows of an image held in memory (work space or the caller's block,
// samples already stored) are packed straight from the block, from any
// thread: rowsConcurrently() is true, once open() has found every row inside
// the block.  Other images are read row by row through the access layer.
class ImageRowSource : public png::RowSource {
public:
    explicit ImageRowSource(Environment *env) : env_(env) {}
    ~ImageRowSource() override { closeAccess(env_, access_); }
    int open(DataObject *image, const png::RowFormat &format);
    int row(uint32_t y, const uint8_t **packed) override;
    bool rowsConcurrently() const override { return inMemory_; }
    const uint8_t *rowAt(uint32_t y, uint8_t *scratch) const override;

private:
    bool wholeImageInBlock() const;
    // Packs the samples of band `band` of one row (at `in`, starting at bit
    // `bitOffset` of its first byte for bit images) into `out`.
    void packBand(uint32_t band, const uint8_t *in, unsigned bitOffset, int32_t bitOrder, uint8_t *out) const;

    Environment *env_;
    DataAccess *access_ = nullptr;
    png::RowFormat format_;
    int64_t width_ = 0, plane_ = 0;
    bool swap16_ = false;
    bool inMemory_ = false;
    std::vector<uint8_t> packed_;
};

class ImageRowSink : public png::RowSink {
public:
    explicit ImageRowSink(Environment *env) : env_(env) {}
    ~ImageRowSink() override { closeAccess(env_, access_); }
    // `format` is that of the rows handed in.  With `heldDepth` 8, rows of
    // 16-bit samples keep each sample's high byte; with `heldDepth` 4, rows
    // of 2-bit samples become 4-bit samples, scaled (v * 5) when
    // `greyLevels`, else kept as indices.  Set both before open().
    int open(DataObject *image, const png::RowFormat &format);
    uint32_t heldDepth = 0;
    bool greyLevels = false;
    int row(uint32_t y, const uint8_t *packed) override;
    // Writes what is pending and closes the image.
    int close();

private:
    Environment *env_;
    DataAccess *access_ = nullptr;
    png::RowFormat format_;
    int64_t width_ = 0, height_ = 0, plane_ = 0;
    uint32_t columns_ = 0;  // pixels stored of each row
    bool swap16_ = false;
    bool dibRows_ = false;  // bottom-up rows, pixels interleaved, BGR
    uint32_t inputDepth_ = 0;       // of the rows handed in, when reduced
    std::vector<uint8_t> reduced_;  // one row at the image's precision
};

}  // namespace orvo
