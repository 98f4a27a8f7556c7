// "EditView": the child window of the image edit control that shows the
// working (or display) image from its top-left corner at the zoom factor,
// with scroll bars when the shown image exceeds the client area, and the
// rubber band over it.
//
// Coordinates: the band lives in displayed pixels (image pixels times the
// zoom); the view adds its scroll offsets when it draws and subtracts them
// from the mouse.  The control turns displayed pixels into image
// coordinates for its events.
#pragma once

#include <cstdint>

#include "controls/edit/rubber_band.h"
#include "platform/gdi/gdi.h"
#include "platform/win/win.h"

namespace orvo::edit {

class CZPLIImgEditCtrl;

class EditView {
public:
    static constexpr const char *kClassName = "EditView";
    static constexpr int32_t kBarThickness = 16;
    // The cursor the view shows over a point, as the resources name them.
    enum Cursor { kArrow, kMove, kSizeNwse, kSizeNesw, kSizeWe, kSizeNs, kCross };

    EditView(CZPLIImgEditCtrl &control, RubberBand &band) : control_(control), band_(band) {}
    ~EditView();
    EditView(const EditView &) = delete;
    EditView &operator=(const EditView &) = delete;

    bool create(win::HWND parent, const win::RECT &rect);
    win::HWND hwnd() const { return hwnd_; }
    void resize(int32_t width, int32_t height);
    // The image shown (not owned; null clears the view).
    void setImage(HGLOBAL dib);
    void setZoom(int16_t zoom);
    void setBackColour(gdi::COLORREF colour);
    // The band changed outside a drag (a drag in progress may have ended).
    void bandChanged();
    void invalidate();

    int32_t scrollX() const { return scrollX_; }
    int32_t scrollY() const { return scrollY_; }
    win::HWND bar(int which) const { return which == 0 ? horzBar_ : vertBar_; }
    Cursor cursor() const { return cursor_; }
    // The step of a line scroll along `which` (0 horizontal, 1 vertical):
    // a sixteenth of the page, at least 1.
    int32_t lineStep(int which) const;

    // Draws `dib` at `zoom` percent from (-scrollX, -scrollY) on `back`, and
    // the band, into `dc` within `bounds`.  Also the windowless drawing.
    static void paintInto(gdi::HDC dc, const win::RECT &bounds, HGLOBAL dib, int16_t zoom, gdi::COLORREF back,
                          const RubberBand &band, int32_t scrollX, int32_t scrollY);

private:
    static win::LRESULT windowProc(win::HWND window, win::UINT message, win::WPARAM wParam,
                                            win::LPARAM lParam);
    win::LRESULT onMessage(win::UINT message, win::WPARAM wParam, win::LPARAM lParam);
    void layout();
    void scroll(int which, int code, int32_t position);
    win::RECT shownBounds() const;
    Cursor cursorAt(win::POINT displayed) const;

    CZPLIImgEditCtrl &control_;
    RubberBand &band_;
    win::HWND hwnd_ = nullptr;
    win::HWND horzBar_ = nullptr, vertBar_ = nullptr;
    HGLOBAL image_ = nullptr;
    int32_t imageWidth_ = 0, imageHeight_ = 0;
    int16_t zoom_ = 100;
    gdi::COLORREF back_ = 0xFFFFFF;
    int32_t clientWidth_ = 0, clientHeight_ = 0;  // the window's
    int32_t pageWidth_ = 0, pageHeight_ = 0;      // without the bars
    int32_t scrollX_ = 0, scrollY_ = 0;
    Cursor cursor_ = kArrow;
};

}  // namespace orvo::edit
