// Reading Photo CD files held in memory: image packs, the overview file and
// the information file (layouts in pcd_format.h).
//
// The bytes are hostile: every level is read only after its whole extent
// is known to lie inside the file, and every plane is sized from the
// level's fixed dimensions, never from a field of the file, so nothing
// allocates more than the picture needs.  Functions return 0 or a
// PCD_ERR_* status of pcdlib.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/pcd/ycc.h"

namespace orvo::pcd {

class ImagePack {
public:
    // Checks the signature and finds which stored levels the bytes hold;
    // the bytes must outlive the pack.  PCD_ERR_NOT_PCD or PCD_ERR_DAMAGED.
    // Nothing past the header is read yet: the residual levels are looked
    // for only when a question is asked about them, so opening a pack for
    // its Base/16 touches only the sectors of Base/16.
    int open(std::span<const uint8_t> bytes);
    // Bit k set: level k can be decoded (walks the 4Base stream once).
    uint32_t levels() const;
    // Whether level `level` can be decoded; walks the 4Base stream only for
    // a level above Base.
    bool has(int level) const;
    // Quarter turns (0..3) the picture is stored with.
    int orientation() const { return orientation_; }
    // Decodes level `level` (0..5); PCD_ERR_RESOLUTION for a level the
    // pack lacks, PCD_ERR_DAMAGED when its data turn out damaged.
    int decode(int level, YccPlanes *planes) const;

private:
    int decodeResidualLevel(int level, YccPlanes *planes, size_t *endByte) const;

    void findResidualLevels() const;

    std::span<const uint8_t> bytes_;
    mutable uint32_t levels_ = 0;
    mutable bool residualsFound_ = false;  // levels_ holds 4Base and 16Base too
    int orientation_ = 0;
    mutable size_t start16Base_ = 0;  // byte offset of the 16Base tables, when present
};

// Reads a level stored whole (Base/16, Base/4, Base) from `offset`.
int readStoredLevel(std::span<const uint8_t> bytes, size_t offset, int level, YccPlanes *planes);
// The same level reduced to the level below in the reading.
int readStoredLevelHalved(std::span<const uint8_t> bytes, size_t offset, int level, YccPlanes *planes);

class Overview {
public:
    int open(std::span<const uint8_t> bytes);
    // Images the file claims.
    int count() const { return count_; }
    // The Base/16 thumbnail of image `image` (1-based); PCD_ERR_NO_IMAGE
    // beyond the count, PCD_ERR_DAMAGED when the file ends before it.
    int thumbnail(int image, YccPlanes *planes) const;
    // The same thumbnail halved (Base/64, 96 x 64), as reduceLevel would
    // give it, read without a full-size copy.
    int smallThumbnail(int image, YccPlanes *planes) const;
    // The stored bytes of that Base/16 thumbnail (storedLevelBytes(kBase16)
    // of them, all inside the file), for makeHalvedDib; the same statuses.
    int storedThumbnail(int image, const uint8_t **stored) const;

private:
    std::span<const uint8_t> bytes_;
    int count_ = 0;
};

struct DiscInformation {
    std::string serial;
    uint32_t imageCount = 0;
};
int readInformation(std::span<const uint8_t> bytes, DiscInformation *information);

}  // namespace orvo::pcd
