// One descriptor per processing operation, in one table ordered by the
// ordinals of the exports (8 .. 39): the operation's name, its family, the
// colour modes it takes, its typed parameters with the values they accept,
// its kernel, and how the command line offers it.
//
// The exports derive their argument checks from the descriptors (a refused
// argument is status -100 before anything is locked or made), the drivers
// and the geometric and colour mode exports run the kernel with the typed
// arguments, and `orvo process` derives its
// operations, options and help from the same table.  The table is data and
// addresses of kernels only; the command reads it while compiling
// (constexpr), so it links none of the kernels.
#pragma once

#include <cstdint>
#include <span>

#include "orvo/orvocore.h"

namespace orvo {

struct Environment;
struct DataObject;

// The arguments of one call, each under its own name; a kernel reads the
// ones of its operation.
struct OperationArguments {
    int32_t brightness = 0, contrast = 0;         // -100 .. 100
    double gamma = 1.0;                           // the caller's gamma (0: an infinite exponent)
    int32_t red = 0, green = 0, blue = 0;         // -100 .. 100
    int32_t hue = 0, saturation = 0, lightness = 0;
    int32_t size = 0;                             // window radius of median and rank order
    int32_t which = 0;                            // CMI_RANK_LARGEST or CMI_RANK_SMALLEST
    int32_t direction = 0;                        // edges, mirrors, slants, cylinders
    int32_t amount = 0;                           // pinch and spherize
    int32_t target = 0;                           // pair operations: the image taking the result
    double ratio = 0.0;                           // blend
    int32_t calculation = 0;                      // CMI_CALC_*
    int32_t width = 0, height = 0;                // result size of the geometric operations
    int32_t x = 0, y = 0;                         // the rectangle of the constant fill
    int32_t turn = 0;                             // CMI_ROTATE_*
    double angle = 0.0;                           // degrees: rotation and skew
    int32_t sourceX = 0, sourceY = 0, sourceWidth = 0, sourceHeight = 0;  // subsample
    int32_t targetX = 0, targetY = 0, targetWidth = 0, targetHeight = 0;
    int32_t level1 = 0, level2 = 0, level3 = 0;   // fill levels; levels per band of the palettes
    int32_t interpolation = 0, morphology = 0;    // resize and subsample
    int32_t method = 0, threshold = 0;            // bitmap conversion
    int32_t dither = 0, quantization = 0;         // palette conversions
    int32_t mode = 0;                             // the caller's colour mode (CMI_MODE_*): mode conversions
};

// The images a kernel works on: `second` only for the pair operations.  For
// the driven families the destination has the geometry of the source; for
// the geometric operations it is the canvas the export built (see each
// kernel).  The colour mode conversions make their result image themselves
// (its kind depends on the conversion): they ignore `destination` and put
// the new image in `*result`.
struct KernelImages {
    DataObject *source = nullptr;
    DataObject *second = nullptr;
    DataObject *destination = nullptr;
    DataObject **result = nullptr;  // the colour mode conversions only
};
using Kernel = int (*)(Environment *env, const KernelImages &images, const OperationArguments &arguments);

// How an operation is run: the drivers of the first five families run the
// kernel over the picture or its region; the geometric and colour mode
// exports build their own canvases (and parse 1-bit pictures with rows of
// whole bytes) and then run the kernel on them.  The copy (CmiConvert) has
// no kernel: it converts between bitmap kinds without image objects.
enum class OperationFamily : uint8_t { point, colour, neighbourhood, pair, distortion, geometry, mode, copy };

struct NamedValue {
    const char *name;
    int32_t value;
};

enum class ParameterKind : uint8_t {
    range,   // an integer from low to high
    named,   // one of the named values
    extent,  // a result size in pixels (with its partner: both positive, rows within 2^31 bytes)
    real,    // any double
};

struct OperationParameter {
    const char *name;  // the argument's name in the C interface
    ParameterKind kind;
    int32_t OperationArguments::*integer = nullptr;
    double OperationArguments::*real = nullptr;
    int32_t low = 0, high = 0;
    std::span<const NamedValue> values = {};
    // Null, or whether the parameter is checked for a call in `mode`.
    bool (*checkedIn)(int32_t mode, const OperationArguments &arguments) = nullptr;

    constexpr bool accepts(int32_t value) const {
        if (kind == ParameterKind::range) return value >= low && value <= high;
        for (const NamedValue &v : values) {
            if (v.value == value) return true;
        }
        return kind != ParameterKind::named;
    }
};

// How `orvo process` offers an operation: its name, another name, a line
// for the list of operations, the lines of its own options, and the
// command-line options it takes (space-separated long names).
struct OperationCommand {
    const char *name;
    const char *alias;
    const char *summary;
    const char *help;
    const char *options;
};

// Bits of colour modes 0 .. 63 (CMI_MODE_*).
using ModeSet = uint64_t;
constexpr ModeSet modeBit(int32_t mode) { return uint64_t{1} << mode; }

enum class WarpSampling : uint8_t {
    none,
    option,  // "interpolation" of the caller's list: 8 (the default) or 9
};

struct OperationDescriptor {
    const char *name;   // the export's name
    int32_t ordinal;    // the export's ordinal
    OperationFamily family;
    ModeSet modes;      // the modes the caller may name; 0: no mode argument
    std::span<const OperationParameter> parameters;
    Kernel kernel;      // null for the copy only
    WarpSampling sampling = WarpSampling::none;
    std::span<const OperationCommand> commands = {};  // none: not a command of its own

