// The kernels of the operations and the argument checks derived from the
// descriptors.  Each kernel turns the call's typed arguments into what its
// operator takes (once per call) and runs the operator over whole rows.
#include "core/process/operations.h"

#include <algorithm>
#include <cmath>

#include "core/data/codes.h"
#include "core/process/arithmetic.h"
#include "core/process/colourmode.h"
#include "core/process/distort.h"
#include "core/process/filters.h"
#include "core/process/frame.h"
#include "core/process/geometry.h"
#include "core/process/point.h"

namespace orvo {

// The row size is worked out at 24 bits a pixel and rounded up to a multiple of 4 bytes, and the
// total must be at most 2^31; 64-bit arithmetic keeps width * 24 from overflowing. Example: width
// 1000 gives (24000+31)/32*4 = 3000 bytes, so height 715827 (2,147,481,000 bytes) passes and
// height 715828 fails.
bool sizeAccepted(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return false;
    const uint64_t row = (static_cast<uint64_t>(width) * 24 + 31) / 32 * 4;
    return row * static_cast<uint64_t>(height) <= (uint64_t{1} << 31);
}

// Checks the mode first (skipped when the row's mode set is 0), then walks the parameters in table
// order, then applies the warp rule. The first failure returns false; a parameter whose checkedIn
// returns false is skipped entirely.
bool argumentsAccepted(const OperationDescriptor &op, int32_t mode, const OperationArguments &arguments,
                       const CmiAttribute *attrs, int32_t count) {
    if (op.modes != 0 && !op.takesMode(mode)) return false;
    const std::span<const OperationParameter> parameters = op.parameters;
    for (size_t i = 0; i < parameters.size(); ++i) {
        const OperationParameter &p = parameters[i];
        if (p.checkedIn != nullptr && !p.checkedIn(mode, arguments)) continue;
        if (p.kind == ParameterKind::extent) {
            // Extents come in pairs, width before height.
            if (i + 1 >= parameters.size()) return false;
            // Reads the next row as the height without checking its kind, so the table order is
            // the only guarantee that it is one.
            if (!sizeAccepted(arguments.*p.integer, arguments.*parameters[i + 1].integer)) return false;
            // Steps past the height so that it is not checked again on its own.
            ++i;
        } else if (p.kind != ParameterKind::real && !p.accepts(arguments.*p.integer)) {
            return false;
        }
    }
    // Non-warp rows are accepted at this point; rows marked option also need
    // warpInterpolation(attrs, count) to return nonzero.
    return op.sampling != WarpSampling::option || warpInterpolation(attrs, count) != 0;
}

namespace kernels {

// ---------------------------------------------------------------- geometry

namespace {

// Converts degrees to radians, for example 90 × kDegree ≈ 1.5708.
constexpr double kDegree = 0.017453292519943292;  // π / 180

// The codes are written into the environment, where the following resizeImage call reads them;
// they stay set after the kernel returns.
void setResampling(Environment *env, const OperationArguments &arguments) {
    setEnvAttr(env, EnvAttr::interpolation, interpolationCode(arguments.interpolation));
    setEnvAttr(env, EnvAttr::morphologicalOperation, morphologyCode(arguments.morphology));
}

}  // namespace

int resize(Environment *env, const KernelImages &images, const OperationArguments &arguments) {
    setResampling(env, arguments);
    // Passing null for both boxes leaves the choice of areas to resizeImage.
    return resizeImage(env, images.source, images.destination, nullptr, nullptr);
}

int rotate(Environment *env, const KernelImages &images, const OperationArguments &arguments) {
    // CMI_ROTATE_90 maps to a counter-clockwise quarter and 180 to a half turn; any other value,
    // which the kTurns check limits to 270, maps to a clockwise quarter.
    const int32_t turn = arguments.turn == CMI_ROTATE_90    ? kQuarterCounterClockwise
                         : arguments.turn == CMI_ROTATE_180 ? kHalfTurn
                                                            : kQuarterClockwise;
    return rotateQuarter(env, images.source, images.destination, turn);
}

int rotateArbitrary(Environment *env, const KernelImages &images, const OperationArguments &arguments) {
    // The centre uses integer halves, so a width of 101 gives 50; the angle is converted from
    // degrees to radians.
    return rotateAbout(env, images.source, images.destination, arguments.width / 2, arguments.height / 2,
                       arguments.angle * kDegree);
}

int flip(Environment *env, const KernelImages &images, const OperationArguments &arguments) {
    // Any direction other than horizontal mirrors top to bottom; both mirrors go through
    // rotateQuarter.
    const int32_t mirror = arguments.direction == CMI_HORIZONTAL ? kMirrorLeftRight : kMirrorTopBottom;
    return rotateQuarter(env, images.source, images.destination, mirror);
}

int skew(Environment *env, const KernelImages &images, const OperationArguments &arguments) {
    // The slant k is tan(angle), taken as the cotangent of the angle's
    // complement (90° - angle, or -90° - angle below 0).  Result pixel
    // (x, y) samples the canvas at (x + k y, y) horizontally, at
    // (x, y + k x) vertically.
    const double angle = arguments.angle;
    const double theta = (angle >= 0 ? 90.0 - angle : -90.0 - angle) * kDegree;
    // Example: angle 45 gives theta 45° and k = 1; angle -30 gives theta -60° and k = 0.5 / -0.866
    // ≈ -0.577, which is tan(-30°).
    const double k = std::cos(theta) / std::sin(theta);
    // Read with the comment above, index 1 weights x and index 2 weights y; every other
    // coefficient stays 0.
    double xRow[16] = {}, yRow[16] = {};
    xRow[1] = 1.0;
    yRow[2] = 1.0;
    if (arguments.direction == CMI_HORIZONTAL) xRow[2] = k;
    else yRow[1] = k;
    return warpAffine(env, images.source, images.destination, xRow, yRow);
}

int subsample(Environment *env, const KernelImages &images, const OperationArguments &a) {
    // When the source box, the target box and the canvas are all the same size, no scaling is
    // needed, so the rectangle is copied between the two origins.
    if (a.sourceWidth == a.targetWidth && a.targetWidth == a.width && a.sourceHeight == a.targetHeight &&
        a.targetHeight == a.height) {
        return alignedCopy(env, images.source, a.sourceX, a.sourceY, images.destination, a.targetX, a.targetY);
    }
    // Interpolation and morphology are set only on the resampling path, which maps the from box
    // onto the to box.
    setResampling(env, a);
    const Box from{a.sourceX, a.sourceY, a.sourceWidth, a.sourceHeight};
    const Box to{a.targetX, a.targetY, a.targetWidth, a.targetHeight};
    return resizeImage(env, images.source, images.destination, &from, &to);
}

int constant(Environment *env, const KernelImages &images, const OperationArguments &arguments) {
    // Copies the source to the destination at (x, y), with negative coordinates clamped to 0, so a
    // rectangle starting at (-5, 3) is placed at (0, 3).
    return alignedCopy(env, images.source, 0, 0, images.destination, std::max<int64_t>(arguments.x, 0),
                       std::max<int64_t>(arguments.y, 0));
}

// ---------------------------------------------------------------- colour modes

namespace {

// The 8-bit values inverted into one band without palette.
int invertedGrey(Environment *env, DataObject *source, DataObject **result) {
    // Only nonnegative-integer data is accepted; the storage precision is not checked here.
    if (source->get32(Attr::dataType) != code::kNonnegativeInteger) return fail(env, kMismatchDataType);
    const CmiAttribute list[] = {{"lut", 0}, {"bDimension", 1}};
    // A null result is reported as the environment's last error, or kSystemError if there is none.
    DataObject *grey = deriveImage(env, source, list);
    if (grey == nullptr) return lastErrorOr(env, kSystemError);
    if (int code = invertImage(env, source, grey)) return code;
    *result = grey;
    return kOk;
}

int indexed(Environment *env, const KernelImages &images, const OperationArguments &arguments, int32_t target) {
    // The three levels are copied in band order into the Levels struct that convertToIndexed
    // takes; target selects 256 or 16 colours.
    Levels levels;
    levels.level[0] = arguments.level1;
    levels.level[1] = arguments.level2;
    levels.level[2] = arguments.level3;
    return convertToIndexed(env, images.source, target, arguments.dither, arguments.quantization, levels,
                            images.result);
}

}  // namespace

int modeRGBColor(Environment *env, const KernelImages &images, const OperationArguments &) {
    return convertToFullColour(env, images.source, images.result);
}

int modeGrayscale(Environment *env, const KernelImages &images, const OperationArguments &arguments) {
    // Inverted grey bypasses the full-colour step and goes straight to an inverted one-band copy.
    if (arguments.mode == kModeInvertedGray) return invertedGrey(env, images.source, images.result);
    DataObject *rgb = images.source;
    // Every source mode except RGB is first converted to full colour, and rgb is then replaced by
    // that image before the grey conversion.
    if (arguments.mode != kModeRGB) {
        if (int code = convertToFullColour(env, images.source, &rgb)) return code;
    }
    return convertToGrey(env, rgb, images.result);
}

int modeBitmap(Environment *env, const KernelImages &images, const OperationArguments &arguments) {
    DataObject *grey = images.source;
    // Palette images go through full colour first. Every mode except grey is then converted to
    // grey, so RGB goes straight to grey and grey sources are used as they are.
    if (arguments.mode == kMode16 || arguments.mode == kMode256) {
        if (int code = convertToFullColour(env, images.source, &grey)) return code;
    }
    if (arguments.mode != kModeGray) {
        if (int code = convertToGrey(env, grey, &grey)) return code;
    }
    // Rows widened to whole bytes, "byteBoundary" 256: the bitmap is written
    // at its real width.
    return convertToBitmap(env, grey, arguments.method, arguments.threshold, images.result);
}

int modeIndexedColor256(Environment *env, const KernelImages &images, const OperationArguments &arguments) {
    return indexed(env, images, arguments, kMode256);
}

int modeIndexedColor16(Environment *env, const KernelImages &images, const OperationArguments &arguments) {
    return indexed(env, images, arguments, kMode16);
}

// ---------------------------------------------------------------- driven

int invert(Environment *env, const KernelImages &images, const OperationArguments &) {
    return invertImage(env, images.source, images.destination);
}

int brightnessContrast(Environment *env, const KernelImages &images, const OperationArguments &arguments) {
    // Percentages become fractions, so brightness 50 becomes 0.5.
    return orvo::brightnessContrast(env, images.source, images.destination, arguments.brightness * 0.01,
                                    arguments.contrast * 0.01);
}

int colourBalance(Environment *env, const KernelImages &images, const OperationArguments &arguments) {
    return orvo::colourBalance(env, images.source, images.destination, arguments.red, arguments.green,
                               arguments.blue);
}

int hueSaturation(Environment *env, const KernelImages &images, const OperationArguments &arguments) {
    return orvo::hueSaturation(env, images.source, images.destination, arguments.hue, arguments.saturation,
                               arguments.lightness);
}

int gamma(Environment *env, const KernelImages &images, const OperationArguments &arguments) {
    // Gamma 0 gives an infinite exponent, which the table handles.
    const double exponent = arguments.gamma != 0.0 ? 1.0 / arguments.gamma : HUGE_VAL;
    return gammaTable(env, images.source, images.destination, exponent);
}

int solarize(Environment *env, const KernelImages &images, const OperationArguments &) {
    return orvo::solarize(env, images.source, images.destination);
}

int equalize(Environment *env, const KernelImages &images, const OperationArguments &) {
    return orvo::equalize(env, images.source, images.destination);
}

int blend(Environment *env, const KernelImages &images, const OperationArguments &arguments) {
    return blendImages(env, images.source, images.second, images.destination, arguments.ratio);
}

int calculate(Environment *env, const KernelImages &images, const OperationArguments &arguments) {
    // The named operation is mapped to the operator's code through calculationCode.
    return calculateImages(env, images.source, images.second, images.destination,
                           calculationCode(arguments.calculation));
}

namespace {

// The selector chooses the neighbourhood operator; parameter fields not named at the call site
// keep their default values.
int filter(Environment *env, int32_t selector, const NeighbourhoodParameters &parameters,
           const KernelImages &images) {
    return runFilterOperation(env, selector, parameters, images.source, images.destination);
}

}  // namespace

int blur(Environment *env, const KernelImages &images, const OperationArguments &) {
    return filter(env, kOpBlur, {}, images);
}

int sharpen(Environment *env, const KernelImages &images, const OperationArguments &) {
    return filter(env, kOpSharpen, {}, images);
}

int median(Environment *env, const KernelImages &images, const OperationArguments &arguments) {
    // Only size is set; the other neighbourhood fields keep their defaults.
    return filter(env, kOpMedian, {.size = arguments.size}, images);
}

int findEdges(Environment *env, const KernelImages &images, const OperationArguments &) {
    return filter(env, kOpFindEdges, {}, images);
}

int edgeEnhance(Environment *env, const KernelImages &images, const OperationArguments &) {
    return filter(env, kOpEdgeEnhance, {}, images);
}

int edgeDetection(Environment *env, const KernelImages &images, const OperationArguments &arguments) {
    return filter(env, kOpEdgeDetection, {.direction = arguments.direction}, images);
}

int rankOrder(Environment *env, const KernelImages &images, const OperationArguments &arguments) {
    // The largest of a (2 size + 1)² window is its last rank, the smallest its first.
    const int32_t side = 2 * arguments.size + 1;
    // Size 1 gives side 3 and rank 9 for the largest; size 7 gives side 15 and rank 225.
    const int32_t rank = arguments.which == CMI_RANK_LARGEST ? side * side : 1;
    return filter(env, kOpRankOrder, {.rank = rank, .size = arguments.size}, images);
}

int emboss(Environment *env, const KernelImages &images, const OperationArguments &) {
    return filter(env, kOpEmboss, {}, images);
}

int pinch(Environment *env, const KernelImages &images, const OperationArguments &arguments) {
    // The amount reaches the operator unscaled, as the -100 to 100 value that kPinch checks.
    return pinchImage(env, images.source, images.destination, arguments.amount);
}

int spherize(Environment *env, const KernelImages &images, const OperationArguments &arguments) {
    // Direction 0 asks for a sphere; the two direction constants ask for a cylinder along that
    // axis.
    return spherizeImage(env, images.source, images.destination, arguments.direction, arguments.amount);
}

}  // namespace kernels
}  // namespace orvo
