// Bitmap files to and from packed bitmaps: the canonical file copied as it
// stands, 16 and 32-bit files converted row by row into a 24-bit bitmap, and
// plain bitmaps written as files without an environment.
#include "core/pipeline/bitmap_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <span>

#include "core/data/access.h"
#include "core/data/codes.h"
#include "core/data/packed_bitmap.h"
#include "core/formats/bmp.h"
#include "core/pipeline/dispatch.h"
#include "core/pipeline/packed_bitmaps.h"
#include "platform/file.h"
#include "platform/safe_file.h"

namespace orvo {
namespace {

// A bitmap file whose packed DIB is the file minus its file header, byte for
// byte: the 40-byte header, a palette of the size the header implies, and
// the pixels right behind it.
bool isCanonicalBitmap(const BmpHeader &h) {
    if (h.headerSize != kInfoHeaderSize || h.compression != 0 || h.topDown) return false;
    if (h.depth != 1 && h.depth != 4 && h.depth != 8 && h.depth != 24) return false;
    const uint64_t entries = declaredColourCount(h.depth, h.coloursUsed);
    if (h.depth <= 8 && entries > (1u << h.depth)) return false;
    return h.dataOffset == kFileHeaderSize + kInfoHeaderSize + entries * 4;
}

// Reads the headers of the bitmap in `data`, checked against its bytes.
int bitmapHeader(Environment *env, const uint8_t *data, uint64_t size, BmpHeader *h) {
    if (size < kFileHeaderSize) return fail(env, kSyntaxError);
    const CmiAttribute fileList[] = {
        {"repository", code::kApplicationAddressSpace},
        {"applicationAddressSpace", reinterpret_cast<intptr_t>(data)},
        {"size", static_cast<intptr_t>(size)},
    };
    DataObject *file = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, fileList);
    if (file == nullptr) return lastError(env);
    markInited(file, true);
    DataAccess *in;
    int code = openAccess(env, file, AccessMode::Read, 0, {}, &in);
    if (code == kOk) {
        code = parseBmpHeader(in, code::kFormatBMP, h);
        closeAccess(env, in);
    }
    destroyObject(env, file);
    return code;
}

// A new unlocked block of `bytes` bytes that `fill` writes completely.
template <class Fill>
int newBitmapBlock(Environment *env, uint64_t bytes, HGLOBAL *out, Fill &&fill) {
    // Every byte is written below, so the block is not cleared first.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(bytes));
    if (block == nullptr) return fail(env, kSystemError);
    auto *target = static_cast<uint8_t *>(GlobalLock(block));
    int code = target == nullptr ? fail(env, kSystemError) : fill(target);
    GlobalUnlock(block);
    if (code != kOk) {
        GlobalFree(block);
        return code;
    }
    *out = block;
    return kOk;
}

// The largest header and palette a bitmap file can have in front of
// pixels that are copied unchanged.
constexpr uint64_t kCanonicalPrefix = kFileHeaderSize + kInfoHeaderSize + 256 * 4;

}  // namespace

