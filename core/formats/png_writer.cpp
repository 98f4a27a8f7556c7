// Writing PNG files (PNG specification, second edition, sections 5 and
// 11): the signature, IHDR, PLTE and tRNS from the image and its record,
// the deflate stage's stream of the rows in IDAT chunks, and IEND; each
// chunk with its CRC-32 over type and data.
#include "core/formats/png.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "core/codecs/deflate.h"
#include "core/codecs/png_rows_image.h"
#include "core/data/byte_order.h"
#include "core/data/access.h"
#include "core/data/codes.h"
#include "core/data/palette.h"

namespace orvo {
namespace {

// Writes whole chunks at increasing offsets of the target; the deflate
// stage's pieces of the coded rows each become one IDAT chunk.  Bytes are
// gathered into writes of up to kGather bytes (each written as it comes
// when there is no memory to gather them in); flush() writes the rest.
class ChunkWriter : public png::ByteSink {
public:
    // The gather buffer is allocated without throwing; when it is null, bytes() passes every piece
    // straight to write(), so the output is the same, only in more and smaller writes.
    explicit ChunkWriter(DataAccess *out) : out_(out), gather_(new (std::nothrow) uint8_t[kGather]) {}
    // Lays out one chunk as its 4-byte big-endian data length, the 4 type characters, the data,
    // and a CRC-32 that starts from 0 and covers the type and the data but not the length.
    int chunk(const char (&type)[5], const uint8_t *data, size_t length) {
        uint8_t head[8];
        putBe32(head, static_cast<uint32_t>(length));
        std::memcpy(head + 4, type, 4);
        uint32_t crc = png::updateCrc32(0, head + 4, 4);
        if (length > 0) crc = png::updateCrc32(crc, data, length);
        uint8_t tail[4];
        putBe32(tail, crc);
        // The three parts go through bytes(), so a small chunk such as IEND (12 bytes) is gathered
        // with its neighbours rather than written alone; the first failing part's code is
        // returned.
        if (int code = bytes(head, 8)) return code;
        if (length > 0) {
            if (int code = bytes(data, length)) return code;
        }
        return bytes(tail, 4);
    }
    int bytes(const uint8_t *data, size_t n) {
        if (!gather_) return write(data, n);
        // Gathered bytes belong at the current offset, so they must be written before anything
        // that bypasses the buffer. With 65530 bytes gathered and n = 8, the buffer is flushed and
        // the 8 bytes start it afresh; n = 70000 is flushed around and written directly.
        if (n > kGather - gathered_) {
            if (int code = flush()) return code;
            if (n > kGather) return write(data, n);
        }
        std::memcpy(gather_.get() + gathered_, data, n);
        gathered_ += n;
        return kOk;
    }
    // Each piece the deflate stage hands over becomes its own IDAT chunk, with the piece's size as
    // the chunk length.
    int put(const uint8_t *data, size_t n) override { return chunk("IDAT", data, n); }
    int flush() {
        const size_t n = gathered_;
        // The count is cleared before the write, so after a failed flush the gathered bytes are
        // dropped rather than written again.
        gathered_ = 0;
        return n > 0 ? write(gather_.get(), n) : kOk;
    }

private:
    static constexpr size_t kGather = 65536;
    int write(const uint8_t *data, size_t n) {
        int code = writeBytes(out_, at_, data, n);
        // The offset moves only past bytes that were written successfully.
        if (code == kOk) at_ += n;
        return code;
    }
    DataAccess *out_;
    uint64_t at_ = 0;
    size_t gathered_ = 0;
    std::unique_ptr<uint8_t[]> gather_;
};

// Samples per pixel for each colour type; 0 marks a type this writer cannot code, which
// writePngChunks treats as a refusal.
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

// The colour type numbers of the PNG IHDR chunk; the default answers for kRGBA, the only other
// type that passes channelsOf.
uint8_t pngColourType(int32_t colourType) {
    switch (colourType) {
    case pngcode::kGrey: return 0;
    case pngcode::kRGB: return 2;
    case pngcode::kPalette: return 3;
    case pngcode::kGreyAlpha: return 4;
    default: return 6;
    }
}

// The bit depths the PNG specification allows for each colour type; the default covers grey with
// alpha, RGB and RGBA, which take 8 or 16 only.
bool depthAllowed(int32_t colourType, uint32_t depth) {
    switch (colourType) {
    case pngcode::kGrey: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case pngcode::kPalette: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    default: return depth == 8 || depth == 16;
    }
}

// The bytes of a heap table of the record, or an empty span.
std::span<const uint8_t> recordTable(Environment *env, DataObject *object, const char *name) {
    // The attribute is taken as a table only when its pointer is the start of one of the record's
    // tables, which is what gives the span its length; any other pointer yields nothing.
    const auto *data = reinterpret_cast<const uint8_t *>(inquireAttribute(env, object, name));
    if (data == nullptr || !object->format) return {};
    for (const std::vector<uint8_t> &table : object->format->tables) {
        if (table.data() == data) return table;
    }
    return {};
}

int writePngChunks(Environment *env, DataObject *source, DataObject *target, DataAccess *out) {
    int32_t colourType = static_cast<int32_t>(formatWord(target, "colourType"));
    const int64_t bands = source->get(Attr::bDimension);
    DataObject *lut = source->lutObject();
    // A colour type of 0 in the record means the type is chosen from the band count. One band
    // becomes a palette image when a live look-up table with at least one entry is attached, and
    // grey otherwise; counts other than 1 to 4 are refused.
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
    // The record's colour type, the source's samples per pixel and the bit depth must agree; an
    // RGB request on a 4-band source, for example, is refused.
    if (channelsOf(colourType) == 0 || !pngRowFormatOf(source, &format) ||
        format.channels != static_cast<uint32_t>(channelsOf(colourType)) || !depthAllowed(colourType, format.depth)) {
        return fail(env, kNonPermissibleOption);
    }
    const intptr_t interlace = formatWord(target, "interlacedImage");
    // The IHDR interlace byte knows only 0 (none) and 1 (Adam7), and it takes this value as it
    // stands.
    if (interlace != 0 && interlace != 1) return fail(env, kNonPermissibleOption);
    format.interlaced = interlace == 1;

    ChunkWriter writer(out);
    // The signature is raw bytes outside any chunk, so it goes through bytes() rather than
    // chunk().
    if (int code = writer.bytes(kPngSignature, sizeof kPngSignature)) return code;
    uint8_t header[13];
    putBe32(header, format.width);
    putBe32(header + 4, format.height);
    header[8] = static_cast<uint8_t>(format.depth);
    header[9] = pngColourType(colourType);
    // Compression method 0 and filter method 0, the only ones PNG defines.
    header[10] = 0;
    header[11] = 0;
    header[12] = static_cast<uint8_t>(interlace);
    if (int code = writer.chunk("IHDR", header, sizeof header)) return code;

    uint32_t paletteEntries = 0;
    if (colourType == pngcode::kPalette) {
        // The look-up table must have at least three bands, 1 to 256 entries, and nonnegative
        // integer samples in most-significant-first order.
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
        // A palette that yields no entries is refused, since PLTE needs at least one.
        if (paletteEntries == 0) return fail(env, kNonPermissibleOption);
        std::vector<uint8_t> plte(3 * size_t(paletteEntries));
        for (uint32_t i = 0; i < paletteEntries; ++i) {
            plte[3 * i] = palette.red[i];
            plte[3 * i + 1] = palette.green[i];
            plte[3 * i + 2] = palette.blue[i];
        }
        if (int code = writer.chunk("PLTE", plte.data(), plte.size())) return code;
    }

    // tRNS is written after PLTE, as PNG requires for palette images.
    if (formatWord(target, "transparency") != 0) {
        uint8_t trns[256];
        size_t length = 0;
        if (colourType == pngcode::kPalette) {
            const intptr_t entries = formatWord(target, "transparencyEntry");
            // Palette transparency holds one alpha per entry, from the first entry up to a count
            // that may not pass the written palette. With 5 entries and a 3-byte table, entries 3
            // and 4 get 255, fully opaque.
            if (entries < 1 || entries > static_cast<intptr_t>(paletteEntries)) return fail(env, kNonPermissibleOption);
            std::span<const uint8_t> alpha = recordTable(env, target, "transparencyPaletteIndex");
            for (intptr_t i = 0; i < entries; ++i) {
                trns[i] = static_cast<size_t>(i) < alpha.size() ? alpha[static_cast<size_t>(i)] : 255;
            }
            length = static_cast<size_t>(entries);
        } else if (colourType == pngcode::kGrey) {
            // Grey and RGB transparency name one exact colour as 16-bit big-endian values, 2 bytes
            // for grey and 6 for RGB; the record's word is cut to 16 bits.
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
            // Types that already carry an alpha channel take no tRNS chunk, so asking for
            // transparency with them is refused.
            return fail(env, kNonPermissibleOption);
        }
        if (int code = writer.chunk("tRNS", trns, length)) return code;
    }

    // Palette images and samples below 8 bits go unfiltered; the others take
    // each row's cheapest filter.
    const bool filtered = colourType != pngcode::kPalette && format.depth >= 8;
    format.filters = filtered ? png::kFilterSetAll : png::kFilterSetNone;
    // Z_FILTERED suits data that has been through PNG filters; unfiltered rows use zlib's default
    // strategy.
    format.strategy = filtered ? Z_FILTERED : Z_DEFAULT_STRATEGY;
    format.level = Z_DEFAULT_COMPRESSION;
    ImageDeflater deflater(env);
    // open() takes the source and the row format with its filters set; deflate() then streams the
    // coded rows into the writer's put(), one IDAT chunk per piece.
    if (int code = deflater.open(source, format)) return code;
    if (int code = deflater.deflate(&writer)) return code;
    // IEND follows the last IDAT and carries no data; flush() then writes what is still gathered,
    // and without it the file's tail would never reach the target.
    if (int code = writer.chunk("IEND", nullptr, 0)) return code;
    return writer.flush();
}

}  // namespace

int writePng(Environment *env, DataObject *source, DataObject *target, int32_t format) {
    if (int code = checkObject(env, source)) return code;
    if (int code = checkObject(env, target)) return code;
    if (format != code::kFormatPNG) return fail(env, kOutOfRange);
    // The writer takes samples, not coded data: the deflate stage codes them.
    if (source->get32(Attr::compression) != code::kNoCompression) return fail(env, kNonPermissibleOption);
    DataAccess *out;
    if (int code = openAccess(env, target, AccessMode::Write, 0, {}, &out)) return code;
    int code = writePngChunks(env, source, target, out);
    // Access is closed even when writing failed; a writing failure is returned first, and the
    // close's code counts only after a successful write.
    int closed = closeAccess(env, out);
    return code != kOk ? code : closed;
}

}  // namespace orvo
