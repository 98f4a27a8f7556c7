// Packing image rows into PNG rows and back.
#include "core/codecs/png_rows_image.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/data/codes.h"
#include "core/data/interleave.h"

namespace orvo {
namespace {

// Samples narrower than a byte, one a byte, packed most significant first.
void packSmall(const uint8_t *samples, uint32_t count, uint32_t depth, uint8_t *out) {
    // Each output byte takes up to 8 / depth samples, the first in its highest bits, and a short
    // last group leaves the low bits 0. With depth 4, samples 0x3 and 0xA make 0x3A.
    const uint32_t mask = (1u << depth) - 1;
    const uint32_t perByte = 8 / depth;
    for (uint32_t i = 0; i < count; i += perByte) {
        uint32_t byte = 0;
        const uint32_t n = std::min(perByte, count - i);
        for (uint32_t k = 0; k < n; ++k) byte |= (samples[i + k] & mask) << (8 - depth * (k + 1));
        out[i / perByte] = uint8_t(byte);
    }
}

// Sample i starts i x depth bits from the top of the row. With depth 2, sample 5 is bit 10: byte 1
// is shifted right by 8 - 2 - 2 = 4 and then masked to 2 bits.
void unpackSmall(const uint8_t *packed, uint32_t count, uint32_t depth, uint8_t *samples) {
    const uint32_t mask = (1u << depth) - 1;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t bit = i * depth;
        samples[i] = uint8_t((packed[bit / 8] >> (8 - depth - bit % 8)) & mask);
    }
}

}  // namespace

// Only width, height, channels and depth are set; interlacing, filters, level and strategy keep
// the caller's values.
bool pngRowFormatOf(const DataObject *image, png::RowFormat *format) {
    const int64_t width = image->get(Attr::xDimension);
    const int64_t height = image->get(Attr::yDimension);
    const int64_t bands = image->get(Attr::bDimension);
    const int32_t precision = image->get32(Attr::dataPrecision);
    const int32_t type = image->get32(Attr::dataType);
    // PNG sizes are 32-bit and a pixel has at most four samples.
    if (width < 1 || height < 1 || width > INT32_MAX || height > INT32_MAX || bands < 1 || bands > 4) return false;
    // A boolean image becomes one 1-bit channel. Nonnegative integers are taken at 2, 4, 8 or 16
    // bits, and the sub-byte depths only as a single band.
    if (type == code::kBoolean) {
        if (bands != 1) return false;
    } else if (type != code::kNonnegativeInteger ||
               (precision != 2 && precision != 4 && precision != 8 && precision != 16)) {
        return false;
    } else if (precision < 8 && bands != 1) {
        return false;
    }
    format->width = static_cast<uint32_t>(width);
    format->height = static_cast<uint32_t>(height);
    format->channels = static_cast<uint32_t>(bands);
    format->depth = type == code::kBoolean ? 1u : static_cast<uint32_t>(precision);
    return true;
}

// --- Source ------------------------------------------------------------------

int ImageRowSource::open(DataObject *image, const png::RowFormat &format) {
    format_ = format;
    width_ = image->get(Attr::xDimension);
    plane_ = width_ * image->get(Attr::yDimension);
    swap16_ = format.depth == 16 && image->get32(Attr::byteOrder) == code::kLeastSignificantFirst;
    size_t bytes;
    // The row is 8 bytes longer than the packed row, the size rowAt expects for its scratch
    // argument.
    if (!png::packedRowBytes(format.width, format.depth * format.channels, &bytes)) return fail(env_, kOutOfRange);
    try {
        packed_.assign(bytes + 8, 0);
    } catch (const std::bad_alloc &) {
        return fail(env_, kSystemError);
    }
    if (int code = openAccess(env_, image, AccessMode::Read, 1, {}, &access_)) return code;
    // This is decided once: when it is true, row() serves rows through rowAt and never calls
    // readRow.
    inMemory_ = wholeImageInBlock();
    return kOk;
}