int readBitmapBmp(Environment *env, const uint8_t *data, uint64_t size, int32_t repository, HGLOBAL *out) {
    *out = nullptr;
    BmpHeader h;
    if (int code = bitmapHeader(env, data, size, &h)) return code;
    if (exceedsPixelLimit(static_cast<uint64_t>(std::llabs(h.width)), static_cast<uint64_t>(std::llabs(h.height)))) {
        return fail(env, kPixelLimit);
    }
    const bool complete = h.dataOffset + h.pixelBytes <= size;

    if (isCanonicalBitmap(h)) {
        if (!complete) return fail(env, kInsufficientSize);
        const uint64_t bytes = h.dataOffset - kFileHeaderSize + h.pixelBytes;
        return newBitmapBlock(env, bytes, out, [&](uint8_t *target) {
            std::memcpy(target, data + kFileHeaderSize, static_cast<size_t>(bytes));
            return kOk;
        });
    }

    if ((h.compression == 0 || h.compression == 3) && (h.depth == 16 || h.depth == 32)) {
        // Converted row by row (bit fields scaled, top-down rows turned)
        // straight into the pixel area of a 24-bit DIB.
        if (!complete) return fail(env, kInsufficientSize);
        const uint64_t rowBytes = packedRowStride(24, static_cast<uint64_t>(h.width));
        const uint64_t pixels = rowBytes * static_cast<uint64_t>(h.height);
        if (kInfoHeaderSize + pixels > UINT32_MAX) return fail(env, kExceedImplementation);
        return newBitmapBlock(env, kInfoHeaderSize + pixels, out, [&](uint8_t *target) {
            const CmiAttribute pixelList[] = {
                {"repository", code::kApplicationAddressSpace},
                {"applicationAddressSpace", reinterpret_cast<intptr_t>(target + kInfoHeaderSize)},
                {"size", static_cast<intptr_t>(pixels)},
                {"xDimension", static_cast<intptr_t>(rowBytes)},
                {"yDimension", h.height},
                {"dataType", code::kNonnegativeInteger},
                {"pixelInterpretation", code::kDibRowOrder},
            };
            DataObject *image = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, pixelList);
            if (image == nullptr) return lastError(env);
            const CmiAttribute source[] = {
                {"applicationAddressSpace", reinterpret_cast<intptr_t>(data)},
                {"size", static_cast<intptr_t>(size)},
            };
            if (int code = parseImage(env, nullptr, image, code::kFormatBMP, code::kParseSamplesOnly, source)) {
                return code;
            }
            // The information header in front of the pixels.
            const CmiAttribute headerList[] = {
                {"xDimension", h.width}, {"yDimension", h.height}, {"bDimension", 3},
                {"dataType", code::kNonnegativeInteger}, {"repository", code::kWorkSpace}};
            DataObject *shape = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, headerList);
            if (shape == nullptr) return lastError(env);
            const CmiAttribute where[] = {
                {"applicationAddressSpace", reinterpret_cast<intptr_t>(target)},
                {"size", static_cast<intptr_t>(kInfoHeaderSize)},
            };
            return generateImage(env, shape, nullptr, code::kFormatDIBHeader, where);
        });
    }

    // Everything else (other header kinds, gaps before the pixels, coded
    // pixels) goes through an image object.
    DataObject *lut = createObject(env, "oLUT", ObjectClass::LookupTable, nullptr);
    if (lut == nullptr) return lastError(env);
    const CmiAttribute imageList[] = {{"repository", repository}, {"lut", reinterpret_cast<intptr_t>(lut)}};
    DataObject *image = createObject(env, "oImage", ObjectClass::GenericImage, nullptr, imageList);
    if (image == nullptr) return lastError(env);
    if (int read = readImageFromMemory(env, data, size, image, code::kFormatBMP, {})) return read;
    return imageToDib(env, image, out);
}

