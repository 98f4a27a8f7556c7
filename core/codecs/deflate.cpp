// The deflate stage: the image side through ImageRowSource / ImageRowSink,
// the coded side as raw stream bytes at increasing offsets of the coded
// object, or a sink's pieces for the PNG writer.
#include "core/codecs/deflate.h"

#include <algorithm>
#include <vector>

#include "core/codecs/png_colour_types.h"
#include "core/data/access.h"
#include "core/data/codes.h"

namespace orvo {
namespace {

// The filter attribute value that selects every PNG row filter; 0 selects none, and encodeDeflate
// refuses any other value.
constexpr intptr_t kAllFilters = 270;

// Row coder codes to the environment's: zlib failures are 22, lack of
// memory -1; the access layer's codes were recorded where they arose.
int reportRowStatus(Environment *env, int status) {
    // A zlib stream failure becomes a syntax error and lack of memory a system error. Any other
    // status is passed through unchanged.
    if (status == png::kStreamFailure) return fail(env, kSyntaxError);
    if (status == png::kNoMemory) return fail(env, kSystemError);
    return status;
}

// Writes each piece at the next offset of the coded object, advancing only on success, so
// written() counts bytes actually stored.
class ObjectSink : public png::ByteSink {
public:
    explicit ObjectSink(DataAccess *access) : access_(access) {}
    int put(const uint8_t *bytes, size_t count) override {
        int code = writeBytes(access_, offset_, bytes, count);
        if (code == kOk) offset_ += count;
        return code;
    }
    uint64_t written() const { return offset_; }

private:
    DataAccess *access_;
    uint64_t offset_ = 0;
};

class ObjectSource : public png::ByteSource {
public:
    ObjectSource(DataAccess *access, uint64_t size) : access_(access), size_(size) {}
    // Serves pieces of at most 64 KiB from a reused buffer, so each pointer holds only until the
    // next call. A count of 0 with kOk marks the end of the data.
    int next(const uint8_t **bytes, size_t *count) override {
        *count = 0;
        if (offset_ >= size_) return kOk;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kPiece, size_ - offset_));
        if (buffer_.size() < n) buffer_.resize(n);
        if (int code = readBytes(access_, offset_, buffer_.data(), n)) return code;
        offset_ += n;
        *bytes = buffer_.data();
        *count = n;
        return kOk;
    }
    // Hands the reader the access's own data in one piece when it is present, non-empty and within
    // the access limit. On false the reader has to use next() instead.
    bool whole(const uint8_t **bytes, size_t *count) override {
        if (access_->data == nullptr || size_ > access_->limit || size_ == 0) return false;
        *bytes = access_->data;
        *count = static_cast<size_t>(size_);
        return true;
    }

private:
    static constexpr size_t kPiece = 65536;
    DataAccess *access_;
    uint64_t size_;
    uint64_t offset_ = 0;
    std::vector<uint8_t> buffer_;
};

}  // namespace

int ImageDeflater::open(DataObject *image, const png::RowFormat &format) {
    format_ = format;
    return rows_.open(image, format);
}

// Each of start, writeImage and finish runs only after the one before returns 0, and the first
// failure is mapped to an environment code.
int ImageDeflater::deflate(png::ByteSink *sink) {
    png::PngRowWriter writer;
    int code = writer.start(format_, sink);
    if (code == 0) code = writer.writeImage(&rows_);
    if (code == 0) code = writer.finish();
    return reportRowStatus(env_, code);
}

