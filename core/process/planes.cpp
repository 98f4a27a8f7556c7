// Whole-plane access for the operators.
#include "core/process/planes.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "core/data/access.h"
#include "core/data/codes.h"

namespace orvo {

namespace {

// Default minimum band size: 64 KiB of output bytes per band before a band is worth its own
// thread.
constexpr int64_t kMinimumBandBytes = int64_t{64} << 10;

// A function-local static shared by all threads; relaxed loads and stores suffice because only
// this single tuning value is read, and nothing else is ordered by it.
std::atomic<int64_t> &minimumBandBytes() {
    static std::atomic<int64_t> bytes{kMinimumBandBytes};
    return bytes;
}

}  // namespace

// Divides the minimum bytes by `work`, then rounds up to whole rows, never below one. For example,
// rows of 3000 bytes with work 1 need ceil(65536 / 3000) = 22 rows; with work 4 they need
// ceil(16384 / 3000) = 6.
int64_t minimumBandRows(int64_t rowBytes, int64_t work) {
    const int64_t bytes = minimumBandBytes().load(std::memory_order_relaxed) / std::max<int64_t>(work, 1);
    const int64_t perRow = std::max<int64_t>(rowBytes, 1);
    return std::max<int64_t>(1, (bytes + perRow - 1) / perRow);
}

// A zero or negative value restores the 64 KiB default.
void setMinimumBandBytes(int64_t bytes) {
    minimumBandBytes().store(bytes > 0 ? bytes : kMinimumBandBytes, std::memory_order_relaxed);
}

// `src` is first advanced to the byte holding `bit`, leaving `shift` as the offset in that byte.
// For example, bit 13 gives byte 1 and shift 5, so with msbFirst the first sample is bit 7 - 5 = 2
// of that byte.
void unpackBitRow(const uint8_t *src, uint64_t bit, bool msbFirst, uint8_t *dst, int64_t count) {
    src += bit / 8;
    unsigned shift = static_cast<unsigned>(bit % 8);
    int64_t i = 0;
    // Fast path for byte-aligned, top-bit-first rows: eight samples per byte. The tail and every
    // other layout fall through to the bit-by-bit loop.
    if (shift == 0 && msbFirst) {
        for (; i + 8 <= count; i += 8) {
            const unsigned byte = src[i / 8];
            for (int k = 0; k < 8; ++k) dst[i + k] = static_cast<uint8_t>((byte >> (7 - k)) & 1u);
        }
    }
    for (; i < count; ++i) {
        const uint64_t b = shift + static_cast<uint64_t>(i);
        const unsigned s = msbFirst ? 7 - b % 8 : b % 8;
        dst[i] = static_cast<uint8_t>((src[b / 8] >> s) & 1u);
    }
}

void packBitRow(const uint8_t *src, int64_t count, uint8_t *dst, uint64_t bit, bool msbFirst) {
    dst += bit / 8;
    unsigned shift = static_cast<unsigned>(bit % 8);
    int64_t i = 0;
    // Whole bytes are overwritten here only because all eight of their bits are covered. The loop
    // below updates single bits, keeping the neighbouring bits of partly covered bytes.
    if (shift == 0 && msbFirst) {
        for (; i + 8 <= count; i += 8) {
            unsigned byte = 0;
            for (int k = 0; k < 8; ++k) byte = (byte << 1) | (src[i + k] != 0 ? 1u : 0u);
            dst[i / 8] = static_cast<uint8_t>(byte);
        }
    }
    for (; i < count; ++i) {
        const uint64_t b = shift + static_cast<uint64_t>(i);
        const unsigned s = msbFirst ? 7 - b % 8 : b % 8;
        const uint8_t mask = static_cast<uint8_t>(1u << s);
        dst[b / 8] = static_cast<uint8_t>(src[i] != 0 ? (dst[b / 8] | mask) : (dst[b / 8] & ~mask));
    }
}

Planes::~Planes() {
    if (access_ != nullptr) {
        write_ = false;  // a planes object given up without close() stores nothing
        closeAccess(env_, access_);
    }
}

// Depth slices (z times t) are stacked as extra rows. A zero or negative depth counts as 1, so y =
// 100 with z = 2 and t = 3 gives 600 rows.
int Planes::open(Environment *env, DataObject *image, bool write) {
    env_ = env;
    image_ = image;
    write_ = write;
    if (int code = checkObject(env, image)) return code;
    const int32_t type = image->get32(Attr::dataType);
    const int32_t precision = storagePrecision(env, image);
    boolean_ = type == code::kBoolean;
    if (!boolean_ && !(type == code::kNonnegativeInteger && precision == 8)) return fail(env, kMismatchDataType);
    width_ = image->get(Attr::xDimension);
    int64_t depth = image->get(Attr::zDimension) * image->get(Attr::tDimension);
    height_ = image->get(Attr::yDimension) * (depth > 0 ? depth : 1);
    bands_ = image->get(Attr::bDimension);
    if (width_ <= 0 || height_ <= 0 || bands_ <= 0) return fail(env, kOutOfRange);
    // Caps each axis at 2^31 and the total samples over all bands at 2^40 bytes, so the 64-bit
    // offsets in row() cannot overflow.
    if (width_ > (int64_t{1} << 31) || height_ > (int64_t{1} << 31) || bands_ > 4 ||
        width_ * height_ > (int64_t{1} << 40) / bands_) {
        return fail(env, kExceedImplementation);
    }
    if (int code = openAccess(env, image, write ? AccessMode::Write : AccessMode::Read, 1, {}, &access_)) {
        return code;
    }
    const int32_t repository = access_->repository;
    const bool memory = repository == code::kApplicationAddressSpace || repository == code::kWorkSpace;
    const uint64_t total = static_cast<uint64_t>(planeBytes()) * static_cast<uint64_t>(bands_);
    // Only 8-bit samples in a memory repository are used in place, and only when the access spans
    // every band.
    if (memory && !boolean_) {
        if (access_->limit < total) return fail(env, kInsufficientSize);
        base_ = access_->data;
        buffered_ = false;
        return kOk;
    }
    buffered_ = true;
    try {
        buffer_.assign(total, 0);
    } catch (const std::bad_alloc &) {
        return fail(env, kSystemError);
    }
    base_ = buffer_.data();
    // An uninitialised object leaves the zero-filled buffer as it is; nothing is read.
    if (!image->inited() && !(memory && access_->initedAtOpen)) return kOk;
    // Fill the buffer from the stored samples (also for writes: untouched
    // pixels keep them).
    DataAccess *reader = access_;
    DataAccess *own = nullptr;
    // In write mode the stored samples are read through a second, read-only access, which is
    // closed below.
    if (write) {
        if (int code = openAccess(env, image, AccessMode::Read, 1, {}, &own)) return code;
        reader = own;
    }
    const bool msbFirst = image->get32(Attr::bitOrder) != code::kLeastSignificantFirst;
    int code = kOk;
    for (int64_t b = 0; code == kOk && b < bands_; ++b) {
        for (int64_t y = 0; y < height_; ++y) {
            // Bands are stored one after another, so `element` counts samples from the start of
            // the object. For boolean data, element % 8 is the row's bit offset within the first
            // byte readRow returns.
            const int64_t element = (b * height_ + y) * width_;
            const uint8_t *src;
            if ((code = readRow(reader, element, &src)) != kOk) break;
            if (boolean_) unpackBitRow(src, static_cast<uint64_t>(element) % 8, msbFirst, row(b, y), width_);
            else std::memcpy(row(b, y), src, static_cast<size_t>(width_));
        }
    }
    // A read error takes precedence over an error from closing the reader.
    if (own != nullptr) {
        int closed = closeAccess(env, own);
        if (code == kOk) code = closed;
    }
    return code;
}

int Planes::close() {
    if (access_ == nullptr) return kOk;
    int code = kOk;
    // Only buffered writes need storing back; in-place planes already live in the object.
    if (write_ && buffered_) {
        const bool msbFirst = image_->get32(Attr::bitOrder) != code::kLeastSignificantFirst;
        for (int64_t b = 0; code == kOk && b < bands_; ++b) {
            for (int64_t y = 0; y < height_; ++y) {
                const int64_t element = (b * height_ + y) * width_;
                uint8_t *dst;
                if ((code = writeRow(access_, element, &dst)) != kOk) break;
                if (boolean_) packBitRow(row(b, y), width_, dst, static_cast<uint64_t>(element) % 8, msbFirst);
                else std::memcpy(dst, row(b, y), static_cast<size_t>(width_));
            }
        }
    }
    int closed = closeAccess(env_, access_);
    // Cleared so that the destructor and a second close() do nothing.
    access_ = nullptr;
    return code != kOk ? code : closed;
}

Overlap overlapOf(Environment *env, const DataObject *source, const DataObject *destination, const Planes &in,
                  const Planes &out) {
    int64_t shiftX = 0, shiftY = 0;
    if (envAttr(env, EnvAttr::matchPointState) == 1) {
        // Match points are 32-bit words, so the differences cannot overflow.
        shiftX = int64_t{destination->get32(Attr::xMatchPoint)} - source->get32(Attr::xMatchPoint);
        shiftY = int64_t{destination->get32(Attr::yMatchPoint)} - source->get32(Attr::yMatchPoint);
    }
    Overlap o;
    auto axis = [](int64_t shift, int64_t sourceLength, int64_t destinationLength, int64_t *from, int64_t *to,
                   int64_t *length) {
        // For example, shift 10 with lengths 100 and 50 maps source 0..39 to destination 10..49.
        // Shift -5 maps source 5..54 to destination 0..49. A length of zero means no overlap.
        const int64_t first = std::max<int64_t>(0, -shift);
        const int64_t last = std::min(sourceLength, destinationLength - shift);
        *from = first;
        *to = first + shift;
        *length = std::max<int64_t>(0, last - first);
    };
    axis(shiftX, in.width(), out.width(), &o.sourceX, &o.destinationX, &o.width);
    axis(shiftY, in.height(), out.height(), &o.sourceY, &o.destinationY, &o.height);
    o.bands = std::min(in.bands(), out.bands());
    return o;
}

}  // namespace orvo
