// The drivers of the point, colour, neighbourhood, pair and distortion
// operations: each runs a whole exported call, the descriptor's kernel over
// the picture, its region, or the bytes of the bitmap in place.
//
// Palette pictures are processed through their colour table only: the
// point driver treats the table bytes (blue, green, red and reserved alike)
// as one row of 8-bit samples, the colour driver as three bands of one row.
// Grey and full-colour pictures without a region go through the point
// driver's pixel path, which treats every byte of the pixel rows (padding
// included) as a sample.  Both raw paths work on the bitmap bytes in place
// through image objects over caller memory; every offset they use was
// checked against the block size when the call began, and is checked again
// here before the objects are made.
//
// Full-colour pictures without a region go through the colour operators
// straight from the bitmap's rows into the result bitmap (colourRows), and
// two full-colour or full-palette bitmaps of one size through the pair
// operators byte by byte (pairRaw): the bitmaps the parsed pictures would
// generate, without planes in between.  The window filters of a full-colour
// picture without a region run a chunk of rows at a time (neighbourhoodRows):
// the chunk's source rows, with the rows its windows reach beyond it, are
// split into small planes, filtered, and merged into the result bitmap.
#include "core/api/process_drivers.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "core/api/export_checks.h"
#include "core/api/exported.h"
#include "core/api/process_call.h"
#include "core/data/codes.h"
#include "core/data/interleave.h"
#include "core/data/packed_bitmap.h"
#include "core/data/thread_pool.h"
#include "core/process/colourmode.h"
#include "core/process/planes.h"
#include "core/process/point.h"

namespace orvo {
namespace {

inline constexpr int32_t kBoundaryCondition = 165;

// An 8-bit image object of `width` x `height` x `bands` samples held in
// caller memory at `bytes`, with its match point at row `matchRow`.
DataObject *imageOverBytes(Environment *env, const uint8_t *bytes, uint64_t size, int64_t width, int64_t height,
                           int64_t bands, int64_t matchRow = 0) {
    const CmiAttribute list[] = {
        {"yMatchPoint", static_cast<intptr_t>(matchRow)},
        {"repository", code::kApplicationAddressSpace},
        {"applicationAddressSpace", reinterpret_cast<intptr_t>(bytes)},
        {"size", static_cast<intptr_t>(size)},
        {"dataType", code::kNonnegativeInteger},
        {"dataPrecision", 8},
        {"xDimension", static_cast<intptr_t>(width)},
        {"yDimension", static_cast<intptr_t>(height)},
        {"bDimension", static_cast<intptr_t>(bands)},
    };
    DataObject *image = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, list);
    if (image != nullptr) markInited(image, true);
    return image;
}

// A new zeroed block of the input's size, locked, with the input's header.
struct OutputBlock {
    HGLOBAL handle = nullptr;
    uint8_t *bytes = nullptr;

    ~OutputBlock() {
        if (bytes != nullptr) GlobalUnlock(handle);
        if (handle != nullptr) GlobalFree(handle);
    }
    bool allocate(const ProcessCall &call) {
        handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<SIZE_T>(call.size()));
        if (handle == nullptr) return false;
        bytes = static_cast<uint8_t *>(GlobalLock(handle));
        if (bytes == nullptr) return false;
        std::memcpy(bytes, call.bitmap(), kInfoHeaderSize);
        return true;
    }
    // Unlocks and gives the block up to the caller.
    HGLOBAL release() {
        GlobalUnlock(handle);
        bytes = nullptr;
        HGLOBAL result = handle;
        handle = nullptr;
        return result;
    }
};

// Where the palette and the pixel rows of the call's bitmap lie; false when
// they do not fit in the block.
struct BitmapLayout {
    uint64_t paletteBytes = 0;
    uint64_t pixelOffset = 0;
    uint64_t rowBytes = 0;
    uint64_t pixelBytes = 0;
};
bool layoutOf(const ProcessCall &call, BitmapLayout *layout) {
    const uint64_t size = call.size();
    const uint64_t entries = call.paletteEntries();
    if (call.width() <= 0 || call.height() <= 0 || entries > kMostColoursRead) return false;
    layout->paletteBytes = 4 * entries;
    layout->pixelOffset = kInfoHeaderSize + layout->paletteBytes;
    layout->rowBytes = packedRowStride(static_cast<uint32_t>(call.bitsPerPixel()), static_cast<uint64_t>(call.width()));
    layout->pixelBytes = layout->rowBytes * static_cast<uint64_t>(call.height());
    return layout->pixelOffset <= size && layout->pixelBytes <= size - layout->pixelOffset;
}