int readBitmapFile(Environment *env, const char *fileName, int32_t repository, HGLOBAL *out) {
    *out = nullptr;
    platform::File file;
    if (!file.open(fileName, platform::FileMode::Read)) return fail(env, kFileOpenFailure);
    const int64_t size = file.size();
    if (size < 0) return fail(env, kSystemError);
    uint8_t prefix[kCanonicalPrefix];
    const int64_t got = file.readAt(0, prefix, static_cast<size_t>(std::min<int64_t>(size, sizeof prefix)));
    if (got < 0) return fail(env, kSystemError);
    BmpHeader h;
    if (bitmapHeader(env, prefix, static_cast<uint64_t>(got), &h) == kOk && isCanonicalBitmap(h) &&
        h.dataOffset <= static_cast<uint64_t>(got)) {
        env->lastError = kOk;
        if (exceedsPixelLimit(static_cast<uint64_t>(std::llabs(h.width)), static_cast<uint64_t>(std::llabs(h.height)))) {
            return fail(env, kPixelLimit);
        }
        if (h.dataOffset + h.pixelBytes > static_cast<uint64_t>(size)) return fail(env, kInsufficientSize);
        const uint64_t headerBytes = h.dataOffset - kFileHeaderSize;
        return newBitmapBlock(env, headerBytes + h.pixelBytes, out, [&](uint8_t *target) {
            std::memcpy(target, prefix + kFileHeaderSize, static_cast<size_t>(headerBytes));
            int64_t n = file.readAt(h.dataOffset, target + headerBytes, static_cast<size_t>(h.pixelBytes));
            if (n < 0) return fail(env, kSystemError);
            return static_cast<uint64_t>(n) == h.pixelBytes ? kOk : fail(env, kInsufficientSize);
        });
    }
    env->lastError = kOk;
    file.close();
    void *whole;
    const uint8_t *data;
    uint64_t length;
    if (int code = loadFile(env, fileName, &whole, &data, &length)) return code;
    int code = readBitmapBmp(env, data, length, repository, out);
    releaseFile(whole);
    return code;
}

bool writeBitmapFile(HGLOBAL handle, const char *fileName, int32_t *status) {
    auto *dib = static_cast<const uint8_t *>(GlobalLock(handle));
    if (dib == nullptr) {
        *status = kRefusedArgument;
        return true;
    }
    // The block is copied as it stands, so its colour table may hold no more
    // entries than its depth indexes.
    PackedBitmapLayout l;
    if (checkPackedBitmap(dib, GlobalSize(handle), PackedBitmapCheck::asCopied, &l) != PackedBitmapStatus::ok) {
        GlobalUnlock(handle);
        return false;
    }
    const uint32_t palette = l.bitCount == 24 ? 0 : static_cast<uint32_t>(l.pixelOffset - kInfoHeaderSize);
    const uint64_t pixels = l.totalBytes - l.pixelOffset;
    const uint64_t fileSize = kFileHeaderSize + kInfoHeaderSize + palette + pixels;
    // The file header and the block's info header (a 24-bit file lists no
    // palette entries), then the palette and pixels straight from the block.
    uint8_t head[kFileHeaderSize + kInfoHeaderSize] = {};
    writeBmpFileHeader(head, static_cast<uint32_t>(fileSize), kFileHeaderSize + kInfoHeaderSize + palette);
    InfoHeader info = readInfoHeader(dib);
    if (l.bitCount == 24) info.coloursUsed = info.coloursImportant = 0;
    writeInfoHeader(&head[kFileHeaderSize], info);
    const bool written = platform::replaceWholeFile(
        fileName, {std::span<const uint8_t>(head, sizeof head),
                   std::span<const uint8_t>(dib + kInfoHeaderSize, palette),
                   std::span<const uint8_t>(dib + l.pixelOffset, static_cast<size_t>(pixels))});
    const int error = errno;
    GlobalUnlock(handle);
    if (!written) {
        *status = error == ENOENT || error == EACCES || error == EISDIR || error == ENOTDIR ? kFileOpenFailure
                                                                                            : kSystemError;
    }
    return true;
}

int convertBitmapToJpeg(Environment *env, const char *fileName, const char *to, const WriteOptions &o, bool *done) {
    *done = false;
    platform::MappedFile file;
    if (!file.open(fileName)) return kOk;
    BmpHeader h;
    const int read = bitmapHeader(env, file.data(), file.size(), &h);
    env->lastError = kOk;
    if (read != kOk || !isCanonicalBitmap(h) || h.dataOffset + h.pixelBytes > file.size()) return kOk;
    const uint64_t bytes = h.dataOffset - kFileHeaderSize + h.pixelBytes;
    return writeJpegFromBitmap(env, file.data() + kFileHeaderSize, bytes, to, o, done);
}

}  // namespace orvo