int encodeDeflate(Environment *env, DataObject *source, DataObject *destination) {
    if (int code = checkObject(env, source)) return code;
    if (int code = checkObject(env, destination)) return code;
    const intptr_t bands = destination->get(Attr::bDimension);
    const intptr_t level = destination->get(Attr::compressionLevel);
    const intptr_t filter = destination->get(Attr::filter);
    // The destination must have 1 or 3 bands, a level from 1 to 9 and a filter of 0 or 270, and
    // the source must have the same band count.
    if ((bands != 1 && bands != 3) || level < 1 || level > 9 || (filter != 0 && filter != kAllFilters)) {
        return fail(env, kNonPermissibleOption);
    }
    png::RowFormat format;
    if (!pngRowFormatOf(source, &format) || source->get(Attr::bDimension) != bands) {
        return fail(env, kMismatchDataType);
    }
    format.level = static_cast<int>(level);
    // Filtering every row goes with the Z_FILTERED strategy; no filtering goes with the default
    // strategy.
    format.filters = filter == kAllFilters ? png::kFilterSetAll : png::kFilterSetNone;
    format.strategy = filter == kAllFilters ? Z_FILTERED : Z_DEFAULT_STRATEGY;

    ImageDeflater deflater(env);
    if (int code = deflater.open(source, format)) return code;
    DataAccess *coded;
    if (int code = openAccess(env, destination, AccessMode::Write, 0, {}, &coded)) return code;
    ObjectSink sink(coded);
    int code = deflater.deflate(&sink);
    // The coded side is closed even when deflating failed, but its result counts only if deflating
    // succeeded. The size attribute is set from the bytes written.
    int closed = closeAccess(env, coded);
    if (code == kOk) code = closed;
    if (code == kOk) code = setAttribute(env, destination, "size", static_cast<intptr_t>(sink.written()));
    return code;
}

int decodeDeflate(Environment *env, DataObject *source, DataObject *destination) {
    if (int code = checkObject(env, source)) return code;
    if (int code = checkObject(env, destination)) return code;
    // The destination holds the source's samples, or rows of bitmap bytes
    // (pixelInterpretation 225) that take them packed as a bitmap packs them.
    png::RowFormat format, target;
    const bool bitmapRows = destination->get32(Attr::pixelInterpretation) == code::kDibRowOrder &&
                            destination->get(Attr::bDimension) == 1 &&
                            destination->get32(Attr::dataType) == code::kNonnegativeInteger &&
                            destination->get32(Attr::dataPrecision) == 8;
    if (!pngRowFormatOf(source, &format) || !pngRowFormatOf(destination, &target) ||
        (!bitmapRows && (format.channels != target.channels || format.depth != target.depth))) {
        return fail(env, kMismatchDataType);
    }
    // A PNG file's 16- and 2-bit samples are held as 8- and 4-bit ones; the
    // rows are inflated at the file's depth and reduced as they are stored.
    const intptr_t fileDepth = formatWord(source, "bitDepth");
    const uint32_t heldDepth = format.depth;
    // Example: a 16-bit file held as 8-bit samples is inflated at depth 16, and rows.heldDepth of
    // 8 reduces each row as it is stored. The 2-bit case applies only to a single channel.
    if ((fileDepth == 16 && format.depth == 8) || (fileDepth == 2 && format.depth == 4 && format.channels == 1)) {
        format.depth = static_cast<uint32_t>(fileDepth);
    }
    format.interlaced = formatWord(source, "interlacedImage") == 1;
    // A negative size is treated as 0.
    const uint64_t size = static_cast<uint64_t>(std::max<intptr_t>(source->get(Attr::size), 0));

    DataAccess *coded;
    if (int code = openAccess(env, source, AccessMode::Read, 0, {}, &coded)) return code;
    ObjectSource input(coded, size);
    ImageRowSink rows(env);
    rows.heldDepth = heldDepth;
    // greyLevels is set for every colour type except palette.
    rows.greyLevels = formatWord(source, "colourType") != pngcode::kPalette;
    int code = rows.open(destination, format);
    if (code == kOk) {
        png::PngRowReader reader;
        code = reportRowStatus(env, reader.read(format, &input, &rows));
    }
    // Both sides are always closed. The decode error wins first, then the row sink's close, then
    // the coded side's.
    int closedRows = rows.close();
    int closedCoded = closeAccess(env, coded);
    if (code != kOk) return code;
    return closedRows != kOk ? closedRows : closedCoded;
}

}  // namespace orvo