// The raw path of the point driver.
HGLOBAL pointRaw(ProcessCall &call, int32_t mode, const OperationDescriptor &op, const OperationArguments &arguments) {
    Environment *env = call.env();
    BitmapLayout layout;
    if (!layoutOf(call, &layout)) return call.failed(kInsufficientSize);
    OutputBlock out;
    if (!out.allocate(call)) return call.failed(kSystemError);
    const uint8_t *in = call.bitmap();
    const uint64_t size = call.size();
    const bool palettePath = call.bitsPerPixel() != 24 && !(call.bitsPerPixel() == 8 && mode == kModeGray);
    if (palettePath) {
        const uint64_t n = layout.paletteBytes;
        if (n != 0) {
            DataObject *source = imageOverBytes(env, in + kInfoHeaderSize, n, static_cast<int64_t>(n), 1, 1);
            DataObject *target = imageOverBytes(env, out.bytes + kInfoHeaderSize, n, static_cast<int64_t>(n), 1, 1);
            if (source == nullptr || target == nullptr) return call.failed(lastErrorOr(env, kSystemError));
            if (int code = op.kernel(env, {source, nullptr, target}, arguments)) return call.failed(code);
            for (uint64_t i = 3; i < n; i += 4) out.bytes[kInfoHeaderSize + i] = 0;
        }
        std::memcpy(out.bytes + layout.pixelOffset, in + layout.pixelOffset, size - layout.pixelOffset);
    } else {
        std::memcpy(out.bytes + kInfoHeaderSize, in + kInfoHeaderSize, layout.paletteBytes);
        const int64_t width = static_cast<int64_t>(layout.rowBytes);
        const int64_t height = call.height();
        DataObject *source = imageOverBytes(env, in + layout.pixelOffset, layout.pixelBytes, width, height, 1);
        DataObject *target = imageOverBytes(env, out.bytes + layout.pixelOffset, layout.pixelBytes, width, height, 1);
        if (source == nullptr || target == nullptr) return call.failed(lastErrorOr(env, kSystemError));
        if (int code = op.kernel(env, {source, nullptr, target}, arguments)) return call.failed(code);
    }
    return call.finishBlock(out.release());
}

// The palette path of the colour driver: the table as three bands (red,
// green, blue) of one row.
HGLOBAL colourPalette(ProcessCall &call, const OperationDescriptor &op, const OperationArguments &arguments) {
    Environment *env = call.env();
    BitmapLayout layout;
    if (!layoutOf(call, &layout)) return call.failed(kInsufficientSize);
    OutputBlock out;
    if (!out.allocate(call)) return call.failed(kSystemError);
    const uint8_t *in = call.bitmap();
    const uint64_t n = call.paletteEntries();
    if (n != 0) {
        std::vector<uint8_t> planes(3 * n), result(3 * n);
        const uint8_t *palette = in + kInfoHeaderSize;
        for (uint64_t i = 0; i < n; ++i) {
            planes[i] = palette[4 * i + 2];
            planes[n + i] = palette[4 * i + 1];
            planes[2 * n + i] = palette[4 * i];
        }
        DataObject *source = imageOverBytes(env, planes.data(), planes.size(), static_cast<int64_t>(n), 1, 3);
        DataObject *target = imageOverBytes(env, result.data(), result.size(), static_cast<int64_t>(n), 1, 3);
        if (source == nullptr || target == nullptr) return call.failed(lastErrorOr(env, kSystemError));
        if (int code = op.kernel(env, {source, nullptr, target}, arguments)) return call.failed(code);
        uint8_t *written = out.bytes + kInfoHeaderSize;
        for (uint64_t i = 0; i < n; ++i) {
            written[4 * i] = result[2 * n + i];
            written[4 * i + 1] = result[n + i];
            written[4 * i + 2] = result[i];
        }
    }
    std::memcpy(out.bytes + layout.pixelOffset, in + layout.pixelOffset, call.size() - layout.pixelOffset);
    return call.finishBlock(out.release());
}

