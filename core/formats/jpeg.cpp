// JPEG/JFIF files: the marker segments around one baseline scan (ITU-T
// T.81 B.2).  Every segment length is checked against the bytes present
// before anything in it is read.
//
// Reading maps the tables that the first component selects to the
// luminance attributes and those of the other two components (which must
// select the same tables) to the chrominance attributes.
#include "core/formats/jpeg.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "core/data/byte_order.h"
#include "core/data/access.h"
#include "core/data/codes.h"
#include "core/formats/byte_fields.h"
#include "core/formats/reader_skeleton.h"

namespace orvo {
namespace {

// Values of the samplingFactor attribute: describe stores them and jpegHeaderBytes range-checks a
// source's factor as 238 to 240, so the three must stay consecutive and in this order.
constexpr int32_t kSampling444 = 238;
constexpr int32_t kSampling422 = 239;
constexpr int32_t kSampling420 = 240;

// Markers (T.81 table B.1).
enum : uint8_t {
    // Each code is the byte that follows 0xFF. Of the frame and scan markers, readHeaders handles
    // only SOF0 and SOS; every other code goes to readTableSegment, which accepts only DHT, DQT,
    // DRI, APPn and COM.
    kSOF0 = 0xC0,
    kDHT = 0xC4,
    kSOI = 0xD8,
    kEOI = 0xD9,
    kSOS = 0xDA,
    kDQT = 0xDB,
    kDRI = 0xDD,
    kAPP0 = 0xE0,
    kAPP14 = 0xEE,
    kAPP15 = 0xEF,
    kCOM = 0xFE,
};

// One frame component. The id, sampling byte (horizontal factor in the high nibble, vertical in
// the low) and quantization table index come from SOF0; the DC and AC Huffman indices are filled
// in later by readScanHeader.
struct Component {
    uint8_t id = 0, sampling = 0, quantTable = 0, dcTable = 0, acTable = 0;
};

// Tables gathered from the segments before the scan. A later segment with the same class and id
// replaces the earlier table.
struct Tables {
    std::array<std::vector<uint8_t>, 4> quant;     // 64 bytes, zigzag order; empty when absent
    std::array<std::vector<uint8_t>, 4> bits[2];   // [DC, AC][id]: 16 counts
    // Symbol bytes for each class and id, as many as the sum of the 16 counts at the same position
    // in `bits`.
    std::array<std::vector<uint8_t>, 4> values[2];
    // Stays 0 when the file has no DRI segment.
    uint32_t restartInterval = 0;
    bool untransformedColour = false;  // an Adobe APP14 segment says the components are not YCbCr
};

struct Frame {
    uint16_t width = 0, height = 0;
    int components = 0;
    Component component[3];
    // Default kept for one-component frames; readFrameHeader overwrites it for three components.
    int32_t sampling = kSampling444;
    uint64_t scanStart = 0;  // first byte after the SOS segment
};

// Reads the bytes of a file object with every access checked against its end.
class Bytes {
public:
    // The end is read from in_->limit on every call rather than stored.
    Bytes(DataAccess *in, uint64_t start) : in_(in), at_(start) {}
    int u8(uint8_t *v) { return get(v, 1); }
    int u16(uint16_t *v) {
        uint8_t b[2];
        if (int code = get(b, 2)) return code;
        *v = be16At(b);
        return kOk;
    }
    // A read past the limit fails with a syntax error before readBytes is called, so a truncated
    // segment is reported as malformed. The position advances only after a successful read.
    int get(void *out, size_t n) {
        if (n > remaining()) return fail(in_->env, kSyntaxError);
        if (int code = readBytes(in_, at_, out, n)) return code;
        at_ += n;
        return kOk;
    }
    int skip(uint64_t n) {
        if (n > remaining()) return fail(in_->env, kSyntaxError);
        at_ += n;
        return kOk;
    }
    uint64_t at() const { return at_; }
    // Returns 0 rather than wrapping when the position already lies past the limit.
    uint64_t remaining() const { return in_->limit > at_ ? in_->limit - at_ : 0; }

private:
    DataAccess *in_;
    uint64_t at_;
};

// Offset of the first FF D8 pair, searched in overlapping pieces.
int findStart(DataAccess *in, uint64_t *start) {
    constexpr size_t kPiece = 32767;
    std::vector<uint8_t> piece(kPiece);
    // Pieces advance by kPiece - 1, so consecutive pieces overlap by one byte and a pair split
    // across them is still found. For example, the piece at 0 covers bytes 0 to 32766 and the next
    // starts at 32766. A file shorter than two bytes never enters the loop.
    for (uint64_t at = 0; at + 1 < in->limit; at += kPiece - 1) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kPiece, in->limit - at));
        if (int code = readBytes(in, at, piece.data(), n)) return code;
        for (size_t i = 0; i + 1 < n; ++i) {
            if (piece[i] == 0xFF && piece[i + 1] == kSOI) {
                *start = at + i;
                return kOk;
            }
        }
        // A short piece already reaches the limit, so it was the last one.
        if (n < kPiece) break;
    }
    return fail(in->env, kSyntaxError);
}

