// BMP files, packed DIBs and DIB headers alone, writing: the file header
// (format 225 only), the 40-byte information header, the palette (from the
// image's "lut", else grey levels), then the rows bottom-up, padded to 4
// bytes, or the run-length coded bytes as the compression stage left them.
#include "core/formats/bmp.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/data/codes.h"

namespace orvo {
namespace {

// The palette the writer stores: from a usable "lut", else the defaults.
int buildPalette(Environment *env, DataObject *source, uint32_t entries, std::vector<uint8_t> &palette) {
    palette.assign(static_cast<size_t>(entries) * 4, 0);
    DataObject *lut = source->lutObject();
    bool usable = lut != nullptr && checkObject(env, lut) == kOk && lut->get(Attr::xDimension) > 0 &&
                  lut->get(Attr::bDimension) >= 3 && lut->get32(Attr::bitOrder) == code::kMostSignificantFirst &&
                  (lut->get32(Attr::dataType) == code::kNonnegativeInteger ||
                   lut->get32(Attr::dataType) == code::kSignedInteger);
    if (!usable) {
        for (uint32_t i = 0; i < entries; ++i) {
            uint8_t level = static_cast<uint8_t>(entries == 2 ? i * 255 : entries == 16 ? i * 17 : i);
            palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = level;
        }
        return kOk;
    }
    const bool wide = lut->get32(Attr::dataType) == code::kSignedInteger;
    const uint64_t lutEntries = static_cast<uint64_t>(lut->get(Attr::xDimension));
    const uint64_t sampleBytes = wide ? 2 : 1;
    std::vector<uint8_t> planes(static_cast<size_t>(lutEntries * 3 * sampleBytes));
    DataAccess *in;
    if (int code = openAccess(env, lut, AccessMode::Read, 0, {}, &in)) return code;
    int code = lut->inited() ? readBytes(in, 0, planes.data(), planes.size()) : kOk;
    int closed = closeAccess(env, in);
    if (code != kOk || closed != kOk) return code != kOk ? code : closed;
    const bool lowByte = source->get32(Attr::byteOrder) == code::kLeastSignificantFirst;
    auto sample = [&](uint64_t planeIndex, uint64_t i) -> uint8_t {
        uint64_t at = (planeIndex * lutEntries + i) * sampleBytes;
        return wide ? planes[at + (lowByte ? 1 : 0)] : planes[at];
    };
    uint64_t n = std::min<uint64_t>(entries, lutEntries);
    for (uint64_t i = 0; i < n; ++i) {
        palette[4 * i] = sample(2, i);
        palette[4 * i + 1] = sample(1, i);
        palette[4 * i + 2] = sample(0, i);
    }
    return kOk;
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
        storedCompression = depth == 8 ? 1 : 2;
    }
    const int64_t x = source->get(Attr::xDimension);
    const int64_t y = source->get(Attr::yDimension);
    int64_t width = x;
    if (depth == 1 && envAttr(env, EnvAttr::byteBoundary) != 0 && source->get(Attr::widthByteBoundary) > 0) {
        width = source->get(Attr::widthByteBoundary);
    }
    if (x < 1 || y < 1 || width > INT32_MAX || y > INT32_MAX) return fail(env, kOutOfRange);
    const uint64_t rowBytes = packedRowStride(depth, static_cast<uint64_t>(width));
    const uint64_t imageBytes = compression == code::kBmpRunLength
                                    ? static_cast<uint64_t>(std::max<intptr_t>(source->get(Attr::size), 0))
                                    : rowBytes * static_cast<uint64_t>(y);
    const uint64_t paletteBytes = static_cast<uint64_t>(entries) * 4;
    const uint64_t headerAt = format == code::kFormatBMP ? kFileHeaderSize : 0;
    const uint64_t dataStart = headerAt + kInfoHeaderSize + paletteBytes;
    if (dataStart + imageBytes > UINT32_MAX) return fail(env, kExceedImplementation);