// A new block of a 24-bit bitmap of the call's size with zero rows (their
// padding stays so) and the header the writer gives a full-colour image
// without palette or resolution; null when it cannot be had.
HGLOBAL fullColourBlock(const ProcessCall &call, uint8_t **bytes) {
    const uint64_t rowBytes = packedRowStride(24, static_cast<uint64_t>(call.width()));
    const uint64_t size = kInfoHeaderSize + rowBytes * static_cast<uint64_t>(call.height());
    HGLOBAL handle = GlobalAlloc(GHND, static_cast<SIZE_T>(size));
    *bytes = handle != nullptr ? static_cast<uint8_t *>(GlobalLock(handle)) : nullptr;
    if (*bytes == nullptr) {
        if (handle != nullptr) GlobalFree(handle);
        return nullptr;
    }
    InfoHeader fields;
    fields.width = call.width();
    fields.height = call.height();
    fields.bitCount = 24;
    writeInfoHeader(*bytes, fields);
    return handle;
}

// The colour operators of a 24-bit bitmap without a region, from its rows
// into the result bitmap's.
bool colourRowsPossible(const ProcessCall &call, const OperationDescriptor &op, int32_t mode) {
    const bool rowOperator = op.ordinal == static_cast<int32_t>(OperationId::hueSaturation) ||
                             op.ordinal == static_cast<int32_t>(OperationId::colourBalance);
    return rowOperator && mode == kModeRGB && call.bitsPerPixel() == 24 &&
           !readRegion(call.attrs(), call.count(), call.width(), call.height()).given;
}

HGLOBAL colourRows(ProcessCall &call, const OperationDescriptor &op, const OperationArguments &arguments) {
    uint8_t *out;
    HGLOBAL handle = fullColourBlock(call, &out);
    if (handle == nullptr) return call.failed(kSystemError);
    const uint64_t rowBytes = packedRowStride(24, static_cast<uint64_t>(call.width()));
    BitmapRows rows;
    // The block was checked to hold the header, the palette and the rows.
    rows.source = call.bitmap() + kInfoHeaderSize + 4 * uint64_t{call.paletteEntries()};
    rows.sourceStride = rowBytes;
    rows.destination = out + kInfoHeaderSize;
    rows.destinationStride = rowBytes;
    rows.width = call.width();
    rows.height = call.height();
    if (op.ordinal == static_cast<int32_t>(OperationId::hueSaturation)) {
        hueSaturationRows(rows, arguments.hue, arguments.saturation, arguments.lightness);
    } else {
        colourBalanceRows(rows, arguments.red, arguments.green, arguments.blue);
    }
    GlobalUnlock(handle);
    return call.finishBlock(handle);
}

// How far above and below its row the window of a filter reaches, for the
// window filters of the neighbourhood family; -1 for the others.
int32_t windowReach(const OperationDescriptor &op, const OperationArguments &arguments) {
    switch (static_cast<OperationId>(op.ordinal)) {
    case OperationId::blur:
    case OperationId::sharpen:
    case OperationId::findEdges:
    case OperationId::edgeEnhance:
    case OperationId::edgeDetection:
    case OperationId::emboss: return 1;
    case OperationId::median:
    case OperationId::rankOrder: return arguments.size;
    default: return -1;
    }
}

bool neighbourhoodRowsPossible(const ProcessCall &call, const OperationDescriptor &op, int32_t mode,
                               const OperationArguments &arguments) {
    return windowReach(op, arguments) >= 0 && mode == kModeRGB && call.bitsPerPixel() == 24 &&
           !readRegion(call.attrs(), call.count(), call.width(), call.height()).given;
}

