// PNG files read as bands of rows (rows_coders.h), non-interlaced only.
// The reader parses the file's header as the whole-picture reader does
// (header only: every chunk's order, length and CRC but the image data's),
// prepares it for a bitmap the same way, and takes the information header
// and colour table of the packed bitmap from that parse.  It then feeds the
// IDAT chunks, in file order, to zlib's streaming inflate with positioned
// reads, checking each chunk's CRC as its last byte is read (PNG
// specification, second edition, sections 5.3 and 10), and undoes the row
// filters (section 9) keeping only the row above.  Each row becomes a
// bitmap row as the whole read makes it: 16-bit samples keep their high
// byte, alpha is dropped and colour pixels turn to blue, green, red.  The stream's end is
// read as the whole read reads it, so its checksum counts, and the IDAT
// chunks after the last row still have their CRCs checked.  Interlaced
// files, and files of 2- and 4-bit grey levels or indices (whose bitmaps
// are 4-bit, which rows do not carry), are left to the whole-picture calls
// (-100).
#include <algorithm>
#include <cstring>
#include <new>

#include <zlib.h>

#include "core/api/rows_coders.h"
#include "core/codecs/compression.h"
#include "core/codecs/png_colour_types.h"
#include "core/codecs/png_rows.h"
#include "core/data/byte_order.h"
#include "core/data/codes.h"
#include "core/data/environment.h"
#include "core/data/packed_bitmap.h"
#include "core/formats/png.h"
#include "core/pipeline/dispatch.h"
#include "core/pipeline/packed_bitmaps.h"
#include "platform/file.h"

