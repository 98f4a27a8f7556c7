// The visible parts of the player: the stage, the control bar with its
// track bar, the status bar, their layout and the placing of the movie on
// the stage (see mav_play.h for the player itself).
//
// Layout (MovieRecalcLayout) works top-down: the stage takes the client
// area down to the control bar, which sits above the status bar; in
// autosize view the player window is first resized to the movie's source
// rectangle plus the bars (at least 114 pixels wide with the control bar).
// The track bar lies in the control bar's last separator, from just right
// of the last button to one pixel before the bar's right edge, and is
// hidden when 36 pixels or narrower.  It is a child of the player window
// laid over the control bar, so its scroll messages reach the player.
#include <algorithm>
#include <cstdio>

#include "libs/movie/mav_play.h"
#include "platform/ctl/ctl.h"

namespace orvo::movie {

namespace {

// Windows of this class are routed to stageProc; InitOrvoMovie registers it and CreateBars creates
// the one stage under the player window.
constexpr const char *kStageClassName = "Orvo AVPlay Stage";
// Width in pixels of the separator before the Play button; for a separator, TBBUTTON's iBitmap
// field carries its width.
constexpr int32_t kLeadingSeparator = 7;
// Example: with a client width of 200 and the last button ending at x 150, the track bar starts at
// 151 and is 200 - 1 - 151 = 48 wide, so it is shown; at a client width of 188 it would be 36 and
// hidden.
constexpr int32_t kTrackBarHiddenAtOrBelow = 36;
// The images sit side by side in one strip, 5 x 16 = 80 pixels wide and 15 high; toolbar image
// indices 0 to 4 follow this order.
constexpr int32_t kButtonImages = 5;
constexpr int32_t kImageWidth = 16, kImageHeight = 15;

// The five 16 x 15 button images, drawn in code: Play, Pause, Stop,
// Reverse, Forward.
gdi::HBITMAP makeButtonImages() {
    // Only the width, height and bit depth are set. The negative height gives a top-down DIB, so
    // pixel row 0 is the top row, as the y indexing in `set` assumes.
    gdi::BITMAPINFO info{};
    info.bmiHeader.biWidth = kImageWidth * kButtonImages;
    info.bmiHeader.biHeight = -kImageHeight;
    info.bmiHeader.biBitCount = 32;
    void *bits = nullptr;
    gdi::HBITMAP bitmap = gdi::CreateDIBSection(nullptr, &info, gdi::DIB_RGB_COLORS, &bits, nullptr, 0);
    // Without pixel memory nothing can be drawn; the handle, possibly null, is returned as it is.
    if (!bitmap || !bits) return bitmap;
    auto *pixels = static_cast<uint32_t *>(bits);
    const uint32_t face = 0xC0C0C0, ink = 0x000000;
    int32_t stride = kImageWidth * kButtonImages;
    // The whole strip is filled with the face colour first, so only the ink pixels need to be
    // written.
    for (int32_t i = 0; i < stride * kImageHeight; ++i) pixels[i] = face;
    // Clips to one 16 x 15 cell; `image` shifts x by image * 16 within the shared 80-pixel row.
    auto set = [&](int image, int x, int y) {
        if (x >= 0 && x < kImageWidth && y >= 0 && y < kImageHeight) pixels[y * stride + image * kImageWidth + x] = ink;
    };
    // Rows 3 to 11 centre on row 7: `half` is 0 at rows 3 and 11 and 4 at row 7, so the triangles
    // widen towards the middle. At y 5, half is 2 and the play triangle fills columns 5 to 9.
    for (int y = 3; y <= 11; ++y) {
        int half = 4 - std::abs(y - 7);
        for (int x = 0; x <= half * 2; ++x) set(0, 5 + x, y);                      // play: a triangle
        for (int x : {5, 6, 9, 10}) set(1, x, y);                                 // pause: two bars
        // Row 3 is drawn as row 4, so the square covers rows 4 to 11 and columns 4 to 11.
        for (int x = 4; x <= 11; ++x) set(2, x, y > 3 && y < 12 ? y : 4);         // stop: a square
        // Each triangle grows leftward by `half` pixels from columns 7 and 12; forward below
        // mirrors this rightward from columns 3 and 8.
        for (int x = 0; x <= half; ++x) set(3, 7 - x, y), set(3, 12 - x, y);      // reverse: two triangles
        for (int x = 0; x <= half; ++x) set(4, 3 + x, y), set(4, 8 + x, y);       // forward
    }
    return bitmap;
}

// Unit 1 shows raw counts. Any other unit treats position and length as milliseconds and shows
// h:m:s; for example, 3723500 ms gives 3723 s, shown as 01:02:03. When no media is open, both show
// zero and no state word follows.
std::string formatStatus(int unit, bool open, int32_t position, int32_t length, int32_t state) {
    char text[96];
    if (unit == 1) {
        std::snprintf(text, sizeof text, "%9ld / %9ld", static_cast<long>(open ? position : 0),
                      static_cast<long>(open ? length : 0));
    } else {
        // Negative values are clamped to 0 before the unsigned cast, so they show as 00:00:00.
        unsigned p = open ? static_cast<unsigned>(std::max(position, 0)) / 1000 : 0;
        unsigned l = open ? static_cast<unsigned>(std::max(length, 0)) / 1000 : 0;
        // %.2u pads to at least two digits; hours are not wrapped, so a long length just prints
        // more digits.
        std::snprintf(text, sizeof text, "  %.2u:%.2u:%.2u / %.2u:%.2u:%.2u", p / 3600, p / 60 % 60, p % 60, l / 3600,
                      l / 60 % 60, l % 60);
    }
    std::string result = text;
    if (open) {
        // Indexed by play state; states 0 and 3 both read Stop.
        static const char *const kWords[] = {" Stop", " Play", " Pause", " Stop", " Seek", " Forward", " Reverse"};
        result += state >= 1 && state <= 6 ? kWords[state] : " Stop";
    }
    return result;
}

// Gives the child's screen rectangle from GetWindowRect, and only does so for an existing, visible
// child.
RECT childRect(HWND child) {
    RECT rect;
    if (!child || !win::IsWindowVisible(child)) return rect;
    win::GetWindowRect(child, &rect);
    return rect;
}

}  // namespace

// The function-local static runs the lambda once. Later calls return the first result, even a
// false one. The result depends only on the common controls starting.
bool InitOrvoMovie() {
    static const bool ready = [] {
        if (!ctl::InitCommonControls()) return false;
        win::RegisterClass(kPlayerClassName, &CZPLMAVPlay::windowProc);
        win::RegisterClass(kStageClassName, &CZPLMAVPlay::stageProc);
        return true;
    }();
    return ready;
}

// The player pointer is read from the parent's GWLP_USERDATA. The stage must therefore be a direct
// child of the player window. While that value is null, painting falls through to DefWindowProc.
LRESULT CZPLMAVPlay::stageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND playerWindow = win::GetParent(window);
    auto *player = playerWindow ? reinterpret_cast<CZPLMAVPlay *>(win::GetWindowLongPtr(playerWindow, win::GWLP_USERDATA))
                                : nullptr;
    if (message == win::WM_PAINT && player) {
        player->OnPaintStage(window);
        return 0;
    }
    // Answering 1 suppresses the default erase; OnPaintStage paints every pixel itself, which
    // avoids a flash of the class background.
    if (message == win::WM_ERASEBKGND) return 1;
    // Mouse and keys on the stage go to the player, which hands them on.
    if (playerWindow && ((message >= 0x0200 && message <= 0x0209) || message == 0x0100 || message == 0x0101 ||
                         message == 0x0104 || message == 0x0105))
        return win::SendMessage(playerWindow, message, wParam, lParam);
    return win::DefWindowProc(window, message, wParam, lParam);
}