// The next marker code, after optional 0xFF fill bytes.
int nextMarker(Environment *env, Bytes &b, uint8_t *marker) {
    uint8_t byte;
    if (int code = b.u8(&byte)) return code;
    // The marker must follow the previous segment directly; any other byte there is a syntax
    // error.
    if (byte != 0xFF) return fail(env, kSyntaxError);
    // A run of 0xFF fill bytes is skipped, and the first other byte is the marker. A stuffed 0x00
    // would come back as marker 0 and be refused by readTableSegment.
    do {
        if (int code = b.u8(&byte)) return code;
    } while (byte == 0xFF);
    *marker = byte;
    return kOk;
}

// A table segment or one to skip; anything else is an error.  `length` is
// the segment's length field (at least 2).
int readTableSegment(Environment *env, Bytes &b, uint8_t marker, uint16_t length, Tables &t) {
    // First byte past the segment. readHeaders has already checked that length - 2 bytes remain,
    // so the DQT and DHT loops can compare against it.
    const uint64_t end = b.at() + (length - 2u);
    // Shorter APP14 segments fall through to the plain APPn skip below. Whatever the identifier,
    // the rest of the segment is skipped so the position ends at `end`.
    if (marker == kAPP14 && length >= 14) {
        // Adobe's segment: "Adobe", version, two flag words, and the colour
        // transform (0: none, so three components are RGB, not YCbCr).
        uint8_t adobe[12];
        if (int code = b.get(adobe, sizeof adobe)) return code;
        if (std::memcmp(adobe, "Adobe", 5) == 0) t.untransformedColour = adobe[11] == 0;
        return b.skip(length - 2u - sizeof adobe);
    }
    // The JFIF APP0 segment itself is skipped unread, like any other application or comment
    // segment.
    if ((marker >= kAPP0 && marker <= kAPP15) || marker == kCOM) return b.skip(length - 2u);
    if (marker == kDRI) {
        uint16_t interval;
        // Exactly the two-byte length and the two-byte interval.
        if (length != 4) return fail(env, kSyntaxError);
        if (int code = b.u16(&interval)) return code;
        t.restartInterval = interval;
        return kOk;
    }
    if (marker == kDQT) {
        // One DQT segment may hold several tables, each a selector byte followed by 64 bytes.
        while (b.at() < end) {
            uint8_t which;
            if (int code = b.u8(&which)) return code;
            // 16-bit tables (precision 1) belong to 12-bit pictures.
            if ((which >> 4) != 0 || (which & 15) > 3 || end - b.at() < 64) return fail(env, kSyntaxError);
            std::vector<uint8_t> &q = t.quant[which & 15];
            q.resize(64);
            if (int code = b.get(q.data(), 64)) return code;
            // A zero quantizer is refused.
            if (std::find(q.begin(), q.end(), 0) != q.end()) return fail(env, kSyntaxError);
        }
        return b.at() == end ? kOk : fail(env, kSyntaxError);
    }
    if (marker == kDHT) {
        while (b.at() < end) {
            uint8_t which;
            std::vector<uint8_t> bits(16);
            if (int code = b.u8(&which)) return code;
            // The high nibble is the class (0 DC, 1 AC) and the low nibble the id (0 to 3). The 16
            // counts must fit before `end`.
            if ((which >> 4) > 1 || (which & 15) > 3 || end - b.at() < 16) return fail(env, kSyntaxError);
            if (int code = b.get(bits.data(), 16)) return code;
            size_t count = 0;
            for (uint8_t n : bits) count += n;
            // The counts give the number of symbols. For example, counts 0,1,5,1,1,1,1,1,1
            // followed by zeros give 12 values. The sum can reach 16 × 255, so values over 256 are
            // refused.
            if (count > 256 || end - b.at() < count) return fail(env, kSyntaxError);
            std::vector<uint8_t> values(count);
            if (int code = b.get(values.data(), count)) return code;
            t.bits[which >> 4][which & 15] = std::move(bits);
            t.values[which >> 4][which & 15] = std::move(values);
        }
        return b.at() == end ? kOk : fail(env, kSyntaxError);
    }
    // SOF1 to SOF15, DAC, DNL, a second SOI, EOI before a scan, unknown codes.
    return fail(env, kSyntaxError);
}

