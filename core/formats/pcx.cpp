// PCX files (ZSoft PCX technical reference, version 5).
//
// A 128-byte little-endian header, the run-length coded scan lines from
// offset 128 (each line the planes one after the other, every plane "bytes
// per line" long) and, for 256-colour pictures, a marker byte 0x0C and 768
// bytes of palette after the coded data.  The reader measures the coded data
// by walking its runs up to the last line, bounded by the bytes present, and
// copies it unchanged; the lines' own length ("bytesPerLine" of the format
// record) travels with the coded object to the decoder.
#include "core/formats/pcx.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/data/byte_order.h"
#include "core/data/access.h"
#include "core/data/codes.h"
#include "core/data/palette.h"
#include "core/formats/byte_fields.h"
#include "core/formats/reader_skeleton.h"

namespace orvo {
namespace {

constexpr uint64_t kHeaderBytes = 128;
constexpr uint64_t kPaletteBytes = 769;  // marker and 256 triples
constexpr uint8_t kPaletteMarker = 0x0C;

struct PcxHeader {
    uint8_t version = 0;
    uint8_t bits = 0;
    uint8_t planes = 0;
    int64_t width = 0, height = 0;
    uint16_t horizontalResolution = 0, verticalResolution = 0;
    uint8_t palette16[48] = {};
    uint16_t bytesPerLine = 0;
    uint16_t paletteInfo = 0;
    uint64_t codedBytes = 0;  // measured
    uint64_t available = 0;   // bytes of the file
};

bool isColour(const PcxHeader &h) { return h.planes == 3; }
// Sixteen colours as four bit planes: held as one 4-bit band.
bool isSixteenColour(const PcxHeader &h) { return h.bits == 1 && h.planes == 4; }

// Reads and checks the header (the kinds of the table: 1 x 1, 1 x 4, 8 x 1,
// 8 x 3).
int parseHeader(Environment *env, DataAccess *in, PcxHeader *h) {
    uint8_t b[kHeaderBytes];
    h->available = in->limit;
    if (h->available < kHeaderBytes) return fail(env, kSyntaxError);
    if (int code = readBytes(in, 0, b, sizeof b)) return code;
    if (b[0] != 10 || b[2] != 1) return fail(env, kSyntaxError);
    h->version = b[1];
    if (h->version != 0 && h->version != 2 && h->version != 3 && h->version != 5) return fail(env, kSyntaxError);
    h->bits = b[3];
    h->planes = b[65];
    if (h->bits == 4) return fail(env, kSemanticError);
    if (!((h->bits == 1 && (h->planes == 1 || h->planes == 4)) || (h->bits == 8 && (h->planes == 1 || h->planes == 3)))) {
        return fail(env, kSyntaxError);
    }
    const int64_t xMin = le16At(b + 4), yMin = le16At(b + 6), xMax = le16At(b + 8), yMax = le16At(b + 10);
    h->width = xMax - xMin + 1;
    h->height = yMax - yMin + 1;
    if (h->width < 1 || h->height < 1) return fail(env, kSyntaxError);
    h->horizontalResolution = le16At(b + 12);
    h->verticalResolution = le16At(b + 14);
    std::memcpy(h->palette16, b + 16, sizeof h->palette16);
    h->bytesPerLine = le16At(b + 66);
    h->paletteInfo = le16At(b + 68);
    // A line must hold the pixels; longer lines carry padding.
    const uint64_t needed = h->bits == 1 ? static_cast<uint64_t>(h->width + 7) / 8 : static_cast<uint64_t>(h->width);
    if (h->bytesPerLine < needed) return fail(env, kSyntaxError);
    return kOk;
}

// Walks the runs from offset 128 until height x planes lines are complete or
// the file ends; the bytes consumed are the coded length.
int measureCodedData(DataAccess *in, PcxHeader *h) {
    const uint64_t wanted = static_cast<uint64_t>(h->height) * h->planes * h->bytesPerLine;
    const uint64_t end = h->available;
    uint8_t block[16384];
    uint64_t blockAt = 0, blockEnd = 0;  // file offsets the block holds
    uint64_t decoded = 0, at = kHeaderBytes;
    while (decoded < wanted && at < end) {
        if (at >= blockEnd) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof block, end - at));
            if (int code = readBytes(in, at, block, n)) return code;
            blockAt = at;
            blockEnd = at + n;
        }
        const uint8_t v = block[at - blockAt];
        ++at;
        if ((v & 0xC0) == 0xC0) {
            decoded += v & 0x3F;
            if (at < end) ++at;  // the value repeated
        } else {
            ++decoded;
        }
    }
    h->codedBytes = at - kHeaderBytes;
    return kOk;
}

int32_t dataTypeOf(const PcxHeader &h) {
    return h.bits == 1 && !isSixteenColour(h) ? code::kBoolean : code::kNonnegativeInteger;
}

bool classAccepts(const DataObject *image, const PcxHeader &h) {
    if (image->cls == ObjectClass::GenericImage) return true;
    return image->cls == (isColour(h) ? ObjectClass::ColourImage : ObjectClass::MonochromeImage);
}

