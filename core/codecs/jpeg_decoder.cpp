// The JPEG decoder: the entropy-coded scan to the image's band planes, or
// to bitmap rows.  The scan is entropy-decoded in chunks of MCU rows, in
// order (it is one serial stream): blocks with AC coefficients wait, eight
// at a time, for the batched inverse transform, blocks of a constant as
// fills.  The chunk's rows are then transformed and converted from YCbCr
// (chroma samples repeated to upsample) in bands on the core's threads,
// while the next chunk is entropy-decoded beside them.  Every band writes
// only its own rows, so the samples are those of one thread.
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
#include "core/data/interleave.h"
#include "core/data/thread_pool.h"

namespace orvo::jpeg {
namespace {

struct Decoder {
    Geometry g;
    HuffmanDecoder dc[2], ac[2];
    alignas(32) int32_t multipliers[2][64];  // zigzag order
    uint16_t placement[64];                  // zigzag index -> lane offset
    int32_t predictors[3] = {};
    uint64_t mcuCount = 0;
    uint64_t totalMcus = 0;
    int hs = 1, vs = 1;
    int components = 1;
    int64_t blocksPerRow = 0;   // of an MCU row
    int64_t batchesPerRow = 0;  // batches an MCU row's blocks may fill
};

// A block of a constant: its samples less 128 and where they go.
struct Fill {
    int16_t *out;
    int16_t value;
};

// MCU rows between entropy decoding and the rest.  Blocks with AC
// coefficients wait in batches of eight, one a lane (lanes are zero when
// not in use: the transform leaves them so); blocks of a constant wait as
// fills.  An MCU row's batches and fills follow those of the rows before.
struct Chunk {
    int64_t first = 0;  // first MCU row
    int rows = 0;       // MCU rows decoded in full
    int code = kOk;     // why decoding stopped after `rows`, or 0
    std::vector<int16_t> planes[3];  // samples less 128 of each MCU row, rows paddedWidth apart
    std::vector<int32_t> lanes;
    std::vector<int16_t *> targets;   // where each lane's samples go
    std::vector<uint8_t> counts;      // blocks of each batch
    std::vector<int64_t> batchEnd;    // per MCU row: batches up to its end
    std::vector<Fill> fills;
    std::vector<int64_t> fillEnd;     // per MCU row: fills up to its end
    std::vector<uint8_t> staging;     // output rows of a destination outside memory
    std::vector<uint8_t *> rowsOut;   // per picture row and output row of it: where its bytes go

