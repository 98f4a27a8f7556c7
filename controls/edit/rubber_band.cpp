// The band's geometry (see rubber_band.h).  While resizing, the handle's
// corner or edge follows the mouse and the opposite side stays put; the
// rectangle is normalised after each move, so dragging a corner across the
// opposite one flips the band as people expect.
#include "controls/edit/rubber_band.h"

#include <algorithm>

namespace orvo::edit {

// Swaps each pair independently, so {50, 40, 10, 20} becomes {10, 20, 50, 40}; an already
// normalised rectangle passes through unchanged.
win::RECT RubberBand::normalised(const win::RECT &r) {
    return {std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
            std::max(r.top, r.bottom)};
}

void RubberBand::set(const win::RECT &r) {
    rect_ = normalised(r);
    active_ = true;
}

void RubberBand::rescale(int32_t from, int32_t to) {
    if (!active_ || from <= 0) return;
    // The product is taken in 64 bits so a large coordinate times a large zoom cannot overflow
    // before the division, and the result truncates toward zero: from 100 to 150 percent, left 33
    // becomes 49. A `from` of zero or less is ignored to avoid dividing by it.
    auto scale = [&](int32_t v) { return static_cast<int32_t>(static_cast<int64_t>(v) * to / from); };
    rect_ = {scale(rect_.left), scale(rect_.top), scale(rect_.right), scale(rect_.bottom)};
}

win::RECT RubberBand::handle(Hit which) const {
    const int32_t cx = (rect_.left + rect_.right) / 2, cy = (rect_.top + rect_.bottom) / 2;
    win::POINT c;
    switch (which) {
    case kTopLeft: c = {rect_.left, rect_.top}; break;
    case kTop: c = {cx, rect_.top}; break;
    case kTopRight: c = {rect_.right, rect_.top}; break;
    case kRight: c = {rect_.right, cy}; break;
    case kBottomRight: c = {rect_.right, rect_.bottom}; break;
    case kBottom: c = {cx, rect_.bottom}; break;
    case kBottomLeft: c = {rect_.left, rect_.bottom}; break;
    default: c = {rect_.left, cy}; break;
    }
    // With kHandleSize 4 the handle is the 4 x 4 square from two pixels before the point to two
    // after; hitTest treats its right and bottom edges as outside.
    const int32_t half = kHandleSize / 2;
    return {c.x - half, c.y - half, c.x + half, c.y + half};
}

RubberBand::Hit RubberBand::hitTest(win::POINT p) const {
    if (!active_) return kNone;
    // Handles are tried before the inside, so a press near a corner resizes rather than moves the
    // band.
    for (int h = kTopLeft; h <= kLeft; ++h) {
        const win::RECT r = handle(static_cast<Hit>(h));
        if (p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom) return static_cast<Hit>(h);
    }
    if (p.x >= rect_.left && p.x < rect_.right && p.y >= rect_.top && p.y < rect_.bottom) return kInside;
    return kNone;
}

win::POINT RubberBand::clampToBounds(win::POINT p) const {
    // Unlike the half-open tests in hitTest and begin, the right and bottom bounds are reachable
    // here, so a resized edge can lie exactly on the image's edge.
    return {std::clamp(p.x, bounds_.left, bounds_.right), std::clamp(p.y, bounds_.top, bounds_.bottom)};
}

bool RubberBand::begin(win::POINT p, const win::RECT &bounds) {
    bounds_ = bounds;
    mode_ = hitTest(p);
    if (mode_ == kNone) {
        if (p.x < bounds.left || p.x >= bounds.right || p.y < bounds.top || p.y >= bounds.bottom) return false;
        // A new band starts as a zero-size rectangle at the press. Its bottom-right corner then
        // follows the mouse, and the top-left corner stays at the press point.
        rect_ = {p.x, p.y, p.x, p.y};
        active_ = true;
        mode_ = kBottomRight;
    }
    anchor_ = p;
    startRect_ = rect_;
    dragging_ = true;
    return true;
}

const win::RECT &RubberBand::moveTo(win::POINT p) {
    if (!dragging_) return rect_;
    if (mode_ == kInside) {
        const int32_t w = startRect_.right - startRect_.left, h = startRect_.bottom - startRect_.top;
        int32_t left = startRect_.left + p.x - anchor_.x, top = startRect_.top + p.y - anchor_.y;
        // The std::max keeps the clamp range valid when the band is wider than the bounds; with
        // bounds 0..100, a width of 30 and a requested left of 90, left becomes 70.
        left = std::clamp(left, bounds_.left, std::max(bounds_.left, bounds_.right - w));
        top = std::clamp(top, bounds_.top, std::max(bounds_.top, bounds_.bottom - h));
        rect_ = {left, top, left + w, top + h};
        return rect_;
    }
    const win::POINT q = clampToBounds(p);
    // Each move starts again from the band at the press, not from the last move. Dragging the
    // bottom-right of {10, 10, 50, 50} to (5, 5) gives {10, 10, 5, 5}, normalised to {5, 5, 10,
    // 10}.
    win::RECT r = startRect_;
    const bool movesLeft = mode_ == kTopLeft || mode_ == kLeft || mode_ == kBottomLeft;
    const bool movesRight = mode_ == kTopRight || mode_ == kRight || mode_ == kBottomRight;
    const bool movesTop = mode_ == kTopLeft || mode_ == kTop || mode_ == kTopRight;
    const bool movesBottom = mode_ == kBottomLeft || mode_ == kBottom || mode_ == kBottomRight;
    if (movesLeft) r.left = q.x;
    if (movesRight) r.right = q.x;
    if (movesTop) r.top = q.y;
    if (movesBottom) r.bottom = q.y;
    rect_ = normalised(r);
    return rect_;
}

bool RubberBand::end() {
    dragging_ = false;
    mode_ = kNone;
    // A press and release without movement leaves a zero-size band, which is cleared here.
    if (rect_.right - rect_.left <= 0 || rect_.bottom - rect_.top <= 0) {
        clear();
        return false;
    }
    return true;
}

}  // namespace orvo::edit
