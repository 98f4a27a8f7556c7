// The display engine of the image view: one decoded page, the numbers that
// place it in the control (source rectangle, zoom, stretch, placement,
// scroll model), the three scroll bar windows, the caches of the scaled and
// displayed pictures, the transition effect and the pending errors.
//
// The engine decodes through ORVOCORE, imported by ordinal from the module
// "Orvocore" (loaded once per process, closed as the process ends); a
// missing module or export is error 9910.  Decoding statuses map to error codes (mapCoreStatus), and
// every error is recorded in the pending errors, which the owning control
// raises after the operation.
//
// Layout is lazy: property changes mark it dirty and recompute which bars
// show; the next paint rebuilds the caches and the bars' ranges.  While
// DispDelay is on, loads go to a held picture and layout stands still.
//
// A JPEG larger than the view is first read reduced (1/2, 1/4 or 1/8, the
// smallest reduction still at least the size the picture is displayed at)
// and painted from that, while a worker thread decodes it whole; the worker
// posts the refinement message to the control's window, and the message
// makes the whole picture current.  Everything the host sees (the image
// size, scroll ranges, the viewport, hit tests) speaks of the whole picture
// throughout; only painting maps its source rectangle onto the reduction.
// A new load cancels a running refinement (its result is thrown away when
// the worker ends; the engine joins its threads before it goes).  The
// worker is a wait source of the thread's loop, so GetMessage waits for it
// even on a virtual clock.
//
// One engine belongs to one control on its user-interface thread; nothing
// here throws.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "controls/common/effect_player.h"
#include "controls/common/pending_errors.h"
#include "controls/view/dib_image.h"
#include "platform/gdi/gdi.h"
#include "platform/win/win.h"

namespace orvo::view {

// What the engine asks of the control that owns it.
class ViewEngineOwner {
public:
    virtual ~ViewEngineOwner() = default;
    // Sends `message` to the owner: to its window, or to its windowless
    // message handler when it has none.
    virtual win::LRESULT sendToOwner(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) = 0;
};

// ImageColorConstants the engine reports.
enum ImageColorConstants : int16_t {
    zplColorBitmap = 1,
    zplColor4 = 2,
    zplColor8 = 3,
    zplColor16 = 4,
    zplColor32 = 5,
    zplColor64 = 6,
    zplColor128 = 7,
    zplColor256 = 8,
    zplColorGrayscale = 9,
    zplColor32K = 10,
    zplColor64K = 11,
    zplColorRGB = 12,
};

enum InterpolationConstants : int16_t {
    zplInterNearest = 1,
    zplInterBilinear = 2,
    zplInterBSpline = 3,
    zplInterConvolution = 4,
};

// The ORVOCORE format argument of a detected media format (0: none).
int32_t coreFormatOf(int32_t mediaFormat);

// The error code an ORVOCORE status is recorded as, with the SCODE and
// description reported for it (status 0: code 0, nothing reported).
struct CoreStatusError {
    int32_t code;
    uint32_t scode;
    const char *description;
};
CoreStatusError mapCoreStatus(int32_t status);

// A full decode running on a worker thread (view_engine.cpp).
struct RefineJob;

class ViewEngine {
public:
    // Child identifiers of the bars, and the timer of the effects.
    static constexpr int32_t kHorizontalBarId = 100;
    static constexpr int32_t kVerticalBarId = 101;
    static constexpr int32_t kControlBarId = 102;
    static constexpr win::UINT_PTR kEffectTimerId = 200;
    static constexpr win::UINT kEffectTimerMs = 100;

    enum Bar { kHorizontal = 0, kVertical = 1, kControl = 2 };

    ViewEngine();
    ~ViewEngine();
    ViewEngine(const ViewEngine &) = delete;
    ViewEngine &operator=(const ViewEngine &) = delete;

