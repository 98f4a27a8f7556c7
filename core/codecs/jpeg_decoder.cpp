// The JPEG decoder: the entropy-coded scan to the image's band planes, or
// to bitmap rows.  Blocks of an MCU row are decoded in order; those with AC
// coefficients wait, eight at a time, for the batched inverse transform,
// those of a constant are filled at once.  Finished rows are converted from
// YCbCr, chroma samples repeated to upsample.
//
// A coded object whose "scaleDenominator" is 2, 4 or 8 is decoded at that
// fraction of its size (rounded up): each block goes through the reduced
// inverse transform that averages its samples over boxes of that many
// pixels square, so the result is the box reduction of the full decode
// within the rounding.  Subsampled chroma is reduced by less, to the same
// resolution as the reduced luma, so the reduced planes need no upsampling.
// A block reduced to one sample away from the picture's edges is its DC
// coefficient over 8: its AC coefficients are passed over undecoded.
//
// decodeScan and RowDecoder (jpeg_rows.h) share one Scan: the whole
// picture's decoding runs it into an access, the row decoder a chunk of MCU
// rows at a time into rows of its own.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "core/codecs/jpeg_colour.h"
#include "core/codecs/jpeg_entropy.h"
#include "core/codecs/jpeg_geometry.h"
#include "core/codecs/jpeg_rows.h"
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
    // The reduced decoding's: the quantizers (zigzag order) and the natural
    // position of each coefficient.
    int32_t quantizers[2][64];
    uint16_t naturalPlacement[64];
    int32_t reduced[64] = {};  // the block being reduced, zero between blocks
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
        d.naturalPlacement[k] = static_cast<uint16_t>(n);
    }
    for (int t = 0; t < (d.g.colour ? 2 : 1); ++t) {
        const std::span<const uint8_t> q = formatTable(coded, quant[t]);
        if (q.size() != 64) return fail(env, kSyntaxError);
        std::array<uint8_t, 64> natural{};
        for (int k = 0; k < 64; ++k) natural[kZigzag[k]] = q[k];
        const std::array<int32_t, 64> scaled = scaledTable(natural);
        for (int k = 0; k < 64; ++k) {
            d.multipliers[t][k] = scaled[kZigzag[k]];
            d.quantizers[t][k] = q[k];
        }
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

// How one component's blocks are reduced: the box weights across and
// down, and those of the block column and row the picture's right and
// bottom edges cut, whose boxes average only the pixels inside.
struct Reduction {
    const ReducedWeights *across = nullptr, *down = nullptr;
    ReducedWeights edgeAcross, edgeDown;
    int64_t edgeColumn = -1, edgeRow = -1;  // in blocks; -1 when no block is cut

    // `pixelsPerSample` pixels of a picture `extent` pixels long stand
    // behind each sample; boxes of `factor` samples.  Returns the index of
    // the block the edge cuts and its weights in *edge, or -1.
    static int64_t edgeOf(int64_t extent, int pixelsPerSample, int factor, ReducedWeights *edge) {
        const int64_t blockPixels = 8 * pixelsPerSample;
        const int64_t block = (extent - 1) / blockPixels;
        if ((block + 1) * blockPixels == extent) return -1;
        int coverage[8];
        for (int x = 0; x < 8; ++x) {
            coverage[x] = static_cast<int>(
                std::clamp<int64_t>(extent - (block * 8 + x) * pixelsPerSample, 0, pixelsPerSample));
        }
        *edge = coverageWeights(factor, coverage);
        return block;
    }

    Reduction() = default;
    Reduction(const Geometry &g, int pixelsAcross, int pixelsDown, int factorX, int factorY)
        : across(&boxWeights(factorX)), down(&boxWeights(factorY)) {
        edgeColumn = edgeOf(g.width, pixelsAcross, factorX, &edgeAcross);
        edgeRow = edgeOf(g.height, pixelsDown, factorY, &edgeDown);
    }
};

// Decodes the block at block column and row (`column`, `row`) of its
// component reduced as `r` says into `out` (see reducedInverseTransform).
inline int decodeReducedInto(Decoder &d, BitReader &in, int component, const Reduction &r, int64_t column,
                             int64_t row, int16_t *out) {
    const int t = component == 0 ? 0 : 1;
    const bool edge = column == r.edgeColumn || row == r.edgeRow;
    const int columns = r.across->outputs, rows = r.down->outputs;
    if (columns == 1 && rows == 1 && !edge) {
        // One sample a block, away from the edges: the block's average,
        // its DC coefficient over 8 (T.81 A.3.3), whatever its AC ones are.
        int32_t dc = 0;
        if (int code = decodeBlockDc(in, &d.predictors[component], d.dc[t], d.ac[t], d.quantizers[t][0], &dc)) {
            return code;
        }
        *out = static_cast<int16_t>(std::clamp((dc + 4) >> 3, -32768, 32767));
        return kOk;
    }
    int32_t *block = d.reduced;
    bool ac = false;
    if (int code = decodeBlock(in, block, &d.predictors[component], d.dc[t], d.ac[t], d.quantizers[t],
                               d.naturalPlacement, &ac)) {
        std::memset(block, 0, sizeof(int32_t) * 64);
        return code;
    }
    if (!ac) {
        // The average of a block is its DC coefficient over 8 (T.81 A.3.3),
        // and so is that of any part of a block without AC coefficients.
        const int16_t s = static_cast<int16_t>(std::clamp((block[0] + 4) >> 3, -32768, 32767));
        for (int y = 0; y < rows; ++y) std::fill_n(out + y * d.stride, columns, s);
    } else {
        reducedInverseTransform(block, column == r.edgeColumn ? r.edgeAcross : *r.across,
                                row == r.edgeRow ? r.edgeDown : *r.down, out, d.stride);
    }
    // Only the DC coefficient was stored when no AC one was.
    if (ac) std::memset(block, 0, sizeof(int32_t) * 64);
    else block[0] = 0;
    return kOk;
}

}  // namespace