int readFrameHeader(Environment *env, Bytes &b, uint16_t length, Frame &f) {
    uint8_t precision, count;
    // The length is 11 for one component and 17 for three: 8 fixed bytes plus 3 per component. It
    // is checked again below against the actual count, so a three-component header with length 11
    // fails.
    if (length != 11 && length != 17) return fail(env, kSyntaxError);
    if (int code = b.u8(&precision)) return code;
    if (int code = b.u16(&f.height)) return code;
    if (int code = b.u16(&f.width)) return code;
    if (int code = b.u8(&count)) return code;
    if (precision != 8 || f.height == 0 || f.width == 0 || (count != 1 && count != 3) ||
        length != 8 + 3 * count) {
        return fail(env, kSyntaxError);
    }
    f.components = count;
    for (int i = 0; i < count; ++i) {
        Component &c = f.component[i];
        if (int code = b.u8(&c.id)) return code;
        if (int code = b.u8(&c.sampling)) return code;
        if (int code = b.u8(&c.quantTable)) return code;
        // This only bounds the index; describe later checks that a DQT actually defined the table.
        if (c.quantTable > 3) return fail(env, kSyntaxError);
        // Ids must be distinct because readScanHeader matches scan components to frame components
        // by id.
        for (int j = 0; j < i; ++j) {
            if (f.component[j].id == c.id) return fail(env, kSyntaxError);
        }
    }
    if (count == 1) {
        f.sampling = kSampling444;  // one component: one block per MCU whatever its factors
        return kOk;
    }
    // The codec takes chroma at one sample per MCU: chroma factors 1 x 1,
    // luminance 1 x 1, 2 x 1 or 2 x 2.
    if (f.component[1].sampling != 0x11 || f.component[2].sampling != 0x11) return fail(env, kSyntaxError);
    // For example, luminance 0x21 (two horizontal, one vertical) with chroma 0x11 gives
    // kSampling422.
    switch (f.component[0].sampling) {
    case 0x11: f.sampling = kSampling444; break;
    case 0x21: f.sampling = kSampling422; break;
    case 0x22: f.sampling = kSampling420; break;
    default: return fail(env, kSyntaxError);
    }
    return kOk;
}