bool ImageRowSource::wholeImageInBlock() const {
    const DataAccess *a = access_;
    // Rows are addressed by element index only when the open filled a block with the whole object,
    // in the workspace or application address space, with no region of interest or match points
    // applied.
    if ((a->repository != code::kWorkSpace && a->repository != code::kApplicationAddressSpace) || a->data == nullptr ||
        !a->initedAtOpen || a->honourRoi || a->honourMatchPoints) {
        return false;
    }
    // The precision the rows are packed from: bits packed in the object's
    // bit order, 2 and 4 bits one a byte, 8 and 16 bits as they are.
    const int32_t held = format_.depth == 1 ? 1 : format_.depth < 8 ? 8 : static_cast<int32_t>(format_.depth);
    // Band b's row y is element b x plane + y x width, so rows must be exactly the image width and
    // each plane must hold width x height elements.
    if (a->precision != held || width_ != int64_t(format_.width) || plane_ < width_ * int64_t(format_.height)) {
        return false;
    }
    // The last bit of the last row of the last band lies inside the block.
    const uint64_t elements =
        uint64_t(format_.channels - 1) * uint64_t(plane_) + uint64_t(format_.height) * uint64_t(width_);
    uint64_t bits;
    // Example: width 10, height 5 and three 8-bit bands with plane 50 give elements = 2 x 50 + 5 x
    // 10 = 150, or 1200 bits, so the block needs 150 bytes. A bit count that overflows counts as
    // not in the block.
    if (__builtin_mul_overflow(elements, uint64_t(held), &bits)) return false;
    return (bits + 7) / 8 <= a->limit;
}

void ImageRowSource::packBand(uint32_t band, const uint8_t *in, unsigned bitOffset, int32_t bitOrder,
                              uint8_t *out) const {
    const uint32_t width = format_.width;
    switch (format_.depth) {
    case 1:
        out[(width - 1) / 8] = 0;  // the bits past the last pixel stay 0
        // Converts the object's bit order and offset to most significant first. Only one band
        // exists at this depth.
        copyBits(out, 0, code::kMostSignificantFirst, in, bitOffset, bitOrder, width);
        break;
    case 2:
    // Held 2- and 4-bit samples lie one to a byte, in a single band.
    case 4: packSmall(in, width, format_.depth, out); break;
    case 8: {
        // Band b's sample for pixel x goes to byte x x channels + b, so each call fills only its
        // own band's bytes.
        uint8_t *o = out + band;
        const size_t step = format_.channels;
        for (uint32_t x = 0; x < width; ++x) o[size_t(x) * step] = in[x];
        break;
    }
    default: {  // 16
        uint8_t *o = out + 2 * band;
        const size_t step = 2 * size_t(format_.channels);
        // hi picks the input byte that holds the high half. Held least significant first, 0x1234
        // is stored as 34 12, hi is 1, and the output is 12 34, big-endian.
        const int hi = swap16_ ? 1 : 0;
        for (uint32_t x = 0; x < width; ++x) {
            o[size_t(x) * step] = in[2 * size_t(x) + hi];
            o[size_t(x) * step + 1] = in[2 * size_t(x) + 1 - hi];
        }
        break;
    }
    }
}

const uint8_t *ImageRowSource::rowAt(uint32_t y, uint8_t *scratch) const {
    // open() found every row of every band inside the block.
    const uint8_t *data = access_->data;
    const uint64_t element = uint64_t(y) * uint64_t(width_);
    if (format_.depth == 1) {
        // With width 10, row 3 is element 30, which starts in byte 3 at bit 6.
        packBand(0, data + element / 8, unsigned(element % 8), access_->bitOrder, scratch);
        return scratch;
    }
    const uint64_t sampleBytes = format_.depth == 16 ? 2 : 1;
    const uint8_t *band[4];
    for (uint32_t b = 0; b < format_.channels; ++b) {
        // At depth 16 each element is two bytes.
        band[b] = data + (uint64_t(b) * uint64_t(plane_) + element) * sampleBytes;
    }
    // The returned pointer is into the block itself, so nothing is copied and scratch is left
    // untouched.
    if (format_.depth == 8 && format_.channels == 1) return band[0];  // the row as it is held
    if (format_.depth == 8 && format_.channels == 3) {
        // Three 8-bit bands go through mergeTriples. Every other layout, including 2- and 4-bit
        // rows, falls to packBand.
        mergeTriples(band[0], band[1], band[2], format_.width, scratch);
        return scratch;
    }
    for (uint32_t b = 0; b < format_.channels; ++b) packBand(b, band[b], 0, access_->bitOrder, scratch);
    return scratch;
}

