// The capabilities every source shares, held as plain values (see
// source.h), and the list of sources a description names.
//
// Unit conversions follow the TWAIN specification's ICAP_UNITS: an inch is
// 2.54 centimetres, 6 picas, 72 points, 1440 twips, and in pixels the
// current resolution of the axis.
#include "platform/twain/source.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace orvo::twain {

// Keeps the capabilities every TWAIN source shares as plain values and turns them into the
// containers, layouts and dialog lines the manager asks for. Fixed-point helpers convert between
// doubles, TW_FIX32 and the raw 32-bit items containers hold. describeDevice must run before
// anything else: it sets the identity, the offered pixel types and resolutions and the physical
// size, then resets the settings to valid values. The capability, layout and dialog methods then
// read and change those settings; the frame is always stored in inches and converted through
// unitsPerInch into the current units. makeSources splits a semicolon-separated description into
// sources.
TW_FIX32 toFix32(double value) {
    // The value is rounded to the nearest 1/65536, so the high half is the whole part and the low
    // half the fraction: 1.5 gives 98304, which is Whole 1 and Frac 32768, and -1.5 gives Whole -2
    // and Frac 32768.
    const auto scaled = static_cast<int32_t>(std::lround(value * 65536.0));
    return TW_FIX32{static_cast<TW_INT16>(scaled >> 16), static_cast<TW_UINT16>(scaled & 0xFFFF)};
}

// Frac is an unsigned fraction added to a signed Whole, which is why negative values decode
// correctly: Whole -2 with Frac 32768 gives -1.5.
double fromFix32(TW_FIX32 value) { return value.Whole + value.Frac / 65536.0; }

// A container item holds the structure's bytes: Whole first, then Frac.
uint32_t fix32Bits(double value) {
    const TW_FIX32 fixed = toFix32(value);
    uint32_t bits;
    // Copying the bytes rather than shifting keeps the item's bit pattern identical to the
    // structure in memory, so fix32Bits and fix32Value round-trip exactly.
    std::memcpy(&bits, &fixed, sizeof bits);
    return bits;
}

double fix32Value(uint32_t bits) {
    TW_FIX32 fixed;
    std::memcpy(&fixed, &bits, sizeof fixed);
    return fromFix32(fixed);
}

CapabilityValue CapabilityValue::one(uint16_t itemType, uint32_t item) {
    CapabilityValue value;
    value.container = TWON_ONEVALUE;
    value.itemType = itemType;
    value.items = {item};
    return value;
}

CapabilityValue CapabilityValue::current() const {
    switch (container) {
    case TWON_ENUMERATION:
        // An index past the list, including any index into an empty list, yields item 0 rather
        // than reading out of bounds.
        return one(itemType, currentIndex < items.size() ? items[currentIndex] : 0);
    case TWON_RANGE:
        return one(itemType, currentValue);
    default:
        // One-values and arrays are returned as they are, so an array keeps all its items.
        return *this;
    }
}

double BasicSource::ResolutionChoice::snap(double value) const {
    if (range) {
        double snapped = std::clamp(value, minimum, maximum);
        // Rounds to the nearest step counted from minimum; the min below is needed because
        // rounding up can pass maximum: with minimum 75, maximum 650 and step 100, 640 rounds to
        // 675 and is cut back to 650.
        if (step > 0) snapped = minimum + std::round((snapped - minimum) / step) * step;
        return std::min(snapped, maximum);
    }
    // An empty list returns the value unchanged; with a strict < the earliest of two equally near
    // entries wins.
    double best = list.empty() ? value : list.front();
    for (double each : list)
        if (std::fabs(each - value) < std::fabs(best - value)) best = each;
    return best;
}

bool BasicSource::ResolutionChoice::offers(double value) const {
    // The 1e-3 tolerance absorbs fixed-point rounding; a range checks only its bounds, and snap
    // later moves the value onto a step.
    if (range) return value >= minimum - 1e-3 && value <= maximum + 1e-3;
    return std::any_of(list.begin(), list.end(), [&](double each) { return std::fabs(each - value) < 1e-3; });
}

namespace {

void copyName(TW_STR32 &field, const std::string &text) {
    // Zeroing first and copying one byte fewer than the field keeps every name NUL-terminated;
    // longer names are cut.
    std::memset(field, 0, sizeof field);
    std::strncpy(field, text.c_str(), sizeof field - 1);
}

// Exactly the units unitsPerInch converts; setCapability rejects ICAP_UNITS values outside this
// set.
bool supportedUnit(uint32_t unit) {
    return unit == TWUN_INCHES || unit == TWUN_CENTIMETERS || unit == TWUN_PICAS || unit == TWUN_POINTS ||
           unit == TWUN_TWIPS || unit == TWUN_PIXELS;
}

}  // namespace

