// The JPEG encoder: whole MCU rows of the image's band planes to the
// entropy-coded scan.  Rows of each MCU row are gathered (rows and columns
// past the picture repeat its last row and column) and converted to YCbCr,
// subsampled chroma taken from the even positions of the even rows; the
// blocks of each MCU (1, 2 or 4 luminance blocks left to right, top to
// bottom, then Cb and Cr) are transformed and quantized eight at a time.
// That much is done for a chunk of MCU rows in bands on the core's threads,
// each band into its own blocks of the chunk, while the chunk before is
// entropy-coded, in order, beside them: the coded bytes are those of one
// thread.  The tables go to the file format as attributes of the coded
// object.
//
// A source of bitmap rows (one band of bytes a row, rows bottom-up,
// pixelInterpretation 225) gives blue-green-red triplets or grey bytes, one
// of file rows (top-down, 320) red-green-blue triplets or grey bytes; the
// picture's shape is then the coded object's, and each band splits its own
// rows into colour planes as it gathers them.  RowEncoder (jpeg_rows.h)
// runs the same steps on bands of rows its caller hands it, chunk by chunk.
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
    int hs = 1, vs = 1;
    int components = 1;
    bool bitmapRows = false;  // rows of blue-green-red triplets or grey bytes
    bool topDown = false;     // of those, rows from the top, of red-green-blue triplets
    int64_t bitmapStride = 0;
    int blocksPerMcu = 1;
    int64_t blocksPerRow = 0;  // of an MCU row
    uint64_t mcuCount = 0;
    uint32_t marker = 0;
    bool fetchesRows = true;  // rows come through an access (else straight from the caller)
};

// Samples of one component of an MCU row: `rows` rows of `stride` bytes.
struct Plane {
    std::vector<uint8_t> samples;
    int64_t stride = 0;
    uint8_t *row(int r) { return samples.data() + r * stride; }
};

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

// MCU rows between the transform and the entropy coder: the quantized
// blocks in coding order, and the picture rows they are made of.
struct Chunk {
    int64_t first = 0;  // first MCU row
    int rows = 0;
    std::vector<int16_t> coefficients;  // 64 a block, in coding order
    std::vector<uint64_t> nonZero;      // a block's coefficients that are not zero
    std::vector<const uint8_t *> rowsIn;  // per MCU row's row and component (one for bitmap rows)
    std::vector<uint8_t> staging;       // copies of rows a stored picture lends for one call only
};

// The full-resolution and subsampled planes of one MCU row, for one band.
struct Scratch {
    Plane planes[3];
    Plane chroma[2];
    std::vector<uint8_t> split;  // one bitmap row as blue, green and red rows
};

// The picture's rows of the chunk, repeating the last: in place when the
// access hands out rows that stay put, else copied.
int fetchRows(const Encoder &e, DataAccess *in, Chunk &c) {
    const Geometry &g = e.g;
    const int64_t plane = g.width * g.height;
    // A bitmap row holds every component: one row, `components` times as
    // long, from the bottom up.
    const int fetched = e.bitmapRows ? 1 : e.components;
    const size_t length = static_cast<size_t>(g.width) * static_cast<size_t>(e.components / fetched);
    for (int64_t r = 0; r < static_cast<int64_t>(c.rows) * g.mcuHeight; ++r) {
        const int64_t y = std::min(c.first * g.mcuHeight + r, g.height - 1);
        for (int k = 0; k < fetched; ++k) {
            const size_t at = static_cast<size_t>(r * e.components + k);
            const int64_t element = !e.bitmapRows ? k * plane + y * g.width
                                    : e.topDown   ? y * e.bitmapStride
                                                  : (g.height - 1 - y) * e.bitmapStride;
            const uint8_t *row;
            if (int code = readRow(in, element, &row)) return code;
            if (row == in->window.data()) {
                uint8_t *copy = c.staging.data() + at * static_cast<size_t>(g.width);
                std::memcpy(copy, row, length);
                row = copy;
            }
            c.rowsIn[at] = row;
        }
    }
    return kOk;
}

