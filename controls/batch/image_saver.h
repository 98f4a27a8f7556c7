// What the auto acquire control does to each image before it saves or
// exports it: a quarter-turn rotation, a change of colour to the target
// colour, a change of size (with the aspect ratio kept and the picture
// centred on the filling colour when asked), and the coding into a file or
// a new memory block with the format's attributes.
//
// ORVOCORE is reached only through its exports, looked up by ordinal
// (6, 8, 9, 13, 15-19, 46) the first time they are needed; a missing module
// or function makes every step fail with 9910.  Every step returns an
// error code of the controls' vocabulary (0 success) and leaves the image
// it was given to its owner: what a step makes is a new block that the
// caller frees (ScopedDib).
#pragma once

#include <cstdint>
#include <string>

#include "orvo/globalmem.h"

namespace orvo::batch {

// A packed DIB block owned by the holder.
class ScopedDib {
public:
    ScopedDib() = default;
    explicit ScopedDib(HGLOBAL dib) : dib_(dib) {}
    ~ScopedDib() { reset(); }
    ScopedDib(const ScopedDib &) = delete;
    ScopedDib &operator=(const ScopedDib &) = delete;
    void reset(HGLOBAL dib = nullptr) {
        if (dib_ != nullptr && dib_ != dib) GlobalFree(dib_);
        dib_ = dib;
    }
    HGLOBAL get() const { return dib_; }
    HGLOBAL release() {
        HGLOBAL out = dib_;
        dib_ = nullptr;
        return out;
    }

private:
    HGLOBAL dib_ = nullptr;
};

// The save settings of one run, taken from the control's properties.
struct SaveSettings {
    int16_t mediaFormat = 101;   // 101 BMP, 102 TIFF, 103 JPEG, 104 PCX, 106 PNG
    int16_t compression = 1;     // 1, 101, 202-206
    int16_t quality = 2;         // JPEG "quarityFactor"
    int16_t colorDepth = 0;      // 0 (by format), 1, 4, 8, 9, 12
    int16_t interlaced = 1;      // PNG: 2 interlaced
    int32_t width = 0, height = 0;
    bool aspectRatio = true;
    uint32_t fillColor = 0xFFFFFF;  // 0x00BBGGRR, already translated
};

// Whether the format takes the compression and colour (1012 when not).
bool SaveOptionsValid(int16_t mediaFormat, int16_t compression, int16_t colorDepth);

// The colour an image of colour code `imageColor` is saved in.
int16_t TargetColor(const SaveSettings &settings, int16_t imageColor);

// Where an image of w x h goes: the target size, and the rectangle the
// picture is drawn in (the whole target unless centred).
struct Placement {
    int32_t width = 0, height = 0;
    bool centred = false;
    int32_t x = 0, y = 0, drawnWidth = 0, drawnHeight = 0;
};
Placement TargetPlacement(const SaveSettings &settings, int32_t w, int32_t h);

// ORVOCORE's status as a control error: -1 9000, 25 2120, others 9900.
int32_t MapCoreStatus(int32_t status);

// The width, height and colour code of a packed DIB (colour -1 and false
// for a block that is not one).
bool DibFacts(HGLOBAL dib, int32_t &width, int32_t &height, int16_t &color);

// `dib` turned by `rotation` quarter turns (1-3) into `out`.
int32_t RotateDib(HGLOBAL dib, int16_t rotation, ScopedDib &out);

// `dib` (of colour `color`) in the target colour and size: `out` receives
// a new block, or stays empty when nothing changes; `outColor` the colour.
int32_t ConvertForSaving(const SaveSettings &settings, HGLOBAL dib, int16_t color, ScopedDib &out,
                         int16_t &outColor);

// Converts and writes `dib` as the file `path` in the settings' format.
int32_t SaveDib(const SaveSettings &settings, HGLOBAL dib, int16_t color, const std::string &path);

// Converts and codes `dib` into a new block of the caller's.
int32_t ExportDib(const SaveSettings &settings, HGLOBAL dib, int16_t color, HGLOBAL &block, int32_t &size);

}  // namespace orvo::batch
