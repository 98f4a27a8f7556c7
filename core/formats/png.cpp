// PNG reading and writing (PNG specification, second edition, sections 5
// and 11).
//
// A chunk is a 4-byte big-endian data length, a 4-byte type, the data and a
// CRC-32 (ISO 3309) over type and data.  The reader proves each chunk lies
// inside the file before reading it, reads skipped chunks in 8192-byte
// pieces to check their CRC, and never allocates by a length the file
// declares: the coded IDAT bytes go into an object that grows as they are
// copied, and the decoder is only reached when the pipeline has found the
// image size plausible for the amount of coded data.
#include "core/formats/png.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "core/codecs/deflate.h"
#include "core/codecs/png_rows_image.h"
#include "core/data/byte_order.h"
#include "core/data/access.h"
#include "core/data/codes.h"
#include "core/data/palette.h"
#include "core/formats/reader_skeleton.h"

namespace orvo {
namespace {

// The eight signature bytes must match exactly; the writer emits the same array before the first
// chunk.
constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// This is the piece size used both for CRC checks of skipped chunks and for IDAT copying, so
// memory use does not depend on any declared chunk length.
constexpr size_t kPiece = 8192;
// The largest data length readChunk accepts; it also bounds the width and height in checkHeader.
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFFu;  // PNG lengths are below 2^31

// Packs four characters big-endian so the result compares equal to be32At of a chunk's type bytes;
// for example, "IHDR" becomes 0x49484452.
constexpr uint32_t chunkType(const char (&name)[5]) {
    return uint32_t(uint8_t(name[0])) << 24 | uint32_t(uint8_t(name[1])) << 16 | uint32_t(uint8_t(name[2])) << 8 |
           uint32_t(uint8_t(name[3]));
}
constexpr uint32_t kIHDR = chunkType("IHDR");
constexpr uint32_t kPLTE = chunkType("PLTE");
constexpr uint32_t kIDAT = chunkType("IDAT");
constexpr uint32_t kIEND = chunkType("IEND");
constexpr uint32_t kgAMA = chunkType("gAMA");
constexpr uint32_t ktRNS = chunkType("tRNS");

// Every type byte of a skipped chunk must pass this test; any other byte makes the file a syntax
// error.
bool isLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// What the chunk walk found.
struct PngInfo {
    uint32_t width = 0, height = 0;
    uint8_t depth = 0, colourType = 0, interlace = 0;
    uint32_t channels = 0;
    uint32_t paletteEntries = 0;          // 0: no PLTE
    std::array<uint8_t, 768> palette{};   // red, green, blue per entry
    bool transparency = false;
    uint16_t transparentGrey = 0, transparentRed = 0, transparentGreen = 0, transparentBlue = 0;
    // The number of tRNS alpha bytes of a palette image, at most the palette's entry count; it
    // stays 0 for the other colour types.
    uint32_t alphaEntries = 0;
    std::array<uint8_t, 256> alpha{};
    // The sum of every IDAT length seen in the walk, including IDAT chunks separated by other
    // chunks; copyImageData compares its own count against it.
    uint64_t idatTotal = 0;
    uint64_t firstIdat = 0;               // offset of the first IDAT chunk
};

struct Chunk {
    // A chunk is length (4), type (4), data and CRC (4). So data() is the offset 8 past the start,
    // and next() is 12 plus the length, computed in 64 bits.
    uint64_t at = 0;  // offset of the length field
    uint32_t length = 0;
    uint32_t type = 0;
    uint8_t typeBytes[4] = {};
    uint64_t data() const { return at + 8; }
    uint64_t next() const { return at + 12 + uint64_t(length); }
};

// Reads the chunk header at `at` and proves the whole chunk is in the file.
int readChunk(DataAccess *in, uint64_t at, Chunk *chunk) {
    uint8_t head[8];
    if (int code = readBytes(in, at, head, sizeof head)) return code;
    chunk->at = at;
    chunk->length = be32At(head);
    std::memcpy(chunk->typeBytes, head + 4, 4);
    chunk->type = be32At(head + 4);
    // A length of 2^31 or more is a syntax error. A chunk that would run past the file's limit,
    // CRC included, is an insufficient-size error.
    if (chunk->length > kMaxChunkLength) return fail(in->env, kSyntaxError);
    if (chunk->next() > in->limit) return fail(in->env, kInsufficientSize);
    return kOk;
}

// CRC of the chunk's type and `data` (length bytes already read), compared
// with the stored CRC.
int checkCrc(DataAccess *in, const Chunk &chunk, uLong crc) {
    uint8_t stored[4];
    if (int code = readBytes(in, chunk.data() + chunk.length, stored, 4)) return code;
    return crc == be32At(stored) ? kOk : fail(in->env, kSyntaxError);
}

// Reads the chunk's data (a short one) and checks its CRC.
int readSmallChunk(DataAccess *in, const Chunk &chunk, uint8_t *data) {
    // The caller's buffer must hold chunk.length bytes. Every caller bounds the length first, to
    // 13, 4, 2, 6 or at most 768.
    if (int code = readBytes(in, chunk.data(), data, chunk.length)) return code;
    uLong crc = crc32(0L, chunk.typeBytes, 4);
    crc = crc32(crc, data, chunk.length);
    return checkCrc(in, chunk, crc);
}

// Reads the chunk's data in pieces, passing each to `take`, then checks the
// CRC.
template <class Take>
int streamChunk(DataAccess *in, const Chunk &chunk, std::vector<uint8_t> &buffer, Take &&take) {
    // The CRC starts with the four type bytes and then takes each piece as it is read. The loop
    // stops at the first read or take error, before the stored CRC is compared. take gets each
    // piece with its offset inside the data.
    uLong crc = crc32(0L, chunk.typeBytes, 4);
    for (uint32_t done = 0; done < chunk.length;) {
        const size_t n = std::min<size_t>(buffer.size(), chunk.length - done);
        if (int code = readBytes(in, chunk.data() + done, buffer.data(), n)) return code;
        crc = crc32(crc, buffer.data(), static_cast<uInt>(n));
        if (int code = take(buffer.data(), n, done)) return code;
        done += static_cast<uint32_t>(n);
    }
    return checkCrc(in, chunk, crc);
}

// d holds the 13 IHDR bytes; width and height are stored even when the later checks fail.
int checkHeader(Environment *env, const uint8_t *d, PngInfo *info) {
    info->width = be32At(d);
    info->height = be32At(d + 4);
    info->depth = d[8];
    info->colourType = d[9];
    info->interlace = d[12];
    if (info->width == 0 || info->height == 0 || info->width > kMaxChunkLength || info->height > kMaxChunkLength) {
        return fail(env, kSyntaxError);
    }
    const uint8_t depth = info->depth;
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) return fail(env, kSyntaxError);
    switch (info->colourType) {
    case 0: info->channels = 1; break;
    case 2: info->channels = 3; break;
    case 3: info->channels = 1; break;
    case 4: info->channels = 2; break;
    case 6: info->channels = 4; break;
    default: return fail(env, kSyntaxError);  // 1, 5 and above 6 are not types
    }
    // Palette images allow at most 8 bits. The RGB, grey-alpha and RGBA types (2, 4 and 6) need 8
    // or 16. Grey (0) accepts every listed depth.
    if ((info->colourType == 3 && depth == 16) || (info->colourType >= 2 && info->colourType != 3 && depth < 8)) {
        return fail(env, kSyntaxError);
    }
    // The compression and filter method bytes must be 0, and the interlace method must be 0 or 1.
    if (d[10] != 0 || d[11] != 0 || info->interlace > 1) return fail(env, kSyntaxError);
    return kOk;
}

// The chunk walk: order, lengths and CRCs of every chunk up to IEND.  IDAT
// data is not read here: its CRC is checked when it is copied.
int walkChunks(DataAccess *in, PngInfo *info) {
    Environment *env = in->env;
    uint8_t signature[8];
    if (in->limit < sizeof signature) return fail(env, kSyntaxError);
    if (int code = readBytes(in, 0, signature, sizeof signature)) return code;
    if (std::memcmp(signature, kSignature, sizeof signature) != 0) return fail(env, kSyntaxError);

    // Only skipped chunks use this buffer; the known small chunks are read into data below.
    std::vector<uint8_t> buffer(kPiece);
    bool seenHeader = false, seenPalette = false, seenData = false, seenTransparency = false;
    uint64_t at = sizeof signature;
    for (;;) {
        Chunk chunk;
        if (int code = readChunk(in, at, &chunk)) return code;
        // IHDR must come first. After it, a second IHDR or one whose length is not 13 is refused.
        if (!seenHeader && chunk.type != kIHDR) return fail(env, kSyntaxError);
        // 768 bytes fit the largest small chunk accepted: a PLTE of 256 entries, a palette tRNS,
        // or an IEND within this bound.
        uint8_t data[768];
        if (chunk.type == kIHDR) {
            if (seenHeader || chunk.length != 13) return fail(env, kSyntaxError);
            if (int code = readSmallChunk(in, chunk, data)) return code;
            if (int code = checkHeader(env, data, info)) return code;
            seenHeader = true;
        } else if (chunk.type == kPLTE) {
            // A PLTE is refused when it is a repeat, when it follows IDAT, or when its length is
            // not 3 to 768 in steps of 3; for example, 48 bytes give 16 entries.
            if (seenPalette || seenData || chunk.length % 3 != 0 || chunk.length == 0 || chunk.length > 768) {
                return fail(env, kSyntaxError);
            }
            if (int code = readSmallChunk(in, chunk, data)) return code;
            info->paletteEntries = chunk.length / 3;
            std::memcpy(info->palette.data(), data, chunk.length);
            seenPalette = true;
        } else if (chunk.type == kIDAT) {
            // A palette image needs its PLTE before the first IDAT. The offset of that first IDAT
            // is where copyImageData starts.
            if (info->colourType == 3 && !seenPalette) return fail(env, kSyntaxError);
            if (!seenData) info->firstIdat = chunk.at;
            seenData = true;
            // Each IDAT has been proved to lie in the file, so the total cannot pass the file's
            // size.
            info->idatTotal += chunk.length;  // at most the file's size
        } else if (chunk.type == kIEND) {
            if (!seenData) return fail(env, kSyntaxError);
            if (chunk.length > sizeof data) return fail(env, kSyntaxError);
            // Reaching IEND ends the walk with its CRC result; any bytes after IEND are never
            // looked at.
            return readSmallChunk(in, chunk, data);
        } else if (chunk.type == kgAMA) {
            // A gAMA chunk must precede PLTE and hold 4 bytes. Only its CRC is checked; its value
            // is discarded.
            if (seenPalette || chunk.length != 4) return fail(env, kSyntaxError);
            if (int code = readSmallChunk(in, chunk, data)) return code;
        } else if (chunk.type == ktRNS) {
            // Only one tRNS is accepted. Its length is fixed for grey (2) and RGB (6), and it is
            // refused for the alpha types. For palette images its length is bounded by the
            // palette's entries, so it fits both data and alpha.
            if (seenTransparency) return fail(env, kSyntaxError);
            switch (info->colourType) {
            case 0: if (chunk.length != 2) return fail(env, kSyntaxError); break;
            case 2: if (chunk.length != 6) return fail(env, kSyntaxError); break;
            case 3:
                if (!seenPalette || chunk.length > info->paletteEntries) return fail(env, kSyntaxError);
                break;
            default: return fail(env, kSyntaxError);
            }
            if (int code = readSmallChunk(in, chunk, data)) return code;
            info->transparency = true;
            if (info->colourType == 0) {
                info->transparentGrey = be16At(data);
            } else if (info->colourType == 2) {
                info->transparentRed = be16At(data);
                info->transparentGreen = be16At(data + 2);
                info->transparentBlue = be16At(data + 4);
            } else {
                info->alphaEntries = chunk.length;
                std::memcpy(info->alpha.data(), data, chunk.length);
            }
            seenTransparency = true;
        } else {
            // Ancillary and unknown chunks are skipped once their CRC holds.
            for (uint8_t c : chunk.typeBytes) {
                if (!isLetter(c)) return fail(env, kSyntaxError);
            }
            int code = streamChunk(in, chunk, buffer, [](const uint8_t *, size_t, uint32_t) { return kOk; });
            if (code != kOk) return code;
        }
        // The walk has no other exit than the returns above, so a missing IEND ends in a read or
        // size failure from readChunk.
        at = chunk.next();
    }
}

// The sample precision an image holds for a file's bit depth: 16-bit
// samples become their high byte, 2-bit samples are held as 4-bit ones
// (palette indices as they are, grey levels scaled); "bitDepth" keeps the
// file's depth for the decoder.
int32_t heldPrecision(uint8_t depth) { return depth == 16 ? 8 : depth == 2 ? 4 : depth; }

// Image and PNG attributes of `dest`, and its palette.
int describeImage(Environment *env, const PngInfo &info, DataObject *dest) {
    // The size is the IDAT total from the walk; copyImageData later sets it again to the bytes it
    // actually copied.
    std::vector<CmiAttribute> list = {
        {"xDimension", static_cast<intptr_t>(info.width)},
        {"yDimension", static_cast<intptr_t>(info.height)},
        {"zDimension", 1},
        {"tDimension", 1},
        {"bDimension", static_cast<intptr_t>(info.channels)},
        {"dataType", info.depth == 1 ? code::kBoolean : code::kNonnegativeInteger},
        {"dataPrecision", heldPrecision(info.depth)},
        {"bitOrder", code::kMostSignificantFirst},
        {"compression", code::kDeflate},
        {"size", static_cast<intptr_t>(info.idatTotal)},
    };
    if (info.channels >= 3) list.push_back({"colourSpace", code::kRGB});
    if (int code = setAttributes(env, dest, list)) return code;

    // Indexed by the file's colour type. Entries 1 and 5 are never used, because checkHeader
    // refuses those types.
    static constexpr int32_t kColourCodes[7] = {pngcode::kGrey, 0, pngcode::kRGB, pngcode::kPalette,
                                                pngcode::kGreyAlpha, 0, pngcode::kRGBA};
    const CmiAttribute record[] = {
        {"colourType", kColourCodes[info.colourType]},
        {"interlacedImage", info.interlace},
        {"transparency", info.transparency ? 1 : 0},
        {"transparencyGray", info.transparentGrey},
        {"transparencyRed", info.transparentRed},
        {"transparencyGreen", info.transparentGreen},
        {"transparencyBlue", info.transparentBlue},
        {"transparencyEntry", static_cast<intptr_t>(info.alphaEntries)},
        {"bitDepth", info.depth},
    };
    if (int code = setAttributes(env, dest, record)) return code;
    // Palette indices past the tRNS entries are opaque (255). With no palette tRNS, all 256
    // entries are 255.
    std::array<uint8_t, 256> alpha;
    alpha.fill(255);
    std::memcpy(alpha.data(), info.alpha.data(), info.alphaEntries);
    if (int code = setFormatTable(env, dest, "transparencyPaletteIndex", alpha)) return code;

    DataObject *lut = dest->lutObject();
    // No table is written without a PLTE or without a table object. A grey or RGB file that
    // carries a PLTE still gets one here, which preparePngForBitmap later removes.
    if (info.paletteEntries == 0 || lut == nullptr) return kOk;
    if (int code = checkObject(env, lut)) return code;
    // The table is sized by the held precision: depth 1 gives 2 entries, depths 2 and 4 give 16,
    // and depths 8 and 16 give 256.
    const uint32_t entries = info.depth >= 8 ? 256u : 1u << heldPrecision(info.depth);
    PaletteData palette;
    palette.resize(static_cast<int32_t>(entries));
    // Copies only what both sides hold. A depth-1 file with a 5-entry PLTE gives 2 entries; a
    // 10-entry PLTE at depth 8 fills the first 10 of 256 and leaves the rest as resize leaves
    // them.
    for (uint32_t i = 0; i < std::min(entries, info.paletteEntries); ++i) {
        palette.red[i] = info.palette[3 * i];
        palette.green[i] = info.palette[3 * i + 1];
        palette.blue[i] = info.palette[3 * i + 2];
    }
    const CmiAttribute lutList[] = {
        {"bitOrder", code::kMostSignificantFirst},
        {"dataType", code::kNonnegativeInteger},
        {"bDimension", 3},
        {"xDimension", static_cast<intptr_t>(entries)},
    };
    if (int code = setAttributes(env, lut, lutList)) return code;
    return writeTable(env, lut, palette);
}

// Copies the IDAT payloads, from the first IDAT chunk through the IDAT
// chunks that directly follow it, into `dest`, checking their CRCs.  Data
// chunks split by other chunks do not add up to the total and are refused.
int copyImageData(DataAccess *in, const PngInfo &info, DataObject *dest) {
    Environment *env = in->env;
    DataAccess *out;
    if (int code = openAccess(env, dest, AccessMode::Write, 0, {}, &out)) return code;
    std::vector<uint8_t> buffer(kPiece);
    uint64_t copied = 0;
    int code = kOk;
    // The loop stops at the first chunk that is not IDAT, with code still kOk. It also stops at
    // any read, CRC or write error.
    for (uint64_t at = info.firstIdat; code == kOk;) {
        Chunk chunk;
        if ((code = readChunk(in, at, &chunk)) != kOk || chunk.type != kIDAT) break;
        // Pieces are written at increasing offsets of the destination. copied counts the bytes
        // handed to the destination and is compared with the walk's total below.
        code = streamChunk(in, chunk, buffer, [&](const uint8_t *bytes, size_t n, uint32_t) {
            int written = writeBytes(out, copied, bytes, n);
            copied += n;
            return written;
        });
        at = chunk.next();
    }
    // When IDAT chunks are split by another chunk, only the first run is copied; copied then falls
    // short of idatTotal, and the file is refused.
    if (code == kOk && copied != info.idatTotal) code = fail(env, kSyntaxError);
    // The output is always closed. A close error is reported only when the copy itself succeeded,
    // and size is set only after both.
    int closed = closeAccess(env, out);
    if (code == kOk) code = closed;
    if (code == kOk) code = setAttribute(env, dest, "size", static_cast<intptr_t>(copied));
    return code;
}

// --- Writing -----------------------------------------------------------------

// Writes whole chunks at increasing offsets of the target; the deflate
// stage's pieces of the coded rows each become one IDAT chunk.
class ChunkWriter : public png::ByteSink {
public:
    explicit ChunkWriter(DataAccess *out) : out_(out) {}
    // The CRC covers the type and the data. The length-0 guard lets IEND pass a null data pointer.
    // The head, data and tail are written at successive offsets through bytes.
    int chunk(const char (&type)[5], const uint8_t *data, size_t length) {
        uint8_t head[8];
        putBe32(head, static_cast<uint32_t>(length));
        std::memcpy(head + 4, type, 4);
        uLong crc = crc32(0L, head + 4, 4);
        if (length > 0) crc = crc32(crc, data, static_cast<uInt>(length));
        uint8_t tail[4];
        putBe32(tail, static_cast<uint32_t>(crc));
        if (int code = bytes(head, 8)) return code;
        if (length > 0) {
            if (int code = bytes(data, length)) return code;
        }
        return bytes(tail, 4);
    }
    int bytes(const uint8_t *data, size_t n) {
        // The write offset advances only on success, so after a failure the next write would land
        // at the same place.
        int code = writeBytes(out_, at_, data, n);
        if (code == kOk) at_ += n;
        return code;
    }
    // Each piece the deflate stage hands over becomes its own IDAT chunk, so a large image gives
    // several consecutive IDAT chunks.
    int put(const uint8_t *data, size_t n) override { return chunk("IDAT", data, n); }

private:
    DataAccess *out_;
    uint64_t at_ = 0;
};

// Returns 0 for any code outside the five PNG colour types; writePngChunks refuses that case.
int32_t channelsOf(int32_t colourType) {
    switch (colourType) {
    case pngcode::kGrey:
    case pngcode::kPalette: return 1;
    case pngcode::kGreyAlpha: return 2;
    case pngcode::kRGB: return 3;
    case pngcode::kRGBA: return 4;
    default: return 0;
    }
}

// Any other code maps to 6 (RGBA); this is reached only after channelsOf has refused unknown
// codes.
uint8_t pngColourType(int32_t colourType) {
    switch (colourType) {
    case pngcode::kGrey: return 0;
    case pngcode::kRGB: return 2;
    case pngcode::kPalette: return 3;
    case pngcode::kGreyAlpha: return 4;
    default: return 6;
    }
}

// The default branch covers RGB, grey-alpha and RGBA: 8 or 16 bits only. This also keeps 1u <<
// depth within range for palette images.
bool depthAllowed(int32_t colourType, uint32_t depth) {
    switch (colourType) {
    case pngcode::kGrey: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case pngcode::kPalette: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    default: return depth == 8 || depth == 16;
    }
}

// The bytes of a heap table of the record, or an empty span.
std::span<const uint8_t> recordTable(Environment *env, DataObject *object, const char *name) {
    // Finds which of the format record's heap tables has the attribute's data pointer and returns
    // that whole table. It returns an empty span when the attribute is absent, when there is no
    // record, or when the pointer belongs to no table.
    const auto *data = reinterpret_cast<const uint8_t *>(inquireAttribute(env, object, name));
    if (data == nullptr || !object->format) return {};
    for (const std::vector<uint8_t> &table : object->format->tables) {
        if (table.data() == data) return table;
    }
    return {};
}

int writePngChunks(Environment *env, DataObject *source, DataObject *target, DataAccess *out) {
    // A colour type word of 0 means "choose from the bands". One band becomes a palette image only
    // when the source has a checked table object with at least one entry.
    int32_t colourType = static_cast<int32_t>(formatWord(target, "colourType"));
    const int64_t bands = source->get(Attr::bDimension);
    DataObject *lut = source->lutObject();
    if (colourType == 0) {
        switch (bands) {
        case 1:
            colourType = lut != nullptr && checkObject(env, lut) == kOk && lut->get(Attr::xDimension) >= 1
                             ? pngcode::kPalette
                             : pngcode::kGrey;
            break;
        case 2: colourType = pngcode::kGreyAlpha; break;
        case 3: colourType = pngcode::kRGB; break;
        case 4: colourType = pngcode::kRGBA; break;
        default: return fail(env, kNonPermissibleOption);
        }
    }
    png::RowFormat format;
    // The source's row layout must exist and have exactly the channel count of the chosen type, at
    // a depth that type allows.
    if (channelsOf(colourType) == 0 || !pngRowFormatOf(source, &format) ||
        format.channels != static_cast<uint32_t>(channelsOf(colourType)) || !depthAllowed(colourType, format.depth)) {
        return fail(env, kNonPermissibleOption);
    }
    const intptr_t interlace = formatWord(target, "interlacedImage");
    if (interlace != 0 && interlace != 1) return fail(env, kNonPermissibleOption);
    format.interlaced = interlace == 1;

    ChunkWriter writer(out);
    // The signature is written raw, then IHDR. The compression and filter method bytes are always
    // 0.
    if (int code = writer.bytes(kSignature, sizeof kSignature)) return code;
    uint8_t header[13];
    putBe32(header, format.width);
    putBe32(header + 4, format.height);
    header[8] = static_cast<uint8_t>(format.depth);
    header[9] = pngColourType(colourType);
    header[10] = 0;
    header[11] = 0;
    header[12] = static_cast<uint8_t>(interlace);
    if (int code = writer.chunk("IHDR", header, sizeof header)) return code;

    uint32_t paletteEntries = 0;
    if (colourType == pngcode::kPalette) {
        // The palette table must have at least three bands, 1 to 256 entries, nonnegative integer
        // data and most-significant-first bit order.
        if (lut == nullptr || checkObject(env, lut) != kOk || lut->get(Attr::bDimension) < 3 ||
            lut->get(Attr::xDimension) < 1 || lut->get(Attr::xDimension) > 256 ||
            lut->get32(Attr::dataType) != code::kNonnegativeInteger ||
            lut->get32(Attr::bitOrder) != code::kMostSignificantFirst) {
            return fail(env, kNonPermissibleOption);
        }
        PaletteData palette;
        if (int code = readTable(env, lut, &palette)) return code;
        // A palette may not hold more entries than the sample depth reaches.
        paletteEntries = std::min<uint32_t>(static_cast<uint32_t>(palette.entries), 1u << format.depth);
        if (paletteEntries == 0) return fail(env, kNonPermissibleOption);
        std::vector<uint8_t> plte(3 * size_t(paletteEntries));
        for (uint32_t i = 0; i < paletteEntries; ++i) {
            plte[3 * i] = palette.red[i];
            plte[3 * i + 1] = palette.green[i];
            plte[3 * i + 2] = palette.blue[i];
        }
        if (int code = writer.chunk("PLTE", plte.data(), plte.size())) return code;
    }

    if (formatWord(target, "transparency") != 0) {
        uint8_t trns[256];
        size_t length = 0;
        if (colourType == pngcode::kPalette) {
            const intptr_t entries = formatWord(target, "transparencyEntry");
            // A palette tRNS needs 1 to paletteEntries entries. Entries the record's table does
            // not reach are written as 255.
            if (entries < 1 || entries > static_cast<intptr_t>(paletteEntries)) return fail(env, kNonPermissibleOption);
            std::span<const uint8_t> alpha = recordTable(env, target, "transparencyPaletteIndex");
            for (intptr_t i = 0; i < entries; ++i) {
                trns[i] = static_cast<size_t>(i) < alpha.size() ? alpha[static_cast<size_t>(i)] : 255;
            }
            length = static_cast<size_t>(entries);
        } else if (colourType == pngcode::kGrey) {
            // The grey and RGB transparency words are cut to 16 bits and stored big-endian.
            const auto grey = static_cast<uint16_t>(formatWord(target, "transparencyGray"));
            putBe16(trns, grey);
            length = 2;
        } else if (colourType == pngcode::kRGB) {
            const char *names[3] = {"transparencyRed", "transparencyGreen", "transparencyBlue"};
            for (int i = 0; i < 3; ++i) {
                const auto v = static_cast<uint16_t>(formatWord(target, names[i]));
                putBe16(trns + 2 * i, v);
            }
            length = 6;
        } else {
            return fail(env, kNonPermissibleOption);
        }
        // tRNS is written after PLTE and before any IDAT, the order walkChunks requires when
        // reading.
        if (int code = writer.chunk("tRNS", trns, length)) return code;
    }

    // Palette images and samples below 8 bits go unfiltered; the others take
    // each row's cheapest filter.
    const bool filtered = colourType != pngcode::kPalette && format.depth >= 8;
    format.filters = filtered ? png::kFilterSetAll : png::kFilterSetNone;
    format.strategy = filtered ? Z_FILTERED : Z_DEFAULT_STRATEGY;
    format.level = Z_DEFAULT_COMPRESSION;
    // The deflater reads the source's samples and passes coded pieces to writer.put. IEND is
    // written only after it finishes without error.
    ImageDeflater deflater(env);
    if (int code = deflater.open(source, format)) return code;
    if (int code = deflater.deflate(&writer)) return code;
    return writer.chunk("IEND", nullptr, 0);
}

}  // namespace

