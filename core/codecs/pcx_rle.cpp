// PCX run-length coding (ZSoft PCX technical reference).
//
// A byte with both top bits set carries a count in its low six bits and is
// followed by the byte to repeat; any other byte stands for itself.  A coded
// row is the row's bit plane, or its band planes one after the other, each
// padded to an even number of bytes.  Sixteen-colour rows are four bit
// planes, bit p of each pixel's 4-bit sample in plane p.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/codecs/codec_io.h"
#include "core/codecs/runlength.h"
#include "core/data/codes.h"

namespace orvo {
namespace {

// Shape of one coded row: `bands` planes of `planeBytes` bytes each, coded one after the other,
// with rows stored top-down unless `dibOrder` is set.
struct PcxLayout {
    int64_t width, height, bands;
    bool bits;
    size_t planeBytes;
    bool dibOrder;
    bool bitPlanes = false;  // 4-bit samples from four bit planes (decoding only)
};

// Fills `l` from the image's attributes; the 4-bit case is accepted only for decoding a single
// band, which it reads as four bit planes.
int layoutOf(Environment *env, DataObject *image, PcxLayout *l, bool decoding) {
    const int32_t type = image->get32(Attr::dataType);
    if (type == code::kNonnegativeInteger && image->get32(Attr::dataPrecision) == 4) {
        if (!decoding || image->get(Attr::bDimension) != 1) return fail(env, kSemanticError);
        l->width = image->get(Attr::xDimension);
        l->height = image->get(Attr::yDimension);
        if (l->width < 1 || l->height < 1) return fail(env, kOutOfRange);
        // Here `bands` counts the bit planes in a coded row, not the image's bands; the image's
        // single band is written whole per row.
        l->bands = 4;  // planes of a coded row
        l->bits = true;
        l->bitPlanes = true;
        // Each bit plane is padded to an even byte count: width 10 gives (10 + 15) / 16 * 2 = 2
        // bytes.
        l->planeBytes = static_cast<size_t>((l->width + 15) / 16 * 2);
        l->dibOrder = image->get32(Attr::pixelInterpretation) == code::kDibRowOrder;
        // Bottom-up row order is refused for bit-plane rows, after the layout has been filled.
        return l->dibOrder ? fail(env, kMismatchDataType) : kOk;
    }
    if (type != code::kBoolean && !(type == code::kNonnegativeInteger && image->get32(Attr::dataPrecision) == 8)) {
        return fail(env, kMismatchDataType);
    }
    l->width = image->get(Attr::xDimension);
    l->height = image->get(Attr::yDimension);
    l->bands = image->get(Attr::bDimension);
    if (l->width < 1 || l->height < 1 || l->bands < 1) return fail(env, kOutOfRange);
    l->bits = type == code::kBoolean;
    // Bit rows round up to whole 16-bit words and byte rows to an even length: width 17 bits gives
    // 4 bytes, width 5 bytes gives 6.
    l->planeBytes = static_cast<size_t>(l->bits ? (l->width + 15) / 16 * 2 : (l->width + 1) / 2 * 2);
    l->dibOrder = image->get32(Attr::pixelInterpretation) == code::kDibRowOrder;
    return kOk;
}

}  // namespace

int encodePcxRle(Environment *env, DataObject *source, DataObject *destination) {
    if (int code = checkObject(env, source)) return code;
    if (int code = checkObject(env, destination)) return code;
    PcxLayout l;
    if (int code = layoutOf(env, source, &l, false)) return code;
    CodecAccess io(env);
    if (int code = io.open(source, AccessMode::Read, destination, AccessMode::Write)) return code;
    // The rows are coded top-down, whatever `dibOrder` says.
    CodedWriter out(io.coded, static_cast<size_t>(std::max<int64_t>(l.width, 512)));
    std::vector<uint8_t> row(l.planeBytes * static_cast<size_t>(l.bands));
    const int64_t plane = l.width * l.height;
    int code = kOk;
    for (int64_t y = 0; code == kOk && y < l.height; ++y) {
        // Cleared for each row so the even-length padding of every plane codes as zero bytes.
        std::fill(row.begin(), row.end(), 0);
        for (int64_t b = 0; code == kOk && b < l.bands; ++b) {
            const int64_t element = b * plane + y * l.width;
            const uint8_t *in;
            if ((code = readRow(io.image, element, &in)) != kOk) break;
            uint8_t *dst = row.data() + static_cast<size_t>(b) * l.planeBytes;
            if (l.bits) {
                // Bits are taken from the image's own bit order and bit offset within the element
                // and stored most significant first.
                copyBits(dst, 0, code::kMostSignificantFirst, in, static_cast<uint64_t>(element) % 8, io.image->bitOrder,
                         static_cast<uint64_t>(l.width));
            } else {
                std::memcpy(dst, in, static_cast<size_t>(l.width));
            }
        }
        const size_t n = row.size();
        // Runs may span the joins between band planes, but never a row end, since the loop
        // restarts for each row.
        for (size_t i = 0; code == kOk && i < n;) {
            const uint8_t v = row[i];
            if (i + 1 < n && row[i + 1] == v) {
                size_t r = 2;
                while (r < 63 && i + r < n && row[i + r] == v) ++r;
                const uint8_t pair[2] = {static_cast<uint8_t>(0xC0 | r), v};
                code = out.put(pair, 2);
                i += r;
            } else if (v >= 0xC0) {
                const uint8_t pair[2] = {0xC1, v};
                code = out.put(pair, 2);
                ++i;
            } else {
                code = out.put(v);
                ++i;
            }
        }
    }
    if (code == kOk) code = out.flush();
    if (code == kOk) code = setAttribute(env, destination, "size", static_cast<intptr_t>(out.written()));
    // The line length goes out only when coding succeeded and the destination has that field.
    if (intptr_t *line = formatField(destination, "bytesPerLine"); code == kOk && line != nullptr) {
        *line = static_cast<intptr_t>(l.planeBytes);  // what a decoder of these bytes must use
    }
    int closed = io.close();
    return code != kOk ? code : closed;
}

int decodePcxRle(Environment *env, DataObject *source, DataObject *destination) {
    if (int code = checkObject(env, source)) return code;
    if (int code = checkObject(env, destination)) return code;
    PcxLayout l;
    if (int code = layoutOf(env, destination, &l, true)) return code;
    // Files may store lines longer than the even length this encoder writes
    // (or odd ones); their header's length is the one that counts.
    const intptr_t storedLine = formatWord(source, "bytesPerLine");
    const intptr_t minimumLine = l.bits ? (l.width + 7) / 8 : l.width;
    // A header length is used only when it covers the whole width, fits 16 bits and rows run
    // top-down; otherwise the even padded length stays.
    if (!l.dibOrder && storedLine >= minimumLine && storedLine <= 0xFFFF) l.planeBytes = static_cast<size_t>(storedLine);
    CodecAccess io(env);
    if (int code = io.open(destination, AccessMode::Write, source, AccessMode::Read)) return code;
    CodedReader in(io.coded, static_cast<uint64_t>(std::max<intptr_t>(source->get(Attr::size), 0)));
    const size_t rowBytes = l.planeBytes * static_cast<size_t>(l.bands);
    std::vector<uint8_t> row(rowBytes + 64);
    const int64_t plane = l.width * l.height;
    // A run longer than the bytes left in a row spills into the next row, so carry and its value
    // persist across rows.
    size_t carry = 0;  // bytes of a run that spilled past the previous row
    uint8_t carryValue = 0;
    int code = kOk;
    for (int64_t y = 0; code == kOk && y < l.height; ++y) {
        size_t at = 0;
        while (at < rowBytes && carry > 0) {
            row[at++] = carryValue;
            --carry;
        }
        while (at < rowBytes) {
            uint8_t v;
            if (!in.next(&v)) {
                code = in.error() != kOk ? in.error() : fail(env, kSyntaxError);
                break;
            }
            size_t count = 1;
            // Both top bits set: the low six bits are the count, so 0xC5 0x20 gives five bytes of
            // 0x20, and 0xC0 consumes two bytes and writes nothing.
            if ((v & 0xC0) == 0xC0) {
                count = v & 0x3F;
                if (!in.next(&v)) {
                    code = in.error() != kOk ? in.error() : fail(env, kSyntaxError);
                    break;
                }
            }
            // Only the part of the run that fits this row is written; the rest becomes carry.
            const size_t n = std::min(count, rowBytes - at);
            std::memset(row.data() + at, v, n);
            at += n;
            carry = count - n;
            carryValue = v;
        }
        if (code != kOk) break;
        // In bottom-up order, coded row 0 lands on image row height - 1.
        const int64_t imageRow = l.dibOrder ? l.height - 1 - y : y;
        if (l.bitPlanes) {
            uint8_t *out;
            if ((code = writeRow(io.image, imageRow * l.width, &out)) != kOk) break;
            for (int64_t i = 0; i < l.width; ++i) {
                const size_t byte = static_cast<size_t>(i / 8);
                const int shift = 7 - static_cast<int>(i % 8);
                uint8_t v = 0;
                // Bit p of pixel i's sample comes from plane p, at byte i / 8 and bit 7 - i % 8:
                // pixel 9 reads byte 1, bit 6 of each plane.
                for (size_t p = 0; p < 4; ++p) v |= static_cast<uint8_t>(((row[p * l.planeBytes + byte] >> shift) & 1) << p);
                out[i] = v;
            }
            continue;
        }
        if (l.dibOrder && l.bands == 3 && !l.bits) {
            // Pixels of three bytes, blue, green, red, in one row of bytes.
            uint8_t *out;
            if ((code = writeRow(io.image, imageRow * l.width, &out)) != kOk) break;
            // Here width counts bytes, so width / 3 pixels are written; output byte 3i + b takes
            // byte i of plane 2 - b.
            for (int64_t i = 0; i < l.width / 3; ++i) {
                for (int b = 0; b < 3; ++b) out[3 * i + b] = row[static_cast<size_t>(2 - b) * l.planeBytes + i];
            }
            continue;
        }
        for (int64_t b = 0; code == kOk && b < l.bands; ++b) {
            // Band b of this row sits at element b * plane + imageRow * width, as the encoder
            // reads it.
            const int64_t element = b * plane + imageRow * l.width;
            uint8_t *out;
            if ((code = writeRow(io.image, element, &out)) != kOk) break;
            const uint8_t *src = row.data() + static_cast<size_t>(b) * l.planeBytes;
            if (l.bits) {
                copyBits(out, static_cast<uint64_t>(element) % 8, io.image->bitOrder, src, 0, code::kMostSignificantFirst,
                         static_cast<uint64_t>(l.width));
            } else {
                std::memcpy(out, src, static_cast<size_t>(l.width));
            }
        }
    }
    // The image and coded data are closed even after a failure; the coding error, if any, is
    // returned in preference to the closing one.
    int closed = io.close();
    return code != kOk ? code : closed;
}

}  // namespace orvo