// Rows counted from the top; the bitmap stores them bottom-up.
HGLOBAL neighbourhoodRows(ProcessCall &call, const OperationDescriptor &op, const OperationArguments &arguments) {
    uint8_t *out;
    HGLOBAL handle = fullColourBlock(call, &out);
    if (handle == nullptr) return call.failed(kSystemError);
    const int64_t width = call.width(), height = call.height();
    const int64_t reach = windowReach(op, arguments);
    const uint64_t stride = packedRowStride(24, static_cast<uint64_t>(width));
    // The block was checked to hold the header, the palette and the rows.
    const uint8_t *source = call.bitmap() + kInfoHeaderSize + 4 * uint64_t{call.paletteEntries()};
    uint8_t *result = out + kInfoHeaderSize;
    // Chunks of rows long enough that the rows read twice (the reach on
    // either side) stay a small part, and short enough that their planes
    // stay in the processor's caches.
    const int64_t chunk = std::max<int64_t>(64, 8 * reach);
    std::atomic<int> failure{kOk};
    forEachBand(height, std::max(chunk, minimumBandRows(3 * width)), [&](int64_t first, int64_t end) {
        Environment *env = openEnvironment();
        if (env == nullptr) {
            failure.store(kSystemError);
            return;
        }
        setEnvAttr(env, EnvAttr::boundaryCondition, kBoundaryCondition);
        setEnvAttr(env, EnvAttr::matchPointState, 1);
        try {
            const int64_t rows = std::min(end - first, chunk);
            const int64_t sourceRows = std::min(height, rows + 2 * reach);
            std::vector<uint8_t> planes(3 * static_cast<uint64_t>(width * sourceRows));
            std::vector<uint8_t> filtered(3 * static_cast<uint64_t>(width * rows));
            for (int64_t y0 = first; y0 < end && failure.load(std::memory_order_relaxed) == kOk; y0 += chunk) {
                const int64_t y1 = std::min(end, y0 + chunk);
                // The source rows the chunk's windows read: those of the
                // picture within the reach (the picture's own edges mirror).
                const int64_t s0 = std::max<int64_t>(0, y0 - reach), s1 = std::min(height, y1 + reach);
                const uint64_t sourcePlane = static_cast<uint64_t>(width * (s1 - s0));
                const uint64_t resultPlane = static_cast<uint64_t>(width * (y1 - y0));
                for (int64_t y = s0; y < s1; ++y) {
                    uint8_t *red = planes.data() + (y - s0) * width;
                    splitTriples(source + static_cast<uint64_t>(height - 1 - y) * stride, static_cast<size_t>(width),
                                 red + 2 * sourcePlane, red + sourcePlane, red);
                }
                // Source row y0 lands on the chunk's first row.
                DataObject *in = imageOverBytes(env, planes.data(), 3 * sourcePlane, width, s1 - s0, 3, y0 - s0);
                DataObject *filteredRows = imageOverBytes(env, filtered.data(), 3 * resultPlane, width, y1 - y0, 3);
                int code = in == nullptr || filteredRows == nullptr ? lastErrorOr(env, kSystemError) : kOk;
                if (code == kOk) code = op.kernel(env, {in, nullptr, filteredRows}, arguments);
                if (in != nullptr) destroyObject(env, in);
                if (filteredRows != nullptr) destroyObject(env, filteredRows);
                if (code != kOk) {
                    failure.store(code);
                    break;
                }
                for (int64_t y = y0; y < y1; ++y) {
                    const uint8_t *red = filtered.data() + (y - y0) * width;
                    mergeTriples(red + 2 * resultPlane, red + resultPlane, red, static_cast<size_t>(width),
                                 result + static_cast<uint64_t>(height - 1 - y) * stride);
                }
            }
        } catch (const std::bad_alloc &) {
            failure.store(kSystemError);
        }
        closeEnvironment(env);
    });
    GlobalUnlock(handle);
    if (const int code = failure.load(); code != kOk) {
        GlobalFree(handle);
        return call.failed(code);
    }
    return call.finishBlock(handle);
}

// Two bitmaps of one size and depth taken whole: full colour, or 8 bits
// with full palettes.  Their pixel rows combine byte by byte (blue, green
// and red alike), which is what combining the parsed pictures band by band
// gives; the result is the bitmap the parsed target would generate (its
// header fields, its palette with reserved bytes 0, zero row padding).
bool rawPairPossible(const ProcessCall &call) {
    const BitmapHeader &o = call.otherHeader();
    if (o.width != call.width() || o.height != call.height() || o.bits != call.bitsPerPixel()) return false;
    if (call.bitsPerPixel() == 24) return true;
    return call.bitsPerPixel() == 8 && call.paletteEntries() == 256 && o.entries == 256;
}