int scaleDenominatorOf(const DataObject *coded) {
    const intptr_t scale = formatWord(coded, "scaleDenominator");
    if (scale == 0 || scale == 1) return 1;
    return scale == 2 || scale == 4 || scale == 8 ? static_cast<int>(scale) : 0;
}

namespace {

// One scan being decoded MCU row by MCU row: the geometry as made (reduced
// when scaled), the sample planes of the chunks in flight, the bit reader,
// and where finished rows go (an access, or a band of the caller's).
struct Scan {
    std::unique_ptr<Decoder> d;
    Geometry o;  // the picture as it is made: the coded geometry, reduced
    int scale = 1;
    bool bitmapRows = false, transform = false;
    int components = 1, hs = 1, vs = 1;
    // Per MCU: the reduced size of a luma block, the rows of a chroma
    // block, and the factors that reduce a chroma block to the MCU's size.
    int lumaBlock = 8, chromaRowsPerMcu = 8, chromaColumnsPerMcu = 8, chromaFactorX = 1, chromaFactorY = 1;
    Reduction lumaReduction, chromaReduction;
    // Samples less 128 of a chunk of MCU rows, chroma subsampled, one set
    // for each of the chunks in flight; a chunk's MCU rows follow each other
    // in every plane.
    std::vector<int16_t> planes[2][3];
    std::vector<int16_t> upsampled[2];
    std::vector<uint8_t> rgb[3];
    BitReader reader{nullptr, 0};
    uint64_t mcuCount = 0, totalMcus = 0;
    // Finished rows: into `out` (bitmap rows `bitmapStride` bytes apart,
    // bottom-up, or planes), or, when `band` is set, into the caller's rows
    // from picture row `bandFirst` down, `bitmapStride` bytes apart.
    DataAccess *out = nullptr;
    int64_t bitmapStride = 0, plane = 0;
    uint8_t *band = nullptr;
    int64_t bandFirst = 0;