int ImageRowSource::row(uint32_t y, const uint8_t **packed) {
    if (inMemory_) {
        *packed = rowAt(y, packed_.data());
        return kOk;
    }
    const int64_t element = int64_t(y) * width_;
    const uint8_t *in;
    if (format_.depth == 8 && format_.channels == 1) {
        // The row as it is held: nothing to pack.
        return readRow(access_, element, packed);
    }
    // A band's row is packed before the next is read: the access may hand
    // every row out in the same buffer.
    for (uint32_t b = 0; b < format_.channels; ++b) {
        if (int code = readRow(access_, int64_t(b) * plane_ + element, &in)) return code;
        // The offset is the row's first element within a byte, and only the 1-bit packing reads
        // it.
        packBand(b, in, unsigned(uint64_t(element) % 8), access_->bitOrder, packed_.data());
    }
    *packed = packed_.data();
    return kOk;
}

// --- Sink --------------------------------------------------------------------

int ImageRowSink::open(DataObject *image, const png::RowFormat &format) {
    format_ = format;
    // Two pairings are converted: 16-bit file samples stored into an 8-bit object, and
    // single-channel 2-bit samples stored as 4-bit. format_.depth becomes the held depth, so row()
    // converts into reduced_ first and then writes as if the file had that depth.
    if ((format.depth == 16 && heldDepth == 8) || (format.depth == 2 && heldDepth == 4 && format.channels == 1)) {
        inputDepth_ = format.depth;
        format_.depth = heldDepth;
        size_t bytes;
        if (!png::packedRowBytes(format.width, format_.depth * format.channels, &bytes)) return fail(env_, kOutOfRange);
        try {
            reduced_.assign(bytes + 8, 0);
        } catch (const std::bad_alloc &) {
            return fail(env_, kSystemError);
        }
    }
    width_ = image->get(Attr::xDimension);
    height_ = image->get(Attr::yDimension);
    plane_ = width_ * height_;
    // Pixels past the object's width are dropped in the non-bitmap layouts.
    columns_ = static_cast<uint32_t>(std::min<int64_t>(format.width, width_));
    swap16_ = format.depth == 16 && image->get32(Attr::byteOrder) == code::kLeastSignificantFirst;
    dibRows_ = image->get32(Attr::pixelInterpretation) == code::kDibRowOrder;
    return openAccess(env_, image, AccessMode::Write, 1, {}, &access_);
}

