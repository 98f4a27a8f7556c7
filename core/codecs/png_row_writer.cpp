// The PNG row writer: rows filtered with each row's cheapest filter (or
// none), taken pass by pass when interlaced, and deflated, by libdeflate in
// one piece when the whole image fits, through zlib's stream otherwise.
//
// A whole-buffer image's filtered rows lie at fixed places (row y at
// y x (row bytes + 1)), and each row's filter reads only the unfiltered row
// and the one above, so bands of rows are filtered on the core's threads
// straight into the buffer; the single deflate call that follows sees the
// same bytes whatever the thread count.
#include "core/codecs/png_rows.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/data/thread_pool.h"

#if defined(ORVO_HAVE_LIBDEFLATE)
#include <libdeflate.h>
#endif

namespace orvo::png {
namespace {

// Filtered bytes a band should make at least to be worth a thread.
constexpr size_t kBandBytes = size_t(1) << 17;

}  // namespace

bool wholeBufferDeflate() {
#if defined(ORVO_HAVE_LIBDEFLATE)
    const char *force = std::getenv("ORVO_FORCE_ZLIB");
    return force == nullptr || *force == '\0' || std::strcmp(force, "0") == 0;
#else
    return false;
#endif
}

uint32_t updateCrc32(uint32_t crc, const uint8_t *bytes, size_t count) {
#if defined(ORVO_HAVE_LIBDEFLATE)
    return libdeflate_crc32(crc, bytes, count);
#else
    // zlib counts in 32-bit units: longer runs go in pieces.
    while (count > 0) {
        const uInt piece = static_cast<uInt>(std::min<size_t>(count, size_t(1) << 30));
        crc = static_cast<uint32_t>(crc32(crc, bytes, piece));
        bytes += piece;
        count -= piece;
    }
    return crc;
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
    pendingSize_ = pendingFill_ = 0;
    if (whole_) {
        // Every byte is written before it is read: no need to clear it.
        pending_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(total)]);
        if (!pending_) return kNoMemory;
        pendingSize_ = static_cast<size_t>(total);
    }
    try {
        previous_.assign(rowBytes_, 0);
        passRow_.assign(rowBytes_, 0);
        if (!whole_) {
            output_.assign(kOutputBuffer, 0);
            filtered_.assign(rowBytes_ + 1, 0);
        }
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
    if (whole_) {
        if (pendingSize_ - pendingFill_ < bytes + 1) return kStreamFailure;  // more rows than the image has
        filterCheapestRow(packed, previous_.data(), bytes, bpp_, format_.filters, pending_.get() + pendingFill_);
        pendingFill_ += bytes + 1;
    } else {
        const uint8_t type =
            filterCheapestRow(packed, previous_.data(), bytes, bpp_, format_.filters, filtered_.data());
        // An unfiltered row goes to zlib as its filter byte and its bytes.
        int code = type == kNone ? deflateBytes(filtered_.data(), 1, Z_NO_FLUSH) : 0;
        if (code == 0) {
            code = type == kNone ? deflateBytes(filtered_.data() + 1, bytes, Z_NO_FLUSH)
                                 : deflateBytes(filtered_.data(), bytes + 1, Z_NO_FLUSH);
        }
        if (code != 0) return code;
    }
    if (format_.filters != kFilterSetNone) std::memcpy(previous_.data(), packed, bytes);
    return 0;
}

int PngRowWriter::writeBands(RowSource *source) {
    const size_t stride = rowBytes_ + 1;
    if (pendingFill_ != 0 || pendingSize_ / stride != format_.height) return kStreamFailure;
    const int64_t minimumRows = static_cast<int64_t>(std::max<size_t>(1, kBandBytes / stride));
    const size_t scratchBytes = rowBytes_ + 8;
    std::atomic<bool> noMemory{false};
    forEachBand(format_.height, minimumRows, [&](int64_t first, int64_t end) {
        // Two rows to pack into, in turn: the row being filtered and the one
        // above it.
        std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[2 * scratchBytes]);
        if (!scratch) {
            noMemory = true;
            return;
        }
        int slot = 0;
        const uint8_t *above = previous_.data();  // zeros
        if (first > 0) above = source->rowAt(static_cast<uint32_t>(first - 1), scratch.get());
        for (int64_t y = first; y < end; ++y) {
            slot ^= 1;
            const uint8_t *row = source->rowAt(static_cast<uint32_t>(y), scratch.get() + slot * scratchBytes);
            filterCheapestRow(row, above, rowBytes_, bpp_, format_.filters,
                              pending_.get() + static_cast<size_t>(y) * stride);
            above = row;
        }
    });
    if (noMemory) return kNoMemory;
    pendingFill_ = static_cast<size_t>(format_.height) * stride;
    return 0;
}

int PngRowWriter::writeRow(const uint8_t *packed) {
    if (!started_) return kStreamFailure;
    return codeRow(packed, rowBytes_);
}

int PngRowWriter::writeImage(RowSource *source) {
    if (!started_) return kStreamFailure;
    if (whole_ && !format_.interlaced && source->rowsConcurrently()) return writeBands(source);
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
        // The coded bytes are written before they are read: no need to
        // clear the room for them.
        const size_t bound = libdeflate_zlib_compress_bound(compressor, pendingFill_);
        std::unique_ptr<uint8_t[]> coded(new (std::nothrow) uint8_t[bound]);
        if (!coded) {
            libdeflate_free_compressor(compressor);
            return kNoMemory;
        }
        const size_t n = libdeflate_zlib_compress(compressor, pending_.get(), pendingFill_, coded.get(), bound);
        libdeflate_free_compressor(compressor);
        pending_.reset();
        if (n == 0) return kStreamFailure;
        for (size_t at = 0; at < n; at += kOutputBuffer) {
            const size_t piece = std::min(kOutputBuffer, n - at);
            if (int code = sink_->put(coded.get() + at, piece)) return code;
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