    int16_t *plane(const Geometry &g, int c, int row) {
        return planes[c].data() + static_cast<int64_t>(row) * (c == 0 ? g.mcuHeight : 8) * g.paddedWidth;
    }
};

// Scratch of one transform band.
struct Scratch {
    std::vector<int16_t> upsampled[2];
    std::vector<uint8_t> rgb[3];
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

// Entropy-decodes up to `wanted` MCU rows from MCU row `first` into the
// chunk; stops at the first error, keeping the rows decoded before it.
void decodeRows(Decoder &d, BitReader &reader, Chunk &c, int64_t first, int wanted) {
    const Geometry &g = d.g;
    c.first = first;
    c.rows = 0;
    c.code = kOk;
    int64_t batch = 0, fills = 0;
    for (int i = 0; i < wanted; ++i) {
        int pending = 0;
        int32_t *lanes = c.lanes.data() + batch * kBatch * 64;
        int code = kOk;
        // One block whose samples less 128 go to `out`.
        auto decode = [&](int component, int16_t *out) {
            const int t = component == 0 ? 0 : 1;
            int32_t *lane = lanes + pending;
            bool ac = false;
            code = decodeBlock(reader, lane, &d.predictors[component], d.dc[t], d.ac[t], d.multipliers[t],
                               d.placement, &ac);
            if (code != kOk) return;
            if (!ac) {
                const int32_t v = inverseTransformDc(lane[0]);
                lane[0] = 0;
                c.fills[static_cast<size_t>(fills++)] = {out, static_cast<int16_t>(std::clamp(v, -32768, 32767))};
                return;
            }
            c.targets[static_cast<size_t>(batch * kBatch + pending++)] = out;
            if (pending == kBatch) {
                c.counts[static_cast<size_t>(batch++)] = kBatch;
                pending = 0;
                lanes += kBatch * 64;
            }
        };
        int16_t *luma = c.plane(g, 0, i);
        int16_t *chroma[2] = {d.components > 1 ? c.plane(g, 1, i) : nullptr,
                              d.components > 1 ? c.plane(g, 2, i) : nullptr};
        for (int64_t mx = 0; code == kOk && mx < g.mcusAcross; ++mx) {
            int16_t *y0 = luma + mx * g.mcuWidth;
            for (int by = 0; code == kOk && by < d.vs; ++by) {
                for (int bx = 0; code == kOk && bx < d.hs; ++bx) decode(0, y0 + by * 8 * g.paddedWidth + bx * 8);
            }
            for (int k = 1; code == kOk && k < d.components; ++k) decode(k, chroma[k - 1] + mx * 8);
            if (code != kOk) break;
            ++d.mcuCount;
            if (g.restartInterval != 0 && d.mcuCount % g.restartInterval == 0 && d.mcuCount < d.totalMcus) {
                if (reader.overrun() || !reader.restart()) code = kSyntaxError;
                std::fill(std::begin(d.predictors), std::end(d.predictors), 0);
            }
        }
        if (pending > 0) c.counts[static_cast<size_t>(batch++)] = static_cast<uint8_t>(pending);
        if (code == kOk && reader.overrun()) code = reader.atMarker() ? kSyntaxError : kInsufficientSize;
        if (code != kOk) {
            // The lanes of this row are left as they are: the chunk is not
            // used again.
            c.code = code;
            return;
        }
        c.batchEnd[static_cast<size_t>(i)] = batch;
        c.fillEnd[static_cast<size_t>(i)] = fills;
        c.rows = i + 1;
    }
}

// How the decoded rows leave: into bitmap rows (one band of bytes a row,
// bottom-up, blue-green-red or grey), or into the image's band planes.
struct Output {
    bool bitmapRows = false;
    bool transform = false;     // YCbCr to RGB
    int64_t bitmapStride = 0;
    int perRow = 1;             // output rows of each picture row
    int64_t rowBytes = 0;       // of each output row
    int64_t plane = 0;          // samples of a band plane
    bool direct = false;        // rows of a destination in memory, filled in place
};

// Inverse transform of MCU row i of the chunk, and its picture rows
// converted into place.
void finishRow(const Decoder &d, const Output &o, Chunk &c, int i, Scratch &s) {
    const Geometry &g = d.g;
    const int64_t firstBatch = i == 0 ? 0 : c.batchEnd[static_cast<size_t>(i - 1)];
    for (int64_t b = firstBatch; b < c.batchEnd[static_cast<size_t>(i)]; ++b) {
        inverseTransformBatch(c.lanes.data() + b * kBatch * 64, c.counts[static_cast<size_t>(b)],
                              c.targets.data() + b * kBatch, g.paddedWidth);
    }
    const int64_t firstFill = i == 0 ? 0 : c.fillEnd[static_cast<size_t>(i - 1)];
    for (int64_t f = firstFill; f < c.fillEnd[static_cast<size_t>(i)]; ++f) {
        const Fill fill = c.fills[static_cast<size_t>(f)];
        for (int y = 0; y < 8; ++y) std::fill_n(fill.out + y * g.paddedWidth, 8, fill.value);
    }
    const int64_t top = (c.first + i) * g.mcuHeight;
    const int rows = static_cast<int>(std::min<int64_t>(g.mcuHeight, g.height - top));
    const size_t n = static_cast<size_t>(g.width);
    const int16_t *luma = c.plane(g, 0, i);
    for (int r = 0; r < rows; ++r) {
        uint8_t *const *to = c.rowsOut.data() + (static_cast<int64_t>(i) * g.mcuHeight + r) * o.perRow;
        const int16_t *y = luma + r * g.paddedWidth;
        if (o.bitmapRows) {
            const int64_t used = g.width * (g.colour ? 3 : 1);
            std::memset(to[0] + used, 0, static_cast<size_t>(o.bitmapStride - used));
        }
        if (!g.colour) {
            samplesToBytes(y, n, to[0]);
            continue;
        }
        const int16_t *cb = c.plane(g, 1, i) + (r / d.vs) * g.paddedWidth;
        const int16_t *cr = c.plane(g, 2, i) + (r / d.vs) * g.paddedWidth;
        uint8_t *rgb[3] = {s.rgb[0].data(), s.rgb[1].data(), s.rgb[2].data()};
        if (!o.bitmapRows) std::copy_n(to, 3, rgb);
        if (o.transform) {
            if (d.hs > 1) yccHalfToRgb(y, cb, cr, n, rgb[0], rgb[1], rgb[2]);
            else yccToRgb(y, cb, cr, n, rgb[0], rgb[1], rgb[2]);
        } else {
            if (d.hs > 1) {
                for (int64_t x = 0; x < g.width; ++x) {
                    s.upsampled[0][static_cast<size_t>(x)] = cb[x >> 1];
                    s.upsampled[1][static_cast<size_t>(x)] = cr[x >> 1];
                }
                cb = s.upsampled[0].data();
                cr = s.upsampled[1].data();
            }
            const int16_t *src[3] = {y, cb, cr};
            for (int k = 0; k < 3; ++k) samplesToBytes(src[k], n, rgb[k]);
        }
        if (o.bitmapRows) mergeTriples(rgb[2], rgb[1], rgb[0], n, to[0]);
    }
}

// The element where output row k of picture row y starts.
int64_t elementOf(const Geometry &g, const Output &o, int64_t y, int k) {
    if (o.bitmapRows) return (g.height - 1 - y) * o.bitmapStride;
    return k * o.plane + y * g.width;
}

// Where the chunk's picture rows go: straight into a destination in
// memory, else into the staging rows, written out by writeStaged.
int placeRows(const Geometry &g, const Output &o, DataAccess *out, Chunk &c) {
    const int64_t top = c.first * g.mcuHeight;
    const int64_t rows = std::min<int64_t>(static_cast<int64_t>(c.rows) * g.mcuHeight, g.height - top);
    for (int64_t r = 0; r < rows; ++r) {
        for (int k = 0; k < o.perRow; ++k) {
            uint8_t *&to = c.rowsOut[static_cast<size_t>(r * o.perRow + k)];
            if (!o.direct) {
                to = c.staging.data() + (r * o.perRow + k) * o.rowBytes;
            } else if (int code = writeRow(out, elementOf(g, o, top + r, k), &to)) {
                return code;
            }
        }
    }
    return kOk;
}

int writeStaged(const Geometry &g, const Output &o, DataAccess *out, const Chunk &c) {
    if (o.direct) return kOk;
    const int64_t top = c.first * g.mcuHeight;
    const int64_t rows = std::min<int64_t>(static_cast<int64_t>(c.rows) * g.mcuHeight, g.height - top);
    for (int64_t r = 0; r < rows; ++r) {
        for (int k = 0; k < o.perRow; ++k) {
            uint8_t *row;
            if (int code = writeRow(out, elementOf(g, o, top + r, k), &row)) return code;
            std::memcpy(row, c.rowsOut[static_cast<size_t>(r * o.perRow + k)], static_cast<size_t>(o.rowBytes));
        }
    }
    return kOk;
}

// MCU rows in a chunk: about 32 Ki samples of luminance.  A chunk is then
// worth handing to another thread, and its waiting blocks (256 bytes each)
// and samples stay in a core's cache between the two stages: larger chunks
// cost more time than they save in hand-overs.
int chunkRowsFor(const Geometry &g) {
    const int64_t perRow = g.paddedWidth * g.mcuHeight;
    return static_cast<int>(std::clamp<int64_t>(((int64_t{1} << 15) + perRow - 1) / perRow, 1, g.mcuRows));
}

int allocateChunk(const Decoder &d, const Output &o, int chunkRows, Chunk &c) {
    const Geometry &g = d.g;
    try {
        c.planes[0].resize(static_cast<size_t>(g.paddedWidth * g.mcuHeight * chunkRows));
        for (int k = 1; k < d.components; ++k) c.planes[k].resize(static_cast<size_t>(g.paddedWidth * 8 * chunkRows));
        const size_t batches = static_cast<size_t>(d.batchesPerRow * chunkRows);
        c.lanes.assign(batches * kBatch * 64, 0);
        c.targets.resize(batches * kBatch);
        c.counts.resize(batches);
        c.batchEnd.resize(static_cast<size_t>(chunkRows));
        c.fills.resize(static_cast<size_t>(d.blocksPerRow * chunkRows));
        c.fillEnd.resize(static_cast<size_t>(chunkRows));
        const size_t rows = static_cast<size_t>(g.mcuHeight * chunkRows);
        c.rowsOut.resize(rows * static_cast<size_t>(o.perRow));
        if (!o.direct) c.staging.resize(rows * static_cast<size_t>(o.perRow * o.rowBytes));
    } catch (const std::bad_alloc &) {
        return kSystemError;
    }
    return kOk;
}

}  // namespace

int decodeScan(Environment *env, DataObject *coded, DataObject *image) {
    auto d = std::unique_ptr<Decoder>(new (std::nothrow) Decoder);
    if (!d) return fail(env, kSystemError);
    // A destination of bitmap rows (one band of bytes a row, rows bottom-up,
    // pixelInterpretation 225) takes finished rows as blue-green-red triplets
    // or grey bytes; the picture's shape is then the coded object's.
    Output o;
    o.bitmapRows = image->get32(Attr::pixelInterpretation) == code::kDibRowOrder;
    if (int code = geometryOf(env, o.bitmapRows ? coded : image, coded, &d->g)) return code;
    const Geometry &g = d->g;
    if (o.bitmapRows) {
        if (image->get(Attr::bDimension) != 1 || image->get32(Attr::dataType) != code::kNonnegativeInteger ||
            image->get32(Attr::dataPrecision) != 8 || image->get(Attr::yDimension) != g.height ||
            image->get(Attr::xDimension) < g.width * (g.colour ? 3 : 1)) {
            return fail(env, kMismatchDataType);
        }
    } else if (g.colour != (image->get(Attr::bDimension) >= 3)) {
        return fail(env, kMismatchDataType);
    }
    o.bitmapStride = o.bitmapRows ? image->get(Attr::xDimension) : 0;
    if (int code = tablesOf(env, coded, *d)) return code;
    o.transform = g.colour && coded->get32(Attr::colourSpace) == code::kYCbCr;
    o.perRow = o.bitmapRows || !g.colour ? 1 : 3;
    o.rowBytes = o.bitmapRows ? o.bitmapStride : g.width;
    o.plane = g.width * g.height;
    d->components = g.colour ? 3 : 1;
    d->hs = g.mcuWidth / 8;
    d->vs = g.mcuHeight / 8;
    d->blocksPerRow = g.mcusAcross * (d->hs * d->vs + d->components - 1);
    d->batchesPerRow = (d->blocksPerRow + kBatch - 1) / kBatch;
    d->totalMcus = static_cast<uint64_t>(g.mcusAcross * g.mcuRows);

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
    o.direct = code == kOk && inMemory(out);
    // Two chunks when there is more than one: one is entropy-decoded while
    // the other is transformed and converted in bands on the other threads.
    const int chunkRows = chunkRowsFor(g);
    const bool threaded = threadCount() > 1 && g.mcuRows > chunkRows;
    const int parts = threaded ? threadCount() - 1 : 1;
    Chunk chunks[2];
    std::vector<Scratch> scratch;
    if (code == kOk) {
        try {
            scratch.resize(static_cast<size_t>(parts));
            for (Scratch &s : scratch) {
                if (!g.colour) continue;
                for (auto &u : s.upsampled) u.resize(static_cast<size_t>(g.paddedWidth));
                for (auto &r : s.rgb) r.resize(static_cast<size_t>(g.paddedWidth));
            }
        } catch (const std::bad_alloc &) {
            code = fail(env, kSystemError);
        }
        for (int k = 0; k < (threaded ? 2 : 1) && code == kOk; ++k) {
            if (allocateChunk(*d, o, chunkRows, chunks[k]) != kOk) code = fail(env, kSystemError);
        }
    }
    BitReader reader(bytes, static_cast<size_t>(size));
    int64_t next = 0;  // the next MCU row to decode
    auto decodeNext = [&](Chunk &c) {
        const int wanted = static_cast<int>(std::min<int64_t>(chunkRows, g.mcuRows - next));
        decodeRows(*d, reader, c, next, wanted);
        next += c.rows;
    };
    if (code == kOk) decodeNext(chunks[0]);
    for (int k = 0; code == kOk; ++k) {
        Chunk &current = chunks[threaded ? k % 2 : 0];
        Chunk &following = chunks[threaded ? (k + 1) % 2 : 0];
        if (current.rows > 0 && (code = placeRows(g, o, out, current)) != kOk) break;
        // Part 0 decodes the following chunk; parts 1 .. parts finish bands
        // of the current one's rows.
        const bool more = threaded && current.code == kOk && next < g.mcuRows;
        auto work = [&](int64_t first, int64_t end) {
            for (int64_t part = first; part < end; ++part) {
                if (part == 0) {
                    if (more) decodeNext(following);
                    continue;
                }
                const int from = static_cast<int>(current.rows * (part - 1) / parts);
                const int to = static_cast<int>(current.rows * part / parts);
                for (int i = from; i < to; ++i) finishRow(*d, o, current, i, scratch[static_cast<size_t>(part - 1)]);
            }
        };
        if (threaded) forEachBand(1 + parts, 1, work);
        else work(1, 2);
        code = writeStaged(g, o, out, current);
        if (code != kOk) break;
        if (current.code != kOk) {
            code = fail(env, current.code);
            break;
        }
        if (current.first + current.rows >= g.mcuRows) break;
        if (!threaded) decodeNext(current);
    }
    int closedOut = closeAccess(env, out);
    int closedIn = closeAccess(env, in);
    if (code == kOk) code = closedOut != kOk ? closedOut : closedIn;
    return code;
}

}  // namespace orvo::jpeg