    constexpr bool takesMode(int32_t mode) const { return mode >= 0 && mode < 64 && (modes & modeBit(mode)) != 0; }
};

// The kernels (operations.cpp).
namespace kernels {
// Geometric operations.  The interpolation and morphology of resize and
// subsample come from the arguments; the warps (rotateArbitrary, skew) use
// the environment's "interpolation", which the export sets from the
// caller's list, as the distortion driver does.
//
// resize: the source scaled onto the whole destination.
int resize(Environment *env, const KernelImages &images, const OperationArguments &arguments);
// rotate: the source turned by `turn` (CMI_ROTATE_*) into the destination.
int rotate(Environment *env, const KernelImages &images, const OperationArguments &arguments);
// rotateArbitrary: the source is the picture already placed on a canvas of
// the destination's size; it is turned by `angle` degrees about the middle
// (width / 2, height / 2) of the canvas.
int rotateArbitrary(Environment *env, const KernelImages &images, const OperationArguments &arguments);
// flip: the source mirrored by `direction` (CMI_HORIZONTAL left to right,
// else top to bottom) into the destination.
int flip(Environment *env, const KernelImages &images, const OperationArguments &arguments);
// skew: the source is the picture placed on a canvas of the destination's
// size; it is slanted by `angle` degrees in `direction`.
int skew(Environment *env, const KernelImages &images, const OperationArguments &arguments);
// subsample: the source rectangle (sourceX, ...) of the source onto the
// target rectangle (targetX, ...) of the destination canvas; an exact copy
// when the source, target and result sizes are all equal.
int subsample(Environment *env, const KernelImages &images, const OperationArguments &arguments);
// constant: the source is the filled rectangle (x, y, width, height)
// already clipped to the destination; it is copied onto the destination at
// (x, y), or at 0 where x or y is negative.
int constant(Environment *env, const KernelImages &images, const OperationArguments &arguments);

// Colour mode conversions of the source in the caller's `mode`, with the
// result in *images.result.
int modeRGBColor(Environment *env, const KernelImages &images, const OperationArguments &arguments);
int modeGrayscale(Environment *env, const KernelImages &images, const OperationArguments &arguments);
int modeBitmap(Environment *env, const KernelImages &images, const OperationArguments &arguments);
int modeIndexedColor256(Environment *env, const KernelImages &images, const OperationArguments &arguments);
int modeIndexedColor16(Environment *env, const KernelImages &images, const OperationArguments &arguments);

// The driven operations.
int invert(Environment *env, const KernelImages &images, const OperationArguments &arguments);
int brightnessContrast(Environment *env, const KernelImages &images, const OperationArguments &arguments);
int colourBalance(Environment *env, const KernelImages &images, const OperationArguments &arguments);
int hueSaturation(Environment *env, const KernelImages &images, const OperationArguments &arguments);
int gamma(Environment *env, const KernelImages &images, const OperationArguments &arguments);
int solarize(Environment *env, const KernelImages &images, const OperationArguments &arguments);
int equalize(Environment *env, const KernelImages &images, const OperationArguments &arguments);
int blend(Environment *env, const KernelImages &images, const OperationArguments &arguments);
int calculate(Environment *env, const KernelImages &images, const OperationArguments &arguments);
int blur(Environment *env, const KernelImages &images, const OperationArguments &arguments);
int sharpen(Environment *env, const KernelImages &images, const OperationArguments &arguments);
int median(Environment *env, const KernelImages &images, const OperationArguments &arguments);
int findEdges(Environment *env, const KernelImages &images, const OperationArguments &arguments);
int edgeEnhance(Environment *env, const KernelImages &images, const OperationArguments &arguments);
int edgeDetection(Environment *env, const KernelImages &images, const OperationArguments &arguments);
int pinch(Environment *env, const KernelImages &images, const OperationArguments &arguments);
int spherize(Environment *env, const KernelImages &images, const OperationArguments &arguments);
int rankOrder(Environment *env, const KernelImages &images, const OperationArguments &arguments);
int emboss(Environment *env, const KernelImages &images, const OperationArguments &arguments);
}  // namespace kernels

// The operations, named by the ordinals of their exports.
enum class OperationId : int32_t {
    resize = 8, rotate, rotateArbitrary, flip, skew, subsample, constant,
    modeRGBColor, modeGrayscale, modeBitmap, modeIndexedColor256, modeIndexedColor16,
    invert, brightnessAndContrast, colourBalance, hueSaturation, gammaCorrection, solarize, equalize, convert,
    blend, calculate, blur, sharpen, median, findEdges, edgeEnhance, edgeDetection, pinch, spherize, rankOrder,
    emboss,
};
inline constexpr int32_t kFirstOperationOrdinal = 8;
inline constexpr int32_t kOperationCount = 32;

}  // namespace orvo

#include "core/process/operation_table.h"

namespace orvo {

// The descriptor of an operation.
constexpr const OperationDescriptor &describe(OperationId id) {
    return kOperations[static_cast<int32_t>(id) - kFirstOperationOrdinal];
}

// A result of width x height is possible: both positive, and even at 24
// bits per pixel its rows fit in 2^31 bytes.
bool sizeAccepted(int32_t width, int32_t height);

// Whether a call of `op` with these arguments goes ahead: the mode among
// the operation's modes (when it takes one), every parameter checked in that
// mode within its range or among its named values, extents in pairs, and
// the warps' "interpolation" option of the caller's list 8 or 9 (or none).
bool argumentsAccepted(const OperationDescriptor &op, int32_t mode, const OperationArguments &arguments,
                       const CmiAttribute *attrs, int32_t count);

// The parameter called `name` of `op`, or null.
constexpr const OperationParameter *findParameter(const OperationDescriptor &op, const char *name) {
    for (const OperationParameter &p : op.parameters) {
        const char *a = p.name, *b = name;
        while (*a != '\0' && *a == *b) ++a, ++b;
        if (*a == *b) return &p;
    }
    return nullptr;
}

}  // namespace orvo
