// The image view control (ORVOVIEW, ProgID "ORVOVIEW.ImgViewCtrl.1"): one
// picture from a file, a URL or a host's memory block, shown through a
// ViewEngine inside the control's window (or drawn by the host through
// OnDraw when the control is windowless).
//
// The control's window side: property get and set through the dispatch
// table of _DImageView, persistence, ready state, the data path of URL
// loads, mouse, timer, scroll and palette messages.  Errors of a property
// set or method reach the host as the exception of that call; loads that
// end later (downloads) and SetMemHandle raise the stock Error event.
//
// A control belongs to the thread that created it; no call throws past
// the framework's entry points (Invoke, Load, the window procedure).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "controls/common/cached_data_path.h"
#include "controls/common/pending_errors.h"
#include "controls/view/view_engine.h"
#include "platform/ole/control.h"
#include "platform/ole/property_pages.h"

namespace orvo::view {

inline constexpr const char *kImageViewProgId = "ORVOVIEW.ImgViewCtrl.1";
inline constexpr const char *kImageViewModule = "ORVOVIEW";

// Registers the control class under its ProgID (module "ORVOVIEW", class
// "ImageView", its five property pages).  True when the class is
// registered afterwards; a second call does nothing and returns true.
// Safe from any thread.
bool RegisterImageViewClass();

// The five property pages, as data.
std::span<const ole::PropertyPageInfo> ImageViewPropertyPages();

// PosEventConstants.
enum PosEventConstants : int16_t { zplPosEventNone = 0, zplPosEventPos = 1 };

class CQuillonImgViewCtrl final : public ole::ControlBase,
                                  private controls::ErrorRaiser,
                                  private controls::DataPathOwner,
                                  private ViewEngineOwner {
public:
    // DISPIDs of _DImageView.
    enum : ole::DISPID {
        dispidFileName = 1, dispidImageWidth, dispidImageHeight, dispidColorDepth, dispidTotalPage, dispidPage,
        dispidSourceLeft, dispidSourceTop, dispidSourceWidth, dispidSourceHeight, dispidHorzScrollMin,
        dispidHorzScrollMax, dispidHorzScrollPos, dispidVertScrollMin, dispidVertScrollMax, dispidVertScrollPos,
        dispidViewportLeft, dispidViewportTop, dispidViewportWidth, dispidViewportHeight, dispidHorzPos,
        dispidVertPos, dispidZoom, dispidStretch, dispidAspectRatio, dispidScrollBar, dispidControlBar,
        dispidDispDelay, dispidAutoColorDecrease, dispidMorphology, dispidInterpolation, dispidEffect,
        dispidPositionEvent, dispidMediaFormat, dispidSetMemHandle, dispidGetErrorCode,
    };
    // Events of _DImageViewEvents besides the stock ones.
    enum : ole::DISPID { eventidNotifyPos = 1 };
    // The message the control bar sends when it changes the page.
    static constexpr win::UINT kPageChangeMessage = win::WM_USER + 2;
    // The message the engine's worker posts when the whole decode of a
    // picture first shown reduced is ready (wParam: its generation, from 1
    // on).  A host sends it with wParam 0 to have the picture made whole
    // now (waiting for the decode), as before taking a snapshot.
    static constexpr win::UINT kRefinedMessage = win::WM_USER + 3;

    CQuillonImgViewCtrl();
    ~CQuillonImgViewCtrl() override;

    const ole::DispatchTable &GetDispatchTable() const override;

    // Draws the control into `dc` within `bounds`: the window's paint, and
    // the host's drawing of a windowless control (or into a metafile).
    void OnDraw(gdi::HDC dc, const win::RECT &bounds) { draw(dc, bounds, false); }
    void Refresh() override;
    void AboutBox() override { ++aboutBoxes_; }
    // Times AboutBox showed its dialog (1).
    int aboutBoxCount() const { return aboutBoxes_; }

    ViewEngine &engine() { return engine_; }
    const ViewEngine &engine() const { return engine_; }

    // --- properties (the dispatch table's accessors) ------------------------
    std::string GetFileName() const { return fileName_; }
    void SetFileName(const std::string &name);
    int32_t GetImageWidth() const { return engine_.imageWidth(); }
    int32_t GetImageHeight() const { return engine_.imageHeight(); }
    int16_t GetColorDepth() const { return engine_.colorDepth(); }
    int16_t GetTotalPage() const { return engine_.totalPages(); }
    int16_t GetPage() const { return engine_.page(); }
    void SetPage(int16_t page);
    int32_t GetSourceLeft() const { return engine_.sourceLeft(); }
    void SetSourceLeft(int32_t value);
    int32_t GetSourceTop() const { return engine_.sourceTop(); }
    void SetSourceTop(int32_t value);
    int32_t GetSourceWidth() const { return engine_.sourceWidth(); }
    void SetSourceWidth(int32_t value);
    int32_t GetSourceHeight() const { return engine_.sourceHeight(); }
    void SetSourceHeight(int32_t value);
    int16_t GetScrollValue(ViewEngine::Bar bar, int which) const;
    void SetScrollValue(ViewEngine::Bar bar, int which, int16_t value);
    int32_t GetViewport(int which) const;
    int16_t GetHorzPos() const { return engine_.horzPlace(); }
    void SetHorzPos(int16_t value);
    int16_t GetVertPos() const { return engine_.vertPlace(); }
    void SetVertPos(int16_t value);
    int16_t GetZoom() const;
    void SetZoom(int16_t zoom);
    void SetFlag(ole::DISPID dispid, bool value);
    bool GetFlag(ole::DISPID dispid) const;
    int16_t GetMorphology() const { return engine_.morphology(); }
    void SetMorphology(int16_t value);
    int16_t GetInterpolation() const { return engine_.interpolation(); }
    void SetInterpolation(int16_t value);
    int16_t GetEffect() const { return static_cast<int16_t>(engine_.effects().state().effect); }
    void SetEffect(int16_t value);
    int16_t GetPositionEvent() const { return positionEvent_; }
    void SetPositionEvent(int16_t value);
    int16_t GetMediaFormat() const { return static_cast<int16_t>(engine_.mediaFormat()); }
    // Shows the image file in the host's global block `memHandle` (which
    // stays the host's and is only read): the control copies min(memSize,
    // the block's size) bytes into a block of its own.  A null handle or a
    // size <= 0 clears the picture.  True when the decode succeeded; errors
    // arrive as the Error event.
    bool SetMemHandle(int64_t memHandle, int32_t memSize);
    int16_t GetErrorCode() const { return static_cast<int16_t>(engine_.errorCode()); }

protected:
    void DoPropExchange(ole::PropExchange &px) override;
    win::LRESULT WindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) override;
    void OnBackColorChanged() override;
    void OnAmbientPropertyChange(ole::DISPID dispid) override;

private:
    // OnDraw's work; `ownWindow`: `dc` paints the control's own window,
    // whose surface keeps the last frame.
    void draw(gdi::HDC dc, const win::RECT &bounds, bool ownWindow);
    // ErrorRaiser
    void throwError(uint32_t scode, const std::string &description) override;
    void fireError(uint32_t scode, const std::string &description) override;
    // DataPathOwner
    win::HWND ownerWindow() const override { return GetHwnd(); }
    bool activeWindowless() const override { return IsWindowless(); }
    win::LRESULT onWindowlessMessage(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) override;
    void setReadyState(int32_t state) override { InternalSetReadyState(state); }
    // ViewEngineOwner
    win::LRESULT sendToOwner(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) override;

    void relayout();
    void invalidateInvalidValue() const;
    void decodeCurrentSource();
    void onDownloadFinished(win::WPARAM error, win::LPARAM success);
    void freeMemBlock();
    void syncClientSize();
    void startWindowlessTimer();
    void stopWindowlessTimer();
    static void windowlessTimerProc(win::HWND, win::UINT, win::UINT_PTR id, win::DWORD);

    ViewEngine engine_;
    std::string fileName_;
    std::string localPath_;
    HGLOBAL memBlock_ = nullptr;  // the copy SetMemHandle made
    std::unique_ptr<controls::CZPLCCachedDataPath> dataPath_;
    int16_t positionEvent_ = zplPosEventNone;
    win::UINT stopBindMessage_ = 0;
    int aboutBoxes_ = 0;
    win::UINT_PTR windowlessTimer_ = 0;  // the effect timer of a windowless control
};

}  // namespace orvo::view