    std::vector<uint8_t> palette;
    if (entries != 0) {
        if (int code = buildPalette(env, source, entries, palette)) return code;
    }
    uint8_t header[kFileHeaderSize + kInfoHeaderSize] = {};
    uint8_t *info = header + headerAt;
    if (format == code::kFormatBMP) {
        writeBmpFileHeader(header, static_cast<uint32_t>(dataStart + imageBytes), static_cast<uint32_t>(dataStart));
    }
    InfoHeader fields;
    fields.width = static_cast<int32_t>(width);
    fields.height = static_cast<int32_t>(y);
    fields.bitCount = static_cast<uint16_t>(depth);
    fields.compression = storedCompression;
    fields.imageSize = compression == code::kBmpRunLength ? static_cast<uint32_t>(imageBytes) : 0;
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
    if (code != kOk || format == code::kFormatDIBHeader) {
        int closed = closeAccess(env, out);
        return code != kOk ? code : closed;
    }

    DataAccess *in = nullptr;
    code = openAccess(env, source, AccessMode::Read, compression == code::kBmpRunLength ? 0 : 1, {}, &in);
    if (code == kOk && compression == code::kBmpRunLength) {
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
        if (!typesMatch) code = fail(env, kMismatchDataType);
        const int64_t plane = x * y;
        const int planes = depth == 32 ? 4 : depth == 24 ? 3 : 1;
        std::vector<uint8_t> fileRow(static_cast<size_t>(rowBytes));
        std::vector<uint8_t> planeRows(static_cast<size_t>(x) * static_cast<size_t>(planes));
        const int32_t sourceOrder = source->get32(Attr::bitOrder);
        for (int64_t k = 0; code == kOk && k < y; ++k) {
            const int64_t r = y - 1 - k;
            std::memset(fileRow.data(), 0, fileRow.size());
            if (depth == 1) {
                const uint8_t *row;
                if ((code = readRow(in, r * x, &row)) != kOk) break;
                copyBits(fileRow.data(), 0, code::kMostSignificantFirst, row, static_cast<uint64_t>(r * x) % 8,
                         sourceOrder, static_cast<uint64_t>(std::min(x, width)));
            } else if (depth == 4 || depth == 8) {
                const uint8_t *row;
                if ((code = readRow(in, r * x, &row)) != kOk) break;
                if (depth == 8) {
                    std::memcpy(fileRow.data(), row, static_cast<size_t>(x));
                } else {
                    for (int64_t i = 0; i < x; ++i) {
                        fileRow[static_cast<size_t>(i / 2)] |=
                            static_cast<uint8_t>((row[i] & 15) << ((i & 1) ? 0 : 4));
                    }
                }
            } else {
                for (int p = 0; code == kOk && p < planes; ++p) {
                    const uint8_t *row;
                    if ((code = readRow(in, p * plane + r * x, &row)) != kOk) break;
                    std::memcpy(planeRows.data() + static_cast<size_t>(p) * static_cast<size_t>(x), row,
                                static_cast<size_t>(x));
                }
                if (code != kOk) break;
                const uint8_t *red = planeRows.data();
                const uint8_t *green = red + x;
                const uint8_t *blue = green + x;
                const size_t step = static_cast<size_t>(planes);
                for (int64_t i = 0; i < x; ++i) {
                    uint8_t *px = fileRow.data() + static_cast<size_t>(i) * step;
                    px[0] = blue[i];
                    px[1] = green[i];
                    px[2] = red[i];
                    if (planes == 4) px[3] = blue[x + i];
                }
            }
            if (code == kOk) code = writeBytes(out, dataStart + static_cast<uint64_t>(k) * rowBytes, fileRow.data(), fileRow.size());
        }
    }
    int closedIn = closeAccess(env, in);
    int closedOut = closeAccess(env, out);
    if (code != kOk) return code;
    return closedIn != kOk ? closedIn : closedOut;
}

}  // namespace orvo
