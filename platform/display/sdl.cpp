// The SDL2 backend (see display.h).
//
// One SDL window per top-level window of the layer, placed at the window's
// own position and size; a frame is copied row by row into the window's
// surface (SDL_PIXELFORMAT_RGB888 is the BGRX byte order of our frames on
// little-endian machines; other surface formats go through
// SDL_ConvertPixels) and shown with SDL_UpdateWindowSurfaceRects; the
// surface is then the window's last frame, and no other copy is kept.  A
// frame that changed only in parts is copied and shown in those parts
// alone, as long as the window's surface is the one the frame before went
// into (SDL makes a new one when the window changes size).  SDL's events
// become the layer's messages, posted to the window they belong to.  Only
// the thread that made the backend touches SDL; other threads wake its
// wait by pushing an SDL user event, which SDL allows from any thread.
#include "platform/display/display.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <span>
#include <vector>


#if ORVO_HAVE_SDL
#include <SDL2/SDL.h>
#endif

namespace orvo::display {

#if ORVO_HAVE_SDL

namespace {

win::WPARAM buttonsHeld(uint32_t state) {
    win::WPARAM keys = 0;
    if (state & SDL_BUTTON_LMASK) keys |= 0x0001;  // MK_LBUTTON
    if (state & SDL_BUTTON_RMASK) keys |= 0x0002;  // MK_RBUTTON
    if (state & SDL_BUTTON_MMASK) keys |= 0x0010;  // MK_MBUTTON
    return keys;
}

// The virtual-key code of a key, as the components test them.
win::WPARAM virtualKey(SDL_Keycode key) {
    if (key >= SDLK_a && key <= SDLK_z) return static_cast<win::WPARAM>('A' + (key - SDLK_a));
    if (key >= SDLK_0 && key <= SDLK_9) return static_cast<win::WPARAM>(key);
    switch (key) {
    case SDLK_BACKSPACE: return 0x08;
    case SDLK_TAB: return 0x09;
    case SDLK_RETURN: return 0x0D;
    case SDLK_ESCAPE: return 0x1B;
    case SDLK_SPACE: return 0x20;
    case SDLK_PAGEUP: return 0x21;
    case SDLK_PAGEDOWN: return 0x22;
    case SDLK_END: return 0x23;
    case SDLK_HOME: return 0x24;
    case SDLK_LEFT: return 0x25;
    case SDLK_UP: return 0x26;
    case SDLK_RIGHT: return 0x27;
    case SDLK_DOWN: return 0x28;
    case SDLK_DELETE: return 0x2E;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT: return 0x10;
    case SDLK_LCTRL:
    case SDLK_RCTRL: return 0x11;
    default: return 0;
    }
}

class Sdl final : public Backend, public win::WaitSource {
public:
    explicit Sdl(uint32_t wakeEvent) : wakeEvent_(wakeEvent) { win::AddWaitSource(this); }
    ~Sdl() override {
        win::RemoveWaitSource(this);
        for (auto &[window, sdl] : windows_) SDL_DestroyWindow(sdl);
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    }

    bool present(win::HWND window, const Frame &frame) override { return show(window, frame, {}, true); }
    bool presentChanged(win::HWND window, const Frame &frame, std::span<const win::RECT> changed) override {
        return show(window, frame, changed, false);
    }

    void close(win::HWND window) override {
        shown_.erase(window);
        const auto found = windows_.find(window);
        if (found == windows_.end()) return;
        SDL_DestroyWindow(found->second);
        windows_.erase(found);
    }

    // The window's surface holds the last frame presented (as much of it as
    // the window could show).
    bool lastFrame(win::HWND window, std::vector<uint8_t> &pixels, int32_t &width, int32_t &height) const override {
        const auto found = windows_.find(window);
        const auto held = shown_.find(window);
        if (found == windows_.end() || held == shown_.end()) return false;
        SDL_Surface *surface = SDL_GetWindowSurface(found->second);
        if (surface == nullptr || surface != held->second) return false;
        width = surface->w;
        height = surface->h;
        pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
        if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return false;
        const int converted = SDL_ConvertPixels(width, height, surface->format->format, surface->pixels, surface->pitch,
                                                SDL_PIXELFORMAT_RGB888, pixels.data(), width * 4);
        if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
        return converted == 0;
    }

    // --- the message loop's side
    void pump() override {
        SDL_Event event;
        while (SDL_PollEvent(&event) != 0) translate(event);
    }
    bool busy() const override { return !windows_.empty(); }
    void wait(int timeoutMs) override { SDL_WaitEventTimeout(nullptr, timeoutMs); }
    void wake() override {
        SDL_Event event{};
        event.type = wakeEvent_;
        SDL_PushEvent(&event);
    }

private:
    // Copies the frame into the window's surface, or only its `changed`
    // parts when the surface still holds the frame presented before, and
    // shows what was copied.
    bool show(win::HWND window, const Frame &frame, std::span<const win::RECT> changed, bool whole) {
        if (!win::IsWindow(window) || frame.pixels == nullptr || frame.width <= 0 || frame.height <= 0 ||
            frame.stride < static_cast<ptrdiff_t>(frame.width) * 4)
            return false;
        SDL_Window *sdl = windowFor(window, frame);
        if (sdl == nullptr) return false;
        SDL_Surface *surface = SDL_GetWindowSurface(sdl);
        if (surface == nullptr) return false;
        const int32_t width = std::min(frame.width, surface->w), height = std::min(frame.height, surface->h);
        SDL_Surface *&holds = shown_[window];
        areas_.clear();
        if (whole || holds != surface) {
            areas_.push_back(SDL_Rect{0, 0, width, height});
        } else {
            for (const win::RECT &part : changed) {
                const int32_t left = std::clamp(part.left, 0, width), right = std::clamp(part.right, left, width);
                const int32_t top = std::clamp(part.top, 0, height), bottom = std::clamp(part.bottom, top, height);
                if (right > left && bottom > top) areas_.push_back(SDL_Rect{left, top, right - left, bottom - top});
            }
            if (areas_.empty()) return true;
        }
        if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return false;
        for (const SDL_Rect &area : areas_) {
            const uint8_t *from = frame.pixels + frame.stride * area.y + ptrdiff_t{area.x} * 4;
            auto *to = static_cast<uint8_t *>(surface->pixels) + ptrdiff_t{surface->pitch} * area.y +
                       ptrdiff_t{area.x} * surface->format->BytesPerPixel;
            if (surface->format->format == SDL_PIXELFORMAT_RGB888) {
                for (int32_t y = 0; y < area.h; ++y) {
                    std::memcpy(to + ptrdiff_t{surface->pitch} * y, from + frame.stride * y,
                                static_cast<size_t>(area.w) * 4);
                }
            } else {
                SDL_ConvertPixels(area.w, area.h, SDL_PIXELFORMAT_RGB888, from, static_cast<int>(frame.stride),
                                  surface->format->format, to, surface->pitch);
            }
        }
        if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
        holds = surface;
        return SDL_UpdateWindowSurfaceRects(sdl, areas_.data(), static_cast<int>(areas_.size())) == 0;
    }