// Gathers MCU row i of the chunk and transforms and quantizes its blocks.
void transformRow(const Encoder &e, bool transform, Chunk &c, int i, Scratch &s) {
    const Geometry &g = e.g;
    for (int r = 0; r < g.mcuHeight; ++r) {
        const uint8_t *const *bands = c.rowsIn.data() + (static_cast<int64_t>(i) * g.mcuHeight + r) * e.components;
        const uint8_t *three[3] = {bands[0], bands[e.components > 1 ? 1 : 0], bands[e.components > 2 ? 2 : 0]};
        if (e.bitmapRows && e.components == 3) {
            const size_t n = static_cast<size_t>(g.width);
            uint8_t *first = s.split.data(), *second = first + n, *third = second + n;
            splitTriples(bands[0], n, first, second, third);
            three[0] = e.topDown ? first : third;
            three[1] = second;
            three[2] = e.topDown ? third : first;
        }
        gatherRow(g, transform, e.vs, three, r, s.planes, s.chroma);
    }
    const bool subsampled = g.colour && (e.hs > 1 || e.vs > 1);
    const int components = e.components;
    const uint8_t *cb = subsampled ? s.chroma[0].samples.data() : s.planes[1 % components].samples.data();
    const uint8_t *cr = subsampled ? s.chroma[1].samples.data() : s.planes[2 % components].samples.data();
    const int64_t chromaStride = subsampled ? s.chroma[0].stride : g.paddedWidth;
    const uint8_t *src[kBatch];
    ptrdiff_t stride[kBatch];
    const uint32_t *recip[kBatch];
    int count = 0;
    int64_t block = static_cast<int64_t>(i) * e.blocksPerRow;  // the batch's first
    auto add = [&](const uint8_t *samples, int64_t rowStride, int table) {
        src[count] = samples;
        stride[count] = static_cast<ptrdiff_t>(rowStride);
        recip[count] = e.reciprocals[table];
        if (++count == kBatch) {
            forwardQuantizeZigzagBatch(src, stride, recip, count,
                                       reinterpret_cast<int16_t(*)[64]>(c.coefficients.data() + block * 64),
                                       c.nonZero.data() + block);
            block += count;
            count = 0;
        }
    };
    for (int64_t mx = 0; mx < g.mcusAcross; ++mx) {
        const uint8_t *y0 = s.planes[0].samples.data() + mx * g.mcuWidth;
        for (int by = 0; by < e.vs; ++by) {
            for (int bx = 0; bx < e.hs; ++bx) add(y0 + by * 8 * g.paddedWidth + bx * 8, g.paddedWidth, 0);
        }
        if (g.colour) {
            add(cb + mx * 8, chromaStride, 1);
            add(cr + mx * 8, chromaStride, 1);
        }
    }
    if (count > 0) {
        forwardQuantizeZigzagBatch(src, stride, recip, count,
                                   reinterpret_cast<int16_t(*)[64]>(c.coefficients.data() + block * 64),
                                   c.nonZero.data() + block);
    }
}

// Codes the chunk's blocks in order; after every MCU, a restart marker when
// the interval is complete.
void codeChunk(Encoder &e, const Chunk &c) {
    const int luminanceBlocks = e.hs * e.vs;
    const int64_t blocks = static_cast<int64_t>(c.rows) * e.blocksPerRow;
    for (int64_t b = 0; b < blocks;) {
        for (int j = 0; j < e.blocksPerMcu; ++j, ++b) {
            const int component = j < luminanceBlocks ? 0 : 1 + (j - luminanceBlocks);
            const int t = component == 0 ? 0 : 1;
            encodeQuantizedBlock(e.out, c.coefficients.data() + b * 64, c.nonZero[static_cast<size_t>(b)],
                                 &e.predictors[component], e.dc[t], e.ac[t]);
        }
        ++e.mcuCount;
        if (e.g.restartInterval != 0 && e.mcuCount % e.g.restartInterval == 0) {
            e.out.padToByte();
            e.out.putMarker(static_cast<uint8_t>(0xD0 + (e.marker++ & 7)));
            std::fill(std::begin(e.predictors), std::end(e.predictors), 0);
        }
    }
    e.out.takeStaged();
}

