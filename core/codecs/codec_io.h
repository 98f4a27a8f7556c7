// Buffered byte streams over the coded side of a codec, and the region both
// sides of a conversion cover.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "core/data/byte_reader.h"
#include "core/data/access.h"

namespace orvo {

// The coded bytes of an object from offset 0 up to its "size", read a
// chunk at a time as runs of a ByteReader.
class ObjectChunks {
public:
    ObjectChunks(DataAccess *access, uint64_t size, size_t chunk) : access_(access), size_(size), chunk_(chunk) {}

    bool nextRun(std::span<const uint8_t> *run) {
        if (offset_ >= size_) return false;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk_, size_ - offset_));
        buffer_.resize(n);
        if ((error_ = readBytes(access_, offset_, buffer_.data(), n)) != kOk) return false;
        offset_ += n;
        *run = {buffer_.data(), n};
        return true;
    }
    bool exhausted() const { return offset_ >= size_; }
    int error() const { return error_; }

private:
    DataAccess *access_;
    uint64_t size_;
    size_t chunk_;
    std::vector<uint8_t> buffer_;
    uint64_t offset_ = 0;
    int error_ = kOk;
};

// Reads coded bytes from offset 0 up to the object's "size", in chunks:
// next(), take() and skip() return false at the end of the data or on a
// read error (then error() holds the code).
class CodedReader : public ByteReader<ObjectChunks> {
public:
    CodedReader(DataAccess *access, uint64_t size, size_t chunk = 32768)
        : ByteReader(ObjectChunks(access, size, chunk)) {}

    bool atEnd() const { return runUsedUp() && runs().exhausted(); }
    int error() const { return runs().error(); }
};

// Appends coded bytes, writing them to the object at increasing offsets
// whenever the buffer fills.
class CodedWriter {
public:
    explicit CodedWriter(DataAccess *access, size_t chunk = 32768) : access_(access), chunk_(chunk) {
        buffer_.reserve(chunk_ + 512);
    }
    int put(uint8_t byte) {
        buffer_.push_back(byte);
        return buffer_.size() >= chunk_ ? flush() : kOk;
    }
    int put(const uint8_t *bytes, size_t count) {
        buffer_.insert(buffer_.end(), bytes, bytes + count);
        return buffer_.size() >= chunk_ ? flush() : kOk;
    }
    int flush() {
        if (buffer_.empty()) return kOk;
        int code = writeBytes(access_, written_, buffer_.data(), buffer_.size());
        if (code == kOk) written_ += buffer_.size();
        buffer_.clear();
        return code;
    }
    uint64_t written() const { return written_ + buffer_.size(); }

private:
    DataAccess *access_;
    size_t chunk_;
    std::vector<uint8_t> buffer_;
    uint64_t written_ = 0;
};

// Opens the image side row by row and the coded side as a byte stream, and
// closes both on every path.
class CodecAccess {
public:
    CodecAccess(Environment *env) : env_(env) {}
    ~CodecAccess() {
        closeAccess(env_, image);
        closeAccess(env_, coded);
    }
    int open(DataObject *imageObject, AccessMode imageMode, DataObject *codedObject, AccessMode codedMode) {
        if (int code = openAccess(env_, imageObject, imageMode, 1, {}, &image)) return code;
        return openAccess(env_, codedObject, codedMode, 0, {}, &coded);
    }
    // Closes now, reporting a failure to write what was pending.
    int close() {
        int a = closeAccess(env_, image);
        int b = closeAccess(env_, coded);
        image = coded = nullptr;
        return a != kOk ? a : b;
    }
    DataAccess *image = nullptr;
    DataAccess *coded = nullptr;

private:
    Environment *env_;
};

}  // namespace orvo
