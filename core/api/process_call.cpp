// The call frame of the processing exports.
#include "core/api/process_call.h"

#include "core/data/codes.h"
#include "core/data/options.h"
#include "core/data/packed_bitmap.h"
#include "core/pipeline/packed_bitmaps.h"

namespace orvo {

int32_t selectRepository(const CmiAttribute *attrs, int32_t count) {
    const CmiAttribute *option = findOption(attrs, count, "repository");
    return option != nullptr && option->value != 33 ? code::kFile : code::kWorkSpace;
}

ProcessCall::ProcessCall(HGLOBAL image, const CmiAttribute *attrs, int32_t count, int32_t *status)
    : image_(image), attrs_(attrs), count_(count), status_(status),
      repository_(selectRepository(attrs, count)) {}

ProcessCall::~ProcessCall() {
    if (!ended_) end(nullptr);
}

std::span<const CmiAttribute> ProcessCall::options() const {
    if (attrs_ == nullptr || count_ <= 0) return {};
    return {attrs_, static_cast<size_t>(count_)};
}

int checkBitmapHeader(const uint8_t *bitmap, uint64_t size, BitmapHeader *header) {
    PackedBitmapLayout layout;
    switch (checkPackedBitmap(bitmap, size, PackedBitmapCheck::asRead, &layout)) {
    case PackedBitmapStatus::ok: break;
    case PackedBitmapStatus::notInfoHeader: return kSyntaxError;
    case PackedBitmapStatus::otherKind: return kNonPermissibleOption;
    case PackedBitmapStatus::tooManyColours:
    case PackedBitmapStatus::truncated: return kInsufficientSize;
    }
    header->width = layout.width;
    header->height = layout.height;
    header->bits = static_cast<int32_t>(layout.bitCount);
    header->entries = static_cast<uint32_t>(layout.colourCount);
    return kOk;
}

bool ProcessCall::begin() {
    auto *locked = static_cast<const uint8_t *>(GlobalLock(image_));
    if (locked == nullptr) {
        *status_ = kSystemError;
        ended_ = true;
        return false;
    }
    bitmap_ = locked;
    size_ = GlobalSize(image_);
    env_ = openEnvironment();
    if (env_ == nullptr) {
        *status_ = kSystemError;
        end(nullptr);
        return false;
    }
    // The raw paths of the drivers read the header and palette in place, so
    // they are checked against the block here once.
    BitmapHeader header;
    if (int code = checkBitmapHeader(bitmap_, size_, &header)) {
        failed(code);
        return false;
    }
    if (exceedsPixelLimit(static_cast<uint64_t>(header.width), static_cast<uint64_t>(header.height))) {
        failed(kPixelLimit);
        return false;
    }
    width_ = header.width;
    height_ = header.height;
    bits_ = header.bits;
    entries_ = header.entries;
    return true;
}

int ProcessCall::parse(DataObject **image) {
    const int code = dibToImage(env_, bitmap_, size_, repository_, image);
    if (code == kOk) {
        picture_ = *image;
        pictureBlock_ = picture_->get32(Attr::repository) == code::kWorkSpace ? picture_->get(Attr::workSpaceHandle) : 0;
    }
    return code;
}

namespace {

// Whether the samples of `object` (an image or its palette) are held in
// storage of its own: a work-space block or a file, not caller memory.
bool ownStorage(const DataObject *object, intptr_t block) {
    const int32_t repository = object->get32(Attr::repository);
    if (repository == code::kFile) return true;
    return repository == code::kWorkSpace && object->get(Attr::workSpaceHandle) != block;
}

}  // namespace

// The parsed picture's work-space block, taken from it, when the picture is
// the one parse() made (its record alive and holding the same block; a
// movable handle is never given out twice) and `result` reads nothing from
// it.  The picture then holds no samples; nothing reads it after this.
HGLOBAL ProcessCall::pictureBlockFor(const DataObject *result) {
    DataObject *picture = picture_;
    picture_ = nullptr;
    if (picture == nullptr || pictureBlock_ == 0 || result == nullptr || picture == result || !picture->alive ||
        picture->get32(Attr::repository) != code::kWorkSpace || picture->get(Attr::workSpaceHandle) != pictureBlock_) {
        return nullptr;
    }
    const DataObject *lut = result->lutObject();
    if (!ownStorage(result, pictureBlock_) || (lut != nullptr && !ownStorage(lut, pictureBlock_))) return nullptr;
    auto handle = reinterpret_cast<HGLOBAL>(pictureBlock_);
    GlobalUnlock(handle);
    picture->put(Attr::workSpace, 0);
    picture->put(Attr::workSpaceHandle, 0);
    markInited(picture, false);
    return handle;
}

int ProcessCall::lockOther(HGLOBAL other) {
    if (other_ != nullptr) return fail(env_, kSystemError);
    auto *locked = static_cast<const uint8_t *>(GlobalLock(other));
    if (locked == nullptr) return kSystemError;
    other_ = other;
    otherBitmap_ = locked;
    otherSize_ = GlobalSize(other);
    return checkBitmapHeader(otherBitmap_, otherSize_, &otherHeader_);
}

int ProcessCall::parseOther(DataObject **image) {
    *image = nullptr;
    if (otherBitmap_ == nullptr) return fail(env_, kSystemError);
    return dibToImage(env_, otherBitmap_, otherSize_, repository_, image);
}

HGLOBAL ProcessCall::finish(DataObject *result) {
    HGLOBAL block = nullptr;
    if (int code = imageToDib(env_, result, &block, pictureBlockFor(result))) return failed(code);
    return end(block);
}

HGLOBAL ProcessCall::finishBlock(HGLOBAL block) { return end(block); }

HGLOBAL ProcessCall::failed(int code) {
    *status_ = code;
    return end(nullptr);
}

HGLOBAL ProcessCall::end(HGLOBAL block) {
    if (ended_) return nullptr;
    ended_ = true;
    if (env_ != nullptr) {
        int closed = closeEnvironment(env_);
        env_ = nullptr;
        if (closed != kOk) *status_ = closed;
    }
    if (bitmap_ != nullptr) GlobalUnlock(image_);
    bitmap_ = nullptr;
    if (other_ != nullptr) GlobalUnlock(other_);
    other_ = nullptr;
    otherBitmap_ = nullptr;
    if (*status_ != kOk || block == nullptr) {
        if (block != nullptr) GlobalFree(block);
        if (*status_ == kOk) *status_ = kSystemError;
        return nullptr;
    }
    return block;
}

}  // namespace orvo
