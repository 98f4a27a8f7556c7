// The fax codecs as the compression stage calls them: codes 90 (modified
// Huffman, TIFF compression 2), 80 and 81 (T.4, TIFF compression 3) and 82
// (T.6, TIFF compression 4), between bilevel images and coded objects of
// TIFF files, SIA files and bare streams.
//
// Decoding reads the object's coded bytes whole (they are the file's strips
// one after the other), turns fill order 2 into fill order 1, and decodes
// each TIFF strip as a stream of its own, as TIFF 6.0 section 11 wants:
// every strip starts on a byte with an all-white reference row.  Rows that
// an RTC or EOFB leaves out stay white.  Data that ends before the last row,
// and codes that cannot be resynchronised (modified Huffman, T.6), give 22
// after the rows decoded so far are stored; T.4 rows with bad codes are kept
// as far as they were decoded and decoding resumes at the next EOL.
//
// Encoding writes each plane as one stream ending in its RTC or EOFB, and a
// TIFF page as one strip.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/codecs/codec_io.h"
#include "core/codecs/fax.h"
#include "core/data/codes.h"

namespace orvo {
namespace {

constexpr size_t kChunk = 65536;

struct Layout {
    fax::Coding coding;
    int64_t width, height, bands;
    int64_t imageWidth, imageHeight;  // of the uncompressed side
    bool dibOrder;
};

// Checks what both directions check: data types, the method for the file
// format.  `image` is the uncompressed side.
int layoutOf(Environment *env, DataObject *image, DataObject *coded, Layout *l) {
    if (image->get32(Attr::dataType) != code::kBoolean || coded->get32(Attr::dataType) != code::kBoolean) {
        return fail(env, kMismatchDataType);
    }
    if (!fax::codingOf(coded->get32(Attr::compression), &l->coding)) return fail(env, kNonPermissibleOption);
    const int32_t format = coded->get32(Attr::fileFormat);
    if (format != code::kFormatTIFF &&
        !((format == 0 || format == code::kFormatSIA) && l->coding != fax::Coding::ModifiedHuffman)) {
        return fail(env, kNonPermissibleOption);
    }
    l->width = coded->get(Attr::xDimension);
    l->height = coded->get(Attr::yDimension);
    l->bands = coded->get(Attr::bDimension) * std::max<intptr_t>(coded->get(Attr::zDimension), 1) *
               std::max<intptr_t>(coded->get(Attr::tDimension), 1);
    l->imageWidth = image->get(Attr::xDimension);
    l->imageHeight = image->get(Attr::yDimension);
    if (l->width < 1 || l->height < 1 || l->bands < 1 || l->width > INT32_MAX - 16 || l->imageWidth < 1 ||
        l->imageHeight < 1) {
        return fail(env, kOutOfRange);
    }
    l->dibOrder = image->get32(Attr::pixelInterpretation) == code::kDibRowOrder;
    return kOk;
}

// The destination row of plane row `y` of band `b`, as an element offset.
int64_t elementOf(const Layout &l, int64_t b, int64_t y) {
    const int64_t row = l.dibOrder ? l.imageHeight - 1 - y : y;
    return b * l.imageWidth * l.imageHeight + row * l.imageWidth;
}

int storeRow(DataAccess *image, const Layout &l, int64_t b, int64_t y, const uint8_t *row) {
    const int64_t element = elementOf(l, b, y);
    uint8_t *out;
    if (int code = writeRow(image, element, &out)) return code;
    const uint64_t bits = static_cast<uint64_t>(l.imageWidth);
    if (element % 8 == 0 && image->bitOrder == code::kMostSignificantFirst) {
        std::memcpy(out, row, bits / 8);
        if (bits % 8) {
            const uint8_t keep = static_cast<uint8_t>(0xFFu >> (bits % 8));
            out[bits / 8] = static_cast<uint8_t>((out[bits / 8] & keep) | (row[bits / 8] & ~keep));
        }
    } else {
        copyBits(out, static_cast<uint64_t>(element) % 8, image->bitOrder, row, 0, code::kMostSignificantFirst, bits);
    }
    return kOk;
}

}  // namespace

int decodeFax(Environment *env, DataObject *source, DataObject *destination) {
    if (int code = checkObject(env, source)) return code;
    if (int code = checkObject(env, destination)) return code;
    Layout l;
    if (int code = layoutOf(env, destination, source, &l)) return code;

    // Strips: consecutive runs of rows, each a stream of its own.
    const bool tiff = source->get32(Attr::fileFormat) == code::kFormatTIFF;
    const intptr_t strips = tiff ? formatWord(source, "stripsPerImage") : 0;
    int64_t rowsPerStrip = l.height * l.bands;
    std::vector<uint32_t> stripBytes;
    if (strips < 0) return fail(env, kNonPermissibleOption);
    if (strips > 0) {
        rowsPerStrip = formatWord(source, "rowsPerStrip");
        const FormatRecord *record = source->format.get();
        if (rowsPerStrip < 1 || record == nullptr || record->stripByteCounts.size() != static_cast<size_t>(strips)) {
            return fail(env, kNonPermissibleOption);
        }
        stripBytes = record->stripByteCounts;
    }

    CodecAccess io(env);
    if (int code = io.open(destination, AccessMode::Write, source, AccessMode::Read)) return code;
    const uint64_t size = static_cast<uint64_t>(std::max<intptr_t>(source->get(Attr::size), 0));
    std::vector<uint8_t> data;
    // The declared size must be there before anything is allocated for it.
    int code = kOk;
    if (size > io.coded->limit) {
        code = fail(env, kInsufficientSize);
    } else {
        try {
            data.resize(static_cast<size_t>(size));
        } catch (const std::bad_alloc &) {
            code = fail(env, kSystemError);
        }
    }
    if (code == kOk && size > 0) code = readBytes(io.coded, 0, data.data(), data.size());
    if (code == kOk && source->get32(Attr::bitOrder) == code::kLeastSignificantFirst) {
        fax::reverseBits(data.data(), data.size());
    }
    if (strips == 0) stripBytes.assign(1, static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX)));

    fax::Decoder decoder(fax::Coding::T6, 1);
    std::vector<uint8_t> row;
    if (code == kOk) {
        try {
            const uint64_t changes = std::min<uint64_t>(size * 8 + 2, UINT32_MAX);
            decoder = fax::Decoder(l.coding, static_cast<uint32_t>(l.width), static_cast<uint32_t>(changes));
            row.assign(static_cast<size_t>((std::max(l.width, l.imageWidth) + 7) / 8 + 8), 0);
        } catch (const std::bad_alloc &) {
            code = fail(env, kSystemError);
        }
    }
    const size_t rowBytes = static_cast<size_t>((l.width + 7) / 8);
    uint64_t stripStart = 0;
    size_t strip = 0;
    bool pageEnded = false, stopped = false;
    const int64_t rows = std::min(l.height, l.imageHeight);
    for (int64_t b = 0; code == kOk && b < l.bands; ++b) {
        if (b > 0 && strips == 0) {
            decoder.skipEndOfPage();
            decoder.restartPlane();
        }
        pageEnded = false;
        for (int64_t y = 0; code == kOk && y < l.height; ++y) {
            const int64_t overall = b * l.height + y;
            if (overall % rowsPerStrip == 0 && (strips > 0 || overall == 0)) {
                // The next strip, clipped to the bytes really there.
                const uint64_t length = strip < stripBytes.size() ? stripBytes[strip] : 0;
                const uint64_t from = std::min(stripStart, size), to = std::min(stripStart + length, size);
                decoder.start(std::span<const uint8_t>(data.data() + from, static_cast<size_t>(to - from)));
                stripStart += length;
                ++strip;
                pageEnded = false;
            }
            if (stopped || pageEnded) {
                std::memset(row.data(), 0, rowBytes);
            } else {
                switch (decoder.decodeRow(row.data())) {
                case fax::Decoder::Row::Done:
                case fax::Decoder::Row::Damaged: break;
                case fax::Decoder::Row::EndOfPage:
                    pageEnded = true;
                    std::memset(row.data(), 0, rowBytes);
                    break;
                case fax::Decoder::Row::Invalid: stopped = true; break;
                case fax::Decoder::Row::Truncated:
                    stopped = true;
                    std::memset(row.data(), 0, rowBytes);
                    break;
                }
            }
            if (y < rows) code = storeRow(io.image, l, b, y, row.data());
        }
    }
    if (code == kOk && stopped) code = fail(env, kSyntaxError);
    int closed = io.close();
    return code != kOk ? code : closed;
}