namespace orvo {

namespace {

constexpr uint32_t kIdat = uint32_t('I') << 24 | uint32_t('D') << 16 | uint32_t('A') << 8 | uint32_t('T');
constexpr uint32_t kIend = uint32_t('I') << 24 | uint32_t('E') << 16 | uint32_t('N') << 8 | uint32_t('D');

}  // namespace

struct PngRowSource {
    platform::File file;
    Environment *env = nullptr;
    uint64_t fileSize = 0;
    uint32_t width = 0, height = 0;
    uint32_t depth = 0, channels = 0;  // of the file's samples
    size_t rowBytes = 0, bpp = 1;      // of a file row, without its filter byte
    uint32_t next = 0;                 // the next row
    // The IDAT chunk being read: its data from `chunkAt`, `left` bytes to go.
    uint64_t chunkAt = 0, chunkEnd = 0;
    uint32_t left = 0;
    uLong crc = 0;
    bool dataEnded = false;            // no IDAT chunk follows
    std::vector<uint8_t> piece, previous, current;
    z_stream stream{};
    bool streamOpen = false, streamEnded = false;
    ~PngRowSource() {
        if (streamOpen) inflateEnd(&stream);
        if (env != nullptr) closeEnvironment(env);
    }
};

void PngRowsDeleter::operator()(PngRowSource *source) const { delete source; }

bool startsPng(const uint8_t *head, uint64_t size) {
    return size >= sizeof kPngSignature && std::memcmp(head, kPngSignature, sizeof kPngSignature) == 0;
}

namespace {

// Reads the chunk header at `at` of a file the header parse walked whole.
bool chunkHeader(PngRowSource &s, uint64_t at, uint32_t *length, uint32_t *type) {
    uint8_t head[8];
    if (at > s.fileSize || s.fileSize - at < 12) return false;
    if (s.file.readAt(at, head, sizeof head) != static_cast<int64_t>(sizeof head)) return false;
    *length = be32At(head);
    *type = be32At(head + 4);
    return uint64_t{*length} <= s.fileSize - at - 12;
}

// Starts the IDAT chunk at `at`, or ends the data when another chunk is there.
int startChunk(PngRowSource &s, uint64_t at) {
    uint32_t length, type;
    if (!chunkHeader(s, at, &length, &type)) return kInsufficientSize;
    if (type != kIdat) {
        s.dataEnded = true;
        return kOk;
    }
    static constexpr uint8_t kType[4] = {'I', 'D', 'A', 'T'};
    s.crc = crc32(0L, kType, 4);
    s.chunkAt = at + 8;
    s.left = length;
    s.chunkEnd = at + 8 + length;
    return kOk;
}

// The next piece of image data (n 0: the data ended), the CRC of each chunk
// checked once its data is all read.
int nextPiece(PngRowSource &s, const uint8_t **bytes, size_t *n) {
    *n = 0;
    while (!s.dataEnded && s.left == 0) {
        uint8_t stored[4];
        if (s.file.readAt(s.chunkEnd, stored, 4) != 4) return kInsufficientSize;
        if (be32At(stored) != s.crc) return kSyntaxError;
        if (int code = startChunk(s, s.chunkEnd + 4)) return code;
    }
    if (s.dataEnded) return kOk;
    const size_t count = std::min<size_t>(s.piece.size(), s.left);
    if (s.file.readAt(s.chunkAt, s.piece.data(), count) != static_cast<int64_t>(count)) return kInsufficientSize;
    s.crc = crc32(s.crc, s.piece.data(), static_cast<uInt>(count));
    s.chunkAt += count;
    s.left -= static_cast<uint32_t>(count);
    *bytes = s.piece.data();
    *n = count;
    return kOk;
}

// Fills `count` bytes of `out` from the stream: a stream or data that ends
// first, or a corrupt stream, is a syntax error.
int inflateInto(PngRowSource &s, uint8_t *out, size_t count) {
    s.stream.next_out = out;
    s.stream.avail_out = static_cast<uInt>(count);
    while (s.stream.avail_out > 0) {
        if (s.streamEnded) return kSyntaxError;
        if (s.stream.avail_in == 0) {
            const uint8_t *bytes = nullptr;
            size_t n = 0;
            if (int code = nextPiece(s, &bytes, &n)) return code;
            if (n == 0) return kSyntaxError;
            s.stream.next_in = const_cast<Bytef *>(bytes);
            s.stream.avail_in = static_cast<uInt>(n);
        }
        const int r = inflate(&s.stream, Z_NO_FLUSH);
        if (r == Z_STREAM_END) {
            s.streamEnded = true;
        } else if (r == Z_MEM_ERROR) {
            return kSystemError;
        } else if (r != Z_OK && !(r == Z_BUF_ERROR && s.stream.avail_in == 0)) {
            return kSyntaxError;
        }
    }
    return kOk;
}

// After the last row: the stream read on to its end (its checksum counts;
// at most 64 KiB of output past the image, and data cut after the last row
// keeps the rows), then the CRCs of the IDAT chunks still unread.
int finishData(PngRowSource &s) {
    constexpr size_t kMaxTrailing = size_t(1) << 16;
    uint8_t scratch[4096];
    size_t trailing = 0;
    while (!s.streamEnded && trailing < kMaxTrailing) {
        if (s.stream.avail_in == 0) {
            const uint8_t *bytes = nullptr;
            size_t n = 0;
            if (int code = nextPiece(s, &bytes, &n)) return code;
            if (n == 0) break;
            s.stream.next_in = const_cast<Bytef *>(bytes);
            s.stream.avail_in = static_cast<uInt>(n);
        }
        s.stream.next_out = scratch;
        s.stream.avail_out = sizeof scratch;
        const int r = inflate(&s.stream, Z_NO_FLUSH);
        trailing += sizeof scratch - s.stream.avail_out;
        if (r == Z_STREAM_END) s.streamEnded = true;
        else if (r == Z_MEM_ERROR) return kSystemError;
        else if (r != Z_OK && !(r == Z_BUF_ERROR && s.stream.avail_in == 0)) return kSyntaxError;
    }
    for (;;) {
        const uint8_t *bytes = nullptr;
        size_t n = 0;
        if (int code = nextPiece(s, &bytes, &n)) return code;
        if (n == 0) return kOk;
    }
}

// One unfiltered file row as a bitmap row.
void toBitmapRow(const PngRowSource &s, const uint8_t *row, uint8_t *to) {
    const uint32_t width = s.width;
    if (s.depth == 16) {
        // Big-endian samples: the high byte first.
        if (s.channels >= 3) {
            const size_t step = 2 * size_t{s.channels};
            for (uint32_t x = 0; x < width; ++x) {
                to[3 * x] = row[x * step + 4];
                to[3 * x + 1] = row[x * step + 2];
                to[3 * x + 2] = row[x * step];
            }
        } else {
            const size_t step = 2 * size_t{s.channels};
            for (uint32_t x = 0; x < width; ++x) to[x] = row[x * step];
        }
    } else if (s.channels >= 3) {
        const size_t step = s.channels;
        for (uint32_t x = 0; x < width; ++x) {
            to[3 * x] = row[x * step + 2];
            to[3 * x + 1] = row[x * step + 1];
            to[3 * x + 2] = row[x * step];
        }
    } else if (s.channels == 2) {
        for (uint32_t x = 0; x < width; ++x) to[x] = row[2 * x];
    } else {
        std::memcpy(to, row, s.rowBytes);
    }
}

}  // namespace

int openPngRows(const char *fileName, CmiRowsInfo *info, std::unique_ptr<PngRowSource, PngRowsDeleter> *out) {
    auto s = std::unique_ptr<PngRowSource, PngRowsDeleter>(new (std::nothrow) PngRowSource);
    if (!s) return kSystemError;
    if (!s->file.open(fileName, platform::FileMode::Read)) return kFileOpenFailure;
    const int64_t fileSize = s->file.size();
    if (fileSize < 0) return kSystemError;
    s->fileSize = static_cast<uint64_t>(fileSize);
    s->env = openEnvironment();
    if (s->env == nullptr) return kSystemError;
    Environment *env = s->env;
    // The header as the whole read parses and prepares it: its statuses,
    // its shape.
    const CmiAttribute lutList[] = {{"bDimension", 3}};
    DataObject *lut = createObject(env, nullptr, ObjectClass::LookupTable, nullptr, lutList);
    if (lut == nullptr) return lastError(env);
    const CmiAttribute shapeList[] = {{"repository", code::kWorkSpace}, {"lut", reinterpret_cast<intptr_t>(lut)}};
    DataObject *shape = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, shapeList);
    if (shape == nullptr) return lastError(env);
    if (int code = parseImage(env, fileName, shape, code::kFormatPNG, code::kParseHeaderOnly, {})) return code;
    if (formatWord(shape, "interlacedImage") == 1) return kRefusedArgument;
    if (int code = preparePngForBitmap(env, shape)) return code;
    uint64_t bytes;
    uint32_t depth;
    if (!dibBlockSize(shape, &bytes, &depth)) return kNonPermissibleOption;
    const uint64_t width = static_cast<uint64_t>(shape->get(Attr::xDimension));
    const uint64_t height = static_cast<uint64_t>(shape->get(Attr::yDimension));
    const uint64_t stride = packedRowStride(depth, width);
    if (exceedsPixelLimit(width, height)) return kPixelLimit;
    const uint64_t declared = static_cast<uint64_t>(std::max<intptr_t>(shape->get(Attr::size), 0));
    if (!plausibleExpansion(code::kDeflate, declared, stride * height)) return kSemanticError;

