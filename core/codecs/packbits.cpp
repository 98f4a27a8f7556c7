// PackBits (Apple's byte run-length coding, TIFF 6.0 section 9).
//
// A signed header byte h is followed by h + 1 literal bytes (h >= 0) or by
// one byte to repeat 1 - h times (h < 0); -128 ends the data.  Runs never
// cross coded rows.  A coded row is one image row of one band plane, or of
// all bands interleaved when the planar configuration is contiguous (248).
// Format 241 stores every data byte inverted (the headers are not).
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/codecs/codec_io.h"
#include "core/codecs/packbits.h"
#include "core/codecs/packbits_kernels.h"
#include "core/codecs/runlength.h"
#include "core/codecs/stored_pixels.h"
#include "core/data/byte_reader.h"
#include "core/data/cpu.h"
#include "core/data/codes.h"
#include "core/data/interleave.h"

namespace orvo {
namespace {

constexpr int32_t kContiguous = 248;
constexpr int32_t kSeparate = 249;
constexpr int32_t kFormatInvertedBilevel = 241;

struct Layout {
    int64_t width, height, bands;
    bool bits;          // one bit a sample
    bool nibbles;       // precision 4: two samples a byte in the stream
    bool interleaved;   // bands interleaved within a coded row
    bool invert;        // format 241
    bool dibOrder;      // rows bottom-up
    size_t rowBytes;    // bytes of one coded row
    // A TIFF page held reduced: its coded rows are stored pixels of
    // `storedSamples` samples of `sampleBits` bits, decoded to rowBytes.
    uint32_t storedSamples = 0, sampleBits = 0;
    bool bigEndian = false;
    size_t storedRowBytes = 0;
};

int layoutOf(Environment *env, DataObject *image, DataObject *coded, Layout *l) {
    const int32_t type = image->get32(Attr::dataType);
    const int32_t precision = image->get32(Attr::dataPrecision);
    if (type != coded->get32(Attr::dataType)) return fail(env, kMismatchDataType);
    if (!(type == code::kBoolean || (type == code::kNonnegativeInteger && (precision == 8 || precision == 4)))) {
        return fail(env, kMismatchDataType);
    }
    const int32_t format = coded->get32(Attr::fileFormat);
    if (format != 0 && format != code::kFormatTIFF && format != kFormatInvertedBilevel) {
        return fail(env, kNonPermissibleOption);
    }
    l->width = image->get(Attr::xDimension);
    l->height = image->get(Attr::yDimension);
    l->bands = image->get(Attr::bDimension);
    if (l->width < 1 || l->height < 1 || l->bands < 1) return fail(env, kOutOfRange);
    l->bits = type == code::kBoolean;
    l->nibbles = !l->bits && precision == 4;
    const int32_t planar = format == code::kFormatTIFF ? static_cast<int32_t>(formatWord(coded, "planarConfiguration"))
                                                       : kContiguous;
    l->interleaved = !l->bits && planar != kSeparate && l->bands > 1;
    l->invert = format == kFormatInvertedBilevel;
    l->dibOrder = image->get32(Attr::pixelInterpretation) == code::kDibRowOrder;
    const int64_t perPlane = l->bits ? (l->width + 7) / 8 : l->nibbles ? (l->width + 1) / 2 : l->width;
    l->rowBytes = static_cast<size_t>(perPlane * (l->interleaved ? l->bands : 1));
    if (format == code::kFormatTIFF) {
        const intptr_t samples = formatWord(coded, "storedSamplesPerPixel");
        const intptr_t bits = formatWord(coded, "storedBitsPerSample");
        if ((bits == 8 || bits == 16) && samples >= l->bands && samples <= 4 && !l->bits && !l->nibbles &&
            planar != kSeparate) {
            l->storedSamples = static_cast<uint32_t>(samples);
            l->sampleBits = static_cast<uint32_t>(bits);
            l->bigEndian = coded->get32(Attr::byteOrder) == code::kMostSignificantFirst;
            l->storedRowBytes = static_cast<size_t>(l->width) * l->storedSamples * (l->sampleBits / 8);
        }
    }
    return kOk;
}

// Calls visit(band or -1 for interleaved rows, image row) for every coded
// row in stream order.
template <class Visit>
int forEachCodedRow(const Layout &l, Visit &&visit) {
    const int64_t planes = l.interleaved ? 1 : l.bands;
    for (int64_t b = 0; b < planes; ++b) {
        for (int64_t y = 0; y < l.height; ++y) {
            const int64_t row = l.dibOrder ? l.height - 1 - y : y;
            if (int code = visit(l.interleaved ? -1 : b, row)) return code;
        }
    }
    return kOk;
}

// Moves one coded row from or to the image's rows.
bool inMemory(const DataAccess *image) {
    return image->repository == code::kApplicationAddressSpace || image->repository == code::kWorkSpace;
}

int storeRow(DataAccess *image, const Layout &l, int64_t band, int64_t row, const uint8_t *coded) {
    const int64_t plane = l.width * l.height;
    if (band < 0 && l.bands == 3 && !l.bits && !l.nibbles && inMemory(image)) {
        // Rows of memory repositories stay in place: split RGB in one pass.
        uint8_t *out[3];
        for (int64_t b = 0; b < 3; ++b) {
            if (int code = writeRow(image, b * plane + row * l.width, &out[b])) return code;
        }
        splitTriples(coded, static_cast<size_t>(l.width), out[0], out[1], out[2]);
        return kOk;
    }
    const int64_t first = band < 0 ? 0 : band, last = band < 0 ? l.bands : band + 1;
    for (int64_t b = first; b < last; ++b) {
        const int64_t element = b * plane + row * l.width;
        uint8_t *out;
        if (int code = writeRow(image, element, &out)) return code;
        if (l.bits) {
            copyBits(out, static_cast<uint64_t>(element) % 8, image->bitOrder, coded, 0, code::kMostSignificantFirst,
                     static_cast<uint64_t>(l.width));
        } else if (l.nibbles) {
            const uint8_t *src = coded + (band < 0 ? b * ((l.width + 1) / 2) : 0);
            for (int64_t i = 0; i < l.width; ++i) out[i] = (i & 1) ? (src[i / 2] & 15) : (src[i / 2] >> 4);
        } else if (band < 0) {
            for (int64_t i = 0; i < l.width; ++i) out[i] = coded[i * l.bands + b];
        } else {
            std::memcpy(out, coded, static_cast<size_t>(l.width));
        }
    }
    return kOk;
}

int loadRow(DataAccess *image, const Layout &l, int64_t band, int64_t row, uint8_t *coded) {
    const int64_t plane = l.width * l.height;
    const int64_t first = band < 0 ? 0 : band, last = band < 0 ? l.bands : band + 1;
    if (band < 0 && l.bands == 3 && !l.bits && !l.nibbles && inMemory(image)) {
        const uint8_t *in[3];
        for (int64_t b = 0; b < 3; ++b) {
            if (int code = readRow(image, b * plane + row * l.width, &in[b])) return code;
        }
        mergeTriples(in[0], in[1], in[2], static_cast<size_t>(l.width), coded);
        std::memset(coded + 3 * l.width, 0, l.rowBytes - static_cast<size_t>(3 * l.width));
        return kOk;
    }
    std::memset(coded, 0, l.rowBytes);
    for (int64_t b = first; b < last; ++b) {
        const int64_t element = b * plane + row * l.width;
        const uint8_t *in;
        if (int code = readRow(image, element, &in)) return code;
        if (l.bits) {
            copyBits(coded, 0, code::kMostSignificantFirst, in, static_cast<uint64_t>(element) % 8, image->bitOrder,
                     static_cast<uint64_t>(l.width));
        } else if (l.nibbles) {
            uint8_t *dst = coded + (band < 0 ? b * ((l.width + 1) / 2) : 0);
            for (int64_t i = 0; i < l.width; ++i) dst[i / 2] |= static_cast<uint8_t>((in[i] & 15) << ((i & 1) ? 0 : 4));
        } else if (band < 0) {
            for (int64_t i = 0; i < l.width; ++i) coded[i * l.bands + b] = in[i];
        } else {
            std::memcpy(coded, in, static_cast<size_t>(l.width));
        }
    }
    return kOk;
}

// The scalar reference: literal runs end where a byte equals the next.
struct ScalarLiterals {
    static size_t length(const uint8_t *p, size_t cap) { return packbits::literalTail(p, 1, cap); }
};

size_t codeRowScalar(const uint8_t *row, size_t n, uint8_t mask, uint8_t *out) {
    return packbits::codeRow<ScalarLiterals>(row, n, mask, out);
}

// The row coder for this process, chosen once: every variant gives the
// scalar coder's bytes.
packbits::RowCoder chooseRowCoder() {
    if (usableInstructionSets().sse2) {
        if (packbits::RowCoder coder = packbits::sse2RowCoder()) return coder;
    }
    return codeRowScalar;
}

}  // namespace

size_t packBitsRow(const uint8_t *row, size_t n, uint8_t mask, uint8_t *out) {
    static const packbits::RowCoder coder = chooseRowCoder();
    return coder(row, n, mask, out);
}

namespace {

constexpr size_t kPiece = size_t{1} << 20;  // output bytes gathered before `put`

// Decodes PackBits rows from `segments` and hands each one, its last byte
// cut to `keepLast`, to `emit`; rows from an end-of-data code on are zeros.
// *complete is false when the data ends before the last row.
template <class Emit>
int forEachUnpackedRow(std::span<const std::span<const uint8_t>> segments, size_t rowBytes, uint64_t rows,
                       uint8_t keepLast, Emit &&emit, bool *complete) {
    *complete = false;
    if (rowBytes == 0) return kOk;
    MemoryReader in{MemoryRuns(segments)};
    std::vector<uint8_t> row(rowBytes);
    bool ended = false;
    for (uint64_t y = 0; y < rows; ++y) {
        if (!ended) {
            const UnpackedRow got = unpackBitsRow(in, row.data(), rowBytes, false);
            if (got == UnpackedRow::Short) return kOk;
            if (got == UnpackedRow::End) {
                ended = true;
                std::memset(row.data(), 0, rowBytes);
            }
            row[rowBytes - 1] &= keepLast;
        }
        if (int code = emit(row.data(), y + 1 == rows)) return code;
    }
    *complete = true;
    return kOk;
}

// Gathers coded rows and passes them to `put` a piece at a time.
class CodedPieces {
public:
    CodedPieces(size_t rowBytes, const std::function<int(const uint8_t *, size_t)> &put) : put_(put) {
        coded_.reserve(kPiece + 2 * rowBytes + 2);
    }
    int add(const uint8_t *row, size_t rowBytes, bool last) {
        const size_t at = coded_.size();
        coded_.resize(at + 2 * rowBytes + 2);
        coded_.resize(at + packBitsRow(row, rowBytes, 0, coded_.data() + at));
        if (coded_.size() < kPiece && !last) return kOk;
        int code = put_(coded_.data(), coded_.size());
        coded_.clear();
        return code;
    }

private:
    const std::function<int(const uint8_t *, size_t)> &put_;
    std::vector<uint8_t> coded_;
};

// PackBits rows decoded and coded again, row by row.
int recodePackBits(std::span<const std::span<const uint8_t>> segments, size_t rowBytes, uint64_t rows,
                   uint8_t keepLast, const std::function<int(const uint8_t *, size_t)> &put, bool *complete) {
    CodedPieces pieces(rowBytes, put);
    return forEachUnpackedRow(
        segments, rowBytes, rows, keepLast,
        [&](const uint8_t *row, bool last) { return pieces.add(row, rowBytes, last); }, complete);
}

// Rows gathered from `rowAt`, coded as they are but for `keepLast`.
int packPackBitsRows(const std::function<const uint8_t *(uint64_t)> &rowAt, size_t rowBytes, uint64_t rows,
                     uint8_t keepLast, const std::function<int(const uint8_t *, size_t)> &put) {
    if (rowBytes == 0) return kOk;
    CodedPieces pieces(rowBytes, put);
    std::vector<uint8_t> masked(rowBytes);
    for (uint64_t y = 0; y < rows; ++y) {
        const uint8_t *row = rowAt(y);
        if (keepLast != 0xFF) {
            std::memcpy(masked.data(), row, rowBytes);
            masked[rowBytes - 1] &= keepLast;
            row = masked.data();
        }
        if (int code = pieces.add(row, rowBytes, y + 1 == rows)) return code;
    }
    return kOk;
}

}  // namespace

int codePackBitsRows(const RowsInMemory &in, size_t rowBytes, uint64_t rows, uint8_t keepLast,
                     const std::function<int(const uint8_t *, size_t)> &put, bool *complete) {
    if (in.packBits) return recodePackBits(in.codedSegments, rowBytes, rows, keepLast, put, complete);
    *complete = true;
    return packPackBitsRows(in.rowAt, rowBytes, rows, keepLast, put);
}

int unpackPackBitsRows(std::span<const std::span<const uint8_t>> segments, size_t rowBytes, uint64_t rows,
                       uint8_t keepLast, const std::function<int(const uint8_t *, size_t)> &put, bool *complete) {
    std::vector<uint8_t> piece;
    piece.reserve(std::max(kPiece, rowBytes));
    return forEachUnpackedRow(
        segments, rowBytes, rows, keepLast,
        [&](const uint8_t *row, bool last) -> int {
            piece.insert(piece.end(), row, row + rowBytes);
            if (piece.size() + rowBytes <= kPiece && !last) return kOk;
            int code = put(piece.data(), piece.size());
            piece.clear();
            return code;
        },
        complete);
}

int decodePackBits(Environment *env, DataObject *source, DataObject *destination) {
    if (int code = checkObject(env, source)) return code;
    if (int code = checkObject(env, destination)) return code;
    Layout l;
    if (int code = layoutOf(env, destination, source, &l)) return code;
    CodecAccess io(env);
    if (int code = io.open(destination, AccessMode::Write, source, AccessMode::Read)) return code;
    CodedReader in(io.coded, static_cast<uint64_t>(std::max<intptr_t>(source->get(Attr::size), 0)));
    const bool reduced = l.storedRowBytes != 0;
    std::vector<uint8_t> row(reduced ? l.storedRowBytes : l.rowBytes), held(reduced ? l.rowBytes : 0);
    bool ended = false;
    int code = forEachCodedRow(l, [&](int64_t band, int64_t y) -> int {
        if (ended) return kOk;
        switch (unpackBitsRow(in, row.data(), row.size(), l.invert)) {
        case UnpackedRow::Complete: break;
        case UnpackedRow::End:
            ended = true;  // end of data: this row and the rest keep their contents
            return kOk;
        case UnpackedRow::Short: return in.error() != kOk ? in.error() : fail(env, kSyntaxError);
        }
        if (reduced) {
            reduceStoredPixels(row.data(), static_cast<uint64_t>(l.width), l.storedSamples, l.sampleBits, l.bigEndian,
                               static_cast<uint32_t>(l.bands), held.data());
            return storeRow(io.image, l, band, y, held.data());
        }
        return storeRow(io.image, l, band, y, row.data());
    });
    int closed = io.close();
    return code != kOk ? code : closed;
}

int encodePackBits(Environment *env, DataObject *source, DataObject *destination) {
    if (int code = checkObject(env, source)) return code;
    if (int code = checkObject(env, destination)) return code;
    Layout l;
    if (int code = layoutOf(env, source, destination, &l)) return code;
    CodecAccess io(env);
    if (int code = io.open(source, AccessMode::Read, destination, AccessMode::Write)) return code;
    CodedWriter out(io.coded);
    std::vector<uint8_t> row(l.rowBytes), coded;
    const bool strips = destination->get32(Attr::fileFormat) == code::kFormatTIFF && !l.interleaved && !l.bits &&
                        l.bands > 1;
    std::vector<uint32_t> stripBytes;
    uint64_t planeStart = 0;
    int64_t rowsDone = 0;
    const uint8_t mask = l.invert ? 0xFF : 0x00;  // data bytes only, never headers
    // No input byte codes to more than two output bytes (a one-byte literal
    // between runs costs a header and the byte).
    coded.resize(2 * l.rowBytes + 2);
    int code = forEachCodedRow(l, [&](int64_t band, int64_t y) -> int {
        if (int c = loadRow(io.image, l, band, y, row.data())) return c;
        const size_t n = packBitsRow(row.data(), l.rowBytes, mask, coded.data());
        if (int c = out.put(coded.data(), n)) return c;
        if (strips && ++rowsDone % l.height == 0) {
            stripBytes.push_back(static_cast<uint32_t>(out.written() - planeStart));
            planeStart = out.written();
        }
        return kOk;
    });
    if (code == kOk) code = out.flush();
    if (code == kOk) code = setAttribute(env, destination, "size", static_cast<intptr_t>(out.written()));
    if (code == kOk && strips) {
        code = setAttribute(env, destination, "stripsPerImage", static_cast<intptr_t>(stripBytes.size()));
        if (code == kOk) code = setAttribute(env, destination, "stripByteCounts", reinterpret_cast<intptr_t>(stripBytes.data()));
    }
    int closed = io.close();
    return code != kOk ? code : closed;
}

}  // namespace orvo
