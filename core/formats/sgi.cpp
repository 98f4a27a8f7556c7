// SGI image files (the SGI image file format specification, version 1.0):
// a 512-byte big-endian header (magic 474, storage 0 = verbatim, 1 byte a
// sample, 3 dimensions, width, height, 3 channels, minimum 0, maximum 255),
// then each channel's rows from the bottom row up.
#include "core/formats/sgi.h"

#include <algorithm>
#include <vector>

#include "core/data/byte_order.h"
#include "core/data/access.h"
#include "core/data/codes.h"

namespace orvo {

int writeSgi(Environment *env, DataObject *source, DataObject *target, int32_t format) {
    if (int code = checkObject(env, source)) return code;
    if (int code = checkObject(env, target)) return code;
    // Any format code other than the SGI row's is refused as out of range.
    if (format != code::kFormatSGI) return fail(env, kOutOfRange);
    // The header written below declares one byte a sample and three channels stored verbatim, so
    // only 8-bit nonnegative data with exactly three bands and no compression can be copied into
    // it.
    if (source->get32(Attr::dataType) != code::kNonnegativeInteger ||
        target->get32(Attr::dataType) != code::kNonnegativeInteger || source->get32(Attr::dataPrecision) != 8 ||
        source->get(Attr::bDimension) != 3 || source->get32(Attr::compression) != code::kNoCompression) {
        return fail(env, kMismatchDataType);
    }
    // The rows both objects cover, their match points aligned.
    const int64_t dx = target->get(Attr::xMatchPoint) - source->get(Attr::xMatchPoint);
    // With the match points aligned, target column c shows source column c - dx and target row r
    // shows source row r - dy.
    const int64_t dy = target->get(Attr::yMatchPoint) - source->get(Attr::yMatchPoint);
    const int64_t sourceWidth = source->get(Attr::xDimension), sourceHeight = source->get(Attr::yDimension);
    // The overlap in target coordinates. For example, a target 10 wide, a source 4 wide and dx = 3
    // give x0 = 3 and x1 = min(10, 7) = 7, so 4 columns are written.
    const int64_t x0 = std::max<int64_t>(0, dx), x1 = std::min<int64_t>(target->get(Attr::xDimension), sourceWidth + dx);
    const int64_t y0 = std::max<int64_t>(0, dy), y1 = std::min<int64_t>(target->get(Attr::yDimension), sourceHeight + dy);
    const int64_t width = x1 - x0, height = y1 - y0;
    // Width and height go into 16-bit header fields, and an empty overlap has nothing to write.
    if (width < 1 || height < 1 || width > 0xFFFF || height > 0xFFFF) return fail(env, kOutOfRange);

    // Zero-initialised, so every header byte not set below stays 0.
    uint8_t header[512] = {};
    putBe16(header, 474);
    header[2] = 0;
    header[3] = 1;
    putBe16(header + 4, 3);
    putBe16(header + 6, static_cast<uint32_t>(width));
    putBe16(header + 8, static_cast<uint32_t>(height));
    putBe16(header + 10, 3);
    putBe32(header + 12, 0);
    putBe32(header + 16, 255);
    DataAccess *out;
    // The target is opened first; if that fails there is nothing to close.
    if (int code = openAccess(env, target, AccessMode::Write, 0, {}, &out)) return code;
    int code = writeBytes(out, 0, header, sizeof header);
    // Stays null when the header write fails.
    DataAccess *in = nullptr;
    // Mode 1 opens the source row by row, as readRow needs.
    if (code == kOk) code = openAccess(env, source, AccessMode::Read, 1, {}, &in);
    // Bands are stored one after another, so band b starts at sample b * plane.
    const int64_t plane = sourceWidth * sourceHeight;
    uint64_t at = sizeof header;
    for (int64_t b = 0; code == kOk && b < 3; ++b) {
        // SGI stores each channel's rows from the bottom row up.
        for (int64_t y = y1 - 1; code == kOk && y >= y0; --y) {
            const uint8_t *row;
            // The index of the first overlapping sample: band b, source row y - dy, source column
            // x0 - dx.
            if ((code = readRow(in, b * plane + (y - dy) * sourceWidth + (x0 - dx), &row)) != kOk) break;
            code = writeBytes(out, at, row, static_cast<size_t>(width));
            at += static_cast<uint64_t>(width);
        }
    }
    // Both accesses are closed even after a failure; the first error is returned, then a close
    // error of the source before one of the target.
    int closedIn = closeAccess(env, in);
    int closedOut = closeAccess(env, out);
    if (code != kOk) return code;
    return closedIn != kOk ? closedIn : closedOut;
}

}  // namespace orvo
