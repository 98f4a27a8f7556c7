// Reading PNG files (PNG specification, second edition, sections 5 and
// 11).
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

#include "core/data/byte_order.h"
#include "core/data/access.h"
#include "core/data/codes.h"
#include "core/data/palette.h"
#include "core/formats/reader_skeleton.h"

namespace orvo {
namespace {


constexpr size_t kPiece = 8192;
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFFu;  // PNG lengths are below 2^31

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
    uint32_t alphaEntries = 0;
    std::array<uint8_t, 256> alpha{};
    uint64_t idatTotal = 0;
    uint64_t firstIdat = 0;               // offset of the first IDAT chunk
};

struct Chunk {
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
    if (int code = readBytes(in, chunk.data(), data, chunk.length)) return code;
    uLong crc = crc32(0L, chunk.typeBytes, 4);
    crc = crc32(crc, data, chunk.length);
    return checkCrc(in, chunk, crc);
}

// Reads the chunk's data in pieces, passing each to `take`, then checks the
// CRC.
template <class Take>
int streamChunk(DataAccess *in, const Chunk &chunk, std::vector<uint8_t> &buffer, Take &&take) {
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
    if ((info->colourType == 3 && depth == 16) || (info->colourType >= 2 && info->colourType != 3 && depth < 8)) {
        return fail(env, kSyntaxError);
    }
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
    if (std::memcmp(signature, kPngSignature, sizeof signature) != 0) return fail(env, kSyntaxError);

    std::vector<uint8_t> buffer(kPiece);
    bool seenHeader = false, seenPalette = false, seenData = false, seenTransparency = false;
    uint64_t at = sizeof signature;
    for (;;) {
        Chunk chunk;
        if (int code = readChunk(in, at, &chunk)) return code;
        if (!seenHeader && chunk.type != kIHDR) return fail(env, kSyntaxError);
        uint8_t data[768];
        if (chunk.type == kIHDR) {
            if (seenHeader || chunk.length != 13) return fail(env, kSyntaxError);
            if (int code = readSmallChunk(in, chunk, data)) return code;
            if (int code = checkHeader(env, data, info)) return code;
            seenHeader = true;
        } else if (chunk.type == kPLTE) {
            if (seenPalette || seenData || chunk.length % 3 != 0 || chunk.length == 0 || chunk.length > 768) {
                return fail(env, kSyntaxError);
            }
            if (int code = readSmallChunk(in, chunk, data)) return code;
            info->paletteEntries = chunk.length / 3;
            std::memcpy(info->palette.data(), data, chunk.length);
            seenPalette = true;
        } else if (chunk.type == kIDAT) {
            if (info->colourType == 3 && !seenPalette) return fail(env, kSyntaxError);
            if (!seenData) info->firstIdat = chunk.at;
            seenData = true;
            info->idatTotal += chunk.length;  // at most the file's size
        } else if (chunk.type == kIEND) {
            if (!seenData) return fail(env, kSyntaxError);
            if (chunk.length > sizeof data) return fail(env, kSyntaxError);
            return readSmallChunk(in, chunk, data);
        } else if (chunk.type == kgAMA) {
            if (seenPalette || chunk.length != 4) return fail(env, kSyntaxError);
            if (int code = readSmallChunk(in, chunk, data)) return code;
        } else if (chunk.type == ktRNS) {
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
    std::array<uint8_t, 256> alpha;
    alpha.fill(255);
    std::memcpy(alpha.data(), info.alpha.data(), info.alphaEntries);
    if (int code = setFormatTable(env, dest, "transparencyPaletteIndex", alpha)) return code;

    DataObject *lut = dest->lutObject();
    if (info.paletteEntries == 0 || lut == nullptr) return kOk;
    if (int code = checkObject(env, lut)) return code;
    const uint32_t entries = info.depth >= 8 ? 256u : 1u << heldPrecision(info.depth);
    PaletteData palette;
    palette.resize(static_cast<int32_t>(entries));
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
    for (uint64_t at = info.firstIdat; code == kOk;) {
        Chunk chunk;
        if ((code = readChunk(in, at, &chunk)) != kOk || chunk.type != kIDAT) break;
        code = streamChunk(in, chunk, buffer, [&](const uint8_t *bytes, size_t n, uint32_t) {
            int written = writeBytes(out, copied, bytes, n);
            copied += n;
            return written;
        });
        at = chunk.next();
    }
    if (code == kOk && copied != info.idatTotal) code = fail(env, kSyntaxError);
    int closed = closeAccess(env, out);
    if (code == kOk) code = closed;
    if (code == kOk) code = setAttribute(env, dest, "size", static_cast<intptr_t>(copied));
    return code;
}

}  // namespace

int readPng(Environment *env, DataObject *file, DataObject *dest, int32_t mode, int32_t format) {
    return runReader(env, file, dest, mode, format == code::kFormatPNG, ReaderDestination::AnyClass,
                     [&](DataAccess *in) {
                         PngInfo info;
                         int code = walkChunks(in, &info);
                         if (code == kOk && wantsHeader(mode)) code = describeImage(env, info, dest);
                         if (code == kOk && wantsSamples(mode)) {
                             code = copyImageData(in, info, dest);
                             markInited(dest, true);
                         }
                         return code;
                     });
}

int preparePngForBitmap(Environment *env, DataObject *image) {
    if (int code = checkObject(env, image)) return code;
    const intptr_t colourType = formatWord(image, "colourType");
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
    if (colourType == pngcode::kRGBA && image->get(Attr::bDimension) == 4) {
        // Bands are whole planes: without the last, the alpha is gone.
        image->put(Attr::bDimension, 3);
    }
    if (colourType == pngcode::kGreyAlpha && image->get(Attr::bDimension) == 2) image->put(Attr::bDimension, 1);
    return kOk;
}

}  // namespace orvo
