// The call frame of the processing exports: one call takes a packed bitmap
// in a movable block (only read), opens its own environment, turns the
// bitmap into image objects, runs operators and returns a new packed bitmap
// in a new block.
#pragma once

#include <cstdint>
#include <span>

#include "core/data/environment.h"
#include "core/data/object.h"
#include "core/process/frame.h"
#include "orvo/globalmem.h"

namespace orvo {

// 83 (file repositories) when the list holds "repository" with a value other
// than 33, else 223 (global memory).
int32_t selectRepository(const CmiAttribute *attrs, int32_t count);

// What the header of a packed bitmap says.
struct BitmapHeader {
    int32_t width = 0, height = 0, bits = 0;
    uint32_t entries = 0;  // palette entries
};
// 0 when `bitmap` starts with a 40-byte header of 1, 4, 8 or 24 bits per
// pixel, uncompressed, whose palette and rows fit in `size` bytes; else 22
// (not such a header), 12 (another kind of bitmap) or 8 (too short).
int checkBitmapHeader(const uint8_t *bitmap, uint64_t size, BitmapHeader *header);

// One exported processing call: the input block locked once, an environment,
// the result block.  Typical use:
//
//     ProcessCall call(image, attrs, count, status);
//     if (!call.begin()) return nullptr;
//     DataObject *picture;
//     if (int code = call.parse(&picture)) return call.failed(code);
//     ... operators ...
//     return call.finish(result);
class ProcessCall {
public:
    ProcessCall(HGLOBAL image, const CmiAttribute *attrs, int32_t count, int32_t *status);
    ~ProcessCall();
    ProcessCall(const ProcessCall &) = delete;
    ProcessCall &operator=(const ProcessCall &) = delete;

    // Locks the input and opens the environment; false with the status set
    // (-1, or 22 when the block does not start with a 40-byte bitmap header
    // of 1, 4, 8 or 24 bits per pixel).
    bool begin();

    Environment *env() const { return env_; }
    const uint8_t *bitmap() const { return bitmap_; }
    uint64_t size() const { return size_; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    int32_t bitsPerPixel() const { return bits_; }
    // Palette entries of the bitmap (biClrUsed, or 2^bits below 24 bits).
    uint32_t paletteEntries() const { return entries_; }
    int32_t repository() const { return repository_; }
    const CmiAttribute *attrs() const { return attrs_; }
    int32_t count() const { return count_; }
    std::span<const CmiAttribute> options() const;

    // The bitmap as an image object (and its "lut" palette).  The call
    // remembers it: when the result is generated, the picture's samples
    // are no longer needed and their block may hold the result bitmap.
    int parse(DataObject **image);
    // Locks a second input bitmap of the call until the call ends and
    // checks its header as begin() checks the first.
    int lockOther(HGLOBAL other);
    const uint8_t *otherBitmap() const { return otherBitmap_; }
    uint64_t otherSize() const { return otherSize_; }
    const BitmapHeader &otherHeader() const { return otherHeader_; }
    // The locked second bitmap as an image object.
    int parseOther(DataObject **image);

    // Generates `result` into a new block and ends the call: the block, or
    // null with the status set.
    HGLOBAL finish(DataObject *result);
    // Ends the call with a block already made (null: the status says why).
    HGLOBAL finishBlock(HGLOBAL block);
    // Ends the call with error `code`.
    HGLOBAL failed(int code);

private:
    HGLOBAL end(HGLOBAL block);
    HGLOBAL pictureBlockFor(const DataObject *result);

    HGLOBAL image_;
    HGLOBAL other_ = nullptr;
    const uint8_t *otherBitmap_ = nullptr;
    uint64_t otherSize_ = 0;
    BitmapHeader otherHeader_;
    const CmiAttribute *attrs_;
    int32_t count_;
    int32_t *status_;
    int32_t repository_;
    const uint8_t *bitmap_ = nullptr;
    uint64_t size_ = 0;
    int32_t width_ = 0, height_ = 0, bits_ = 0;
    uint32_t entries_ = 0;
    Environment *env_ = nullptr;
    bool ended_ = false;
    DataObject *picture_ = nullptr;  // as parse() made it
    intptr_t pictureBlock_ = 0;      // its work-space block then
};

// Runs `op(env, source, destination)` from the parsed picture into a new
// image derived from it and generates that image; with a region the
// rectangle is extracted, processed and pasted back into the picture,
// which becomes the result.
template <class Operator>
HGLOBAL processWhole(ProcessCall &call, Operator &&op) {
    Environment *env = call.env();
    DataObject *picture;
    if (int code = call.parse(&picture)) return call.failed(code);
    DataObject *result = deriveImage(env, picture);
    if (result == nullptr) return call.failed(lastError(env) != 0 ? lastError(env) : -1);
    if (int code = op(env, picture, result)) return call.failed(code);
    return call.finish(result);
}
template <class Operator>
HGLOBAL processRegion(ProcessCall &call, const Box &box, Operator &&op) {
    Environment *env = call.env();
    DataObject *picture, *part;
    if (int code = call.parse(&picture)) return call.failed(code);
    if (int code = extractRegion(env, picture, box, &part)) return call.failed(code);
    DataObject *processed = deriveImage(env, part);
    if (processed == nullptr) return call.failed(lastError(env) != 0 ? lastError(env) : -1);
    if (int code = op(env, part, processed)) return call.failed(code);
    if (int code = pasteRegion(env, processed, picture, box.x, box.y)) return call.failed(code);
    return call.finish(picture);
}

}  // namespace orvo