void CZPLMAVPlay::OnPaintStage(HWND stage) {
    gdi::PAINTSTRUCT paint;
    gdi::HDC dc = gdi::BeginPaint(stage, &paint);
    if (!dc) return;
    RECT client;
    win::GetClientRect(stage, &client);
    gdi::HBRUSH brush = gdi::CreateSolidBrush(backColor_);
    // A non-overlay movie is drawn into this DC by the device's Update call; otherwise the stage
    // is simply filled.
    bool drawsFrame = device_ && device_->isMovie() && !device_->isOverlay();
    if (drawsFrame) {
        // The frame covers the video rectangle: only the bands around it
        // are filled, so that a playing movie is not painted twice a frame.
        const RECT &v = videoRect_;
        // The four bands are above, below, left of and right of videoRect_, each clipped to the
        // client area. A band with no area is skipped.
        const RECT bands[] = {{client.left, client.top, client.right, std::min(client.bottom, v.top)},
                              {client.left, std::max(client.top, v.bottom), client.right, client.bottom},
                              {client.left, std::max(client.top, v.top), std::min(client.right, v.left),
                               std::min(client.bottom, v.bottom)},
                              {std::max(client.left, v.right), std::max(client.top, v.top), client.right,
                               std::min(client.bottom, v.bottom)}};
        for (const RECT &band : bands)
            if (band.right > band.left && band.bottom > band.top) gdi::FillRect(dc, &band, brush);
        // A nonzero result from Update means no frame was drawn, so the whole stage is filled to
        // leave no stale pixels.
        if (device_->Update(dc) != 0) gdi::FillRect(dc, &client, brush);
    } else {
        gdi::FillRect(dc, &client, brush);
        if (device_ && device_->isMovie()) device_->Update(dc);
    }
    // The brush is made per paint, because backColor_ may change between paints, and it is deleted
    // here.
    gdi::DeleteObject(brush);
    gdi::EndPaint(stage, &paint);
}