    const intptr_t colourType = formatWord(shape, "colourType");
    s->depth = static_cast<uint32_t>(formatWord(shape, "bitDepth"));
    s->channels = colourType == pngcode::kRGBA ? 4 : colourType == pngcode::kRGB ? 3
                : colourType == pngcode::kGreyAlpha ? 2 : 1;
    const uint32_t heldDepth = s->depth == 16 ? 8 : s->depth;
    if ((heldDepth != 1 && heldDepth != 8) || depth != (s->channels >= 3 ? 24u : heldDepth) || width > UINT32_MAX ||
        height > UINT32_MAX) {
        return kRefusedArgument;
    }
    s->width = static_cast<uint32_t>(width);
    s->height = static_cast<uint32_t>(height);
    const uint32_t bits = s->depth * s->channels;
    if (!png::packedRowBytes(width, bits, &s->rowBytes) || s->rowBytes > png::kMaxRowBytes) return kRefusedArgument;
    s->bpp = std::max<size_t>(1, bits / 8);

    // The image data: the IDAT chunks that follow the first one directly,
    // which must be all of them, as the whole read copies them.
    uint64_t at = sizeof kPngSignature, firstData = 0, runTotal = 0, total = 0;
    bool inRun = false, runOver = false;
    for (;;) {
        uint32_t length, type;
        if (!chunkHeader(*s, at, &length, &type)) return kInsufficientSize;
        if (type == kIdat) {
            if (firstData == 0) {
                firstData = at;
                inRun = true;
            }
            if (inRun && !runOver) runTotal += length;
            total += length;
        } else if (inRun) {
            runOver = true;
        }
        if (type == kIend) break;
        at += 12 + uint64_t{length};
    }
    if (firstData == 0 || runTotal != total) return kSyntaxError;

