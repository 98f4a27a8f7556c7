// PNG row filters, Adam7 passes and the row writer and reader over zlib.
//
// Filters (PNG specification, section 9): each byte is predicted from the
// byte one pixel to the left (a), the byte above (b) and the byte above and
// to the left (c); bytes left of the first pixel and the row above the first
// row of a pass count as 0.  Encoding only reads unfiltered bytes, so its
// loops have no carried dependency and vectorise; decoding Sub, Average and
// Paeth depends on the byte just decoded one pixel earlier.
#include "core/codecs/png_rows.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(ORVO_HAVE_LIBDEFLATE)
#include <libdeflate.h>
#endif

namespace orvo::png {
namespace {

// Paeth predictor over the left (a), above (b) and upper-left (c) bytes: the one closest to p = a
// + b - c wins, with ties going to a, then b. For a = 10, b = 20, c = 15, p is 15 and the
// distances are 5, 5 and 0, so c is returned.
inline uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
    const int p = int(a) + int(b) - int(c);
    const int pa = std::abs(p - int(a));
    const int pb = std::abs(p - int(b));
    const int pc = std::abs(p - int(c));
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// Rows longer than this are refused: zlib counts in 32-bit units, and no
// image this system holds comes near it.
constexpr size_t kMaxRowBytes = size_t(1) << 30;

// Unfilters with a fixed pixel size so the compiler keeps the left
// neighbour in registers.
template <size_t Bpp>
void unfilterFixed(uint8_t type, uint8_t *row, const uint8_t *prev, size_t bytes) {
    // Only Sub, Average and Paeth reach here from unfilterRow. Each decodes left to right because
    // byte i needs the already decoded byte i - Bpp. The first Bpp bytes of Sub have no left
    // neighbour and are left as they are.
    switch (type) {
    case kSub:
        for (size_t i = Bpp; i < bytes; ++i) row[i] = uint8_t(row[i] + row[i - Bpp]);
        break;
    case kAverage:
        // For the first pixel a is 0, so Average adds only half the byte above.
        for (size_t i = 0; i < Bpp && i < bytes; ++i) row[i] = uint8_t(row[i] + (prev[i] >> 1));
        for (size_t i = Bpp; i < bytes; ++i) row[i] = uint8_t(row[i] + ((unsigned(row[i - Bpp]) + prev[i]) >> 1));
        break;
    case kPaeth:
        // With a = c = 0, paeth(0, b, 0) gives p = b and returns b (or 0 when b is 0), so the
        // first pixel simply adds the byte above.
        for (size_t i = 0; i < Bpp && i < bytes; ++i) row[i] = uint8_t(row[i] + prev[i]);
        for (size_t i = Bpp; i < bytes; ++i) row[i] = uint8_t(row[i] + paeth(row[i - Bpp], prev[i], prev[i - Bpp]));
        break;
    default: break;
    }
}

// Same decoding as unfilterFixed, with the pixel size passed at run time, for pixel sizes other
// than 1, 2, 3, 4, 6 and 8 bytes.
void unfilterAny(uint8_t type, uint8_t *row, const uint8_t *prev, size_t bytes, size_t bpp) {
    switch (type) {
    case kSub:
        for (size_t i = bpp; i < bytes; ++i) row[i] = uint8_t(row[i] + row[i - bpp]);
        break;
    case kAverage:
        for (size_t i = 0; i < bpp && i < bytes; ++i) row[i] = uint8_t(row[i] + (prev[i] >> 1));
        for (size_t i = bpp; i < bytes; ++i) row[i] = uint8_t(row[i] + ((unsigned(row[i - bpp]) + prev[i]) >> 1));
        break;
    case kPaeth:
        for (size_t i = 0; i < bpp && i < bytes; ++i) row[i] = uint8_t(row[i] + prev[i]);
        for (size_t i = bpp; i < bytes; ++i) row[i] = uint8_t(row[i] + paeth(row[i - bpp], prev[i], prev[i - bpp]));
        break;
    default: break;
    }
}

// Filtered row and its cost, for each of the four predicting filters.
uint64_t filterSub(const uint8_t *row, size_t bytes, size_t bpp, uint8_t *out) {
    // Bytes before the first whole pixel have a zero left neighbour, so they pass through
    // unchanged. The min keeps a row shorter than a pixel from copying too much.
    const size_t head = std::min(bpp, bytes);
    std::memcpy(out, row, head);
    for (size_t i = bpp; i < bytes; ++i) out[i] = uint8_t(row[i] - row[i - bpp]);
    return filterCost(out, bytes);
}

// Up subtracts the byte above. On the first row of an image or pass, prev holds zeros, so the
// output equals the row.
uint64_t filterUp(const uint8_t *row, const uint8_t *prev, size_t bytes, uint8_t *out) {
    for (size_t i = 0; i < bytes; ++i) out[i] = uint8_t(row[i] - prev[i]);
    return filterCost(out, bytes);
}

uint64_t filterAverage(const uint8_t *row, const uint8_t *prev, size_t bytes, size_t bpp, uint8_t *out) {
    const size_t head = std::min(bpp, bytes);
    // The first pixel's left neighbour is 0, so its prediction is half the byte above.
    for (size_t i = 0; i < head; ++i) out[i] = uint8_t(row[i] - (prev[i] >> 1));
    for (size_t i = bpp; i < bytes; ++i) out[i] = uint8_t(row[i] - ((unsigned(row[i - bpp]) + prev[i]) >> 1));
    return filterCost(out, bytes);
}

// Branch-free Paeth selection over whole rows: the same choice as paeth().
uint64_t filterPaeth(const uint8_t *row, const uint8_t *prev, size_t bytes, size_t bpp, uint8_t *out) {
    const size_t head = std::min(bpp, bytes);
    for (size_t i = 0; i < head; ++i) out[i] = uint8_t(row[i] - prev[i]);
    for (size_t i = bpp; i < bytes; ++i) {
        const int a = row[i - bpp], b = prev[i], c = prev[i - bpp];
        // With p = a + b - c, the distances |p - a|, |p - b| and |p - c| reduce to |b - c|, |a -
        // c| and |a + b - 2c|, so p is never formed. The selection and tie order match paeth(), so
        // unfilterRow restores the row.
        const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        const int predicted = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
        out[i] = uint8_t(row[i] - predicted);
    }
    return filterCost(out, bytes);
}

// Bytes of the filtered rows of an image, filter bytes included, over all
// its passes.
bool filteredBytes(const RowFormat &format, uint64_t *total) {
    // Reports false when a size overflows, which makes callers skip the whole-buffer path.
    const uint32_t bits = format.depth * format.channels;
    size_t bytes;
    *total = 0;
    if (!format.interlaced) {
        if (!packedRowBytes(format.width, bits, &bytes)) return false;
        // One filter byte per row plus the packed row bytes: 10 pixels of 8-bit RGB give 30 + 1
        // bytes, so 3 rows need 93.
        return !__builtin_mul_overflow(uint64_t(bytes) + 1, uint64_t(format.height), total);
    }
    // Interlaced images sum each Adam7 pass separately, each pass row with its own filter byte.
    // Passes with no columns or no rows hold no bytes and are skipped.
    for (const Pass &pass : kAdam7) {
        const uint32_t columns = passWidth(pass, format.width), rows = passHeight(pass, format.height);
        if (columns == 0 || rows == 0) continue;
        uint64_t passBytes;
        if (!packedRowBytes(columns, bits, &bytes) ||
            __builtin_mul_overflow(uint64_t(bytes) + 1, uint64_t(rows), &passBytes) ||
            __builtin_add_overflow(*total, passBytes, total)) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool wholeBufferDeflate() {
#if defined(ORVO_HAVE_LIBDEFLATE)
    // Any non-empty value except "0" turns the whole-buffer libdeflate path off and sends both
    // writer and reader through zlib's stream. Without libdeflate that path never applies.
    const char *force = std::getenv("ORVO_FORCE_ZLIB");
    return force == nullptr || *force == '\0' || std::strcmp(force, "0") == 0;
#else
    return false;
#endif
}

bool packedRowBytes(uint64_t width, uint32_t bitsPerPixel, size_t *bytes) {
    uint64_t bits;
    // Rounds bits up to whole bytes: 5 pixels at 1 bit take 1 byte, and 3 pixels at 24 bits take
    // 9. The second test keeps bits + 7 from wrapping, and n is checked against SIZE_MAX for a
    // narrower size_t.
    if (__builtin_mul_overflow(width, uint64_t(bitsPerPixel), &bits) || bits > UINT64_MAX - 7) return false;
    const uint64_t n = (bits + 7) / 8;
    if (n > SIZE_MAX) return false;
    *bytes = static_cast<size_t>(n);
    return true;
}

// Returns false for a filter byte outside None to Paeth, which the readers turn into
// kStreamFailure. Up needs no left neighbour, so it is done inline; the others go to a template
// fixed for common pixel sizes.
bool unfilterRow(uint8_t type, uint8_t *row, const uint8_t *previous, size_t bytes, size_t bpp) {
    switch (type) {
    case kNone: return true;
    case kUp:
        for (size_t i = 0; i < bytes; ++i) row[i] = uint8_t(row[i] + previous[i]);
        return true;
    case kSub:
    case kAverage:
    case kPaeth:
        switch (bpp) {
        case 1: unfilterFixed<1>(type, row, previous, bytes); break;
        case 2: unfilterFixed<2>(type, row, previous, bytes); break;
        case 3: unfilterFixed<3>(type, row, previous, bytes); break;
        case 4: unfilterFixed<4>(type, row, previous, bytes); break;
        case 6: unfilterFixed<6>(type, row, previous, bytes); break;
        case 8: unfilterFixed<8>(type, row, previous, bytes); break;
        default: unfilterAny(type, row, previous, bytes, bpp); break;
        }
        return true;
    default: return false;
    }
}

// Per-byte encoder for one given filter type: a and c read as 0 left of the first pixel. Any type
// other than Sub, Up, Average or Paeth predicts 0 and copies the row.
void filterRow(uint8_t type, const uint8_t *row, const uint8_t *previous, size_t bytes, size_t bpp, uint8_t *out) {
    for (size_t i = 0; i < bytes; ++i) {
        const uint8_t a = i >= bpp ? row[i - bpp] : 0;
        const uint8_t b = previous[i];
        const uint8_t c = i >= bpp ? previous[i - bpp] : 0;
        uint8_t predicted = 0;
        switch (type) {
        case kSub: predicted = a; break;
        case kUp: predicted = b; break;
        case kAverage: predicted = uint8_t((unsigned(a) + b) >> 1); break;
        case kPaeth: predicted = paeth(a, b, c); break;
        default: break;
        }
        out[i] = uint8_t(row[i] - predicted);
    }
}

uint64_t filterCost(const uint8_t *filtered, size_t bytes) {
    uint64_t total = 0;
    // Blocks of 4096 bytes sum in 32 bits without overflow (4096 x 128).
    for (size_t at = 0; at < bytes; at += 4096) {
        const size_t end = std::min(bytes, at + 4096);
        uint32_t sum = 0;
        for (size_t i = at; i < end; ++i) {
            // Each filtered byte is read as signed, so 0xFF (-1) costs 1 and 0x80 costs 128. Rows
            // whose residues stay near zero, in either direction, are cheapest.
            const int8_t v = static_cast<int8_t>(filtered[i]);
            sum += static_cast<uint32_t>(v < 0 ? -int(v) : int(v));
        }
        total += sum;
    }
    return total;
}

void gatherPixels(const uint8_t *row, uint32_t bitsPerPixel, uint32_t from, uint32_t step, uint32_t count,
                  uint8_t *out) {
    // Whole-byte pixels are copied n bytes at a time from pixel from + i x step.
    if (bitsPerPixel >= 8) {
        const size_t n = bitsPerPixel / 8;
        for (uint32_t i = 0; i < count; ++i) {
            std::memcpy(out + size_t(i) * n, row + (size_t(from) + size_t(i) * step) * n, n);
        }
        return;
    }
    size_t bytes;
    packedRowBytes(count, bitsPerPixel, &bytes);
    // Sub-byte pixels are ORed into place, so the output's packed bytes are cleared first,
    // including the unused low bits of the last byte.
    std::memset(out, 0, bytes);
    const uint32_t mask = (1u << bitsPerPixel) - 1;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t srcBit = (uint64_t(from) + uint64_t(i) * step) * bitsPerPixel;
        // Pixels are packed from the most significant bit: at 2 bits, a pixel starting at bit 6 of
        // its byte is shifted by 8 - 2 - 6 = 0 and masked with 3.
        const uint32_t v = (row[srcBit / 8] >> (8 - bitsPerPixel - srcBit % 8)) & mask;
        const uint64_t dstBit = uint64_t(i) * bitsPerPixel;
        out[dstBit / 8] = uint8_t(out[dstBit / 8] | (v << (8 - bitsPerPixel - dstBit % 8)));
    }
}

// Inverse of gatherPixels: pass pixels go to columns from, from + step, and so on of a full row.
void spreadPixels(const uint8_t *passRow, uint32_t bitsPerPixel, uint32_t from, uint32_t step, uint32_t count,
                  uint8_t *row) {
    if (bitsPerPixel >= 8) {
        const size_t n = bitsPerPixel / 8;
        for (uint32_t i = 0; i < count; ++i) {
            std::memcpy(row + (size_t(from) + size_t(i) * step) * n, passRow + size_t(i) * n, n);
        }
        return;
    }
    const uint32_t mask = (1u << bitsPerPixel) - 1;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t srcBit = uint64_t(i) * bitsPerPixel;
        const uint32_t v = (passRow[srcBit / 8] >> (8 - bitsPerPixel - srcBit % 8)) & mask;
        const uint64_t dstBit = (uint64_t(from) + uint64_t(i) * step) * bitsPerPixel;
        const unsigned shift = unsigned(8 - bitsPerPixel - dstBit % 8);
        uint8_t &target = row[dstBit / 8];
        // Only the pixel's own bits are replaced, so pixels that other passes have already placed
        // in the same byte are kept.
        target = uint8_t((target & ~(mask << shift)) | (v << shift));
    }
}

// --- Writer ------------------------------------------------------------------

PngRowWriter::~PngRowWriter() {
    // The zlib stream is ended here only if start opened it and finish did not close it.
    if (streamOpen_) deflateEnd(&stream_);
}

int PngRowWriter::start(const RowFormat &format, ByteSink *sink) {
    format_ = format;
    sink_ = sink;
    written_ = 0;
    const uint32_t bits = format.depth * format.channels;
    // Depth times channels must give 1 to 64 bits per pixel and a row within kMaxRowBytes. An
    // image with zero width or height is refused.
    if (format.width == 0 || format.height == 0 || bits == 0 || bits > 64 ||
        !packedRowBytes(format.width, bits, &rowBytes_) || rowBytes_ > kMaxRowBytes) {
        return kStreamFailure;
    }
    // Pixels under 8 bits take the previous byte as left neighbour, hence the floor of 1.
    bpp_ = std::max<size_t>(1, bits / 8);
    uint64_t total = 0;
    // The whole-buffer path is taken only when libdeflate is on and every filtered byte, over all
    // passes, fits in kWholeBufferLimit. The bytes then gather in pending_, and no zlib stream is
    // opened.
    whole_ = wholeBufferDeflate() && filteredBytes(format, &total) && total <= kWholeBufferLimit;
    try {
        // Reserving the full total lets deflateBytes append without reallocating.
        if (whole_) pending_.reserve(static_cast<size_t>(total));
        current_.assign(rowBytes_, 0);
        previous_.assign(rowBytes_, 0);
        passRow_.assign(rowBytes_, 0);
        output_.assign(kOutputBuffer, 0);
        // Five candidate rows, one per filter type, each with room for its filter byte first. They
        // are not needed when filtering is off.
        if (format.filters != kFilterSetNone) candidates_.assign(5 * (rowBytes_ + 1), 0);
    } catch (const std::bad_alloc &) {
        return kNoMemory;
    }
    started_ = true;
    if (whole_) return 0;
    stream_ = z_stream{};
    // Window bits 15 and memory level 8 give zlib's usual zlib-wrapped stream; level and strategy
    // come from the format. On failure streamOpen_ stays false, so the destructor calls no
    // deflateEnd.
    const int r = deflateInit2(&stream_, format.level, Z_DEFLATED, 15, 8, format.strategy);
    if (r != Z_OK) return r == Z_MEM_ERROR ? kNoMemory : kStreamFailure;
    streamOpen_ = true;
    stream_.next_out = output_.data();
    stream_.avail_out = static_cast<uInt>(output_.size());
    return 0;
}

int PngRowWriter::drain() {
    // Called only when the output buffer is full, so all of it goes to the sink before deflate
    // gets the buffer back.
    if (int code = sink_->put(output_.data(), output_.size())) return code;
    written_ += output_.size();
    stream_.next_out = output_.data();
    stream_.avail_out = static_cast<uInt>(output_.size());
    return 0;
}

int PngRowWriter::deflateBytes(const uint8_t *bytes, size_t count, int flush) {
    if (whole_) {
        // In whole-buffer mode nothing is compressed yet: the bytes are kept for one libdeflate
        // call in finish, and a Z_FINISH call just returns.
        if (count > 0) pending_.insert(pending_.end(), bytes, bytes + count);  // reserved in start
        return 0;
    }
    stream_.next_in = const_cast<Bytef *>(bytes);
    stream_.avail_in = static_cast<uInt>(count);
    for (;;) {
        // The full buffer is drained before deflate runs, so deflate has room to write on every
        // call.
        if (stream_.avail_out == 0) {
            if (int code = drain()) return code;
        }
        const int r = deflate(&stream_, flush);
        if (r == Z_STREAM_END) return 0;
        // Z_BUF_ERROR only means no progress was possible and is not fatal here. The loop then
        // drains or, with Z_FINISH, runs on until Z_STREAM_END.
        if (r != Z_OK && r != Z_BUF_ERROR) return kStreamFailure;
        // With Z_NO_FLUSH, if deflate leaves output room after taking all the input, it has
        // nothing more to give now. With Z_FINISH, only Z_STREAM_END ends the loop.
        if (flush == Z_NO_FLUSH && stream_.avail_in == 0 && stream_.avail_out != 0) return 0;
    }
}

int PngRowWriter::codeRow(const uint8_t *packed, size_t bytes) {
    // With filtering off, each row goes out as a None filter byte followed by its bytes, and
    // previous_ is never read.
    if (format_.filters == kFilterSetNone) {
        const uint8_t type = kNone;
        if (int code = deflateBytes(&type, 1, Z_NO_FLUSH)) return code;
        return deflateBytes(packed, bytes, Z_NO_FLUSH);
    }
    // Every filter's row, the cheapest kept; ties keep the earlier filter in
    // the order None, Sub, Up, Average, Paeth.
    const uint8_t *prev = previous_.data();
    uint8_t *slot[5];
    for (int f = 0; f < 5; ++f) {
        // Each slot starts with its filter type, so a chosen candidate goes out as one run of
        // bytes + 1.
        slot[f] = candidates_.data() + size_t(f) * (rowBytes_ + 1);
        slot[f][0] = uint8_t(f);
    }
    uint64_t cost[5];
    // None is always a candidate, costed on the unfiltered bytes. Filters left out of
    // format_.filters get the largest cost and can't win.
    cost[kNone] = filterCost(packed, bytes);
    cost[kSub] = (format_.filters & 0x10) ? filterSub(packed, bytes, bpp_, slot[kSub] + 1) : UINT64_MAX;
    cost[kUp] = (format_.filters & 0x20) ? filterUp(packed, prev, bytes, slot[kUp] + 1) : UINT64_MAX;
    cost[kAverage] = (format_.filters & 0x40) ? filterAverage(packed, prev, bytes, bpp_, slot[kAverage] + 1)
                                              : UINT64_MAX;
    cost[kPaeth] = (format_.filters & 0x80) ? filterPaeth(packed, prev, bytes, bpp_, slot[kPaeth] + 1) : UINT64_MAX;
    int best = kNone;
    for (int f = kSub; f <= kPaeth; ++f) {
        // The comparison is strict, so an equal cost never replaces an earlier filter. If Sub and
        // Paeth both cost 40 and None costs 90, Sub is chosen.
        if (cost[f] < cost[best]) best = f;
    }
    int code;
    if (best == kNone) {
        const uint8_t type = kNone;
        code = deflateBytes(&type, 1, Z_NO_FLUSH);
        // None's slot is never filled, so the unfiltered row is sent from packed after its type
        // byte.
        if (code == 0) code = deflateBytes(packed, bytes, Z_NO_FLUSH);
    } else {
        code = deflateBytes(slot[best], bytes + 1, Z_NO_FLUSH);
    }
    // The unfiltered row becomes the row above for the next call, whatever filter was chosen.
    std::memcpy(previous_.data(), packed, bytes);
    return code;
}

int PngRowWriter::writeRow(const uint8_t *packed) {
    if (!started_) return kStreamFailure;
    // The row is taken as rowBytes_ bytes with previous_ as the row above; no pass splitting
    // happens here.
    return codeRow(packed, rowBytes_);
}

int PngRowWriter::writeImage(RowSource *source) {
    if (!started_) return kStreamFailure;
    const uint32_t bits = format_.depth * format_.channels;
    if (!format_.interlaced) {
        for (uint32_t y = 0; y < format_.height; ++y) {
            const uint8_t *row;
            if (int code = source->row(y, &row)) return code;
            if (int code = codeRow(row, rowBytes_)) return code;
        }
        return 0;
    }
    for (const Pass &pass : kAdam7) {
        const uint32_t columns = passWidth(pass, format_.width);
        const uint32_t rows = passHeight(pass, format_.height);
        // A small image can leave a pass empty: an image one pixel wide has no pixels in passes
        // that start past column 0. Such a pass writes nothing.
        if (columns == 0 || rows == 0) continue;
        size_t bytes;
        packedRowBytes(columns, bits, &bytes);
        // Each pass is filtered as its own image, so the row above its first row is zeros.
        std::fill(previous_.begin(), previous_.end(), 0);
        for (uint32_t j = 0; j < rows; ++j) {
            const uint8_t *row;
            // Pass row j comes from image row yStart + j x yStep. gatherPixels then picks the
            // pass's columns into passRow_, which is wide enough because a pass never has more
            // columns than the image.
            if (int code = source->row(pass.yStart + j * pass.yStep, &row)) return code;
            gatherPixels(row, bits, pass.xStart, pass.xStep, columns, passRow_.data());
            if (int code = codeRow(passRow_.data(), bytes)) return code;
        }
    }
    return 0;
}

int PngRowWriter::finish() {
    if (!started_) return kStreamFailure;
    // started_ is cleared first, so a second finish, or a write after it, is refused even when
    // this call fails.
    started_ = false;
#if defined(ORVO_HAVE_LIBDEFLATE)
    if (whole_) {
        // Levels 1 to 9 are taken as they are.  zlib's default (6, with the
        // filtered strategy) compresses filtered rows about as libdeflate's
        // 7 does, at a third of the time; its 6 is faster still but about
        // 1% larger.
        libdeflate_compressor *compressor = libdeflate_alloc_compressor(format_.level < 1 ? 7 : format_.level);
        if (compressor == nullptr) return kNoMemory;
        std::vector<uint8_t> coded;
        try {
            coded.resize(libdeflate_zlib_compress_bound(compressor, pending_.size()));
        } catch (const std::bad_alloc &) {
            libdeflate_free_compressor(compressor);
            return kNoMemory;
        }
        const size_t n = libdeflate_zlib_compress(compressor, pending_.data(), pending_.size(), coded.data(),
                                                  coded.size());
        libdeflate_free_compressor(compressor);
        // Swapping with an empty vector frees the filtered rows before the coded bytes go out.
        std::vector<uint8_t>().swap(pending_);
        // libdeflate returns 0 when the output did not fit in the bound.
        if (n == 0) return kStreamFailure;
        // The sink is fed in pieces of at most kOutputBuffer, the same size the zlib path drains.
        // written_ counts only the pieces the sink accepted.
        for (size_t at = 0; at < n; at += kOutputBuffer) {
            const size_t piece = std::min(kOutputBuffer, n - at);
            if (int code = sink_->put(coded.data() + at, piece)) return code;
            written_ += piece;
        }
        return 0;
    }
#endif
    // Z_FINISH pushes out what zlib still holds. The partly filled buffer is then written, and the
    // stream is ended whatever the result.
    int code = deflateBytes(nullptr, 0, Z_FINISH);
    const size_t rest = output_.size() - stream_.avail_out;
    if (code == 0 && rest > 0) {
        code = sink_->put(output_.data(), rest);
        if (code == 0) written_ += rest;
    }
    deflateEnd(&stream_);
    streamOpen_ = false;
    return code;
}

// --- Reader ------------------------------------------------------------------

PngRowReader::~PngRowReader() {
    // Ends the zlib stream if read returned while it was still open.
    if (streamOpen_) inflateEnd(&stream_);
}

// Fills exactly count bytes, fetching input from source_ whenever zlib has used up what it was
// given. Input left over stays in stream_ for the next call.
int PngRowReader::inflateInto(uint8_t *out, size_t count) {
    stream_.next_out = out;
    stream_.avail_out = static_cast<uInt>(count);
    while (stream_.avail_out > 0) {
        // Output still owed after Z_STREAM_END means the stream is shorter than the image.
        if (ended_) return kStreamFailure;  // the stream ended before the image did
        if (stream_.avail_in == 0) {
            const uint8_t *bytes = nullptr;
            size_t n = 0;
            if (int code = source_->next(&bytes, &n)) return code;
            if (n == 0) return kStreamFailure;  // the data ended before the image did
            stream_.next_in = const_cast<Bytef *>(bytes);
            stream_.avail_in = static_cast<uInt>(n);
        }
        const int r = inflate(&stream_, Z_NO_FLUSH);
        if (r == Z_STREAM_END) {
            ended_ = true;
        } else if (r == Z_MEM_ERROR) {
            return kNoMemory;
        } else if (r != Z_OK && !(r == Z_BUF_ERROR && stream_.avail_in == 0)) {
            return kStreamFailure;
        }
    }
    return 0;
}

int PngRowReader::readRows(uint32_t width, uint32_t rows, size_t bytes, uint8_t *previous, uint8_t *current,
                           const std::function<int(uint32_t, const uint8_t *)> &take) {
    (void)width;
    // The row above the first row of each pass reads as zeros. width is not needed, since bytes
    // already gives the packed size.
    std::memset(previous, 0, bytes);
    for (uint32_t j = 0; j < rows; ++j) {
        // Each row is its filter byte followed by bytes packed bytes.
        if (int code = inflateInto(current, bytes + 1)) return code;
        if (!unfilterRow(current[0], current + 1, previous, bytes, bpp_)) return kStreamFailure;
        if (int code = take(j, current + 1)) return code;
        // The decoded row is kept as the row above before current is overwritten by the next one.
        std::memcpy(previous, current + 1, bytes);
    }
    return 0;
}

// Reads on to the end of the stream so that its checksum is verified;
// output past the image is dropped, and at most this much of it is inflated.
int PngRowReader::finishStream() {
    constexpr size_t kMaxTrailing = size_t(1) << 16;
    uint8_t scratch[4096];
    size_t trailing = 0;
    // Inflated bytes past the image are counted. Once 64 KiB of them have been produced, the loop
    // stops and returns 0 without reaching the stream's end.
    while (!ended_ && trailing < kMaxTrailing) {
        if (stream_.avail_in == 0) {
            const uint8_t *bytes = nullptr;
            size_t n = 0;
            if (int code = source_->next(&bytes, &n)) return code;
            if (n == 0) return 0;  // a stream cut after the last row keeps its rows
            stream_.next_in = const_cast<Bytef *>(bytes);
            stream_.avail_in = static_cast<uInt>(n);
        }
        stream_.next_out = scratch;
        stream_.avail_out = sizeof scratch;
        const int r = inflate(&stream_, Z_NO_FLUSH);
        // Counts what this call produced, whether or not it ends the stream.
        trailing += sizeof scratch - stream_.avail_out;
        if (r == Z_STREAM_END) ended_ = true;
        else if (r == Z_MEM_ERROR) return kNoMemory;
        else if (r != Z_OK && !(r == Z_BUF_ERROR && stream_.avail_in == 0)) return kStreamFailure;
    }
    return 0;
}

// A deflate stream expands at most 1032 times (a 258-byte match coded in
// two bits of a dynamic block).
constexpr uint64_t kMaxDeflateExpansion = 1032;

int PngRowReader::readWhole(const RowFormat &format, const uint8_t *input, size_t inputBytes, RowSink *sink,
                            bool *done) {
    *done = false;
#if defined(ORVO_HAVE_LIBDEFLATE)
    uint64_t total;
    // Returning 0 with *done still false makes the caller fall back to the zlib stream; that holds
    // for every return before decompression succeeds.
    if (!filteredBytes(format, &total) || total > PngRowWriter::kWholeBufferLimit) return 0;
    // A buffer the input cannot fill is not allocated: the stream goes to
    // zlib, which runs out of data.
    if (total / kMaxDeflateExpansion > inputBytes) return 0;
    std::vector<uint8_t> rows, image;
    try {
        rows.resize(static_cast<size_t>(total));
    } catch (const std::bad_alloc &) {
        return 0;
    }
    libdeflate_decompressor *decompressor = libdeflate_alloc_decompressor();
    if (decompressor == nullptr) return 0;
    size_t used = 0, produced = 0;
    const libdeflate_result result = libdeflate_zlib_decompress_ex(decompressor, input, inputBytes, rows.data(),
                                                                   rows.size(), &used, &produced);
    libdeflate_free_decompressor(decompressor);
    // Streams that are short, long or corrupt are left to zlib, whose
    // verdict (and leniency about bytes past the image) is the rule.
    if (result != LIBDEFLATE_SUCCESS || produced != rows.size()) return 0;
    *done = true;

    const uint32_t bits = format.depth * format.channels;
    size_t rowBytes;
    packedRowBytes(format.width, bits, &rowBytes);
    // No pass is wider than the image, so one row of zeros serves as the row above the first row
    // of every pass.
    std::vector<uint8_t> zeros(rowBytes, 0);
    // Rows are unfiltered in place, each against the one before it.
    auto unfilterPass = [&](uint8_t *first, uint32_t count, size_t bytes, auto &&take) -> int {
        const uint8_t *previous = zeros.data();
        for (uint32_t j = 0; j < count; ++j) {
            // Rows lie at a stride of bytes + 1, filter byte first. Each is unfiltered in place
            // and then becomes the row above the next.
            uint8_t *row = first + size_t(j) * (bytes + 1);
            if (!unfilterRow(row[0], row + 1, previous, bytes, bpp_)) return kStreamFailure;
            if (int code = take(j, row + 1)) return code;
            previous = row + 1;
        }
        return 0;
    };
    if (!format.interlaced) {
        return unfilterPass(rows.data(), format.height, rowBytes,
                            [&](uint32_t y, const uint8_t *row) { return sink->row(y, row); });
    }
    try {
        image.assign(rowBytes * size_t(format.height), 0);
    } catch (const std::bad_alloc &) {
        return kNoMemory;
    }
    // Passes are stored one after another, each as count rows of bytes + 1, so at advances past
    // one pass to reach the next.
    uint8_t *at = rows.data();
    for (const Pass &pass : kAdam7) {
        const uint32_t columns = passWidth(pass, format.width), count = passHeight(pass, format.height);
        if (columns == 0 || count == 0) continue;
        size_t bytes;
        packedRowBytes(columns, bits, &bytes);
        int code = unfilterPass(at, count, bytes, [&](uint32_t j, const uint8_t *row) {
            spreadPixels(row, bits, pass.xStart, pass.xStep, columns,
                         image.data() + size_t(pass.yStart + j * pass.yStep) * rowBytes);
            return 0;
        });
        if (code != 0) return code;
        at += size_t(count) * (bytes + 1);
    }
    // The sink gets rows only after every pass has filled the image, from top to bottom.
    for (uint32_t y = 0; y < format.height; ++y) {
        if (int code = sink->row(y, image.data() + size_t(y) * rowBytes)) return code;
    }
    return 0;
#else
    (void)format, (void)input, (void)inputBytes, (void)sink;
    return 0;
#endif
}

int PngRowReader::read(const RowFormat &format, ByteSource *source, RowSink *sink) {
    source_ = source;
    ended_ = false;
    const uint32_t bits = format.depth * format.channels;
    size_t rowBytes;
    if (format.width == 0 || format.height == 0 || bits == 0 || bits > 64 ||
        !packedRowBytes(format.width, bits, &rowBytes) || rowBytes > kMaxRowBytes) {
        return kStreamFailure;
    }
    bpp_ = std::max<size_t>(1, bits / 8);
    const uint8_t *all;
    size_t allBytes;
    // The libdeflate path needs the entire compressed input at once. If readWhole leaves done
    // false, the zlib path below runs instead.
    if (wholeBufferDeflate() && source->whole(&all, &allBytes)) {
        bool done;
        int code = readWhole(format, all, allBytes, sink, &done);
        if (done) return code;
    }
    if (format.interlaced) {
        // The whole image is held before the passes fill it: an image the
        // data cannot fill is refused before it is allocated.
        uint64_t filtered;
        // For a source that can't hand over its whole input, this guard is skipped.
        if (source->whole(&all, &allBytes) && filteredBytes(format, &filtered) &&
            filtered / kMaxDeflateExpansion > allBytes) {
            return kStreamFailure;
        }
    }
    stream_ = z_stream{};
    const int r = inflateInit(&stream_);
    if (r != Z_OK) return r == Z_MEM_ERROR ? kNoMemory : kStreamFailure;
    streamOpen_ = true;

    std::vector<uint8_t> previous, current, image;
    try {
        previous.assign(rowBytes, 0);
        current.assign(rowBytes + 1, 0);
    } catch (const std::bad_alloc &) {
        return kNoMemory;
    }
    int code = 0;
    if (!format.interlaced) {
        code = readRows(format.width, format.height, rowBytes, previous.data(), current.data(),
                        [&](uint32_t y, const uint8_t *row) { return sink->row(y, row); });
        // Rows go to the sink as they are decoded; finishStream then reads the rest of the stream.
        if (code == 0) code = finishStream();
    } else {
        // The passes fill one image, handed out once all seven are read.
        uint64_t total;
        // The full image must fit in memory, since pass pixels are scattered across all its rows.
        if (__builtin_mul_overflow(uint64_t(rowBytes), uint64_t(format.height), &total) || total > SIZE_MAX) {
            return kNoMemory;
        }
        try {
            image.assign(static_cast<size_t>(total), 0);
        } catch (const std::bad_alloc &) {
            return kNoMemory;
        }
        for (const Pass &pass : kAdam7) {
            const uint32_t columns = passWidth(pass, format.width);
            const uint32_t rows = passHeight(pass, format.height);
            if (columns == 0 || rows == 0) continue;
            size_t bytes;
            packedRowBytes(columns, bits, &bytes);
            code = readRows(columns, rows, bytes, previous.data(), current.data(),
                            [&](uint32_t j, const uint8_t *row) {
                                uint8_t *target = image.data() + size_t(pass.yStart + j * pass.yStep) * rowBytes;
                                spreadPixels(row, bits, pass.xStart, pass.xStep, columns, target);
                                return 0;
                            });
            // A failing pass stops the read. Because code is then non-zero, finishStream and the
            // sink are skipped.
            if (code != 0) break;
        }
        if (code == 0) code = finishStream();
        for (uint32_t y = 0; code == 0 && y < format.height; ++y) {
            code = sink->row(y, image.data() + size_t(y) * rowBytes);
        }
    }
    // Returns after inflateInit that skip this line leave the stream to the destructor, through
    // streamOpen_.
    inflateEnd(&stream_);
    streamOpen_ = false;
    return code;
}

}  // namespace orvo::png
