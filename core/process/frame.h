// The object-level pieces the processing exports share: the operations'
// selectors, option codes, fill levels, regions and their aligned copies,
// derived images.  The call frame over packed bitmaps in movable blocks is
// core/api/process_call.h.
#pragma once

#include <cstdint>
#include <span>

#include "core/data/environment.h"
#include "core/data/object.h"
#include "core/process/geometry.h"
#include "orvo/orvocore.h"

namespace orvo {

// The selectors of the neighbourhood filters (runFilterOperation); the
// other operations are named by their descriptors (operations.h).
// kOpEqualize is not a filter: the filters refuse it.
enum Operation : int32_t {
    kOpEmboss = 68,
    kOpSharpen = 69,
    kOpBlur = 70,
    kOpEdgeEnhance = 71,
    kOpFindEdges = 72,
    kOpMedian = 73,
    kOpEdgeDetection = 74,
    kOpRankOrder = 75,
    kOpEqualize = 78,
};

// Environment "interpolation" and "morphologicalOperation" values.
inline constexpr int32_t kNearest = 191;
inline constexpr int32_t kBilinear = 192;
inline constexpr int32_t kBSpline = 194;
inline constexpr int32_t kCubicConvolution = 195;
inline constexpr int32_t kFavourSet = 46;
inline constexpr int32_t kFavourClear = 71;

// Interpolation argument 8..11 to the environment value; 0 when refused.
int32_t interpolationCode(int32_t argument);
// "interpolation" of the caller's list for the warps: 8 (the default) or 9
// to the environment value; 0 for anything else.
int32_t warpInterpolation(const CmiAttribute *attrs, int32_t count);
// Morphology argument 0, 12, 13 to 0, 46, 71; -1 when refused.
int32_t morphologyCode(int32_t argument);

// The level that areas a source does not cover are filled with: the index
// of the lightest palette entry (both nibbles for 4-bit images, 0 or 255 for
// bitmaps), 255 for images without palette or with several bands.
int32_t defaultFillLevel(Environment *env, DataObject *image);

// "constantLevel", "constantLevel2", "constantLevel3" of the list; -1 where
// missing (meaning the default level).
void readFillLevels(const CmiAttribute *attrs, int32_t count, int32_t levels[3]);

// Fills a band-sequential buffer of `image`'s band count, plane by plane,
// with the levels (negative: `defaultFillLevel`): bitmap bytes all set for
// a non-zero level, 4-bit samples (one per byte) the level's low nibble.
void fillPlanes(Environment *env, uint8_t *buffer, uint64_t size, DataObject *image, const int32_t levels[3]);

// A region of the caller's options ("sourceXPoint", ... or, with `second`,
// "source2XPoint", ...), clipped to the image; `given` when it differs from
// the whole image.
struct Region {
    Box box;
    bool given = false;
};
Region readRegion(const CmiAttribute *attrs, int32_t count, int64_t width, int64_t height, bool second = false);

// A new image derived from `image` (same palette and repository) holding the
// rectangle `box` of it.
int extractRegion(Environment *env, DataObject *image, const Box &box, DataObject **part);
// Copies `part` into `image` with its top-left corner at (x, y).
int pasteRegion(Environment *env, DataObject *part, DataObject *image, int64_t x, int64_t y);
// Copies `source` into `destination` so that source sample (sx, sy) lands
// on destination (dx, dy) (the alignment rule of "matchPointState" 1), then
// restores the environment's "matchPointState" and the four match points.
int alignedCopy(Environment *env, DataObject *source, int64_t sx, int64_t sy, DataObject *destination, int64_t dx,
                int64_t dy);

// A new image derived from `source` with the list applied (a new body).
DataObject *deriveImage(Environment *env, DataObject *source, std::span<const CmiAttribute> list = {});

// Parameters of the neighbourhood operations.
struct NeighbourhoodParameters {
    int32_t direction = 0;
    int32_t rank = 0;
    int32_t size = 0;
};

}  // namespace orvo