int readScanHeader(Environment *env, Bytes &b, uint16_t length, Frame &f) {
    uint8_t count;
    if (int code = b.u8(&count)) return code;
    // Every frame component must appear in this one scan, so files with one scan per component are
    // refused. The length is 8 for one component and 12 for three.
    if (count != f.components || length != 6 + 2 * count) return fail(env, kSyntaxError);
    for (int i = 0; i < count; ++i) {
        uint8_t id, tables;
        if (int code = b.u8(&id)) return code;
        if (int code = b.u8(&tables)) return code;
        // Blocks are coded in frame order.
        if (id != f.component[i].id || (tables >> 4) > 3 || (tables & 15) > 3) return fail(env, kSyntaxError);
        // These indices choose the Huffman entries in Tables that describe copies to attributes.
        f.component[i].dcTable = tables >> 4;
        f.component[i].acTable = tables & 15;
    }
    uint8_t spectral[3];
    if (int code = b.get(spectral, 3)) return code;
    // Sequential: the whole spectrum at full precision.
    if (spectral[0] != 0 || spectral[1] != 63 || spectral[2] != 0) return fail(env, kSyntaxError);
    return kOk;
}

// Finds SOI at offset 0, or searches for it, then reads segments in order until the first SOS.
// Tables may come before or after SOF0, but SOF0 must precede SOS.
int readHeaders(Environment *env, DataAccess *in, Frame &f, Tables &t) {
    uint64_t start = 0;
    uint8_t head[2] = {};
    // With fewer than two bytes `head` stays zero, so the search runs and fails.
    if (in->limit >= 2) {
        if (int code = readBytes(in, 0, head, 2)) return code;
    }
    if (!(head[0] == 0xFF && head[1] == kSOI)) {
        if (int code = findStart(in, &start)) return code;
    }
    Bytes b(in, start + 2);
    bool frame = false;
    for (;;) {
        uint8_t marker;
        uint16_t length;
        if (int code = nextMarker(env, b, &marker)) return code;
        // These markers have no length field; a second SOI, an EOI before the scan, or an RSTn
        // outside a scan is an error.
        if (marker == kSOI || marker == kEOI || (marker >= 0xD0 && marker <= 0xD7)) return fail(env, kSyntaxError);
        if (int code = b.u16(&length)) return code;
        // The length counts its own two bytes. The whole body must be present before any handler
        // reads it.
        if (length < 2 || length - 2u > b.remaining()) return fail(env, kSyntaxError);
        if (marker == kSOF0) {
            if (frame) return fail(env, kSyntaxError);
            if (int code = readFrameHeader(env, b, length, f)) return code;
            frame = true;
        } else if (marker == kSOS) {
            if (!frame) return fail(env, kSyntaxError);
            if (int code = readScanHeader(env, b, length, f)) return code;
            // Parsing stops at the first SOS. Everything after it is treated as scan bytes by
            // describe and readJpeg.
            f.scanStart = b.at();
            return kOk;
        } else if (int code = readTableSegment(env, b, marker, length, t)) {
            return code;
        }
    }
}