int readPng(Environment *env, DataObject *file, DataObject *dest, int32_t mode, int32_t format) {
    return runReader(env, file, dest, mode, format == code::kFormatPNG, ReaderDestination::AnyClass,
                     [&](DataAccess *in) {
                         PngInfo info;
                         // The whole file is walked and checked before anything is set, so no
                         // attribute is written from a file that fails later in the walk.
                         int code = walkChunks(in, &info);
                         if (code == kOk && wantsHeader(mode)) code = describeImage(env, info, dest);
                         if (code == kOk && wantsSamples(mode)) {
                             // The copy needs info.firstIdat and info.idatTotal from the walk.
                             code = copyImageData(in, info, dest);
                             markInited(dest, true);
                         }
                         return code;
                     });
}

int writePng(Environment *env, DataObject *source, DataObject *target, int32_t format) {
    if (int code = checkObject(env, source)) return code;
    if (int code = checkObject(env, target)) return code;
    if (format != code::kFormatPNG) return fail(env, kOutOfRange);
    // The writer takes samples, not coded data: the deflate stage codes them.
    if (source->get32(Attr::compression) != code::kNoCompression) return fail(env, kNonPermissibleOption);
    DataAccess *out;
    if (int code = openAccess(env, target, AccessMode::Write, 0, {}, &out)) return code;
    int code = writePngChunks(env, source, target, out);
    // The target is closed even when the chunks failed, and the chunk error takes precedence over
    // a close error.
    int closed = closeAccess(env, out);
    return code != kOk ? code : closed;
}

