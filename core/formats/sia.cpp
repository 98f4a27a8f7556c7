// SIA files (read only): a fixed header, then segments holding a picture
// description as binary-encoded command words (ISO/IEC 8632-3, CGM), one of
// which, a generalized drawing primitive in long form, carries a bilevel
// raster, plain or coded with T.4 or T.6 (decoded by the fax codec).
//
// All numbers are big-endian 16-bit words.  The header is 804 bytes after
// the signature F0 F3 and 1060 after F0 F4.  A segmented body is cut into
// segments of a counted number of bytes; between two segments lie 2 bytes
// and the next count.  The reader walks the commands through a stream that
// steps over these boundaries wherever they fall, so the raster may span
// segments as it spans its own partitions.  It records where the raster's
// bytes lie and copies them only when samples are asked for.  Every offset
// is checked against the file's length; the walk ends at the end-metafile
// command and never loops, since every command consumes at least its word.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "core/data/byte_order.h"
#include "core/data/access.h"
#include "core/data/codes.h"
#include "core/formats/reader_skeleton.h"
#include "core/formats/sia.h"

namespace orvo {
namespace {

struct Piece {
    uint64_t offset, length;
};

struct SiaPicture {
    int32_t compression = -1;  // -1 until the raster is found
    int32_t k = 0;
    int32_t width = 0, height = 0;
    int32_t unit = 0, xResolution = 0, yResolution = 0;
    int32_t vdc[4] = {};
    std::vector<Piece> raster;
    uint64_t rasterBytes = 0;
};

// The command stream: bytes of the body, with segment boundaries skipped.
class CommandStream {
public:
    CommandStream(DataAccess *in, uint64_t size) : in_(in), size_(size) {}

    int raw(uint64_t count, uint8_t *out) {
        if (count > size_ || at_ > size_ - count) return kSyntaxError;
        if (out != nullptr) {
            if (int code = readBytes(in_, at_, out, static_cast<size_t>(count))) return code;
        }
        at_ += count;
        return kOk;
    }
    int rawWord(uint16_t *word) {
        uint8_t b[2];
        if (int code = raw(2, b)) return code;
        *word = be16At(b);
        return kOk;
    }
    void seek(uint64_t at) { at_ = at; }
    void startSegments(bool segmented, uint16_t firstCount) {
        segmented_ = segmented;
        left_ = firstCount;
    }