// Sets the attributes and tables of `dest` from the headers.
int describe(Environment *env, DataObject *dest, const Frame &f, const Tables &t, uint64_t fileBytes) {
    // A GenericImage accepts either count; otherwise three components need ColourImage and one
    // needs MonochromeImage.
    const bool colour = f.components == 3;
    if (dest->cls != ObjectClass::GenericImage &&
        dest->cls != (colour ? ObjectClass::ColourImage : ObjectClass::MonochromeImage)) {
        return fail(env, kMismatchObjectClass);
    }
    // Colour this system decodes is YCbCr only.
    if (colour && t.untransformedColour) return fail(env, kSyntaxError);
    const Component &luma = f.component[0], &chroma = f.component[1];
    // The selected table must have been defined by a DQT.
    if (t.quant[luma.quantTable].empty()) return fail(env, kSyntaxError);
    if (colour) {
        const Component &other = f.component[2];
        // The chrominance attributes hold one set of tables, so components 2 and 3 must select the
        // same quantization and Huffman tables.
        if (t.quant[chroma.quantTable].empty() || other.quantTable != chroma.quantTable ||
            other.dcTable != chroma.dcTable || other.acTable != chroma.acTable) {
            return fail(env, kSyntaxError);
        }
    }
    std::vector<CmiAttribute> list = {
        {"xDimension", f.width},
        {"yDimension", f.height},
        {"zDimension", 1},
        {"tDimension", 1},
        {"bDimension", f.components},
        {"dataType", code::kNonnegativeInteger},
        {"dataPrecision", 8},
        {"bitOrder", code::kMostSignificantFirst},
        {"compression", code::kJPEG},
        {"size", static_cast<intptr_t>(fileBytes - f.scanStart)},
        {"samplingFactor", f.sampling},
    };
    if (colour) list.push_back({"colourSpace", code::kYCbCr});
    if (int code = setAttributes(env, dest, list)) return code;
    if (int code = setAttribute(env, dest, "restartInterval", t.restartInterval)) return code;
    struct Slot {
        const char *name;
        const std::vector<uint8_t> *table;
    };
    const Slot slots[] = {
        {"luminanceQuantizationTable", &t.quant[luma.quantTable]},
        {"luminanceDCBITS", &t.bits[0][luma.dcTable]},
        {"luminanceDCHUFFVAL", &t.values[0][luma.dcTable]},
        {"luminanceACBITS", &t.bits[1][luma.acTable]},
        {"luminanceACHUFFVAL", &t.values[1][luma.acTable]},
        {"chrominanceQuantizationTable", colour ? &t.quant[chroma.quantTable] : nullptr},
        {"chrominanceDCBITS", colour ? &t.bits[0][chroma.dcTable] : nullptr},
        {"chrominanceDCHUFFVAL", colour ? &t.values[0][chroma.dcTable] : nullptr},
        {"chrominanceACBITS", colour ? &t.bits[1][chroma.acTable] : nullptr},
        {"chrominanceACHUFFVAL", colour ? &t.values[1][chroma.acTable] : nullptr},
    };
    // For monochrome, the chrominance slots are passed an empty span, so all ten table attributes
    // are set on every read.
    for (const Slot &slot : slots) {
        std::span<const uint8_t> bytes;
        if (slot.table != nullptr) bytes = *slot.table;
        if (int code = setFormatTable(env, dest, slot.name, bytes)) return code;
    }
    return kOk;
}


}  // namespace

int readJpeg(Environment *env, DataObject *file, DataObject *dest, int32_t mode, int32_t format) {
    return runReader(env, file, dest, mode, format == code::kFormatJPEG, ReaderDestination::AnyClass,
                     [&](DataAccess *in) {
                         Frame f;
                         // Tables is allocated on the heap, with ownership held by the lambda for
                         // the duration of the read.
                         auto t = std::make_unique<Tables>();
                         int code = readHeaders(env, in, f, *t);
                         if (code == kOk) code = describe(env, dest, f, *t, in->limit);
                         // Scan bytes are copied only when wantsSamples accepts the mode. The data
                         // type is checked after describe has set it.
                         if (code == kOk && wantsSamples(mode)) {
                             if (dest->get32(Attr::dataType) != code::kNonnegativeInteger) {
                                 code = fail(env, kMismatchDataType);
                             }
                             // Copies from scanStart to the end of the file.
                             if (code == kOk) code = copyIntoObject(env, in, f.scanStart, dest, in->limit - f.scanStart);
                             // The object is marked with the outcome of the copy, success or
                             // failure.
                             markInited(dest, code == kOk);
                         }
                         return code;
                     });
}