void BasicSource::describeDevice(std::string name, std::string manufacturer, std::string family,
                                 std::vector<uint16_t> pixelTypes, ResolutionChoice resolutions,
                                 double physicalWidthInches, double physicalHeightInches, bool hasFeeder) {
    // Replacing the whole identity also clears any Id set earlier through setId, so setId must
    // follow this call.
    identity_ = TW_IDENTITY{};
    identity_.Version.MajorNum = 1;
    identity_.Version.Language = TWLG_USA;
    identity_.ProtocolMajor = 1;
    identity_.ProtocolMinor = 9;
    identity_.SupportedGroups = DG_CONTROL | DG_IMAGE;
    copyName(identity_.ProductName, name);
    copyName(identity_.Manufacturer, manufacturer);
    copyName(identity_.ProductFamily, family);
    copyName(identity_.Version.Info, "orvo");
    pixelTypes_ = std::move(pixelTypes);
    resolutions_ = std::move(resolutions);
    physicalWidth_ = physicalWidthInches;
    physicalHeight_ = physicalHeightInches;
    hasFeeder_ = hasFeeder;
    // The current pixel type stays if the device offers it, otherwise the first offered type is
    // taken; an empty list leaves it as it was.
    if (!pixelTypes_.empty() &&
        std::find(pixelTypes_.begin(), pixelTypes_.end(), pixelType_) == pixelTypes_.end())
        pixelType_ = pixelTypes_.front();
    bitDepth_ = bitDepthsOf(pixelType_).front();
    // Both axes start at the offered value nearest 100 dpi; a list of 150 and 300 gives 150.
    xResolution_ = yResolution_ = resolutions_.snap(100);
    // The frame is reset to the whole physical area.
    left_ = top_ = 0;
    right_ = physicalWidth_;
    bottom_ = physicalHeight_;
}

// The first depth of each type is the default taken whenever the pixel type changes; every type
// not named, RGB included, gets 24.
std::vector<uint16_t> BasicSource::bitDepthsOf(uint16_t pixelType) {
    switch (pixelType) {
    case TWPT_BW: return {1};
    case TWPT_GRAY: return {8};
    case TWPT_PALETTE: return {8, 4};
    default: return {24};
    }
}

double BasicSource::unitsPerInch(bool horizontal) const {
    switch (units_) {
    case TWUN_CENTIMETERS: return 2.54;
    case TWUN_PICAS: return 6;
    case TWUN_POINTS: return 72;
    case TWUN_TWIPS: return 1440;
    // Pixels follow the current resolution, so a pixel frame changes when the resolution does
    // while the stored inches stay: 8.5 in at 300 dpi is 2550 pixels.
    case TWUN_PIXELS: return horizontal ? xResolution_ : yResolution_;
    default: return 1;
    }
}

PageFormat BasicSource::currentFormat() const {
    PageFormat format;
    format.pixelType = static_cast<int16_t>(pixelType_);
    format.bitsPerPixel = static_cast<int16_t>(bitDepth_);
    format.samplesPerPixel = pixelType_ == TWPT_RGB ? 3 : 1;
    format.xResolution = xResolution_;
    format.yResolution = yResolution_;
    // The size in pixels is the frame in inches times dpi: 8.5 in at 100 dpi gives 850, and at 24
    // bits a row is (850 * 24 + 7) / 8 = 2550 bytes; at 1 bit it is 107.
    format.width = static_cast<int32_t>(std::lround((right_ - left_) * xResolution_));
    format.height = static_cast<int32_t>(std::lround((bottom_ - top_) * yResolution_));
    format.bytesPerRow = static_cast<uint32_t>((static_cast<uint64_t>(format.width) * format.bitsPerPixel + 7) / 8);
    return format;
}

