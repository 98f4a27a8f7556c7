// The PNG row reader: a zlib stream of filtered rows inflated, by
// libdeflate in one piece when the whole stream lies in memory, through
// zlib's stream otherwise, and unfiltered row by row; interlaced images are
// assembled from their passes before their rows are handed out.
#include "core/codecs/png_rows.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(ORVO_HAVE_LIBDEFLATE)
#include <libdeflate.h>
#endif

namespace orvo::png {

PngRowReader::~PngRowReader() {
    if (streamOpen_) inflateEnd(&stream_);
}

int PngRowReader::inflateInto(uint8_t *out, size_t count) {
    stream_.next_out = out;
    stream_.avail_out = static_cast<uInt>(count);
    while (stream_.avail_out > 0) {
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
    std::memset(previous, 0, bytes);
    for (uint32_t j = 0; j < rows; ++j) {
        if (int code = inflateInto(current, bytes + 1)) return code;
        if (!unfilterRow(current[0], current + 1, previous, bytes, bpp_)) return kStreamFailure;
        if (int code = take(j, current + 1)) return code;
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
    std::vector<uint8_t> zeros(rowBytes, 0);
    // Rows are unfiltered in place, each against the one before it.
    auto unfilterPass = [&](uint8_t *first, uint32_t count, size_t bytes, auto &&take) -> int {
        const uint8_t *previous = zeros.data();
        for (uint32_t j = 0; j < count; ++j) {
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
    if (wholeBufferDeflate() && source->whole(&all, &allBytes)) {
        bool done;
        int code = readWhole(format, all, allBytes, sink, &done);
        if (done) return code;
    }
    if (format.interlaced) {
        // The whole image is held before the passes fill it: an image the
        // data cannot fill is refused before it is allocated.
        uint64_t filtered;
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
        if (code == 0) code = finishStream();
    } else {
        // The passes fill one image, handed out once all seven are read.
        uint64_t total;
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
            if (code != 0) break;
        }
        if (code == 0) code = finishStream();
        for (uint32_t y = 0; code == 0 && y < format.height; ++y) {
            code = sink->row(y, image.data() + size_t(y) * rowBytes);
        }
    }
    inflateEnd(&stream_);
    streamOpen_ = false;
    return code;
}

}  // namespace orvo::png
