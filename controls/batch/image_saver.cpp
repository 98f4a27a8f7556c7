// The auto acquire control's image conversion and saving (see
// image_saver.h).  The colour rules by format: BMP with RLE takes bilevel
// pictures as 16 colours and RGB as 256 colours; TIFF with a fax coding is
// bilevel; JPEG takes palette pictures as RGB; PCX takes 16 colours as 256.
// Reductions use error diffusion; palettes are built by popularity on a
// colour grid of 2/4/2 (16 colours) or 8/8/4 (256) levels of red, green,
// blue.  A write that fails because the disk filled up is reported as
// 2130 (disk full); the core leaves no partial file behind.
#include "controls/batch/image_saver.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "controls/common/error_codes.h"
#include "orvo/orvocore.h"
#include "orvo/orvocore_ordinals.h"
#include "platform/loader.h"

namespace orvo::batch {
namespace {

// One constant k<name> per export listed by ORVO_CMI_EXPORTS, holding its ordinal, so functions
// are looked up by ordinal.
enum : uint16_t {
#define ORVO_BATCH_ORDINAL(ordinal, name) k##name = ordinal,
    ORVO_CMI_EXPORTS(ORVO_BATCH_ORDINAL)
#undef ORVO_BATCH_ORDINAL
};

// Holds the core's ten entry points; complete() requires every one of them to have been found.
struct CoreApi {
    platform::Module *module = nullptr;
    decltype(&CmiGenerateAndWrite) generateAndWrite = nullptr;
    decltype(&CmiResize) resize = nullptr;
    decltype(&CmiRotate) rotate = nullptr;
    decltype(&CmiSubsample) subsample = nullptr;
    decltype(&CmiModeRGBColor) modeRgb = nullptr;
    decltype(&CmiModeGrayscale) modeGrey = nullptr;
    decltype(&CmiModeBitmap) modeBitmap = nullptr;
    decltype(&CmiModeIndexedColor256) mode256 = nullptr;
    decltype(&CmiModeIndexedColor16) mode16 = nullptr;
    decltype(&CmiGenerateAndExportHandle) exportHandle = nullptr;
    bool complete() const {
        return generateAndWrite && resize && rotate && subsample && modeRgb && modeGrey && modeBitmap && mode256 &&
               mode16 && exportHandle;
    }
};

// The load is tried once per process; when the module or any entry point is missing, every later
// call returns null as well, and callers report zplErrSystemNotFound.
const CoreApi *coreApi() {
    static CoreApi api;
    static std::once_flag once;
    std::call_once(once, [] {
        platform::Module *module = platform::loadModule("Orvocore");
        if (module == nullptr) return;
        api.module = module;
        auto find = [module](uint16_t ordinal) { return platform::findFunction(module, ordinal); };
        api.generateAndWrite = reinterpret_cast<decltype(api.generateAndWrite)>(find(kCmiGenerateAndWrite));
        api.resize = reinterpret_cast<decltype(api.resize)>(find(kCmiResize));
        api.rotate = reinterpret_cast<decltype(api.rotate)>(find(kCmiRotate));
        api.subsample = reinterpret_cast<decltype(api.subsample)>(find(kCmiSubsample));
        api.modeRgb = reinterpret_cast<decltype(api.modeRgb)>(find(kCmiModeRGBColor));
        api.modeGrey = reinterpret_cast<decltype(api.modeGrey)>(find(kCmiModeGrayscale));
        api.modeBitmap = reinterpret_cast<decltype(api.modeBitmap)>(find(kCmiModeBitmap));
        api.mode256 = reinterpret_cast<decltype(api.mode256)>(find(kCmiModeIndexedColor256));
        api.mode16 = reinterpret_cast<decltype(api.mode16)>(find(kCmiModeIndexedColor16));
        api.exportHandle = reinterpret_cast<decltype(api.exportHandle)>(find(kCmiGenerateAndExportHandle));
    });
    return api.complete() ? &api : nullptr;
}

// The core's colour mode of a colour code.
int32_t coreMode(int16_t color) {
    // Colour codes: 1 bilevel, 4 sixteen colours, 8 256 colours, 9 grey; any other code, such as
    // 12, is treated as RGB.
    switch (color) {
    case 1: return CMI_MODE_BITMAP;
    case 4: return CMI_MODE_16_COLOURS;
    case 8: return CMI_MODE_256_COLOURS;
    case 9: return CMI_MODE_GRAYSCALE;
    default: return CMI_MODE_RGB;
    }
}

int32_t coreFormat(int16_t mediaFormat) {
    switch (mediaFormat) {
    case 101: return CMI_FORMAT_BMP;
    case 102: return CMI_FORMAT_TIFF;
    case 103: return CMI_FORMAT_JPEG;
    case 104: return CMI_FORMAT_PCX;
    // Any code other than 101..104, 106 included, maps to PNG.
    default: return CMI_FORMAT_PNG;
    }
}

int32_t coreCompression(int16_t compression) {
    switch (compression) {
    case 101: return CMI_COMPRESSION_BMP_RLE;
    case 202: return CMI_COMPRESSION_PACKBITS;
    case 203: return CMI_COMPRESSION_MH;
    case 204: return CMI_COMPRESSION_G3;
    case 205: return CMI_COMPRESSION_G3_2D;
    case 206: return CMI_COMPRESSION_G4;
    // Code 1 and any unlisted code mean no compression.
    default: return CMI_COMPRESSION_NONE;
    }
}

// Codes 203..206 map to MH, G3, G3 2D and G4.
bool isFaxCoding(int16_t compression) { return compression >= 203 && compression <= 206; }

// The format's attributes.
std::vector<CmiAttribute> attributesOf(const SaveSettings &s) {
    std::vector<CmiAttribute> list;
    // BMP and TIFF carry the compression, JPEG the quality under the attribute name as written,
    // PNG its interlace flag (2 means interlaced); PCX gets no attributes.
    switch (s.mediaFormat) {
    case 101:
    case 102: list.push_back({"compression", coreCompression(s.compression)}); break;
    case 103: list.push_back({"quarityFactor", s.quality}); break;
    case 106: list.push_back({"interlaced", s.interlaced == 2 ? 1 : 0}); break;
    default: break;
    }
    return list;
}

// A step's result: the new block, or the error of its status.
int32_t take(HGLOBAL made, int32_t status, ScopedDib &out) {
    // A null block with a zero status is reported as out of memory (status -1). On failure the
    // block is freed and out is left as it was.
    if (made == nullptr || status != 0) {
        if (made != nullptr) GlobalFree(made);
        return MapCoreStatus(status != 0 ? status : -1);
    }
    out.reset(made);
    return 0;
}

}  // namespace

// Example: BMP with RLE (101) and depth 12 is rejected, because RLE allows only depths 0, 4, 8 and
// 9; TIFF with a fax coding allows only depth 0 or 1.
bool SaveOptionsValid(int16_t mediaFormat, int16_t compression, int16_t colorDepth) {
    const bool color0or1 = colorDepth == 0 || colorDepth == 1;
    switch (mediaFormat) {
    case 101:
        if (compression == 1) return true;
        return compression == 101 && (colorDepth == 0 || colorDepth == 4 || colorDepth == 8 || colorDepth == 9);
    case 102:
        if (compression == 1 || compression == 202) return true;
        return isFaxCoding(compression) && color0or1;
    case 103: return colorDepth == 0 || colorDepth == 9 || colorDepth == 12;
    case 104: return colorDepth != 4;
    case 106:
        return colorDepth == 0 || colorDepth == 1 || colorDepth == 4 || colorDepth == 8 || colorDepth == 9 ||
               colorDepth == 12;
    default: return false;
    }
}

int16_t TargetColor(const SaveSettings &s, int16_t imageColor) {
    // A non-zero ColorDepth always wins; with 0 the target depends on the format and the picture.
    // Example: BMP with RLE and an RGB picture (12) gives 8.
    if (s.colorDepth != 0) return s.colorDepth;
    switch (s.mediaFormat) {
    case 101:
        if (s.compression == 101 && imageColor == 1) return 4;
        if (s.compression == 101 && imageColor == 12) return 8;
        break;
    case 102:
        if (isFaxCoding(s.compression)) return 1;
        break;
    case 103:
        if (imageColor == 1 || imageColor == 4 || imageColor == 8) return 12;
        break;
    case 104:
        if (imageColor == 4) return 8;
        break;
    default: break;
    }
    return imageColor;
}

// Sizes are multiplied in 64 bits so that products such as h * W cannot overflow. A source with a
// non-positive side is returned at its own size.
Placement TargetPlacement(const SaveSettings &s, int32_t w, int32_t h) {
    Placement p;
    p.width = w;
    p.height = h;
    if (w <= 0 || h <= 0) return p;
    const int64_t W = s.width, H = s.height;
    // With AspectRatio off, each non-zero target side is used as it stands and a zero side keeps
    // the source's, so the picture may be stretched.
    if (!s.aspectRatio) {
        p.width = W != 0 ? static_cast<int32_t>(W) : w;
        p.height = H != 0 ? static_cast<int32_t>(H) : h;
    } else if (W != 0 && H == 0) {
        p.width = static_cast<int32_t>(W);
        // Example: 1000x500 with width 200 and height 0 gives 200x100; the computed side is never
        // less than 1.
        p.height = static_cast<int32_t>(std::max<int64_t>(1, h * W / w));
    } else if (W == 0 && H != 0) {
        p.width = static_cast<int32_t>(std::max<int64_t>(1, w * H / h));
        p.height = static_cast<int32_t>(H);
    } else if (W != 0 && H != 0) {
        p.width = static_cast<int32_t>(W);
        p.height = static_cast<int32_t>(H);
        // W / w > H / h, compared without division.
        if (W * h > H * w) {
            p.drawnWidth = static_cast<int32_t>(std::max<int64_t>(1, w * H / h));
            p.drawnHeight = static_cast<int32_t>(H);
            p.x = static_cast<int32_t>((W - p.drawnWidth) / 2);
        } else {
            p.drawnWidth = static_cast<int32_t>(W);
            p.drawnHeight = static_cast<int32_t>(std::max<int64_t>(1, h * W / w));
            p.y = static_cast<int32_t>((H - p.drawnHeight) / 2);
        }
        // Fitting counts as centred only when the drawn area is smaller than the target; otherwise
        // a plain resize is done.
        p.centred = p.drawnWidth != p.width || p.drawnHeight != p.height;
    }
    if (!p.centred) {
        p.x = p.y = 0;
        p.drawnWidth = p.width;
        p.drawnHeight = p.height;
    }
    return p;
}

// Status -1 means out of memory, 25 a file I/O error, and any other status a system error.
int32_t MapCoreStatus(int32_t status) {
    if (status == -1) return controls::zplErrOutofMemory;
    if (status == 25) return controls::zplErrFileIOError;
    return controls::zplErrSystemError;
}

// Reads the standard 40-byte BITMAPINFOHEADER: width at offset 4, height at 8, bit count at 14,
// colours used at 32. Only 1, 4, 8 and 24 bits are accepted.
bool DibFacts(HGLOBAL dib, int32_t &width, int32_t &height, int16_t &color) {
    width = height = 0;
    color = -1;
    if (dib == nullptr || GlobalSize(dib) < 40) return false;
    const auto *header = static_cast<const uint8_t *>(GlobalLock(dib));
    if (header == nullptr) return false;
    uint16_t bits = 0;
    uint32_t used = 0;
    std::memcpy(&width, header + 4, 4);
    std::memcpy(&height, header + 8, 4);
    std::memcpy(&bits, header + 14, 2);
    std::memcpy(&used, header + 32, 4);
    bool grey = bits == 8;
    if (bits == 8) {
        const uint32_t entries = used != 0 ? used : 256;
        // An 8-bit picture counts as grey only when it has a full 256-entry palette whose entry i
        // has i in each of its three colour bytes; colours used 0 means 256.
        grey = entries == 256 && GlobalSize(dib) >= 40 + 4 * 256;
        for (uint32_t i = 0; grey && i < 256; ++i) {
            const uint8_t *entry = header + 40 + 4 * i;
            grey = entry[0] == i && entry[1] == i && entry[2] == i;
        }
    }
    GlobalUnlock(dib);
    // A negative height marks a top-down DIB; only its size matters here.
    if (height < 0) height = -height;
    switch (bits) {
    case 1: color = 1; break;
    case 4: color = 4; break;
    case 8: color = grey ? 9 : 8; break;
    case 24: color = 12; break;
    default: return false;
    }
    return width > 0 && height > 0;
}

int32_t RotateDib(HGLOBAL dib, int16_t rotation, ScopedDib &out) {
    const CoreApi *api = coreApi();
    if (api == nullptr) return controls::zplErrSystemNotFound;
    int32_t w = 0, h = 0;
    int16_t color = -1;
    if (!DibFacts(dib, w, h, color)) return controls::zplErrSystemError;
    const bool quarter = rotation == 1 || rotation == 3;
    int32_t status = 0;
    // The width and height passed are those of the result, swapped for quarter turns 1 and 3:
    // 800x600 turned by 1 gives 600x800.
    HGLOBAL made = api->rotate(dib, quarter ? h : w, quarter ? w : h, rotation, nullptr, 0, &status);
    return take(made, status, out);
}

// The colour is converted first and the size afterwards, so resizing works on the converted block.
// Out stays empty when nothing changes; callers then use dib.
int32_t ConvertForSaving(const SaveSettings &s, HGLOBAL dib, int16_t color, ScopedDib &out, int16_t &outColor) {
    const CoreApi *api = coreApi();
    if (api == nullptr) return controls::zplErrSystemNotFound;
    outColor = color;
    HGLOBAL current = dib;
    const int16_t target = TargetColor(s, color);
    if (target != color) {
        const int32_t mode = coreMode(color);
        int32_t status = 0;
        HGLOBAL made = nullptr;
        switch (target) {
        case 1: made = api->modeBitmap(current, mode, CMI_METHOD_ERROR_DIFFUSION, 0, nullptr, 0, &status); break;
        case 4:
            made = api->mode16(current, mode, CMI_METHOD_ERROR_DIFFUSION, CMI_QUANTIZE_POPULARITY, 2, 4, 2, nullptr, 0,
                               &status);
            break;
        case 8:
            made = api->mode256(current, mode, CMI_METHOD_ERROR_DIFFUSION, CMI_QUANTIZE_POPULARITY, 8, 8, 4, nullptr,
                                0, &status);
            break;
        case 9: made = api->modeGrey(current, mode, nullptr, 0, &status); break;
        default: made = api->modeRgb(current, mode, nullptr, 0, &status); break;
        }
        if (const int32_t error = take(made, status, out); error != 0) return error;
        // The size step reads the converted block, which out keeps alive.
        current = out.get();
        outColor = target;
    }
    int32_t w = 0, h = 0;
    int16_t ignored = -1;
    if (!DibFacts(current, w, h, ignored)) return controls::zplErrSystemError;
    const Placement p = TargetPlacement(s, w, h);
    // When the size already fits, out holds only the colour conversion, if any.
    if (p.width == w && p.height == h) return 0;
    int32_t status = 0;
    HGLOBAL made = nullptr;
    if (!p.centred) {
        made = api->resize(current, p.width, p.height, CMI_INTERPOLATION_NEAREST, 0, nullptr, 0, &status);
    } else {
        // The fill's three bytes, low to high, become the three constant levels; they are passed
        // only for RGB output, so other colour modes get no fill attributes.
        const uint32_t fill = s.fillColor;
        const CmiAttribute levels[] = {{"constantLevel", static_cast<intptr_t>(fill & 0xFF)},
                                       {"constantLevel2", static_cast<intptr_t>((fill >> 8) & 0xFF)},
                                       {"constantLevel3", static_cast<intptr_t>((fill >> 16) & 0xFF)}};
        const bool rgb = outColor == 12;
        made = api->subsample(current, 0, 0, w, h, p.width, p.height, p.x, p.y, p.drawnWidth, p.drawnHeight,
                              CMI_INTERPOLATION_NEAREST, 0, rgb ? levels : nullptr, rgb ? 3 : 0, &status);
    }
    // A separate holder keeps out, whose block current may point to, alive during subsample; reset
    // then frees that intermediate block.
    ScopedDib sized;
    if (const int32_t error = take(made, status, sized); error != 0) return error;
    out.reset(sized.release());
    return 0;
}

int32_t SaveDib(const SaveSettings &s, HGLOBAL dib, int16_t color, const std::string &path) {
    const CoreApi *api = coreApi();
    if (api == nullptr) return controls::zplErrSystemNotFound;
    ScopedDib converted;
    int16_t savedColor = color;
    if (const int32_t error = ConvertForSaving(s, dib, color, converted, savedColor); error != 0) return error;
    // An empty holder means no conversion was needed, so the caller's block is written unchanged.
    HGLOBAL image = converted.get() != nullptr ? converted.get() : dib;
    const std::vector<CmiAttribute> attributes = attributesOf(s);
    int32_t status = 0;
    // errno is cleared so that a value left by an earlier call cannot be read as a full disk.
    errno = 0;
    api->generateAndWrite(&image, 1, path.c_str(), coreFormat(s.mediaFormat), attributes.data(),
                          static_cast<int32_t>(attributes.size()), &status);
    if (status == 0) return 0;
    // A disk (or quota, or file size limit) that filled up during the write
    // is told as such rather than by the status, which says only that the
    // system failed.
    if (errno == ENOSPC || errno == EFBIG || errno == EDQUOT) return controls::zplErrDiskFull;
    return MapCoreStatus(status);
}

// On success the caller receives the encoded block and its size; on any failure block is null and
// size 0.
int32_t ExportDib(const SaveSettings &s, HGLOBAL dib, int16_t color, HGLOBAL &block, int32_t &size) {
    block = nullptr;
    size = 0;
    const CoreApi *api = coreApi();
    if (api == nullptr) return controls::zplErrSystemNotFound;
    ScopedDib converted;
    int16_t savedColor = color;
    if (const int32_t error = ConvertForSaving(s, dib, color, converted, savedColor); error != 0) return error;
    HGLOBAL image = converted.get() != nullptr ? converted.get() : dib;
    const std::vector<CmiAttribute> attributes = attributesOf(s);
    int32_t status = 0;
    HGLOBAL made = api->exportHandle(&image, 1, coreFormat(s.mediaFormat), &size, attributes.data(),
                                     static_cast<int32_t>(attributes.size()), &status);
    if (made == nullptr || status != 0) {
        if (made != nullptr) GlobalFree(made);
        size = 0;
        return MapCoreStatus(status != 0 ? status : -1);
    }
    block = made;
    return 0;
}

}  // namespace orvo::batch
