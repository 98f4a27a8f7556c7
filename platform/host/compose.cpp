// Windows put together as the screen shows them (see compose.h).  The
// picture is filled window by window, parents first, each copying the rows
// of its surface that fall inside its clip (its parent's clip narrowed to
// its own rectangle).  A window writes every pixel of its clip (its
// surface's, or white where it has none), so a parent whose clip lies
// wholly inside one visible child leaves those pixels to the child: a
// pixel is written once per window over it, and only once where a child
// covers what is redrawn.
//
// Keeping a picture up to date (ComposeChanges) compares the layout of the
// visible windows and their surfaces' paint stamps with those of the last
// call; the changed windows' rectangles (overlapping ones joined) are drawn
// again, all windows over each in order, so the result is what a full
// composition gives.
#include "platform/host/compose.h"

#include <algorithm>
#include <cstring>

#include "platform/gdi/gdi.h"

namespace orvo::host {
namespace {

constexpr uint32_t kNeverPainted = 0xFFFFFF;

struct Rect {
    int32_t left, top, right, bottom;
    bool empty() const { return right <= left || bottom <= top; }
};

Rect intersect(const Rect &a, const Rect &b) {
    return Rect{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom)};
}

bool shown(win::HWND window) { return (win::GetWindowStyle(window) & win::WS_VISIBLE) != 0; }

// Draws `window`, whose client origin sits at (ox, oy) of the picture,
// inside `clip` (picture coordinates), then its visible children.
void drawWindow(win::HWND window, int32_t ox, int32_t oy, Rect clip, Picture &picture) {
    win::RECT client;
    if (!win::GetClientRect(window, &client)) return;
    clip = intersect(clip, Rect{ox, oy, ox + client.right, oy + client.bottom});
    if (clip.empty()) return;
    bool covered = false;
    for (win::HWND child = win::GetWindow(window, win::GW_CHILD); child != nullptr && !covered;
         child = win::GetWindow(child, win::GW_HWNDNEXT)) {
        win::RECT placed, inside;
        if (!shown(child) || !win::GetWindowRect(child, &placed) || !win::GetClientRect(child, &inside)) continue;
        const int32_t left = ox + placed.left, top = oy + placed.top;
        covered = left <= clip.left && top <= clip.top && left + inside.right >= clip.right &&
                  top + inside.bottom >= clip.bottom;
    }
    const auto surface = covered ? nullptr : gdi::GetWindowSurface(window);
    for (int32_t y = clip.top; y < clip.bottom && !covered; ++y) {
        uint32_t *out = picture.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(picture.width);
        const int32_t sy = y - oy;
        int32_t x = clip.left;
        if (surface && sy < surface->height) {
            // The surface may lag behind a resize: what it lacks shows as
            // never painted.
            const int32_t end = std::min(clip.right, ox + surface->width);
            if (end > x) {
                std::memcpy(out + x, surface->row(sy) + (x - ox), static_cast<size_t>(end - x) * 4);
                x = end;
            }
        }
        std::fill(out + x, out + clip.right, kNeverPainted);
    }
    for (win::HWND child = win::GetWindow(window, win::GW_CHILD); child != nullptr;
         child = win::GetWindow(child, win::GW_HWNDNEXT)) {
        if (!shown(child)) continue;
        win::RECT placed;
        if (!win::GetWindowRect(child, &placed)) continue;
        drawWindow(child, ox + placed.left, oy + placed.top, clip, picture);
    }
}

// The visible windows from `window` down, in drawing order.
void collectLayout(win::HWND window, int32_t ox, int32_t oy, std::vector<ComposedLayout::Part> &parts) {
    win::RECT client;
    if (!win::GetClientRect(window, &client)) return;
    const auto surface = gdi::GetWindowSurface(window);
    parts.push_back({window, ox, oy, client.right, client.bottom,
                     surface ? surface->paintStamp.load(std::memory_order_relaxed) : 0});
    for (win::HWND child = win::GetWindow(window, win::GW_CHILD); child != nullptr;
         child = win::GetWindow(child, win::GW_HWNDNEXT)) {
        win::RECT placed;
        if (!shown(child) || !win::GetWindowRect(child, &placed)) continue;
        collectLayout(child, ox + placed.left, oy + placed.top, parts);
    }
}

}  // namespace

