// KOL1 bilevel files.
//
//   0  "KOL1"             4  coded byte count      8  height in lines
//  10  0 or 0x8000       12  8 bytes (not read)   20  0xC1
//  21  paper colour: 241 red, 242 blue, 244 green, anything else white
//  22  0x01              23  width in pixels      25  2 bytes (not read)
//  27  coded data
//
// Samples are one bit, 1 black; the palette is the paper colour and black.
#include "core/formats/kol1.h"

#include <algorithm>

#include "core/data/byte_order.h"
#include "core/data/access.h"
#include "core/data/codes.h"
#include "core/data/palette.h"
#include "core/formats/byte_fields.h"
#include "core/formats/reader_skeleton.h"

namespace orvo {
namespace {

// The coded data starts right after these 27 header bytes, so both the reader and the writer use
// this value as the data offset as well as the header size.
constexpr uint64_t kHeaderBytes = 27;

// Only the fields the reader keeps; header bytes 12 to 19 and 25 to 26 are never read, and the
// flag word at 10 is checked but not stored.
struct Kol1Header {
    uint32_t codedBytes = 0;
    uint16_t height = 0, width = 0;
    uint8_t paper = 0;
};

// Reads the whole fixed header in one piece. A file shorter than 27 bytes fails before any read.
// It then checks the magic, the flag word (0 or 0x8000 only) and the fixed bytes at 20 and 22, and
// finally refuses a zero width or height. All multi-byte fields are big-endian.
int parseHeader(Environment *env, DataAccess *in, Kol1Header *h) {
    uint8_t b[kHeaderBytes];
    if (in->limit < kHeaderBytes) return fail(env, kSyntaxError);
    if (int code = readBytes(in, 0, b, sizeof b)) return code;
    if (b[0] != 'K' || b[1] != 'O' || b[2] != 'L' || b[3] != '1') return fail(env, kSyntaxError);
    const uint16_t flags = be16At(b + 10);
    if ((flags != 0 && flags != 0x8000) || b[20] != 0xC1 || b[22] != 0x01) return fail(env, kSyntaxError);
    h->codedBytes = be32At(b + 4);
    h->height = be16At(b + 8);
    h->paper = b[21];
    h->width = be16At(b + 23);
    if (h->width == 0 || h->height == 0) return fail(env, kSyntaxError);
    return kOk;
}

// Only entry 0 is set here: each of its channels is 255 when the paper holds that colour. For
// paper 241, red is 255 while green and blue are 0. Paper 242 gives only blue and 244 only green.
// Any other value, for example 0, makes all three conditions true and gives white. Entry 1 is left
// as resize leaves it.
PaletteData paperAndBlack(uint8_t paper) {
    PaletteData palette;
    palette.resize(2);
    palette.red[0] = paper == 241 || (paper != 242 && paper != 244) ? 255 : 0;
    palette.green[0] = paper == 244 || (paper != 241 && paper != 242) ? 255 : 0;
    palette.blue[0] = paper == 242 || (paper != 241 && paper != 244) ? 255 : 0;
    return palette;
}

// The header into the file object and, as the mode asks, the destination;
// then the coded runs into the destination.
int readKol1Body(Environment *env, DataAccess *in, DataObject *file, DataObject *dest, int32_t mode) {
    Kol1Header h;
    // A header failure skips every later step, because each step below runs only while code is
    // still kOk.
    int code = parseHeader(env, in, &h);
    if (code == kOk) {
        // The file object gets only the picture's geometry and sample kind; the compression and
        // coded size go to the destination alone.
        const CmiAttribute fileList[] = {
            {"xDimension", h.width}, {"yDimension", h.height}, {"zDimension", 1}, {"tDimension", 1},
            {"bDimension", 1},       {"dataType", code::kBoolean}, {"dataPrecision", 1},
            {"bitOrder", code::kMostSignificantFirst},
        };
        code = setAttributes(env, file, fileList);
    }
    if (code == kOk && wantsHeader(mode)) {
        // The destination is described as still run-coded: its size is the header's count, which
        // is not checked against the file until samples are asked for.
        const CmiAttribute destList[] = {
            {"xDimension", h.width},
            {"yDimension", h.height},
            {"zDimension", 1},
            {"tDimension", 1},
            {"bDimension", 1},
            {"dataType", code::kBoolean},
            {"dataPrecision", 1},
            {"bitOrder", code::kMostSignificantFirst},
            {"byteOrder", code::kMostSignificantFirst},
            {"compression", code::kKOL1RunCode},
            {"size", static_cast<intptr_t>(h.codedBytes)},
        };
        code = setAttributes(env, dest, destList);
        // The paper/black palette is written only when the destination has a table object and that
        // object passes its check.
        if (DataObject *lut = dest->lutObject(); code == kOk && lut != nullptr) {
            code = checkObject(env, lut);
            if (code == kOk) code = writeTable(env, lut, paperAndBlack(h.paper));
        }
    }
    if (code == kOk && wantsSamples(mode)) {
        // The destination's current data type is checked, so it must already be boolean even when
        // this call did not set the header.
        if (dest->get32(Attr::dataType) != code::kBoolean) code = fail(env, kMismatchDataType);
        // The count must be there: a truncated file is an error, not a
        // shorter picture.
        if (code == kOk && kHeaderBytes + h.codedBytes > in->limit) code = fail(env, kInsufficientSize);
        // The coded bytes are copied unchanged from offset 27; decoding them is left to whatever
        // handles compression kKOL1RunCode.
        if (code == kOk) code = copyIntoObject(env, in, kHeaderBytes, dest, h.codedBytes);
        if (code == kOk) markInited(dest, true);
    }
    return code;
}

}  // namespace

int readKol1(Environment *env, DataObject *file, DataObject *dest, int32_t mode, int32_t format) {
    // The format flag tells runReader whether the asked format is KOL1. The body runs only inside
    // runReader, with the input access it provides.
    return runReader(env, file, dest, mode, format == code::kFormatKOL1, ReaderDestination::GenericOrMonochrome,
                     [&](DataAccess *in) { return readKol1Body(env, in, file, dest, mode); });
}

int writeKol1(Environment *env, DataObject *source, DataObject *target, int32_t format) {
    if (int code = checkObject(env, source)) return code;
    if (int code = checkObject(env, target)) return code;
    if (format != code::kFormatKOL1) return fail(env, kOutOfRange);
    // The writer only frames data that is already KOL1 run-coded; it never codes samples itself.
    if (source->get32(Attr::compression) != code::kKOL1RunCode) return fail(env, kNonPermissibleOption);
    if (source->get32(Attr::dataType) != code::kBoolean || target->get32(Attr::dataType) != code::kBoolean) {
        return fail(env, kMismatchDataType);
    }
    const int64_t width = source->get(Attr::xDimension), height = source->get(Attr::yDimension);
    const intptr_t coded = source->get(Attr::size);
    // These limits are the widths of the header fields: 16 bits for width and height, and a signed
    // 32-bit range for the byte count.
    if (width < 1 || height < 1 || width > 0xFFFF || height > 0xFFFF || coded < 0 || coded > INT32_MAX) {
        return fail(env, kOutOfRange);
    }
    if (int code = setAttribute(env, target, "bitOrder", code::kMostSignificantFirst)) return code;
    // Every byte not set below stays zero. That makes the flag word 0 and the paper byte 0, which
    // paperAndBlack reads as white.
    uint8_t header[kHeaderBytes] = {'K', 'O', 'L', '1'};
    putBe32(header + 4, static_cast<uint32_t>(coded));
    putBe16(header + 8, static_cast<uint32_t>(height));
    header[20] = 0xC1;
    header[22] = 0x01;
    putBe16(header + 23, static_cast<uint32_t>(width));
    DataAccess *out;
    // All checks are done before the target is opened, so a refused source leaves the target
    // unwritten.
    if (int code = openAccess(env, target, AccessMode::Write, 0, {}, &out)) return code;
    int code = writeBytes(out, 0, header, sizeof header);
    DataAccess *in = nullptr;
    if (code == kOk) code = openAccess(env, source, AccessMode::Read, 0, {}, &in);
    if (code == kOk) code = copyStoredBytes(in, 0, out, kHeaderBytes, static_cast<uint64_t>(coded));
    // Both accesses are closed whatever happened before; in stays null when its open failed or was
    // never tried.
    int closedIn = closeAccess(env, in);
    int closedOut = closeAccess(env, out);
    if (code != kOk) return code;
    // The first failure wins: a write or copy error is returned over a close error, and an input
    // close error over an output one.
    return closedIn != kOk ? closedIn : closedOut;
}

}  // namespace orvo