// The palette the header describes, into the destination's "lut": header
// entries 0 and 1 for two colours, all 16 for sixteen, the 256 entries after
// the coded data for 256-colour pictures, none otherwise.
int readPalette(Environment *env, DataAccess *in, const PcxHeader &h, DataObject *lut) {
    PaletteData palette;
    if (isSixteenColour(h)) {
        palette.resize(16);
        for (int i = 0; i < 16; ++i) {
            palette.red[i] = h.palette16[3 * i];
            palette.green[i] = h.palette16[3 * i + 1];
            palette.blue[i] = h.palette16[3 * i + 2];
        }
    } else if (h.bits == 1) {
        palette.resize(2);
        for (int i = 0; i < 2; ++i) {
            palette.red[i] = h.palette16[3 * i];
            palette.green[i] = h.palette16[3 * i + 1];
            palette.blue[i] = h.palette16[3 * i + 2];
        }
        // Two equal entries carry no palette (writers that leave the header
        // palette empty): black and white.
        if (palette.red[0] == palette.red[1] && palette.green[0] == palette.green[1] &&
            palette.blue[0] == palette.blue[1]) {
            palette.red[0] = palette.green[0] = palette.blue[0] = 0;
            palette.red[1] = palette.green[1] = palette.blue[1] = 255;
        }
    } else if (h.planes == 1 && h.paletteInfo == 1) {
        // Normally right behind the coded data; files with bytes between
        // the two keep it at the end, where its marker says so.
        uint64_t at = kHeaderBytes + h.codedBytes;
        uint8_t marker = 0;
        if (at + kPaletteBytes <= h.available) {
            if (int code = readBytes(in, at, &marker, 1)) return code;
        }
        if (marker != kPaletteMarker && h.available >= kHeaderBytes + kPaletteBytes) {
            uint8_t last = 0;
            const uint64_t tail = h.available - kPaletteBytes;
            if (int code = readBytes(in, tail, &last, 1)) return code;
            if (last == kPaletteMarker && tail >= at) at = tail;
        }
        // Without room for a palette the picture is read as grey levels.
        if (at + kPaletteBytes <= h.available) {
            uint8_t triples[768];
            if (int code = readBytes(in, at + 1, triples, sizeof triples)) return code;
            palette.resize(256);
            for (int i = 0; i < 256; ++i) {
                palette.red[i] = triples[3 * i];
                palette.green[i] = triples[3 * i + 1];
                palette.blue[i] = triples[3 * i + 2];
            }
        }
    }
    if (palette.entries == 0) {
        const CmiAttribute empty[] = {{"xDimension", 0}, {"bDimension", 0}};
        return setAttributes(env, lut, empty);
    }
    return writeTable(env, lut, palette);
}

int readHeaderPart(Environment *env, DataAccess *in, const PcxHeader &h, DataObject *dest) {
    if (DataObject *lut = dest->lutObject()) {
        if (int code = checkObject(env, lut)) return code;
        if (int code = readPalette(env, in, h, lut)) return code;
    }
    std::vector<CmiAttribute> list = {
        {"xDimension", h.width},
        {"yDimension", h.height},
        {"zDimension", 1},
        {"tDimension", 1},
        {"bDimension", isSixteenColour(h) ? 1 : h.planes},
        {"dataType", dataTypeOf(h)},
        {"bitOrder", code::kMostSignificantFirst},
        {"byteOrder", code::kMostSignificantFirst},
        {"dataPrecision", isSixteenColour(h) ? 4 : h.bits},
        {"compression", code::kPcxRunLength},
        {"size", static_cast<intptr_t>(h.codedBytes)},
    };
    if (isColour(h)) list.push_back({"colourSpace", code::kRGB});
    if (int code = setAttributes(env, dest, list)) return code;
    if (dest->get32(Attr::fileFormat) == code::kFormatPCX) {
        const CmiAttribute record[] = {
            {"versionNumber", h.version},
            {"horizontalResolution", h.horizontalResolution},
            {"verticalResolution", h.verticalResolution},
            {"bytesPerLine", h.bytesPerLine},
        };
        if (int code = setAttributes(env, dest, record)) return code;
    }
    return kOk;
}

}  // namespace

int readPcx(Environment *env, DataObject *file, DataObject *dest, int32_t mode, int32_t format) {
    // The classes a picture fills depend on its header: checked once it is read.
    return runReader(env, file, dest, mode, format == code::kFormatPCX, ReaderDestination::AnyClass,
                     [&](DataAccess *in) {
                         PcxHeader h;
                         int code = parseHeader(env, in, &h);
                         if (code == kOk && !classAccepts(dest, h)) code = fail(env, kMismatchObjectClass);
                         if (code == kOk) code = measureCodedData(in, &h);
                         if (code == kOk && wantsHeader(mode)) code = readHeaderPart(env, in, h, dest);
                         if (code == kOk && wantsSamples(mode)) {
                             code = copyIntoObject(env, in, kHeaderBytes, dest, h.codedBytes);
                             if (code == kOk) markInited(dest, true);
                         }
                         return code;
                     });
}