HGLOBAL pairRaw(ProcessCall &call, bool targetFirst, const OperationDescriptor &op,
                const OperationArguments &arguments) {
    Environment *env = call.env();
    const uint64_t width = static_cast<uint64_t>(call.width()), height = static_cast<uint64_t>(call.height());
    const uint32_t bits = static_cast<uint32_t>(call.bitsPerPixel());
    const uint64_t rowBytes = packedRowStride(bits, width), usedBytes = width * bits / 8;
    const uint64_t pixelBytes = rowBytes * height;
    const uint32_t entries = bits == 8 ? 256 : 0;
    const uint64_t pixelOffset = kInfoHeaderSize + 4 * uint64_t{entries};
    // Both blocks were checked to hold their header, palette and rows.
    const uint8_t *first = call.bitmap() + kInfoHeaderSize + 4 * uint64_t{call.paletteEntries()};
    const uint8_t *second = call.otherBitmap() + kInfoHeaderSize + 4 * uint64_t{call.otherHeader().entries};
    HGLOBAL handle = GlobalAlloc(GHND, static_cast<SIZE_T>(pixelOffset + pixelBytes));
    auto *out = handle != nullptr ? static_cast<uint8_t *>(GlobalLock(handle)) : nullptr;
    if (out == nullptr) {
        if (handle != nullptr) GlobalFree(handle);
        return call.failed(kSystemError);
    }
    InfoHeader fields;
    fields.width = call.width();
    fields.height = call.height();
    fields.bitCount = static_cast<uint16_t>(bits);
    fields.coloursUsed = entries;
    fields.coloursImportant = entries;
    writeInfoHeader(out, fields);
    if (entries != 0) {
        const uint8_t *palette = (targetFirst ? call.bitmap() : call.otherBitmap()) + kInfoHeaderSize;
        std::memcpy(out + kInfoHeaderSize, palette, 4 * size_t{entries});
        for (uint32_t i = 0; i < entries; ++i) out[kInfoHeaderSize + 4 * i + 3] = 0;
    }
    const int64_t w = static_cast<int64_t>(rowBytes), h = static_cast<int64_t>(height);
    DataObject *a = imageOverBytes(env, first, pixelBytes, w, h, 1);
    DataObject *b = imageOverBytes(env, second, pixelBytes, w, h, 1);
    DataObject *c = imageOverBytes(env, out + pixelOffset, pixelBytes, w, h, 1);
    int code = a == nullptr || b == nullptr || c == nullptr ? lastErrorOr(env, kSystemError) : kOk;
    if (code == kOk) {
        code = op.kernel(env, {a, b, c}, arguments);
    }
    if (code == kOk && usedBytes < rowBytes) {
        for (uint64_t y = 0; y < height; ++y) {
            std::memset(out + pixelOffset + y * rowBytes + usedBytes, 0, static_cast<size_t>(rowBytes - usedBytes));
        }
    }
    GlobalUnlock(handle);
    if (code != kOk) {
        GlobalFree(handle);
        return call.failed(code);
    }
    return call.finishBlock(handle);
}

// The picture, or the rectangle of the caller's region, through the
// kernel.
HGLOBAL wholeOrRegion(ProcessCall &call, const OperationDescriptor &op, const OperationArguments &arguments) {
    auto run = [&](Environment *env, DataObject *source, DataObject *destination) {
        return op.kernel(env, {source, nullptr, destination}, arguments);
    };
    const Region region = readRegion(call.attrs(), call.count(), call.width(), call.height());
    if (region.given) return processRegion(call, region.box, run);
    return processWhole(call, run);
}

// Palette pictures through their table; others through the pixel bytes
// unless a region is given.
HGLOBAL pointDriver(ProcessCall &call, const OperationDescriptor &op, int32_t mode,
                    const OperationArguments &arguments) {
    const Region region = readRegion(call.attrs(), call.count(), call.width(), call.height());
    if (region.given && mode != kMode16 && mode != kMode256) {
        return processRegion(call, region.box, [&](Environment *env, DataObject *source, DataObject *destination) {
            return op.kernel(env, {source, nullptr, destination}, arguments);
        });
    }
    return pointRaw(call, mode, op, arguments);
}

HGLOBAL colourDriver(ProcessCall &call, const OperationDescriptor &op, int32_t mode,
                     const OperationArguments &arguments) {
    if (mode == kMode16 || mode == kMode256) return colourPalette(call, op, arguments);
    if (colourRowsPossible(call, op, mode)) return colourRows(call, op, arguments);
    return wholeOrRegion(call, op, arguments);
}