    // `count` bytes of the body: into `out` when given, else recorded in
    // `pieces` when given, else skipped.
    int take(uint64_t count, uint8_t *out, std::vector<Piece> *pieces = nullptr) {
        while (count > 0) {
            if (segmented_ && left_ == 0) {
                // Two bytes, then the count of the next segment.
                uint16_t next;
                if (int code = raw(2, nullptr)) return code;
                if (int code = rawWord(&next)) return code;
                if (next == 0) return kSyntaxError;
                left_ = next;
            }
            const uint64_t n = segmented_ ? std::min<uint64_t>(count, left_) : count;
            const uint64_t from = at_;
            if (int code = raw(n, out)) return code;
            if (pieces != nullptr && out == nullptr) pieces->push_back({from, n});
            if (out != nullptr) out += n;
            if (segmented_) left_ -= n;
            count -= n;
        }
        return kOk;
    }
    int word(uint16_t *w) {
        uint8_t b[2];
        if (int code = take(2, b)) return code;
        *w = be16At(b);
        return kOk;
    }

private:
    DataAccess *in_;
    uint64_t size_;
    uint64_t at_ = 0;
    bool segmented_ = false;
    uint64_t left_ = 0;
};

struct Resolution {
    uint8_t code;
    int32_t x, y, unit;
};

constexpr int32_t kPerInch = 106;
constexpr int32_t kPerMetre = 145;

constexpr Resolution kResolutions[] = {
    {177, 480, 480, kPerInch},    {179, 400, 400, kPerInch},    {192, 160, 160, kPerInch},
    {193, 240, 240, kPerInch},    {194, 180, 180, kPerInch},    {195, 200, 200, kPerInch},
    {196, 300, 300, kPerInch},    {208, 80, 80, kPerInch},      {209, 120, 120, kPerInch},
    {240, 8000, 3850, kPerMetre}, {241, 8000, 7700, kPerMetre}, {242, 6000, 3850, kPerMetre},
    {243, 6000, 5780, kPerMetre},
};

// The raster command after its word: partitions, descriptor, data.
int readRaster(CommandStream &s, SiaPicture *p) {
    uint16_t partition;
    if (int code = s.word(&partition)) return code;
    bool more = (partition & 0x8000) != 0;
    uint64_t length = partition & 0x7FFF;
    constexpr uint64_t kPreamble = 16, kDescriptor = 8;
    if (length < kPreamble + kDescriptor) return kSyntaxError;
    std::array<uint8_t, kDescriptor> d;
    if (int code = s.take(kPreamble, nullptr)) return code;
    if (int code = s.take(kDescriptor, d.data())) return code;
    if (d[0] != 0xF0 || d[1] != 0x07) return kSyntaxError;
    SiaPicture found;
    switch (d[2]) {
    case 242: found.compression = code::kFaxT4OneD; break;
    case 243:
        found.compression = code::kFaxT4TwoD;
        found.k = 2;
        break;
    case 244:
        found.compression = code::kFaxT4TwoD;
        found.k = 4;
        break;
    case 245: found.compression = code::kFaxT6; break;
    case 249: found.compression = code::kNoCompression; break;
    default: return kSyntaxError;
    }
    const Resolution *resolution = nullptr;
    for (const Resolution &r : kResolutions) {
        if (r.code == d[3]) resolution = &r;
    }
    if (resolution == nullptr) return kSyntaxError;
    found.unit = resolution->unit;
    found.xResolution = resolution->x;
    found.yResolution = resolution->y;
    found.width = be16At(d.data() + 4);
    found.height = be16At(d.data() + 6);
    if (found.width < 1 || found.height < 1) return kSyntaxError;
    length -= kPreamble + kDescriptor;
    for (;;) {
        if (int code = s.take(length, nullptr, &found.raster)) return code;
        found.rasterBytes += length;
        if (!more) break;
        if (int code = s.word(&partition)) return code;
        more = (partition & 0x8000) != 0;
        length = partition & 0x7FFF;
    }
    std::memcpy(found.vdc, p->vdc, sizeof found.vdc);
    *p = std::move(found);
    return kOk;
}

int parseSia(DataAccess *in, SiaPicture *p) {
    CommandStream s(in, in->limit);
    uint8_t signature[3];
    if (int code = s.raw(3, signature)) return code;
    if (signature[0] != 0xF0 || (signature[1] != 0xF3 && signature[1] != 0xF4) || signature[2] != '#') {
        return kSyntaxError;
    }
    s.seek(signature[1] == 0xF3 ? 804 : 1060);
    uint16_t word, length;
    if (int code = s.rawWord(&word)) return code;
    if (word != 0xF500) return kSyntaxError;
    if (int code = s.rawWord(&length)) return code;
    if (int code = s.raw(length, nullptr)) return code;
    if (int code = s.rawWord(&word)) return code;
    const bool segmented = word == 0xF501;
    if (segmented) {
        if (int code = s.raw(4, nullptr)) return code;
    }
    if (int code = s.rawWord(&length)) return code;
    s.startSegments(segmented, length);
    int32_t vdc[4] = {};
    for (;;) {
        uint16_t command;
        if (int code = s.word(&command)) return code;
        switch (command) {
        case 0x0020:  // begin metafile
        case 0x0060:  // begin picture
        case 0x0080:  // begin picture body
        case 0x00A0:  // end picture
            break;
        case 0x0040:  // end metafile
            if (p->compression < 0) return kSyntaxError;  // no raster
            return kOk;
        case 0x1022:  // metafile version
            if (int code = s.take(2, nullptr)) return code;
            break;
        case 0x20C8:  // VDC extent: two corners
            for (int32_t &v : vdc) {
                uint16_t w;
                if (int code = s.word(&w)) return code;
                v = static_cast<int16_t>(w);
            }
            std::memcpy(p->vdc, vdc, sizeof vdc);
            break;
        case 0x20E4:  // background colour
            if (int code = s.take(4, nullptr)) return code;
            break;
        case 0x6026:  // escape
            if (int code = s.take(6, nullptr)) return code;
            break;
        case 0x415F:  // generalized drawing primitive, long form: the raster
            if (int code = readRaster(s, p)) return code;
            break;
        default: {
            if ((command >> 8) != 0x54) return kSyntaxError;
            // Class 5 attributes, skipped by their length (31: long form).
            uint16_t count = command & 31;
            if (count == 31) {
                if (int code = s.word(&count)) return code;
            }
            if (int code = s.take(count, nullptr)) return code;
        }
        }
    }
}

int readHeaderPart(Environment *env, const SiaPicture &p, DataObject *dest) {
    std::vector<CmiAttribute> list = {
        {"xDimension", p.width},
        {"yDimension", p.height},
        {"zDimension", 1},
        {"tDimension", 1},
        {"bDimension", 1},
        {"dataType", code::kBoolean},
        {"dataPrecision", 1},
        {"bitOrder", code::kMostSignificantFirst},
        {"compression", p.compression},
        {"eolState", 0},
        {"size", p.compression == code::kNoCompression ? 0 : static_cast<intptr_t>(p.rasterBytes)},
    };
    if (p.compression == code::kFaxT4TwoD) list.push_back({"k", p.k});
    if (int code = setAttributes(env, dest, list)) return code;
    if (dest->format && dest->format->format == code::kFormatSIA) {
        const CmiAttribute record[] = {
            {"resolutionUnit", p.unit}, {"xResolution", p.xResolution}, {"yResolution", p.yResolution},
            {"xVDC1stCorner", p.vdc[0]}, {"yVDC1stCorner", p.vdc[1]}, {"xVDC2ndCorner", p.vdc[2]},
            {"yVDC2ndCorner", p.vdc[3]},
        };
        if (int code = setAttributes(env, dest, record)) return code;
    }
    return kOk;
}

int readSamplesPart(Environment *env, DataAccess *in, const SiaPicture &p, DataObject *dest) {
    if (dest->get32(Attr::dataType) != code::kBoolean) return fail(env, kMismatchDataType);
    DataAccess *out;
    const bool plain = p.compression == code::kNoCompression;  // rows, else a byte stream
    if (int code = openAccess(env, dest, AccessMode::Write, plain ? 1 : 0, {}, &out)) return code;
    int code = kOk;
    std::vector<uint8_t> block;
    if (!plain) {
        // The coded bytes, in order, for the fax decoder.
        uint64_t written = 0;
        for (const Piece &piece : p.raster) {
            block.resize(static_cast<size_t>(piece.length));
            if ((code = readBytes(in, piece.offset, block.data(), block.size())) != kOk) break;
            if ((code = writeBytes(out, written, block.data(), block.size())) != kOk) break;
            written += piece.length;
        }
    } else {
        // Plain rows of (width + 7) / 8 bytes, into the rows the destination covers.
        const uint64_t rowBytes = (uint64_t(p.width) + 7) / 8;
        if (p.rasterBytes < rowBytes * uint64_t(p.height)) {
            code = fail(env, kSyntaxError);
        } else {
            block.resize(static_cast<size_t>(rowBytes * p.height));
            uint64_t at = 0;
            for (const Piece &piece : p.raster) {
                const uint64_t n = std::min<uint64_t>(piece.length, block.size() - at);
                if (n == 0) break;
                if ((code = readBytes(in, piece.offset, block.data() + at, static_cast<size_t>(n))) != kOk) break;
                at += n;
            }
            const int64_t dx = dest->get(Attr::xDimension), dy = dest->get(Attr::yDimension);
            const uint64_t bits = static_cast<uint64_t>(std::min<int64_t>(p.width, dx));
            for (int64_t y = 0; code == kOk && y < std::min<int64_t>(p.height, dy); ++y) {
                uint8_t *row;
                if ((code = writeRow(out, y * dx, &row)) != kOk) break;
                copyBits(row, static_cast<uint64_t>(y * dx) % 8, out->bitOrder, block.data() + y * rowBytes, 0,
                         code::kMostSignificantFirst, bits);
            }
        }
    }
    int closed = closeAccess(env, out);
    return code != kOk ? code : closed;
}

}  // namespace

int readSia(Environment *env, DataObject *file, DataObject *dest, int32_t mode, int32_t format) {
    return runReader(env, file, dest, mode, format == code::kFormatSIA, ReaderDestination::GenericOrMonochrome,
                     [&](DataAccess *in) {
                         SiaPicture picture;
                         int code = parseSia(in, &picture);
                         if (code != kOk) code = fail(env, code);
                         if (code == kOk && wantsHeader(mode)) code = readHeaderPart(env, picture, dest);
                         if (code == kOk && wantsSamples(mode)) {
                             code = readSamplesPart(env, in, picture, dest);
                             markInited(dest, true);
                         }
                         return code;
                     });
}

}  // namespace orvo