// Every child starts at zero size under window_. BuildButtons runs last and ends in
// MovieRecalcLayout, which gives them their real places.
void CZPLMAVPlay::CreateBars() {
    stage_ = win::CreateWindowEx(0, kStageClassName, "Stage Window", win::WS_CHILD | win::WS_VISIBLE | 0x02000000u,
                                 0, 0, 0, 0, window_, 0, nullptr);
    toolBar_ = win::CreateWindowEx(0, ctl::TOOLBARCLASSNAME, "",
                                   win::WS_CHILD | win::WS_VISIBLE | ctl::CCS_NORESIZE | ctl::CCS_NOPARENTALIGN, 0, 0,
                                   0, kControlBarHeight, window_, 0, nullptr);
    buttonImages_ = makeButtonImages();
    if (toolBar_) {
        // The image size must be set before TB_ADDBITMAP, so that the 80-pixel strip is cut into
        // five 16-pixel images.
        win::SendMessage(toolBar_, ctl::TB_SETBITMAPSIZE, 0, win::MAKELPARAM(kImageWidth, kImageHeight));
        win::SendMessage(toolBar_, ctl::TB_SETBUTTONSIZE, 0, win::MAKELPARAM(24, 22));
        ctl::TBADDBITMAP images;
        images.nID = buttonImages_;
        win::SendMessage(toolBar_, ctl::TB_ADDBITMAP, kButtonImages, reinterpret_cast<LPARAM>(&images));
    }
    trackBar_ = win::CreateWindowEx(0, ctl::TRACKBAR_CLASS, "",
                                    win::WS_CHILD | win::WS_VISIBLE | ctl::TBS_BOTH | ctl::TBS_NOTICKS, 0, 0, 0, 0,
                                    window_, 0, nullptr);
    statusBar_ = win::CreateWindowEx(0, ctl::STATUSCLASSNAME, "",
                                     win::WS_CHILD | win::WS_VISIBLE | ctl::CCS_NORESIZE | ctl::CCS_NOPARENTALIGN, 0,
                                     0, 0, ctl::StatusBarDefaultHeight(), window_, 0, nullptr);
    BuildButtons();
}

void CZPLMAVPlay::BuildButtons() {
    if (!toolBar_) return;
    // Deletes index 0 until the toolbar is empty, so a style change rebuilds the bar from nothing.
    while (win::SendMessage(toolBar_, ctl::TB_BUTTONCOUNT, 0, 0) > 0)
        win::SendMessage(toolBar_, ctl::TB_DELETEBUTTON, 0, 0);
    // Style 1 and media kind 2 get only Play and Pause; otherwise Stop, Reverse and Forward
    // follow.
    bool simple = controlBarStyle_ == 1 || mediaKind_ == 2;
    std::vector<ctl::TBBUTTON> buttons;
    auto separator = [](int32_t width, int32_t id) {
        ctl::TBBUTTON b;
        b.iBitmap = width;
        b.idCommand = id;
        b.fsStyle = ctl::TBSTYLE_SEP;
        return b;
    };
    auto button = [](int32_t image, int32_t id) {
        ctl::TBBUTTON b;
        b.iBitmap = image;
        b.idCommand = id;
        b.fsState = ctl::TBSTATE_ENABLED;
        return b;
    };
    buttons.push_back(separator(kLeadingSeparator, 0));
    buttons.push_back(button(0, kCommandPlay));
    buttons.push_back(button(1, kCommandPause));
    if (!simple) {
        buttons.push_back(button(2, kCommandStop));
        buttons.push_back(button(3, kCommandReverse));
        buttons.push_back(button(4, kCommandForward));
    }
    // This last separator is the one MovieRecalcLayout widens to hold the track bar, and it is
    // found by this command id.
    buttons.push_back(separator(1, kCommandTrackSeparator));
    win::SendMessage(toolBar_, ctl::TB_ADDBUTTONS, buttons.size(), reinterpret_cast<LPARAM>(buttons.data()));
    // The button count moves the track bar's left edge, so the layout is redone.
    MovieRecalcLayout();
}