    SDL_Window *windowFor(win::HWND window, const Frame &frame) {
        const auto found = windows_.find(window);
        if (found != windows_.end()) {
            int w = 0, h = 0;
            SDL_GetWindowSize(found->second, &w, &h);
            if (w != frame.width || h != frame.height) {
                SDL_SetWindowSize(found->second, frame.width, frame.height);
                shown_.erase(window);
            }
            return found->second;
        }
        win::RECT placed;
        win::GetWindowRect(window, &placed);
        SDL_Window *sdl = SDL_CreateWindow(win::GetWindowText(window).c_str(), placed.left, placed.top, frame.width,
                                           frame.height, SDL_WINDOW_SHOWN);
        if (sdl != nullptr) windows_[window] = sdl;
        return sdl;
    }

    win::HWND windowOf(uint32_t sdlId) const {
        SDL_Window *sdl = SDL_GetWindowFromID(sdlId);
        for (const auto &[window, each] : windows_) {
            if (each == sdl) return window;
        }
        return nullptr;
    }

    void translate(const SDL_Event &event) {
        switch (event.type) {
        case SDL_MOUSEMOTION:
            post(event.motion.windowID, win::WM_MOUSEMOVE, buttonsHeld(event.motion.state),
                 win::MAKELPARAM(event.motion.x, event.motion.y));
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            const bool down = event.type == SDL_MOUSEBUTTONDOWN;
            win::UINT message = 0;
            if (event.button.button == SDL_BUTTON_LEFT) {
                message = down ? (event.button.clicks == 2 ? win::WM_LBUTTONDBLCLK : win::WM_LBUTTONDOWN)
                               : win::WM_LBUTTONUP;
            } else if (event.button.button == SDL_BUTTON_RIGHT) {
                message = down ? win::WM_RBUTTONDOWN : win::WM_RBUTTONUP;
            }
            if (message != 0) {
                post(event.button.windowID, message, buttonsHeld(SDL_GetMouseState(nullptr, nullptr)),
                     win::MAKELPARAM(event.button.x, event.button.y));
            }
            break;
        }
        case SDL_MOUSEWHEEL:
            post(event.wheel.windowID, win::WM_MOUSEWHEEL,
                 static_cast<win::WPARAM>(static_cast<uint32_t>(event.wheel.y * 120) << 16), 0);
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            if (const win::WPARAM key = virtualKey(event.key.keysym.sym); key != 0) {
                post(event.key.windowID, event.type == SDL_KEYDOWN ? win::WM_KEYDOWN : win::WM_KEYUP, key, 1);
            }
            break;
        case SDL_TEXTINPUT:
            // One WM_CHAR per byte of ASCII text; wider text goes as its
            // code point.
            for (const char *c = event.text.text; *c != '\0'; ++c) {
                post(event.text.windowID, win::WM_CHAR, static_cast<unsigned char>(*c), 1);
            }
            break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
                post(event.window.windowID, win::WM_CLOSE, 0, 0);
            } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                       event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                // What the window's surface held may be gone: the next frame
                // is copied whole.
                if (win::HWND window = windowOf(event.window.windowID)) {
                    shown_.erase(window);
                    win::InvalidateRect(window, nullptr, 0);
                }
            }
            break;
        default: break;
        }
    }

    void post(uint32_t sdlId, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
        if (win::HWND window = windowOf(sdlId)) win::PostMessage(window, message, wParam, lParam);
    }

    uint32_t wakeEvent_;
    std::map<win::HWND, SDL_Window *> windows_;
    std::map<win::HWND, SDL_Surface *> shown_;  // the surface each window's last frame went into
    std::vector<SDL_Rect> areas_;
};

}  // namespace

std::unique_ptr<Backend> makeSdlBackend(std::string *why) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        if (why != nullptr) *why = SDL_GetError();
        return nullptr;
    }
    const uint32_t wakeEvent = SDL_RegisterEvents(1);
    if (wakeEvent == static_cast<uint32_t>(-1)) {
        if (why != nullptr) *why = "no SDL user event left";
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        return nullptr;
    }
    return std::make_unique<Sdl>(wakeEvent);
}

#else

std::unique_ptr<Backend> makeSdlBackend(std::string *why) {
    if (why != nullptr) *why = "built without SDL2";
    return nullptr;
}

#endif

}  // namespace orvo::display
