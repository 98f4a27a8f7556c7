// The table of the processing operations (included by operations.h, which
// declares its types).  One row per export, ordered by ordinal; each row
// names its parameters (the checks of the export), its kernel and its
// commands.
#pragma once

#include <climits>
#include <iterator>

namespace orvo {
namespace operation_table {

using A = OperationArguments;
using K = ParameterKind;

// Builds a range-kind parameter over an int32_t field; low and high are the bounds that accepts
// checks, and the double-field slot stays null.
constexpr OperationParameter ranged(const char *name, int32_t A::*field, int32_t low, int32_t high) {
    return {name, K::range, field, nullptr, low, high};
}
// Gives the widest bounds an int32_t allows, so the field is still read and checked as an integer
// without narrowing its values.
constexpr OperationParameter anyInteger(const char *name, int32_t A::*field) {
    return ranged(name, field, INT32_MIN, INT32_MAX);
}
// The value list gives the names and codes the field may take; checkedIn, when set, decides per
// mode and arguments whether argumentsAccepted checks this parameter at all, and a false result
// skips it. The numeric bounds stay zero because they are not used for this kind.
constexpr OperationParameter named(const char *name, int32_t A::*field, std::span<const NamedValue> values,
                                   bool (*checkedIn)(int32_t, const A &) = nullptr) {
    return {name, K::named, field, nullptr, 0, 0, values, checkedIn};
}
// argumentsAccepted checks extents in pairs through sizeAccepted, taking the row right after this
// one as the height, so every width extent in a list must be followed directly by its height
// extent.
constexpr OperationParameter extent(const char *name, int32_t A::*field) { return {name, K::extent, field}; }
// Sets only the double field and leaves the integer field null; argumentsAccepted never
// range-checks reals, so any value, including 0 or a negative one, reaches the kernel.
constexpr OperationParameter real(const char *name, double A::*field) {
    return {name, K::real, nullptr, field};
}

// Each NamedValue pairs the spelled constant with its value; the order here has no bearing on
// checking.
inline constexpr NamedValue kEdgeDirections[] = {{"CMI_EDGES_HORIZONTAL", CMI_EDGES_HORIZONTAL},
                                                 {"CMI_EDGES_VERTICAL", CMI_EDGES_VERTICAL}};
inline constexpr NamedValue kRanks[] = {{"CMI_RANK_LARGEST", CMI_RANK_LARGEST},
                                        {"CMI_RANK_SMALLEST", CMI_RANK_SMALLEST}};
inline constexpr NamedValue kDirections[] = {{"CMI_HORIZONTAL", CMI_HORIZONTAL}, {"CMI_VERTICAL", CMI_VERTICAL}};
// Adds a "sphere" entry with value 0 beside the two directions; the spherize help calls this
// choice "both".
inline constexpr NamedValue kSphereDirections[] = {
    {"sphere", 0}, {"CMI_HORIZONTAL", CMI_HORIZONTAL}, {"CMI_VERTICAL", CMI_VERTICAL}};
// All twelve calculations the calculate command lists; the kernel maps the chosen one through
// calculationCode.
inline constexpr NamedValue kCalculations[] = {
    {"CMI_CALC_ADD", CMI_CALC_ADD},   {"CMI_CALC_SUBTRACT", CMI_CALC_SUBTRACT},
    {"CMI_CALC_MULTIPLY", CMI_CALC_MULTIPLY}, {"CMI_CALC_DIVIDE", CMI_CALC_DIVIDE},
    {"CMI_CALC_DARKER", CMI_CALC_DARKER}, {"CMI_CALC_LIGHTER", CMI_CALC_LIGHTER},
    {"CMI_CALC_DIFFERENCE", CMI_CALC_DIFFERENCE}, {"CMI_CALC_AND", CMI_CALC_AND},
    {"CMI_CALC_OR", CMI_CALC_OR},     {"CMI_CALC_NAND", CMI_CALC_NAND},
    {"CMI_CALC_NOR", CMI_CALC_NOR},   {"CMI_CALC_XOR", CMI_CALC_XOR}};
// The interpolation names that kResize and kSubsample accept.
inline constexpr NamedValue kInterpolations[] = {
    {"CMI_INTERPOLATION_NEAREST", CMI_INTERPOLATION_NEAREST},
    {"CMI_INTERPOLATION_BILINEAR", CMI_INTERPOLATION_BILINEAR},
    {"CMI_INTERPOLATION_BSPLINE", CMI_INTERPOLATION_BSPLINE},
    {"CMI_INTERPOLATION_CUBIC", CMI_INTERPOLATION_CUBIC}};
// Morphology choices, which the resize and subsample help describe as applying to bitmaps.
inline constexpr NamedValue kMorphologies[] = {{"CMI_MORPHOLOGY_NONE", CMI_MORPHOLOGY_NONE},
                                               {"CMI_MORPHOLOGY_KEEP_SET", CMI_MORPHOLOGY_KEEP_SET},
                                               {"CMI_MORPHOLOGY_KEEP_CLEAR", CMI_MORPHOLOGY_KEEP_CLEAR}};
// Only the three quarter turns are listed, so the rotate kernel can send every value other than 90
// and 180 to the clockwise quarter turn.
inline constexpr NamedValue kTurns[] = {
    {"CMI_ROTATE_90", CMI_ROTATE_90}, {"CMI_ROTATE_180", CMI_ROTATE_180}, {"CMI_ROTATE_270", CMI_ROTATE_270}};
// Methods for conversion to a bitmap; the threshold parameter is checked only when
// CMI_METHOD_THRESHOLD is chosen.
inline constexpr NamedValue kMethods[] = {{"CMI_METHOD_THRESHOLD", CMI_METHOD_THRESHOLD},
                                          {"CMI_METHOD_ERROR_DIFFUSION", CMI_METHOD_ERROR_DIFFUSION},
                                          {"CMI_METHOD_PATTERN", CMI_METHOD_PATTERN}};
// The dither list reuses the error-diffusion and pattern method codes next to CMI_DITHER_NONE, so
// the dither field and the bitmap method field share those values.
inline constexpr NamedValue kDithers[] = {{"CMI_DITHER_NONE", CMI_DITHER_NONE},
                                          {"CMI_METHOD_ERROR_DIFFUSION", CMI_METHOD_ERROR_DIFFUSION},
                                          {"CMI_METHOD_PATTERN", CMI_METHOD_PATTERN}};
// Median cut is listed and passes the argument check, although the indexed help says the library
// refuses it.
inline constexpr NamedValue kQuantizations[] = {{"CMI_QUANTIZE_POPULARITY", CMI_QUANTIZE_POPULARITY},
                                                {"CMI_QUANTIZE_UNIFORM", CMI_QUANTIZE_UNIFORM},
                                                {"CMI_QUANTIZE_MEDIAN_CUT", CMI_QUANTIZE_MEDIAN_CUT}};

// Modes.
constexpr ModeSet kBitmap = modeBit(CMI_MODE_BITMAP), k16 = modeBit(CMI_MODE_16_COLOURS),
                  k256 = modeBit(CMI_MODE_256_COLOURS), kGray = modeBit(CMI_MODE_GRAYSCALE),
                  kRGB = modeBit(CMI_MODE_RGB), kInvertedGray = modeBit(CMI_MODE_INVERTED_GRAY);
// Leaves out kInvertedGray, which only the CmiModeGrayscale row accepts.
constexpr ModeSet kAllModes = kBitmap | k16 | k256 | kGray | kRGB;
constexpr ModeSet kLevelModes = k16 | k256 | kGray | kRGB;  // brightness, gamma, solarize
constexpr ModeSet kColourModes = k16 | k256 | kRGB;        // colour balance, hue and saturation
// Grey or full colour only; every neighbourhood and pair row uses this set.
constexpr ModeSet kGreyOrColour = kGray | kRGB;            // neighbourhoods and pairs

// The threshold is checked only for the threshold method; with diffusion or pattern, any threshold
// value is let through.
constexpr bool whenThreshold(int32_t, const A &a) { return a.method == CMI_METHOD_THRESHOLD; }
// Dither and quantization for the 256-colour conversion are checked only when the source is full
// colour.
constexpr bool whenFullColour(int32_t mode, const A &) { return mode == CMI_MODE_RGB; }
// For the 16-colour conversion, dither and quantization are checked for every source mode except
// bitmap.
constexpr bool whenNotBitmap(int32_t mode, const A &) { return mode != CMI_MODE_BITMAP; }

// Width and height sit next to each other so that the extent pairing in argumentsAccepted reads
// them as one size.
inline constexpr OperationParameter kResize[] = {
    extent("width", &A::width), extent("height", &A::height),
    named("interpolation", &A::interpolation, kInterpolations), named("morphology", &A::morphology, kMorphologies)};
// The angle is a named choice of quarter turns, unlike kRotateArbitrary, where it is a free real.
inline constexpr OperationParameter kRotate[] = {extent("width", &A::width), extent("height", &A::height),
                                                 named("angle", &A::turn, kTurns)};
// The width and height pair is also what the kernel halves to get the centre of the turn.
inline constexpr OperationParameter kRotateArbitrary[] = {extent("width", &A::width), extent("height", &A::height),
                                                          real("angle", &A::angle)};
inline constexpr OperationParameter kFlip[] = {named("direction", &A::direction, kDirections)};
// Direction picks which axis the skew kernel slants, and the angle becomes its slant coefficient.
inline constexpr OperationParameter kSkew[] = {extent("width", &A::width), extent("height", &A::height),
                                               named("direction", &A::direction, kDirections),
                                               real("angle", &A::angle)};
// Three extent pairs in a fixed order: source, result canvas and target. Each width is followed by
// its height, and the origins are any integers, so negative offsets pass this check.
inline constexpr OperationParameter kSubsample[] = {
    anyInteger("sourceX", &A::sourceX), anyInteger("sourceY", &A::sourceY),
    extent("sourceWidth", &A::sourceWidth), extent("sourceHeight", &A::sourceHeight),
    extent("resultWidth", &A::width), extent("resultHeight", &A::height),
    anyInteger("targetX", &A::targetX), anyInteger("targetY", &A::targetY),
    extent("targetWidth", &A::targetWidth), extent("targetHeight", &A::targetHeight),
    named("interpolation", &A::interpolation, kInterpolations), named("morphology", &A::morphology, kMorphologies)};
// The origin may be any integer; the kernel clamps negative x and y to 0.
inline constexpr OperationParameter kConstant[] = {
    anyInteger("x", &A::x), anyInteger("y", &A::y), extent("width", &A::width), extent("height", &A::height),
    anyInteger("level", &A::level1), anyInteger("level2", &A::level2), anyInteger("level3", &A::level3)};
// Written out in full because ranged() has no checkedIn slot: the threshold is bounded to 0 to 255
// and is checked only under whenThreshold.
inline constexpr OperationParameter kModeBitmap[] = {
    named("method", &A::method, kMethods),
    {"threshold", K::range, &A::threshold, nullptr, 0, 255, {}, whenThreshold}};
// The three levels are any integers at this level of checking; only dither and quantization depend
// on the source mode.
inline constexpr OperationParameter kIndexed256[] = {
    named("dither", &A::dither, kDithers, whenFullColour),
    named("quantization", &A::quantization, kQuantizations, whenFullColour),
    anyInteger("level1", &A::level1), anyInteger("level2", &A::level2), anyInteger("level3", &A::level3)};
// Same fields as kIndexed256, but dither and quantization are checked for every mode except bitmap
// rather than only full colour.
inline constexpr OperationParameter kIndexed16[] = {
    named("dither", &A::dither, kDithers, whenNotBitmap),
    named("quantization", &A::quantization, kQuantizations, whenNotBitmap),
    anyInteger("level1", &A::level1), anyInteger("level2", &A::level2), anyInteger("level3", &A::level3)};
// Both are percentages; the kernel scales them by 0.01 to -1 to 1.
inline constexpr OperationParameter kBrightnessContrast[] = {ranged("brightness", &A::brightness, -100, 100),
                                                             ranged("contrast", &A::contrast, -100, 100)};
// Each band's shift is kept within -100 to 100 and passed to the operator unscaled.
inline constexpr OperationParameter kColourBalance[] = {
    ranged("red", &A::red, -100, 100), ranged("green", &A::green, -100, 100), ranged("blue", &A::blue, -100, 100)};
// Hue is in degrees, -180 to 180; saturation and lightness are percentages.
inline constexpr OperationParameter kHueSaturation[] = {ranged("hue", &A::hue, -180, 180),
                                                        ranged("saturation", &A::saturation, -100, 100),
                                                        ranged("lightness", &A::lightness, -100, 100)};
// Not range-checked; the gamma kernel turns 0 into an infinite exponent.
inline constexpr OperationParameter kGamma[] = {real("gamma", &A::gamma)};
// The ratio is a real, so nothing here limits it to the 0 to 1 the blend help gives.
inline constexpr OperationParameter kBlend[] = {anyInteger("target", &A::target), real("ratio", &A::ratio)};
// Target is any integer; only the operation name is limited to kCalculations.
inline constexpr OperationParameter kCalculate[] = {anyInteger("target", &A::target),
                                                    named("operation", &A::calculation, kCalculations)};
// The command calls this value the radius; 1 to 7 gives windows of 3 to 15 pixels square.
inline constexpr OperationParameter kMedian[] = {ranged("size", &A::size, 1, 7)};
// Uses the CMI_EDGES_ direction codes, not the CMI_HORIZONTAL pair used by flip and skew.
inline constexpr OperationParameter kEdgeDetection[] = {named("direction", &A::direction, kEdgeDirections)};
// Signed strength, passed to the pinch operator unscaled.
inline constexpr OperationParameter kPinch[] = {ranged("amount", &A::amount, -100, 100)};
// Direction first, so "sphere" (0) or one cylinder axis; amount is checked the same way as for
// pinch.
inline constexpr OperationParameter kSpherize[] = {named("direction", &A::direction, kSphereDirections),
                                                   ranged("amount", &A::amount, -100, 100)};
// which chooses largest or smallest; the kernel turns it and size into a rank within the window.
inline constexpr OperationParameter kRankOrder[] = {named("which", &A::which, kRanks), ranged("size", &A::size, 1, 7)};

// ---------------------------------------------------------------- commands

#define ORVO_REGION_HELP "  --region X,Y,W,H      process only this rectangle (default: the whole image)\n"

// Each command row holds the command word, an optional second word (nullptr here), a one-line
// summary, the option help and a space-separated list of option names without dashes. The help
// lines are indented two spaces and padded to one column.
inline constexpr OperationCommand kResizeCommand[] = {
    {"resize", nullptr, "scale the image to a new size",
     "  --size WxH            the new size in pixels\n"
     "  --scale P[%][xQ[%]]   or the new size as a percentage of the old one\n"
     "  --interpolation K     nearest, bilinear, bspline or cubic (default: nearest\n"
     "                        for palette images and bitmaps, else bilinear)\n"
     "  --morphology M        for bitmaps: none, keep-set or keep-clear (thin lines\n"
     "                        of set or clear pixels survive a reduction)\n",
     "size scale interpolation morphology"}};
// Attached to CmiRotate, although its help also describes resampled angles other than quarter
// turns.
inline constexpr OperationCommand kRotateCommand[] = {
    {"rotate", nullptr, "turn the image by any angle (counter-clockwise)",
     "  --angle DEGREES       counter-clockwise (default 90); 90, 180 and 270 are exact\n"
     "                        quarter turns, other angles are resampled\n"
     "  --size WxH            the result canvas (default: just large enough)\n"
     "  --interpolation K     nearest or bilinear, for angles other than quarter turns\n"
     "                        (default: nearest for palette images, else bilinear)\n"
     "  --fill L[,L2,L3]      level of the uncovered canvas, one per band or one for\n"
     "                        all (default: the lightest palette entry, or white)\n",
     "angle size interpolation fill"}};
// ORVO_REGION_HELP is joined to the preceding help text by string-literal concatenation, so its
// line has the same indentation and column.
inline constexpr OperationCommand kFlipCommand[] = {
    {"flip", nullptr, "mirror the image left to right or top to bottom",
     "  --direction D         horizontal (left-right, the default) or vertical\n"
     "                        (top-bottom)\n" ORVO_REGION_HELP,
     "direction region"}};
// The -90 to 90 limit appears only in the help; the angle parameter itself is a real and is never
// range-checked.
inline constexpr OperationCommand kSkewCommand[] = {
    {"skew", nullptr, "slant the image horizontally or vertically",
     "  --angle DEGREES       the slant, between -90 and 90 (required)\n"
     "  --direction D         horizontal (default) or vertical\n"
     "  --size WxH            the result canvas (default: just large enough)\n"
     "  --interpolation K     nearest or bilinear\n"
     "  --fill L[,L2,L3]      level of the uncovered canvas\n",
     "angle direction size interpolation fill"}};
// One export serves two commands: subsample with all its options, and crop, which exposes only
// --region.
inline constexpr OperationCommand kSubsampleCommands[] = {
    {"subsample", nullptr, "scale a rectangle of the image into a rectangle of a new canvas",
     "  --region X,Y,W,H      the source rectangle (default: the whole image)\n"
     "  --size WxH            the canvas (default: the size of the source rectangle)\n"
     "  --place X,Y,W,H       where in the canvas the rectangle goes (default: all of it)\n"
     "  --interpolation K     nearest, bilinear, bspline or cubic (default as for\n"
     "                        resize)\n"
     "  --morphology M        for bitmaps: none, keep-set or keep-clear\n"
     "  --fill L[,L2,L3]      level of the canvas around the placed rectangle\n",
     "region size place interpolation morphology fill"},
    {"crop", nullptr, "cut a rectangle out of the image",
     "  --region X,Y,W,H      the rectangle to keep (required; cut to the image)\n", "region"}};
// The second string, "constant", is set on only four command rows: this one, gray, colour-balance
// and edge-detect.
inline constexpr OperationCommand kConstantCommand[] = {
    {"fill", "constant", "fill a rectangle with a constant level",
     "  --region X,Y,W,H      the rectangle (default: the whole image)\n"
     "  --fill L[,L2,L3]      the level, one per band or one for all (palette images:\n"
     "                        an index; default: the lightest palette entry, or white)\n",
     "region fill"}};
// Empty help and an empty option list: the conversion takes no options.
inline constexpr OperationCommand kRGBCommand[] = {
    {"rgb", nullptr, "convert a palette, grey or bitmap image to full colour", "", ""}};
// Also has empty help and options; its second word is "grey".
inline constexpr OperationCommand kGrayCommand[] = {{"gray", "grey", "convert to 256 grey levels", "", ""}};
// The threshold option applies only with --method threshold, which matches the whenThreshold check
// on the parameter.
inline constexpr OperationCommand kBitmapCommand[] = {
    {"bitmap", nullptr, "convert to a two-colour bitmap",
     "  --method M            threshold, diffusion (error diffusion, the default) or\n"
     "                        pattern (ordered dither)\n"
     "  --threshold N         0 to 255, for --method threshold (default 127)\n",
     "method threshold"}};
// The --levels defaults appear only in this text; the table itself sets no defaults.
inline constexpr OperationCommand kIndexed256Command[] = {
    {"indexed256", nullptr, "convert a full-colour image to 256 palette colours",
     "  --dither D            none, diffusion (the default) or pattern\n"
     "  --quantization Q      popularity (the default) or uniform; median-cut is\n"
     "                        refused by the library (status 12)\n"
     "  --levels R,G,B        levels per band, each 2 or more (default 8,8,4)\n",
     "dither quantization levels"}};
// Same options as indexed256, with different default levels.
inline constexpr OperationCommand kIndexed16Command[] = {
    {"indexed16", nullptr, "convert to 16 palette colours",
     "  --dither D            none, diffusion (the default) or pattern\n"
     "  --quantization Q      popularity (the default) or uniform; median-cut is\n"
     "                        refused by the library (status 12)\n"
     "  --levels R,G,B        levels per band, each 2 or more (default 2,4,2)\n",
     "dither quantization levels"}};
// Region is its only option.
inline constexpr OperationCommand kInvertCommand[] = {
    {"invert", nullptr, "invert the colours", ORVO_REGION_HELP, "region"}};
// Matches kBrightnessContrast: both options are limited to -100 to 100.
inline constexpr OperationCommand kBrightnessContrastCommand[] = {
    {"brightness-contrast", nullptr, "change brightness and contrast",
     "  --brightness N        -100 to 100 (default 0)\n"
     "  --contrast N          -100 to 100 (default 0)\n" ORVO_REGION_HELP,
     "brightness contrast region"}};
// Also answers to "color-balance"; the three band options share one help line.
inline constexpr OperationCommand kColourBalanceCommand[] = {
    {"colour-balance", "color-balance", "shift the red, green and blue levels",
     "  --red N, --green N, --blue N   -100 to 100 each (default 0)\n" ORVO_REGION_HELP, "red green blue region"}};
// The option ranges here match kHueSaturation.
inline constexpr OperationCommand kHueSaturationCommand[] = {
    {"hue-saturation", nullptr, "change hue, saturation and lightness",
     "  --hue N               -180 to 180 degrees (default 0)\n"
     "  --saturation N        -100 to 100 (default 0)\n"
     "  --lightness N         -100 to 100 (default 0)\n" ORVO_REGION_HELP,
     "hue saturation lightness region"}};
// The help asks for a positive gamma, but the parameter is a real and is not checked for sign.
inline constexpr OperationCommand kGammaCommand[] = {
    {"gamma", nullptr, "gamma correction",
     "  --gamma G             the gamma, a positive number (default 1)\n" ORVO_REGION_HELP, "gamma region"}};
// No options besides the region.
inline constexpr OperationCommand kSolarizeCommand[] = {
    {"solarize", nullptr, "solarize (invert the light half of the levels)", ORVO_REGION_HELP, "region"}};
// Its row accepts only grey or full-colour images (kGreyOrColour).
inline constexpr OperationCommand kEqualizeCommand[] = {
    {"equalize", nullptr, "equalize the histogram of a grey or full-colour image", ORVO_REGION_HELP, "region"}};
// The --with, --region2 and --target options refer to the second image, which the pair kernels
// read as images.second.
inline constexpr OperationCommand kBlendCommand[] = {
    {"blend", nullptr, "mix two images: ratio x IN + (1 - ratio) x the --with image",
     "  --with FILE           the second image (required)\n"
     "  --with-page N         its image, from 1 (default 1)\n"
     "  --ratio R             weight of IN, 0 to 1 (default 0.5)\n"
     "  --region X,Y,W,H      the rectangle of IN (default: all of it)\n"
     "  --region2 X,Y,W,H     the rectangle of the second image (default: all of it)\n"
     "  --target T            first (IN, the default) or second: the image that takes\n"
     "                        the result at its rectangle's origin\n",
     "with with-page ratio region region2 target"}};
// Both --with and --operation are marked required in the help.
inline constexpr OperationCommand kCalculateCommand[] = {
    {"calculate", nullptr, "combine two images sample by sample",
     "  --with FILE           the second image (required)\n"
     "  --with-page N         its image, from 1 (default 1)\n"
     "  --operation OP        add, subtract, multiply, divide, darker, lighter,\n"
     "                        difference, and, or, nand, nor or xor (required)\n"
     "  --region X,Y,W,H      the rectangle of IN (default: all of it)\n"
     "  --region2 X,Y,W,H     the rectangle of the second image (default: all of it)\n"
     "  --target T            first (IN, the default) or second\n",
     "with with-page operation region region2 target"}};
// A 3 x 3 mean; the operator takes no parameters besides the region.
inline constexpr OperationCommand kBlurCommand[] = {{"blur", nullptr, "3 x 3 mean", ORVO_REGION_HELP, "region"}};
// The help states the formula; the kernel passes only the selector.
inline constexpr OperationCommand kSharpenCommand[] = {
    {"sharpen", nullptr, "sharpen (3 x pixel - 2 x the 3 x 3 mean)", ORVO_REGION_HELP, "region"}};
// --radius feeds the size field that kMedian bounds to 1 to 7.
inline constexpr OperationCommand kMedianCommand[] = {
    {"median", nullptr, "median of a square window",
     "  --radius N            1 to 7: a window of 2N + 1 pixels square (default 1)\n" ORVO_REGION_HELP,
     "radius region"}};
// No options besides the region.
inline constexpr OperationCommand kFindEdgesCommand[] = {
    {"find-edges", nullptr, "dark edges on white", ORVO_REGION_HELP, "region"}};
// The help gives the pixel-times-5 formula; the kernel passes no parameters.
inline constexpr OperationCommand kEdgeEnhanceCommand[] = {
    {"edge-enhance", nullptr, "enhance edges (pixel x 5 minus its four neighbours)", ORVO_REGION_HELP, "region"}};
// Also answers to "edge-detection"; the help explains the two directions as row and column
// differences.
inline constexpr OperationCommand kEdgeDetectionCommand[] = {
    {"edge-detect", "edge-detection", "show edges of one direction",
     "  --direction D         horizontal (lower minus upper rows, the default) or\n"
     "                        vertical (left minus right columns)\n" ORVO_REGION_HELP,
     "direction region"}};
// Exposes --interpolation, although kPinch has no interpolation parameter; the row is marked kWarp
// instead.
inline constexpr OperationCommand kPinchCommand[] = {
    {"pinch", nullptr, "pull the picture towards its centre or push it out",
     "  --amount N            -100 to 100: positive pulls in, negative pushes out\n"
     "                        (default 50)\n"
     "  --interpolation K     nearest (the default) or bilinear\n" ORVO_REGION_HELP,
     "amount interpolation region"}};
// "both" in the help is the "sphere" entry (0) of kSphereDirections.
inline constexpr OperationCommand kSpherizeCommand[] = {
    {"spherize", nullptr, "wrap the picture around a sphere or a cylinder",
     "  --amount N            -100 to 100: positive magnifies the middle, negative\n"
     "                        shrinks it (default 50)\n"
     "  --direction D         both (a sphere, the default), horizontal or vertical\n"
     "                        (a cylinder)\n"
     "  --interpolation K     nearest (the default) or bilinear\n" ORVO_REGION_HELP,
     "amount direction interpolation region"}};
// --rank sets the which field; the kernel maps max to the last rank of the window and min to the
// first.
inline constexpr OperationCommand kRankOrderCommand[] = {
    {"rank-order", nullptr, "largest or smallest sample of a square window",
     "  --rank R              max (the default) or min\n"
     "  --radius N            1 to 7: a window of 2N + 1 pixels square (default 1)\n" ORVO_REGION_HELP,
     "rank radius region"}};
// No options besides the region.
inline constexpr OperationCommand kEmbossCommand[] = {
    {"emboss", nullptr, "emboss (upper-left minus lower-right neighbour, on grey)", ORVO_REGION_HELP, "region"}};

#undef ORVO_REGION_HELP

using F = OperationFamily;
// Rows marked kWarp pass argumentsAccepted only when warpInterpolation finds a nonzero
// interpolation in the call's attributes.
constexpr WarpSampling kWarp = WarpSampling::option, kNoWarp = WarpSampling::none;

// Each row gives the export name, its ordinal, family, accepted mode set (0 means no mode check),
// parameters, kernel, sampling and commands. The ordinals run from 8, so the assertions below hold
// only if kFirstOperationOrdinal is 8 and kOperationCount is 32. CmiRotateArbitrary has no command
// list, and CmiConvert has neither a kernel nor commands.
inline constexpr OperationDescriptor kRows[] = {
    // clang-format off
    {"CmiResize", 8, F::geometry, 0, kResize, kernels::resize, kNoWarp, kResizeCommand},
    {"CmiRotate", 9, F::geometry, 0, kRotate, kernels::rotate, kNoWarp, kRotateCommand},
    {"CmiRotateArbitrary", 10, F::geometry, 0, kRotateArbitrary, kernels::rotateArbitrary, kWarp},
    {"CmiFlip", 11, F::geometry, 0, kFlip, kernels::flip, kNoWarp, kFlipCommand},
    {"CmiSkew", 12, F::geometry, 0, kSkew, kernels::skew, kWarp, kSkewCommand},
    {"CmiSubsample", 13, F::geometry, 0, kSubsample, kernels::subsample, kNoWarp, kSubsampleCommands},
    {"CmiConstant", 14, F::geometry, 0, kConstant, kernels::constant, kNoWarp, kConstantCommand},
    {"CmiModeRGBColor", 15, F::mode, kBitmap | k16 | k256 | kGray, {}, kernels::modeRGBColor, kNoWarp, kRGBCommand},
    {"CmiModeGrayscale", 16, F::mode, kBitmap | k16 | k256 | kRGB | kInvertedGray, {}, kernels::modeGrayscale, kNoWarp, kGrayCommand},
    {"CmiModeBitmap", 17, F::mode, k16 | k256 | kGray | kRGB, kModeBitmap, kernels::modeBitmap, kNoWarp, kBitmapCommand},
    {"CmiModeIndexedColor256", 18, F::mode, kBitmap | k16 | kRGB, kIndexed256, kernels::modeIndexedColor256, kNoWarp, kIndexed256Command},
    {"CmiModeIndexedColor16", 19, F::mode, kBitmap | k256 | kGray | kRGB, kIndexed16, kernels::modeIndexedColor16, kNoWarp, kIndexed16Command},
    {"CmiInvert", 20, F::point, kAllModes, {}, kernels::invert, kNoWarp, kInvertCommand},
    {"CmiBrightnessAndContrast", 21, F::point, kLevelModes, kBrightnessContrast, kernels::brightnessContrast, kNoWarp, kBrightnessContrastCommand},
    {"CmiColourBalance", 22, F::colour, kColourModes, kColourBalance, kernels::colourBalance, kNoWarp, kColourBalanceCommand},
    {"CmiHueSaturation", 23, F::colour, kColourModes, kHueSaturation, kernels::hueSaturation, kNoWarp, kHueSaturationCommand},
    {"CmiGammaCorrection", 24, F::point, kLevelModes, kGamma, kernels::gamma, kNoWarp, kGammaCommand},
    {"CmiSolarize", 25, F::point, kLevelModes, {}, kernels::solarize, kNoWarp, kSolarizeCommand},
    {"CmiEqualize", 26, F::neighbourhood, kGreyOrColour, {}, kernels::equalize, kNoWarp, kEqualizeCommand},
    {"CmiConvert", 27, F::copy, 0, {}, nullptr},
    {"CmiBlend", 28, F::pair, kGreyOrColour, kBlend, kernels::blend, kNoWarp, kBlendCommand},
    {"CmiCalculate", 29, F::pair, kGreyOrColour, kCalculate, kernels::calculate, kNoWarp, kCalculateCommand},
    {"CmiBlur", 30, F::neighbourhood, kGreyOrColour, {}, kernels::blur, kNoWarp, kBlurCommand},
    {"CmiSharpen", 31, F::neighbourhood, kGreyOrColour, {}, kernels::sharpen, kNoWarp, kSharpenCommand},
    {"CmiMedian", 32, F::neighbourhood, kGreyOrColour, kMedian, kernels::median, kNoWarp, kMedianCommand},
    {"CmiFindEdges", 33, F::neighbourhood, kGreyOrColour, {}, kernels::findEdges, kNoWarp, kFindEdgesCommand},
    {"CmiEdgeEnhance", 34, F::neighbourhood, kGreyOrColour, {}, kernels::edgeEnhance, kNoWarp, kEdgeEnhanceCommand},
    {"CmiEdgeDetection", 35, F::neighbourhood, kGreyOrColour, kEdgeDetection, kernels::edgeDetection, kNoWarp, kEdgeDetectionCommand},
    {"CmiPinch", 36, F::distortion, 0, kPinch, kernels::pinch, kWarp, kPinchCommand},
    {"CmiSpherize", 37, F::distortion, 0, kSpherize, kernels::spherize, kWarp, kSpherizeCommand},
    {"CmiRankOrder", 38, F::neighbourhood, kGreyOrColour, kRankOrder, kernels::rankOrder, kNoWarp, kRankOrderCommand},
    {"CmiEmboss", 39, F::neighbourhood, kGreyOrColour, {}, kernels::emboss, kNoWarp, kEmbossCommand},
    // clang-format on
};

}  // namespace operation_table

// A reference to the array rather than a pointer, so std::size still sees its bound of 32 rows.
inline constexpr const auto &kOperations = operation_table::kRows;

// Adding or removing a row without changing kOperationCount stops the build here.
static_assert(std::size(kOperations) == kOperationCount);
// Runs at compile time inside the static_assert: row i must carry kFirstOperationOrdinal + i, so
// index 5 must be CmiSubsample with 13. A row inserted out of place, or a skipped ordinal, fails
// the build.
constexpr bool ordinalsInOrder() {
    for (int32_t i = 0; i < kOperationCount; ++i) {
        if (kOperations[i].ordinal != kFirstOperationOrdinal + i) return false;
    }
    return true;
}
static_assert(ordinalsInOrder(), "one row per export, in the order of the ordinals");

}  // namespace orvo