// Every attribute is checked before the first byte is appended. On failure `*header` may hold a
// partial header.
int jpegHeaderBytes(Environment *env, DataObject *source, std::vector<uint8_t> *header) {
    if (source->get32(Attr::compression) != code::kJPEG) return fail(env, kNonPermissibleOption);
    const int64_t width = source->get(Attr::xDimension), height = source->get(Attr::yDimension);
    // Width and height must fit the 16-bit SOF0 fields; only 8-bit samples are written.
    if (width < 1 || width > 65535 || height < 1 || height > 65535 || source->get32(Attr::dataPrecision) != 8) {
        return fail(env, kNonPermissibleOption);
    }
    const int64_t bands = source->get(Attr::bDimension);
    bool colour;
    switch (source->cls) {
    case ObjectClass::ColourImage: colour = true; break;
    case ObjectClass::MonochromeImage: colour = false; break;
    // A GenericImage is written as colour when it has three or more bands.
    case ObjectClass::GenericImage: colour = bands >= 3; break;
    default: return fail(env, kMismatchObjectClass);
    }
    if (colour && source->get32(Attr::colourSpace) != code::kYCbCr) return fail(env, kNonPermissibleOption);
    int32_t sampling = kSampling444;
    if (colour) {
        sampling = source->get32(Attr::samplingFactor);
        // Relies on the three sampling constants being consecutive.
        if (sampling < kSampling444 || sampling > kSampling420) return fail(env, kNonPermissibleOption);
    }
    if (source->get32(Attr::dataType) != code::kNonnegativeInteger) return fail(env, kMismatchDataType);
    const std::span<const uint8_t> quant[2] = {formatTable(source, "luminanceQuantizationTable"),
                                               formatTable(source, "chrominanceQuantizationTable")};
    const char *huffman[2][4] = {
        {"luminanceDCBITS", "luminanceDCHUFFVAL", "luminanceACBITS", "luminanceACHUFFVAL"},
        {"chrominanceDCBITS", "chrominanceDCHUFFVAL", "chrominanceACBITS", "chrominanceACHUFFVAL"},
    };
    // Monochrome writes one table set with id 0; colour writes luminance as id 0 and chrominance
    // as id 1.
    const int tables = colour ? 2 : 1;
    std::vector<uint8_t> &h = *header;
    h.clear();
    h.reserve(4096);
    auto bytes = [&](std::initializer_list<uint8_t> list) { h.insert(h.end(), list); };
    auto append = [&](std::span<const uint8_t> s) { h.insert(h.end(), s.begin(), s.end()); };
    // `at` is the offset of a segment's two-byte length field. The length written is the byte
    // count from there to the end, which includes the field itself. For example, a DQT with one
    // table gives 2 + 1 + 64 = 67.
    auto length = [&](size_t at) { putBe16(h.data() + at, static_cast<uint32_t>(h.size() - at)); };
    // A JFIF APP0 segment of length 16: version 1.01, density units 0, density 1 by 1, and no
    // thumbnail.
    bytes({0xFF, kSOI, 0xFF, kAPP0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01,
           0x00, 0x00});
    bytes({0xFF, kDQT, 0, 0});
    size_t at = h.size() - 2;
    for (int t = 0; t < tables; ++t) {
        // The table must be exactly 64 bytes, in the zigzag order the reader stored.
        if (quant[t].size() != 64) return fail(env, kNonPermissibleOption);
        h.push_back(static_cast<uint8_t>(t));
        append(quant[t]);
    }
    length(at);
    bytes({0xFF, kDHT, 0, 0});
    at = h.size() - 2;
    // Class/id order: 00, 10, then 01, 11.
    for (int t = 0; t < tables; ++t) {
        for (int cls = 0; cls < 2; ++cls) {
            const std::span<const uint8_t> bits = formatTable(source, huffman[t][2 * cls]);
            const std::span<const uint8_t> values = formatTable(source, huffman[t][2 * cls + 1]);
            size_t count = 0;
            for (uint8_t n : bits) count += n;
            // There must be 16 counts, and the number of values must equal their sum, as
            // readTableSegment requires.
            if (bits.size() != 16 || values.size() != count) return fail(env, kNonPermissibleOption);
            // Class in the high nibble, table id in the low.
            h.push_back(static_cast<uint8_t>(cls << 4 | t));
            append(bits);
            append(values);
        }
    }
    length(at);
    // The attribute is clamped to 0 through 65535. A DRI segment is written even when the interval
    // is 0.
    const uint32_t interval = static_cast<uint32_t>(std::clamp<intptr_t>(formatWord(source, "restartInterval"), 0, 65535));
    bytes({0xFF, kDRI, 0x00, 0x04, static_cast<uint8_t>(interval >> 8), static_cast<uint8_t>(interval)});
    // The inverse of readFrameHeader's switch on the luminance factor byte.
    const uint8_t lumaSampling = sampling == kSampling420 ? 0x22 : sampling == kSampling422 ? 0x21 : 0x11;
    bytes({0xFF, kSOF0, 0, 0, 8, static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height),
           static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width), static_cast<uint8_t>(colour ? 3 : 1)});
    // This points at the length field: the marker is followed by 8 appended bytes (length 2,
    // precision 1, height 2, width 2, count 1). The final length is 11 or 17.
    at = h.size() - 8;
    bytes({1, lumaSampling, 0});
    // Components 2 and 3 use quantization table 1 and factors 0x11.
    if (colour) bytes({2, 0x11, 1, 3, 0x11, 1});
    length(at);
    if (colour) {
        // Component 1 uses DC/AC tables 0; components 2 and 3 use tables 1. Ss 0, Se 63 and Ah/Al
        // 0 match what readScanHeader accepts.
        bytes({0xFF, kSOS, 0x00, 0x0C, 3, 1, 0x00, 2, 0x11, 3, 0x11, 0x00, 0x3F, 0x00});
    } else {
        bytes({0xFF, kSOS, 0x00, 0x08, 1, 1, 0x00, 0x00, 0x3F, 0x00});
    }

    return kOk;
}