    // Sets the scan up for `coded` (geometry in d->g, tables read) at 1 /
    // `scale`, with `chunkRows` MCU rows a chunk and `buffers` chunks.
    bool setUp(Environment *env, DataObject *coded, int chunkRows, int buffers) {
        const Geometry &g = d->g;
        o = g;
        o.width = (g.width + scale - 1) / scale;
        o.height = (g.height + scale - 1) / scale;
        o.mcuWidth = g.mcuWidth / scale;
        o.mcuHeight = g.mcuHeight / scale;
        o.paddedWidth = g.paddedWidth / scale;
        transform = g.colour && coded->get32(Attr::colourSpace) == code::kYCbCr;
        components = g.colour ? 3 : 1;
        // Reduced chroma has the luma's resolution (hs = vs = 1).
        hs = scale > 1 ? 1 : g.mcuWidth / 8;
        vs = scale > 1 ? 1 : g.mcuHeight / 8;
        plane = o.width * o.height;
        d->stride = o.paddedWidth;  // of every sample plane
        lumaBlock = 8 / scale;
        chromaRowsPerMcu = scale > 1 ? o.mcuHeight : 8;
        chromaColumnsPerMcu = scale > 1 ? o.mcuWidth : 8;
        chromaFactorX = scale > 1 ? 8 * scale / g.mcuWidth : 1;
        chromaFactorY = scale > 1 ? 8 * scale / g.mcuHeight : 1;
        lumaReduction = Reduction(g, 1, 1, scale, scale);
        chromaReduction = Reduction(g, g.mcuWidth / 8, g.mcuHeight / 8, chromaFactorX, chromaFactorY);
        totalMcus = static_cast<uint64_t>(g.mcusAcross * g.mcuRows);
        const size_t lumaRows = static_cast<size_t>(o.mcuHeight) * static_cast<size_t>(chunkRows);
        const size_t chromaRows = static_cast<size_t>(chromaRowsPerMcu) * static_cast<size_t>(chunkRows);
        try {
            for (int k = 0; k < buffers; ++k) {
                planes[k][0].resize(static_cast<size_t>(o.paddedWidth) * lumaRows);
                for (int c = 1; c < components; ++c) {
                    planes[k][c].resize(static_cast<size_t>(o.paddedWidth) * chromaRows);
                }
            }
            if (g.colour) {
                for (auto &u : upsampled) u.resize(static_cast<size_t>(o.paddedWidth));
                for (auto &r : rgb) r.resize(static_cast<size_t>(o.paddedWidth));
            }
        } catch (const std::bad_alloc &) {
            fail(env, kSystemError);
            return false;
        }
        return true;
    }

    // The samples of MCU row i of the chunk in buffer k, per component.
    int16_t *samplesOf(int k, int64_t i, int c) {
        const int64_t rows = c == 0 ? o.mcuHeight : chromaRowsPerMcu;
        return planes[k][c].data() + i * rows * o.paddedWidth;
    }

    // Decodes MCU row `my` into MCU row i of buffer k: 0, or the status.
    int decodeRow(int64_t my, int k, int64_t i) {
        const Geometry &g = d->g;
        int status = kOk;
        int16_t *base[3] = {samplesOf(k, i, 0), nullptr, nullptr};
        for (int c = 1; c < components; ++c) base[c] = samplesOf(k, i, c);
        const int blocksDown = g.mcuHeight / 8, blocksAcross = g.mcuWidth / 8;
        for (int64_t mx = 0; status == kOk && mx < g.mcusAcross; ++mx) {
            int16_t *y0 = base[0] + mx * o.mcuWidth;
            for (int by = 0; status == kOk && by < blocksDown; ++by) {
                for (int bx = 0; status == kOk && bx < blocksAcross; ++bx) {
                    int16_t *at = y0 + by * lumaBlock * o.paddedWidth + bx * lumaBlock;
                    status = scale > 1 ? decodeReducedInto(*d, reader, 0, lumaReduction, mx * blocksAcross + bx,
                                                           my * blocksDown + by, at)
                                       : decodeInto(*d, reader, 0, at);
                }
            }
            for (int c = 1; status == kOk && c < components; ++c) {
                int16_t *at = base[c] + mx * chromaColumnsPerMcu;
                // Chroma kept whole (4:2:0 at 1/2) takes the full transform.
                status = scale > 1 && (chromaFactorX > 1 || chromaFactorY > 1)
                             ? decodeReducedInto(*d, reader, c, chromaReduction, mx, my, at)
                             : decodeInto(*d, reader, c, at);
            }
            if (status != kOk) break;
            ++mcuCount;
            if (g.restartInterval != 0 && mcuCount % g.restartInterval == 0 && mcuCount < totalMcus) {
                if (reader.overrun() || !reader.restart()) status = kSyntaxError;
                std::fill(std::begin(d->predictors), std::end(d->predictors), 0);
            }
        }
        d->flush();
        if (status == kOk && reader.overrun()) status = reader.atMarker() ? kSyntaxError : kInsufficientSize;
        return status;
    }

    // The bitmap row of picture row y.
    int bitmapRowOf(int64_t y, uint8_t **row) {
        if (band != nullptr) {
            *row = band + (y - bandFirst) * bitmapStride;
            return kOk;
        }
        return writeRow(out, (o.height - 1 - y) * bitmapStride, row);
    }