uint16_t BasicSource::getCapability(uint16_t capability, CapabilityValue &value) {
    // The current index is the position of current in the list, or 0 when it is absent; the
    // default is always the first item.
    auto enumeration = [&](uint16_t itemType, std::vector<uint32_t> items, uint32_t current) {
        value = CapabilityValue{};
        value.container = TWON_ENUMERATION;
        value.itemType = itemType;
        value.items = std::move(items);
        auto at = std::find(value.items.begin(), value.items.end(), current);
        value.currentIndex = at == value.items.end() ? 0 : static_cast<uint32_t>(at - value.items.begin());
        value.defaultIndex = 0;
    };
    auto resolution = [&](double current) {
        if (resolutions_.range) {
            value = CapabilityValue{};
            value.container = TWON_RANGE;
            value.itemType = TWTY_FIX32;
            value.minValue = fix32Bits(resolutions_.minimum);
            value.maxValue = fix32Bits(resolutions_.maximum);
            value.stepSize = fix32Bits(resolutions_.step);
            // The default offered is the value nearest 100 dpi, the same one describeDevice starts
            // with.
            value.defaultValue = fix32Bits(resolutions_.snap(100));
            value.currentValue = fix32Bits(current);
        } else {
            std::vector<uint32_t> items;
            for (double each : resolutions_.list) items.push_back(fix32Bits(each));
            // Items are compared by bit pattern; the current resolution always comes from snap and
            // is an exact list member, so its bits match.
            enumeration(TWTY_FIX32, items, fix32Bits(current));
        }
    };
    switch (capability) {
    case CAP_XFERCOUNT:
        // The cast through uint16_t keeps -1 in the low 16 bits only: the item is 0x0000FFFF, not
        // 0xFFFFFFFF.
        value = CapabilityValue::one(TWTY_INT16, static_cast<uint16_t>(static_cast<int16_t>(xferCount_)));
        return TWCC_SUCCESS;
    case ICAP_UNITS:
        enumeration(TWTY_UINT16, {TWUN_INCHES, TWUN_CENTIMETERS, TWUN_PICAS, TWUN_POINTS, TWUN_TWIPS, TWUN_PIXELS},
                    units_);
        return TWCC_SUCCESS;
    case ICAP_PIXELTYPE:
        enumeration(TWTY_UINT16, std::vector<uint32_t>(pixelTypes_.begin(), pixelTypes_.end()), pixelType_);
        return TWCC_SUCCESS;
    case ICAP_BITDEPTH: {
        const auto depths = bitDepthsOf(pixelType_);
        enumeration(TWTY_UINT16, std::vector<uint32_t>(depths.begin(), depths.end()), bitDepth_);
        return TWCC_SUCCESS;
    }
    case ICAP_XRESOLUTION: resolution(xResolution_); return TWCC_SUCCESS;
    case ICAP_YRESOLUTION: resolution(yResolution_); return TWCC_SUCCESS;
    case ICAP_PHYSICALWIDTH:
        value = CapabilityValue::one(TWTY_FIX32, fix32Bits(physicalWidth_ * unitsPerInch(true)));
        return TWCC_SUCCESS;
    case ICAP_PHYSICALHEIGHT:
        value = CapabilityValue::one(TWTY_FIX32, fix32Bits(physicalHeight_ * unitsPerInch(false)));
        return TWCC_SUCCESS;
    case ICAP_PIXELFLAVOR: value = CapabilityValue::one(TWTY_UINT16, pixelFlavor_); return TWCC_SUCCESS;
    case ICAP_XFERMECH: enumeration(TWTY_UINT16, {TWSX_MEMORY}, TWSX_MEMORY); return TWCC_SUCCESS;
    case ICAP_COMPRESSION: enumeration(TWTY_UINT16, {TWCP_NONE}, TWCP_NONE); return TWCC_SUCCESS;
    case CAP_FEEDERENABLED: value = CapabilityValue::one(TWTY_BOOL, feederEnabled_); return TWCC_SUCCESS;
    case CAP_FEEDERLOADED:
        // Loaded is reported only for a device with a feeder that is enabled and whose subclass
        // reports paper.
        value = CapabilityValue::one(TWTY_BOOL, hasFeeder_ && feederEnabled_ && feederLoaded());
        return TWCC_SUCCESS;
    case CAP_AUTOFEED: value = CapabilityValue::one(TWTY_BOOL, autoFeed_); return TWCC_SUCCESS;
    case CAP_INDICATORS: value = CapabilityValue::one(TWTY_BOOL, indicators_); return TWCC_SUCCESS;
    case CAP_UICONTROLLABLE: value = CapabilityValue::one(TWTY_BOOL, uiControllable()); return TWCC_SUCCESS;
    case CAP_DEVICEONLINE: value = CapabilityValue::one(TWTY_BOOL, 1); return TWCC_SUCCESS;
    default: return TWCC_BADCAP;
    }
}

