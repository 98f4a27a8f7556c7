// BMP files, packed DIBs and DIB headers alone, writing: the file header
// (format 225 only), the 40-byte information header, the palette (from the
// image's "lut", else grey levels), then the rows bottom-up, padded to 4
// bytes, or the run-length coded bytes as the compression stage left them.
#include "core/formats/bmp.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/data/codes.h"
#include "core/data/interleave.h"

namespace orvo {
namespace {

// The palette the writer stores: from a usable "lut", else the defaults.
int buildPalette(Environment *env, DataObject *source, uint32_t entries, std::vector<uint8_t> &palette) {
    // Each entry takes four bytes in the order blue, green, red, then a zero byte that assign
    // leaves in place.
    palette.assign(static_cast<size_t>(entries) * 4, 0);
    DataObject *lut = source->lutObject();
    bool usable = lut != nullptr && checkObject(env, lut) == kOk && lut->get(Attr::xDimension) > 0 &&
                  lut->get(Attr::bDimension) >= 3 && lut->get32(Attr::bitOrder) == code::kMostSignificantFirst &&
                  (lut->get32(Attr::dataType) == code::kNonnegativeInteger ||
                   lut->get32(Attr::dataType) == code::kSignedInteger);
    if (!usable) {
        for (uint32_t i = 0; i < entries; ++i) {
            // Grey steps span 0 to 255: with 2 entries they are 0 and 255, with 16 they are i*17
            // (entry 15 is 255), and with 256 they are i.
            uint8_t level = static_cast<uint8_t>(entries == 2 ? i * 255 : entries == 16 ? i * 17 : i);
            palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = level;
        }
        return kOk;
    }
    const bool wide = lut->get32(Attr::dataType) == code::kSignedInteger;
    const uint64_t lutEntries = static_cast<uint64_t>(lut->get(Attr::xDimension));
    const uint64_t sampleBytes = wide ? 2 : 1;
    // The lut holds three planes one after another, each of lutEntries samples, with one byte per
    // sample or two for signed data.
    std::vector<uint8_t> planes(static_cast<size_t>(lutEntries * 3 * sampleBytes));
    DataAccess *in;
    if (int code = openAccess(env, lut, AccessMode::Read, 0, {}, &in)) return code;
    int code = lut->inited() ? readBytes(in, 0, planes.data(), planes.size()) : kOk;
    int closed = closeAccess(env, in);
    if (code != kOk || closed != kOk) return code != kOk ? code : closed;
    const bool lowByte = source->get32(Attr::byteOrder) == code::kLeastSignificantFirst;
    auto sample = [&](uint64_t planeIndex, uint64_t i) -> uint8_t {
        uint64_t at = (planeIndex * lutEntries + i) * sampleBytes;
        // For two-byte samples only the high byte is kept, and it comes second when the source's
        // byte order puts the least significant byte first.
        return wide ? planes[at + (lowByte ? 1 : 0)] : planes[at];
    };
    // A lut shorter than the palette leaves the rest of the entries zero (black); a longer one is
    // cut off.
    uint64_t n = std::min<uint64_t>(entries, lutEntries);
    for (uint64_t i = 0; i < n; ++i) {
        // Plane 2 goes into the first byte and plane 0 into the third, because BMP palettes store
        // blue before red.
        palette[4 * i] = sample(2, i);
        palette[4 * i + 1] = sample(1, i);
        palette[4 * i + 2] = sample(0, i);
    }
    return kOk;
}

// The bytes [offset, offset + count) of a target in memory that already
// holds them, to be written in place; null for files and growing blocks.
uint8_t *bytesInPlace(DataAccess *out, uint64_t offset, uint64_t count) {
    // Only memory repositories qualify. __builtin_add_overflow rejects a range whose end wraps,
    // and the end must stay within the access's limit.
    const bool memory = out->repository == code::kApplicationAddressSpace || out->repository == code::kWorkSpace;
    uint64_t end;
    if (!memory || out->data == nullptr || __builtin_add_overflow(offset, count, &end) || end > out->limit) {
        return nullptr;
    }
    return out->data + offset;
}

}  // namespace

int writeBmp(Environment *env, DataObject *source, DataObject *target, int32_t format) {
    if (int code = checkObject(env, source)) return code;
    if (int code = checkObject(env, target)) return code;
    const int32_t compression = source->get32(Attr::compression);
    if (compression != code::kNoCompression && compression != code::kBmpRunLength) {
        return fail(env, kNonPermissibleOption);
    }
    if (int code = setAttribute(env, target, "bitOrder", code::kMostSignificantFirst)) return code;
    const int64_t bands = source->get(Attr::bDimension);
    const int32_t precision = target->get32(Attr::dataPrecision);
    const bool sameKind = source->cls == target->cls &&
                          (source->cls == ObjectClass::ColourImage || source->cls == ObjectClass::GenericImage);
    uint32_t depth = 0, entries = 0;
    // The depth comes from the first rule that matches. 32 bits needs both objects to have at
    // least four bands. 24 bits needs 8-bit colour. 16-bit colour is refused. Anything else
    // becomes an indexed image at the target's precision, with a palette of 2, 16 or 256 entries.
    if (sameKind && bands >= 4 && target->get(Attr::bDimension) >= 4) {
        depth = 32;
    } else if (sameKind && bands >= 3 && source->get32(Attr::dataPrecision) == 8) {
        depth = 24;
    } else if (sameKind && bands >= 3 && source->get32(Attr::dataPrecision) == 16) {
        return fail(env, kNonPermissibleOption);
    } else if (precision == 1 || precision == 4 || precision == 8) {
        depth = static_cast<uint32_t>(precision);
        entries = 1u << depth;
    } else {
        return fail(env, kNonPermissibleOption);
    }
    uint32_t storedCompression = 0;
    if (compression == code::kBmpRunLength) {
        if (depth != 8 && depth != 4) return fail(env, kNonPermissibleOption);
        // The BMP compression field uses 1 for 8-bit run-length data and 2 for 4-bit.
        storedCompression = depth == 8 ? 1 : 2;
    }
    const int64_t x = source->get(Attr::xDimension);
    const int64_t y = source->get(Attr::yDimension);
    int64_t width = x;
    // A 1-bit image may be given the source's byte-boundary width in place of x. This happens only
    // when the environment enables it.
    if (depth == 1 && envAttr(env, EnvAttr::byteBoundary) != 0 && source->get(Attr::widthByteBoundary) > 0) {
        width = source->get(Attr::widthByteBoundary);
    }
    if (x < 1 || y < 1 || width > INT32_MAX || y > INT32_MAX) return fail(env, kOutOfRange);
    // Rows are padded to four bytes; for example a 24-bit row five pixels wide takes 15 bytes and
    // is stored in 16.
    const uint64_t rowBytes = packedRowStride(depth, static_cast<uint64_t>(width));
    // Run-length data is written as stored, so its length is the source's size (a negative size
    // counts as 0); unpacked data is one padded row per line.
    const uint64_t imageBytes = compression == code::kBmpRunLength
                                    ? static_cast<uint64_t>(std::max<intptr_t>(source->get(Attr::size), 0))
                                    : rowBytes * static_cast<uint64_t>(y);
    const uint64_t paletteBytes = static_cast<uint64_t>(entries) * 4;
    const uint64_t headerAt = format == code::kFormatBMP ? kFileHeaderSize : 0;
    // For an 8-bit packed DIB, pixels start at 40 + 256*4 = 1064 bytes.
    const uint64_t dataStart = headerAt + kInfoHeaderSize + paletteBytes;
    // The file size and data offset are stored in 32-bit fields, so the whole file must fit in
    // them.
    if (dataStart + imageBytes > UINT32_MAX) return fail(env, kExceedImplementation);

    std::vector<uint8_t> palette;
    if (entries != 0) {
        if (int code = buildPalette(env, source, entries, palette)) return code;
    }
    uint8_t header[kFileHeaderSize + kInfoHeaderSize] = {};
    // The information header follows the file header when there is one; otherwise it starts the
    // buffer.
    uint8_t *info = header + headerAt;
    if (format == code::kFormatBMP) {
        writeBmpFileHeader(header, static_cast<uint32_t>(dataStart + imageBytes), static_cast<uint32_t>(dataStart));
    }
    InfoHeader fields;
    fields.width = static_cast<int32_t>(width);
    fields.height = static_cast<int32_t>(y);
    fields.bitCount = static_cast<uint16_t>(depth);
    fields.compression = storedCompression;
    // The image size is recorded only for compressed data; uncompressed BMP allows 0 there.
    fields.imageSize = compression == code::kBmpRunLength ? static_cast<uint32_t>(imageBytes) : 0;
    // Resolution is carried over only from a source whose format record is BMP and whose unit is
    // pixels per metre; otherwise it stays at the fields' defaults.
    if (source->format && source->format->format == code::kFormatBMP &&
        formatWord(source, "resolutionUnit") == code::kPixelsPerMetre) {
        fields.xPixelsPerMetre = static_cast<int32_t>(formatWord(source, "xResolution"));
        fields.yPixelsPerMetre = static_cast<int32_t>(formatWord(source, "yResolution"));
    }
    fields.coloursUsed = entries;
    fields.coloursImportant = entries;
    writeInfoHeader(info, fields);

    DataAccess *out;
    if (int code = openAccess(env, target, AccessMode::Write, 0, {}, &out)) return code;
    int code = writeBytes(out, 0, header, static_cast<size_t>(headerAt + kInfoHeaderSize));
    if (code == kOk && !palette.empty()) code = writeBytes(out, headerAt + kInfoHeaderSize, palette.data(), palette.size());
    // A DIB header alone ends after the palette. In every case an earlier write failure is
    // returned ahead of the close result.
    if (code != kOk || format == code::kFormatDIBHeader) {
        int closed = closeAccess(env, out);
        return code != kOk ? code : closed;
    }

    DataAccess *in = nullptr;
    code = openAccess(env, source, AccessMode::Read, compression == code::kBmpRunLength ? 0 : 1, {}, &in);
    if (code == kOk && compression == code::kBmpRunLength) {
        // The coded bytes are copied in blocks of at most 64 KiB to the same offsets after
        // dataStart. When the size is zero, nothing is copied.
        std::vector<uint8_t> block(static_cast<size_t>(std::min<uint64_t>(imageBytes, 65536)));
        for (uint64_t done = 0; code == kOk && done < imageBytes; done += block.size()) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), imageBytes - done));
            code = readBytes(in, done, block.data(), n);
            if (code == kOk) code = writeBytes(out, dataStart + done, block.data(), n);
        }
    } else if (code == kOk) {
        const int32_t sourceType = source->get32(Attr::dataType);
        const int32_t targetType = target->get32(Attr::dataType);
        bool typesMatch = sourceType == targetType &&
                          (sourceType == code::kBoolean || sourceType == code::kNonnegativeInteger);
        // Once the types fail to match, code is no longer kOk, so the row loop below does not run.
        if (!typesMatch) code = fail(env, kMismatchDataType);
        const int64_t plane = x * y;
        const int planes = depth == 32 ? 4 : depth == 24 ? 3 : 1;
        // Planes of files are read one row at a time into planeRows; rows of
        // memory repositories are used in place.
        const bool sourceInPlace = in->repository != code::kFile;
        std::vector<uint8_t> fileRow(static_cast<size_t>(rowBytes));
        std::vector<uint8_t> planeRows(sourceInPlace ? 0 : static_cast<size_t>(x) * static_cast<size_t>(planes));
        const int32_t sourceOrder = source->get32(Attr::bitOrder);
        // The count of bytes that hold samples in an 8-, 24- or 32-bit row; it is 0 for 1 and 4
        // bits because those rows are built by or-ing and must start fully zeroed.
        const size_t used = static_cast<size_t>(depth == 1 || depth == 4 ? 0 : static_cast<uint64_t>(x) * depth / 8);
        for (int64_t k = 0; code == kOk && k < y; ++k) {
            // BMP rows run bottom-up, so the first row written (k = 0) is the last source row;
            // with y = 3, k = 0 takes r = 2.
            const int64_t r = y - 1 - k;
            const uint64_t at = dataStart + static_cast<uint64_t>(k) * rowBytes;
            // When the target memory already covers the row, pixels are packed straight into it.
            // Otherwise they go into fileRow and are written afterwards.
            uint8_t *target = bytesInPlace(out, at, rowBytes);
            uint8_t *dst = target != nullptr ? target : fileRow.data();
            // Bytes past the pixels (all of a row of 1 or 4 bits, which is
            // filled by or-ing) are zero; the row is touched only once its
            // samples have been read.
            auto clearPadding = [&] { std::memset(dst + used, 0, static_cast<size_t>(rowBytes) - used); };
            if (depth == 1) {
                const uint8_t *row;
                if ((code = readRow(in, r * x, &row)) != kOk) break;
                clearPadding();
                // The source bits are packed continuously, so row r starts (r*x) % 8 bits into its
                // first byte; for x = 10 and r = 1 that is bit 2.
                copyBits(dst, 0, code::kMostSignificantFirst, row, static_cast<uint64_t>(r * x) % 8, sourceOrder,
                         static_cast<uint64_t>(std::min(x, width)));
            } else if (depth == 4 || depth == 8) {
                const uint8_t *row;
                if ((code = readRow(in, r * x, &row)) != kOk) break;
                clearPadding();
                if (depth == 8) {
                    std::memcpy(dst, row, static_cast<size_t>(x));
                } else {
                    for (int64_t i = 0; i < x; ++i) {
                        // Even pixels go into the high nibble and odd ones into the low nibble, so
                        // pixels 0 and 1 share dst[0].
                        dst[static_cast<size_t>(i / 2)] |= static_cast<uint8_t>((row[i] & 15) << ((i & 1) ? 0 : 4));
                    }
                }
            } else {
                const uint8_t *bands[4] = {};
                for (int p = 0; code == kOk && p < planes; ++p) {
                    const uint8_t *row;
                    // Band p of row r is at sample p*x*y + r*x, since bands are stored as whole
                    // planes.
                    if ((code = readRow(in, p * plane + r * x, &row)) != kOk) break;
                    if (sourceInPlace) {
                        bands[p] = row;
                    } else {
                        uint8_t *copy = planeRows.data() + static_cast<size_t>(p) * static_cast<size_t>(x);
                        std::memcpy(copy, row, static_cast<size_t>(x));
                        bands[p] = copy;
                    }
                }
                if (code != kOk) break;
                clearPadding();
                const uint8_t *red = bands[0], *green = bands[1], *blue = bands[2];
                if (planes == 3) {
                    // Band 0 is taken as red, and each pixel is stored as blue, green, red; a
                    // fourth band becomes the fourth byte of a 32-bit pixel.
                    mergeTriples(blue, green, red, static_cast<size_t>(x), dst);
                } else {
                    for (int64_t i = 0; i < x; ++i) {
                        uint8_t *px = dst + static_cast<size_t>(i) * 4;
                        px[0] = blue[i];
                        px[1] = green[i];
                        px[2] = red[i];
                        px[3] = bands[3][i];
                    }
                }
            }
            if (code == kOk && target == nullptr) code = writeBytes(out, at, fileRow.data(), fileRow.size());
        }
    }
    int closedIn = closeAccess(env, in);
    int closedOut = closeAccess(env, out);
    if (code != kOk) return code;
    // A failure during the copy is returned ahead of either close result; otherwise the input's
    // close result comes before the output's.
    return closedIn != kOk ? closedIn : closedOut;
}

}  // namespace orvo
