// The selection rectangle of the image edit control, in displayed pixels
// (image coordinates times the zoom factor), with its eight handles and the
// rules of dragging: a press on a handle resizes from that handle, inside
// the band moves it, elsewhere over the image starts a new band.  The band
// is kept inside the displayed image and is always normalised (left <=
// right, top <= bottom).  Pure geometry: the view draws it and turns mouse
// messages into these calls.
#pragma once

#include <cstdint>

#include "platform/win/win.h"

namespace orvo::edit {

class RubberBand {
public:
    // What lies under a point: nothing, the band's inside, or a handle
    // (corners and edge midpoints, clockwise from the top-left).
    enum Hit : int {
        kNone = -1,
        kTopLeft = 0,
        kTop,
        kTopRight,
        kRight,
        kBottomRight,
        kBottom,
        kBottomLeft,
        kLeft,
        kInside,
    };
    static constexpr int32_t kHandleSize = 4;

    bool active() const { return active_; }
    const win::RECT &rect() const { return rect_; }
    // Sets the band to the normalised `r`.
    void set(const win::RECT &r);
    void clear() { active_ = false, dragging_ = false, rect_ = {}; }
    // Rescales the band when the zoom changes from `from` to `to` percent.
    void rescale(int32_t from, int32_t to);
    // The handle rectangle `which` (kTopLeft..kLeft).
    win::RECT handle(Hit which) const;
    Hit hitTest(win::POINT p) const;

    // Dragging inside `bounds` (the displayed image).  begin returns false
    // when the press is outside the image and no drag starts.
    bool begin(win::POINT p, const win::RECT &bounds);
    // The band after the mouse moved to `p`.
    const win::RECT &moveTo(win::POINT p);
    // Ends the drag; false (and the band removed) when it has no area.
    bool end();
    bool dragging() const { return dragging_; }

private:
    static win::RECT normalised(const win::RECT &r);
    win::POINT clampToBounds(win::POINT p) const;

    bool active_ = false;
    bool dragging_ = false;
    win::RECT rect_;
    Hit mode_ = kNone;
    win::POINT anchor_;     // the press point
    win::RECT startRect_;   // the band at the press
    win::RECT bounds_;
};

}  // namespace orvo::edit