    // The owner (not owned; null: none) and who raises its errors.
    void setOwner(ViewEngineOwner *owner, controls::ErrorRaiser *raiser);
    controls::PendingErrors &errors() { return errors_; }
    int32_t errorCode() const { return errors_.lastErrorCode(); }
    void setPageChangeMessage(win::UINT message) { pageChangeMessage_ = message; }
    win::UINT pageChangeMessage() const { return pageChangeMessage_; }

    // --- loading ---------------------------------------------------------
    // Decodes the file (an empty path clears the picture) at the current
    // page.  True when the error code is 0.
    bool decodeFile(const std::string &path);
    // The same for the image file held in a global block (null clears).
    bool decodeBlock(HGLOBAL block);
    // Makes `image` (may be empty) current: see the top of this file.
    void makeCurrent(DibImage image);
    bool hasImage() const { return !current_.empty(); }
    // The whole current picture (waits for a running refinement first).
    const DibImage &currentImage() {
        finishRefinement();
        return current_;
    }

    // --- refinement of a reduced first paint --------------------------------
    // Where the refinement message goes (null: nowhere; JPEG files are then
    // read whole at once).
    void setRefinementTarget(win::HWND window, win::UINT message);
    // The reduction the current picture is held at (1: whole).
    int32_t reduction() const { return reduction_; }
    // True while a refinement runs for the current picture.
    bool refining() const { return refinement_ != nullptr; }
    // The refinement message's work: makes the whole picture of refinement
    // `generation` current (or records its failure).  True when the view
    // changed; a message of a cancelled refinement changes nothing.
    bool applyRefinement(win::WPARAM generation);
    // Waits for a running refinement and applies it now.
    void finishRefinement();

    // --- state behind the properties ---------------------------------------
    int16_t totalPages() const { return totalPages_; }
    int16_t page() const { return page_; }
    void setPage(int16_t page) { page_ = page; }
    int32_t zoom() const { return zoom_; }  // 1/256 units
    void setZoom(int32_t zoom) { zoom_ = zoom; }
    bool stretch() const { return stretch_; }
    void setStretch(bool on) { stretch_ = on; }
    bool aspectRatio() const { return aspectRatio_; }
    void setAspectRatio(bool on) { aspectRatio_ = on; }
    bool scrollBar() const { return scrollBar_; }
    void setScrollBar(bool on) { scrollBar_ = on; }
    bool controlBar() const { return controlBar_; }
    void setControlBar(bool on) { controlBar_ = on; }
    bool autoColorDecrease() const { return autoColorDecrease_; }
    void setAutoColorDecrease(bool on) { autoColorDecrease_ = on; }
    int16_t morphology() const { return morphology_; }
    void setMorphology(int16_t value) { morphology_ = value; }
    int16_t interpolation() const { return interpolation_; }
    void setInterpolation(int16_t value) { interpolation_ = value; }
    bool dispDelay() const { return dispDelay_; }
    // Turning it off makes a picture loaded meanwhile current.
    void setDispDelay(bool on);

    int32_t sourceLeft() const { return sourceLeft_; }
    int32_t sourceTop() const { return sourceTop_; }
    int32_t sourceWidth() const { return sourceWidth_; }
    int32_t sourceHeight() const { return sourceHeight_; }
    void setSourceLeft(int32_t left) { sourceLeft_ = left; }
    void setSourceTop(int32_t top) { sourceTop_ = top; }
    void setSourceWidth(int32_t width) { sourceWidth_ = width; }
    void setSourceHeight(int32_t height) { sourceHeight_ = height; }

    int16_t scrollMin(Bar bar) const { return bar == kVertical ? vMin_ : hMin_; }
    int16_t scrollMax(Bar bar) const { return bar == kVertical ? vMax_ : hMax_; }
    int16_t scrollPos(Bar bar) const { return bar == kVertical ? vPos_ : hPos_; }
    void setScrollMin(Bar bar, int16_t value) { (bar == kVertical ? vMin_ : hMin_) = value; }
    void setScrollMax(Bar bar, int16_t value) { (bar == kVertical ? vMax_ : hMax_) = value; }
    // Clamped: to the hidden pixels when min = max, else to min .. max.
    void setScrollPos(Bar bar, int32_t value);