// Builds the tables of the coding (set on `coded` too) and the MCU layout
// for the geometry in e.g.  0, or the code set in env.
int prepareEncoder(Environment *env, DataObject *coded, Encoder &e) {
    const Geometry &g = e.g;
    const int32_t quality = coded->get32(Attr::scaleFactor);
    const auto luminance = qualityTable(kLuminanceBase, quality);
    const auto chrominance = qualityTable(kChrominanceBase, quality);
    if (int code = exportTables(env, coded, g.colour, luminance, chrominance)) return code;
    for (int t = 0; t < 2; ++t) {
        const std::array<int32_t, 64> divisors = scaledTable(t == 0 ? luminance : chrominance);
        for (int k = 0; k < 64; ++k) {
            const int32_t divisor = divisors[kZigzag[k]];
            const uint64_t d = static_cast<uint64_t>(std::max(divisor, (1 << (kQuantizerFractionBits - 1)) + 1));
            e.reciprocals[t][k] = static_cast<uint32_t>(((uint64_t{1} << (31 + kQuantizerFractionBits)) + d - 1) / d);
        }
    }
    buildEncoder(kLuminanceDcBits, kLuminanceDcValues, &e.dc[0]);
    buildEncoder(kLuminanceAcBits, kLuminanceAcValues, &e.ac[0]);
    buildEncoder(kChrominanceDcBits, kChrominanceDcValues, &e.dc[1]);
    buildEncoder(kChrominanceAcBits, kChrominanceAcValues, &e.ac[1]);

    e.components = g.colour ? 3 : 1;
    e.hs = g.mcuWidth / 8;
    e.vs = g.mcuHeight / 8;
    e.blocksPerMcu = e.hs * e.vs + e.components - 1;
    e.blocksPerRow = g.mcusAcross * e.blocksPerMcu;

    return kOk;
}