uint16_t BasicSource::setCapability(uint16_t capability, uint16_t itemType, uint32_t item) {
    // Every non-FIX32 item is read from its low 16 bits.
    const auto u16 = static_cast<uint16_t>(item);
    auto needs = [&](uint16_t type) { return itemType == type; };
    switch (capability) {
    case CAP_XFERCOUNT: {
        if (!needs(TWTY_INT16)) return TWCC_BADVALUE;
        const auto count = static_cast<int16_t>(u16);
        // 0xFFFF reads as -1, meaning all images, and is accepted; zero and anything below -1 are
        // rejected.
        if (count == 0 || count < -1) return TWCC_BADVALUE;
        xferCount_ = count;
        return TWCC_SUCCESS;
    }
    case ICAP_UNITS:
        if (!needs(TWTY_UINT16) || !supportedUnit(u16)) return TWCC_BADVALUE;
        units_ = u16;
        return TWCC_SUCCESS;
    case ICAP_PIXELTYPE:
        if (!needs(TWTY_UINT16) || std::find(pixelTypes_.begin(), pixelTypes_.end(), u16) == pixelTypes_.end())
            return TWCC_BADVALUE;
        pixelType_ = u16;
        // A new pixel type resets the depth to its first allowed one, so the depth always fits the
        // type: TWPT_PALETTE gives 8.
        bitDepth_ = bitDepthsOf(pixelType_).front();
        return TWCC_SUCCESS;
    case ICAP_BITDEPTH: {
        const auto depths = bitDepthsOf(pixelType_);
        if (!needs(TWTY_UINT16) || std::find(depths.begin(), depths.end(), u16) == depths.end()) return TWCC_BADVALUE;
        bitDepth_ = u16;
        return TWCC_SUCCESS;
    }
    case ICAP_XRESOLUTION:
    case ICAP_YRESOLUTION: {
        if (!needs(TWTY_FIX32)) return TWCC_BADVALUE;
        const double dpi = fix32Value(item);
        if (dpi <= 0 || !resolutions_.offers(dpi)) return TWCC_BADVALUE;
        (capability == ICAP_XRESOLUTION ? xResolution_ : yResolution_) = resolutions_.snap(dpi);
        return TWCC_SUCCESS;
    }
    case ICAP_PIXELFLAVOR:
        if (!needs(TWTY_UINT16) || u16 > TWPF_VANILLA) return TWCC_BADVALUE;
        pixelFlavor_ = u16;
        return TWCC_SUCCESS;
    case ICAP_XFERMECH:
        // Only memory transfer is accepted, and nothing is stored since it is the only mechanism.
        return needs(TWTY_UINT16) && u16 == TWSX_MEMORY ? TWCC_SUCCESS : TWCC_BADVALUE;
    case CAP_FEEDERENABLED:
        if (!needs(TWTY_BOOL)) return TWCC_BADVALUE;
        // Disabling is always allowed; enabling needs a feeder.
        if (u16 != 0 && !hasFeeder_) return TWCC_BADVALUE;
        feederEnabled_ = u16 != 0;
        return TWCC_SUCCESS;
    case CAP_AUTOFEED:
        if (!needs(TWTY_BOOL)) return TWCC_BADVALUE;
        // Auto-feed can only be turned on after CAP_FEEDERENABLED has been set on.
        if (u16 != 0 && !feederEnabled_) return TWCC_SEQERROR;
        autoFeed_ = u16 != 0;
        return TWCC_SUCCESS;
    case CAP_INDICATORS:
        if (!needs(TWTY_BOOL)) return TWCC_BADVALUE;
        indicators_ = u16 != 0;
        return TWCC_SUCCESS;
    case CAP_FEEDERLOADED:
    case CAP_UICONTROLLABLE:
    case CAP_DEVICEONLINE:
    case ICAP_PHYSICALWIDTH:
    case ICAP_PHYSICALHEIGHT:
        return TWCC_BADPROTOCOL;  // read-only
    default:
        return TWCC_BADCAP;
    }
}

uint16_t BasicSource::getLayout(TW_IMAGELAYOUT &layout) {
    layout = TW_IMAGELAYOUT{};
    // The stored inches are converted to the current units: a left edge of 1 in reads 2.54 in
    // centimetres.
    layout.Frame.Left = toFix32(left_ * unitsPerInch(true));
    layout.Frame.Top = toFix32(top_ * unitsPerInch(false));
    layout.Frame.Right = toFix32(right_ * unitsPerInch(true));
    layout.Frame.Bottom = toFix32(bottom_ * unitsPerInch(false));
    // The document, page and frame numbers are always reported as 1.
    layout.DocumentNumber = layout.PageNumber = layout.FrameNumber = 1;
    return TWCC_SUCCESS;
}