int ImageRowSink::row(uint32_t y, const uint8_t *packed) {
    // Rows past the object's height are accepted and dropped.
    if (int64_t(y) >= height_) return kOk;
    const uint32_t width = columns_;
    if (inputDepth_ == 16) {
        // Big-endian samples: the high byte comes first.
        const size_t samples = size_t(format_.width) * format_.channels;
        // Keeps the high byte of each sample, so 0x12 0x34 becomes 0x12.
        for (size_t i = 0; i < samples; ++i) reduced_[i] = packed[2 * i];
        packed = reduced_.data();
    } else if (inputDepth_ == 2) {
        // With greyLevels, 2-bit values 0 to 3 become 0, 5, 10 and 15, which span the 4-bit range.
        // Without it they are kept as they are.
        const uint8_t scale = greyLevels ? 5 : 1;
        // The buffer is cleared first because the loop ORs nibbles into it.
        std::fill(reduced_.begin(), reduced_.end(), 0);
        for (uint32_t x = 0; x < format_.width; ++x) {
            const uint32_t v = (packed[x / 4] >> (6 - 2 * (x % 4))) & 3;
            // Even pixels take the high nibble and odd pixels the low one. Pixel 3 comes from bits
            // 1 and 0 of byte 0 and lands in the low nibble of byte 1.
            reduced_[x / 2] |= uint8_t((v * scale) << ((x & 1) ? 0 : 4));
        }
        packed = reduced_.data();
    }
    uint8_t *out;
    if (dibRows_) {
        // One band of bytes per bitmap row, bottom-up: pixels stay packed,
        // three-sample pixels become blue, green, red.
        const int64_t element = (height_ - 1 - int64_t(y)) * width_;
        if (int code = writeRow(access_, element, &out)) return code;
        // Never more than the row holds, whatever its sample layout.
        const size_t room = access_->rowBytes;
        size_t bytes;
        png::packedRowBytes(format_.width, format_.depth * format_.channels, &bytes);
        // Copies are cut to the access's row bytes, so a narrower bitmap row is not overrun.
        bytes = std::min(bytes, room);
        if (format_.depth == 8 && format_.channels == 2) {
            // Grey with alpha: the grey samples alone.
            const size_t pixels = std::min<size_t>(format_.width, room);
            for (size_t x = 0; x < pixels; ++x) out[x] = packed[2 * x];
        } else if (format_.depth == 8 && format_.channels >= 3) {
            const size_t step = format_.channels;
            // Each output pixel takes 3 bytes and a fourth sample is dropped. RGBA bytes 10 20 30
            // 40 become 30 20 10.
            const size_t pixels = std::min<size_t>(format_.width, room / 3);
            for (size_t x = 0; x < pixels; ++x) {
                out[3 * x] = packed[x * step + 2];
                out[3 * x + 1] = packed[x * step + 1];
                out[3 * x + 2] = packed[x * step];
            }
        } else {
            // Other layouts are copied still packed, with 16-bit samples left big-endian.
            std::memcpy(out, packed, bytes);
        }
        return kOk;
    }
    const int64_t element = int64_t(y) * width_;
    switch (format_.depth) {
    case 1:
        if (int code = writeRow(access_, element, &out)) return code;
        // Bits land at the element's offset within its byte, in the object's bit order.
        copyBits(out, uint64_t(element) % 8, access_->bitOrder, packed, 0, code::kMostSignificantFirst, width);
        return kOk;
    case 2:
    case 4:
        if (int code = writeRow(access_, element, &out)) return code;
        unpackSmall(packed, width, format_.depth, out);
        return kOk;
    case 8:
        for (uint32_t b = 0; b < format_.channels; ++b) {
            // Each band is its own plane and takes every channels-th byte of the packed row.
            if (int code = writeRow(access_, int64_t(b) * plane_ + element, &out)) return code;
            if (format_.channels == 1) {
                std::memcpy(out, packed, width);
                break;
            }
            const uint8_t *in = packed + b;
            const size_t step = format_.channels;
            for (uint32_t x = 0; x < width; ++x) out[x] = in[size_t(x) * step];
        }
        return kOk;
    default:  // 16
        for (uint32_t b = 0; b < format_.channels; ++b) {
            if (int code = writeRow(access_, int64_t(b) * plane_ + element, &out)) return code;
            const uint8_t *in = packed + 2 * b;
            const size_t step = 2 * size_t(format_.channels);
            // This undoes packBand's byte choice: with hi 1, the big-endian high byte goes second.
            const int hi = swap16_ ? 1 : 0;
            for (uint32_t x = 0; x < width; ++x) {
                out[2 * size_t(x) + hi] = in[size_t(x) * step];
                out[2 * size_t(x) + 1 - hi] = in[size_t(x) * step + 1];
            }
        }
        return kOk;
    }
}

int ImageRowSink::close() {
    // access_ is cleared whatever closeAccess returns.
    int code = closeAccess(env_, access_);
    access_ = nullptr;
    return code;
}

}  // namespace orvo
