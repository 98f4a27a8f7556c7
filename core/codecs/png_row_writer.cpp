// The PNG row writer: rows filtered with each row's cheapest filter (or
// none), taken pass by pass when interlaced, and deflated, by libdeflate in
// one piece when the whole image fits, through zlib's stream otherwise.
// Encoding only reads unfiltered bytes, so the filter loops have no carried
// dependency and vectorise.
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

// Filtered row and its cost, for each of the four predicting filters.
uint64_t filterSub(const uint8_t *row, size_t bytes, size_t bpp, uint8_t *out) {
    const size_t head = std::min(bpp, bytes);
    std::memcpy(out, row, head);
    for (size_t i = bpp; i < bytes; ++i) out[i] = uint8_t(row[i] - row[i - bpp]);
    return filterCost(out, bytes);
}

uint64_t filterUp(const uint8_t *row, const uint8_t *prev, size_t bytes, uint8_t *out) {
    for (size_t i = 0; i < bytes; ++i) out[i] = uint8_t(row[i] - prev[i]);
    return filterCost(out, bytes);
}

uint64_t filterAverage(const uint8_t *row, const uint8_t *prev, size_t bytes, size_t bpp, uint8_t *out) {
    const size_t head = std::min(bpp, bytes);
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
        const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        const int predicted = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
        out[i] = uint8_t(row[i] - predicted);
    }
    return filterCost(out, bytes);
}

}  // namespace

bool wholeBufferDeflate() {
#if defined(ORVO_HAVE_LIBDEFLATE)
    const char *force = std::getenv("ORVO_FORCE_ZLIB");
    return force == nullptr || *force == '\0' || std::strcmp(force, "0") == 0;
#else
    return false;
#endif
}

PngRowWriter::~PngRowWriter() {
    if (streamOpen_) deflateEnd(&stream_);
}

int PngRowWriter::start(const RowFormat &format, ByteSink *sink) {
    format_ = format;
    sink_ = sink;
    written_ = 0;
    const uint32_t bits = format.depth * format.channels;
    if (format.width == 0 || format.height == 0 || bits == 0 || bits > 64 ||
        !packedRowBytes(format.width, bits, &rowBytes_) || rowBytes_ > kMaxRowBytes) {
        return kStreamFailure;
    }
    bpp_ = std::max<size_t>(1, bits / 8);
    uint64_t total = 0;
    whole_ = wholeBufferDeflate() && filteredBytes(format, &total) && total <= kWholeBufferLimit;
    try {
        if (whole_) pending_.reserve(static_cast<size_t>(total));
        current_.assign(rowBytes_, 0);
        previous_.assign(rowBytes_, 0);
        passRow_.assign(rowBytes_, 0);
        output_.assign(kOutputBuffer, 0);
        if (format.filters != kFilterSetNone) candidates_.assign(5 * (rowBytes_ + 1), 0);
    } catch (const std::bad_alloc &) {
        return kNoMemory;
    }
    started_ = true;
    if (whole_) return 0;
    stream_ = z_stream{};
    const int r = deflateInit2(&stream_, format.level, Z_DEFLATED, 15, 8, format.strategy);
    if (r != Z_OK) return r == Z_MEM_ERROR ? kNoMemory : kStreamFailure;
    streamOpen_ = true;
    stream_.next_out = output_.data();
    stream_.avail_out = static_cast<uInt>(output_.size());
    return 0;
}

int PngRowWriter::drain() {
    if (int code = sink_->put(output_.data(), output_.size())) return code;
    written_ += output_.size();
    stream_.next_out = output_.data();
    stream_.avail_out = static_cast<uInt>(output_.size());
    return 0;
}

int PngRowWriter::deflateBytes(const uint8_t *bytes, size_t count, int flush) {
    if (whole_) {
        if (count > 0) pending_.insert(pending_.end(), bytes, bytes + count);  // reserved in start
        return 0;
    }
    stream_.next_in = const_cast<Bytef *>(bytes);
    stream_.avail_in = static_cast<uInt>(count);
    for (;;) {
        if (stream_.avail_out == 0) {
            if (int code = drain()) return code;
        }
        const int r = deflate(&stream_, flush);
        if (r == Z_STREAM_END) return 0;
        if (r != Z_OK && r != Z_BUF_ERROR) return kStreamFailure;
        if (flush == Z_NO_FLUSH && stream_.avail_in == 0 && stream_.avail_out != 0) return 0;
    }
}

int PngRowWriter::codeRow(const uint8_t *packed, size_t bytes) {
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
        slot[f] = candidates_.data() + size_t(f) * (rowBytes_ + 1);
        slot[f][0] = uint8_t(f);
    }
    uint64_t cost[5];
    cost[kNone] = filterCost(packed, bytes);
    cost[kSub] = (format_.filters & 0x10) ? filterSub(packed, bytes, bpp_, slot[kSub] + 1) : UINT64_MAX;
    cost[kUp] = (format_.filters & 0x20) ? filterUp(packed, prev, bytes, slot[kUp] + 1) : UINT64_MAX;
    cost[kAverage] = (format_.filters & 0x40) ? filterAverage(packed, prev, bytes, bpp_, slot[kAverage] + 1)
                                              : UINT64_MAX;
    cost[kPaeth] = (format_.filters & 0x80) ? filterPaeth(packed, prev, bytes, bpp_, slot[kPaeth] + 1) : UINT64_MAX;
    int best = kNone;
    for (int f = kSub; f <= kPaeth; ++f) {
        if (cost[f] < cost[best]) best = f;
    }
    int code;
    if (best == kNone) {
        const uint8_t type = kNone;
        code = deflateBytes(&type, 1, Z_NO_FLUSH);
        if (code == 0) code = deflateBytes(packed, bytes, Z_NO_FLUSH);
    } else {
        code = deflateBytes(slot[best], bytes + 1, Z_NO_FLUSH);
    }
    std::memcpy(previous_.data(), packed, bytes);
    return code;
}

int PngRowWriter::writeRow(const uint8_t *packed) {
    if (!started_) return kStreamFailure;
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
        if (columns == 0 || rows == 0) continue;
        size_t bytes;
        packedRowBytes(columns, bits, &bytes);
        std::fill(previous_.begin(), previous_.end(), 0);
        for (uint32_t j = 0; j < rows; ++j) {
            const uint8_t *row;
            if (int code = source->row(pass.yStart + j * pass.yStep, &row)) return code;
            gatherPixels(row, bits, pass.xStart, pass.xStep, columns, passRow_.data());
            if (int code = codeRow(passRow_.data(), bytes)) return code;
        }
    }
    return 0;
}

int PngRowWriter::finish() {
    if (!started_) return kStreamFailure;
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
        std::vector<uint8_t>().swap(pending_);
        if (n == 0) return kStreamFailure;
        for (size_t at = 0; at < n; at += kOutputBuffer) {
            const size_t piece = std::min(kOutputBuffer, n - at);
            if (int code = sink_->put(coded.data() + at, piece)) return code;
            written_ += piece;
        }
        return 0;
    }
#endif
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

}  // namespace orvo::png