int preparePngForBitmap(Environment *env, DataObject *image) {
    if (int code = checkObject(env, image)) return code;
    const intptr_t colourType = formatWord(image, "colourType");
    // Palette images are left alone here. Grey and colour images lose a table they were given, and
    // grey ones get a grey table in its place.
    const bool grey = colourType == pngcode::kGrey || colourType == pngcode::kGreyAlpha;
    if (grey || colourType == pngcode::kRGB || colourType == pngcode::kRGBA) {
        // A suggested palette of a grey or colour image is not its colours.
        if (image->lutObject() != nullptr) {
            if (grey) {
                if (int code = clearPalette(env, image)) return code;
                if (int code = setGreyPalette(env, image, false)) return code;
            } else if (int code = clearPalette(env, image)) {
                return code;
            }
        }
    }
    // Dropping the last band removes alpha only because bands are whole planes; grey-alpha goes
    // from 2 bands to 1 the same way.
    if (colourType == pngcode::kRGBA && image->get(Attr::bDimension) == 4) {
        // Bands are whole planes: without the last, the alpha is gone.
        image->put(Attr::bDimension, 3);
    }
    if (colourType == pngcode::kGreyAlpha && image->get(Attr::bDimension) == 2) image->put(Attr::bDimension, 1);
    return kOk;
}

}  // namespace orvo
