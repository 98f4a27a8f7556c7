// The JPEG codec: whole MCU rows between the image's band planes and the
// entropy-coded scan.
//
// Encoding gathers an MCU row of every band (rows and columns past the
// picture repeat its last row and column), converts it to YCbCr, taking
// subsampled chroma from the even positions of the even rows, and codes the
// blocks of each MCU: 1, 2 or 4 luminance blocks (left to right, top to
// bottom), then Cb and Cr.  Decoding does the reverse, repeating chroma
// samples to upsample.
// Quantization and Huffman tables are exchanged with the file format as
// attributes of the coded object.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/codecs/jpeg.h"
#include "core/codecs/jpeg_colour.h"
#include "core/codecs/jpeg_entropy.h"
#include "core/codecs/jpeg_tables.h"
#include "core/codecs/jpeg_transform.h"
#include "core/data/access.h"
#include "core/data/codes.h"
#include "core/data/interleave.h"

namespace orvo {
namespace {

using namespace jpeg;

constexpr int32_t kSampling444 = 238;
constexpr int32_t kSampling422 = 239;
constexpr int32_t kSampling420 = 240;

struct Geometry {
    int64_t width = 0, height = 0;
    bool colour = false;
    int mcuWidth = 8, mcuHeight = 8;  // pixels
    int64_t mcusAcross = 0, mcuRows = 0;
    int64_t paddedWidth = 0;          // mcusAcross * mcuWidth
    uint32_t restartInterval = 0;
};

int geometryOf(Environment *env, DataObject *image, DataObject *coded, Geometry *g) {
    if (coded->get32(Attr::fileFormat) != code::kFormatJPEG) return fail(env, kNonPermissibleOption);
    if (image->get32(Attr::dataType) != code::kNonnegativeInteger ||
        coded->get32(Attr::dataType) != code::kNonnegativeInteger || image->get32(Attr::dataPrecision) != 8) {
        return fail(env, kMismatchDataType);
    }
    g->width = image->get(Attr::xDimension);
    g->height = image->get(Attr::yDimension);
    const int64_t bands = image->get(Attr::bDimension);
    if (g->width < 1 || g->height < 1 || g->width > 65535 || g->height > 65535 || bands < 1) {
        return fail(env, kOutOfRange);
    }
    if (image->get(Attr::zDimension) > 1 || image->get(Attr::tDimension) > 1) return fail(env, kNonPermissibleOption);
    g->colour = coded->get(Attr::bDimension) >= 3 && bands >= 3;
    if (g->colour) {
        switch (coded->get32(Attr::samplingFactor)) {
        case kSampling444: break;
        case kSampling422: g->mcuWidth = 16; break;
        case kSampling420: g->mcuWidth = g->mcuHeight = 16; break;
        default: return fail(env, kNonPermissibleOption);
        }
    }
    g->mcusAcross = (g->width + g->mcuWidth - 1) / g->mcuWidth;
    g->mcuRows = (g->height + g->mcuHeight - 1) / g->mcuHeight;
    g->paddedWidth = g->mcusAcross * g->mcuWidth;
    const intptr_t interval = formatWord(coded, "restartInterval");
    g->restartInterval = interval > 0 && interval <= 65535 ? static_cast<uint32_t>(interval) : 0;
    return kOk;
}

std::array<uint8_t, 64> toZigzag(const std::array<uint8_t, 64> &natural) {
    std::array<uint8_t, 64> out{};
    for (int i = 0; i < 64; ++i) out[i] = natural[kZigzag[i]];
    return out;
}

bool inMemory(const DataAccess *a) {
    return a->repository == code::kApplicationAddressSpace || a->repository == code::kWorkSpace;
}

// ---------------------------------------------------------------------------
// Encoding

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

int encode(Environment *env, DataObject *image, DataObject *coded) {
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

// ---------------------------------------------------------------------------
// Decoding

struct Decoder {
    Geometry g;
    HuffmanDecoder dc[2], ac[2];
    alignas(32) int32_t multipliers[2][64];  // zigzag order
    uint16_t placement[64];                  // zigzag index -> lane offset
    int32_t predictors[3] = {};
    // Blocks with AC coefficients wait here, one a lane, for the batched
    // inverse transform; `pendingOut` is where each one's samples go.
    alignas(32) int32_t lanes[kBatch * 64] = {};
    int16_t *pendingOut[kBatch] = {};
    int pending = 0;
    int64_t stride = 0;  // of every sample plane

    void flush() {
        if (pending > 0) inverseTransformBatch(lanes, pending, pendingOut, stride);
        pending = 0;
    }
};

int tablesOf(Environment *env, DataObject *coded, Decoder &d) {
    const char *quant[2] = {"luminanceQuantizationTable", "chrominanceQuantizationTable"};
    const char *names[2][4] = {
        {"luminanceDCBITS", "luminanceDCHUFFVAL", "luminanceACBITS", "luminanceACHUFFVAL"},
        {"chrominanceDCBITS", "chrominanceDCHUFFVAL", "chrominanceACBITS", "chrominanceACHUFFVAL"},
    };
    for (int k = 0; k < 64; ++k) {
        const int n = kZigzag[k];
        d.placement[k] = static_cast<uint16_t>(kBatch * (8 * kPermutation[n / 8] + kPermutation[n % 8]));
    }
    for (int t = 0; t < (d.g.colour ? 2 : 1); ++t) {
        const std::span<const uint8_t> q = formatTable(coded, quant[t]);
        if (q.size() != 64) return fail(env, kSyntaxError);
        std::array<uint8_t, 64> natural{};
        for (int k = 0; k < 64; ++k) natural[kZigzag[k]] = q[k];
        const std::array<int32_t, 64> scaled = scaledTable(natural);
        for (int k = 0; k < 64; ++k) d.multipliers[t][k] = scaled[kZigzag[k]];
        if (!buildDecoder(formatTable(coded, names[t][0]), formatTable(coded, names[t][1]), &d.dc[t]) ||
            !buildDecoder(formatTable(coded, names[t][2]), formatTable(coded, names[t][3]), &d.ac[t])) {
            return fail(env, kSyntaxError);
        }
    }
    return kOk;
}

// Decodes one block whose samples less 128 go to `out`: blocks of a
// constant are filled at once, the others join the batch.
inline int decodeInto(Decoder &d, BitReader &in, int component, int16_t *out) {
    const int t = component == 0 ? 0 : 1;
    int32_t *lane = d.lanes + d.pending;
    bool ac = false;
    if (int code = decodeBlock(in, lane, &d.predictors[component], d.dc[t], d.ac[t], d.multipliers[t], d.placement,
                               &ac)) {
        return code;
    }
    if (!ac) {
        const int32_t v = inverseTransformDc(lane[0]);
        lane[0] = 0;
        const int16_t s = static_cast<int16_t>(std::clamp(v, -32768, 32767));
        for (int y = 0; y < 8; ++y) std::fill_n(out + y * d.stride, 8, s);
        return kOk;
    }
    d.pendingOut[d.pending++] = out;
    if (d.pending == kBatch) d.flush();
    return kOk;
}

int decode(Environment *env, DataObject *coded, DataObject *image) {
    auto d = std::unique_ptr<Decoder>(new (std::nothrow) Decoder);
    if (!d) return fail(env, kSystemError);
    // A destination of bitmap rows (one band of bytes a row, rows bottom-up,
    // pixelInterpretation 225) takes finished rows as blue-green-red triplets
    // or grey bytes; the picture's shape is then the coded object's.
    const bool bitmapRows = image->get32(Attr::pixelInterpretation) == code::kDibRowOrder;
    if (int code = geometryOf(env, bitmapRows ? coded : image, coded, &d->g)) return code;
    const Geometry &g = d->g;
    if (bitmapRows) {
        if (image->get(Attr::bDimension) != 1 || image->get32(Attr::dataType) != code::kNonnegativeInteger ||
            image->get32(Attr::dataPrecision) != 8 || image->get(Attr::yDimension) != g.height ||
            image->get(Attr::xDimension) < g.width * (g.colour ? 3 : 1)) {
            return fail(env, kMismatchDataType);
        }
    } else if (g.colour != (image->get(Attr::bDimension) >= 3)) {
        return fail(env, kMismatchDataType);
    }
    const int64_t bitmapStride = bitmapRows ? image->get(Attr::xDimension) : 0;
    if (int code = tablesOf(env, coded, *d)) return code;
    const bool transform = g.colour && coded->get32(Attr::colourSpace) == code::kYCbCr;

    DataAccess *in = nullptr, *out = nullptr;
    int code = openAccess(env, coded, AccessMode::Read, 0, {}, &in);
    if (code == kOk) code = openAccess(env, image, AccessMode::Write, 1, {}, &out);
    // The coded bytes in one piece: in place for memory repositories.
    const uint64_t size = static_cast<uint64_t>(std::max<intptr_t>(coded->get(Attr::size), 0));
    std::vector<uint8_t> copy;
    const uint8_t *bytes = nullptr;
    if (code == kOk) {
        if (inMemory(in) && in->data != nullptr && size <= in->limit) {
            bytes = in->data;
        } else {
            try {
                copy.resize(static_cast<size_t>(size));
            } catch (const std::bad_alloc &) {
                code = fail(env, kSystemError);
            }
            if (code == kOk && size > 0) code = readBytes(in, 0, copy.data(), copy.size());
            bytes = copy.data();
        }
    }
    const int components = g.colour ? 3 : 1;
    const int hs = g.mcuWidth / 8, vs = g.mcuHeight / 8;
    const int64_t plane = g.width * g.height;
    std::vector<int16_t> planes[3];  // samples less 128 of one MCU row; chroma subsampled
    const int64_t strides[3] = {g.paddedWidth, g.paddedWidth, g.paddedWidth};
    d->stride = g.paddedWidth;
    std::vector<int16_t> upsampled[2];
    std::vector<uint8_t> rgb[3];
    try {
        planes[0].resize(static_cast<size_t>(g.paddedWidth * g.mcuHeight));
        for (int c = 1; c < components; ++c) planes[c].resize(static_cast<size_t>(strides[c] * 8));
        if (g.colour) {
            for (auto &u : upsampled) u.resize(static_cast<size_t>(g.paddedWidth));
            for (auto &r : rgb) r.resize(static_cast<size_t>(g.paddedWidth));
        }
    } catch (const std::bad_alloc &) {
        code = code == kOk ? fail(env, kSystemError) : code;
    }
    BitReader reader(bytes, static_cast<size_t>(size));
    uint64_t mcuCount = 0;
    const uint64_t totalMcus = static_cast<uint64_t>(g.mcusAcross * g.mcuRows);
    for (int64_t my = 0; code == kOk && my < g.mcuRows; ++my) {
        for (int64_t mx = 0; code == kOk && mx < g.mcusAcross; ++mx) {
            int16_t *y0 = planes[0].data() + mx * g.mcuWidth;
            for (int by = 0; code == kOk && by < vs; ++by) {
                for (int bx = 0; code == kOk && bx < hs; ++bx) {
                    code = decodeInto(*d, reader, 0, y0 + by * 8 * g.paddedWidth + bx * 8);
                }
            }
            for (int c = 1; code == kOk && c < components; ++c) {
                code = decodeInto(*d, reader, c, planes[c].data() + mx * 8);
            }
            if (code != kOk) break;
            ++mcuCount;
            if (g.restartInterval != 0 && mcuCount % g.restartInterval == 0 && mcuCount < totalMcus) {
                if (reader.overrun() || !reader.restart()) code = kSyntaxError;
                std::fill(std::begin(d->predictors), std::end(d->predictors), 0);
            }
        }
        d->flush();
        if (code == kOk && reader.overrun()) code = reader.atMarker() ? kSyntaxError : kInsufficientSize;
        if (code != kOk) {
            code = fail(env, code);
            break;
        }
        // Rows of this MCU row that lie inside the picture.
        const int rows = static_cast<int>(std::min<int64_t>(g.mcuHeight, g.height - my * g.mcuHeight));
        for (int r = 0; code == kOk && r < rows; ++r) {
            const int64_t y = my * g.mcuHeight + r;
            const int16_t *luma = planes[0].data() + r * g.paddedWidth;
            uint8_t *bitmapRow = nullptr;
            if (bitmapRows) {
                if ((code = writeRow(out, (g.height - 1 - y) * bitmapStride, &bitmapRow)) != kOk) break;
                const int64_t used = g.width * (g.colour ? 3 : 1);
                std::memset(bitmapRow + used, 0, static_cast<size_t>(bitmapStride - used));
            }
            if (!g.colour) {
                uint8_t *row = bitmapRow;
                if (row == nullptr && (code = writeRow(out, y * g.width, &row)) != kOk) break;
                samplesToBytes(luma, static_cast<size_t>(g.width), row);
                continue;
            }
            const int16_t *cb = planes[1].data() + (r / vs) * strides[1];
            const int16_t *cr = planes[2].data() + (r / vs) * strides[2];
            const size_t n = static_cast<size_t>(g.width);
            // Rows of a picture in memory stay where they are: the samples
            // go straight into them.  Rows of a file are taken one at a time.
            uint8_t *to[3] = {rgb[0].data(), rgb[1].data(), rgb[2].data()};
            const bool direct = !bitmapRows && inMemory(out);
            for (int c = 0; direct && code == kOk && c < 3; ++c) code = writeRow(out, c * plane + y * g.width, &to[c]);
            if (code != kOk) break;
            if (transform) {
                if (hs > 1) yccHalfToRgb(luma, cb, cr, n, to[0], to[1], to[2]);
                else yccToRgb(luma, cb, cr, n, to[0], to[1], to[2]);
            } else {
                if (hs > 1) {
                    for (int64_t x = 0; x < g.width; ++x) {
                        upsampled[0][x] = cb[x >> 1];
                        upsampled[1][x] = cr[x >> 1];
                    }
                    cb = upsampled[0].data();
                    cr = upsampled[1].data();
                }
                const int16_t *src[3] = {luma, cb, cr};
                for (int c = 0; c < 3; ++c) samplesToBytes(src[c], n, to[c]);
            }
            if (bitmapRows) {
                mergeTriples(rgb[2].data(), rgb[1].data(), rgb[0].data(), n, bitmapRow);
                continue;
            }
            for (int c = 0; !direct && code == kOk && c < 3; ++c) {
                uint8_t *row;
                if ((code = writeRow(out, c * plane + y * g.width, &row)) == kOk) std::memcpy(row, rgb[c].data(), n);
            }
        }
    }
    int closedOut = closeAccess(env, out);
    int closedIn = closeAccess(env, in);
    if (code == kOk) code = closedOut != kOk ? closedOut : closedIn;
    return code;
}

}  // namespace

int jpegCodec(Environment *env, DataObject *source, DataObject *destination, int32_t direction) {
    if (int code = checkObject(env, source)) return code;
    if (int code = checkObject(env, destination)) return code;
    if (direction == kJpegEncode) return encode(env, source, destination);
    if (direction == kJpegDecode) return decode(env, source, destination);
    return fail(env, kOutOfRange);
}

int encodeJpeg(Environment *env, DataObject *source, DataObject *destination) {
    return jpegCodec(env, source, destination, kJpegEncode);
}

int decodeJpeg(Environment *env, DataObject *source, DataObject *destination) {
    return jpegCodec(env, source, destination, kJpegDecode);
}

}  // namespace orvo