int encodeFax(Environment *env, DataObject *source, DataObject *destination) {
    if (int code = checkObject(env, source)) return code;
    if (int code = checkObject(env, destination)) return code;
    Layout l;
    if (int code = layoutOf(env, source, destination, &l)) return code;
    // The image side sets the size of what is coded.  Rows widened to whole
    // bytes keep their true width, which is the width a TIFF page declares.
    l.width = l.imageWidth;
    l.height = l.imageHeight;
    const intptr_t trueWidth = source->get(Attr::widthByteBoundary);
    if (envAttr(env, EnvAttr::byteBoundary) != 0 && trueWidth > 0 && trueWidth < l.width) l.width = trueWidth;
    const int32_t format = destination->get32(Attr::fileFormat);
    const bool t4 = l.coding == fax::Coding::T4OneD || l.coding == fax::Coding::T4TwoD;
    const bool fillBits = t4 && destination->get32(Attr::eolState) == 1;
    if (fillBits && format == code::kFormatSIA) return fail(env, kNonPermissibleOption);
    uint32_t k = 1;
    if (l.coding == fax::Coding::T4TwoD) {
        const int32_t given = destination->get32(Attr::k);
        if (given != 2 && given != 4) return fail(env, kNonPermissibleOption);
        k = static_cast<uint32_t>(given);
    }
    const bool tiff = format == code::kFormatTIFF;
    const intptr_t strips = tiff ? formatWord(destination, "stripsPerImage") : 0;
    if (strips < 0) return fail(env, kNonPermissibleOption);
    if (strips > 0 && (formatWord(destination, "rowsPerStrip") < 1 || destination->format == nullptr ||
                       destination->format->stripByteCounts.empty())) {
        return fail(env, kNonPermissibleOption);
    }

    CodecAccess io(env);
    if (int code = io.open(source, AccessMode::Read, destination, AccessMode::Write)) return code;
    const bool reversed = destination->get32(Attr::bitOrder) == code::kLeastSignificantFirst;
    CodedWriter out(io.coded, kChunk);
    int code = kOk;
    uint64_t total = 0;
    std::vector<uint8_t> pending, row;
    try {
        fax::Encoder encoder(l.coding, static_cast<uint32_t>(l.width), k, fillBits);
        row.assign(static_cast<size_t>((l.width + 7) / 8 + 8), 0);
        auto drain = [&]() -> int {
            pending.clear();
            encoder.take(&pending);
            if (reversed) fax::reverseBits(pending.data(), pending.size());
            total += pending.size();
            return pending.empty() ? kOk : out.put(pending.data(), pending.size());
        };
        for (int64_t b = 0; code == kOk && b < l.bands; ++b) {
            encoder.startPlane();
            for (int64_t y = 0; code == kOk && y < l.height; ++y) {
                const int64_t element = elementOf(l, b, y);
                const uint8_t *in;
                if ((code = readRow(io.image, element, &in)) != kOk) break;
                if (element % 8 == 0 && io.image->bitOrder == code::kMostSignificantFirst) {
                    encoder.encodeRow(in);
                } else {
                    copyBits(row.data(), 0, code::kMostSignificantFirst, in, static_cast<uint64_t>(element) % 8,
                             io.image->bitOrder, static_cast<uint64_t>(l.width));
                    encoder.encodeRow(row.data());
                }
                if (encoder.pendingBytes() >= kChunk) code = drain();
            }
            encoder.endPlane();
        }
        if (code == kOk) {
            encoder.finish();
            code = drain();
        }
    } catch (const std::bad_alloc &) {
        code = fail(env, kSystemError);
    }
    if (code == kOk) code = out.flush();
    if (code == kOk && total > INTPTR_MAX) code = fail(env, kExceedImplementation);
    if (code == kOk) code = setAttribute(env, destination, "size", static_cast<intptr_t>(total));
    if (code == kOk && strips >= 1) {
        // One strip holds the whole page.
        const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
        code = setAttribute(env, destination, "stripsPerImage", 1);
        if (code == kOk) code = setAttribute(env, destination, "rowsPerStrip", static_cast<intptr_t>(l.height));
        if (code == kOk) code = setAttribute(env, destination, "stripByteCounts", reinterpret_cast<intptr_t>(&count));
    }
    int closed = io.close();
    return code != kOk ? code : closed;
}

}  // namespace orvo
