// The operations of `orvo process`: the settings of the command line and
// the picture turned into the arguments of each Cmi function.
#include "process_operations.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <string_view>
#include <tuple>
#include <utility>

namespace orvo::cli {

// True for the three modes whose pixels are palette indices or bits (bitmap, 16 and 256 colours).
// defaultInterpolation uses it to avoid blending such values.
bool isPaletteMode(int32_t mode) {
    return mode == CMI_MODE_BITMAP || mode == CMI_MODE_16_COLOURS || mode == CMI_MODE_256_COLOURS;
}

namespace {

// An explicit --interpolation always wins. Only when it is absent does the picture's mode choose
// between nearest and bilinear.
int32_t defaultInterpolation(const Call &call) {
    // Interpolating palette indices or bits would invent colours.
    return call.settings.interpolation.value_or(isPaletteMode(call.picture.mode) ? CMI_INTERPOLATION_NEAREST
                                                                                 : CMI_INTERPOLATION_BILINEAR);
}

// Appends the four source-rectangle attributes only when --region was given. Otherwise the list is
// left as it is, and each Cmi call receives whatever the list holds through data() and count().
void addRegion(Call &call) {
    if (!call.settings.region) return;
    const Rect &r = *call.settings.region;
    call.list.add("sourceXPoint", r.x);
    call.list.add("sourceYPoint", r.y);
    call.list.add("sourceWidth", r.width);
    call.list.add("sourceHeight", r.height);
}

// One level is every band's level.
void fillLevels(const Settings &settings, int32_t levels[3]) {
    const std::vector<int32_t> &fill = settings.fill;
    // Bands past the end of the list get -1, which means unset. For example, fill {5} gives 5,5,5,
    // fill {1,2} gives 1,2,-1, and an empty fill gives -1,-1,-1.
    for (size_t i = 0; i < 3; ++i) levels[i] = i < fill.size() ? fill[i] : fill.size() == 1 ? fill[0] : -1;
}

// Only non-negative levels become attributes, so with fill {1,2} just constantLevel and
// constantLevel2 are added and the third band is left to the library.
void addFill(Call &call) {
    if (call.settings.fill.empty()) return;
    int32_t levels[3];
    fillLevels(call.settings, levels);
    const char *names[] = {"constantLevel", "constantLevel2", "constantLevel3"};
    for (int i = 0; i < 3; ++i)
        if (levels[i] >= 0) call.list.add(names[i], levels[i]);
}

// The warp operations take nearest or bilinear only.
bool warpInterpolation(Call &call, int32_t &interpolation) {
    // Besides returning the choice through the out parameter, this appends it as an
    // "interpolation" attribute. The caller's list therefore carries it into CmiRotateArbitrary or
    // CmiSkew. On rejection the list is untouched and call.error is set.
    interpolation = defaultInterpolation(call);
    if (interpolation != CMI_INTERPOLATION_NEAREST && interpolation != CMI_INTERPOLATION_BILINEAR) {
        call.error = "this operation takes --interpolation nearest or bilinear";
        return false;
    }
    call.list.add("interpolation", interpolation);
    return true;
}

// Rejects sizes below one pixel as well as ones past INT32_MAX. A NaN fails both comparisons and
// is rejected too.
bool fitsInt32(double v) { return v >= 1 && v <= INT32_MAX; }

// Mirrors and slants go one way.
bool oneDirection(Call &call, int32_t &direction) {
    // With no --direction the default is horizontal. Only the value 0 is turned away here.
    direction = call.settings.direction.value_or(CMI_HORIZONTAL);
    if (direction == 0) call.error = "this operation takes --direction horizontal or vertical";
    return direction != 0;
}

HGLOBAL resize(Call &call) {
    const Settings &s = call.settings;
    int32_t width = 0, height = 0;
    // An explicit --size takes priority over --scale, and the picture's own size is not consulted.
    if (s.size) {
        std::tie(width, height) = *s.size;
    } else if (s.scale) {
        // Scale is a percentage per axis, and the result never drops below one pixel. For example,
        // 640 wide at 50 gives 320, and 3 wide at 10 gives round(0.3) = 0, raised to 1.
        const double w = std::max(1.0, std::round(call.picture.width * s.scale->first / 100));
        const double h = std::max(1.0, std::round(call.picture.height * s.scale->second / 100));
        if (!fitsInt32(w) || !fitsInt32(h)) {
            call.error = "the scaled size is too large";
            return nullptr;
        }
        width = static_cast<int32_t>(w);
        height = static_cast<int32_t>(h);
    } else {
        call.error = "give --size WxH or --scale PERCENT";
        return nullptr;
    }
    return CmiResize(call.image, width, height, defaultInterpolation(call), s.morphology, call.list.data(),
                     call.list.count(), call.status);
}

HGLOBAL rotate(Call &call) {
    const Settings &s = call.settings;
    const Picture &p = call.picture;
    // fmod keeps the sign of the angle, so negative turns are brought into [0, 360). For example,
    // -90 becomes 270 and 450 becomes 90.
    double angle = std::fmod(s.angle.value_or(90.0), 360.0);
    if (angle < 0) angle += 360.0;
    // The fill attributes are added before the branch, so both the quarter-turn and the
    // arbitrary-angle calls receive them.
    addFill(call);
    // Only exact multiples match. An angle such as 90.0001 falls through to the arbitrary path
    // with its interpolation check and canvas computation.
    const int32_t quarter = angle == 90    ? CMI_ROTATE_90
                            : angle == 180 ? CMI_ROTATE_180
                            : angle == 270 ? CMI_ROTATE_270
                                           : 0;
    if (quarter != 0) {
        // A half turn keeps the picture's dimensions, while 90 and 270 swap width and height.
        // --size replaces either.
        std::pair<int32_t, int32_t> size =
            quarter == CMI_ROTATE_180 ? std::pair{p.width, p.height} : std::pair{p.height, p.width};
        if (s.size) size = *s.size;
        return CmiRotate(call.image, size.first, size.second, quarter, call.list.data(), call.list.count(),
                         call.status);
    }
    int32_t interpolation;
    // Interpolation is only validated and added for arbitrary angles. Quarter turns ignore
    // --interpolation entirely.
    if (!warpInterpolation(call, interpolation)) return nullptr;
    // The smallest canvas that holds the whole turned picture.
    const double radians = angle * 3.14159265358979323846 / 180.0;
    const double c = std::fabs(std::cos(radians)), sn = std::fabs(std::sin(radians));
    // This is the width and height of the rotated bounding box. The 1e-6 keeps floating-point
    // noise such as 100.0000001 from rounding up an extra pixel. For example, 100x50 at 45 degrees
    // gives ceil(70.71 + 35.36) = 107 for both sides.
    const double w = std::max(1.0, std::ceil(p.width * c + p.height * sn - 1e-6));
    const double h = std::max(1.0, std::ceil(p.width * sn + p.height * c - 1e-6));
    // The size check only matters when the computed canvas will be used. A given --size bypasses
    // it.
    if (!s.size && (!fitsInt32(w) || !fitsInt32(h))) {
        call.error = "the turned canvas is too large; give --size";
        return nullptr;
    }
    const auto size = s.size.value_or(std::pair{static_cast<int32_t>(w), static_cast<int32_t>(h)});
    return CmiRotateArbitrary(call.image, size.first, size.second, angle, call.list.data(), call.list.count(),
                              call.status);
}

HGLOBAL flip(Call &call) {
    int32_t direction;
    if (!oneDirection(call, direction)) return nullptr;
    addRegion(call);
    return CmiFlip(call.image, direction, call.list.data(), call.list.count(), call.status);
}

HGLOBAL skew(Call &call) {
    const Settings &s = call.settings;
    const Picture &p = call.picture;
    // --angle is required and must lie strictly inside (-90, 90). A NaN angle fails the comparison
    // and is rejected as well.
    if (!s.angle || !(*s.angle > -90 && *s.angle < 90)) {
        call.error = "give --angle between -90 and 90 (exclusive)";
        return nullptr;
    }
    int32_t direction;
    if (!oneDirection(call, direction)) return nullptr;
    int32_t interpolation;
    if (!warpInterpolation(call, interpolation)) return nullptr;
    addFill(call);
    // The canvas that holds the slanted picture: the source plus the shift
    // of its far edge.
    const double shift = std::ceil(std::fabs(std::tan(*s.angle * 3.14159265358979323846 / 180.0)) *
                                       (direction == CMI_HORIZONTAL ? p.height : p.width) -
                                   1e-6);
    const double w = direction == CMI_HORIZONTAL ? p.width + shift : p.width;
    const double h = direction == CMI_HORIZONTAL ? p.height : p.height + shift;
    if (!s.size && (!fitsInt32(w) || !fitsInt32(h))) {
        call.error = "the skewed canvas is too large; give --size";
        return nullptr;
    }
    const auto size = s.size.value_or(std::pair{static_cast<int32_t>(w), static_cast<int32_t>(h)});
    return CmiSkew(call.image, size.first, size.second, direction, *s.angle, call.list.data(), call.list.count(),
                   call.status);
}

HGLOBAL subsample(Call &call) {
    const Settings &s = call.settings;
    // Each rectangle defaults from the one before it. The source is the whole picture, the output
    // size is the source's size, and the target is the whole output.
    const Rect source = s.region.value_or(Rect{0, 0, call.picture.width, call.picture.height});
    const auto size = s.size.value_or(std::pair{source.width, source.height});
    const Rect target = s.place.value_or(Rect{0, 0, size.first, size.second});
    addFill(call);
    return CmiSubsample(call.image, source.x, source.y, source.width, source.height, size.first, size.second,
                        target.x, target.y, target.width, target.height, defaultInterpolation(call),
                        s.morphology, call.list.data(), call.list.count(), call.status);
}

HGLOBAL crop(Call &call) {
    // Crop shares the subsample entry point but demands --region. It clips the rectangle to the
    // picture instead of resampling it.
    if (!call.settings.region) {
        call.error = "give --region X,Y,W,H";
        return nullptr;
    }
    // What of the rectangle lies inside the image; nothing of it is an error.
    Rect r = *call.settings.region;
    const Picture &p = call.picture;
    if (r.x >= p.width || r.y >= p.height) {
        call.error = "the region lies outside the " + std::to_string(p.width) + " x " + std::to_string(p.height) +
                     " image";
        return nullptr;
    }
    // Width and height are cut back to what remains inside the picture. The subtraction is done in
    // 64 bits so it cannot overflow. For example, in a 100x80 picture the region 90,70,50,50
    // becomes 90,70,10,10.
    r.width = static_cast<int32_t>(std::min<int64_t>(r.width, int64_t{p.width} - r.x));
    r.height = static_cast<int32_t>(std::min<int64_t>(r.height, int64_t{p.height} - r.y));
    // Source and output sizes match, and nearest sampling with no morphology is requested, so the
    // region is cut out at its own size.
    return CmiSubsample(call.image, r.x, r.y, r.width, r.height, r.width, r.height, 0, 0, r.width, r.height,
                        CMI_INTERPOLATION_NEAREST, CMI_MORPHOLOGY_NONE, call.list.data(), call.list.count(),
                        call.status);
}

HGLOBAL fill(Call &call) {
    // Unlike addFill, the levels go in as arguments rather than attributes, so unset bands reach
    // CmiConstant as -1. With no --region the whole picture is filled.
    const Rect r = call.settings.region.value_or(Rect{0, 0, call.picture.width, call.picture.height});
    int32_t levels[3];
    fillLevels(call.settings, levels);
    return CmiConstant(call.image, r.x, r.y, r.width, r.height, levels[0], levels[1], levels[2], call.list.data(),
                       call.list.count(), call.status);
}

HGLOBAL rgb(Call &call) {
    return CmiModeRGBColor(call.image, call.picture.mode, call.list.data(), call.list.count(), call.status);
}

HGLOBAL gray(Call &call) {
    return CmiModeGrayscale(call.image, call.picture.mode, call.list.data(), call.list.count(), call.status);
}

HGLOBAL bitmap(Call &call) {
    return CmiModeBitmap(call.image, call.picture.mode, call.settings.method, call.settings.threshold,
                         call.list.data(), call.list.count(), call.status);
}

template <bool kSixteen>
HGLOBAL indexed(Call &call) {
    const Settings &s = call.settings;
    // The default levels per band multiply out to the palette size: 2*4*2 = 16 and 8*8*4 = 256.
    const std::vector<int32_t> levels = s.levels.value_or(kSixteen ? std::vector<int32_t>{2, 4, 2}
                                                                   : std::vector<int32_t>{8, 8, 4});
    // Both conversion functions share a signature, so a single call site serves either palette
    // size.
    auto run = kSixteen ? CmiModeIndexedColor16 : CmiModeIndexedColor256;
    return run(call.image, call.picture.mode, s.dither, s.quantization, levels[0], levels[1], levels[2],
               call.list.data(), call.list.count(), call.status);
}

HGLOBAL invert(Call &call) {
    // The plain adjustments below all follow one pattern. They add the optional region and pass
    // the picture's current mode with their own settings.
    addRegion(call);
    return CmiInvert(call.image, call.picture.mode, call.list.data(), call.list.count(), call.status);
}

HGLOBAL brightnessContrast(Call &call) {
    addRegion(call);
    return CmiBrightnessAndContrast(call.image, call.picture.mode, call.settings.brightness,
                                    call.settings.contrast, call.list.data(), call.list.count(), call.status);
}

HGLOBAL colourBalance(Call &call) {
    addRegion(call);
    const Settings &s = call.settings;
    return CmiColourBalance(call.image, call.picture.mode, s.red, s.green, s.blue, call.list.data(),
                            call.list.count(), call.status);
}

HGLOBAL hueSaturation(Call &call) {
    addRegion(call);
    const Settings &s = call.settings;
    return CmiHueSaturation(call.image, call.picture.mode, s.hue, s.saturation, s.lightness, call.list.data(),
                            call.list.count(), call.status);
}

HGLOBAL gamma(Call &call) {
    addRegion(call);
    return CmiGammaCorrection(call.image, call.picture.mode, call.settings.gamma, call.list.data(),
                              call.list.count(), call.status);
}

HGLOBAL solarize(Call &call) {
    addRegion(call);
    return CmiSolarize(call.image, call.picture.mode, call.list.data(), call.list.count(), call.status);
}

HGLOBAL equalize(Call &call) {
    addRegion(call);
    return CmiEqualize(call.image, call.picture.mode, call.list.data(), call.list.count(), call.status);
}

// This mirrors addRegion for the second image of blend and calculate, using the "source2"
// attribute names.
void addSecondRegion(Call &call) {
    if (!call.settings.region2) return;
    const Rect &r = *call.settings.region2;
    call.list.add("source2XPoint", r.x);
    call.list.add("source2YPoint", r.y);
    call.list.add("source2Width", r.width);
    call.list.add("source2Height", r.height);
}

// call.second is the other input image. Both optional regions are added before the call, so the
// library sees the first-source and second-source attributes together.
HGLOBAL blend(Call &call) {
    addRegion(call);
    addSecondRegion(call);
    return CmiBlend(call.image, call.second, call.picture.mode, call.settings.target, call.settings.ratio,
                    call.list.data(), call.list.count(), call.status);
}

HGLOBAL calculate(Call &call) {
    // Calculate has no default operation. Leaving it out is an error before any attribute is
    // added.
    if (!call.settings.operation) {
        call.error = "give --operation (add, subtract, multiply, divide, darker, lighter, difference, and, or, "
                     "nand, nor or xor)";
        return nullptr;
    }
    addRegion(call);
    addSecondRegion(call);
    return CmiCalculate(call.image, call.second, call.picture.mode, call.settings.target, *call.settings.operation,
                        call.list.data(), call.list.count(), call.status);
}

// One wrapper serves every filter whose only inputs are the image, its mode and the attribute
// list. The function is chosen at compile time.
template <HGLOBAL (*kFilter)(HGLOBAL, int32_t, const CmiAttribute *, int32_t, int32_t *)>
HGLOBAL filter(Call &call) {
    addRegion(call);
    return kFilter(call.image, call.picture.mode, call.list.data(), call.list.count(), call.status);
}

HGLOBAL median(Call &call) {
    addRegion(call);
    return CmiMedian(call.image, call.picture.mode, call.settings.radius, call.list.data(), call.list.count(),
                     call.status);
}

HGLOBAL rankOrder(Call &call) {
    addRegion(call);
    return CmiRankOrder(call.image, call.picture.mode, call.settings.rank, call.settings.radius, call.list.data(),
                        call.list.count(), call.status);
}

HGLOBAL edgeDetection(Call &call) {
    int32_t direction;
    if (!oneDirection(call, direction)) return nullptr;
    addRegion(call);
    // The horizontal/vertical setting is translated into the edge-detection constants that
    // CmiEdgeDetection takes.
    return CmiEdgeDetection(call.image, call.picture.mode,
                            direction == CMI_HORIZONTAL ? CMI_EDGES_HORIZONTAL : CMI_EDGES_VERTICAL,
                            call.list.data(), call.list.count(), call.status);
}

// Pinch and spherize take nearest (the default) or bilinear sampling.
bool distortionInterpolation(Call &call) {
    // Unlike warpInterpolation, this does not consult defaultInterpolation. Without
    // --interpolation it is nearest for every mode, including non-palette ones.
    const int32_t interpolation = call.settings.interpolation.value_or(CMI_INTERPOLATION_NEAREST);
    if (interpolation != CMI_INTERPOLATION_NEAREST && interpolation != CMI_INTERPOLATION_BILINEAR) {
        call.error = "this operation takes --interpolation nearest or bilinear";
        return false;
    }
    call.list.add("interpolation", interpolation);
    return true;
}

HGLOBAL pinch(Call &call) {
    if (!distortionInterpolation(call)) return nullptr;
    addRegion(call);
    return CmiPinch(call.image, call.settings.amount, call.list.data(), call.list.count(), call.status);
}

HGLOBAL spherize(Call &call) {
    if (!distortionInterpolation(call)) return nullptr;
    addRegion(call);
    // The direction is passed as given, defaulting to 0, without going through oneDirection. So 0
    // is accepted here.
    return CmiSpherize(call.image, call.settings.direction.value_or(0), call.settings.amount, call.list.data(),
                       call.list.count(), call.status);
}

// The commands of the descriptors, gathered while compiling: the command
// holds their texts and facts, not the table itself (whose kernels live in
// the library).
constexpr size_t commandCount() {
    // This is evaluated at compile time to size kCommands. It counts every command of every
    // descriptor, not the descriptors themselves.
    size_t n = 0;
    for (const OperationDescriptor &op : kOperations) n += op.commands.size();
    return n;
}

// The table is flattened at compile time in kOperations order. Each entry points at its
// descriptor's command and copies that descriptor's ordinal, family and modes, so lookups need not
// walk the descriptors again.
constexpr std::array<ProcessCommand, commandCount()> kCommands = [] {
    std::array<ProcessCommand, commandCount()> list{};
    size_t i = 0;
    for (const OperationDescriptor &op : kOperations) {
        for (const OperationCommand &c : op.commands) {
            list[i++] = {&c, static_cast<OperationId>(op.ordinal), op.family, op.modes};
        }
    }
    return list;
}();

}  // namespace

// The span views the static table, so it stays valid for the whole program.
std::span<const ProcessCommand> processCommands() { return kCommands; }

// Every handler either sets call.error and returns nullptr, or returns the handle from its Cmi
// function, which reports through call.status.
HGLOBAL runProcessCommand(const ProcessCommand &command, Call &call) {
    switch (command.id) {
    case OperationId::resize: return resize(call);
    case OperationId::rotate: return rotate(call);
    case OperationId::flip: return flip(call);
    case OperationId::skew: return skew(call);
    case OperationId::subsample:
        // Crop and subsample share one operation id and are told apart only by the command's name.
        return std::string_view(command.command->name) == "crop" ? crop(call) : subsample(call);
    case OperationId::constant: return fill(call);
    case OperationId::modeRGBColor: return rgb(call);
    case OperationId::modeGrayscale: return gray(call);
    case OperationId::modeBitmap: return bitmap(call);
    case OperationId::modeIndexedColor256: return indexed<false>(call);
    case OperationId::modeIndexedColor16: return indexed<true>(call);
    case OperationId::invert: return invert(call);
    case OperationId::brightnessAndContrast: return brightnessContrast(call);
    case OperationId::colourBalance: return colourBalance(call);
    case OperationId::hueSaturation: return hueSaturation(call);
    case OperationId::gammaCorrection: return gamma(call);
    case OperationId::solarize: return solarize(call);
    case OperationId::equalize: return equalize(call);
    case OperationId::blend: return blend(call);
    case OperationId::calculate: return calculate(call);
    case OperationId::blur: return filter<CmiBlur>(call);
    case OperationId::sharpen: return filter<CmiSharpen>(call);
    case OperationId::median: return median(call);
    case OperationId::findEdges: return filter<CmiFindEdges>(call);
    case OperationId::edgeEnhance: return filter<CmiEdgeEnhance>(call);
    case OperationId::edgeDetection: return edgeDetection(call);
    case OperationId::pinch: return pinch(call);
    case OperationId::spherize: return spherize(call);
    case OperationId::rankOrder: return rankOrder(call);
    case OperationId::emboss: return filter<CmiEmboss>(call);
    // rotateArbitrary and convert, like any id not listed, fall through to the "no such operation"
    // error below.
    case OperationId::rotateArbitrary:
    case OperationId::convert: break;
    }
    call.error = "no such operation";
    return nullptr;
}

}  // namespace orvo::cli