    // Writes the picture rows of MCU row `my` from MCU row i of buffer k.
    int convertRow(int64_t my, int k, int64_t i) {
        const bool colour = d->g.colour;
        int status = kOk;
        const int16_t *base[3] = {samplesOf(k, i, 0), nullptr, nullptr};
        for (int c = 1; c < components; ++c) base[c] = samplesOf(k, i, c);
        // Rows of this MCU row that lie inside the picture.
        const int rows = static_cast<int>(std::min<int64_t>(o.mcuHeight, o.height - my * o.mcuHeight));
        for (int r = 0; status == kOk && r < rows; ++r) {
            const int64_t y = my * o.mcuHeight + r;
            const int16_t *luma = base[0] + r * o.paddedWidth;
            uint8_t *bitmapRow = nullptr;
            if (bitmapRows) {
                if ((status = bitmapRowOf(y, &bitmapRow)) != kOk) break;
                const int64_t used = o.width * (colour ? 3 : 1);
                std::memset(bitmapRow + used, 0, static_cast<size_t>(bitmapStride - used));
            }
            if (!colour) {
                uint8_t *row = bitmapRow;
                if (row == nullptr && (status = writeRow(out, y * o.width, &row)) != kOk) break;
                samplesToBytes(luma, static_cast<size_t>(o.width), row);
                continue;
            }
            const int16_t *cb = base[1] + (r / vs) * o.paddedWidth;
            const int16_t *cr = base[2] + (r / vs) * o.paddedWidth;
            const size_t n = static_cast<size_t>(o.width);
            // Rows of a picture in memory stay where they are: the samples
            // go straight into them.  Rows of a file are taken one at a time.
            uint8_t *to[3] = {rgb[0].data(), rgb[1].data(), rgb[2].data()};
            const bool direct = !bitmapRows && inMemory(out);
            for (int c = 0; direct && status == kOk && c < 3; ++c) {
                status = writeRow(out, c * plane + y * o.width, &to[c]);
            }
            if (status != kOk) break;
            if (transform) {
                if (hs > 1) yccHalfToRgb(luma, cb, cr, n, to[0], to[1], to[2]);
                else yccToRgb(luma, cb, cr, n, to[0], to[1], to[2]);
            } else {
                if (hs > 1) {
                    for (int64_t x = 0; x < o.width; ++x) {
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
            for (int c = 0; !direct && status == kOk && c < 3; ++c) {
                uint8_t *row;
                if ((status = writeRow(out, c * plane + y * o.width, &row)) == kOk) std::memcpy(row, rgb[c].data(), n);
            }
        }
        return status;
    }
};

// Starts `scan` on `coded` at its "scaleDenominator": the decoder, its
// geometry (of `shaped`'s dimensions unless scaled or into bitmap rows) and
// tables.  0, or the code set in env.
int startScan(Environment *env, DataObject *coded, DataObject *shaped, Scan &scan) {
    scan.d = std::unique_ptr<Decoder>(new (std::nothrow) Decoder);
    if (!scan.d) return fail(env, kSystemError);
    scan.scale = scaleDenominatorOf(coded);
    if (scan.scale == 0) return fail(env, kNonPermissibleOption);
    if (int code = geometryOf(env, scan.bitmapRows || scan.scale > 1 ? coded : shaped, coded, &scan.d->g)) return code;
    return kOk;
}

}  // namespace

int decodeScan(Environment *env, DataObject *coded, DataObject *image) {
    auto s = std::make_unique<Scan>();
    // A destination of bitmap rows (one band of bytes a row, rows bottom-up,
    // pixelInterpretation 225) takes finished rows as blue-green-red triplets
    // or grey bytes; the picture's shape is then the coded object's.
    s->bitmapRows = image->get32(Attr::pixelInterpretation) == code::kDibRowOrder;
    if (int code = startScan(env, coded, image, *s)) return code;
    const Geometry &g = s->d->g;
    const int scale = s->scale;
    const int64_t reducedWidth = (g.width + scale - 1) / scale, reducedHeight = (g.height + scale - 1) / scale;
    if (s->bitmapRows) {
        if (image->get(Attr::bDimension) != 1 || image->get32(Attr::dataType) != code::kNonnegativeInteger ||
            image->get32(Attr::dataPrecision) != 8 || image->get(Attr::yDimension) != reducedHeight ||
            image->get(Attr::xDimension) < reducedWidth * (g.colour ? 3 : 1)) {
            return fail(env, kMismatchDataType);
        }
    } else if (g.colour != (image->get(Attr::bDimension) >= 3) ||
               (scale > 1 &&
                (image->get(Attr::xDimension) != reducedWidth || image->get(Attr::yDimension) != reducedHeight))) {
        return fail(env, kMismatchDataType);
    }
    s->bitmapStride = s->bitmapRows ? image->get(Attr::xDimension) : 0;
    if (int code = tablesOf(env, coded, *s->d)) return code;

    DataAccess *in = nullptr, *out = nullptr;
    int code = openAccess(env, coded, AccessMode::Read, 0, {}, &in);
    if (code == kOk) code = openAccess(env, image, AccessMode::Write, 1, {}, &out);
    s->out = out;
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
    // With more than one thread, MCU rows are decoded a chunk at a time
    // while the chunk before is converted into the destination beside them:
    // the conversion of a row needs only its own samples, so the bytes are
    // those of one thread.  Only a destination in memory takes rows from
    // another thread, and only colour rows, whose conversion is worth the
    // hand-over.
    const bool handOver = code == kOk && threadCount() > 1 && g.colour && inMemory(out);
    const int chunkRows = handOver ? chunkRowsFor(g) : 1;
    const int64_t chunkCount = (g.mcuRows + chunkRows - 1) / chunkRows;
    const bool threaded = handOver && chunkCount > 1;
    if (!s->setUp(env, coded, chunkRows, threaded ? 2 : 1) && code == kOk) code = kSystemError;
    s->reader = BitReader(bytes, static_cast<size_t>(size));
    // MCU rows [first, first + count) of chunk k: decoded (the number of
    // rows that were, and the status of the first that was not), converted.
    struct ChunkState {
        int64_t first = 0, decoded = 0;
        int status = kOk;
    } state[2];
    auto bufferOf = [&](int64_t chunk) { return threaded ? static_cast<int>(chunk % 2) : 0; };
    auto decodeChunk = [&](int64_t chunk, ChunkState &st) {
        st.first = chunk * chunkRows;
        st.decoded = 0;
        const int64_t count = std::min<int64_t>(chunkRows, g.mcuRows - st.first);
        const int k = bufferOf(chunk);
        while (st.decoded < count && (st.status = s->decodeRow(st.first + st.decoded, k, st.decoded)) == kOk) {
            ++st.decoded;
        }
    };
    auto convertChunk = [&](int64_t chunk, const ChunkState &st) {
        int status = kOk;
        for (int64_t i = 0; status == kOk && i < st.decoded; ++i) {
            status = s->convertRow(st.first + i, bufferOf(chunk), i);
        }
        return status;
    };
    int decoded = kOk, converted = kOk;
    for (int64_t chunk = 0; code == kOk && decoded == kOk && converted == kOk && chunk < chunkCount + (threaded ? 1 : 0);
         ++chunk) {
        if (!threaded) {
            decodeChunk(chunk, state[0]);
            converted = convertChunk(chunk, state[0]);
            decoded = state[0].status;
            continue;
        }
        // Part 0 decodes chunk `chunk`, part 1 converts the one before.
        const bool more = chunk < chunkCount;
        ChunkState &now = state[chunk % 2];
        forEachBand(2, 1, [&](int64_t first, int64_t end) {
            for (int64_t part = first; part < end; ++part) {
                if (part == 0 && more) decodeChunk(chunk, now);
                if (part == 1 && chunk > 0) converted = convertChunk(chunk - 1, state[(chunk - 1) % 2]);
            }
        });
        if (more && now.status != kOk) {
            // The rows decoded before the failure are converted, as one
            // thread converts them.
            if (converted == kOk) converted = convertChunk(chunk, now);
            decoded = now.status;
        }
    }
    if (code == kOk && decoded != kOk) code = fail(env, decoded);
    if (code == kOk) code = converted;
    int closedOut = closeAccess(env, out);
    int closedIn = closeAccess(env, in);
    if (code == kOk) code = closedOut != kOk ? closedOut : closedIn;
    return code;
}

// The rows are made a chunk of MCU rows at a time into `out`; with more
// than one thread, as for a whole picture, the next chunk is decoded while
// this one is converted beside it.
struct RowDecoder::State {
    Scan scan;
    int chunkRows = 1;
    int64_t chunkCount = 0, nextChunk = 0;
    bool threaded = false;
    struct ChunkState {
        int64_t first = 0, decoded = 0;
        int status = kOk;
    } state[2];
    std::vector<uint8_t> out;
    int64_t stride = 0;

    int bufferOf(int64_t chunk) const { return threaded ? static_cast<int>(chunk % 2) : 0; }
    void decodeChunk(int64_t chunk) {
        ChunkState &st = state[bufferOf(chunk)];
        st.first = chunk * chunkRows;
        st.decoded = 0;
        st.status = kOk;
        const int64_t count = std::min<int64_t>(chunkRows, scan.d->g.mcuRows - st.first);
        while (st.decoded < count) {
            st.status = scan.decodeRow(st.first + st.decoded, bufferOf(chunk), st.decoded);
            if (st.status != kOk) break;
            ++st.decoded;
        }
    }
    int convertChunk(int64_t chunk) {
        const ChunkState &st = state[bufferOf(chunk)];
        scan.band = out.data();
        scan.bandFirst = st.first * scan.o.mcuHeight;
        scan.bitmapStride = stride;
        int status = kOk;
        for (int64_t i = 0; status == kOk && i < st.decoded; ++i) {
            status = scan.convertRow(st.first + i, bufferOf(chunk), i);
        }
        return status;
    }
};

RowDecoder::RowDecoder() = default;
RowDecoder::~RowDecoder() = default;

int RowDecoder::create(Environment *env, DataObject *coded, const uint8_t *scan, uint64_t size, int64_t stride,
                       std::unique_ptr<RowDecoder> *out) {
    auto r = std::unique_ptr<RowDecoder>(new (std::nothrow) RowDecoder);
    if (!r) return fail(env, kSystemError);
    r->s_ = std::unique_ptr<State>(new (std::nothrow) State);
    if (!r->s_) return fail(env, kSystemError);
    State &st = *r->s_;
    Scan &s = st.scan;
    s.bitmapRows = true;
    if (int code = startScan(env, coded, coded, s)) return code;
    if (int code = tablesOf(env, coded, *s.d)) return code;
    const Geometry &g = s.d->g;
    st.chunkRows = threadCount() > 1 && g.colour ? chunkRowsFor(g) : 1;
    st.chunkCount = (g.mcuRows + st.chunkRows - 1) / st.chunkRows;
    st.threaded = threadCount() > 1 && g.colour && st.chunkCount > 1;
    if (!s.setUp(env, coded, st.chunkRows, st.threaded ? 2 : 1)) return kSystemError;
    s.reader = BitReader(scan, static_cast<size_t>(size));
    st.stride = stride;
    try {
        st.out.resize(static_cast<size_t>(st.chunkRows) * static_cast<size_t>(s.o.mcuHeight) *
                      static_cast<size_t>(stride));
    } catch (const std::bad_alloc &) {
        return fail(env, kSystemError);
    }
    *out = std::move(r);
    return kOk;
}

int64_t RowDecoder::width() const { return s_->scan.o.width; }
int64_t RowDecoder::height() const { return s_->scan.o.height; }
bool RowDecoder::colour() const { return s_->scan.d->g.colour; }

int RowDecoder::next(const uint8_t **rows, int *count) {
    State &st = *s_;
    *rows = st.out.data();
    *count = 0;
    const int64_t chunk = st.nextChunk;
    if (chunk >= st.chunkCount) return kOk;
    // A chunk that failed to decode is not handed out, not even the rows
    // before the failure: the whole picture's decoding fails too.
    int converted = kOk;
    if (!st.threaded) {
        st.decodeChunk(chunk);
        if (st.state[0].status != kOk) return st.state[0].status;
        converted = st.convertChunk(chunk);
    } else {
        if (chunk == 0) st.decodeChunk(0);
        if (int status = st.state[st.bufferOf(chunk)].status) return status;
        const bool more = chunk + 1 < st.chunkCount;
        // Part 0 decodes the next chunk, part 1 converts this one.
        forEachBand(2, 1, [&](int64_t first, int64_t end) {
            for (int64_t part = first; part < end; ++part) {
                if (part == 0 && more) st.decodeChunk(chunk + 1);
                if (part == 1) converted = st.convertChunk(chunk);
            }
        });
    }
    if (converted != kOk) return converted;
    ++st.nextChunk;
    const Scan &s = st.scan;
    const int64_t first = chunk * st.chunkRows * s.o.mcuHeight;
    *count = static_cast<int>(std::min<int64_t>(int64_t{st.chunkRows} * s.o.mcuHeight, s.o.height - first));
    return kOk;
}

}  // namespace orvo::jpeg