// Blend and calculate of two bitmaps: the result is the first image
// (target not 0) or the second with the processed rectangle pasted at its
// region.
HGLOBAL pairDriver(ProcessCall &call, HGLOBAL second, const OperationDescriptor &op,
                   const OperationArguments &arguments) {
    const CmiAttribute *attrs = call.attrs();
    const int32_t count = call.count();
    Environment *env = call.env();
    if (int code = call.lockOther(second)) return call.failed(code);
    const BitmapHeader &other = call.otherHeader();
    if (!readRegion(attrs, count, call.width(), call.height()).given &&
        !readRegion(attrs, count, other.width, other.height, true).given && rawPairPossible(call)) {
        return pairRaw(call, arguments.target != 0, op, arguments);
    }
    DataObject *pictures[2];
    if (int code = call.parse(&pictures[0])) return call.failed(code);
    if (int code = call.parseOther(&pictures[1])) return call.failed(code);
    // Each image is cut to its region; the common size of the two is
    // processed.
    Region regions[2];
    DataObject *parts[2];
    for (int i = 0; i < 2; ++i) {
        const int64_t width = pictures[i]->get(Attr::xDimension), height = pictures[i]->get(Attr::yDimension);
        regions[i] = readRegion(attrs, count, width, height, i == 1);
        parts[i] = pictures[i];
        if (regions[i].given) {
            if (int code = extractRegion(env, pictures[i], regions[i].box, &parts[i])) return call.failed(code);
        }
    }
    const int t = arguments.target != 0 ? 0 : 1;
    const int64_t width = std::min(parts[0]->get(Attr::xDimension), parts[1]->get(Attr::xDimension));
    const int64_t height = std::min(parts[0]->get(Attr::yDimension), parts[1]->get(Attr::yDimension));
    const CmiAttribute size[] = {{"xDimension", static_cast<intptr_t>(width)},
                                 {"yDimension", static_cast<intptr_t>(height)},
                                 {"xMatchPoint", 0},
                                 {"yMatchPoint", 0}};
    // A target covered whole takes the result in place.
    const bool inPlace = width == parts[t]->get(Attr::xDimension) && height == parts[t]->get(Attr::yDimension);
    DataObject *result = inPlace ? parts[t] : deriveImage(env, parts[t], size);
    if (result == nullptr) return call.failed(lastErrorOr(env, kSystemError));
    const int code = op.kernel(env, {parts[0], parts[1], result}, arguments);
    if (code != kOk) return call.failed(code);
    if (result != pictures[t]) {
        if (int pasted = pasteRegion(env, result, pictures[t], regions[t].box.x, regions[t].box.y)) {
            return call.failed(pasted);
        }
    }
    return call.finish(pictures[t]);
}

}  // namespace

HGLOBAL runOperation(const OperationDescriptor &op, HGLOBAL image, HGLOBAL second, int32_t mode,
                     const OperationArguments &arguments, const CmiAttribute *attrs, int32_t count,
                     int32_t *status) {
    if (op.kernel == nullptr || !argumentsAccepted(op, mode, arguments, attrs, count)) return refused(status);
    ProcessCall call(image, attrs, count, status);
    if (!call.begin()) return nullptr;
    switch (op.family) {
    case OperationFamily::point: return pointDriver(call, op, mode, arguments);
    case OperationFamily::colour: return colourDriver(call, op, mode, arguments);
    case OperationFamily::pair: return pairDriver(call, second, op, arguments);
    case OperationFamily::neighbourhood:
        if (neighbourhoodRowsPossible(call, op, mode, arguments)) return neighbourhoodRows(call, op, arguments);
        setEnvAttr(call.env(), EnvAttr::boundaryCondition, kBoundaryCondition);
        return wholeOrRegion(call, op, arguments);
    case OperationFamily::distortion:
        setEnvAttr(call.env(), EnvAttr::interpolation, warpInterpolation(attrs, count));
        return wholeOrRegion(call, op, arguments);
    default: return call.failed(kRefusedArgument);
    }
}

HGLOBAL runExport(OperationId id, HGLOBAL image, HGLOBAL second, int32_t mode, const OperationArguments &arguments,
                  const CmiAttribute *attrs, int32_t count, int32_t *status) {
    return exportedCall(status, [&](int32_t *st) -> HGLOBAL {
        return runOperation(describe(id), image, second, mode, arguments, attrs, count, st);
    });
}

}  // namespace orvo