void CZPLMAVPlay::MovieRecalcLayout() {
    // layingOut_ blocks re-entry: if the MoveWindow of the player window in the autosize branch
    // leads back here, the inner call returns at once.
    if (!window_ || layingOut_) return;
    layingOut_ = true;
    RECT client;
    win::GetClientRect(window_, &client);
    int32_t statusHeight = showStatusBar_ && statusBar_ ? ctl::StatusBarDefaultHeight() : 0;
    int32_t controlHeight = showControlBar_ && toolBar_ ? kControlBarHeight : 0;
    bool movie = device_ && device_->isMovie();

    // In view 3, sourceRect_ right and bottom hold the width and height. Example: a 100 x 80
    // source with the control bar and a 20-pixel status bar gives a 114 x 134 window. MoveWindow
    // sets the outer size, so the client rectangle is read again.
    if (viewStyle_ == 3 && movie) {
        int32_t width = sourceRect_.right, height = sourceRect_.bottom;
        if (controlHeight) width = std::max(width, kControlBarMinimumWidth);
        height += controlHeight + statusHeight;
        RECT placed;
        win::GetWindowRect(window_, &placed);
        win::MoveWindow(window_, placed.left, placed.top, width, height, 1);
        win::GetClientRect(window_, &client);
    }
    int32_t width = client.right, height = client.bottom;
    // The stage takes what the bars leave and is never negative in height.
    int32_t stageHeight = std::max(0, height - controlHeight - statusHeight);
    if (stage_) win::MoveWindow(stage_, 0, 0, width, stageHeight, 1);
    if (toolBar_) {
        win::ShowWindow(toolBar_, controlHeight ? win::SW_SHOW : win::SW_HIDE);
        if (controlHeight) win::MoveWindow(toolBar_, 0, height - statusHeight - controlHeight, width, controlHeight, 1);
    }
    if (trackBar_) {
        // The entry at count - 2 is the last real button, because the track separator is always
        // the final entry.
        int32_t count = static_cast<int32_t>(win::SendMessage(toolBar_, ctl::TB_BUTTONCOUNT, 0, 0));
        RECT lastButton;
        if (count >= 2) win::SendMessage(toolBar_, ctl::TB_GETITEMRECT, count - 2, reinterpret_cast<LPARAM>(&lastButton));
        int32_t left = lastButton.right + 1;
        int32_t trackWidth = width - 1 - left;
        // The separator holding the track bar takes the rest of the bar.
        ctl::TBBUTTONINFO info;
        info.dwMask = ctl::TBIF_SIZE;
        // The cx field is 16 bits wide, so the separator width is clamped to 1 to 65535.
        info.cx = static_cast<uint16_t>(std::clamp(width - lastButton.right, 1, 0xFFFF));
        win::SendMessage(toolBar_, ctl::TB_SETBUTTONINFO, kCommandTrackSeparator, reinterpret_cast<LPARAM>(&info));
        bool shown = controlHeight && showTrackBar_ && trackWidth > kTrackBarHiddenAtOrBelow;
        win::ShowWindow(trackBar_, shown ? win::SW_SHOW : win::SW_HIDE);
        if (shown)
            win::MoveWindow(trackBar_, left, height - statusHeight - controlHeight + 1, trackWidth, controlHeight - 2, 1);
    }
    if (statusBar_) {
        win::ShowWindow(statusBar_, statusHeight ? win::SW_SHOW : win::SW_HIDE);
        if (statusHeight) win::MoveWindow(statusBar_, 0, height - statusHeight, width, statusHeight, 1);
    }
    layingOut_ = false;
}