// The scratch of `parts` bands and `count` chunks of `chunkRows` MCU rows.
bool allocateBuffers(const Encoder &e, int parts, int count, int chunkRows, std::vector<Scratch> &scratch,
                     Chunk *chunks) {
    const Geometry &g = e.g;
    try {
        scratch.resize(static_cast<size_t>(parts));
        for (Scratch &s : scratch) {
            for (int c = 0; c < e.components; ++c) {
                s.planes[c].stride = g.paddedWidth;
                s.planes[c].samples.resize(static_cast<size_t>(g.paddedWidth) * g.mcuHeight);
            }
            for (Plane &p : s.chroma) {
                p.stride = g.paddedWidth / e.hs;
                p.samples.resize(static_cast<size_t>(p.stride) * 8);
            }
            if (e.bitmapRows && g.colour) s.split.resize(static_cast<size_t>(g.width) * 3);
        }
        for (int k = 0; k < count; ++k) {
            Chunk &c = chunks[k];
            const size_t blocks = static_cast<size_t>(e.blocksPerRow * chunkRows);
            c.coefficients.resize(blocks * 64);
            c.nonZero.resize(blocks);
            const size_t rows = static_cast<size_t>(chunkRows * g.mcuHeight * e.components);
            c.rowsIn.resize(rows);
            if (e.fetchesRows) c.staging.resize(rows * static_cast<size_t>(g.width));
        }
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

}  // namespace

int encodeScan(Environment *env, DataObject *image, DataObject *coded) {
    auto e = std::unique_ptr<Encoder>(new (std::nothrow) Encoder);
    if (!e) return fail(env, kSystemError);
    e->topDown = image->get32(Attr::pixelInterpretation) == code::kFileRowOrder;
    e->bitmapRows = e->topDown || image->get32(Attr::pixelInterpretation) == code::kDibRowOrder;
    if (int code = geometryOf(env, e->bitmapRows ? coded : image, coded, &e->g)) return code;
    const Geometry &g = e->g;
    if (e->bitmapRows) {
        if (image->get(Attr::bDimension) != 1 || image->get32(Attr::dataType) != code::kNonnegativeInteger ||
            image->get32(Attr::dataPrecision) != 8 || image->get(Attr::yDimension) != g.height ||
            image->get(Attr::xDimension) < g.width * (g.colour ? 3 : 1)) {
            return fail(env, kMismatchDataType);
        }
        e->bitmapStride = image->get(Attr::xDimension);
    }
    if (int code = prepareEncoder(env, coded, *e)) return code;
    const bool transform = e->g.colour && coded->get32(Attr::colourSpace) == code::kYCbCr;

    DataAccess *in = nullptr, *out = nullptr;
    int code = openAccess(env, image, AccessMode::Read, 1, {}, &in);
    if (code == kOk) code = openAccess(env, coded, AccessMode::Write, 0, {}, &out);
    // Two chunks when there is more than one: one is transformed in bands
    // while the other is entropy-coded.  Coding takes about a third of the
    // transform's time, so the thread that codes also takes a part of the
    // transform: 2 n - 1 parts, two to each of n threads, the coder's first.
    const int chunkRows = chunkRowsFor(g);
    const int64_t chunkCount = (g.mcuRows + chunkRows - 1) / chunkRows;
    const bool threaded = threadCount() > 1 && chunkCount > 1;
    const int parts = threaded ? 2 * threadCount() - 1 : 1;
    Chunk chunks[2];
    std::vector<Scratch> scratch;
    if (!allocateBuffers(*e, parts, threaded ? 2 : 1, chunkRows, scratch, chunks) && code == kOk) {
        code = fail(env, kSystemError);
    }
    uint64_t written = 0;
    // Sends the coded bytes on once there are enough of them (all at the end).
    auto drain = [&](bool all) -> int {
        std::vector<uint8_t> &bytes = e->out.bytes;
        if (bytes.empty() || (!all && bytes.size() < (1u << 18))) return kOk;
        const int result = writeBytes(out, written, bytes.data(), bytes.size());
        written += bytes.size();
        bytes.clear();
        return result;
    };
    auto chunkAt = [&](int64_t k, Chunk &c) {
        c.first = k * chunkRows;
        c.rows = static_cast<int>(std::min<int64_t>(chunkRows, g.mcuRows - c.first));
        return fetchRows(*e, in, c);
    };
    auto transformBand = [&](Chunk &c, int part) {
        const int from = c.rows * part / parts, to = c.rows * (part + 1) / parts;
        for (int i = from; i < to; ++i) transformRow(*e, transform, c, i, scratch[static_cast<size_t>(part)]);
    };
    for (int64_t k = 0; code == kOk && k < chunkCount + (threaded ? 1 : 0); ++k) {
        if (!threaded) {
            if ((code = chunkAt(k, chunks[0])) != kOk) break;
            transformBand(chunks[0], 0);
            codeChunk(*e, chunks[0]);
        } else {
            // Part 0 codes chunk k - 1; parts 1 .. parts transform bands of
            // chunk k.
            const bool more = k < chunkCount;
            if (more && (code = chunkAt(k, chunks[k % 2])) != kOk) break;
            forEachBand(1 + parts, 2, [&](int64_t first, int64_t end) {
                for (int64_t part = first; part < end; ++part) {
                    if (part == 0 && k > 0) codeChunk(*e, chunks[(k - 1) % 2]);
                    if (part > 0 && more) transformBand(chunks[k % 2], static_cast<int>(part - 1));
                }
            });
        }
        code = drain(false);
    }
    if (code == kOk) {
        e->out.padToByte();
        code = drain(true);
    }
    int closedOut = closeAccess(env, out);
    int closedIn = closeAccess(env, in);
    if (code == kOk) code = closedOut != kOk ? closedOut : closedIn;
    if (code == kOk) coded->put(Attr::size, static_cast<intptr_t>(written));
    return code;
}

struct RowEncoder::State {
    Encoder e;
    bool transform = false;
    int chunkRows = 1, parts = 1;
    bool threaded = false;
    Chunk chunks[2];
    std::vector<Scratch> scratch;
    int64_t next = 0;  // chunks coded or being coded

    void transformBand(Chunk &c, int part) {
        const int from = c.rows * part / parts, to = c.rows * (part + 1) / parts;
        for (int i = from; i < to; ++i) transformRow(e, transform, c, i, scratch[static_cast<size_t>(part)]);
    }
};

RowEncoder::RowEncoder() = default;
RowEncoder::~RowEncoder() = default;

int RowEncoder::create(Environment *env, DataObject *coded, std::unique_ptr<RowEncoder> *out) {
    auto r = std::unique_ptr<RowEncoder>(new (std::nothrow) RowEncoder);
    if (!r) return fail(env, kSystemError);
    r->s_ = std::unique_ptr<State>(new (std::nothrow) State);
    if (!r->s_) return fail(env, kSystemError);
    State &s = *r->s_;
    Encoder &e = s.e;
    e.bitmapRows = true;  // blue-green-red rows, placed by code()
    e.fetchesRows = false;
    if (int code = geometryOf(env, coded, coded, &e.g)) return code;
    if (int code = prepareEncoder(env, coded, e)) return code;
    s.transform = e.g.colour && coded->get32(Attr::colourSpace) == code::kYCbCr;
    // As for a whole picture: while one chunk is transformed in bands the
    // chunk before is entropy-coded.
    s.chunkRows = chunkRowsFor(e.g);
    s.threaded = threadCount() > 1 && (e.g.mcuRows + s.chunkRows - 1) / s.chunkRows > 1;
    s.parts = s.threaded ? 2 * threadCount() - 1 : 1;
    if (!allocateBuffers(e, s.parts, s.threaded ? 2 : 1, s.chunkRows, s.scratch, s.chunks)) {
        return fail(env, kSystemError);
    }
    *out = std::move(r);
    return kOk;
}

int RowEncoder::rowsPerBand() const { return s_->chunkRows * s_->e.g.mcuHeight; }

void RowEncoder::code(const uint8_t *rows, int64_t stride, int count) {
    State &s = *s_;
    const int64_t k = s.next++;
    const Geometry &g = s.e.g;
    Chunk &c = s.chunks[s.threaded ? k % 2 : 0];
    c.first = k * s.chunkRows;
    c.rows = (count + g.mcuHeight - 1) / g.mcuHeight;
    // Rows past the picture repeat its last.
    for (int r = 0; r < c.rows * g.mcuHeight; ++r) {
        c.rowsIn[static_cast<size_t>(r * s.e.components)] = rows + std::min(r, count - 1) * stride;
    }
    if (!s.threaded) {
        s.transformBand(c, 0);
        codeChunk(s.e, c);
        return;
    }
    forEachBand(1 + s.parts, 2, [&](int64_t first, int64_t end) {
        for (int64_t part = first; part < end; ++part) {
            if (part == 0 && k > 0) codeChunk(s.e, s.chunks[(k - 1) % 2]);
            if (part > 0) s.transformBand(c, static_cast<int>(part - 1));
        }
    });
}

void RowEncoder::finish() {
    State &s = *s_;
    if (s.threaded && s.next > 0) codeChunk(s.e, s.chunks[(s.next - 1) % 2]);
    s.e.out.padToByte();
}

std::vector<uint8_t> &RowEncoder::bytes() { return s_->e.out.bytes; }

}  // namespace orvo::jpeg