bool ComposeChanges(win::HWND window, Picture &picture, ComposedLayout &layout, std::vector<win::RECT> &changed) {
    changed.clear();
    win::RECT client;
    if (!win::IsWindow(window) || !win::GetClientRect(window, &client) || client.right <= 0 || client.bottom <= 0)
        return false;
    ComposedLayout now;
    now.parts.reserve(layout.parts.size());
    collectLayout(window, 0, 0, now.parts);
    const Rect whole{0, 0, client.right, client.bottom};
    std::vector<Rect> dirty;
    bool all = picture.width != client.right || picture.height != client.bottom || now.parts.size() != layout.parts.size();
    for (size_t i = 0; i < now.parts.size() && !all; ++i) {
        const ComposedLayout::Part &a = now.parts[i], &b = layout.parts[i];
        if (a.window != b.window || a.left != b.left || a.top != b.top || a.width != b.width || a.height != b.height) {
            all = true;
        } else if (a.stamp != b.stamp) {
            const Rect area = intersect(whole, Rect{a.left, a.top, a.left + a.width, a.top + a.height});
            if (!area.empty()) dirty.push_back(area);
        }
    }
    layout = std::move(now);
    if (all) {
        if (!ComposeWindow(window, 0, 0, client.right, client.bottom, picture)) return false;
        changed.push_back(win::RECT{0, 0, client.right, client.bottom});
        return true;
    }
    // Overlapping rectangles become the one around them, until none
    // overlap: each is then drawn with every window over it.
    for (bool merged = true; merged;) {
        merged = false;
        for (size_t i = 0; i < dirty.size() && !merged; ++i) {
            for (size_t j = i + 1; j < dirty.size() && !merged; ++j) {
                if (intersect(dirty[i], dirty[j]).empty()) continue;
                dirty[i] = Rect{std::min(dirty[i].left, dirty[j].left), std::min(dirty[i].top, dirty[j].top),
                                std::max(dirty[i].right, dirty[j].right), std::max(dirty[i].bottom, dirty[j].bottom)};
                dirty.erase(dirty.begin() + static_cast<ptrdiff_t>(j));
                merged = true;
            }
        }
    }
    for (const Rect &area : dirty) {
        drawWindow(window, 0, 0, area, picture);
        changed.push_back(win::RECT{area.left, area.top, area.right, area.bottom});
    }
    return true;
}

bool ComposeWindow(win::HWND window, int32_t left, int32_t top, int32_t width, int32_t height, Picture &picture) {
    if (!win::IsWindow(window) || width <= 0 || height <= 0) return false;
    picture.width = width;
    picture.height = height;
    picture.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), kNeverPainted);
    drawWindow(window, -left, -top, Rect{0, 0, width, height}, picture);
    return true;
}

win::HWND ChildAtPoint(win::HWND window, int32_t &x, int32_t &y) {
    for (;;) {
        win::HWND hit = nullptr;
        win::RECT hitRect;
        for (win::HWND child = win::GetWindow(window, win::GW_CHILD); child != nullptr;
             child = win::GetWindow(child, win::GW_HWNDNEXT)) {
            win::RECT placed;
            if (!shown(child) || !win::GetWindowRect(child, &placed)) continue;
            // Later siblings are drawn over earlier ones.
            if (x >= placed.left && x < placed.right && y >= placed.top && y < placed.bottom) {
                hit = child;
                hitRect = placed;
            }
        }
        if (hit == nullptr) return window;
        x -= hitRect.left;
        y -= hitRect.top;
        window = hit;
    }
}

bool OffsetWithin(win::HWND ancestor, win::HWND descendant, int32_t &dx, int32_t &dy) {
    dx = dy = 0;
    for (win::HWND w = descendant; w != nullptr; w = win::GetParent(w)) {
        if (w == ancestor) return true;
        win::RECT placed;
        if (!win::GetWindowRect(w, &placed)) return false;
        dx += placed.left;
        dy += placed.top;
    }
    return false;
}

}  // namespace orvo::host