// View 0 centres the movie at its natural size, or places it at the top-left when it is larger
// than the stage. View 1 fits it keeping the aspect ratio, view 2 stretches it over the stage, and
// view 3 puts it at its natural size at the top-left. Example for view 1: a 400 x 300 stage and a
// 200 x 100 movie give scale min(3, 2) = 2, so the movie is 400 x 200 at (0, 50).
void CZPLMAVPlay::SetStageStyle() {
    if (!device_ || !device_->isMovie() || !stage_) return;
    RECT stage;
    win::GetClientRect(stage_, &stage);
    const RECT &m = sourceRect_;  // left, top, width, height
    int32_t sw = stage.right, sh = stage.bottom, mw = m.right, mh = m.bottom;
    if (mw <= 0 || mh <= 0) return;
    RECT video;
    bool fits = mw <= sw && mh <= sh;
    if (fits || viewStyle_ != 0) {
        switch (viewStyle_) {
        case 1: {
            double scale = std::min(static_cast<double>(sh) / mh, static_cast<double>(sw) / mw);
            int32_t w = static_cast<int32_t>(mw * scale), h = static_cast<int32_t>(mh * scale);
            video = {(sw - w) / 2, (sh - h) / 2, w, h};
            break;
        }
        case 2: video = {0, 0, sw, sh}; break;
        case 3: video = {0, 0, mw, mh}; break;
        default: video = {(sw - mw) / 2, (sh - mh) / 2, mw, mh}; break;
        }
    } else {
        video = {0, 0, mw, mh};  // at the top-left, clipped by the stage
    }
    videoRect_ = video;
    // The source rectangle goes to the device only for the unscaled views 0 and 3.
    if (viewStyle_ == 0 || viewStyle_ == 3) device_->PutSource(m);
    device_->PutDestination(video);
    win::InvalidateRect(stage_, nullptr, 1);
}

void CZPLMAVPlay::UpdateTrackBarRange() {
    if (!trackBar_) return;
    int32_t length = device_ ? length_ : 0;
    // TBM_SETRANGE packs two 16-bit values, hence the 0x7FFF cap; TBM_SETRANGEMAX then sets the
    // full length.
    win::SendMessage(trackBar_, ctl::TBM_SETRANGE, 1, win::MAKELPARAM(0, std::min(length, 0x7FFF)));
    win::SendMessage(trackBar_, ctl::TBM_SETRANGEMAX, 1, length);
    win::SendMessage(trackBar_, ctl::TBM_SETTICFREQ, std::max(1, length / 20), 0);
    // Tick marks fall every twentieth of the length. Example: 5000 frames gives ticks every 250
    // and a page of 500. Frame media shorter than 10 pages by 1. For millisecond units with media
    // open, StepSize(10) sets the page.
    int32_t page = unit() == 1 && length < 10 ? 1 : std::max(1, length / 10);
    if (unit() == 0 && device_) page = std::max(1, StepSize(10));
    win::SendMessage(trackBar_, ctl::TBM_SETPAGESIZE, 0, page);
}

void CZPLMAVPlay::MoveTrackBar(int32_t where) {
    if (trackBar_) win::SendMessage(trackBar_, ctl::TBM_SETPOS, 1, where);
}

std::string CZPLMAVPlay::statusText() const {
    return statusBar_ ? ctl::GetStatusText(statusBar_, 0) : std::string();
}

