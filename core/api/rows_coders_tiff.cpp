// TIFF files written a band of rows at a time (rows_coders.h), uncompressed,
// PackBits (TIFF 6.0 section 9) or fax (ITU-T T.4 and T.6) coded,
// laid out as the TIFF writer lays out one page (core/formats/tiff_page.h):
// the header, the directory block at 8 (with the colour map of a palette
// picture), then the rows of one strip.  The directory is the writer's own:
// the picture is made as the whole-picture path makes it from a packed
// bitmap (a bitmap of one row with the rows' header and colour table, given
// the full height), prepared as a TIFF page and described by the writer, so
// every tag is the one writing the picture whole gives.  The header and
// directory go out first, the rows follow as they come (24-bit rows as red,
// green, blue; 1- and 8-bit rows as they stand, under the colour map; fax
// rows 1 for black), each coded row by row as the compression stage codes
// them.  A coded page's size is known only after its last row: the header
// and directory are then made again with it and written over the first.
#include <algorithm>
#include <cstring>
#include <new>

#include "core/api/rows_coders.h"
#include "core/codecs/fax.h"
#include "core/codecs/packbits.h"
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
            uint8_t *to;
            if (compression == code::kNoCompression) {
                const size_t at = bytes_.size();
                bytes_.resize(at + rowBytes);
                to = bytes_.data() + at;
            } else {
                to = stored.data();
            }
            if (colour) {
                for (size_t x = 0; x < rowBytes / 3; ++x) {
                    to[3 * x] = row[3 * x + 2];
                    to[3 * x + 1] = row[3 * x + 1];
                    to[3 * x + 2] = row[3 * x];
                }
            } else if (invert) {
                for (size_t x = 0; x < rowBytes; ++x) to[x] = static_cast<uint8_t>(~row[x]);
            } else {
                std::memcpy(to, row, rowBytes);
            }
            if (compression == code::kPackBits) {
                const size_t at = bytes_.size();
                bytes_.resize(at + 2 * rowBytes + 2);
                bytes_.resize(at + packBitsRow(stored.data(), rowBytes, 0, bytes_.data() + at));
            } else if (fax) {
                fax->encodeRow(stored.data());
                if (rowsLeft == 1) {
                    fax->endPlane();
                    fax->finish();
                }
                fax->take(&bytes_);
            }
        }
        codedBytes += bytes_.size();
        if (rowsLeft == 0 && compression != code::kNoCompression) return describeCoded();
        return kOk;
    }
    std::vector<uint8_t> &bytes() override { return bytes_; }
    std::vector<uint8_t> &finalHead() override { return head_; }

    // The header and directory block of the file, into head_, for the
    // coded bytes so far (codedBytes; at least one for the first call).
    int describe(uint64_t bytes) {
        using namespace tiff::writing;
        image->put(Attr::size, static_cast<intptr_t>(std::max<uint64_t>(bytes, 1)));
        Page described;
        if (int status = describePage(env, image, target, 0, 1, kFirstDirectory, described)) return status;
        page = described;
        try {
            head_.assign(page.dataStart, 0);
        } catch (const std::bad_alloc &) {
            return kSystemError;
        }
        const CmiAttribute headList[] = {
            {"repository", code::kApplicationAddressSpace},
            {"applicationAddressSpace", reinterpret_cast<intptr_t>(head_.data())},
            {"size", static_cast<intptr_t>(head_.size())},
            {"xDimension", static_cast<intptr_t>(head_.size())},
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
        return destroyObject(env, headObject);
    }

    Environment *env = nullptr;
    DataObject *image = nullptr, *target = nullptr;
    tiff::writing::FileOrder order;
    tiff::writing::Page page;
    int32_t compression = code::kNoCompression;
    bool colour = false;
    bool invert = false;  // fax rows store 1 for black
    size_t rowBytes = 0;
    int64_t rowsLeft = 0;
    uint64_t codedBytes = 0;
    std::vector<uint8_t> stored;  // one coded row before it is coded
    std::unique_ptr<fax::Encoder> fax;

private:
    // The last row is coded: the directory says how many bytes there are.
    int describeCoded() {
        if (codedBytes > UINT32_MAX) return kExceedImplementation;
        return describe(codedBytes);
    }
    std::vector<uint8_t> bytes_, head_;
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
    const bool faxCoded = isFax(o.compression);
    if (o.compression != code::kNoCompression && o.compression != code::kPackBits && !faxCoded) {
        return kRefusedArgument;
    }
    if (faxCoded && info.bitCount != 1) return kRefusedArgument;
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
    // Fax pages store 1 for black, the whole writer inverting pictures
    // whose colour table starts black.
    c->invert = faxCoded && blackOnWhitePalette(env, image);
    if (int status = preparePage(env, image, o)) return status;
    const CmiAttribute list[] = {{"compression", o.compression}};
    DataObject *target = createObject(env, nullptr, image->cls, image, list);
    if (target == nullptr) return lastError(env);
    if (int status = fileOrder(env, target, &c->order)) return status;
    // The page as the compression stage leaves it: coded, with its size.
    if (o.compression != code::kNoCompression) image->put(Attr::compression, o.compression);
    c->image = image;
    c->target = target;
    c->compression = o.compression;
    if (int status = c->describe(1)) return status;
    const Page &page = c->page;
    c->colour = info.bitCount == 24;
    // Only the layouts whose stored rows are the rows as given (fax rows
    // perhaps inverted).
    const bool asGiven = c->colour ? page.samples == 3 && page.photometricTag == tiff::kRGBSamples
                         : faxCoded ? page.samples == 1 && page.bits == 1 && page.photometricTag == tiff::kWhiteIsZero
                                    : page.samples == 1 && page.photometricTag == tiff::kPaletteColour &&
                                          page.bits == static_cast<uint16_t>(info.bitCount);
    if (!asGiven || page.coded != (o.compression != code::kNoCompression) || page.strips != 1 ||
        page.planarTag != tiff::kContiguousSamples || page.fillOrder != tiff::kHighBitFirst ||
        page.width != static_cast<uint32_t>(info.width)) {
        return kRefusedArgument;
    }
    c->rowBytes = c->colour ? 3 * static_cast<size_t>(info.width)
                            : (static_cast<size_t>(info.width) * static_cast<size_t>(info.bitCount) + 7) / 8;
    if (!page.coded && page.rowBytes != c->rowBytes) return kRefusedArgument;
    c->rowsLeft = info.height;
    try {
        c->stored.assign(c->rowBytes + 8, 0);
        if (faxCoded) {
            fax::Coding coding;
            if (!fax::codingOf(o.compression, &coding)) return kRefusedArgument;
            const bool fillBits = (page.options & tiff::kT4FillBits) != 0;
            const uint32_t k = o.compression == code::kFaxT4TwoD ? static_cast<uint32_t>(o.k) : 1u;
            if (o.compression == code::kFaxT4TwoD && k != 2 && k != 4) return kRefusedArgument;
            c->fax = std::make_unique<fax::Encoder>(coding, static_cast<uint32_t>(info.width), k, fillBits);
            c->fax->startPlane();
        }
    } catch (const std::bad_alloc &) {
        return kSystemError;
    }
    // The header and directory go first; a coded page's are written again
    // with its size once the last row is coded.
    c->bytes().swap(c->finalHead());
    *out = std::move(c);
    return kOk;
}

}  // namespace orvo
