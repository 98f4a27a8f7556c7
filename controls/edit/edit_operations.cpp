// The editing methods of the image edit control: each checks its arguments
// (1001, 1002), then the image's colour (1011), then calls one ORVOCORE
// processing function on the working image and lets the result replace it
// (the previous image becoming the undo image).  A failure at any step
// leaves the working image, the undo image and the stored size as they
// were.
//
// Every operation works on the whole image: the region attributes name the
// full size, whatever the band covers.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "controls/common/error_codes.h"
#include "controls/edit/code_tables.h"
#include "controls/edit/dib_block.h"
#include "controls/edit/edit_control.h"

namespace orvo::edit {
namespace {

using controls::zplErrInvalidColorDepth;
using controls::zplErrInvalidParam;
using controls::zplErrInvalidRectValue;
using controls::zplErrSystemNotFound;

// Inclusive at both ends: inRange(359, 1, 359) is true and inRange(0, 1, 359) is false. The
// int16_t arguments widen to int32_t without loss.
bool inRange(int32_t v, int32_t low, int32_t high) { return v >= low && v <= high; }

// "sourceHeight", "sourceWidth", "sourceXPoint", "sourceYPoint": the whole image.
struct Region {
    // The four attributes always go to the core with a count of 4, so every operation that uses
    // Region covers the full width x height from the origin.
    CmiAttribute list[4];
    Region(int32_t width, int32_t height)
        : list{{"sourceHeight", height}, {"sourceWidth", width}, {"sourceXPoint", 0}, {"sourceYPoint", 0}} {}
};

// The constant levels of uncovered areas: red, green, blue of `colour`
// (0x00BBGGRR) for RGB images, none for the others.
struct Fill {
    CmiAttribute list[3];
    int32_t count = 0;
    // All three levels are always computed; `count` alone decides whether they reach the core. For
    // example, colour 0x00336699 gives red 0x99, green 0x66 and blue 0x33.
    Fill(int16_t imageColour, uint32_t colour)
        : list{{"constantLevel", static_cast<intptr_t>(colour & 0xFF)},
               {"constantLevel2", static_cast<intptr_t>((colour >> 8) & 0xFF)},
               {"constantLevel3", static_cast<intptr_t>((colour >> 16) & 0xFF)}},
          count(imageColour == kColourRgb ? 3 : 0) {}
    // For non-RGB images this passes a null pointer with count 0, so the core gets no constant
    // levels at all.
    const CmiAttribute *data() const { return count > 0 ? list : nullptr; }
};

// The rectangle (left, top)-(left + width, top + height) normalised; false
// unless it is non-empty and lies inside width x height.
bool insideImage(int32_t left, int32_t top, int32_t width, int32_t height, int32_t imageWidth, int32_t imageHeight,
                 int32_t out[4]) {
    // The sums are taken in 64 bits so left + width cannot overflow int32_t. A negative width or
    // height puts the far edge before the start, and the min/max below swap the two edges.
    const int64_t x2 = static_cast<int64_t>(left) + width, y2 = static_cast<int64_t>(top) + height;
    // For example, left 50 with width -20 gives x2 30, so l is 30 and r is 50.
    const int64_t l = std::min<int64_t>(left, x2), r = std::max<int64_t>(left, x2);
    const int64_t t = std::min<int64_t>(top, y2), b = std::max<int64_t>(top, y2);
    // For a 100x80 image, left 90 with width 20 gives r 110 > 100 and is refused. Width 0 is
    // refused because r equals l.
    if (!(l >= 0 && l < imageWidth && r > 0 && r <= imageWidth && t >= 0 && t < imageHeight && b > 0 &&
          b <= imageHeight && r > l && b > t))
        return false;
    // The output is left, top, width, height. Both extents are positive, and they fit in int32_t
    // because they are bounded by the image size.
    out[0] = static_cast<int32_t>(l), out[1] = static_cast<int32_t>(t);
    out[2] = static_cast<int32_t>(r - l), out[3] = static_cast<int32_t>(b - t);
    return true;
}

// Converts the integer angle arguments for std::cos, std::sin and std::tan.
double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

}  // namespace

// --- shared steps ------------------------------------------------------------------

bool CZPLIImgEditCtrl::editReady() {
    // The image is checked before the binding, so without an image the error is UnsetMediaData
    // even when ORVOCORE cannot be loaded.
    if (working_ == nullptr) return fail(controls::zplErrUnsetMediaData);
    // core() records its own error on failure, so nothing is set here.
    return core();
}

// Gives -1 when the working colour has no core mode; ORVO_COLOUR_RULE reports that as an invalid
// colour depth.
int32_t CZPLIImgEditCtrl::editMode() { return coreColourMode(workingColour()); }

// A null result means the core failed: its status is mapped through coreError and the images stay
// untouched. On success, the old working image becomes the undo image and the error is cleared.
bool CZPLIImgEditCtrl::finishEdit(HGLOBAL result, int32_t status, int16_t colour) {
    if (result == nullptr) return fail(coreError(status));
    replaceAfterEdit(result, colour);
    return succeed();
}

// Stops a call through an unresolved binding entry and reports SystemNotFound instead. Because it
// returns from the enclosing method, it can only be used in methods that return bool.
#define ORVO_NEED(function)                                                       \
    do {                                                                          \
        if (core_.function == nullptr) return fail(zplErrSystemNotFound);         \
    } while (false)

// --- geometry ------------------------------------------------------------------------

bool CZPLIImgEditCtrl::Resize(int32_t width, int32_t height) {
    // Cleared first so no earlier call's code lingers. Every exit below either sets a new code
    // through fail or clears it again through succeed.
    lastError_ = 0;
    // Sizes are checked before the image, so a bad size wins over a missing image.
    if (width <= 0 || height <= 0) return fail(zplErrInvalidParam);
    if (!editReady()) return false;
    int32_t status = 0;
    HGLOBAL result = nullptr;
    const int32_t interpolation = coreInterpolation(interpolation_), morphology = coreMorphology(morphology_);
    // With aspectRatio_ set, CmiSubsample scales the whole image into the sub-rectangle (x, y, w,
    // h) of a width x height output. Otherwise CmiResize stretches it to exactly that size.
    if (aspectRatio_) {
        ORVO_NEED(CmiSubsample);
        // The picture keeps its proportions inside the new size; the rest is
        // filled (RGB) or left to the core.
        const int64_t W = width_, H = height_;
        // Compares width/W with height/H by cross-multiplying, which avoids division; 64 bits
        // avoid overflow.
        const int64_t across = static_cast<int64_t>(width) * H, down = static_cast<int64_t>(height) * W;
        int32_t x = 0, y = 0, w = width, h = height;
        // Example: a 200x400 image resized to 300x300 gives across 120000 and down 60000, so w is
        // 200*300/400 = 150. Example: a 400x200 image gives across < down, so h is 150. When
        // across equals down, neither branch runs and the picture fills the output.
        if (across > down) {
            w = static_cast<int32_t>(W * height / H);
            // horzPos_ 5 right-aligns and 1 centres: (300 - 150) / 2 = 75 in the example above.
            // Any other value left-aligns.
            x = horzPos_ == 5 ? width - w : horzPos_ == 1 ? (width - w) / 2 : 0;
        } else if (across < down) {
            h = static_cast<int32_t>(H * width / W);
            // vertPos_ 3 places the picture at the bottom and 1 centres it; any other value puts
            // it at the top.
            y = vertPos_ == 3 ? height - h : vertPos_ == 1 ? (height - h) / 2 : 0;
        }
        // Uses fillingColor_ as stored, without the TranslateColor step the other geometry methods
        // apply.
        const Fill fill(workingColour(), fillingColor_);
        result = core_.CmiSubsample(working_, 0, 0, width_, height_, width, height, x, y, w, h, interpolation,
                                    morphology, fill.data(), fill.count, &status);
    } else {
        ORVO_NEED(CmiResize);
        // No fill levels are passed, since the stretched image covers the whole output.
        result = core_.CmiResize(working_, width, height, interpolation, morphology, nullptr, 0, &status);
    }
    // Geometry does not change the colour, so colour_ carries over.
    return finishEdit(result, status, colour_);
}

bool CZPLIImgEditCtrl::RotateArbitrary(int16_t angle) {
    lastError_ = 0;
    // 0, 360 and negative angles are refused.
    if (!inRange(angle, 1, 359)) return fail(zplErrInvalidParam);
    // Right angles are handed to Rotate with codes 90→1, 180→2 and 270→3. Rotate repeats its own
    // checks.
    if (angle == 90 || angle == 180 || angle == 270) return Rotate(static_cast<int16_t>(angle / 90));
    if (!editReady()) return false;
    ORVO_NEED(CmiRotateArbitrary);
    // Taking absolute values keeps the bounding box correct in every quadrant.
    const double c = std::fabs(std::cos(radians(angle))), s = std::fabs(std::sin(radians(angle)));
    // This is the rotated image's bounding box, truncated. For 100x50 at 30°, c≈0.866 and s=0.5,
    // so w = 86.6 + 25 → 111 and h = 43.3 + 50 → 93.
    const auto w = static_cast<int32_t>(width_ * c + height_ * s), h = static_cast<int32_t>(height_ * c + width_ * s);
    // TranslateColor turns the OLE colour property into a plain 0x00BBGGRR value before Fill
    // splits it.
    const Fill fill(workingColour(), ole::TranslateColor(fillingColor_));
    int32_t status = 0;
    HGLOBAL result = core_.CmiRotateArbitrary(working_, w, h, static_cast<double>(angle), fill.data(), fill.count, &status);
    return finishEdit(result, status, colour_);
}

bool CZPLIImgEditCtrl::Rotate(int16_t angle) {
    lastError_ = 0;
    if (!inRange(angle, 1, 3)) return fail(zplErrInvalidParam);
    if (!editReady()) return false;
    ORVO_NEED(CmiRotate);
    // Codes 1 and 3 are quarter turns and swap the dimensions: 640x480 becomes 480x640. Code 2
    // keeps the dimensions.
    const bool quarter = angle != 2;
    const Fill fill(workingColour(), ole::TranslateColor(fillingColor_));
    int32_t status = 0;
    HGLOBAL result = core_.CmiRotate(working_, quarter ? height_ : width_, quarter ? width_ : height_, angle,
                                     fill.data(), fill.count, &status);
    return finishEdit(result, status, colour_);
}

bool CZPLIImgEditCtrl::Flip(int16_t direction) {
    lastError_ = 0;
    if (!inRange(direction, 1, 3)) return fail(zplErrInvalidParam);
    if (!editReady()) return false;
    ORVO_NEED(CmiFlip);
    // Direction 1 (both) has no flip code: the core refuses code 0.
    const int32_t code = direction == 2 ? 48 : direction == 3 ? 49 : 0;
    const Region region(width_, height_);
    int32_t status = 0;
    HGLOBAL result = core_.CmiFlip(working_, code, region.list, 4, &status);
    return finishEdit(result, status, colour_);
}

bool CZPLIImgEditCtrl::DistortSkew(int16_t axis, int16_t angle) {
    lastError_ = 0;
    // The axis must be 2 or 3, and the angle must lie within ±60 degrees.
    if (!inRange(angle, -60, 60) || (axis != 2 && axis != 3)) return fail(zplErrInvalidParam);
    if (!editReady()) return false;
    ORVO_NEED(CmiSkew);
    // Using the absolute tangent makes a negative angle grow the image as much as a positive one.
    const double slope = std::fabs(std::tan(radians(angle)));
    // Axis 2 widens the image by slope*height; axis 3 heightens it by slope*width. Example:
    // 200x100 on axis 2 at 45° gives slope 1 and an output of 300x100.
    const int32_t w = axis == 2 ? static_cast<int32_t>(width_ + slope * height_) : width_;
    const int32_t h = axis == 3 ? static_cast<int32_t>(height_ + slope * width_) : height_;
    const Fill fill(workingColour(), ole::TranslateColor(fillingColor_));
    int32_t status = 0;
    // The axis becomes core code 48 or 49, and the signed angle is passed as is.
    HGLOBAL result = core_.CmiSkew(working_, w, h, axis == 2 ? 48 : 49, static_cast<double>(angle), fill.data(),
                                   fill.count, &status);
    return finishEdit(result, status, colour_);
}

bool CZPLIImgEditCtrl::DistortPinch(int16_t ratio) {
    lastError_ = 0;
    if (!inRange(ratio, -100, 100)) return fail(zplErrInvalidParam);
    if (!editReady()) return false;
    ORVO_NEED(CmiPinch);
    const Region region(width_, height_);
    int32_t status = 0;
    // The ratio reaches the core unchanged, within -100..100.
    HGLOBAL result = core_.CmiPinch(working_, ratio, region.list, 4, &status);
    return finishEdit(result, status, colour_);
}

bool CZPLIImgEditCtrl::DistortSphere(int16_t direction, int16_t ratio) {
    lastError_ = 0;
    if (!inRange(ratio, -100, 100) || !inRange(direction, 1, 3)) return fail(zplErrInvalidParam);
    if (!editReady()) return false;
    ORVO_NEED(CmiSpherize);
    const Region region(width_, height_);
    int32_t status = 0;
    // The direction maps as in Flip: 2 to 48, 3 to 49 and 1 to 0.
    HGLOBAL result = core_.CmiSpherize(working_, direction == 2 ? 48 : direction == 3 ? 49 : 0, ratio, region.list,
                                       4, &status);
    return finishEdit(result, status, colour_);
}

bool CZPLIImgEditCtrl::ClipRect(int32_t left, int32_t top, int32_t width, int32_t height) {
    lastError_ = 0;
    // The image is checked before the rectangle and the binding, so with no image the error is
    // UnsetMediaData whatever the rectangle.
    if (working_ == nullptr) return fail(controls::zplErrUnsetMediaData);
    int32_t r[4];
    // r is the normalised rectangle: left 10 with width -5 becomes left 5, width 5.
    if (!insideImage(left, top, width, height, width_, height_, r)) return fail(zplErrInvalidRectValue);
    if (!core()) return false;
    ORVO_NEED(CmiSubsample);
    int32_t status = 0;
    // Source r scaled to its own size at the output origin is a pure crop, so no fill is needed.
    HGLOBAL result = core_.CmiSubsample(working_, r[0], r[1], r[2], r[3], r[2], r[3], 0, 0, r[2], r[3],
                                        coreInterpolation(interpolation_), coreMorphology(morphology_), nullptr, 0,
                                        &status);
    return finishEdit(result, status, colour_);
}

bool CZPLIImgEditCtrl::FillRect(int32_t left, int32_t top, int32_t width, int32_t height) {
    lastError_ = 0;
    if (working_ == nullptr) return fail(controls::zplErrUnsetMediaData);
    int32_t r[4];
    if (!insideImage(left, top, width, height, width_, height_, r)) return fail(zplErrInvalidRectValue);
    if (!core()) return false;
    ORVO_NEED(CmiConstant);
    // The same OLE-to-RGB translation as the rotations use.
    const uint32_t colour = ole::TranslateColor(fillingColor_);
    const bool rgb = workingColour() == kColourRgb;
    // Channels are taken from the low byte up (0x00BBGGRR). Non-RGB images get -1 for all three.
    const int32_t red = rgb ? static_cast<int32_t>(colour & 0xFF) : -1;
    const int32_t green = rgb ? static_cast<int32_t>((colour >> 8) & 0xFF) : -1;
    const int32_t blue = rgb ? static_cast<int32_t>((colour >> 16) & 0xFF) : -1;
    int32_t status = 0;
    HGLOBAL result = core_.CmiConstant(working_, r[0], r[1], r[2], r[3], red, green, blue, nullptr, 0, &status);
    return finishEdit(result, status, colour_);
}

// --- colour ------------------------------------------------------------------------------

bool CZPLIImgEditCtrl::ChangeColorDepth(int16_t colorDepth) {
    lastError_ = 0;
    // The target must have a core mode. This is checked before the image, so a bad depth is
    // reported even with no image loaded.
    if (coreColourMode(colorDepth) == -1) return fail(zplErrInvalidParam);
    if (!editReady()) return false;
    int32_t error = 0;
    HGLOBAL result = convertColour(working_, workingColour(), colorDepth, colorReduction_, threshold_, &error);
    // A null result with no code from convertColour falls back to SystemError.
    if (result == nullptr) return fail(error != 0 ? error : controls::zplErrSystemError);
    // The requested depth becomes the stored colour; the other edits pass colour_ through
    // unchanged.
    replaceAfterEdit(result, colorDepth);
    return succeed();
}

// The point operations and filters share one shape: argument checks done by
// the caller, then the colour rule, then the call with the mode and region.
#define ORVO_COLOUR_RULE(allowed)                                     \
    [[maybe_unused]] const int16_t colour = workingColour();          \
    if (editMode() == -1 || !(allowed)) return fail(zplErrInvalidColorDepth); \
    const int32_t mode = editMode();                                  \
    const Region region(width_, height_);                             \
    int32_t status = 0

bool CZPLIImgEditCtrl::Invert() {
    lastError_ = 0;
    if (!editReady()) return false;
    // The macro declares colour, mode, region and status in this scope, and fails with
    // InvalidColorDepth when the mode is -1 or the condition is false. Invert accepts every colour
    // that has a mode.
    ORVO_COLOUR_RULE(true);
    ORVO_NEED(CmiInvert);
    return finishEdit(core_.CmiInvert(working_, mode, region.list, 4, &status), status, colour_);
}

bool CZPLIImgEditCtrl::AdjustBrightness(int16_t brightness, int16_t contrast) {
    lastError_ = 0;
    if (!inRange(brightness, -100, 100) || !inRange(contrast, -100, 100)) return fail(zplErrInvalidParam);
    if (!editReady()) return false;
    // Refuses bilevel images.
    ORVO_COLOUR_RULE(colour != kColourBilevel);
    ORVO_NEED(CmiBrightnessAndContrast);
    return finishEdit(core_.CmiBrightnessAndContrast(working_, mode, brightness, contrast, region.list, 4, &status),
                      status, colour_);
}

bool CZPLIImgEditCtrl::AdjustColorBalance(int16_t red, int16_t green, int16_t blue) {
    lastError_ = 0;
    if (!inRange(red, -100, 100) || !inRange(green, -100, 100) || !inRange(blue, -100, 100))
        return fail(zplErrInvalidParam);
    if (!editReady()) return false;
    // Needs a colour image, so bilevel and grey are refused.
    ORVO_COLOUR_RULE(colour != kColourBilevel && colour != kColourGrey);
    ORVO_NEED(CmiColourBalance);
    return finishEdit(core_.CmiColourBalance(working_, mode, red, green, blue, region.list, 4, &status), status,
                      colour_);
}

bool CZPLIImgEditCtrl::AdjustHue(int16_t hue, int16_t saturation, int16_t lightness) {
    lastError_ = 0;
    // Hue is in degrees within ±180; saturation and lightness are within ±100.
    if (!inRange(hue, -180, 180) || !inRange(saturation, -100, 100) || !inRange(lightness, -100, 100))
        return fail(zplErrInvalidParam);
    if (!editReady()) return false;
    ORVO_COLOUR_RULE(colour != kColourBilevel && colour != kColourGrey);
    ORVO_NEED(CmiHueSaturation);
    return finishEdit(core_.CmiHueSaturation(working_, mode, hue, saturation, lightness, region.list, 4, &status),
                      status, colour_);
}

bool CZPLIImgEditCtrl::AdjustGamma(int16_t gamma) {
    lastError_ = 0;
    if (!inRange(gamma, 1, 1000)) return fail(zplErrInvalidParam);
    if (!editReady()) return false;
    ORVO_COLOUR_RULE(colour != kColourBilevel);
    ORVO_NEED(CmiGammaCorrection);
    // Scaled by 0.01: 100 gives 1.0, 1 gives 0.01 and 1000 gives 10.0.
    return finishEdit(core_.CmiGammaCorrection(working_, mode, gamma * 0.01, region.list, 4, &status), status,
                      colour_);
}

bool CZPLIImgEditCtrl::Solarize() {
    lastError_ = 0;
    if (!editReady()) return false;
    ORVO_COLOUR_RULE(colour != kColourBilevel);
    ORVO_NEED(CmiSolarize);
    return finishEdit(core_.CmiSolarize(working_, mode, region.list, 4, &status), status, colour_);
}

#define ORVO_GREY_OR_RGB_FILTER(method, function)                                              \
    bool CZPLIImgEditCtrl::method() {                                                          \
        lastError_ = 0;                                                                        \
        if (!editReady()) return false;                                                        \
        ORVO_COLOUR_RULE(colour == kColourGrey || colour == kColourRgb);                       \
        ORVO_NEED(function);                                                                   \
        return finishEdit(core_.function(working_, mode, region.list, 4, &status), status, colour_); \
    }
// Each line expands into a complete method definition: clear the error, need an image and the
// binding, accept grey or RGB only, then call the named core function on the whole image.
ORVO_GREY_OR_RGB_FILTER(Equalize, CmiEqualize)
ORVO_GREY_OR_RGB_FILTER(Blur, CmiBlur)
ORVO_GREY_OR_RGB_FILTER(Sharpen, CmiSharpen)
ORVO_GREY_OR_RGB_FILTER(FindEdges, CmiFindEdges)
ORVO_GREY_OR_RGB_FILTER(EnhanceEdges, CmiEdgeEnhance)
ORVO_GREY_OR_RGB_FILTER(Emboss, CmiEmboss)
#undef ORVO_GREY_OR_RGB_FILTER

bool CZPLIImgEditCtrl::Median() {
    lastError_ = 0;
    if (!editReady()) return false;
    ORVO_COLOUR_RULE(colour == kColourGrey || colour == kColourRgb);
    ORVO_NEED(CmiMedian);
    // Same checks as the filters above; the core call carries an extra fixed argument of 1.
    return finishEdit(core_.CmiMedian(working_, mode, 1, region.list, 4, &status), status, colour_);
}

// --- two images ------------------------------------------------------------------------------

bool CZPLIImgEditCtrl::Blend(int16_t ratio, int32_t dstLeft, int32_t dstTop, int32_t dstWidth, int32_t dstHeight,
                             const std::string &srcFileName, int32_t srcLeft, int32_t srcTop) {
    lastError_ = 0;
    // Blend's ratio is checked inside blendOrCalculate, only after the second image is decoded.
    return blendOrCalculate(true, ratio, dstLeft, dstTop, dstWidth, dstHeight, srcFileName, srcLeft, srcTop);
}

bool CZPLIImgEditCtrl::Calculate(int16_t calcOption, int32_t dstLeft, int32_t dstTop, int32_t dstWidth,
                                 int32_t dstHeight, const std::string &srcFileName, int32_t srcLeft, int32_t srcTop) {
    lastError_ = 0;
    // An option that coreCalculation maps to 0 is refused before anything is loaded.
    if (coreCalculation(calcOption) == 0) return fail(zplErrInvalidParam);
    return blendOrCalculate(false, calcOption, dstLeft, dstTop, dstWidth, dstHeight, srcFileName, srcLeft, srcTop);
}

bool CZPLIImgEditCtrl::blendOrCalculate(bool blend, int32_t value, int32_t dstLeft, int32_t dstTop, int32_t dstWidth,
                                        int32_t dstHeight, const std::string &srcFileName, int32_t srcLeft,
                                        int32_t srcTop) {
    if (!editReady()) return false;
    // 1. The second image, page 1, never through the page window.
    Decoded second;
    // Errors from decodeName are returned as its own codes.
    if (const int32_t error = decodeName(srcFileName, false, 1, second); error != 0) return fail(error);
    // Frees whatever block `owned` holds on every return, including each fail below and the
    // success path.
    struct Owned {
        HGLOBAL block;
        ~Owned() {
            if (block != nullptr) GlobalFree(block);
        }
    } owned{second.dib};
    // 2. Grey or RGB work only; the second image takes the working colour.
    const int16_t colour = workingColour();
    // Checked after decoding, so a working image of another colour still costs the decode.
    if (colour != kColourGrey && colour != kColourRgb) return fail(zplErrInvalidColorDepth);
    if (second.colour != colour) {
        int32_t error = 0;
        // The threshold is fixed at 127 here instead of the threshold_ property.
        HGLOBAL converted = convertColour(owned.block, second.colour, colour, colorReduction_, 127, &error);
        if (converted == nullptr) return fail(error != 0 ? error : controls::zplErrSystemError);
        // The decoded block is freed only once the conversion has succeeded; on failure the
        // destructor frees it.
        GlobalFree(owned.block);
        owned.block = converted;
    }
    // 3. The weight.
    if (blend && !inRange(value, 0, 100)) return fail(zplErrInvalidParam);
    // 4. The destination inside the working image; 0 extents take the rest.
    if (dstLeft < 0 || dstTop < 0 || dstWidth < 0 || dstHeight < 0 ||
        static_cast<int64_t>(dstLeft) + dstWidth > width_ || static_cast<int64_t>(dstTop) + dstHeight > height_)
        return fail(zplErrInvalidRectValue);
    // A zero extent in either dimension makes both take the rest. Example: a 640x480 image at
    // (100, 50) gives 540x430.
    if (dstWidth == 0 || dstHeight == 0) {
        dstWidth = width_ - dstLeft;
        dstHeight = height_ - dstTop;
    }
    // 5. The source origin inside the second image; its extent cut there.
    const DibFacts other = dibFacts(owned.block);
    // The origin may equal the second image's width or height, which leaves a zero source extent.
    if (srcLeft < 0 || srcLeft > other.width || srcTop < 0 || srcTop > other.height)
        return fail(zplErrInvalidRectValue);
    // Example: a second image 300 wide with srcLeft 250 and dstWidth 540 gives srcWidth 50.
    const int32_t srcWidth = std::min(dstWidth, other.width - srcLeft);
    const int32_t srcHeight = std::min(dstHeight, other.height - srcTop);
    // 6. The pair region.
    const CmiAttribute pair[8] = {{"sourceHeight", dstHeight},  {"sourceWidth", dstWidth},
                                  {"sourceXPoint", dstLeft},    {"sourceYPoint", dstTop},
                                  {"source2Height", srcHeight}, {"source2Width", srcWidth},
                                  {"source2XPoint", srcLeft},   {"source2YPoint", srcTop}};
    // 7. The call.
    const int32_t mode = coreColourMode(colour);
    int32_t status = 0;
    HGLOBAL result = nullptr;
    if (blend) {
        ORVO_NEED(CmiBlend);
        // The ratio 0..100 becomes a weight of 0.0..1.0, so 40 gives 0.4.
        result = core_.CmiBlend(working_, owned.block, mode, 1, value * 0.01, pair, 8, &status);
    } else {
        ORVO_NEED(CmiCalculate);
        // The option is mapped again and is non-zero, as Calculate checked.
        result = core_.CmiCalculate(working_, owned.block, mode, 1, coreCalculation(value), pair, 8, &status);
    }
    // The result replaces the working image; `owned` still frees the second image afterwards.
    return finishEdit(result, status, colour_);
}

#undef ORVO_COLOUR_RULE
#undef ORVO_NEED

}  // namespace orvo::edit
