// The geometric exports (ordinals 8 to 14): resize, quarter
// turns, rotation by any angle, mirrors, skew, subsample and the constant
// fill.  Each checks its arguments against its descriptor first (status
// -100, nothing locked), then runs the processing frame through ProcessCall:
// one lock of the input, one environment, image objects, the canvas of the
// result, the descriptor's kernel on them, a new packed bitmap.
//
// Canvases and results that live on caller-side
// buffers ("repository" 9, "applicationAddressSpace") use WorkBuffer
// blocks declared before the ProcessCall, so they outlive the environment
// and every object made on them.
#include <algorithm>

#include "core/api/export_checks.h"
#include "core/api/exported.h"
#include "core/api/process_call.h"
#include "core/data/codes.h"
#include "core/data/samples.h"
#include "core/process/frame.h"
#include "core/process/operations.h"

namespace orvo {
namespace {

// Runs the kernel of operation `id` on `images`.
int runKernel(OperationId id, Environment *env, const KernelImages &images, const OperationArguments &arguments) {
    return describe(id).kernel(env, images, arguments);
}

// A result of width x height over the pixel limit is not made.
bool overLimit(int32_t width, int32_t height, int32_t *status) {
    if (!exceedsPixelLimit(static_cast<uint64_t>(width), static_cast<uint64_t>(height))) return false;
    *status = kPixelLimit;
    return true;
}

// A block of band-sequential samples that objects in "repository" 9 point
// at: a fixed global block, not zeroed unless asked.
class WorkBuffer {
public:
    WorkBuffer() = default;
    WorkBuffer(const WorkBuffer &) = delete;
    WorkBuffer &operator=(const WorkBuffer &) = delete;
    ~WorkBuffer() {
        if (data_ != nullptr) GlobalFree(data_);
    }
    bool allocate(uint64_t size, bool zero) {
        if (size == 0 || size > SIZE_MAX) return false;
        if (data_ != nullptr) GlobalFree(data_);
        data_ = static_cast<uint8_t *>(GlobalAlloc(zero ? GPTR : GMEM_FIXED, static_cast<SIZE_T>(size)));
        size_ = data_ != nullptr ? size : 0;
        return data_ != nullptr;
    }
    uint8_t *data() const { return data_; }
    uint64_t size() const { return size_; }

private:
    uint8_t *data_ = nullptr;
    uint64_t size_ = 0;
};

// Bytes of a band-sequential buffer of `bands` planes of width x height:
// ((width + 7) / 8) x height for bitmaps.
uint64_t planeBufferSize(const DataObject *image, int64_t width, int64_t height) {
    if (image->get32(Attr::dataType) == code::kBoolean) {
        return static_cast<uint64_t>((width + 7) / 8) * static_cast<uint64_t>(height);
    }
    return static_cast<uint64_t>(image->get(Attr::bDimension)) * static_cast<uint64_t>(width) *
           static_cast<uint64_t>(height);
}

// A buffer for a width x height result of `image`'s kind, filled with the
// levels of the options (or the default level) unless `fill` is false.
int filledBuffer(Environment *env, DataObject *image, int64_t width, int64_t height, const int32_t levels[3],
                 bool fill, WorkBuffer *buffer) {
    if (!buffer->allocate(planeBufferSize(image, width, height), !fill)) return fail(env, kSystemError);
    if (fill) fillPlanes(env, buffer->data(), buffer->size(), image, levels);
    return kOk;
}

// An image derived from `like` of width x height on `buffer`, holding the
// buffer's samples.
DataObject *imageOnBuffer(Environment *env, DataObject *like, int64_t width, int64_t height,
                          const WorkBuffer &buffer) {
    const CmiAttribute list[] = {
        {"xDimension", static_cast<intptr_t>(width)},
        {"yDimension", static_cast<intptr_t>(height)},
        {"xMatchPoint", 0},
        {"yMatchPoint", 0},
        {"repository", code::kApplicationAddressSpace},
        {"applicationAddressSpace", reinterpret_cast<intptr_t>(buffer.data())},
        {"size", static_cast<intptr_t>(buffer.size())},
        {"inited", 1},  // last: the dimensions above clear it
    };
    return deriveImage(env, like, list);
}

// The shared steps of CmiRotateArbitrary and CmiSkew: a filled canvas of
// width x height holding the picture with its top-left corner at
// (x, y), and a filled result object of the same size.
struct Canvas {
    WorkBuffer canvasBuffer, resultBuffer;
    DataObject *canvas = nullptr;
    DataObject *result = nullptr;
};

int makeCanvas(ProcessCall &call, DataObject *picture, int32_t width, int32_t height, int64_t x, int64_t y,
               Canvas *c) {
    Environment *env = call.env();
    int32_t levels[3];
    readFillLevels(call.attrs(), call.count(), levels);
    if (int code = filledBuffer(env, picture, width, height, levels, true, &c->canvasBuffer)) return code;
    if (int code = filledBuffer(env, picture, width, height, levels, true, &c->resultBuffer)) return code;
    c->canvas = imageOnBuffer(env, picture, width, height, c->canvasBuffer);
    if (c->canvas == nullptr) return lastError(env);
    if (int code = alignedCopy(env, picture, 0, 0, c->canvas, x, y)) return code;
    c->result = imageOnBuffer(env, picture, width, height, c->resultBuffer);
    return c->result == nullptr ? lastError(env) : kOk;
}

// Masks of the last byte of a bitmap row of width mod 8 pixels: the
// padding bits become 0.
constexpr uint8_t kLastByteMask[8] = {255, 128, 192, 224, 240, 248, 252, 254};

}  // namespace
}  // namespace orvo