    int16_t horzPlace() const { return horzPlace_; }
    int16_t vertPlace() const { return vertPlace_; }
    void setHorzPlace(int16_t value) { horzPlace_ = value; }
    void setVertPlace(int16_t value) { vertPlace_ = value; }
    void setBackColour(gdi::COLORREF colour);
    gdi::COLORREF backColour() const { return backColour_; }

    int32_t imageWidth() const { return imageWidth_; }
    int32_t imageHeight() const { return imageHeight_; }
    int32_t mediaFormat() const { return mediaFormat_; }
    // ImageColorConstants of the current picture; -1 without one.
    int16_t colorDepth() const;
    // The visible part of the source rectangle, in image coordinates.
    win::RECT viewport() const;

    controls::EffectPlayer &effects() { return effects_; }
    const controls::EffectPlayer &effects() const { return effects_; }

    // --- the window side ---------------------------------------------------
    // The three bars as hidden children of `parent`; false (9000 recorded)
    // when one cannot be created.
    bool createBars(win::HWND parent);
    void forgetBars();
    win::HWND barWindow(Bar bar) const { return bars_[bar]; }
    bool barVisible(Bar bar) const { return visible_[bar]; }
    // Inverts the visible flags so that the next layout shows or hides
    // every bar afresh.
    void invertBarVisibility();

    void setClientSize(int32_t width, int32_t height);
    int32_t clientWidth() const { return clientWidth_; }
    int32_t clientHeight() const { return clientHeight_; }
    int32_t displayWidth() const { return geometry_.displayWidth; }
    int32_t displayHeight() const { return geometry_.displayHeight; }
    // Marks the layout dirty and recomputes which bars show.
    void relayout();
    // Draws the view into `dc` within `bounds` (the control's rectangle in
    // the DC).  `imitateBars`: draw the visible bars as pictures (a
    // designer, or no bar windows).  `keepsFrame`: `dc` is the control's own
    // window, whose surface holds what the last paint into it left there;
    // a scroll step by whole display pixels then moves those pixels
    // (ScrollDC) and draws only what the move uncovered.
    void paint(gdi::HDC dc, const win::RECT &bounds, bool imitateBars, bool keepsFrame = false);
    // Realises the displayed picture's palette in `dc` (a palette message);
    // the entries realised, 0 when the picture has none.
    uint32_t realizePalette(gdi::HDC dc) const;
    // A scroll request (SB_* code) from `bar`.  Returns true when the view
    // changed.  The control bar's page change reaches the owner as the
    // page-change message.
    bool scroll(Bar bar, int code, int32_t position);
    // One tick of the effect timer; true when the view must be repainted.
    bool tick();
    // The image point under client point (x, y).
    win::POINT hitTest(int32_t x, int32_t y) const;
    win::RECT placement() const { return placement_; }

private:
    struct SourceArea {
        int32_t left = 0, top = 0, width = 0, height = 0;
    };
    struct Geometry {
        SourceArea source;        // S
        int32_t availableWidth = 0, availableHeight = 0;
        int32_t displayWidth = 0, displayHeight = 0;
        int32_t visibleWidth = 0, visibleHeight = 0;
        int32_t offsetX = 0, offsetY = 0;
    };