uint16_t BasicSource::setLayout(const TW_IMAGELAYOUT &layout, bool &adjusted) {
    const double perX = unitsPerInch(true), perY = unitsPerInch(false);
    // In pixel units the divisor is the current resolution, so a resolution should be set before a
    // frame given in pixels.
    double left = fromFix32(layout.Frame.Left) / perX, top = fromFix32(layout.Frame.Top) / perY;
    double right = fromFix32(layout.Frame.Right) / perX, bottom = fromFix32(layout.Frame.Bottom) / perY;
    const double l = std::clamp(left, 0.0, physicalWidth_), t = std::clamp(top, 0.0, physicalHeight_);
    const double r = std::clamp(right, 0.0, physicalWidth_), b = std::clamp(bottom, 0.0, physicalHeight_);
    // A frame that is empty or inverted after clamping is rejected and the stored frame stays
    // unchanged.
    if (!(r > l) || !(b > t)) return TWCC_BADVALUE;
    // A right edge of 10 in on a bed 8.5 in wide is stored as 8.5 and reported as adjusted.
    adjusted = l != left || t != top || r != right || b != bottom;
    left_ = l;
    top_ = t;
    right_ = r;
    bottom_ = b;
    return TWCC_SUCCESS;
}

std::vector<std::string> BasicSource::dialogLines() const {
    // Any pixel type other than these three shows as Palette.
    const char *mode = pixelType_ == TWPT_BW      ? "Lineart"
                       : pixelType_ == TWPT_GRAY  ? "Gray"
                       : pixelType_ == TWPT_RGB   ? "Color"
                                                  : "Palette";
    char resolution[64], area[96];
    std::snprintf(resolution, sizeof resolution, "Resolution: %.0f dpi", xResolution_);
    // The area is always shown in inches, whatever the current units.
    std::snprintf(area, sizeof area, "Area: %.2f, %.2f - %.2f, %.2f in", left_, top_, right_, bottom_);
    return {identity_.ProductName, std::string("Mode: ") + mode, resolution, area,
            std::string("Source: ") + (feederEnabled_ ? "Document feeder" : "Flatbed")};
}

void BasicSource::changeDialogOption(size_t line) {
    switch (line) {
    case 1: {  // the pixel type, in the order offered
        auto at = std::find(pixelTypes_.begin(), pixelTypes_.end(), pixelType_);
        // Wraps to the first offered type after the last one, or when the current type is not in
        // the list.
        if (at == pixelTypes_.end() || ++at == pixelTypes_.end()) at = pixelTypes_.begin();
        if (at == pixelTypes_.end()) return;
        pixelType_ = *at;
        bitDepth_ = bitDepthsOf(pixelType_).front();
        break;
    }
    case 2: {  // the resolution: the next in the list, or twice as fine in a range
        // In a range, a doubling that would pass maximum wraps to minimum: with a maximum of 600,
        // 300 goes to 600 and 600 back to minimum.
        double next = resolutions_.minimum;
        if (resolutions_.range) {
            if (xResolution_ * 2 <= resolutions_.maximum) next = resolutions_.snap(xResolution_ * 2);
        } else {
            // Takes the first entry above the current value, which assumes an ascending list, and
            // wraps to the front after the last one.
            auto at = std::upper_bound(resolutions_.list.begin(), resolutions_.list.end(), xResolution_ + 1e-3);
            next = at == resolutions_.list.end() ? resolutions_.list.front() : *at;
        }
        xResolution_ = yResolution_ = next;
        break;
    }
    case 4:  // flatbed or feeder
        // Switching the source also sets auto-feed to match; without a feeder the line does
        // nothing.
        if (hasFeeder_) feederEnabled_ = autoFeed_ = !feederEnabled_;
        break;
    default:
        break;
    }
}

std::vector<std::unique_ptr<Source>> makeSources(const std::string &description, std::string &select) {
    std::vector<std::unique_ptr<Source>> sources;
    size_t start = 0;
    // The <= lets the last entry be read even when empty; an empty description yields one empty
    // entry, which matches nothing.
    while (start <= description.size()) {
        size_t end = description.find(';', start);
        if (end == std::string::npos) end = description.size();
        const std::string entry = description.substr(start, end - start);
        if (entry == "sane") {
            addSaneSources(sources);
        } else if (entry.rfind("scripted:", 0) == 0) {
            // Nine is the length of the scripted: prefix; an entry whose options are rejected adds
            // no source.
            if (auto source = makeScriptedSource(entry.substr(9))) sources.push_back(std::move(source));
        } else if (entry.rfind("select=", 0) == 0) {
            // Seven is the length of select=; when several entries select, the last one wins.
            // Unknown entries are ignored.
            select = entry.substr(7);
        }
        start = end + 1;
    }
    return sources;
}

}  // namespace orvo::twain