    // The information header and colour table of the whole read's bitmap.
    const uint64_t headerBytes = bytes - stride * height;
    if (headerBytes < 40 || headerBytes > 40 + 4 * 256) return kRefusedArgument;
    uint8_t header[40 + 4 * 256] = {};
    const CmiAttribute where[] = {{"applicationAddressSpace", reinterpret_cast<intptr_t>(header)},
                                  {"size", static_cast<intptr_t>(headerBytes)}};
    shape->put(Attr::compression, code::kNoCompression);
    if (int code = generateImage(env, shape, nullptr, code::kFormatDIBHeader, where)) return code;
    CmiRowsInfo made{};
    made.width = static_cast<int32_t>(width);
    made.height = static_cast<int32_t>(height);
    made.bitCount = static_cast<int32_t>(depth);
    made.rowBytes = static_cast<int32_t>(stride);
    made.bottomUp = 0;
    made.format = CMI_FORMAT_PNG;
    std::memcpy(&made.imageSize, header + 20, 4);
    std::memcpy(&made.xPixelsPerMetre, header + 24, 4);
    std::memcpy(&made.yPixelsPerMetre, header + 28, 4);
    std::memcpy(&made.coloursUsed, header + 32, 4);
    std::memcpy(&made.coloursImportant, header + 36, 4);
    made.colours = static_cast<int32_t>((headerBytes - 40) / 4);
    std::memcpy(made.palette, header + 40, static_cast<size_t>(headerBytes - 40));

    try {
        s->piece.resize(64 * 1024);
        s->previous.assign(s->rowBytes, 0);
        s->current.assign(s->rowBytes + 1, 0);
    } catch (const std::bad_alloc &) {
        return kSystemError;
    }
    if (int code = startChunk(*s, firstData)) return code;
    const int r = inflateInit(&s->stream);
    if (r != Z_OK) return kSystemError;
    s->streamOpen = true;
    *info = made;
    *out = std::move(s);
    return kOk;
}

int readPngRows(PngRowSource &s, uint8_t *rows, int32_t count, int64_t stride, int32_t *got) {
    *got = 0;
    for (int32_t k = 0; k < count && s.next < s.height; ++k) {
        if (int code = inflateInto(s, s.current.data(), s.rowBytes + 1)) {
            *got = 0;
            return code;
        }
        if (!png::unfilterRow(s.current[0], s.current.data() + 1, s.previous.data(), s.rowBytes, s.bpp)) {
            *got = 0;
            return kSyntaxError;
        }
        uint8_t *to = rows + k * stride;
        std::memset(to, 0, static_cast<size_t>(stride));
        toBitmapRow(s, s.current.data() + 1, to);
        std::memcpy(s.previous.data(), s.current.data() + 1, s.rowBytes);
        ++s.next;
        if (s.next == s.height) {
            if (int code = finishData(s)) {
                *got = 0;
                return code;
            }
        }
        ++*got;
    }
    return kOk;
}

}  // namespace orvo
