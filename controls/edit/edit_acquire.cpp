// Acquisition for the image edit control: TWAIN (ORVOSCAN) and Photo CD
// (ORVODISC) loads, the hidden callback window that takes their
// notifications before the control has a window, the source and disc
// inquiries, and the page selection window of multi-page TIFF files.
//
// Acquired images arrive as "WM_ZPLI_ACQNOTIFY" records sent during the
// library's call; the library frees the image when the notification
// returns, so the control keeps a copy.  Acquisition needs run mode: in a
// designer it is refused before any library is touched.
#include <algorithm>
#include <vector>

#include "controls/common/error_codes.h"
#include "controls/edit/code_tables.h"
#include "controls/edit/dib_block.h"
#include "controls/edit/edit_control.h"
#include "controls/edit/page_window.h"
#include "libs/disc/pcd_ctrl.h"
#include "libs/scan/twain_ctrl.h"
#include "platform/gdi/gdi.h"

namespace orvo::edit {
namespace {

// Window class of the hidden popup that takes acquisition notifications while the control has no
// window of its own; acquisitionWindow registers it once per process.
constexpr const char *kCallbackClass = "ZplEditCallbackWnd";
constexpr int32_t kCallbackId = 1000;
// Longest side, in pixels, of each page thumbnail choosePage builds.
constexpr int kThumbnailSize = 90;

// The control pointer arrives as lpCreateParams and is stored in the window's user data at
// WM_CREATE; messages before that, or after destroyCallbackWindow clears it, find null and go to
// the default procedure.
win::LRESULT callbackProc(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    // Looked up once per process; it is the same number the constructor keeps in acquireMessage_
    // for the control's own window.
    static const win::UINT acquire = win::RegisterWindowMessage(scan::kAcquireNotifyMessage);
    if (message == win::WM_CREATE) {
        const auto *create = reinterpret_cast<const win::CREATESTRUCT *>(lParam);
        win::SetWindowLongPtr(window, win::GWLP_USERDATA, reinterpret_cast<intptr_t>(create->lpCreateParams));
        return 0;
    }
    auto *control = reinterpret_cast<CZPLIImgEditCtrl *>(win::GetWindowLongPtr(window, win::GWLP_USERDATA));
    if (message == acquire && control != nullptr) {
        control->onAcquireNotify(lParam);
        return 0;
    }
    return win::DefWindowProc(window, message, wParam, lParam);
}

// Climbs parents until a window that has none; a null window comes back null, which callers treat
// as no owner.
win::HWND topLevel(win::HWND window) {
    while (window != nullptr && win::GetParent(window) != nullptr) window = win::GetParent(window);
    return window;
}

}  // namespace

// --- the window notifications go to ---------------------------------------------------------------

bool CZPLIImgEditCtrl::acquisitionWindow(win::HWND *window) {
    // In a designer every acquisition call fails here with a sequence error, before a window is
    // created or a library is opened.
    if (!AmbientUserMode()) return fail(controls::zplErrSequenceError);
    // Once the control has its own window, notifications go there and WindowProc hands them on
    // through acquireMessage_.
    if (GetHwnd() != nullptr) {
        *window = GetHwnd();
        return true;
    }
    if (callbackWnd_ == nullptr) {
        // The static makes registration happen once per process; a failed registration surfaces as
        // CreateWindowEx failing below.
        static const bool registered = win::RegisterClass(kCallbackClass, &callbackProc) != 0;
        (void)registered;
        // A zero-size popup with no parent that is never shown; `this` becomes lpCreateParams for
        // callbackProc.
        callbackWnd_ = win::CreateWindowEx(0, kCallbackClass, "CallbackWnd", win::WS_POPUP, -1, -1, 0, 0, nullptr,
                                           kCallbackId, this);
        if (callbackWnd_ == nullptr) return fail(controls::zplErrSystemError);
    }
    *window = callbackWnd_;
    return true;
}

void CZPLIImgEditCtrl::destroyCallbackWindow() {
    if (callbackWnd_ == nullptr) return;
    // The back pointer is cleared before destruction, so messages sent while the window goes away
    // cannot reach the control.
    win::SetWindowLongPtr(callbackWnd_, win::GWLP_USERDATA, 0);
    win::DestroyWindow(callbackWnd_);
    callbackWnd_ = nullptr;
}

// Runs inside the library's acquisition call, once per delivered record; only image records that
// carry a block are taken.
void CZPLIImgEditCtrl::onAcquireNotify(win::LPARAM lParam) {
    const auto *record = reinterpret_cast<const scan::AcquireNotify *>(lParam);
    if (record == nullptr || record->kind != scan::kAcquireImage || record->hImage == nullptr) return;
    // The library frees hImage when this returns, so the control keeps its own copy; if copying
    // fails only lastError_ is set and acquired_ does not change.
    HGLOBAL copy = copyBlock(record->hImage);
    if (copy == nullptr) {
        lastError_ = controls::zplErrOutofMemory;
        return;
    }
    // A record without a colour code of ours takes the DIB's bit count.
    const int16_t colour = coreColourMode(record->colorCode) != -1 ? record->colorCode
                                                                   : colourOfBitCount(dibFacts(copy).bitCount);
    // The copy is treated as a freshly loaded image: band cleared, undo dropped, reset point set
    // to it.
    makeCurrent(copy, colour);
    // An acquired image has no file format, compression or interlace, so all three read -1.
    compression_ = mediaFormat_ = interlace_ = -1;
    // The loads compare this counter before and after the library call to learn whether any image
    // arrived; several images in one call each replace the previous one.
    ++acquired_;
}

// --- TWAIN --------------------------------------------------------------------------------------------

bool CZPLIImgEditCtrl::loadTwain() {
    win::HWND window = nullptr;
    if (!acquisitionWindow(&window)) return false;
    if (!twain_) twain_ = std::make_unique<scan::CZPLITwainCtrl>();
    // OpenDSM answers 1 on success; otherwise the library's own error becomes the control's error.
    if (twain_->OpenDSM(window) != 1) return fail(twain_->GetLastErr());
    twain_->SetCallback(1, scan::kCallbackWindow, reinterpret_cast<intptr_t>(window));
    twain_->SetDSname(twainSourceName_);
    const win::HWND owner = topLevel(window);
    const int before = acquired_;
    int result = 0;
    // With ShowUI the source's dialog sets everything; without it, paper size 2 sends the InputSrc
    // rectangle and any other paper size is passed on as a code.
    if (showUI_) {
        result = twain_->AcquireImage(owner, window, 1, 1, 1);
    } else if (twainPaperSize_ == 2) {
        // Edges are sent as left, top, right and bottom; a zero width or height sends 0 for that
        // edge. Example: left 1.5 and width 4 give right 5.5, width 0 gives right 0.
        const float right = inputSrcWidth_ == 0 ? 0 : inputSrcLeft_ + inputSrcWidth_;
        const float bottom = inputSrcHeight_ == 0 ? 0 : inputSrcTop_ + inputSrcHeight_;
        result = twain_->AcquireImage(1, owner, window, 1, inputSrcUnit_, inputSrcLeft_, inputSrcTop_, right, bottom,
                                      twainAutoFeeder_ ? 1 : 0, twainResolution_, twainColorDepth_);
    } else {
        result = twain_->AcquireImage(1, owner, window, 1, twainPaperSize_, twainAutoFeeder_ ? 1 : 0,
                                      twainResolution_, twainColorDepth_);
    }
    // The error is read before CloseDSM, which runs after success and failure alike.
    const int32_t error = twain_->GetLastErr();
    twain_->CloseDSM();
    // Only result 1 counts as completed; otherwise the library's error is used, or
    // AcquireNotComplete when it gives none.
    if (result != 1) return fail(error != 0 ? error : controls::zplErrAcquireNotComplete);
    // A completed call that delivered no image counts as cancelled by the user.
    if (acquired_ == before) return fail(controls::zplErrUserAbort);
    return succeed();
}

bool CZPLIImgEditCtrl::SelectTwainSource() {
    lastError_ = 0;
    win::HWND window = nullptr;
    if (!acquisitionWindow(&window)) return false;
    if (!twain_) twain_ = std::make_unique<scan::CZPLITwainCtrl>();
    if (twain_->OpenDSM(window) != 1) return fail(twain_->GetLastErr());
    std::string name = twainSourceName_;
    // The chosen name is kept only when the dialog answers 1 with a non-empty name; a cancelled
    // dialog leaves TwainSelectSourceName as it was and the method still succeeds.
    if (twain_->SelectSource(name) == 1 && !name.empty()) twainSourceName_ = name;
    twain_->CloseDSM();
    return succeed();
}

// The source manager is opened and closed around the count; any failure reads as 0, and the count
// is clamped into 0..32767, so a library answer of -1 becomes 0.
int16_t CZPLIImgEditCtrl::GetTwainSourceCount() {
    win::HWND window = nullptr;
    if (!acquisitionWindow(&window)) return 0;
    if (!twain_) twain_ = std::make_unique<scan::CZPLITwainCtrl>();
    if (twain_->OpenDSM(window) != 1) return 0;
    const int count = twain_->GetDSnum();
    twain_->CloseDSM();
    return static_cast<int16_t>(std::clamp(count, 0, 32767));
}

std::string CZPLIImgEditCtrl::GetTwainSourceName(int16_t index) {
    // Only a library object made by an earlier call can answer; no source manager is opened here,
    // and a refused index gives an empty name.
    if (!twain_) return {};
    std::string name;
    if (twain_->GetDSname(index, name) != 1) return {};
    return name;
}

// --- Photo CD ---------------------------------------------------------------------------------------------

bool CZPLIImgEditCtrl::loadPhotoCd() {
    win::HWND window = nullptr;
    if (!acquisitionWindow(&window)) return false;
    if (!pcd_) pcd_ = std::make_unique<disc::CZPLIPcdCtrl>();
    pcd_->SetCallback(2, 1, reinterpret_cast<intptr_t>(window));
    const int before = acquired_;
    int result = 0;
    // With ShowUI the library's dialog picks the image; otherwise PcdSelectImageNo is passed
    // directly with the selected size and depth.
    if (showUI_)
        result = pcd_->AcquireImage(pcdPath_, topLevel(window), window, 1, 1, pcdSelectDataSize_, pcdSelectColorDepth_,
                                    nullptr);
    else
        result = pcd_->AcquireImage(pcdSelectImageNo_, pcdSelectImageNo_, pcdPath_, pcdSelectDataSize_,
                                    pcdSelectColorDepth_, nullptr);
    const int32_t error = pcd_->GetLastErr();
    // A library error wins over the result; a result above 1 is itself reported as the error code,
    // and 0 or less as AcquireNotComplete.
    if (error != 0) return fail(error);
    if (result != 1) return fail(result > 1 ? result : controls::zplErrAcquireNotComplete);
    // As with the scanner, a completed call without a delivered image is a user abort.
    if (acquired_ == before) return fail(controls::zplErrUserAbort);
    return succeed();
}

// The disc queries create the library object on first use and read PcdPath (and PcdSelectImageNo
// for the per-image lists) on every call; the image count is capped at 32767.
int16_t CZPLIImgEditCtrl::GetPcdImageCount() {
    if (!pcd_) pcd_ = std::make_unique<disc::CZPLIPcdCtrl>();
    return static_cast<int16_t>(std::min<uint32_t>(pcd_->GetImageCount(pcdPath_), 32767));
}

int16_t CZPLIImgEditCtrl::GetPcdColorDepthCount() {
    if (!pcd_) pcd_ = std::make_unique<disc::CZPLIPcdCtrl>();
    // A negative library answer reads as 0.
    return static_cast<int16_t>(std::max(0, pcd_->GetFormatNum(pcdPath_, pcdSelectImageNo_)));
}

int16_t CZPLIImgEditCtrl::GetPcdDataSizeCount() {
    if (!pcd_) pcd_ = std::make_unique<disc::CZPLIPcdCtrl>();
    return static_cast<int16_t>(std::max(0, pcd_->GetResolutionNum(pcdPath_, pcdSelectImageNo_)));
}

// The index goes to the library unchecked and its answer is truncated to a short.
int16_t CZPLIImgEditCtrl::GetPcdColorDepth(int16_t index) {
    if (!pcd_) pcd_ = std::make_unique<disc::CZPLIPcdCtrl>();
    return static_cast<int16_t>(pcd_->GetFormat(pcdPath_, pcdSelectImageNo_, index));
}

int16_t CZPLIImgEditCtrl::GetPcdDataSize(int16_t index) {
    if (!pcd_) pcd_ = std::make_unique<disc::CZPLIPcdCtrl>();
    return static_cast<int16_t>(pcd_->GetResolution(pcdPath_, pcdSelectImageNo_, index));
}

// --- the page selection window ------------------------------------------------------------------------------

int32_t CZPLIImgEditCtrl::choosePage(const Source &source, int32_t pages, int32_t *page) {
    // One page window at a time in the process.
    static bool open = false;
    // The static flag covers a window being built here and PageWindow::current one already open,
    // so a nested or second call fails with a sequence error.
    if (open || PageWindow::current() != nullptr) return controls::zplErrSequenceError;
    // All three core functions are checked before the flag is taken, so a missing one changes no
    // state.
    if (core_.CmiReadAndParse == nullptr || core_.CmiImportAndParse == nullptr || core_.CmiResize == nullptr)
        return controls::zplErrSystemNotFound;
    open = true;
    // Resets the flag on every return below, including the early error returns.
    struct Closer {
        bool &flag;
        ~Closer() { flag = false; }
    } closer{open};

    // Every page as a thumbnail fitting 90 x 90, reduced on 4- and 8-bit screens.
    std::vector<HGLOBAL> thumbnails;
    // The screen depth decides whether thumbnails are reduced, in the same way rebuildDisplay
    // treats the main image.
    const int depth = gdi::GetSettings().bitsPerPixel;
    for (int32_t i = 0; i < pages; ++i) {
        HGLOBAL dib = nullptr;
        int32_t status = 0;
        // Each page is read with the core TIFF format 4 (as coreFileFormat gives) and page index
        // i; memory sources also pass their byte count.
        const CmiAttribute options[] = {{"repository", 33}};
        const int32_t read = source.path.empty()
                                 ? core_.CmiImportAndParse(source.bytes, &dib, 1, 4, i, source.size, options, 1, &status)
                                 : core_.CmiReadAndParse(source.path.c_str(), &dib, 1, 4, i, options, 1, &status);
        HGLOBAL thumbnail = nullptr;
        // A page that fails to read or resize stays a null entry, so entry i always belongs to
        // page i.
        if (read == 1 && dib != nullptr) {
            const DibFacts facts = dibFacts(dib);
            // The longer side is scaled to 90 and the other in proportion, never below 1. Example:
            // 2000 x 1000 gives 90 x 45; 1 x 1000 gives 1 x 90, since 1 * 90 / 1000 is 0 and is
            // raised to 1.
            const int64_t big = std::max(facts.width, facts.height);
            const auto w = static_cast<int32_t>(std::max<int64_t>(1, facts.width * kThumbnailSize / std::max<int64_t>(big, 1)));
            const auto h = static_cast<int32_t>(std::max<int64_t>(1, facts.height * kThumbnailSize / std::max<int64_t>(big, 1)));
            thumbnail = core_.CmiResize(dib, w, h, 8, 0, nullptr, 0, &status);
            // The full page is freed once resized; only the thumbnail is kept.
            GlobalFree(dib);
            const int16_t colour = colourOfBitCount(dibFacts(thumbnail).bitCount);
            int16_t target = -1;
            // A 4-bit screen reduces anything above 16 colours to 16; an 8-bit screen reduces only
            // RGB, to 256.
            if (depth == 4 && colour != kColourBilevel && colour != kColour16) target = kColour16;
            else if (depth == 8 && colour == kColourRgb) target = kColour256;
            if (thumbnail != nullptr && target != -1) {
                int32_t error = 0;
                // A failed reduction keeps the unreduced thumbnail.
                if (HGLOBAL reduced = convertColour(thumbnail, colour, target, 1, 0, &error)) {
                    GlobalFree(thumbnail);
                    thumbnail = reduced;
                }
            }
        }
        thumbnails.push_back(thumbnail);
    }

    int chosen = 0;
    // A chooser hook, when set, replaces the window; it only borrows the thumbnails, which are
    // freed here.
    if (pageChooser_) {
        chosen = pageChooser_(source.title, thumbnails);
        for (HGLOBAL t : thumbnails)
            if (t != nullptr) GlobalFree(t);
    } else {
        win::HWND parent = GetHwnd();
        PageWindow *window = PageWindow::create(parent, source.title.c_str(), thumbnails);  // takes them
        if (window == nullptr) return controls::zplErrSystemError;
        // The owner frame is disabled while the window runs.
        const win::HWND owner = topLevel(parent);
        if (owner != nullptr) win::EnableWindow(owner, 0);
        // runModal answers with a one-based page number.
        chosen = window->runModal();
        if (owner != nullptr) win::EnableWindow(owner, 1);
        delete window;
    }
    // 0 or anything past the page count is a user abort; otherwise the answer becomes a zero-based
    // index, so 3 selects page 2.
    if (chosen < 1 || chosen > pages) return controls::zplErrUserAbort;
    *page = chosen - 1;
    return 0;
}

}  // namespace orvo::edit
