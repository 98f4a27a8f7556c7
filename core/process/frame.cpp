// The object-level pieces shared by the processing exports.
#include "core/process/frame.h"

#include <algorithm>
#include <cstring>

#include "core/data/codes.h"
#include "core/data/options.h"
#include "core/data/palette.h"
#include "core/data/samples.h"
#include "core/data/thread_pool.h"

namespace orvo {

int alignedCopy(Environment *env, DataObject *source, int64_t sx, int64_t sy, DataObject *destination, int64_t dx,
                int64_t dy) {
    const int32_t state = envAttr(env, EnvAttr::matchPointState);
    // The four match points are read before any of them is overwritten, so they can be put back
    // afterwards.
    const intptr_t saved[4] = {source->get(Attr::xMatchPoint), source->get(Attr::yMatchPoint),
                               destination->get(Attr::xMatchPoint), destination->get(Attr::yMatchPoint)};
    setEnvAttr(env, EnvAttr::matchPointState, 1);
    source->put(Attr::xMatchPoint, static_cast<intptr_t>(sx));
    source->put(Attr::yMatchPoint, static_cast<intptr_t>(sy));
    destination->put(Attr::xMatchPoint, static_cast<intptr_t>(dx));
    destination->put(Attr::yMatchPoint, static_cast<intptr_t>(dy));
    // The copy's code is held while the state and every match point are restored. The restore
    // therefore happens whether or not the copy succeeded.
    int code = copySamples(env, source, destination);
    setEnvAttr(env, EnvAttr::matchPointState, state);
    source->put(Attr::xMatchPoint, saved[0]);
    source->put(Attr::yMatchPoint, saved[1]);
    destination->put(Attr::xMatchPoint, saved[2]);
    destination->put(Attr::yMatchPoint, saved[3]);
    return code;
}

int32_t warpInterpolation(const CmiAttribute *attrs, int32_t count) {
    const CmiAttribute *option = findOption(attrs, count, "interpolation");
    // No "interpolation" option means nearest neighbour. Only 8 and 9 are accepted for warps.
    if (option == nullptr) return kNearest;
    switch (option->value) {
    case 8: return kNearest;
    case 9: return kBilinear;
    default: return 0;
    }
}

int32_t interpolationCode(int32_t argument) {
    switch (argument) {
    case 8: return kNearest;
    case 9: return kBilinear;
    case 10: return kBSpline;
    case 11: return kCubicConvolution;
    default: return 0;
    }
}

int32_t morphologyCode(int32_t argument) {
    switch (argument) {
    case 0: return 0;
    case 12: return kFavourSet;
    case 13: return kFavourClear;
    // -1 is the refusal because 0 is a valid argument that maps to 0.
    default: return -1;
    }
}

int32_t defaultFillLevel(Environment *env, DataObject *image) {
    // Images with no palette or with more than one band fill with 255.
    if (image->lutObject() == nullptr || image->get(Attr::bDimension) > 1) return 255;
    PaletteData palette;
    if (readPalette(env, image, &palette) != kOk || palette.entries == 0) return 255;
    int32_t chosen = 0;
    int32_t best = -1;
    for (int32_t i = 0; i < palette.entries; ++i) {
        const int r = palette.red[i], g = palette.green[i], b = palette.blue[i];
        // Lightness is (max + min + 1) / 2, truncated. With `>=`, ties go to the later index.
        // Example: black (0) and white (128) choose index 1.
        const int lightness = static_cast<int>((std::max({r, g, b}) + std::min({r, g, b}) + 1) * 0.5);
        if (lightness >= best) {
            best = lightness;
            chosen = i;
        }
    }
    switch (image->get32(Attr::dataPrecision)) {
    case 1: return chosen == 1 ? 255 : 0;
    // Index 10 gives 170, which is 10 in both nibbles.
    case 4: return chosen * 16 + chosen;
    default: return chosen;
    }
}

void readFillLevels(const CmiAttribute *attrs, int32_t count, int32_t levels[3]) {
    static const char *const names[3] = {"constantLevel", "constantLevel2", "constantLevel3"};
    for (int i = 0; i < 3; ++i) {
        const CmiAttribute *option = findOption(attrs, count, names[i]);
        levels[i] = option != nullptr ? static_cast<int32_t>(option->value) : -1;
    }
}

void fillPlanes(Environment *env, uint8_t *buffer, uint64_t size, DataObject *image, const int32_t levels[3]) {
    // A band count of 0 is treated as 1. size / bands drops any remainder: size 10 with 3 bands
    // gives planes of 3 bytes, and byte 9 is not written.
    const int64_t bands = std::max<intptr_t>(image->get(Attr::bDimension), 1);
    const uint64_t plane = size / static_cast<uint64_t>(bands);
    const int32_t precision = image->get32(Attr::dataPrecision);
    const bool nibbles = precision == 4 && storagePrecision(env, image) != 8;
    auto byteOf = [&](int32_t level) -> uint8_t {
        if (precision == 1) return level != 0 ? 255 : 0;
        // 4-bit samples are held one per byte: the level's low nibble, which
        // is also what a level written into both nibbles leaves.
        if (precision == 4) return static_cast<uint8_t>(nibbles ? (level * 16) | level : level & 15);
        return static_cast<uint8_t>(level);
    };
    // The bytes of the first three planes and of any others.
    bool needsDefault = bands > 3;
    // The palette is read only when a level among the first min(bands, 3) is missing, or when
    // planes beyond the third exist, since those always take the default.
    for (int64_t b = 0; b < std::min<int64_t>(bands, 3); ++b) needsDefault = needsDefault || levels[b] < 0;
    const uint8_t fallback = needsDefault ? byteOf(defaultFillLevel(env, image)) : 0;
    uint8_t first[3];
    for (int b = 0; b < 3; ++b) first[b] = levels[b] < 0 ? fallback : byteOf(levels[b]);
    // Pieces of the planes over the worker threads: writing a new block
    // first touches its pages, which is most of the cost of a large fill.
    constexpr uint64_t kPiece = uint64_t{256} << 10;
    // Ceiling division into 256 KiB pieces. A 600 KiB plane gives 3 pieces, the last one 88 KiB.
    const uint64_t piecesPerPlane = (plane + kPiece - 1) / kPiece;
    if (piecesPerPlane == 0) return;
    forEachBand(bands * static_cast<int64_t>(piecesPerPlane), 4, [&](int64_t begin, int64_t end) {
        for (int64_t piece = begin; piece < end; ++piece) {
            // Work item `piece` maps to plane piece / piecesPerPlane at byte offset (piece %
            // piecesPerPlane) × kPiece.
            const uint64_t b = static_cast<uint64_t>(piece) / piecesPerPlane;
            const uint64_t offset = static_cast<uint64_t>(piece) % piecesPerPlane * kPiece;
            std::memset(buffer + b * plane + offset, b < 3 ? first[b] : fallback, std::min(kPiece, plane - offset));
        }
    });
}

Region readRegion(const CmiAttribute *attrs, int32_t count, int64_t width, int64_t height, bool second) {
    const char *const names[2][4] = {{"sourceXPoint", "sourceYPoint", "sourceWidth", "sourceHeight"},
                                      {"source2XPoint", "source2YPoint", "source2Width", "source2Height"}};
    const char *const *n = names[second ? 1 : 0];
    const int64_t defaults[4] = {0, 0, width, height};
    int64_t v[4];
    for (int i = 0; i < 4; ++i) {
        const CmiAttribute *option = findOption(attrs, count, n[i]);
        // Option values are cut to int32. Missing values default to the whole image.
        v[i] = option != nullptr ? static_cast<int32_t>(option->value) : defaults[i];
    }
    Region region;
    // `given` is judged on the raw values before clipping. So a width of 200 on a 100-wide image
    // counts as given, even though it clips to the whole image.
    region.given = v[0] != 0 || v[1] != 0 || v[2] != width || v[3] != height;
    // Clip to the image.
    int64_t x0 = std::clamp<int64_t>(v[0], 0, width), y0 = std::clamp<int64_t>(v[1], 0, height);
    // A negative width counts as 0. Example: width 100, x = 90 and width 20 clip to x0 = 90 and a
    // width of 10. x = -10 and width 30 clip to x0 = 0 and a width of 20.
    int64_t x1 = std::clamp<int64_t>(v[0] + std::max<int64_t>(v[2], 0), 0, width);
    int64_t y1 = std::clamp<int64_t>(v[1] + std::max<int64_t>(v[3], 0), 0, height);
    region.box = {x0, y0, std::max<int64_t>(x1 - x0, 0), std::max<int64_t>(y1 - y0, 0)};
    return region;
}

DataObject *deriveImage(Environment *env, DataObject *source, std::span<const CmiAttribute> list) {
    // `source` is passed as the template, so the class and the remaining attributes come from it.
    // Size, roi and compression are then cleared.
    DataObject *image = createObject(env, nullptr, source->cls, source);
    if (image == nullptr) return nullptr;
    image->put(Attr::size, 0);
    image->put(Attr::roi, 0);
    image->put(Attr::compression, 0);
    if (image->get32(Attr::repository) == code::kApplicationAddressSpace) {
        image->put(Attr::repository, code::kWorkSpace);
    }
    // A failed attribute list destroys the half-built image, so no object is left behind on
    // failure.
    if (setAttributes(env, image, list) != kOk) {
        destroyObject(env, image);
        return nullptr;
    }
    return image;
}

int extractRegion(Environment *env, DataObject *image, const Box &box, DataObject **part) {
    *part = nullptr;
    if (box.width <= 0 || box.height <= 0) return fail(env, kOutOfRange);
    const CmiAttribute list[] = {{"xDimension", static_cast<intptr_t>(box.width)},
                                 {"yDimension", static_cast<intptr_t>(box.height)},
                                 {"xMatchPoint", 0}, {"yMatchPoint", 0}};
    DataObject *result = deriveImage(env, image, list);
    if (result == nullptr) return lastError(env);
    // Source sample (box.x, box.y) lands on the new image's (0, 0). A nonzero code destroys the
    // new image.
    if (int code = alignedCopy(env, image, box.x, box.y, result, 0, 0)) {
        destroyObject(env, result);
        return code;
    }
    *part = result;
    return kOk;
}

int pasteRegion(Environment *env, DataObject *part, DataObject *image, int64_t x, int64_t y) {
    // The part's top-left sample (0, 0) lands on image (x, y).
    return alignedCopy(env, part, 0, 0, image, x, y);
}

}  // namespace orvo
