// Packed bitmaps and image objects: a locked packed DIB read into an image
// with its palette, an image written as a new packed DIB, and coded pixels
// decoded straight into the rows of a new packed DIB.
//
// Blocks are sized from the image's shape once, checked against 32 bits and
// the pixel limit before anything is allocated; a failure frees every block
// and object made here.
#include "core/pipeline/packed_bitmaps.h"

#include "core/codecs/compression.h"
#include "core/data/codes.h"
#include "core/data/packed_bitmap.h"
#include "core/formats/bmp.h"
#include "core/pipeline/dispatch.h"

namespace orvo {

// Works out the block a packed bitmap of this image needs. Three 8-bit bands give depth 24 with no
// colour table; one band of precision 1, 4 or 8 gives that depth and a table of 4 bytes per level,
// so depth 4 means 16 entries and 64 bytes. Every other kind returns false.
bool dibBlockSize(const DataObject *image, uint64_t *bytes, uint32_t *depth) {
    const int64_t w = image->get(Attr::xDimension);
    const int64_t h = image->get(Attr::yDimension);
    const int64_t bands = image->get(Attr::bDimension);
    const int32_t precision = image->get32(Attr::dataPrecision);
    // Width and height must each lie from 1 to INT32_MAX, or no block is sized.
    if (w < 1 || h < 1 || w > INT32_MAX || h > INT32_MAX) return false;
    uint64_t palette;
    if (precision == 8 && bands == 3) {
        *depth = 24;
        palette = 0;
    } else if (bands == 1 && (precision == 1 || precision == 4 || precision == 8)) {
        *depth = static_cast<uint32_t>(precision);
        palette = (1ull << precision) * 4;
    } else {
        return false;
    }
    uint64_t rows;
    // The row area is the stride times the height, and a product that overflows 64 bits is refused
    // rather than wrapped.
    if (__builtin_mul_overflow(packedRowStride(*depth, static_cast<uint64_t>(w)), static_cast<uint64_t>(h), &rows)) {
        return false;
    }
    *bytes = rows + kInfoHeaderSize + palette;
    // The header and table are added, and the whole block must fit in 32 bits, or the result is
    // false even though *bytes is set.
    return *bytes <= UINT32_MAX;
}

namespace {

// Frees a spare block not taken.
struct SpareBlock {
    // The spare block, or null. take clears it, so the destructor frees only a block that was not
    // taken.
    HGLOBAL handle;
    ~SpareBlock() {
        if (handle != nullptr) GlobalFree(handle);
    }
    // The spare resized to `bytes`, or null (a new block is made instead).
    // Only an image whose kind writeBmp writes at the depth dibBlockSize
    // sized, uncompressed, gets it: every byte of the block is then written,
    // so a block that is not cleared gives the same bitmap.
    HGLOBAL take(const DataObject *image, uint64_t bytes) {
        // Only uncompressed images of a kind writeBmp fills completely qualify, because a reused
        // block keeps its old bytes where a GHND block would be zeroed.
        const bool wholeBlockWritten =
            image->get32(Attr::compression) == code::kNoCompression &&
            (image->get(Attr::bDimension) == 1 || image->cls == ObjectClass::ColourImage ||
             image->cls == ObjectClass::GenericImage);
        if (handle == nullptr || !wholeBlockWritten) return nullptr;
        // If the resize fails, the spare stays in `handle` and the destructor frees it; the caller
        // then allocates anew.
        HGLOBAL resized = GlobalReAlloc(handle, static_cast<SIZE_T>(bytes), GMEM_MOVEABLE);
        if (resized == nullptr) return nullptr;
        // Ownership of the resized block passes to the caller.
        handle = nullptr;
        return resized;
    }
};

}  // namespace

// Checks the image, sizes the block, then checks the pixel limit. It then takes the spare or
// allocates a zeroed block and lets writeBmp fill it through a temporary object pointing at the
// locked memory. On success the block is returned unlocked; on failure it is freed.
int imageToDib(Environment *env, DataObject *image, HGLOBAL *bitmap, HGLOBAL spare) {
    // Taking over the spare at once means every early return below frees it.
    SpareBlock unused{spare};
    *bitmap = nullptr;
    if (int code = checkObject(env, image)) return code;
    uint64_t bytes;
    uint32_t depth;
    if (!dibBlockSize(image, &bytes, &depth)) return fail(env, kNonPermissibleOption);
    if (exceedsPixelLimit(static_cast<uint64_t>(image->get(Attr::xDimension)),
                          static_cast<uint64_t>(image->get(Attr::yDimension)))) {
        return fail(env, kPixelLimit);
    }
    HGLOBAL handle = unused.take(image, bytes);
    if (handle == nullptr) handle = GlobalAlloc(GHND, static_cast<SIZE_T>(bytes));
    if (handle == nullptr) return fail(env, kSystemError);
    void *block = GlobalLock(handle);
    if (block == nullptr) {
        GlobalFree(handle);
        return fail(env, kSystemError);
    }
    const CmiAttribute list[] = {
        {"repository", code::kApplicationAddressSpace},
        {"applicationAddressSpace", reinterpret_cast<intptr_t>(block)},
        {"size", static_cast<intptr_t>(bytes)},
        {"fileFormat", code::kFormatPackedDIB},
    };
    int code = kOk;
    // The target copies the image's class and attributes from `image` but stores into the locked
    // block as a packed DIB.
    DataObject *target = createObject(env, nullptr, image->cls, image, list);
    if (target == nullptr) {
        code = lastError(env);
    } else {
        code = writeBmp(env, image, target, code::kFormatPackedDIB);
        int destroyed = destroyObject(env, target);
        // An error from destroying the target counts only when the write itself succeeded.
        if (code == kOk) code = destroyed;
    }
    // The block is unlocked on both paths, so callers always receive an unlocked handle.
    GlobalUnlock(handle);
    if (code != kOk) {
        GlobalFree(handle);
        return code;
    }
    *bitmap = handle;
    return kOk;
}

// Builds an image and its palette object, then reads the bitmap through a temporary object
// describing the caller's memory. On failure both objects are destroyed; on success the caller
// owns the image and, through its "lut", the palette.
int dibToImage(Environment *env, const void *bitmap, uint64_t size, int32_t repository, DataObject **image) {
    *image = nullptr;
    if (int code = checkEnvironment(env)) return code;
    if (bitmap == nullptr) return fail(env, kNonPermissibleOption);
    DataObject *lut = createObject(env, "oLUT", ObjectClass::LookupTable, nullptr);
    if (lut == nullptr) return lastError(env);
    const CmiAttribute imageList[] = {
        {"repository", repository},
        {"lut", reinterpret_cast<intptr_t>(lut)},
    };
    DataObject *result = createObject(env, "oImage", ObjectClass::GenericImage, nullptr, imageList);
    if (result == nullptr) {
        int code = lastError(env);
        destroyObject(env, lut);
        return code;
    }
    const CmiAttribute fileList[] = {
        {"repository", code::kApplicationAddressSpace},
        {"applicationAddressSpace", reinterpret_cast<intptr_t>(bitmap)},
        {"size", static_cast<intptr_t>(size)},
        {"fileFormat", code::kFormatPackedDIB},
    };
    DataObject *file = createObject(env, nullptr, ObjectClass::GenericImage, result, fileList);
    int code = file == nullptr ? lastError(env) : readBmp(env, file, result, code::kParseAll, code::kFormatPackedDIB);
    // The temporary object is destroyed whether or not the read succeeded.
    if (file != nullptr) destroyObject(env, file);
    if (code != kOk) {
        destroyObject(env, result);
        destroyObject(env, lut);
        return code;
    }
    *image = result;
    return kOk;
}

// Allocates the whole zeroed block and decodes `coded` into its pixel area, viewed as rows of
// bytes. It then writes the header and palette from `shape` into the bytes before them. Decoding
// comes first so that a failing decode never yields a bitmap.
int decodeIntoBitmap(Environment *env, DataObject *shape, DataObject *coded, HGLOBAL *bitmap) {
    *bitmap = nullptr;
    uint64_t bytes;
    uint32_t depth;
    if (!dibBlockSize(shape, &bytes, &depth)) return fail(env, kNonPermissibleOption);
    if (exceedsPixelLimit(static_cast<uint64_t>(shape->get(Attr::xDimension)),
                          static_cast<uint64_t>(shape->get(Attr::yDimension)))) {
        return fail(env, kPixelLimit);
    }
    const uint64_t stride = packedRowStride(depth, static_cast<uint64_t>(shape->get(Attr::xDimension)));
    const uint64_t pixels = stride * static_cast<uint64_t>(shape->get(Attr::yDimension));
    // This is the info header plus the colour table: for 24 bits it is kInfoHeaderSize alone, and
    // for 4 bits it is kInfoHeaderSize plus 64.
    const uint64_t headerBytes = bytes - pixels;
    HGLOBAL handle = GlobalAlloc(GHND, static_cast<SIZE_T>(bytes));
    if (handle == nullptr) return fail(env, kSystemError);
    auto *block = static_cast<uint8_t *>(GlobalLock(handle));
    int code = block == nullptr ? fail(env, kSystemError) : kOk;
    if (code == kOk) {
        // The pixel area as rows of bytes, filled bottom-up by the decoder.
        const CmiAttribute pixelList[] = {
            {"repository", code::kApplicationAddressSpace},
            {"applicationAddressSpace", reinterpret_cast<intptr_t>(block + headerBytes)},
            {"size", static_cast<intptr_t>(pixels)},
            {"xDimension", static_cast<intptr_t>(stride)},
            {"yDimension", shape->get(Attr::yDimension)},
            {"bDimension", 1},
            {"dataType", code::kNonnegativeInteger},
            {"dataPrecision", 8},
            {"pixelInterpretation", code::kDibRowOrder},
        };
        DataObject *rows = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, pixelList);
        // The row object's width is the stride in bytes, not pixels, so padding bytes fall inside
        // each row the decoder writes.
        code = rows == nullptr ? lastError(env) : decompressImage(env, coded, rows);
    }
    if (code == kOk) {
        const CmiAttribute where[] = {{"applicationAddressSpace", reinterpret_cast<intptr_t>(block)},
                                      {"size", static_cast<intptr_t>(headerBytes)}};
        code = generateImage(env, shape, nullptr, code::kFormatDIBHeader, where);
    }
    // Only a lock that succeeded is undone.
    if (block != nullptr) GlobalUnlock(handle);
    if (code != kOk) {
        GlobalFree(handle);
        return code;
    }
    *bitmap = handle;
    return kOk;
}

}  // namespace orvo