    Geometry computeGeometry(bool horizontal, bool vertical, bool control) const;
    void updateVisibility();
    void positionBars();
    void updateRanges();
    bool decode(const std::string *path, HGLOBAL block);
    // The reduction to read a `width` x `height` picture at (1: whole).
    int32_t chooseReduction(int32_t width, int32_t height);
    // The part of the current picture that stands for `rect` of the whole.
    SourceRect toCurrent(const SourceRect &rect) const;
    void cancelRefinement();
    void reapRetired(bool wait);
    void fail(int32_t code);
    void recordStatus(int32_t status);
    bool buildScaled(int32_t width, int32_t height);
    bool buildDisplay(int32_t width, int32_t height, gdi::HDC dc);
    void drawImitationBars(gdi::HDC dc, const win::RECT &bounds);
    // The part of `placed` still to be drawn from the picture once the kept
    // frame has been moved to show `rect` there (empty: none); false when
    // the kept frame cannot be moved into it.
    bool moveKeptFrame(gdi::HDC dc, const win::RECT &bounds, const win::RECT &placed, const SourceRect &rect,
                       win::RECT &fresh);
    // The picture painted: the scaled one itself, or the display made from
    // it (an effect's frame, the 8-bit screen's dither).
    const DibImage &shown() const { return showScaled_ ? scaled_ : display_; }
    void forgetDisplay() {
        display_.reset();
        showScaled_ = false;
    }
    int16_t &posRef(Bar bar) { return bar == kVertical ? vPos_ : hPos_; }

    ViewEngineOwner *owner_ = nullptr;
    controls::PendingErrors errors_;
    controls::EffectPlayer effects_;
    win::UINT pageChangeMessage_ = 1026;

    int16_t totalPages_ = 0, page_ = 1;
    int32_t zoom_ = 256;
    bool stretch_ = true, aspectRatio_ = true, scrollBar_ = true, controlBar_ = true, autoColorDecrease_ = true;
    int16_t morphology_ = 1, interpolation_ = 1;
    bool dispDelay_ = false;
    bool heldPending_ = false;
    int32_t imageWidth_ = 0, imageHeight_ = 0;
    int32_t sourceLeft_ = 0, sourceTop_ = 0, sourceWidth_ = 0, sourceHeight_ = 0;
    int32_t clientWidth_ = 0, clientHeight_ = 0;
    win::RECT placement_{};
    int16_t hMin_ = 0, hMax_ = 0, hPos_ = 0, hPage_ = 0;
    int16_t vMin_ = 0, vMax_ = 0, vPos_ = 0, vPage_ = 0;
    int16_t horzPlace_ = 0, vertPlace_ = 0;
    int16_t heldHorzPlace_ = 0, heldVertPlace_ = 0;  // placement while DispDelay is on
    gdi::COLORREF backColour_ = 0xC0C0C0;
    int32_t mediaFormat_ = -1;
    bool layoutDirty_ = false;

    DibImage current_, scaled_, previousScaled_, display_, held_;
    bool scaledStale_ = false;  // scaled_ is the last layout's: its block may be reused, its pixels not
    bool showScaled_ = false;   // scaled_ is shown as it is (display_ then empty)
    // The last paint drew this part of the picture straight at this size
    // (scaled_ then empty).
    struct DirectDraw {
        bool valid = false;
        SourceRect rect;
        int32_t width = 0, height = 0;
    } directDraw_;
    bool largePagesAsked_ = false;  // the current picture was offered large pages
    // The last frame drawn straight from the picture over the whole of a
    // window that keeps its pixels: the window's surface, the bounds, where
    // the picture went and which part of it.  A frame that moves by a whole
    // number of display pixels samples the same source pixels as it did
    // before the move (the sampling is linear in the destination pixel), so
    // moving it gives the very pixels a full draw would.
    struct KeptFrame {
        bool valid = false;
        std::weak_ptr<const gdi::Surface> surface;
        win::RECT bounds{}, placed{};
        SourceRect rect;
    } keptFrame_;
    win::HWND bars_[3] = {nullptr, nullptr, nullptr};
    bool visible_[3] = {false, false, false};
    Geometry geometry_;

    int32_t reduction_ = 1;  // current_ is the picture at 1/reduction_ (sizes rounded up)
    win::HWND refineWindow_ = nullptr;
    win::UINT refineMessage_ = 0;
    win::WPARAM refineGeneration_ = 0;
    std::shared_ptr<RefineJob> refinement_;          // the current picture's
    std::vector<std::shared_ptr<RefineJob>> retired_;  // cancelled, maybe still running
};

}  // namespace orvo::view
