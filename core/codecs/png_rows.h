// PNG row coding (PNG specification, second edition, sections 7 to 9): the
// five row filters and Adam7 interlacing (png_filters.cpp), the row writer
// that filters rows and deflates them (png_row_writer.cpp), and the row
// reader that inflates and unfilters them (png_row_reader.cpp).
//
// Rows here are PNG rows: pixels packed as the file stores them (samples of
// a pixel adjacent, sub-byte samples most significant bit first, 16-bit
// samples big-endian), `rowBytes` bytes, without the filter byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <zlib.h>

namespace orvo::png {

// Filter types of a row's first byte.
enum Filter : uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

// Filter sets of the row writer, as bit flags.
inline constexpr uint32_t kFilterSetNone = 0x08;
inline constexpr uint32_t kFilterSetAll = 0xF8;

// Adam7 pass geometry: pixel (x, y) of pass p has x = xStart + i * xStep
// and y = yStart + j * yStep.
struct Pass {
    uint32_t xStart, yStart, xStep, yStep;
};
inline constexpr Pass kAdam7[7] = {
    {0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2},
};

// Columns and rows of a pass over an image of `width` x `height` (either
// may be 0: the pass is then empty).
inline uint32_t passWidth(const Pass &p, uint32_t width) {
    return width > p.xStart ? (width - p.xStart + p.xStep - 1) / p.xStep : 0;
}
inline uint32_t passHeight(const Pass &p, uint32_t height) {
    return height > p.yStart ? (height - p.yStart + p.yStep - 1) / p.yStep : 0;
}

// Bytes of a packed row of `width` pixels of `bitsPerPixel` bits; false on
// overflow.
bool packedRowBytes(uint64_t width, uint32_t bitsPerPixel, size_t *bytes);

// Rows longer than this are refused: zlib counts in 32-bit units, and no
// image this system holds comes near it.
inline constexpr size_t kMaxRowBytes = size_t(1) << 30;

struct RowFormat;

// Bytes of the filtered rows of an image, filter bytes included, over all
// its passes; false on overflow.
bool filteredBytes(const RowFormat &format, uint64_t *total);

// Undoes filter `type` on `row` in place, given the previous unfiltered row
// of the same pass (all zero for the first); `bpp` is the bytes per complete
// pixel, at least 1.  False for a type above 4.
bool unfilterRow(uint8_t type, uint8_t *row, const uint8_t *previous, size_t bytes, size_t bpp);

// Filters `row` with `type` into `out` (bytes long); the reference for the
// writer's own filter loops.
void filterRow(uint8_t type, const uint8_t *row, const uint8_t *previous, size_t bytes, size_t bpp, uint8_t *out);

// The writer's cost of a filtered row: the sum of |v| with the bytes read as
// signed values (v for v < 128, 256 - v otherwise).
uint64_t filterCost(const uint8_t *filtered, size_t bytes);

// Filters `row` with the filter of `filters` (a filter set; None is always
// a candidate) whose filtered row costs least, ties going to the earlier
// type in the order None, Sub, Up, Average, Paeth: its type goes to out[0]
// and the filtered row to out + 1 .. out + bytes.  `bpp` as for unfilterRow.
// Returns the type.  Thread-safe; the SIMD kernels give the scalar
// reference's choice and bytes.
uint8_t filterCheapestRow(const uint8_t *row, const uint8_t *previous, size_t bytes, size_t bpp, uint32_t filters,
                          uint8_t *out);

// Copies pixels of a packed row: `count` pixels from pixel `from`, every
// `step`-th, of `bitsPerPixel` bits, into the start of `out` (packed again).
// Adam7 passes are taken from whole rows with it, and spread back with
// spreadPixels.
void gatherPixels(const uint8_t *row, uint32_t bitsPerPixel, uint32_t from, uint32_t step, uint32_t count,
                  uint8_t *out);
void spreadPixels(const uint8_t *passRow, uint32_t bitsPerPixel, uint32_t from, uint32_t step, uint32_t count,
                  uint8_t *row);

// Where the row writer's deflated bytes go: called with every full output
// buffer and with the rest at the end.  Returns a status; non-zero stops the
// writer.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual int put(const uint8_t *bytes, size_t count) = 0;
};

// Supplies image row `y` (0 = top) as a packed PNG row of the image width.
class RowSource {
public:
    virtual ~RowSource() = default;
    virtual int row(uint32_t y, const uint8_t **packed) = 0;
    // Whether rowAt may be called, from several threads at once: true only
    // when every row is at hand and cannot fail to be read.
    virtual bool rowsConcurrently() const { return false; }
    // Row `y` as a packed PNG row, packed into `scratch` (row bytes + 8)
    // when it must be packed.  Only when rowsConcurrently().
    virtual const uint8_t *rowAt(uint32_t y, uint8_t *scratch) const { return scratch; }
};

struct RowFormat {
    uint32_t width = 0, height = 0;
    uint32_t depth = 8;      // bits per sample: 1, 2, 4, 8 or 16
    uint32_t channels = 1;   // samples per pixel: 1 to 4
    bool interlaced = false; // Adam7
    uint32_t filters = kFilterSetNone;
    int level = Z_DEFAULT_COMPRESSION;
    int strategy = Z_DEFAULT_STRATEGY;
};