void CZPLMAVPlay::UpdateStatusBar(int32_t where) {
    if (!statusBar_) return;
    // Whether a device exists decides if the text shows real values and a state word.
    std::string text = formatStatus(unit(), device_ != nullptr, where, length_, state_);
    // The position ticks ten times a second and the text shows whole
    // seconds: the bar is repainted only when its text changes.
    if (text == statusText()) return;
    win::SendMessage(statusBar_, ctl::SB_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

// TB_THUMBTRACK only remembers the state before the drag; the seek and resume happen at
// TB_ENDTRACK. After a drag, playing, forward and reverse resume from the new place, while pause
// and stop only keep the seek made by TB_THUMBPOSITION.
void CZPLMAVPlay::OnTrackBar(int code) {
    if (!device_) return;
    int32_t where = static_cast<int32_t>(win::SendMessage(trackBar_, ctl::TBM_GETPOS, 0, 0));
    switch (code) {
    case ctl::TB_THUMBTRACK:
        if (!tracking_) {
            tracking_ = true;
            stateBeforeTracking_ = state_;
        }
        return;
    case ctl::TB_ENDTRACK: {
        bool wasTracking = tracking_;
        tracking_ = false;
        int32_t before = wasTracking ? stateBeforeTracking_ : state_;
        if (before == 1 || before == 5 || before == 6) {
            device_->Seek(static_cast<uint32_t>(where));
            // The state is set to 4 first so that the status bar reads Seek until PlayRequest or
            // Step sets the state again.
            state_ = 4;
            UpdateStatusBar(where);
            if (before == 1) PlayRequest();
            else Step(10, before == 5, true);
        }
        return;
    }
    case ctl::TB_LINEUP:
    case ctl::TB_LINEDOWN:
    case ctl::TB_PAGEUP:
    case ctl::TB_PAGEDOWN:
    case ctl::TB_THUMBPOSITION:
    case ctl::TB_TOP:
    case ctl::TB_BOTTOM:
        if (code == ctl::TB_TOP) where = 0;
        if (code == ctl::TB_BOTTOM) where = length_;
        // These codes seek at once and update the text but leave state_ as it was; any resume
        // comes with the following TB_ENDTRACK.
        device_->Seek(static_cast<uint32_t>(where));
        UpdateStatusBar(where);
        return;
    }
}

BOOL CZPLMAVPlay::SetControlBar(bool show) {
    showControlBar_ = show;
    MovieRecalcLayout();
    // Showing or hiding a bar changes the stage height, so the movie is placed again.
    SetStageStyle();
    return done(0);
}

BOOL CZPLMAVPlay::SetStatusBar(bool show) {
    showStatusBar_ = show;
    MovieRecalcLayout();
    SetStageStyle();
    return done(0);
}

BOOL CZPLMAVPlay::SetTrackBar(bool show) {
    showTrackBar_ = show;
    // The track bar lives inside the control bar, so the stage keeps its size and is not placed
    // again.
    MovieRecalcLayout();
    return done(0);
}

BOOL CZPLMAVPlay::SetControlBarStyle(int32_t style) {
    // Only styles 0 and 1 exist; anything else fails with 1001.
    if (style != 0 && style != 1) return done(1001);
    controlBarStyle_ = style;
    BuildButtons();
    return done(0);
}

BOOL CZPLMAVPlay::SetViewStyle(int32_t style) {
    // Style 4 has no placement: refused with the other values.
    if (style < 0 || style > 3) return done(1001);
    // An unchanged style returns early, except view 3, which still redoes the autosize layout.
    if (style == viewStyle_ && style != 3) return done(0);
    viewStyle_ = style;
    MovieRecalcLayout();
    SetStageStyle();
    return done(0);
}

// The rectangle is left, top, width, height and must lie inside the device's full source. Example:
// against a 320 x 240 movie, {10, 10, 320, 200} fails because 10 + 320 > 320.
BOOL CZPLMAVPlay::SetSourceRect(const RECT &rect) {
    if (!device_) return done(1100);
    if (!device_->isMovie()) return done(1001);
    RECT movie;
    device_->GetSourceRect(movie);
    bool empty = rect.right <= 0 || rect.bottom <= 0;
    bool larger = rect.left < 0 || rect.top < 0 || rect.left + rect.right > movie.right ||
                  rect.top + rect.bottom > movie.bottom;
    if (empty || larger) return done(1001);
    sourceRect_ = rect;
    device_->PutSource(rect);
    MovieRecalcLayout();
    SetStageStyle();
    return done(0);
}

// These return screen coordinates, or an empty rectangle when that bar is switched off.
RECT CZPLMAVPlay::GetStatusBarRect() const { return showStatusBar_ ? childRect(statusBar_) : RECT{}; }
RECT CZPLMAVPlay::GetToolBarRect() const { return showControlBar_ ? childRect(toolBar_) : RECT{}; }
RECT CZPLMAVPlay::GetSliderBarRect() const { return showTrackBar_ ? childRect(trackBar_) : RECT{}; }
RECT CZPLMAVPlay::GetStageWndRect() const {
    RECT rect = childRect(stage_);
    // A stage with no area reports an empty rectangle.
    if (rect.right <= rect.left || rect.bottom <= rect.top) return RECT{};
    return rect;
}

}  // namespace orvo::movie
