// Whole-plane access to the samples of an image object, for the processing
// operators: every band is a contiguous width x height array of bytes, rows
// top to bottom.
//
// 8-bit samples in a memory repository are used in place.  File
// repositories and boolean images go through a buffer: it is filled from the
// object at open (boolean samples unpacked to bytes 0 and 1), and for writes
// stored back by close (any non-zero byte sets the bit).  Opening for writing
// keeps what the object already holds, so pixels an operator leaves alone
// keep their samples.
#pragma once

#include <cstdint>
#include <vector>

#include "core/data/object.h"

namespace orvo {

class Planes {
public:
    Planes() = default;
    Planes(const Planes &) = delete;
    Planes &operator=(const Planes &) = delete;
    ~Planes();

    // Opens `image` (boolean or 8-bit nonnegative samples, else 10).  With
    // `write`, close() stores the planes.
    int open(Environment *env, DataObject *image, bool write);
    // Stores what was written (write mode) and releases the object.
    int close();

    int64_t width() const { return width_; }
    int64_t height() const { return height_; }
    int64_t bands() const { return bands_; }
    bool boolean() const { return boolean_; }
    uint8_t *plane(int64_t band) { return base_ + band * planeBytes(); }
    const uint8_t *plane(int64_t band) const { return base_ + band * planeBytes(); }
    uint8_t *row(int64_t band, int64_t y) { return plane(band) + y * width_; }
    const uint8_t *row(int64_t band, int64_t y) const { return plane(band) + y * width_; }
    int64_t planeBytes() const { return width_ * height_; }

private:
    Environment *env_ = nullptr;
    DataObject *image_ = nullptr;
    struct DataAccess *access_ = nullptr;
    bool write_ = false;
    bool boolean_ = false;
    bool buffered_ = false;
    int64_t width_ = 0, height_ = 0, bands_ = 0;
    uint8_t *base_ = nullptr;
    std::vector<uint8_t> buffer_;
};

// The rectangle a source and a destination share: source (x, y) lands on
// destination (x + shiftX, y + shiftY), the difference of the two match
// points, when the environment's "matchPointState" is 1, else on (x, y).
struct Overlap {
    int64_t sourceX = 0, sourceY = 0;
    int64_t destinationX = 0, destinationY = 0;
    int64_t width = 0, height = 0;
    int64_t bands = 0;  // the bands both have
};
Overlap overlapOf(Environment *env, const DataObject *source, const DataObject *destination, const Planes &in,
                  const Planes &out);

// Bytes 0/1 from `count` bits of `src` starting at bit `bit` (top bit first
// when `msbFirst`), and back: any non-zero byte sets its bit, the other bits
// of partly covered bytes keep their values.
void unpackBitRow(const uint8_t *src, uint64_t bit, bool msbFirst, uint8_t *dst, int64_t count);
void packBitRow(const uint8_t *src, int64_t count, uint8_t *dst, uint64_t bit, bool msbFirst);

// The `minimumRows` of forEachBand (core/data/thread_pool.h) for rows of
// `rowBytes` output bytes: enough rows that a band writes at least the
// minimum band bytes (64 KiB), so that a band is worth a thread and small
// pictures stay on one.  `work` weighs a row whose bytes cost more than a
// plain pass (a window of several rows): the bytes are divided by it.
int64_t minimumBandRows(int64_t rowBytes, int64_t work = 1);
// Sets the minimum band bytes (0 puts back 64 KiB), so that tests can cut
// small pictures into several bands.  Not meant to be called while bands run.
void setMinimumBandBytes(int64_t bytes);

}  // namespace orvo
