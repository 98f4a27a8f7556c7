// The JPEG encoder: whole MCU rows of the image's band planes to the
// entropy-coded scan.  Rows of each MCU row are gathered (rows and columns
// past the picture repeat its last row and column) and converted to YCbCr,
// subsampled chroma taken from the even positions of the even rows; the
// blocks of each MCU (1, 2 or 4 luminance blocks left to right, top to
// bottom, then Cb and Cr) are transformed and quantized eight at a time and
// coded in order.  The tables go to the file format as attributes of the
// coded object.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "core/codecs/jpeg_colour.h"
#include "core/codecs/jpeg_entropy.h"
#include "core/codecs/jpeg_geometry.h"
#include "core/codecs/jpeg_tables.h"
#include "core/codecs/jpeg_transform.h"
#include "core/data/access.h"
#include "core/data/codes.h"

namespace orvo::jpeg {
namespace {

std::array<uint8_t, 64> toZigzag(const std::array<uint8_t, 64> &natural) {
    std::array<uint8_t, 64> out{};
    for (int i = 0; i < 64; ++i) out[i] = natural[kZigzag[i]];
    return out;
}

struct Encoder {
    Geometry g;
    // Reciprocals of the divisors d / 2^kQuantizerFractionBits (scaledTable)
    // in coding order: m = ceil(2^(31 + 3) / d), so that floor(|x| m / 2^31)
    // = floor(2^3 |x| / d) whenever |x| d < 2^31, true for transform outputs
    // (|x| < 2^14: at most 12920 and the rounding of its shifts) and divisors
    // (d < 255 x 2^3 x 15.4 < 2^15).  m fits 32 bits for d >= 5, and the
    // smallest divisor is 8 x 0.61 rounded to 5.
    alignas(32) uint32_t reciprocals[2][64];
    HuffmanEncoder dc[2], ac[2];
    int32_t predictors[3] = {};
    BitWriter out;
    alignas(32) int16_t coefficients[kBatch][64];
    uint64_t nonZero[kBatch];
};

// A block waiting in a batch: where its samples are and what follows it.
struct PendingBlock {
    const uint8_t *samples;
    int64_t stride;
    int component;
    bool endsMcu;
};

// Samples of one component of an MCU row: `rows` rows of `stride` bytes.
struct Plane {
    std::vector<uint8_t> samples;
    int64_t stride = 0;
    uint8_t *row(int r) { return samples.data() + r * stride; }
};

// Transforms and codes the pending blocks in order; after a block that
// ends an MCU, writes a restart marker when the interval is complete.
void codeBatch(Encoder &e, const PendingBlock *blocks, int count, uint64_t *mcuCount, uint32_t *marker) {
    const uint8_t *src[kBatch];
    ptrdiff_t stride[kBatch];
    const uint32_t *recip[kBatch];
    for (int j = 0; j < count; ++j) {
        src[j] = blocks[j].samples;
        stride[j] = static_cast<ptrdiff_t>(blocks[j].stride);
        recip[j] = e.reciprocals[blocks[j].component == 0 ? 0 : 1];
    }
    forwardQuantizeZigzagBatch(src, stride, recip, count, e.coefficients, e.nonZero);
    for (int j = 0; j < count; ++j) {
        const PendingBlock &b = blocks[j];
        const int t = b.component == 0 ? 0 : 1;
        encodeQuantizedBlock(e.out, e.coefficients[j], e.nonZero[j], &e.predictors[b.component], e.dc[t], e.ac[t]);
        if (!b.endsMcu) continue;
        ++*mcuCount;
        if (e.g.restartInterval != 0 && *mcuCount % e.g.restartInterval == 0) {
            e.out.padToByte();
            e.out.putMarker(static_cast<uint8_t>(0xD0 + ((*marker)++ & 7)));
            std::fill(std::begin(e.predictors), std::end(e.predictors), 0);
        }
    }
}

int exportTables(Environment *env, DataObject *coded, bool colour, const std::array<uint8_t, 64> &luminance,
                 const std::array<uint8_t, 64> &chrominance) {
    const auto lz = toZigzag(luminance), cz = toZigzag(chrominance);
    struct Entry {
        const char *name;
        std::span<const uint8_t> bytes;
        bool chroma;
    };
    const Entry entries[] = {
        {"luminanceQuantizationTable", lz, false},
        {"luminanceDCBITS", kLuminanceDcBits, false},
        {"luminanceDCHUFFVAL", kLuminanceDcValues, false},
        {"luminanceACBITS", kLuminanceAcBits, false},
        {"luminanceACHUFFVAL", kLuminanceAcValues, false},
        {"chrominanceQuantizationTable", cz, true},
        {"chrominanceDCBITS", kChrominanceDcBits, true},
        {"chrominanceDCHUFFVAL", kChrominanceDcValues, true},
        {"chrominanceACBITS", kChrominanceAcBits, true},
        {"chrominanceACHUFFVAL", kChrominanceAcValues, true},
    };
    for (const Entry &entry : entries) {
        const std::span<const uint8_t> bytes = entry.chroma && !colour ? std::span<const uint8_t>{} : entry.bytes;
        if (int code = setFormatTable(env, coded, entry.name, bytes)) return code;
    }
    return kOk;
}

// Fills row[from, to) with row[from - 1].
inline void repeatLast(uint8_t *row, int64_t from, int64_t to) {
    if (to > from) std::memset(row + from, row[from - 1], static_cast<size_t>(to - from));
}

// One row r of an MCU row from the picture's rows of each band (`width`
// samples): into the full-resolution planes, or, for subsampled YCbCr,
// luminance into planes[0] and on rows of chroma (r % vs == 0) Cb and Cr
// into chroma[] row r / vs.  Positions past the picture repeat the last.
void gatherRow(const Geometry &g, bool transform, int vs, const uint8_t *const bands[3], int r, Plane planes[3],
               Plane chroma[2]) {
    const int64_t width = g.width;
    if (!g.colour || !transform) {
        for (int c = 0; c < (g.colour ? 3 : 1); ++c) {
            std::memcpy(planes[c].row(r), bands[c], static_cast<size_t>(width));
            repeatLast(planes[c].row(r), width, g.paddedWidth);
        }
        if (g.colour && g.mcuWidth > 8 && r % vs == 0) {
            for (int c = 0; c < 2; ++c) {
                const uint8_t *from = planes[1 + c].row(r);
                uint8_t *to = chroma[c].row(r / vs);
                for (int64_t x = 0; x < chroma[c].stride; ++x) to[x] = from[2 * x];
            }
        }
        return;
    }
    const size_t n = static_cast<size_t>(width);
    uint8_t *y = planes[0].row(r);
    if (g.mcuWidth == 8) {
        rgbToYcc(bands[0], bands[1], bands[2], n, y, planes[1].row(r), planes[2].row(r));
        for (int c = 0; c < 3; ++c) repeatLast(planes[c].row(r), width, g.paddedWidth);
        return;
    }
    if (r % vs != 0) {
        rgbToLuma(bands[0], bands[1], bands[2], n, y);
    } else {
        uint8_t *cb = chroma[0].row(r / vs), *cr = chroma[1].row(r / vs);
        rgbToYccHalf(bands[0], bands[1], bands[2], n, y, cb, cr);
        // Chroma positions past the picture take the last pixel's, which is
        // not among those converted when the width is even.
        const int64_t taken = (width + 1) / 2;
        if (taken < chroma[0].stride) {
            uint8_t lastY, lastCb, lastCr;
            const int64_t x = width - 1;
            rgbToYcc(bands[0] + x, bands[1] + x, bands[2] + x, 1, &lastY, &lastCb, &lastCr);
            std::memset(cb + taken, lastCb, static_cast<size_t>(chroma[0].stride - taken));
            std::memset(cr + taken, lastCr, static_cast<size_t>(chroma[1].stride - taken));
        }
    }
    repeatLast(y, width, g.paddedWidth);
}

}  // namespace

int encodeScan(Environment *env, DataObject *image, DataObject *coded) {
    auto e = std::unique_ptr<Encoder>(new (std::nothrow) Encoder);
    if (!e) return fail(env, kSystemError);
    if (int code = geometryOf(env, image, coded, &e->g)) return code;
    const Geometry &g = e->g;
    const int32_t quality = coded->get32(Attr::scaleFactor);
    const auto luminance = qualityTable(kLuminanceBase, quality);
    const auto chrominance = qualityTable(kChrominanceBase, quality);
    if (int code = exportTables(env, coded, g.colour, luminance, chrominance)) return code;
    for (int t = 0; t < 2; ++t) {
        const std::array<int32_t, 64> divisors = scaledTable(t == 0 ? luminance : chrominance);
        for (int k = 0; k < 64; ++k) {
            const int32_t divisor = divisors[kZigzag[k]];
            const uint64_t d = static_cast<uint64_t>(std::max(divisor, (1 << (kQuantizerFractionBits - 1)) + 1));
            e->reciprocals[t][k] = static_cast<uint32_t>(((uint64_t{1} << (31 + kQuantizerFractionBits)) + d - 1) / d);
        }
    }
    buildEncoder(kLuminanceDcBits, kLuminanceDcValues, &e->dc[0]);
    buildEncoder(kLuminanceAcBits, kLuminanceAcValues, &e->ac[0]);
    buildEncoder(kChrominanceDcBits, kChrominanceDcValues, &e->dc[1]);
    buildEncoder(kChrominanceAcBits, kChrominanceAcValues, &e->ac[1]);
    const bool transform = g.colour && coded->get32(Attr::colourSpace) == code::kYCbCr;

    DataAccess *in = nullptr, *out = nullptr;
    int code = openAccess(env, image, AccessMode::Read, 1, {}, &in);
    if (code == kOk) code = openAccess(env, coded, AccessMode::Write, 0, {}, &out);
    const int components = g.colour ? 3 : 1;
    const int64_t plane = g.width * g.height;
    Plane planes[3];     // full-resolution MCU row of each component
    Plane chroma[2];     // subsampled Cb and Cr
    std::vector<uint8_t> bandCopies[2];
    const int hs = g.mcuWidth / 8, vs = g.mcuHeight / 8;
    try {
        for (int c = 0; c + 1 < components; ++c) bandCopies[c].resize(static_cast<size_t>(g.width));
        for (int c = 0; c < components; ++c) {
            planes[c].stride = g.paddedWidth;
            planes[c].samples.resize(static_cast<size_t>(g.paddedWidth) * g.mcuHeight);
        }
        for (Plane &p : chroma) {
            p.stride = g.paddedWidth / hs;
            p.samples.resize(static_cast<size_t>(p.stride) * 8);
        }
    } catch (const std::bad_alloc &) {
        code = fail(env, kSystemError);
    }
    uint64_t written = 0;
    uint64_t mcuCount = 0;
    uint32_t marker = 0;
    for (int64_t my = 0; code == kOk && my < g.mcuRows; ++my) {
        // Gather the rows of this MCU row, repeating the last row and column.
        for (int r = 0; code == kOk && r < g.mcuHeight; ++r) {
            const int64_t y = std::min(my * g.mcuHeight + r, g.height - 1);
            const uint8_t *bands[3] = {};
            for (int c = 0; code == kOk && c < components; ++c) {
                code = readRow(in, c * plane + y * g.width, &bands[c]);
                // A row of a stored image arrives in the access's one row
                // buffer, which the next band's row replaces: keep a copy.
                if (code == kOk && c + 1 < components && bands[c] == in->window.data()) {
                    std::memcpy(bandCopies[c].data(), bands[c], static_cast<size_t>(g.width));
                    bands[c] = bandCopies[c].data();
                }
            }
            if (code == kOk) gatherRow(g, transform, vs, bands, r, planes, chroma);
        }
        if (code != kOk) break;
        const bool subsampled = g.colour && (hs > 1 || vs > 1);
        const uint8_t *cb = subsampled ? chroma[0].samples.data() : planes[1 % components].samples.data();
        const uint8_t *cr = subsampled ? chroma[1].samples.data() : planes[2 % components].samples.data();
        const int64_t chromaStride = subsampled ? chroma[0].stride : g.paddedWidth;
        PendingBlock pending[kBatch];
        int count = 0;
        auto add = [&](const uint8_t *samples, int64_t stride, int component, bool endsMcu) {
            pending[count++] = {samples, stride, component, endsMcu};
            if (count == kBatch) {
                codeBatch(*e, pending, count, &mcuCount, &marker);
                count = 0;
            }
        };
        for (int64_t mx = 0; mx < g.mcusAcross; ++mx) {
            const uint8_t *y0 = planes[0].samples.data() + mx * g.mcuWidth;
            for (int by = 0; by < vs; ++by) {
                for (int bx = 0; bx < hs; ++bx) {
                    add(y0 + by * 8 * g.paddedWidth + bx * 8, g.paddedWidth, 0, !g.colour && by == vs - 1 && bx == hs - 1);
                }
            }
            if (g.colour) {
                add(cb + mx * 8, chromaStride, 1, false);
                add(cr + mx * 8, chromaStride, 2, true);
            }
        }
        if (count > 0) codeBatch(*e, pending, count, &mcuCount, &marker);
        e->out.takeStaged();
        if (e->out.bytes.size() >= (1u << 18)) {
            code = writeBytes(out, written, e->out.bytes.data(), e->out.bytes.size());
            written += e->out.bytes.size();
            e->out.bytes.clear();
        }
    }
    if (code == kOk) {
        e->out.padToByte();
        if (!e->out.bytes.empty()) code = writeBytes(out, written, e->out.bytes.data(), e->out.bytes.size());
        written += e->out.bytes.size();
    }
    int closedOut = closeAccess(env, out);
    int closedIn = closeAccess(env, in);
    if (code == kOk) code = closedOut != kOk ? closedOut : closedIn;
    if (code == kOk) coded->put(Attr::size, static_cast<intptr_t>(written));
    return code;
}

}  // namespace orvo::jpeg
