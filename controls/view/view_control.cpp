// The image view control (see view_control.h).
//
// Every property set ends by setting the modified flag and, for the
// properties that move the picture, by a relayout (the layout marked dirty,
// the bars' visibility recomputed, the control invalidated).  Loads record
// their errors in the engine's pending errors, in mode 1 (throw) for a
// FileName or Page set and in mode 2 (the Error event) for SetMemHandle and
// a finished download; the pending errors are raised at the end of each.
#include "controls/view/view_control.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "controls/common/error_codes.h"
#include "platform/ole/registry.h"

namespace orvo::view {
namespace {

using ole::DISPID;
using ole::PropExchange;
using Self = CQuillonImgViewCtrl;

// Description passed with CTL_E_INVALIDPROPERTYVALUE by invalidateInvalidValue.
constexpr const char *kInvalidValueText = "無効なプロパティ値です";
// The class id given to RegisterControlClass below.
constexpr const char *kClsid = "{6A4C2E10-3B7F-4D21-9E58-0C1D2B3A4F51}";

// A regular file of at least one byte.
bool fileWithContent(const std::string &path) {
    struct stat info;
    // A missing, empty-named, non-regular or zero-byte file gives false, so such a name is treated
    // as no picture.
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 1;
}

// Windowless controls by their effect timer (timers of the thread carry no
// window to find the control by).
std::map<win::UINT_PTR, CQuillonImgViewCtrl *> &windowlessTimers() {
    // One map per process, filled by startWindowlessTimer and emptied by stopWindowlessTimer; the
    // timer callback finds its control here by timer id.
    static std::map<win::UINT_PTR, CQuillonImgViewCtrl *> timers;
    return timers;
}

bool pathExists(const std::string &path) {
    struct stat info;
    // Unlike fileWithContent, any existing path passes, including directories and empty files.
    return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

}  // namespace

// --- registration and pages ------------------------------------------------------

std::span<const ole::PropertyPageInfo> ImageViewPropertyPages() {
    using ole::PageFieldKind;
    // Built once: each page has its progId, tab caption and fields, each field naming its label,
    // the property it edits, its kind and the choices of a list.
    static const std::vector<ole::PropertyPageInfo> pages = {
        {"ORVOVIEW.ImgViewPropPage.1", "ﾌｧｲﾙ", {{"ファイル名", "FileName", PageFieldKind::Text, {}}}},
        {"ORVOVIEW.CQuillonImgViewPropPage2",
         "ｽﾀｲﾙ",
         {{"ストレッチ", "Stretch", PageFieldKind::CheckBox, {}},
          {"縦横比", "AspectRatio", PageFieldKind::CheckBox, {}},
          {"スクロールバー", "ScrollBar", PageFieldKind::CheckBox, {}},
          {"自動減色", "AutoColorDecrease", PageFieldKind::CheckBox, {}},
          {"ズーム", "Zoom", PageFieldKind::Number, {}},
          {"境界線", "BorderStyle", PageFieldKind::List, {{0, "なし"}, {1, "実線"}}},
          {"外観", "Appearance", PageFieldKind::List, {{0, "フラット"}, {1, "3D"}}},
          {"水平位置", "HorzPos", PageFieldKind::List, {{0, "左"}, {1, "中央"}, {2, "右"}}},
          {"垂直位置", "VertPos", PageFieldKind::List, {{0, "上"}, {1, "中央"}, {2, "下"}}}}},
        {"ORVOVIEW.CQuillonImgViewPropPage3",
         "ﾋﾟｸｾﾙ補正",
         {{"モルフォロジー", "Morphology", PageFieldKind::List, {{1, "なし"}, {2, "オン"}, {3, "オフ"}}},
          {"補間", "Interpolation", PageFieldKind::List,
           {{1, "最近傍"}, {2, "バイリニア"}, {3, "Bスプライン"}, {4, "キュービック"}}}}},
        {"ORVOVIEW.CQuillonImgViewPropPage4",
         "ｽｸﾛｰﾙ",
         {{"ソース左", "SourceLeft", PageFieldKind::Number, {}},
          {"ソース上", "SourceTop", PageFieldKind::Number, {}},
          {"ソース幅", "SourceWidth", PageFieldKind::Number, {}},
          {"ソース高さ", "SourceHeight", PageFieldKind::Number, {}},
          {"水平最小", "HorzScrollMin", PageFieldKind::Number, {}},
          {"水平最大", "HorzScrollMax", PageFieldKind::Number, {}},
          {"水平位置", "HorzScrollPos", PageFieldKind::Number, {}},
          {"垂直最小", "VertScrollMin", PageFieldKind::Number, {}},
          {"垂直最大", "VertScrollMax", PageFieldKind::Number, {}},
          {"垂直位置", "VertScrollPos", PageFieldKind::Number, {}}}},
        {"ORVOVIEW.CQuillonImgViewPropPage5", "表示ｴﾌｪｸﾄ", {{"エフェクト", "Effect", PageFieldKind::Number, {}}}},
    };
    // The span views the static vector, so it stays valid for the program's life.
    return pages;
}

bool RegisterImageViewClass() {
    static std::mutex mutex;
    // Serialises registration across threads; a class already found under the progId returns true
    // without registering again, so repeated calls are harmless.
    std::lock_guard lock(mutex);
    ole::ControlClass existing;
    if (ole::FindControlClass(kImageViewProgId, &existing)) return true;
    ole::ControlClass info;
    info.progId = kImageViewProgId;
    info.clsid = kClsid;
    info.module = kImageViewModule;
    info.className = "ImageView";
    info.description = "Quillon Image View Control";
    // Only the pages' progIds are registered with the class.
    for (const ole::PropertyPageInfo &page : ImageViewPropertyPages()) info.propertyPages.push_back(page.progId);
    // Each new instance of the class gets its own control object.
    info.factory = []() -> std::unique_ptr<ole::ControlBase> { return std::make_unique<CQuillonImgViewCtrl>(); };
    return ole::RegisterControlClass(std::move(info));
}

// --- construction --------------------------------------------------------------------

CQuillonImgViewCtrl::CQuillonImgViewCtrl() {
    engine_.setOwner(this, this);
    engine_.setPageChangeMessage(kPageChangeMessage);
    // The same name gives the same message number within the session; 0 means registration failed,
    // which WindowProc checks.
    stopBindMessage_ = win::RegisterWindowMessage("ZPLC_URL_STOPBIND");
    // The persisted defaults, as a new control starts.
    engine_.setScrollBar(false);
    engine_.setBackColour(ole::TranslateColor(GetBackColor()));
    // A new control starts 320 by 240.
    SetInitialSize(320, 240);
}

CQuillonImgViewCtrl::~CQuillonImgViewCtrl() {
    // The timer goes first so the thread timer's callback can no longer find this object in the
    // map once it is destroyed.
    stopWindowlessTimer();
    // The download goes before the window it may post its end message to.
    dataPath_.reset();  // stops a running download
    DestroyControlWindow();
    freeMemBlock();
}

const ole::DispatchTable &CQuillonImgViewCtrl::GetDispatchTable() const {
    using B = ViewEngine::Bar;
    // Built once for every instance. The scroll lambdas pass 0, 1 or 2 for min, max or position;
    // the flag properties all route through GetFlag and SetFlag keyed by their dispid.
    static const ole::DispatchTable table =
        ole::DispatchTableBuilder<Self>()
            .Property(dispidFileName, "FileName", &Self::GetFileName, &Self::SetFileName)
            .Property(dispidImageWidth, "ImageWidth", &Self::GetImageWidth).RunTimeOnly()
            .Property(dispidImageHeight, "ImageHeight", &Self::GetImageHeight).RunTimeOnly()
            .Property(dispidColorDepth, "ColorDepth", &Self::GetColorDepth).RunTimeOnly()
            .Property(dispidTotalPage, "TotalPage", &Self::GetTotalPage).RunTimeOnly()
            .Property(dispidPage, "Page", &Self::GetPage, &Self::SetPage)
            .Property(dispidSourceLeft, "SourceLeft", &Self::GetSourceLeft, &Self::SetSourceLeft)
            .Property(dispidSourceTop, "SourceTop", &Self::GetSourceTop, &Self::SetSourceTop)
            .Property(dispidSourceWidth, "SourceWidth", &Self::GetSourceWidth, &Self::SetSourceWidth)
            .Property(dispidSourceHeight, "SourceHeight", &Self::GetSourceHeight, &Self::SetSourceHeight)
            .Property(
                dispidHorzScrollMin, "HorzScrollMin", [](Self &c) { return c.GetScrollValue(B::kHorizontal, 0); },
                [](Self &c, int16_t v) { c.SetScrollValue(B::kHorizontal, 0, v); })
            .Property(
                dispidHorzScrollMax, "HorzScrollMax", [](Self &c) { return c.GetScrollValue(B::kHorizontal, 1); },
                [](Self &c, int16_t v) { c.SetScrollValue(B::kHorizontal, 1, v); })
            .Property(
                dispidHorzScrollPos, "HorzScrollPos", [](Self &c) { return c.GetScrollValue(B::kHorizontal, 2); },
                [](Self &c, int16_t v) { c.SetScrollValue(B::kHorizontal, 2, v); })
            .Property(
                dispidVertScrollMin, "VertScrollMin", [](Self &c) { return c.GetScrollValue(B::kVertical, 0); },
                [](Self &c, int16_t v) { c.SetScrollValue(B::kVertical, 0, v); })
            .Property(
                dispidVertScrollMax, "VertScrollMax", [](Self &c) { return c.GetScrollValue(B::kVertical, 1); },
                [](Self &c, int16_t v) { c.SetScrollValue(B::kVertical, 1, v); })
            .Property(
                dispidVertScrollPos, "VertScrollPos", [](Self &c) { return c.GetScrollValue(B::kVertical, 2); },
                [](Self &c, int16_t v) { c.SetScrollValue(B::kVertical, 2, v); })
            .Property(dispidViewportLeft, "ViewportLeft", [](Self &c) { return c.GetViewport(0); }).RunTimeOnly()
            .Property(dispidViewportTop, "ViewportTop", [](Self &c) { return c.GetViewport(1); }).RunTimeOnly()
            .Property(dispidViewportWidth, "ViewportWidth", [](Self &c) { return c.GetViewport(2); }).RunTimeOnly()
            .Property(dispidViewportHeight, "ViewportHeight", [](Self &c) { return c.GetViewport(3); }).RunTimeOnly()
            .Property(dispidHorzPos, "HorzPos", &Self::GetHorzPos, &Self::SetHorzPos)
            .Property(dispidVertPos, "VertPos", &Self::GetVertPos, &Self::SetVertPos)
            .Property(dispidZoom, "Zoom", &Self::GetZoom, &Self::SetZoom)
            .Property(
                dispidStretch, "Stretch", [](Self &c) { return c.GetFlag(dispidStretch); },
                [](Self &c, bool v) { c.SetFlag(dispidStretch, v); })
            .Property(
                dispidAspectRatio, "AspectRatio", [](Self &c) { return c.GetFlag(dispidAspectRatio); },
                [](Self &c, bool v) { c.SetFlag(dispidAspectRatio, v); })
            .Property(
                dispidScrollBar, "ScrollBar", [](Self &c) { return c.GetFlag(dispidScrollBar); },
                [](Self &c, bool v) { c.SetFlag(dispidScrollBar, v); })
            .Property(
                dispidControlBar, "ControlBar", [](Self &c) { return c.GetFlag(dispidControlBar); },
                [](Self &c, bool v) { c.SetFlag(dispidControlBar, v); })
            .Property(
                dispidDispDelay, "DispDelay", [](Self &c) { return c.GetFlag(dispidDispDelay); },
                [](Self &c, bool v) { c.SetFlag(dispidDispDelay, v); })
            .Property(
                dispidAutoColorDecrease, "AutoColorDecrease",
                [](Self &c) { return c.GetFlag(dispidAutoColorDecrease); },
                [](Self &c, bool v) { c.SetFlag(dispidAutoColorDecrease, v); })
            .Property(dispidMorphology, "Morphology", &Self::GetMorphology, &Self::SetMorphology)
            .Property(dispidInterpolation, "Interpolation", &Self::GetInterpolation, &Self::SetInterpolation)
            .Property(dispidEffect, "Effect", &Self::GetEffect, &Self::SetEffect)
            .Property(dispidPositionEvent, "PositionEvent", &Self::GetPositionEvent, &Self::SetPositionEvent)
            .Property(dispidMediaFormat, "MediaFormat", &Self::GetMediaFormat).RunTimeOnly()
            .Method(dispidSetMemHandle, "SetMemHandle", &Self::SetMemHandle)
            .Method(dispidGetErrorCode, "GetErrorCode", &Self::GetErrorCode)
            .Stock(ole::DISPID_READYSTATE)
            .Stock(ole::DISPID_APPEARANCE)
            .Stock(ole::DISPID_BACKCOLOR)
            .Stock(ole::DISPID_BORDERSTYLE)
            .Stock(ole::DISPID_REFRESH)
            .Stock(ole::DISPID_ABOUTBOX)
            .Event(eventidNotifyPos, "NotifyPos", {"x", "y"})
            .StockEvents({ole::DISPID_READYSTATECHANGE, ole::DISPID_CLICK, ole::DISPID_DBLCLICK,
                          ole::DISPID_ERROREVENT, ole::DISPID_MOUSEDOWN, ole::DISPID_MOUSEUP, ole::DISPID_MOUSEMOVE,
                          ole::DISPID_KEYDOWN, ole::DISPID_KEYUP})
            .Build();
    return table;
}

// --- helpers -------------------------------------------------------------------------------

void CQuillonImgViewCtrl::throwError(uint32_t scode, const std::string &description) { ThrowError(scode, description); }

void CQuillonImgViewCtrl::fireError(uint32_t scode, const std::string &description) { FireError(scode, description); }

void CQuillonImgViewCtrl::invalidateInvalidValue() const {
    // ThrowError raises a dispatch exception, so a setter calling this stops here and keeps the
    // property as it was.
    ThrowError(ole::CTL_E_INVALIDPROPERTYVALUE, kInvalidValueText);
}

void CQuillonImgViewCtrl::syncClientSize() {
    // With a window, WM_SIZE keeps the engine's client size; only windowless controls read their
    // extent here.
    if (GetHwnd() != nullptr) return;
    int32_t cx = 0, cy = 0;
    GetControlSize(&cx, &cy);
    engine_.setClientSize(cx, cy);
}

void CQuillonImgViewCtrl::startWindowlessTimer() {
    if (windowlessTimer_ != 0) return;
    // A thread timer with no window: SetTimer picks the id, which becomes the key into the map.
    windowlessTimer_ = win::SetTimer(nullptr, 0, ViewEngine::kEffectTimerMs, &CQuillonImgViewCtrl::windowlessTimerProc);
    // Only a timer that was really created is recorded, so stopWindowlessTimer has nothing to undo
    // on failure.
    if (windowlessTimer_ != 0) windowlessTimers()[windowlessTimer_] = this;
}

void CQuillonImgViewCtrl::stopWindowlessTimer() {
    if (windowlessTimer_ == 0) return;
    win::KillTimer(nullptr, windowlessTimer_);
    // Removing the entry means a late tick for this id finds nothing and returns.
    windowlessTimers().erase(windowlessTimer_);
    windowlessTimer_ = 0;
}

void CQuillonImgViewCtrl::windowlessTimerProc(win::HWND, win::UINT, win::UINT_PTR id, win::DWORD) {
    auto it = windowlessTimers().find(id);
    if (it == windowlessTimers().end()) return;
    CQuillonImgViewCtrl *self = it->second;
    // tick returns true when the picture changed and needs a repaint.
    if (self->engine_.tick()) self->InvalidateControl();
    // The timer lives only while an effect runs; draw starts it again when one does.
    if (!self->engine_.effects().running()) self->stopWindowlessTimer();
}

void CQuillonImgViewCtrl::relayout() {
    // The size is synced before the engine lays out, so a windowless layout uses the current
    // extent.
    syncClientSize();
    engine_.relayout();
    InvalidateControl();
}

void CQuillonImgViewCtrl::freeMemBlock() {
    // memBlock_ is this control's own copy from SetMemHandle, so freeing it never touches the
    // host's block.
    if (memBlock_ != nullptr) GlobalFree(memBlock_);
    memBlock_ = nullptr;
}

win::LRESULT CQuillonImgViewCtrl::sendToOwner(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    // With a window the message goes through SendMessage to WindowProc; windowless, it is handled
    // directly.
    if (GetHwnd() != nullptr) return win::SendMessage(GetHwnd(), message, wParam, lParam);
    return OnWindowMessage(message, wParam, lParam);
}

win::LRESULT CQuillonImgViewCtrl::onWindowlessMessage(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    return OnWindowMessage(message, wParam, lParam);
}

void CQuillonImgViewCtrl::decodeCurrentSource() {
    // A block from SetMemHandle wins over the file path; used when the page changes.
    if (memBlock_ != nullptr) engine_.decodeBlock(memBlock_);
    else engine_.decodeFile(localPath_);
}

// --- FileName, downloads, memory blocks ----------------------------------------------------

void CQuillonImgViewCtrl::SetFileName(const std::string &name) {
    fileName_ = name;
    localPath_ = name;
    // The data path is made once on the first FileName and kept for later loads.
    if (!dataPath_) dataPath_ = std::make_unique<controls::CZPLCCachedDataPath>(static_cast<controls::DataPathOwner *>(this));
    controls::PendingErrors &errors = engine_.errors();
    int service = net::kServiceNone;
    // CheckURL sets `service` to the name's scheme; service stays kServiceNone for a plain path.
    const bool parsed = dataPath_->CheckURL(name, &service);
    const bool userMode = AmbientUserMode();
    errors.setMode(controls::PendingErrors::kThrow);

    // A network load is asynchronous: the ready state stays LOADING and the picture is decoded in
    // onDownloadFinished.
    if (service != net::kServiceNone && service != net::kServiceFile) {
        // Another scheme: the picture arrives with "ZPLC_URL_STOPBIND".
        if (parsed) {
            InternalSetReadyState(ole::READYSTATE_LOADING);
            // A load that does not start is reported as a missing file, as is a name that does not
            // parse.
            if (!dataPath_->Load(name)) errors.report(controls::zplErrFileNotFound);
        } else {
            errors.report(controls::zplErrFileNotFound);
        }
        SetModifiedFlag();
        relayout();
        errors.raise();
        return;
    }

    // Aborts any running download so its late end cannot replace the picture loaded below.
    dataPath_->Abort();
    InternalSetReadyState(ole::READYSTATE_LOADING);
    if (service == net::kServiceFile) {
        localPath_ = net::localPath(name);
        // In a designer a file URL to a missing path is dropped silently; at run time the decode
        // reports it.
        if (!userMode && !pathExists(localPath_)) localPath_.clear();
    } else {
        localPath_.clear();
        // A plain path must be a regular file with content; an empty name clears the picture
        // without any error.
        if (fileWithContent(name)) localPath_ = name;
        else if (!name.empty() && userMode) errors.report(controls::zplErrFileNotFound);
    }
    engine_.decodeFile(localPath_);
    SetModifiedFlag();
    // The held memory block is dropped after decoding the file, so decodeCurrentSource then
    // follows the file.
    freeMemBlock();
    InternalSetReadyState(ole::READYSTATE_COMPLETE);
    relayout();
    // Raised last, after the state is complete and laid out, so a throw leaves the control
    // consistent.
    errors.raise();
}

void CQuillonImgViewCtrl::onDownloadFinished(win::WPARAM error, win::LPARAM success) {
    if (!dataPath_) return;
    controls::PendingErrors &errors = engine_.errors();
    errors.setMode(controls::PendingErrors::kFire);
    // `success` 1 means the download reached the cache; `error` carries the error code reported
    // otherwise.
    if (success == 1) {
        localPath_ = dataPath_->GetCacheFileName();
        engine_.decodeFile(localPath_);
        SetModifiedFlag();
        freeMemBlock();
        relayout();
    } else if (AmbientUserMode()) {
        errors.report(static_cast<int32_t>(error));
    } else {
        // In a designer a failed download just empties the picture, with no error.
        engine_.decodeFile(std::string());
        SetModifiedFlag();
    }
    // The mode is restored to throw for the next property set.
    errors.setMode(controls::PendingErrors::kThrow);
    InternalSetReadyState(ole::READYSTATE_COMPLETE);
    errors.raise();
}

bool CQuillonImgViewCtrl::SetMemHandle(int64_t memHandle, int32_t memSize) {
    controls::PendingErrors &errors = engine_.errors();
    HGLOBAL copy = nullptr;
    int32_t failure = 0;
    // A zero handle or a size of 0 or less copies nothing: the picture is cleared with no error.
    if (memHandle != 0 && memSize > 0) {
        // The host keeps its block, which is only read.  A size beyond the
        // block's own is cut to it: the bytes past its end are none of the
        // picture's, and a claimed size must not make the copy huge.
        HGLOBAL host = reinterpret_cast<HGLOBAL>(static_cast<intptr_t>(memHandle));
        const SIZE_T available = GlobalSize(host);
        // GlobalSize 0 means the handle names no usable block, so it is not locked.
        const void *from = available > 0 ? GlobalLock(host) : nullptr;
        if (from == nullptr) {
            failure = controls::zplErrSystemError;
        } else {
            // Copies min(block size, memSize): a 1000-byte block with memSize 5000 copies 1000
            // bytes, with memSize 200 copies 200.
            copy = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, std::min<SIZE_T>(available, static_cast<SIZE_T>(memSize)));
            void *to = copy != nullptr ? GlobalLock(copy) : nullptr;
            if (to == nullptr) {
                if (copy != nullptr) GlobalFree(copy);
                copy = nullptr;
                // Either allocation or lock failing counts as out of memory; the partial copy is
                // freed.
                failure = controls::zplErrOutofMemory;
            } else {
                std::memcpy(to, from, std::min<SIZE_T>(available, static_cast<SIZE_T>(memSize)));
                GlobalUnlock(copy);
            }
            GlobalUnlock(host);
        }
    }
    // The block now replaces any file or download: both names are cleared so FileName reads empty.
    if (dataPath_) dataPath_->Abort();
    freeMemBlock();
    memBlock_ = copy;
    fileName_.clear();
    localPath_.clear();
    InternalSetReadyState(ole::READYSTATE_LOADING);
    errors.setMode(controls::PendingErrors::kFire);
    engine_.decodeBlock(memBlock_);
    // The copy failure is recorded after the decode of the null block, so its code is the one
    // reported.
    if (failure != 0) errors.record(failure);
    errors.setMode(controls::PendingErrors::kThrow);
    SetModifiedFlag();
    relayout();
    InternalSetReadyState(ole::READYSTATE_COMPLETE);
    // Read before raise, which may throw or fire the Error event.
    const bool ok = engine_.errorCode() == 0;
    errors.raise();
    return ok;
}

// --- the other properties ---------------------------------------------------------------------

void CQuillonImgViewCtrl::SetPage(int16_t page) {
    // Setting the current page does nothing. Pages from 1 up are taken; 0 or less is refused when
    // the picture has pages and ignored when it has none.
    if (page == engine_.page()) return;
    if (page > 0) engine_.setPage(page);
    else if (engine_.totalPages() > 0) invalidateInvalidValue();
    else return;
    engine_.errors().setMode(controls::PendingErrors::kThrow);
    // The new page is decoded from whichever source is held, file or block.
    decodeCurrentSource();
    SetModifiedFlag();
    relayout();
    engine_.errors().raise();
}

void CQuillonImgViewCtrl::SetSourceLeft(int32_t value) {
    // Left and top take any value; only width and height refuse negatives.
    engine_.setSourceLeft(value);
    SetModifiedFlag();
    relayout();
}

void CQuillonImgViewCtrl::SetSourceTop(int32_t value) {
    engine_.setSourceTop(value);
    SetModifiedFlag();
    relayout();
}

void CQuillonImgViewCtrl::SetSourceWidth(int32_t value) {
    // Negative widths are refused; 0 is accepted.
    if (value < 0) invalidateInvalidValue();
    engine_.setSourceWidth(value);
    SetModifiedFlag();
    relayout();
}

void CQuillonImgViewCtrl::SetSourceHeight(int32_t value) {
    if (value < 0) invalidateInvalidValue();
    engine_.setSourceHeight(value);
    SetModifiedFlag();
    relayout();
}

int16_t CQuillonImgViewCtrl::GetScrollValue(ViewEngine::Bar bar, int which) const {
    // `which` 0 is the minimum, 1 the maximum, anything else the position.
    return which == 0 ? engine_.scrollMin(bar) : which == 1 ? engine_.scrollMax(bar) : engine_.scrollPos(bar);
}

void CQuillonImgViewCtrl::SetScrollValue(ViewEngine::Bar bar, int which, int16_t value) {
    if (which == 0) engine_.setScrollMin(bar, value);
    else if (which == 1) engine_.setScrollMax(bar, value);
    else {
        // Windowless controls need the current extent before the position is clamped against the
        // layout.
        syncClientSize();
        engine_.setScrollPos(bar, value);
    }
    SetModifiedFlag();
    relayout();
}

int32_t CQuillonImgViewCtrl::GetViewport(int which) const {
    const win::RECT v = engine_.viewport();
    switch (which) {
    case 0: return v.left;
    case 1: return v.top;
    // An inverted viewport reads as width or height 0, never negative.
    case 2: return std::max(0, v.right - v.left);
    default: return std::max(0, v.bottom - v.top);
    }
}

void CQuillonImgViewCtrl::SetHorzPos(int16_t value) {
    // 0, 1 or 2 for left, centre and right; the placement only needs a repaint, not a relayout.
    if (value < 0 || value > 2) invalidateInvalidValue();
    engine_.setHorzPlace(value);
    SetModifiedFlag();
    InvalidateControl();
}

void CQuillonImgViewCtrl::SetVertPos(int16_t value) {
    // 0, 1 or 2 for top, centre and bottom.
    if (value < 0 || value > 2) invalidateInvalidValue();
    engine_.setVertPlace(value);
    SetModifiedFlag();
    InvalidateControl();
}

// The engine holds zoom in 1/256 units; percent is rounded: 256 gives 100, 384 gives 150.
int16_t CQuillonImgViewCtrl::GetZoom() const { return static_cast<int16_t>((engine_.zoom() * 100 + 128) / 256); }

void CQuillonImgViewCtrl::SetZoom(int16_t zoom) {
    // Percent to 1/256 units, rounded: 100 gives 256, 150 gives 384, 0 gives 0 and is refused;
    // 10000 percent gives 25600, the largest accepted.
    const int32_t internal = (zoom * 256 + 50) / 100;
    if (internal < 1 || internal > 25600) invalidateInvalidValue();
    engine_.setZoom(internal);
    SetModifiedFlag();
    relayout();
}

bool CQuillonImgViewCtrl::GetFlag(DISPID dispid) const {
    switch (dispid) {
    case dispidStretch: return engine_.stretch();
    case dispidAspectRatio: return engine_.aspectRatio();
    case dispidScrollBar: return engine_.scrollBar();
    case dispidControlBar: return engine_.controlBar();
    case dispidDispDelay: return engine_.dispDelay();
    // Any dispid not listed above reads AutoColorDecrease; SetFlag writes it the same way.
    default: return engine_.autoColorDecrease();
    }
}

void CQuillonImgViewCtrl::SetFlag(DISPID dispid, bool value) {
    switch (dispid) {
    case dispidStretch: engine_.setStretch(value); break;
    case dispidAspectRatio: engine_.setAspectRatio(value); break;
    case dispidScrollBar: engine_.setScrollBar(value); break;
    case dispidControlBar: engine_.setControlBar(value); break;
    case dispidDispDelay: engine_.setDispDelay(value); break;
    default: engine_.setAutoColorDecrease(value); break;
    }
    SetModifiedFlag();
    relayout();
}

void CQuillonImgViewCtrl::SetMorphology(int16_t value) {
    if (value < 1 || value > 3) invalidateInvalidValue();
    engine_.setMorphology(value);
    SetModifiedFlag();
    relayout();
}

void CQuillonImgViewCtrl::SetInterpolation(int16_t value) {
    if (value < 1 || value > 4) invalidateInvalidValue();
    engine_.setInterpolation(value);
    SetModifiedFlag();
    relayout();
}

void CQuillonImgViewCtrl::SetEffect(int16_t value) {
    // The effect is handed to the engine before knowing whether it is known; the result decides
    // the refusal below.
    const bool known = engine_.effects().setEffect(value);
    // In a designer the effect class is cleared so nothing plays.
    if (!AmbientUserMode()) engine_.effects().clearEffectClass();
    SetModifiedFlag();
    // The modified flag is set before a refusal throws, and the relayout runs only when the number
    // was known.
    if (!known) invalidateInvalidValue();
    relayout();
}

void CQuillonImgViewCtrl::SetPositionEvent(int16_t value) {
    // Only the two position-event values are accepted; it only decides whether WM_LBUTTONUP fires
    // NotifyPos, so no relayout follows.
    if (value != zplPosEventNone && value != zplPosEventPos) invalidateInvalidValue();
    positionEvent_ = value;
    SetModifiedFlag();
}

void CQuillonImgViewCtrl::OnBackColorChanged() {
    // The OLE colour is translated to an RGB colour for the engine.
    engine_.setBackColour(ole::TranslateColor(GetBackColor()));
    InvalidateControl();
}

void CQuillonImgViewCtrl::OnAmbientPropertyChange(DISPID dispid) {
    // DISPID_UNKNOWN means several ambients changed at once, so user mode is checked for it as
    // well.
    if (dispid == ole::DISPID_AMBIENT_USERMODE || dispid == ole::DISPID_UNKNOWN) {
        // No effect plays in a designer; back in run mode the number plays again.
        if (!AmbientUserMode()) engine_.effects().clearEffectClass();
        else if (engine_.effects().state().effectClass == controls::kEffectClassNone)
            engine_.effects().setEffect(engine_.effects().state().effect);
        InvalidateControl();
    }
}

void CQuillonImgViewCtrl::Refresh() { InvalidateControl(); }

// --- persistence --------------------------------------------------------------------------------

void CQuillonImgViewCtrl::DoPropExchange(PropExchange &px) {
    // Version 0x00010000 is written and checked with the properties.
    ExchangeVersion(px, 0x00010000);
    ExchangeExtent(px);
    const bool loading = px.IsLoading();
    // Loading applies each value through its own set operation; a refused
    // value keeps the property as it was, and the first refusal ends the
    // load's call once every property has been tried.
    std::optional<ole::DispatchException> refused;
    auto apply = [&](auto &&set) {
        // Saving only writes the values; the setters run only while loading.
        if (!loading) return;
        try {
            set();
        } catch (const ole::DispatchException &e) {
            // Only the first refusal is kept; later ones are swallowed so every property is still
            // tried.
            if (!refused) refused = e;
        }
    };
    using B = ViewEngine::Bar;
    auto shortValue = [&](const char *name, int16_t current, int16_t def, auto &&set) {
        // Starts from the current value so a save writes it; a load replaces it with the stored
        // value or `def`.
        int16_t v = current;
        ole::PX_Short(px, name, v, def);
        apply([&] { set(v); });
    };
    auto longValue = [&](const char *name, int32_t current, int32_t def, auto &&set) {
        int32_t v = current;
        ole::PX_Long(px, name, v, def);
        apply([&] { set(v); });
    };
    auto boolValue = [&](const char *name, DISPID dispid, bool def) {
        bool v = GetFlag(dispid);
        ole::PX_Bool(px, name, v, def);
        apply([&] { SetFlag(dispid, v); });
    };

    std::string fileName = fileName_;
    // FileName comes first so Page and the other properties apply to the loaded picture.
    ole::PX_String(px, "FileName", fileName, "");
    apply([&] {
        // An empty stored name is not applied, so loading does not clear a picture already shown.
        if (!fileName.empty()) SetFileName(fileName);
    });
    shortValue("Page", GetPage(), 1, [&](int16_t v) { SetPage(v); });
    longValue("SourceLeft", GetSourceLeft(), 0, [&](int32_t v) { SetSourceLeft(v); });
    longValue("SourceTop", GetSourceTop(), 0, [&](int32_t v) { SetSourceTop(v); });
    longValue("SourceWidth", GetSourceWidth(), 0, [&](int32_t v) { SetSourceWidth(v); });
    longValue("SourceHeight", GetSourceHeight(), 0, [&](int32_t v) { SetSourceHeight(v); });
    static constexpr const char *kScrollNames[2][3] = {{"HorzScrollMin", "HorzScrollMax", "HorzScrollPos"},
                                                        {"VertScrollMin", "VertScrollMax", "VertScrollPos"}};
    // kScrollNames is indexed by the bar's value, then min, max, position.
    for (B bar : {B::kHorizontal, B::kVertical})
        for (int which = 0; which < 3; ++which)
            shortValue(kScrollNames[bar][which], GetScrollValue(bar, which), 0,
                       [&](int16_t v) { SetScrollValue(bar, which, v); });
    shortValue("HorzPos", GetHorzPos(), 0, [&](int16_t v) { SetHorzPos(v); });
    shortValue("VertPos", GetVertPos(), 0, [&](int16_t v) { SetVertPos(v); });
    // A control saved without Zoom loads at 100 percent.
    shortValue("Zoom", GetZoom(), 100, [&](int16_t v) { SetZoom(v); });
    boolValue("Stretch", dispidStretch, true);
    boolValue("AspectRatio", dispidAspectRatio, true);
    boolValue("ScrollBar", dispidScrollBar, false);
    boolValue("ControlBar", dispidControlBar, true);
    boolValue("DispDelay", dispidDispDelay, false);
    boolValue("AutoColorDecrease", dispidAutoColorDecrease, true);
    shortValue("Morphology", GetMorphology(), 1, [&](int16_t v) { SetMorphology(v); });
    shortValue("Interpolation", GetInterpolation(), 1, [&](int16_t v) { SetInterpolation(v); });
    shortValue("Effect", GetEffect(), 0, [&](int16_t v) { SetEffect(v); });
    shortValue("PositionEvent", GetPositionEvent(), 0, [&](int16_t v) { SetPositionEvent(v); });
    ExchangeStockProps(px);
    if (loading) {
        // The back colour arrives with the stock properties, after every set above.
        engine_.setBackColour(ole::TranslateColor(GetBackColor()));
        // The setters marked the control modified; a load is not an edit, so the flag is cleared.
        SetModifiedFlag(false);
        engine_.invertBarVisibility();
        relayout();
        InternalSetReadyState(ole::READYSTATE_COMPLETE);
        // The first refusal is thrown only after everything is applied and the state is complete.
        if (refused) ThrowError(refused->scode, refused->description);
    }
}

// --- window messages -------------------------------------------------------------------------------

void CQuillonImgViewCtrl::draw(gdi::HDC dc, const win::RECT &bounds, bool ownWindow) {
    if (GetHwnd() == nullptr) {
        const int32_t w = bounds.right - bounds.left, h = bounds.bottom - bounds.top;
        // Windowless controls take their size from the draw bounds and lay out again only when it
        // changed.
        if (w != engine_.clientWidth() || h != engine_.clientHeight()) {
            engine_.setClientSize(w, h);
            engine_.relayout();
        }
    }
    // In a designer, or without bar windows, the engine paints pictures of the bars.
    const bool imitate = !AmbientUserMode() || engine_.barWindow(ViewEngine::kHorizontal) == nullptr;
    engine_.paint(dc, bounds, imitate, ownWindow);
    // Without a window there is no effect timer; the thread's stands in.
    if (GetHwnd() == nullptr && engine_.effects().running()) startWindowlessTimer();
}

win::LRESULT CQuillonImgViewCtrl::WindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    switch (message) {
    case win::WM_CREATE:
        // A designer gets pictures of the bars instead of bar windows.
        if (AmbientUserMode()) engine_.createBars(GetHwnd());
        engine_.setRefinementTarget(GetHwnd(), kRefinedMessage);
        // The window's own effect timer; windowless controls use the thread timer instead.
        win::SetTimer(GetHwnd(), ViewEngine::kEffectTimerId, ViewEngine::kEffectTimerMs, nullptr);
        return 0;
    case win::WM_DESTROY:
        // The timer is killed before the refinement is finished, so no tick runs during teardown.
        win::KillTimer(GetHwnd(), ViewEngine::kEffectTimerId);
        // No message can reach the window any more: the picture is made
        // whole now.
        engine_.finishRefinement();
        engine_.setRefinementTarget(nullptr, 0);
        engine_.forgetBars();
        break;
    case win::WM_SIZE:
        // The low word of lParam is the client width, the high word the height.
        engine_.setClientSize(win::LOWORD(static_cast<uintptr_t>(lParam)), win::HIWORD(static_cast<uintptr_t>(lParam)));
        engine_.relayout();
        InvalidateControl();
        return 0;
    case win::WM_PAINT: {
        gdi::PAINTSTRUCT paint;
        gdi::HDC dc = gdi::BeginPaint(GetHwnd(), &paint);
        win::RECT client;
        win::GetClientRect(GetHwnd(), &client);
        if (dc != nullptr) draw(dc, client, true);
        gdi::EndPaint(GetHwnd(), &paint);
        return 0;
    }
    // Claims the background erased so the system does not clear it; paint covers the whole client
    // area.
    case win::WM_ERASEBKGND: return 1;
    case win::WM_HSCROLL:
    case win::WM_VSCROLL: {
        const auto from = reinterpret_cast<win::HWND>(lParam);
        ViewEngine::Bar bar = message == win::WM_VSCROLL ? ViewEngine::kVertical : ViewEngine::kHorizontal;
        // A scroll from the control bar's window is routed to it instead of the view's bars.
        if (from != nullptr && from == engine_.barWindow(ViewEngine::kControl)) bar = ViewEngine::kControl;
        const int code = win::LOWORD(wParam);
        // The high word is read as signed for the thumb position.
        const int16_t position = static_cast<int16_t>(win::HIWORD(wParam));
        // Only the view's bars move the picture and need a relayout.
        if (engine_.scroll(bar, code, position) && bar != ViewEngine::kControl) {
            engine_.relayout();
            InvalidateControl();
        }
        return 0;
    }
    case win::WM_TIMER:
        if (wParam == ViewEngine::kEffectTimerId) {
            if (engine_.tick()) InvalidateControl();
            return 0;
        }
        // Other timer ids go on to the base window procedure.
        break;
    case win::WM_QUERYNEWPALETTE:
    case win::WM_PALETTECHANGED: {
        // Our own palette change is ignored, else realising it would loop.
        if (message == win::WM_PALETTECHANGED && reinterpret_cast<win::HWND>(wParam) == GetHwnd()) return 0;
        // Realise the picture's palette in a DC of the control, then redraw.
        if (GetHwnd() != nullptr) {
            gdi::HDC dc = gdi::GetDC(GetHwnd());
            if (dc != nullptr) {
                engine_.realizePalette(dc);
                gdi::ReleaseDC(GetHwnd(), dc);
            }
        }
        InvalidateControl();
        // WM_QUERYNEWPALETTE answers 1 to say a palette was realised.
        return message == win::WM_QUERYNEWPALETTE ? 1 : 0;
    }
    case win::WM_LBUTTONUP: {
        // The base handles the click first, then NotifyPos fires with the point hitTest gives for
        // it.
        const win::LRESULT result = ControlBase::WindowProc(message, wParam, lParam);
        if (positionEvent_ == zplPosEventPos) {
            const win::POINT p = engine_.hitTest(win::GET_X_LPARAM(lParam), win::GET_Y_LPARAM(lParam));
            FireEvent(eventidNotifyPos, {ole::Variant(p.x), ole::Variant(p.y)});
        }
        return result;
    }
    default:
        // wParam 0 finishes the refinement and repaints if one was running; any other value
        // applies that step and repaints when applyRefinement reports a change.
        if (message == kRefinedMessage) {
            controls::PendingErrors &errors = engine_.errors();
            errors.setMode(controls::PendingErrors::kFire);
            const bool refined = engine_.refining();
            if (wParam == 0) engine_.finishRefinement();
            if (wParam == 0 ? refined : engine_.applyRefinement(wParam)) InvalidateControl();
            errors.raise();
            // Errors raised here fire the Error event, as no caller can catch them; the mode goes
            // back to throw afterwards.
            errors.setMode(controls::PendingErrors::kThrow);
            return 0;
        }
        if (message == kPageChangeMessage) {
            // Decodes the current page from the held source, then lays out and repaints.
            decodeCurrentSource();
            engine_.relayout();
            InvalidateControl();
            return 0;
        }
        // The nonzero check keeps a failed registration from treating message 0 as a finished
        // download.
        if (message == stopBindMessage_ && stopBindMessage_ != 0) {
            onDownloadFinished(wParam, lParam);
            return 0;
        }
        break;
    }
    // Everything not handled above goes to the base window procedure.
    return ControlBase::WindowProc(message, wParam, lParam);
}

}  // namespace orvo::view
