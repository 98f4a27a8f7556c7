// One packed device-independent bitmap in a movable global memory block:
// the 40-byte information header, the colour table, then bottom-up rows of
// 1, 4, 8 or 24 bits padded to 4 bytes.  The image owns its block and frees
// it when it goes (or hands it on with release()).
//
// A block taken over with attach() is checked before anything reads its
// pixels: header kind, depth, colour count and the rows' bytes against the
// block's real size, all in 64-bit arithmetic; a block that fails is freed.
// Pixels are reached only through a Pixels lock, which unlocks the block
// when it goes.  Not thread-safe; no call throws.
#pragma once

#include <cstdint>
#include <span>

#include "controls/view/view_kernels.h"
#include "orvo/globalmem.h"
#include "platform/gdi/gdi.h"

namespace orvo::view {

class DibImage {
public:
    // Sides beyond this are refused (by create and attach).
    static constexpr int32_t kMaxSide = 65535;

    DibImage() = default;
    ~DibImage() { reset(); }
    DibImage(DibImage &&other) noexcept : handle_(other.handle_), info_(other.info_) { other.handle_ = nullptr; }
    DibImage &operator=(DibImage &&other) noexcept;
    DibImage(const DibImage &) = delete;
    DibImage &operator=(const DibImage &) = delete;

    // Bytes of one row of `width` pixels at `bitCount`, padded to 4.
    static int64_t strideFor(int32_t width, int bitCount);

    // A new zeroed picture (replacing any held one) with `colours` as its
    // table (at most 2^bitCount entries; 24-bit pictures take none).  False,
    // holding nothing, when the size or depth is refused or memory is short.
    bool create(int32_t width, int32_t height, int bitCount, std::span<const BgrxColour> colours = {});
    // Takes over `handle` (replacing any held picture).  False when the
    // block is no acceptable bitmap; the block is then freed.
    bool attach(HGLOBAL handle);
    // Gives up the block without freeing it (null when empty).
    HGLOBAL release();
    void reset();

    bool empty() const { return handle_ == nullptr; }
    HGLOBAL handle() const { return handle_; }
    int32_t width() const { return info_.width; }
    int32_t height() const { return info_.height; }
    int bitCount() const { return info_.bitCount; }
    int64_t stride() const { return info_.stride; }
    int32_t colourCount() const { return info_.colourCount; }

    // The block locked for pixel access; ok() is false when the lock failed.
    class Pixels {
    public:
        explicit Pixels(const DibImage &image);
        ~Pixels();
        Pixels(const Pixels &) = delete;
        Pixels &operator=(const Pixels &) = delete;
        bool ok() const { return base_ != nullptr; }
        const gdi::BITMAPINFO *info() const { return reinterpret_cast<const gdi::BITMAPINFO *>(base_); }
        const uint8_t *bits() const { return bits_; }
        // The picture's rows top-down, with its colour table.
        Plane plane() const;

    private:
        HGLOBAL handle_;
        uint8_t *base_ = nullptr;
        uint8_t *bits_ = nullptr;
        const DibImage &image_;
    };

    // Every pixel the colour (COLORREF 0x00BBGGRR; for indexed pictures the
    // nearest table entry).
    bool fill(gdi::COLORREF colour);
    // `out` becomes a copy of this picture.
    bool copyTo(DibImage &out) const;
    // `out` becomes this picture at 24 bits.
    bool convertTo24(DibImage &out) const;
    // `out` becomes this 24-bit picture dithered onto the 125-colour palette.
    bool reduceTo125(DibImage &out) const;
    // An 8-bit picture whose every entry has red = green = blue.
    bool hasGreyTable() const;
    // A logical palette of the colour table; null for 24-bit pictures.
    gdi::HPALETTE createPalette() const;
    // StretchDIBits of the source rectangle (x, y from the top row) into the
    // destination rectangle; the scan lines drawn, 0 on failure.
    int draw(gdi::HDC dc, int32_t x, int32_t y, int32_t width, int32_t height, int32_t sourceX, int32_t sourceY,
             int32_t sourceWidth, int32_t sourceHeight) const;

private:
    struct Info {
        int32_t width = 0, height = 0;
        int bitCount = 0;
        int64_t stride = 0;
        int32_t colourCount = 0;
        int64_t bitsOffset = 0;  // header plus colour table
    };
    HGLOBAL handle_ = nullptr;
    Info info_;
};

}  // namespace orvo::view
