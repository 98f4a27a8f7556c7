// 16-bit decoding of image pack levels (see pcd_deep.h).  The chroma planes
// are brought to full size by the same interpolation as the 8-bit DIBs, so
// the two outputs differ only in the conversion's scale and clipping.
#include "platform/pcd/pcd_deep.h"

#include <new>

#include "platform/file.h"
#include "platform/pcd/native_path.h"
#include "platform/pcd/pcd_file.h"
#include "platform/pcd/pcd_format.h"

namespace orvo::pcd {

// A null rect selects the whole level. Bottom and right are clamped to the level, but a negative
// top or left, or a rectangle left empty after clamping, gives PCD_ERR_RESOLUTION: with height
// 512, top 500 and bottom 600 become 12 rows, while top 520 fails. On failure *out keeps the full
// level.
int cutRectangle(int level, const PCDrect *rect, PCDrect *out) {
    const int width = levelWidth(level);
    const int height = levelHeight(level);
    *out = {0, 0, height, width};
    if (rect == nullptr) return PCD_OK;
    PCDrect cut = *rect;
    if (cut.bottom > height) cut.bottom = height;
    if (cut.right > width) cut.right = width;
    if (cut.top < 0 || cut.left < 0 || cut.top >= cut.bottom || cut.left >= cut.right) return PCD_ERR_RESOLUTION;
    *out = cut;
    return PCD_OK;
}

void makeDeepPicture(const YccPlanes &planes, const PCDrect &rect, int format, int quarterTurns, DeepPicture *out) {
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    const int channels = format == PCD_FORMAT_GREY ? 1 : 3;
    std::vector<uint8_t> chroma1, chroma2;
    if (channels == 3) {
        chroma1.resize(planes.luma.size());
        chroma2.resize(planes.luma.size());
        // The chroma planes are stored at half width and height and are expanded to the luma size,
        // so one source offset indexes all three planes.
        upsample(planes.chroma1.data(), planes.width / 2, planes.height / 2, chroma1.data());
        upsample(planes.chroma2.data(), planes.width / 2, planes.height / 2, chroma2.data());
    }
    // Samples are interleaved per pixel: one for grey, or red, green and blue for RGB.
    std::vector<uint16_t> samples(static_cast<size_t>(width) * height * channels);
    const YccToRgb16 &convert = yccToRgb16();
    for (int y = 0; y < height; ++y) {
        // Row offset in the full plane, shifted to the rectangle's corner.
        const size_t source = static_cast<size_t>(rect.top + y) * planes.width + rect.left;
        const uint8_t *luma = planes.luma.data() + source;
        uint16_t *row = samples.data() + static_cast<size_t>(y) * width * channels;
        if (channels == 1) {
            for (int x = 0; x < width; ++x) row[x] = convert.grey(luma[x]);
            continue;
        }
        const uint8_t *c1 = chroma1.data() + source;
        const uint8_t *c2 = chroma2.data() + source;
        for (int x = 0; x < width; ++x) {
            const Rgb16 rgb = convert.convert(luma[x], c1[x], c2[x]);
            row[3 * x] = rgb.red;
            row[3 * x + 1] = rgb.green;
            row[3 * x + 2] = rgb.blue;
        }
    }
    // Only the turn count modulo 4 matters; an odd count swaps width and height.
    const int turns = quarterTurns & 3;
    out->channels = channels;
    out->width = (turns & 1) != 0 ? height : width;
    out->height = (turns & 1) != 0 ? width : height;
    if (turns == 0) {
        // With no turn the buffer is moved rather than copied.
        out->samples = std::move(samples);
        return;
    }
    // Output pixel (x, y) comes from pixel `from` before the turn.
    out->samples.resize(samples.size());
    for (int y = 0; y < out->height; ++y)
        for (int x = 0; x < out->width; ++x) {
            // Each output pixel is pulled from its source pixel, so every output sample is written
            // exactly once.
            const SourcePixel from = sourceOfTurned(turns, width, height, x, y);
            const uint16_t *pixel = samples.data() + (static_cast<size_t>(from.y) * width + from.x) * channels;
            uint16_t *to = out->samples.data() + (static_cast<size_t>(y) * out->width + x) * channels;
            for (int c = 0; c < channels; ++c) to[c] = pixel[c];
        }
}

int decodeDeep(const char *path, int level, const PCDrect *rect, int format, DeepPicture *out) {
    // An allocation failure anywhere in decoding comes back as PCD_ERR_MEMORY rather than as an
    // exception.
    try {
        if (path == nullptr || *path == '\0') return PCD_ERR_OPEN;
        if (format != PCD_FORMAT_GREY && format != PCD_FORMAT_RGB) return PCD_ERR_FORMAT;
        platform::MappedFile file;
        // nativePath resolves backslashes and case differences before the file is mapped.
        if (!file.open(nativePath(path).c_str())) return PCD_ERR_OPEN;
        ImagePack pack;
        if (int status = pack.open({file.data(), file.size()}); status != PCD_OK) return status;
        if (!pack.has(level)) return PCD_ERR_RESOLUTION;
        PCDrect area;
        // The rectangle is checked before the costly decode, so a bad one fails early.
        if (int status = cutRectangle(level, rect, &area); status != PCD_OK) return status;
        YccPlanes planes;
        if (int status = pack.decode(level, &planes); status != PCD_OK) return status;
        // Orientation k: stored turned k quarters clockwise.
        makeDeepPicture(planes, area, format, (4 - pack.orientation()) & 3, out);
        // Every earlier return leaves *out unchanged.
        return PCD_OK;
    } catch (const std::bad_alloc &) {
        return PCD_ERR_MEMORY;
    }
}

}  // namespace orvo::pcd