int writeJpeg(Environment *env, DataObject *source, DataObject *target, int32_t format) {
    if (int code = checkObject(env, source)) return code;
    if (int code = checkObject(env, target)) return code;
    if (format != code::kFormatJPEG) return fail(env, kOutOfRange);
    std::vector<uint8_t> h;
    if (int code = jpegHeaderBytes(env, source, &h)) return code;
    // The target must hold nonnegative integers before any byte is written.
    if (target->get32(Attr::dataType) != code::kNonnegativeInteger) return fail(env, kMismatchDataType);
    DataAccess *out = nullptr, *in = nullptr;
    // A negative size attribute is treated as 0.
    const uint64_t scanBytes = static_cast<uint64_t>(std::max<intptr_t>(source->get(Attr::size), 0));
    int code = openAccess(env, target, AccessMode::Write, 0, {}, &out);
    if (code == kOk) code = writeBytes(out, 0, h.data(), h.size());
    if (code == kOk) code = openAccess(env, source, AccessMode::Read, 0, {}, &in);
    uint64_t offset = h.size();
    if (code == kOk) {
        // Pieces are at most 64 KiB. When scanBytes is 0 the loop does not run, and EOI follows
        // the header directly.
        std::vector<uint8_t> piece(static_cast<size_t>(std::min<uint64_t>(scanBytes, 65536)));
        for (uint64_t done = 0; code == kOk && done < scanBytes; done += piece.size()) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), scanBytes - done));
            code = readBytes(in, done, piece.data(), n);
            if (code == kOk) code = writeBytes(out, offset + done, piece.data(), n);
        }
        offset += scanBytes;
    }
    const uint8_t eoi[2] = {0xFF, kEOI};
    if (code == kOk) code = writeBytes(out, offset, eoi, 2);
    // Both accesses are closed on every path. The first copy error wins; otherwise an error
    // closing the target takes precedence over one closing the source.
    int closedIn = closeAccess(env, in);
    int closedOut = closeAccess(env, out);
    if (code == kOk) code = closedOut != kOk ? closedOut : closedIn;
    return code;
}

}  // namespace orvo