using namespace orvo;

extern "C" {

HGLOBAL CmiResize(HGLOBAL image, int32_t width, int32_t height, int32_t interpolation, int32_t morphology,
                  const CmiAttribute *attrs, int32_t count, int32_t *status) {
    return exportedCall(status, [&](int32_t *st) -> HGLOBAL {
        const OperationArguments arguments{
            .width = width, .height = height, .interpolation = interpolation, .morphology = morphology};
        if (!accepted(OperationId::resize, 0, arguments, attrs, count)) return refused(st);
        if (overLimit(width, height, st)) return nullptr;
        ProcessCall call(image, attrs, count, st);
        if (!call.begin()) return nullptr;
        Environment *env = call.env();
        DataObject *picture;
        if (int code = call.parse(&picture)) return call.failed(code);
        const CmiAttribute size[] = {{"xDimension", width}, {"yDimension", height}};
        DataObject *result = deriveImage(env, picture, size);
        if (result == nullptr) return call.failed(lastError(env));
        if (int code = runKernel(OperationId::resize, env, {picture, nullptr, result}, arguments)) {
            return call.failed(code);
        }
        return call.finish(result);
    });
}

HGLOBAL CmiRotate(HGLOBAL image, int32_t width, int32_t height, int32_t angle, const CmiAttribute *attrs,
                  int32_t count, int32_t *status) {
    return exportedCall(status, [&](int32_t *st) -> HGLOBAL {
        const OperationArguments arguments{.width = width, .height = height, .turn = angle};
        if (!accepted(OperationId::rotate, 0, arguments, attrs, count)) return refused(st);
        if (overLimit(width, height, st)) return nullptr;
        WorkBuffer buffer;
        ProcessCall call(image, attrs, count, st);
        if (!call.begin()) return nullptr;
        Environment *env = call.env();
        DataObject *picture;
        if (int code = call.parse(&picture)) return call.failed(code);
        // Every pixel is written when the result has exactly the turned size.
        const bool exact = angle == 2 ? width == call.width() && height == call.height()
                                      : width == call.height() && height == call.width();
        int32_t levels[3];
        readFillLevels(attrs, count, levels);
        if (int code = filledBuffer(env, picture, width, height, levels, !exact, &buffer)) return call.failed(code);
        DataObject *result = imageOnBuffer(env, picture, width, height, buffer);
        if (result == nullptr) return call.failed(lastError(env));
        if (int code = runKernel(OperationId::rotate, env, {picture, nullptr, result}, arguments)) {
            return call.failed(code);
        }
        return call.finish(result);
    });
}

HGLOBAL CmiRotateArbitrary(HGLOBAL image, int32_t width, int32_t height, double angle, const CmiAttribute *attrs,
                           int32_t count, int32_t *status) {
    return exportedCall(status, [&](int32_t *st) -> HGLOBAL {
        const OperationArguments arguments{.width = width, .height = height, .angle = angle};
        if (!accepted(OperationId::rotateArbitrary, 0, arguments, attrs, count)) return refused(st);
        const int32_t kernel = warpInterpolation(attrs, count);
        if (overLimit(width, height, st)) return nullptr;
        Canvas canvas;
        ProcessCall call(image, attrs, count, st);
        if (!call.begin()) return nullptr;
        Environment *env = call.env();
        DataObject *picture;
        if (int code = call.parse(&picture)) return call.failed(code);
        const int64_t x = (static_cast<int64_t>(width) - picture->get(Attr::xDimension)) / 2;
        const int64_t y = (static_cast<int64_t>(height) - picture->get(Attr::yDimension)) / 2;
        if (int code = makeCanvas(call, picture, width, height, x, y, &canvas)) return call.failed(code);
        setEnvAttr(env, EnvAttr::interpolation, kernel);
        if (int code = runKernel(OperationId::rotateArbitrary, env, {canvas.canvas, nullptr, canvas.result},
                                 arguments)) {
            return call.failed(code);
        }
        return call.finish(canvas.result);
    });
}

HGLOBAL CmiFlip(HGLOBAL image, int32_t direction, const CmiAttribute *attrs, int32_t count, int32_t *status) {
    return exportedCall(status, [&](int32_t *st) -> HGLOBAL {
        const OperationArguments arguments{.direction = direction};
        if (!accepted(OperationId::flip, 0, arguments, attrs, count)) return refused(st);
        ProcessCall call(image, attrs, count, st);
        if (!call.begin()) return nullptr;
        Environment *env = call.env();
        DataObject *picture;
        if (int code = call.parse(&picture)) return call.failed(code);
        const Region region = readRegion(attrs, count, call.width(), call.height());
        if (!region.given) {
            DataObject *result = deriveImage(env, picture);
            if (result == nullptr) return call.failed(lastError(env));
            if (int code = runKernel(OperationId::flip, env, {picture, nullptr, result}, arguments)) {
                return call.failed(code);
            }
            return call.finish(result);
        }
        // The rectangle (clipped to the image) mirrored in its place; a
        // rectangle wholly outside leaves the picture as it is.
        if (region.box.width > 0 && region.box.height > 0) {
            DataObject *part;
            if (int code = extractRegion(env, picture, region.box, &part)) return call.failed(code);
            DataObject *mirrored = deriveImage(env, part);
            if (mirrored == nullptr) return call.failed(lastError(env));
            if (int code = runKernel(OperationId::flip, env, {part, nullptr, mirrored}, arguments)) {
                return call.failed(code);
            }
            if (int code = pasteRegion(env, mirrored, picture, region.box.x, region.box.y)) {
                return call.failed(code);
            }
        }
        return call.finish(picture);
    });
}

HGLOBAL CmiSkew(HGLOBAL image, int32_t width, int32_t height, int32_t direction, double angle,
                const CmiAttribute *attrs, int32_t count, int32_t *status) {
    return exportedCall(status, [&](int32_t *st) -> HGLOBAL {
        const OperationArguments arguments{.direction = direction, .width = width, .height = height, .angle = angle};
        if (!accepted(OperationId::skew, 0, arguments, attrs, count)) return refused(st);
        const int32_t kernel = warpInterpolation(attrs, count);
        if (overLimit(width, height, st)) return nullptr;
        Canvas canvas;
        ProcessCall call(image, attrs, count, st);
        if (!call.begin()) return nullptr;
        Environment *env = call.env();
        DataObject *picture;
        if (int code = call.parse(&picture)) return call.failed(code);
        // A positive angle leans the picture to the left from the
        // bottom-right corner of the canvas; otherwise from the top-left.
        int64_t x = 0, y = 0;
        if (angle > 0) {
            x = static_cast<int64_t>(width) - picture->get(Attr::xDimension);
            y = static_cast<int64_t>(height) - picture->get(Attr::yDimension);
        }
        if (int code = makeCanvas(call, picture, width, height, x, y, &canvas)) return call.failed(code);
        setEnvAttr(env, EnvAttr::interpolation, kernel);
        if (int code = runKernel(OperationId::skew, env, {canvas.canvas, nullptr, canvas.result}, arguments)) {
            return call.failed(code);
        }
        return call.finish(canvas.result);
    });
}

HGLOBAL CmiSubsample(HGLOBAL image, int32_t sourceX, int32_t sourceY, int32_t sourceWidth, int32_t sourceHeight,
                     int32_t resultWidth, int32_t resultHeight, int32_t targetX, int32_t targetY, int32_t targetWidth,
                     int32_t targetHeight, int32_t interpolation, int32_t morphology, const CmiAttribute *attrs,
                     int32_t count, int32_t *status) {
    return exportedCall(status, [&](int32_t *st) -> HGLOBAL {
        const OperationArguments arguments{.width = resultWidth,
                                           .height = resultHeight,
                                           .sourceX = sourceX,
                                           .sourceY = sourceY,
                                           .sourceWidth = sourceWidth,
                                           .sourceHeight = sourceHeight,
                                           .targetX = targetX,
                                           .targetY = targetY,
                                           .targetWidth = targetWidth,
                                           .targetHeight = targetHeight,
                                           .interpolation = interpolation,
                                           .morphology = morphology};
        if (!accepted(OperationId::subsample, 0, arguments, attrs, count)) return refused(st);
        if (overLimit(resultWidth, resultHeight, st)) return nullptr;
        WorkBuffer buffer;
        ProcessCall call(image, attrs, count, st);
        if (!call.begin()) return nullptr;
        Environment *env = call.env();
        const bool bitmap = call.bitsPerPixel() == 1;
        // Bitmaps are parsed with rows of whole bytes ("widthByteBoundary"
        // keeps the true width, and the result is generated with it).
        if (bitmap) setEnvAttr(env, EnvAttr::byteBoundary, 256);
        DataObject *picture;
        if (int code = call.parse(&picture)) return call.failed(code);
        const int64_t canvasWidth = bitmap ? (static_cast<int64_t>(resultWidth) + 7) / 8 * 8 : resultWidth;
        const bool fill = targetWidth != resultWidth || targetHeight != resultHeight;
        int32_t levels[3];
        readFillLevels(attrs, count, levels);
        if (int code = filledBuffer(env, picture, resultWidth, resultHeight, levels, fill, &buffer)) {
            return call.failed(code);
        }
        const int64_t rowBytes = (static_cast<int64_t>(resultWidth) + 7) / 8;
        if (bitmap && fill && resultWidth % 8 != 0) {
            for (int64_t r = 0; r < resultHeight; ++r) {
                buffer.data()[r * rowBytes + rowBytes - 1] &= kLastByteMask[resultWidth % 8];
            }
        }
        const CmiAttribute list[] = {
            {"xDimension", static_cast<intptr_t>(canvasWidth)},
            {"yDimension", resultHeight},
            {"xMatchPoint", 0},
            {"yMatchPoint", 0},
            {"widthByteBoundary", bitmap ? resultWidth : 0},
            {"repository", code::kApplicationAddressSpace},
            {"applicationAddressSpace", reinterpret_cast<intptr_t>(buffer.data())},
            {"size", static_cast<intptr_t>(buffer.size())},
            {"inited", 1},
        };
        DataObject *canvas = deriveImage(env, picture, list);
        if (canvas == nullptr) return call.failed(lastError(env));
        if (int code = runKernel(OperationId::subsample, env, {picture, nullptr, canvas}, arguments)) {
            return call.failed(code);
        }
        return call.finish(canvas);
    });
}

HGLOBAL CmiConstant(HGLOBAL image, int32_t x, int32_t y, int32_t width, int32_t height, int32_t level,
                    int32_t level2, int32_t level3, const CmiAttribute *attrs, int32_t count, int32_t *status) {
    return exportedCall(status, [&](int32_t *st) -> HGLOBAL {
        const OperationArguments arguments{
            .width = width, .height = height, .x = x, .y = y, .level1 = level, .level2 = level2, .level3 = level3};
        if (!accepted(OperationId::constant, 0, arguments, attrs, count)) return refused(st);
        WorkBuffer buffer;
        ProcessCall call(image, attrs, count, st);
        if (!call.begin()) return nullptr;
        Environment *env = call.env();
        if (call.bitsPerPixel() == 1) setEnvAttr(env, EnvAttr::byteBoundary, 256);
        DataObject *picture;
        if (int code = call.parse(&picture)) return call.failed(code);
        // The rectangle clipped to the picture; nothing to fill outside it.
        const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
        const int64_t x1 = std::min<int64_t>(static_cast<int64_t>(x) + width, call.width());
        const int64_t y1 = std::min<int64_t>(static_cast<int64_t>(y) + height, call.height());
        if (x0 < x1 && y0 < y1) {
            const int32_t levels[3] = {level, level2, level3};
            if (int code = filledBuffer(env, picture, x1 - x0, y1 - y0, levels, true, &buffer)) {
                return call.failed(code);
            }
            DataObject *rectangle = imageOnBuffer(env, picture, x1 - x0, y1 - y0, buffer);
            if (rectangle == nullptr) return call.failed(lastError(env));
            if (int code = runKernel(OperationId::constant, env, {rectangle, nullptr, picture}, arguments)) {
                return call.failed(code);
            }
        }
        return call.finish(picture);
    });
}

}  // extern "C"
