// Uncompressed TIFF files written a band of rows at a time (rows_coders.h),
// laid out as the TIFF writer lays out one page (core/formats/tiff_page.h):
// the header, the directory block at 8 (with the colour map of a palette
// picture), then the rows of one strip.  The directory is the writer's own:
// the picture is made as the whole-picture path makes it from a packed
// bitmap (a bitmap of one row with the rows' header and colour table, given
// the full height), prepared as a TIFF page and described by the writer, so
// every tag is the one writing the picture whole gives.  Every size is known
// before the first row: the header and directory go out first, the rows
// follow as they come (24-bit rows as red, green, blue; 1- and 8-bit rows as
// they stand, under the colour map).
#include <algorithm>
#include <cstring>
#include <new>

#include "core/api/rows_coders.h"
#include "core/data/codes.h"
#include "core/data/environment.h"
#include "core/data/packed_bitmap.h"
#include "core/formats/tiff_page.h"
#include "core/pipeline/packed_bitmaps.h"
#include "core/pipeline/write_pages.h"
#include "orvo/globalmem.h"

namespace orvo {
namespace {

class TiffRowCoder : public RowCoder {
public:
    ~TiffRowCoder() override {
        if (env != nullptr) closeEnvironment(env);
    }
    int write(const uint8_t *rows, int32_t count, int64_t stride) override {
        for (int32_t k = 0; k < count && rowsLeft > 0; ++k, --rowsLeft) {
            const uint8_t *row = rows + k * stride;
            const size_t at = bytes_.size();
            bytes_.resize(at + rowBytes);
            uint8_t *to = bytes_.data() + at;
            if (colour) {
                for (size_t x = 0; x < rowBytes / 3; ++x) {
                    to[3 * x] = row[3 * x + 2];
                    to[3 * x + 1] = row[3 * x + 1];
                    to[3 * x + 2] = row[3 * x];
                }
            } else {
                std::memcpy(to, row, rowBytes);
            }
        }
        return kOk;
    }
    std::vector<uint8_t> &bytes() override { return bytes_; }

    Environment *env = nullptr;
    bool colour = false;
    size_t rowBytes = 0;
    int64_t rowsLeft = 0;

private:
    std::vector<uint8_t> bytes_;
};

// A packed bitmap of one row with the header fields and colour table of
// `info`, in a new movable block.
HGLOBAL oneRowBitmap(const CmiRowsInfo &info) {
    const size_t palette = 4 * static_cast<size_t>(info.colours);
    const size_t stride = static_cast<size_t>(info.rowBytes);
    HGLOBAL block = GlobalAlloc(GHND, 40 + palette + stride);
    auto *bytes = block != nullptr ? static_cast<uint8_t *>(GlobalLock(block)) : nullptr;
    if (bytes == nullptr) {
        if (block != nullptr) GlobalFree(block);
        return nullptr;
    }
    const int32_t fields[] = {40, info.width, 1};
    std::memcpy(bytes, fields, sizeof fields);
    bytes[12] = 1;
    bytes[14] = static_cast<uint8_t>(info.bitCount);
    const uint32_t colours = info.bitCount != 24 && info.colours < (1 << info.bitCount)
                                 ? static_cast<uint32_t>(info.colours)
                                 : info.coloursUsed;
    std::memcpy(bytes + 24, &info.xPixelsPerMetre, 4);
    std::memcpy(bytes + 28, &info.yPixelsPerMetre, 4);
    std::memcpy(bytes + 32, &colours, 4);
    std::memcpy(bytes + 36, &info.coloursImportant, 4);
    std::memcpy(bytes + 40, info.palette, palette);
    GlobalUnlock(block);
    return block;
}

}  // namespace

int createTiffRows(const CmiRowsInfo &info, const WriteOptions &o, std::unique_ptr<RowCoder> *out) {
    using namespace tiff::writing;
    if (o.compression != code::kNoCompression) return kRefusedArgument;
    if (info.bitCount != 24 && info.colours < 1) return kRefusedArgument;
    auto c = std::unique_ptr<TiffRowCoder>(new (std::nothrow) TiffRowCoder);
    if (!c) return kSystemError;
    c->env = openEnvironment();
    if (c->env == nullptr) return kSystemError;
    Environment *env = c->env;
    HGLOBAL bitmap = oneRowBitmap(info);
    if (bitmap == nullptr) return kSystemError;
    DataObject *image = nullptr;
    const void *bytes = GlobalLock(bitmap);
    int code = dibToImage(env, bytes, GlobalSize(bitmap), code::kWorkSpace, &image);
    GlobalUnlock(bitmap);
    GlobalFree(bitmap);
    if (code != kOk) return code;
    // The picture's own height: only the directory is made from it.
    image->put(Attr::yDimension, info.height);
    if (int status = preparePage(env, image, o)) return status;
    const CmiAttribute list[] = {{"compression", o.compression}};
    DataObject *target = createObject(env, nullptr, image->cls, image, list);
    if (target == nullptr) return lastError(env);
    FileOrder order;
    Page page;
    if (int status = fileOrder(env, target, &order)) return status;
    if (int status = describePage(env, image, target, 0, 1, kFirstDirectory, page)) return status;
    c->colour = info.bitCount == 24;
    // Only the layouts whose stored rows are the rows as given.
    const bool asGiven = c->colour ? page.samples == 3 && page.photometricTag == tiff::kRGBSamples
                                   : page.samples == 1 && page.photometricTag == tiff::kPaletteColour &&
                                         page.bits == static_cast<uint16_t>(info.bitCount);
    if (!asGiven || page.coded || page.strips != 1 || page.planarTag != tiff::kContiguousSamples ||
        page.fillOrder != tiff::kHighBitFirst || page.width != static_cast<uint32_t>(info.width)) {
        return kRefusedArgument;
    }
    c->rowBytes = static_cast<size_t>(page.rowBytes);
    c->rowsLeft = info.height;
    // The header and the directory block, written into memory.
    std::vector<uint8_t> &head = c->bytes();
    try {
        head.assign(page.dataStart, 0);
    } catch (const std::bad_alloc &) {
        return kSystemError;
    }
    const CmiAttribute headList[] = {
        {"repository", code::kApplicationAddressSpace},
        {"applicationAddressSpace", reinterpret_cast<intptr_t>(head.data())},
        {"size", static_cast<intptr_t>(head.size())},
        {"xDimension", static_cast<intptr_t>(head.size())},
        {"yDimension", 1},
        {"bDimension", 1},
        {"dataType", code::kNonnegativeInteger},
        {"dataPrecision", 8},
    };
    DataObject *headObject = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, headList);
    if (headObject == nullptr) return lastError(env);
    OpenAccess access(env);
    if (int status = access.open(headObject, AccessMode::Write, 0)) return status;
    if (int status = writeFileHeader(access.get(), order)) return status;
    if (int status = writeDirectory(access.get(), order, page, 0)) return status;
    if (int status = access.close()) return status;
    *out = std::move(c);
    return kOk;
}

}  // namespace orvo
