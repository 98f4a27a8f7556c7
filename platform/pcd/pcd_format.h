// Facts of the Photo CD image pack, overview and information files, as the
// public descriptions of the format give them, in one place for the reader
// and the writer.
//
// Everything is counted in 2048-byte sectors.  An image pack ("imgNNNN.pcd")
// holds a header (the "PCD_IPI" signature at 0x800, the orientation in the
// low two bits of byte 0xE02: the quarter turns clockwise the picture was
// stored with, so a portrait picture stored landscape has 1), then Base/16, Base/4 and Base stored as
// PhotoYCC 4:2:0: for every pair of rows, two luminance rows of the full
// width, then one row of each chroma plane at half width.  4Base and 16Base
// are residuals over the level below (see residuals.h).  Levels are indexed
// as the access library indexes them: 0 Base/64 ... 6 64Base.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvo::pcd {

inline constexpr size_t kSectorSize = 2048;

inline constexpr int kLevelCount = 7;  // Base/64 .. 64Base
inline constexpr int kBase16 = 1;
inline constexpr int kBase4 = 2;
inline constexpr int kBase = 3;
inline constexpr int k4Base = 4;
inline constexpr int k16Base = 5;
inline constexpr int k64Base = 6;

// Width and height of level `level` (landscape; 96 x 64 at level 0).
constexpr int levelWidth(int level) { return 96 << level; }
constexpr int levelHeight(int level) { return 64 << level; }

// Bytes of a level stored whole: luminance plus two quarter-size chroma planes.
constexpr size_t storedLevelBytes(int level) {
    return static_cast<size_t>(levelWidth(level)) * static_cast<size_t>(levelHeight(level)) * 3 / 2;
}

// First sector of the stored levels (Base/16, Base/4, Base).
inline constexpr size_t kStoredLevelSector[4] = {0, 4, 23, 96};
// The header: the first three sectors.
inline constexpr size_t kHeaderSectors = 3;
inline constexpr size_t kPackSignatureOffset = 0x800;
inline constexpr char kPackSignature[] = "PCD_IPI";
inline constexpr size_t kOrientationOffset = 0xE02;

// 4Base: its tables start 4 sectors after the end of Base (sector 384);
// 16Base: 12 sectors after the last sector the 4Base stream reaches.
inline constexpr size_t k4BaseSector = 388;
inline constexpr size_t k16BaseGapSectors = 12;

// PhotoYCC chroma zero points.
inline constexpr int kChroma1Zero = 156;
inline constexpr int kChroma2Zero = 137;

// The overview file: "PCD_OPA" at 0, the image count big-endian at 10, and
// from sector kOverviewFirstSector one Base/16 thumbnail after another, each
// stored as the pack stores Base/16 (18 sectors).
inline constexpr char kOverviewSignature[] = "PCD_OPA";
inline constexpr size_t kOverviewCountOffset = 10;
inline constexpr size_t kOverviewFirstSector = 5;
inline constexpr size_t kThumbnailSectors = storedLevelBytes(kBase16) / kSectorSize;

// The information file: "PHOTO_CD" at 0, version at 8, the disc's serial
// number (12 characters) at 10, creation and modification times at 22 and
// 26, the image count big-endian at 30.
inline constexpr char kInfoSignature[] = "PHOTO_CD";
inline constexpr size_t kInfoSerialOffset = 10;
inline constexpr size_t kInfoSerialLength = 12;
inline constexpr size_t kInfoCountOffset = 30;
inline constexpr size_t kInfoBytes = 32;

// Where pixel (x, y) of a picture turned `turns` (0 to 3) quarters
// clockwise comes from in the `width` x `height` picture before the turn.
struct SourcePixel {
    int x, y;
};
inline constexpr SourcePixel sourceOfTurned(int turns, int width, int height, int x, int y) {
    switch (turns) {
    case 1: return {y, height - 1 - x};
    case 2: return {width - 1 - x, height - 1 - y};
    case 3: return {width - 1 - y, x};
    default: return {x, y};
    }
}

}  // namespace orvo::pcd