int writePcx(Environment *env, DataObject *source, DataObject *target, int32_t format) {
    if (int code = checkObject(env, source)) return code;
    if (int code = checkObject(env, target)) return code;
    if (format != code::kFormatPCX) return fail(env, kOutOfRange);
    if (source->get32(Attr::fileFormat) != code::kFormatPCX || source->get32(Attr::compression) != code::kPcxRunLength) {
        return fail(env, kNonPermissibleOption);
    }
    const int64_t width = source->get(Attr::xDimension);
    const int64_t height = source->get(Attr::yDimension);
    // The header holds the last column and row in 16 bits.
    if (width < 1 || height < 1 || width > 65536 || height > 65536) return fail(env, kNonPermissibleOption);
    const int32_t precision = source->get32(Attr::dataPrecision);
    // Full colour is three planes exactly: the coded rows hold every band.
    const bool colour = source->cls == target->cls && source->get(Attr::bDimension) == 3 &&
                        (source->cls == ObjectClass::ColourImage || source->cls == ObjectClass::GenericImage);
    uint8_t bits, planes;
    uint32_t bytesPerLine, paletteInfo = 1;
    PaletteData palette;
    if (int code = readPalette(env, source, &palette)) return code;
    if (colour && precision == 8) {
        bits = 8;
        planes = 3;
        bytesPerLine = static_cast<uint32_t>((width + 1) / 2 * 2);
    } else if (precision == 8 && source->get(Attr::bDimension) == 1) {
        bits = 8;
        planes = 1;
        bytesPerLine = static_cast<uint32_t>((width + 1) / 2 * 2);
        if (palette.entries == 0) paletteInfo = 2;
    } else if (precision == 4) {
        return fail(env, kSemanticError);
    } else if (precision == 1 && source->get32(Attr::dataType) == code::kBoolean) {
        bits = 1;
        planes = 1;
        bytesPerLine = static_cast<uint32_t>((width + 15) / 16 * 2);
        if (palette.entries == 1) return fail(env, kNonPermissibleOption);
    } else {
        return fail(env, kNonPermissibleOption);
    }
    if (bytesPerLine > 0xFFFF) return fail(env, kNonPermissibleOption);

    uint8_t header[kHeaderBytes] = {};
    header[0] = 10;
    const intptr_t version = formatWord(source, "versionNumber");
    header[1] = static_cast<uint8_t>(version == 0 || version == 2 || version == 3 || version == 5 ? version : 5);
    header[2] = 1;
    header[3] = bits;
    putLe16(header + 8, static_cast<uint32_t>(width - 1));
    putLe16(header + 10, static_cast<uint32_t>(height - 1));
    putLe16(header + 12, static_cast<uint32_t>(formatWord(source, "horizontalResolution")));
    putLe16(header + 14, static_cast<uint32_t>(formatWord(source, "verticalResolution")));
    if (bits == 1) {
        if (palette.entries == 0) {
            header[16 + 3] = header[16 + 4] = header[16 + 5] = 255;  // black, white
        }
        for (int i = 0; i < std::min(palette.entries, 16); ++i) {
            header[16 + 3 * i] = palette.red[static_cast<size_t>(i)];
            header[16 + 3 * i + 1] = palette.green[static_cast<size_t>(i)];
            header[16 + 3 * i + 2] = palette.blue[static_cast<size_t>(i)];
        }
    }
    header[65] = planes;
    putLe16(header + 66, bytesPerLine);
    putLe16(header + 68, paletteInfo);

    const uint64_t coded = static_cast<uint64_t>(std::max<intptr_t>(source->get(Attr::size), 0));
    DataAccess *out;
    if (int code = openAccess(env, target, AccessMode::Write, 0, {}, &out)) return code;
    int code = writeBytes(out, 0, header, sizeof header);
    DataAccess *in = nullptr;
    if (code == kOk) code = openAccess(env, source, AccessMode::Read, 0, {}, &in);
    if (code == kOk) code = copyStoredBytes(in, 0, out, kHeaderBytes, coded);
    if (code == kOk && bits == 8 && planes == 1 && palette.entries > 0) {
        uint8_t tail[kPaletteBytes] = {kPaletteMarker};
        for (int i = 0; i < std::min(palette.entries, 256); ++i) {
            tail[1 + 3 * i] = palette.red[static_cast<size_t>(i)];
            tail[2 + 3 * i] = palette.green[static_cast<size_t>(i)];
            tail[3 + 3 * i] = palette.blue[static_cast<size_t>(i)];
        }
        code = writeBytes(out, kHeaderBytes + coded, tail, sizeof tail);
    }
    int closedIn = closeAccess(env, in);
    int closedOut = closeAccess(env, out);
    if (code != kOk) return code;
    return closedIn != kOk ? closedIn : closedOut;
}

}  // namespace orvo
