// Image packs, overview and information files (see pcd_file.h).
#include "platform/pcd/pcd_file.h"

#include <cstring>
#include <memory>

#include "platform/pcd/pcd_format.h"
#include "platform/pcd/pcdlib.h"
#include "platform/pcd/residuals.h"

namespace orvo::pcd {
namespace {

// Checks offset against the size first, then compares length with the bytes left, so offset +
// length is never computed and cannot wrap; for example, size 100, offset 90 and length 20 gives
// 20 > 10, false.
bool holds(std::span<const uint8_t> bytes, size_t offset, size_t length) {
    return offset <= bytes.size() && length <= bytes.size() - offset;
}

// Compares only the strlen bytes of `text`, with no terminator in the file; false when the text
// would run past the end.
bool hasText(std::span<const uint8_t> bytes, size_t offset, const char *text) {
    const size_t length = std::strlen(text);
    return holds(bytes, offset, length) && std::memcmp(bytes.data() + offset, text, length) == 0;
}

// `level` must index kStoredLevelSector; its callers pass kBase16 to kBase only.
size_t storedLevelOffset(int level) { return kStoredLevelSector[level] * kSectorSize; }

}  // namespace

// The whole extent is checked before any plane is resized, so on PCD_ERR_DAMAGED the planes are
// left as they were. Each stored pair of rows is two luma rows, then a half-width chroma1 row and
// a half-width chroma2 row, 3 x width bytes in all; so each chroma plane gets one row per pair.
int readStoredLevel(std::span<const uint8_t> bytes, size_t offset, int level, YccPlanes *planes) {
    const int width = levelWidth(level);
    const int height = levelHeight(level);
    if (!holds(bytes, offset, storedLevelBytes(level))) return PCD_ERR_DAMAGED;
    planes->width = width;
    planes->height = height;
    planes->luma.resize(static_cast<size_t>(width) * height);
    planes->chroma1.resize(static_cast<size_t>(width / 2) * (height / 2));
    planes->chroma2.resize(planes->chroma1.size());
    const uint8_t *source = bytes.data() + offset;
    const size_t half = static_cast<size_t>(width / 2);
    for (int pair = 0; pair < height / 2; ++pair) {
        std::memcpy(planes->luma.data() + static_cast<size_t>(2 * pair) * width, source, 2 * static_cast<size_t>(width));
        source += 2 * static_cast<size_t>(width);
        std::memcpy(planes->chroma1.data() + pair * half, source, half);
        source += half;
        std::memcpy(planes->chroma2.data() + pair * half, source, half);
        source += half;
    }
    return PCD_OK;
}

// Luma is reduced a pair at a time, but chroma must be gathered whole into a temporary buffer
// first, because reduce halves it in both directions. For a 192 x 128 level: half 96, chromaSize
// 96 x 64 = 6144, and the halved chroma is 48 x 32 = 1536, chromaSize / 4.
int readStoredLevelHalved(std::span<const uint8_t> bytes, size_t offset, int level, YccPlanes *planes) {
    const int width = levelWidth(level);
    const int height = levelHeight(level);
    if (!holds(bytes, offset, storedLevelBytes(level))) return PCD_ERR_DAMAGED;
    const size_t half = static_cast<size_t>(width / 2);
    const size_t chromaSize = half * static_cast<size_t>(height / 2);
    std::unique_ptr<uint8_t[]> chroma(new uint8_t[2 * chromaSize]);
    planes->width = width / 2;
    planes->height = height / 2;
    planes->luma.resize(static_cast<size_t>(planes->width) * planes->height);
    planes->chroma1.resize(chromaSize / 4);
    planes->chroma2.resize(chromaSize / 4);
    // Each pair of luminance rows gives one row; the chroma planes are
    // gathered, then halved.
    const uint8_t *source = bytes.data() + offset;
    for (int pair = 0; pair < height / 2; ++pair) {
        // The reduced row is `half` wide, the width of the halved luma plane, so output row `pair`
        // starts at pair * half.
        reduce(source, width, 2, planes->luma.data() + pair * half);
        source += 2 * static_cast<size_t>(width);
        std::memcpy(chroma.get() + pair * half, source, half);
        source += half;
        std::memcpy(chroma.get() + chromaSize + pair * half, source, half);
        source += half;
    }
    reduce(chroma.get(), width / 2, height / 2, planes->chroma1.data());
    reduce(chroma.get() + chromaSize, width / 2, height / 2, planes->chroma2.data());
    return PCD_OK;
}

// levels_ is cleared before any check, so a failed open leaves a pack that reports no level.
int ImagePack::open(std::span<const uint8_t> bytes) {
    bytes_ = bytes;
    levels_ = 0;
    start16Base_ = 0;
    if (!hasText(bytes, kPackSignatureOffset, kPackSignature)) return PCD_ERR_NOT_PCD;
    if (!holds(bytes, kOrientationOffset, 1)) return PCD_ERR_DAMAGED;
    orientation_ = bytes[kOrientationOffset] & 3;
    // Stops at the first level not wholly inside the file, so a level is never set above one that
    // is missing.
    for (int level = kBase16; level <= kBase; ++level) {
        if (!holds(bytes, storedLevelOffset(level), storedLevelBytes(level))) break;
        levels_ |= 1u << level;
    }
    if ((levels_ & (1u << kBase16)) == 0) return PCD_ERR_DAMAGED;
    // Level 0 is made from Base/16, which the check below requires.
    levels_ |= 1u;  // Base/64 by reduction of Base/16
    // True when Base is missing or the file ends at or before the 4Base sector, so
    // findResidualLevels later adds nothing.
    residualsFound_ = (levels_ & (1u << kBase)) == 0 || bytes.size() <= k4BaseSector * kSectorSize;
    return PCD_OK;
}

// The flag is set before the walk, so a walk that fails is not retried, and the pack then reports
// neither 4Base nor 16Base.
void ImagePack::findResidualLevels() const {
    if (residualsFound_) return;
    residualsFound_ = true;
    // 4Base is there when its table parses and its closing packet follows
    // (found without decoding the codes); 16Base when its tables lie past
    // that stream's end.
    ResidualStream stream;
    if (findStreamEnd(bytes_, k4BaseSector * kSectorSize, 1, levelHeight(k4Base), &stream) != PCD_OK) return;
    levels_ |= 1u << k4Base;
    // The stream's end rounded up to whole sectors; an end of 5000 bytes over sectors of 2048
    // gives 3.
    const size_t sectors = (stream.endByte + kSectorSize - 1) / kSectorSize;
    const size_t start = (k4BaseSector + sectors + k16BaseGapSectors) * kSectorSize;
    // 16Base counts as present only if its start lies inside the file; its tables are not parsed
    // here.
    if (start < bytes_.size()) {
        start16Base_ = start;
        levels_ |= 1u << k16Base;
    }
}

uint32_t ImagePack::levels() const {
    findResidualLevels();
    return levels_;
}

// Levels up to Base are answered from open alone; only a higher level pays for the stream walk.
bool ImagePack::has(int level) const {
    if (level < 0 || level >= kLevelCount) return false;
    if (level > kBase) findResidualLevels();
    return (levels_ & (1u << level)) != 0;
}

// Decodes the level below through decode, so 16Base first decodes 4Base in full, then upsamples it
// and applies the residuals. `below` is emptied so its planes are freed before the residual pass.
// *endByte is written even when the status is an error.
int ImagePack::decodeResidualLevel(int level, YccPlanes *planes, size_t *endByte) const {
    YccPlanes below;
    if (int status = decode(level - 1, &below); status != PCD_OK) return status;
    *planes = upsampleLevel(below);
    below = {};
    const size_t start = level == k4Base ? k4BaseSector * kSectorSize : start16Base_;
    ResidualStream stream;
    const int status = applyResiduals(bytes_, start, level == k4Base ? 1 : 3, levelWidth(level), levelHeight(level),
                                      planes, &stream);
    *endByte = stream.endByte;
    return status;
}

// Level 0 is Base/16 halved; levels 1 to kBase are read as stored; higher levels come from
// residuals.
int ImagePack::decode(int level, YccPlanes *planes) const {
    if (!has(level)) return PCD_ERR_RESOLUTION;
    if (level == 0) return readStoredLevelHalved(bytes_, storedLevelOffset(kBase16), kBase16, planes);
    if (level <= kBase) return readStoredLevel(bytes_, storedLevelOffset(level), level, planes);
    size_t endByte = 0;
    return decodeResidualLevel(level, planes, &endByte);
}

// The count is big-endian and not checked against the file's size; each thumbnail is checked when
// it is read.
int Overview::open(std::span<const uint8_t> bytes) {
    bytes_ = bytes;
    count_ = 0;
    if (!hasText(bytes, 0, kOverviewSignature)) return PCD_ERR_NOT_PCD;
    if (!holds(bytes, kOverviewCountOffset, 2)) return PCD_ERR_DAMAGED;
    count_ = (bytes[kOverviewCountOffset] << 8) | bytes[kOverviewCountOffset + 1];
    return PCD_OK;
}

// Image 1 is at kOverviewFirstSector, and each later image is kThumbnailSectors further on.
int Overview::thumbnail(int image, YccPlanes *planes) const {
    if (image < 1 || image > count_) return PCD_ERR_NO_IMAGE;
    const size_t sector = kOverviewFirstSector + static_cast<size_t>(image - 1) * kThumbnailSectors;
    return readStoredLevel(bytes_, sector * kSectorSize, kBase16, planes);
}

int Overview::smallThumbnail(int image, YccPlanes *planes) const {
    if (image < 1 || image > count_) return PCD_ERR_NO_IMAGE;
    const size_t sector = kOverviewFirstSector + static_cast<size_t>(image - 1) * kThumbnailSectors;
    return readStoredLevelHalved(bytes_, sector * kSectorSize, kBase16, planes);
}

// The pointer is into the bytes given to open and is valid only while they are.
int Overview::storedThumbnail(int image, const uint8_t **stored) const {
    if (image < 1 || image > count_) return PCD_ERR_NO_IMAGE;
    const size_t offset = (kOverviewFirstSector + static_cast<size_t>(image - 1) * kThumbnailSectors) * kSectorSize;
    if (!holds(bytes_, offset, storedLevelBytes(kBase16))) return PCD_ERR_DAMAGED;
    *stored = bytes_.data() + offset;
    return PCD_OK;
}

// The serial ends at the first NUL within kInfoSerialLength bytes, and trailing spaces are then
// dropped, so "AB12  " followed by a NUL gives "AB12". The count is big-endian.
int readInformation(std::span<const uint8_t> bytes, DiscInformation *information) {
    if (!hasText(bytes, 0, kInfoSignature)) return PCD_ERR_NOT_PCD;
    if (!holds(bytes, 0, kInfoBytes)) return PCD_ERR_DAMAGED;
    const char *serial = reinterpret_cast<const char *>(bytes.data() + kInfoSerialOffset);
    size_t length = 0;
    while (length < kInfoSerialLength && serial[length] != '\0') ++length;
    while (length > 0 && serial[length - 1] == ' ') --length;
    information->serial.assign(serial, length);
    information->imageCount = (uint32_t{bytes[kInfoCountOffset]} << 8) | bytes[kInfoCountOffset + 1];
    return PCD_OK;
}

}  // namespace orvo::pcd