// Status codes of the row writer, mapped by callers to their own: a zlib
// failure is kStreamFailure, lack of memory kNoMemory; a sink's or source's
// own non-zero status comes back unchanged.
inline constexpr int kStreamFailure = 22;
inline constexpr int kNoMemory = -1;

// Whether the whole-buffer deflate coder (libdeflate) is built in and not
// switched off by ORVO_FORCE_ZLIB=1; without it every stream goes through
// zlib.  Both give valid zlib streams; libdeflate's are other bytes.
bool wholeBufferDeflate();

// CRC-32 (ISO 3309, as PNG chunks and zlib's crc32 have it) of `count`
// bytes, continuing `crc` (0 to start); libdeflate's when it is built in.
uint32_t updateCrc32(uint32_t crc, const uint8_t *bytes, size_t count);

// Filters rows and deflates them (zlib stream, RFC 1950), buffering the
// output in `outputBuffer`-byte pieces for the sink.  Images whose filtered
// rows fit kWholeBufferLimit are deflated in one piece by libdeflate when
// wholeBufferDeflate(); others are streamed through zlib.  The filtered rows
// of a whole-buffer image that is not interlaced, whose source hands out
// rows concurrently, are made in bands of rows over the core's threads
// (each row's filter reads only unfiltered rows), the same bytes whatever
// the thread count.  One writer codes one image: start, writeImage (or
// writeRow for each row of a non-interlaced image), finish.  The zlib
// stream is released by finish or the destructor.
class PngRowWriter {
public:
    static constexpr size_t kOutputBuffer = 8192;
    static constexpr size_t kWholeBufferLimit = size_t(1) << 28;

    PngRowWriter() = default;
    ~PngRowWriter();
    PngRowWriter(const PngRowWriter &) = delete;
    PngRowWriter &operator=(const PngRowWriter &) = delete;

    int start(const RowFormat &format, ByteSink *sink);
    // One row of a non-interlaced image, top to bottom.
    int writeRow(const uint8_t *packed);
    // Every row from `source`, pass by pass when interlaced.
    int writeImage(RowSource *source);
    // Ends the stream and hands the last bytes to the sink.
    int finish();
    uint64_t written() const { return written_; }

private:
    int codeRow(const uint8_t *packed, size_t bytes);
    int writeBands(RowSource *source);
    int deflateBytes(const uint8_t *bytes, size_t count, int flush);
    int drain();

    RowFormat format_;
    ByteSink *sink_ = nullptr;
    z_stream stream_{};
    bool streamOpen_ = false;
    bool started_ = false;
    bool whole_ = false;                  // rows gathered in pending_ for libdeflate
    std::unique_ptr<uint8_t[]> pending_;  // filtered rows, filled up to pendingFill_
    size_t pendingSize_ = 0, pendingFill_ = 0;
    size_t rowBytes_ = 0, bpp_ = 1;
    std::vector<uint8_t> previous_;  // the unfiltered row above, in the pass
    std::vector<uint8_t> filtered_;  // filter byte + filtered row, for zlib
    std::vector<uint8_t> passRow_;
    std::vector<uint8_t> output_;
    uint64_t written_ = 0;
};

// Hands out the compressed bytes a row reader inflates, piece by piece;
// *count 0 at the end of the data.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual int next(const uint8_t **bytes, size_t *count) = 0;
    // All the bytes at once, when they lie in memory; next() is then not
    // called before this source's bytes are wanted again from the start.
    virtual bool whole(const uint8_t **bytes, size_t *count) { return false; }
};

// Receives the decoded image rows, top to bottom, as packed PNG rows.
class RowSink {
public:
    virtual ~RowSink() = default;
    virtual int row(uint32_t y, const uint8_t *packed) = 0;
};

// Inflates a zlib stream of filtered rows and undoes the filters; an
// interlaced image is assembled whole (height x row bytes of memory) and
// then handed out row by row.  Data that ends before the last row, a filter
// type above 4 or a corrupt stream is kStreamFailure; bytes after the last
// row are ignored, but a wrong stream checksum is still a failure.
class PngRowReader {
public:
    PngRowReader() = default;
    ~PngRowReader();
    PngRowReader(const PngRowReader &) = delete;
    PngRowReader &operator=(const PngRowReader &) = delete;

    int read(const RowFormat &format, ByteSource *source, RowSink *sink);

private:
    int inflateInto(uint8_t *out, size_t count);
    int readRows(uint32_t width, uint32_t rows, size_t bytes, uint8_t *previous, uint8_t *current,
                 const std::function<int(uint32_t, const uint8_t *)> &take);
    int finishStream();
    int readWhole(const RowFormat &format, const uint8_t *input, size_t inputBytes, RowSink *sink, bool *done);

    ByteSource *source_ = nullptr;
    z_stream stream_{};
    bool streamOpen_ = false;
    bool ended_ = false;
    size_t bpp_ = 1;
};

}  // namespace orvo::png
