// The multimedia play control (see show_control.h).
//
// A load runs in one order whatever its source: detect the content; when
// the kind differs from the medium on show, remove that medium; load the
// new one into the engine (image) or the player (sound, movie); record
// type and format; in the auto size style take the content's size.  Any
// failure on the way removes the medium and reports the code by the
// load's origin (thrown, fired or only recorded).
//
// Scroll ranges of an image are 0 .. 16 x image / client on each axis; a
// new client size rescales each position by new range / old range.
#include "controls/show/show_control.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "controls/common/error_codes.h"
#include "controls/common/media_format_detector.h"
#include "platform/ole/registry.h"
#include "platform/safe_file.h"
#include "platform/settings.h"

namespace orvo::show {
namespace {

using ole::DISPID;
using Self = CZPLBMultimediaPlayCtrl;
using view::ViewEngine;

constexpr const char *kClsid = "{3E7B5C21-8A4D-4F60-B1C9-52D0E6A7F813}";
constexpr const char *kPlayerWindowName = "CZPLMAVPLAY";
constexpr int32_t kScrollScale = 16;

// The scroll range of `image` pixels seen through `client` pixels.
int16_t scrollRange(int32_t image, int32_t client) {
    // A zero or negative size on either side gives range 0, so nothing scrolls and the division
    // never sees a zero client.
    if (client <= 0 || image <= 0) return 0;
    // The product is computed in 64 bits and clamped to the 16-bit range: an image of 4000 pixels
    // in a 1-pixel client would give 64000, which becomes 32767.
    return static_cast<int16_t>(std::clamp<int64_t>(int64_t{kScrollScale} * image / client, 0, 32767));
}

}  // namespace

// Accepts 0, 1 to 4, 71 and 72, and any value from 11 to 64 whose last digit is 1 to 4: 23 and 64
// pass, while 10, 25 and 65 are refused.
bool isKnownEffect(int32_t effect) {
    if (effect == 0 || (effect >= 1 && effect <= 4) || effect == 71 || effect == 72) return true;
    return effect >= 11 && effect <= 64 && effect % 10 >= 1 && effect % 10 <= 4;
}

// Maps a load's error code to the SCODE and description that failLoad raises or fires; `download`
// only changes the file I/O case. Codes not listed, including unknown ones, all take the system
// error entry.
LoadError loadErrorFor(int32_t code, bool download) {
    switch (code) {
    case controls::zplErrNotSupportFileFormat:
    case controls::zplErrInvalidFileFormat: return {controls::kScodeInvalidFileFormat, ""};
    case controls::zplErrFileNotFound: return {controls::kScodeFileNotFound, ""};
    case controls::zplErrPathNotFound: return {controls::kScodePathNotFound, ""};
    case controls::zplErrFileIOError:
        return {download ? controls::kScodeDeviceIO : controls::kScodePathFileAccess, ""};
    case controls::zplErrDiskFull: return {controls::kScodeDiskFull, ""};
    case controls::zplErrDeviceError: return {0x800A03E9, "デバイスエラーが発生しました。"};
    case controls::zplErrDeviceNotFound: return {0x800A03EA, "デバイスが見つかりません。"};
    case controls::zplErrDeviceNotInstall: return {0x800A03EB, "デバイスがインストールされていません。"};
    case controls::zplErrOutofMemory: return {controls::kScodeOutOfMemory, ""};
    default: return {controls::zplErrSystemError, "システムエラー"};
    }
}

// --- registration ---------------------------------------------------------------------

std::span<const ole::PropertyPageInfo> MultimediaPlayPropertyPages() {
    using ole::PageFieldKind;
    // Built once on first call; the returned span points into this static vector and stays valid
    // for the rest of the process.
    static const std::vector<ole::PropertyPageInfo> pages = {
        {"ORVOSHOWX.OrvoShowPropPage.1",
         "全般",
         {{"ファイル名", "FileName", PageFieldKind::Text, {}},
          {"自動再生", "AutoPlay", PageFieldKind::CheckBox, {}},
          {"再生回数", "PlayCount", PageFieldKind::Number, {}}}},
        {"OrvoShow.CZPLBMultimediaPlayPropPage2",
         "ｽﾀｲﾙ",
         {{"ステータスバー", "StatusBar", PageFieldKind::CheckBox, {}},
          {"トラックバー", "TrackBar", PageFieldKind::CheckBox, {}},
          {"スクロールバー", "ScrollBar", PageFieldKind::CheckBox, {}},
          {"コントロールバー", "ControlBar", PageFieldKind::CheckBox, {}},
          {"エフェクト", "Effect", PageFieldKind::Number, {}},
          {"表示スタイル", "ViewStyle", PageFieldKind::List,
           {{0, "ｽﾀﾝﾀﾞｰﾄﾞ"}, {1, "ｱｼﾞｬｽﾄ"}, {2, "ｽﾄﾚｯﾁ"}, {3, "ｵｰﾄｻｲｽﾞ"}}}}},
    };
    return pages;
}

bool RegisterMultimediaPlayClass() {
    // The mutex makes the look-up and the registration one step, so two threads cannot both
    // register; a later call finds the class and returns true.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    // The movie library is initialised on every call, even when the class is already registered.
    movie::InitOrvoMovie();
    ole::ControlClass existing;
    if (ole::FindControlClass(kMultimediaPlayProgId, &existing)) return true;
    ole::ControlClass info;
    info.progId = kMultimediaPlayProgId;
    info.clsid = kClsid;
    info.module = kMultimediaPlayModule;
    info.className = "MultimediaPlay";
    info.description = "Quillon Multimedia Play Control";
    // Only each page's ProgID is recorded with the class.
    for (const ole::PropertyPageInfo &page : MultimediaPlayPropertyPages()) info.propertyPages.push_back(page.progId);
    // Each instance the framework asks for is a new control built by this factory.
    info.factory = []() -> std::unique_ptr<ole::ControlBase> { return std::make_unique<CZPLBMultimediaPlayCtrl>(); };
    return ole::RegisterControlClass(std::move(info));
}

// --- construction ---------------------------------------------------------------------

CZPLBMultimediaPlayCtrl::CZPLBMultimediaPlayCtrl() {
    // Registered message numbers are shared by name across the system. This one reports the end of
    // a download and is handled by onDownloadFinished.
    stopBindMessage_ = win::RegisterWindowMessage("ZPLC_URL_STOPBIND");
    // The player posts its notifications with this number; WindowProc turns them into the Notify
    // event.
    playNotifyMessage_ = win::RegisterWindowMessage(movie::kPlayNotifyMessage);
    SetInitialSize(320, 240);
}

CZPLBMultimediaPlayCtrl::~CZPLBMultimediaPlayCtrl() {
    // Data path first, so a download stops before the rest is torn down; the control window goes
    // before player_ and engine_ are freed, so its WM_DESTROY handling can still reach both; the
    // kept memory copy is released last.
    dataPath_.reset();  // stops a running download
    sound_.reset();
    DestroyControlWindow();
    player_.reset();
    engine_.reset();
    freeKeptBlock();
}

// One table, built on first use, serves every instance. MediaType and MediaFormat are read-only
// and exist only at run time.
const ole::DispatchTable &CZPLBMultimediaPlayCtrl::GetDispatchTable() const {
    static const ole::DispatchTable table =
        ole::DispatchTableBuilder<Self>()
            .Property(dispidAutoPlay, "AutoPlay", &Self::GetAutoPlay, &Self::SetAutoPlay)
            .Property(dispidControlBar, "ControlBar", &Self::GetControlBar, &Self::SetControlBar)
            .Property(dispidStatusBar, "StatusBar", &Self::GetStatusBar, &Self::SetStatusBar)
            .Property(dispidEffect, "Effect", &Self::GetEffect, &Self::SetEffect)
            .Property(dispidPlayCount, "PlayCount", &Self::GetPlayCount, &Self::SetPlayCount)
            .Property(dispidScrollBar, "ScrollBar", &Self::GetScrollBar, &Self::SetScrollBar)
            .Property(dispidTrackBar, "TrackBar", &Self::GetTrackBar, &Self::SetTrackBar)
            .Property(dispidViewStyle, "ViewStyle", &Self::GetViewStyle, &Self::SetViewStyle)
            .Property(dispidMediaType, "MediaType", &Self::GetMediaType).RunTimeOnly()
            .Property(dispidFileName, "FileName", &Self::GetFileName, &Self::SetFileName)
            .Property(dispidMediaFormat, "MediaFormat", &Self::GetMediaFormat).RunTimeOnly()
            .Method(dispidPause, "Pause", &Self::Pause)
            .Method(dispidPlay, "Play", &Self::Play)
            .Method(dispidStop, "Stop", &Self::Stop)
            .Method(dispidGetErrorCode, "GetErrorCode", &Self::GetErrorCode)
            .Method(dispidSetMemHandle, "SetMemHandle", &Self::SetMemHandle)
            .Stock(ole::DISPID_READYSTATE)
            .Stock(ole::DISPID_APPEARANCE)
            .Stock(ole::DISPID_BACKCOLOR)
            .Stock(ole::DISPID_BORDERSTYLE)
            .Stock(ole::DISPID_REFRESH)
            .Stock(ole::DISPID_ABOUTBOX)
            .Event(eventidNotify, "Notify", {"NotifyCode"})
            .StockEvents({ole::DISPID_READYSTATECHANGE, ole::DISPID_CLICK, ole::DISPID_DBLCLICK,
                          ole::DISPID_ERROREVENT, ole::DISPID_KEYDOWN, ole::DISPID_KEYUP, ole::DISPID_MOUSEDOWN,
                          ole::DISPID_MOUSEMOVE, ole::DISPID_MOUSEUP})
            .Build();
    return table;
}

// --- properties -----------------------------------------------------------------------

void CZPLBMultimediaPlayCtrl::SetAutoPlay(bool on) {
    // The value is only kept; loadSoundOrMovie applies it at the next load, so a medium already
    // open does not start.
    autoPlay_ = on;
    SetModifiedFlag();
}

void CZPLBMultimediaPlayCtrl::SetControlBar(bool on) {
    controlBar_ = on;
    // An image takes the bar from the engine, a sound or movie (types above image) from the
    // player. Without a medium the value is only kept, and prepareImage or loadSoundOrMovie
    // applies it at the next load.
    if (mediaType_ == zplMediaImage && engine_) {
        engine_->setControlBar(on);
        relayoutImage();
    } else if (mediaType_ > zplMediaImage && player_) {
        player_->SetControlBar(on);
    }
    SetModifiedFlag();
    // The bar changes what autoSize measures: the page bar under a multi-page image, or the player
    // window's height.
    autoSize();
}

void CZPLBMultimediaPlayCtrl::SetStatusBar(bool on) {
    statusBar_ = on;
    // Only the player has a status bar; an image ignores it.
    if (mediaType_ > zplMediaImage && player_) player_->SetStatusBar(on);
    SetModifiedFlag();
    autoSize();
}

void CZPLBMultimediaPlayCtrl::SetEffect(int16_t effect) {
    // A refused value throws before the stored value or the engine changes.
    if (!isKnownEffect(effect)) ThrowError(ole::CTL_E_INVALIDPROPERTYVALUE);
    effect_ = effect;
    // The engine takes the effect even while no image is shown; prepareImage sets it again at
    // every image load.
    if (engine_) engine_->effects().setEffect(effect);
    SetModifiedFlag();
}

void CZPLBMultimediaPlayCtrl::SetPlayCount(int32_t count) {
    // Negative counts are refused; zero is accepted and passed on as it is.
    if (count < 0) ThrowError(ole::CTL_E_INVALIDPROPERTYVALUE);
    playCount_ = count;
    if (mediaType_ > zplMediaImage && player_) player_->SetPlayCount(count);
    SetModifiedFlag();
}

// Scroll bars belong only to an image in the engine.
void CZPLBMultimediaPlayCtrl::SetScrollBar(bool on) {
    scrollBar_ = on;
    if (mediaType_ == zplMediaImage && engine_) {
        engine_->setScrollBar(on);
        relayoutImage();
    }
    SetModifiedFlag();
}

void CZPLBMultimediaPlayCtrl::SetTrackBar(bool on) {
    trackBar_ = on;
    if (mediaType_ > zplMediaImage && player_) player_->SetTrackBar(on);
    SetModifiedFlag();
    autoSize();
}

void CZPLBMultimediaPlayCtrl::SetViewStyle(int16_t style) {
    // Only the four styles from normal to auto size are accepted; anything else throws before any
    // change.
    if (style < zplViewNormal || style > zplViewAutoSize) ThrowError(ole::CTL_E_INVALIDPROPERTYVALUE);
    const int16_t before = viewStyle_;
    // The control's size is saved only on entering the auto size style. Setting auto size again
    // while already in it keeps the first saved size.
    if (style == zplViewAutoSize && before != zplViewAutoSize) {
        GetControlSize(&savedWidth_, &savedHeight_);
        savedSizeValid_ = true;
    }
    viewStyle_ = style;
    if (mediaType_ == zplMediaImage && engine_) {
        applyViewStyleToEngine();
        relayoutImage();
    } else if (mediaType_ > zplMediaImage && player_) {
        player_->SetViewStyle(style);
        // Outside auto size the player fills the client area. In auto size the player keeps its
        // own size and autoSize fits the control to it.
        if (style != zplViewAutoSize) {
            const win::RECT client = clientRect();
            win::MoveWindow(player_->GetSafeHwnd(), 0, 0, client.right, client.bottom, 1);
        }
    }
    SetModifiedFlag();
    if (style == zplViewAutoSize) {
        autoSize();
    } else if (before == zplViewAutoSize && savedSizeValid_) {
        // Leaving the auto size style gives back the size from before it.
        savedSizeValid_ = false;
        SetControlSize(savedWidth_, savedHeight_);
    }
}

// The name and its origin are recorded even when the load has to wait. The load also runs a clear
// first, which aborts any running download.
void CZPLBMultimediaPlayCtrl::SetFileName(const std::string &name) {
    fileName_ = name;
    origin_ = kFromName;
    SetModifiedFlag();
    // When canLoad refuses, loadPending_ holds the load until WM_CREATE or the deferred-load
    // message posted by OnAmbientPropertyChange runs it.
    if (!canLoad()) {
        loadPending_ = true;
        return;
    }
    // May throw through failLoad; the new name is already stored by then.
    loadFileName();
}

void CZPLBMultimediaPlayCtrl::OnBackColorChanged() {
    // The OLE colour is translated once and given to whichever of the engine and the player exist.
    const gdi::COLORREF colour = ole::TranslateColor(GetBackColor());
    if (engine_) engine_->setBackColour(colour);
    if (player_) player_->SetBackColor(colour);
    InvalidateControl();
}

void CZPLBMultimediaPlayCtrl::OnBorderStyleChanged() {
    // The border adds to the frame that autoSize puts around the content.
    autoSize();
    InvalidateControl();
}

void CZPLBMultimediaPlayCtrl::OnAppearanceChanged() {
    autoSize();
    InvalidateControl();
}

void CZPLBMultimediaPlayCtrl::OnAmbientPropertyChange(DISPID dispid) {
    // Only a change of user mode, or DISPID_UNKNOWN (all ambients changed at once), can release a
    // waiting load.
    if (dispid != ole::DISPID_AMBIENT_USERMODE && dispid != ole::DISPID_UNKNOWN) return;
    // The load runs from the window procedure, where its errors may be
    // raised (as the Error event), not inside the container's call.
    if (loadPending_ && canLoad()) win::PostMessage(GetHwnd(), kDeferredLoadMessage, 0, 0);
    InvalidateControl();
}

void CZPLBMultimediaPlayCtrl::Refresh() {
    // The player draws in its own child window, so that window is invalidated as well as the
    // control.
    if (mediaType_ > zplMediaImage && player_ && player_->GetSafeHwnd() != nullptr)
        win::InvalidateRect(player_->GetSafeHwnd(), nullptr, 1);
    InvalidateControl();
}

// --- methods --------------------------------------------------------------------------

bool CZPLBMultimediaPlayCtrl::transport(Transport what) {
    // Shared by Play, Stop and Pause. During a download the call fails with load-incomplete;
    // without a medium (type below image) it fails with unset-media-data.
    if (GetReadyState() == ole::READYSTATE_LOADING) {
        lastError_ = controls::zplErrFileLoadIncomplete;
        return false;
    }
    if (mediaType_ < zplMediaImage) {
        lastError_ = controls::zplErrUnsetMediaData;
        return false;
    }
    lastError_ = 0;
    // An image has nothing to play, so the call succeeds with error 0. The same holds when there
    // is no player object.
    if (mediaType_ == zplMediaImage || !player_) return true;
    const bool ok = what == kPlay ? player_->Play() : what == kStop ? player_->Stop() : player_->Pause();
    // The player's error is copied only on failure; on success lastError_ stays 0.
    if (!ok) lastError_ = player_->GetError();
    return ok;
}

bool CZPLBMultimediaPlayCtrl::Pause() { return transport(kPause); }
bool CZPLBMultimediaPlayCtrl::Play() { return transport(kPlay); }
bool CZPLBMultimediaPlayCtrl::Stop() { return transport(kStop); }

bool CZPLBMultimediaPlayCtrl::SetMemHandle(int64_t memHandle, int32_t memSize) {
    // A memory block replaces any name: clear aborts a running download, the name and path are
    // emptied, and the ready state becomes complete.
    origin_ = kFromMemory;
    loadPending_ = false;  // the block replaces a name still waiting to load
    clear();
    fileName_.clear();
    localPath_.clear();
    SetModifiedFlag();
    InternalSetReadyState(ole::READYSTATE_COMPLETE);
    // Handle 0 means "no medium": the current one is removed and the call succeeds.
    if (memHandle == 0) {
        removeMedium();
        lastError_ = 0;
        return true;
    }
    // Memory loads only record their errors (kRecordOnly); they never throw or fire. Here a size
    // of zero or less gives invalid-param.
    if (memSize <= 0) {
        failLoad(controls::zplErrInvalidParam, kRecordOnly);
        return false;
    }
    // The control's own copy: the host keeps its block, and a size beyond
    // the block's own is cut to it.
    HGLOBAL host = reinterpret_cast<HGLOBAL>(static_cast<intptr_t>(memHandle));
    // The copy is never larger than the host block: memSize 10000 on a 4096-byte block copies
    // 4096. A size of 0 skips the lock, which ends in the system error below.
    const SIZE_T available = GlobalSize(host);
    const SIZE_T size = std::min<SIZE_T>(available, static_cast<SIZE_T>(memSize));
    const void *from = size > 0 ? GlobalLock(host) : nullptr;
    if (from == nullptr) {
        failLoad(controls::zplErrSystemError, kRecordOnly);
        return false;
    }
    // The copy is moveable and zero-filled.
    HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    void *to = copy != nullptr ? GlobalLock(copy) : nullptr;
    // On failure the host is unlocked and a copy that was allocated but not locked is freed before
    // out-of-memory is recorded.
    if (to == nullptr) {
        GlobalUnlock(host);
        if (copy != nullptr) GlobalFree(copy);
        failLoad(controls::zplErrOutofMemory, kRecordOnly);
        return false;
    }
    std::memcpy(to, from, size);
    // The copy is unlocked before load, which receives it as a handle together with its size.
    GlobalUnlock(copy);
    GlobalUnlock(host);
    // keptBlock_ owns the copy until freeKeptBlock releases it.
    keptBlock_ = copy;
    keptSize_ = static_cast<uint32_t>(size);
    const int32_t code = load(nullptr, keptBlock_, keptSize_);
    // Only a multi-page image needs the bytes again (for its other pages).
    if (code != 0 || mediaType_ != zplMediaImage || !engine_ || engine_->totalPages() <= 1) freeKeptBlock();
    // The block is freed before failLoad runs, so a failed load keeps no copy.
    if (code != 0) {
        failLoad(code, kRecordOnly);
        return false;
    }
    lastError_ = 0;
    return true;
}

// --- loading --------------------------------------------------------------------------

void CZPLBMultimediaPlayCtrl::clear() {
    // downloading_ is cleared first so onDownloadFinished ignores a notice the aborted download
    // already posted.
    const bool downloading = downloading_;
    downloading_ = false;  // a notice of the old download already posted is stale
    // Only a download that is still loading is aborted; a finished one has nothing left to stop.
    if (dataPath_ && downloading && GetReadyState() == ole::READYSTATE_LOADING) {
        // What a stopped download left in its cache is no file to keep.
        const std::string cache = dataPath_->GetCacheFileName();
        // Service and cache name are read before Abort.
        const int service = dataPath_->service();
        dataPath_->Abort();
        // Partial cache files of network downloads are deleted. A file: name, or one with no
        // service, is left in place.
        if (!cache.empty() && service != net::kServiceFile && service != net::kServiceNone)
            platform::removeNamedFile(cache.c_str());
        // An aborted download sets the ready state back to loaded.
        InternalSetReadyState(ole::READYSTATE_LOADED);
    }
    stopSound();
    // The player is told to close only when it has something open.
    if (player_ && !player_->GetFileName().empty()) player_->SetFileName(std::string());
    freeKeptBlock();
}

// A play-start notice while the player's playState is 1 starts sound output on the player's
// device, with a timer that keeps it topped up. Any other notice stops the output.
void CZPLBMultimediaPlayCtrl::followSound(int32_t code) {
    if (!sound_ || GetHwnd() == nullptr) return;
    if (code == zplNotifyPlayStart && player_ && player_->playState() == 1) {
        sound_->start(player_->deviceObject());
        win::SetTimer(GetHwnd(), kSoundTimerId, kSoundTimerMs, nullptr);
    } else {
        stopSound();
    }
}

void CZPLBMultimediaPlayCtrl::stopSound() {
    if (!sound_) return;
    sound_->stop();
    if (GetHwnd() != nullptr) win::KillTimer(GetHwnd(), kSoundTimerId);
}

void CZPLBMultimediaPlayCtrl::loadFileName() {
    loadPending_ = false;
    clear();
    localPath_.clear();
    // An empty name removes the medium and counts as success.
    if (fileName_.empty()) {
        removeMedium();
        lastError_ = 0;
        return;
    }
    // The data path is created on the first named load and kept for later ones.
    if (!dataPath_) dataPath_ = std::make_unique<controls::CZPLCCachedDataPath>(static_cast<DataPathOwner *>(this));
    service_ = net::kServiceNone;
    std::string local = fileName_;
    // When downloads are not allowed, the name is used as a local path without any URL check.
    if (dataPath_->downloadsAllowed()) {
        const bool parsed = dataPath_->CheckURL(fileName_, &service_);
        // A network name downloads asynchronously. On a started download the call returns in the
        // loading state, and the rest runs in onDownloadFinished.
        if (service_ != net::kServiceNone && service_ != net::kServiceFile) {
            // The medium arrives with "ZPLC_URL_STOPBIND".
            if (parsed && dataPath_->Load(fileName_)) {
                downloading_ = true;
                InternalSetReadyState(ole::READYSTATE_LOADING);
                return;
            }
            // A name that cannot be parsed, or a download that will not start, throws
            // file-not-found. Because kThrow raises, nothing below runs in that case.
            failLoad(controls::zplErrFileNotFound, kThrow);
        }
        // A file: URL is turned into its local path; other names stay as given.
        if (service_ == net::kServiceFile) local = net::localPath(fileName_);
    }
    // The ready state becomes complete before the load, so a failed local load also ends in
    // complete.
    InternalSetReadyState(ole::READYSTATE_COMPLETE);
    const int32_t code = load(&local, nullptr, 0);
    if (code != 0) failLoad(code, kThrow);
    // localPath_ is kept so a page change of a multi-page image can decode the file again.
    localPath_ = local;
    lastError_ = 0;
}

// A notice that arrives after clear or with no data path is ignored. success 1 means the cache
// file is ready; otherwise wParam carries the error code. Errors here fire the Error event,
// because no caller is waiting to catch a throw.
void CZPLBMultimediaPlayCtrl::onDownloadFinished(win::WPARAM error, win::LPARAM success) {
    if (!dataPath_ || !downloading_) return;
    downloading_ = false;
    if (success != 1) {
        failLoad(static_cast<int32_t>(error), kFire);
        return;
    }
    // The player or engine reads the cache copy, and localPath_ then points into the cache.
    const std::string local = dataPath_->GetCacheFileName();
    const int32_t code = load(&local, nullptr, 0);
    if (code != 0) {
        failLoad(code, kFire);
        return;
    }
    localPath_ = local;
    lastError_ = 0;
}

int32_t CZPLBMultimediaPlayCtrl::load(const std::string *path, HGLOBAL block, uint32_t blockSize) {
    controls::MediaFormatDetector detector;
    const bool detected = path != nullptr ? detector.DetectFile(path->c_str()) : detector.DetectMemoryHandle(block);
    // A detection failure returns the detector's code before this function touches the medium on
    // show.
    if (!detected) return detector.error();
    const int32_t kind = detector.kind();
    // A different kind removes the medium on show; the same kind reuses the engine or the player
    // as it is.
    if (kind != mediaType_) removeMedium();
    // Kinds other than image, sound and movie end as invalid file format.
    int32_t code = controls::zplErrInvalidFileFormat;
    if (kind == zplMediaImage) code = loadImage(path, block);
    else if (kind == zplMediaSound || kind == zplMediaMovie) code = loadSoundOrMovie(path, block, blockSize);
    if (code != 0) return code;
    // Type and format are recorded only after a successful load, which autoSize then needs.
    mediaType_ = static_cast<int16_t>(kind);
    mediaFormat_ = static_cast<int16_t>(detector.format());
    autoSize();
    InvalidateControl();
    return 0;
}

int32_t CZPLBMultimediaPlayCtrl::loadImage(const std::string *path, HGLOBAL block) {
    // An engine that could not be allocated reports out of memory.
    if (!ensureEngine()) return controls::zplErrOutofMemory;
    prepareImage();
    ViewEngine &e = *engine_;
    const bool ok = path != nullptr ? e.decodeFile(*path) : e.decodeBlock(block);
    if (!ok) {
        stopImageTimer();
        // A failure never returns 0: when the engine gives no code, system error stands in, so
        // callers do not mistake the failure for success.
        return e.errorCode() != 0 ? e.errorCode() : controls::zplErrSystemError;
    }
    finishImage();
    return 0;
}

void CZPLBMultimediaPlayCtrl::prepareImage() {
    // The effect timer starts before decoding and stops again if decoding fails.
    startImageTimer();
    ViewEngine &e = *engine_;
    e.setScrollMin(ViewEngine::kHorizontal, 0);
    e.setScrollMax(ViewEngine::kHorizontal, 0);
    e.setScrollMin(ViewEngine::kVertical, 0);
    e.setScrollMax(ViewEngine::kVertical, 0);
    e.setScrollPos(ViewEngine::kHorizontal, 0);
    e.setScrollPos(ViewEngine::kVertical, 0);
    e.setPage(1);
    e.effects().setEffect(effect_);
    e.setScrollBar(scrollBar_);
    e.setControlBar(controlBar_);
    // The client size is stored so setScrollRanges and onSize can compute ranges from it.
    const win::RECT client = clientRect();
    clientWidth_ = client.right;
    clientHeight_ = client.bottom;
    e.setClientSize(clientWidth_, clientHeight_);
}

void CZPLBMultimediaPlayCtrl::finishImage() {
    // Ranges depend on the decoded image's size, so they are set only after decoding.
    setScrollRanges();
    applyViewStyleToEngine();
    engine_->setBackColour(ole::TranslateColor(GetBackColor()));
    relayoutImage();
}

// Shows a DIB handed over by kShowPictureMessage. A block that attach refuses is freed and the
// call returns false with the medium unchanged.
bool CZPLBMultimediaPlayCtrl::showDecodedPicture(HGLOBAL dib, int32_t format) {
    view::DibImage image;
    if (!image.attach(dib)) return false;  // refused blocks are freed
    // Like SetMemHandle, the picture replaces any name or download.
    origin_ = kFromMemory;
    clear();
    fileName_.clear();
    localPath_.clear();
    // An image already on show keeps its engine; any other medium is removed first.
    if (mediaType_ != zplMediaImage) removeMedium();
    if (!ensureEngine()) {
        lastError_ = controls::zplErrOutofMemory;
        return false;
    }
    prepareImage();
    engine_->makeCurrent(std::move(image));
    finishImage();
    mediaType_ = zplMediaImage;
    mediaFormat_ = static_cast<int16_t>(format);
    lastError_ = 0;
    InternalSetReadyState(ole::READYSTATE_COMPLETE);
    autoSize();
    InvalidateControl();
    return true;
}

int32_t CZPLBMultimediaPlayCtrl::loadSoundOrMovie(const std::string *path, HGLOBAL block, uint32_t blockSize) {
    // If ensurePlayer fails while a player object exists, the result is system error; if there is
    // no object, it is out of memory.
    if (!ensurePlayer()) return player_ ? controls::zplErrSystemError : controls::zplErrOutofMemory;
    // Image effects stop once a sound or movie takes over.
    stopImageTimer();
    movie::CZPLMAVPlay &p = *player_;
    const bool opened = path != nullptr ? p.SetFileName(*path) : p.SetMemHandle(block, blockSize);
    // As with images, a failure never returns 0.
    if (!opened) return p.GetError() != 0 ? p.GetError() : controls::zplErrSystemError;
    p.SetControlBar(controlBar_);
    // The track bar is passed on only while the control bar is shown.
    if (controlBar_) p.SetTrackBar(trackBar_);
    p.SetStatusBar(statusBar_);
    p.SetBackColor(ole::TranslateColor(GetBackColor()));
    p.SetPlayCount(playCount_);
    p.SetViewStyle(viewStyle_);
    if (viewStyle_ != zplViewAutoSize) {
        const win::RECT client = clientRect();
        win::MoveWindow(p.GetSafeHwnd(), 0, 0, client.right, client.bottom, 1);
    }
    // The player window may have been hidden by removeMedium, so it is shown again.
    win::ShowWindow(p.GetSafeHwnd(), win::SW_SHOW);
    // Playback starts only after every setting is applied; its result is not checked.
    if (autoPlay_) p.Play();
    return 0;
}

// Every failure removes the medium and records the code. Code 0 raises nothing. kThrow raises
// through ThrowError and does not return, so FireError is reached only for kFire, which also
// selects the download mapping in loadErrorFor.
void CZPLBMultimediaPlayCtrl::failLoad(int32_t code, Report report) {
    removeMedium();
    lastError_ = code;
    if (report == kRecordOnly || code == 0) return;
    const LoadError raised = loadErrorFor(code, report == kFire);
    if (report == kThrow) ThrowError(raised.scode, raised.description);
    FireError(raised.scode, raised.description);
}

void CZPLBMultimediaPlayCtrl::removeMedium() {
    stopSound();
    // An image is dropped from the engine, with its effect timer stopped and scroll positions
    // reset to 0.
    if (mediaType_ == zplMediaImage && engine_) {
        stopImageTimer();
        engine_->decodeFile(std::string());
        engine_->setScrollPos(ViewEngine::kHorizontal, 0);
        engine_->setScrollPos(ViewEngine::kVertical, 0);
        engine_->relayout();
    } else if (mediaType_ > zplMediaImage && player_) {
        if (!player_->GetFileName().empty()) player_->SetFileName(std::string());
        // The player window is hidden but not destroyed; the next sound or movie reuses it.
        if (player_->GetSafeHwnd() != nullptr) win::ShowWindow(player_->GetSafeHwnd(), win::SW_HIDE);
    }
    // With both values unknown, transport reports unset-media-data and autoSize does nothing.
    mediaType_ = zplUnknown;
    mediaFormat_ = zplUnknown;
    InvalidateControl();
}

// The engine is allocated without throwing. Its bars are created now only if the control window
// exists; otherwise WM_CREATE creates them.
bool CZPLBMultimediaPlayCtrl::ensureEngine() {
    if (engine_) return true;
    engine_.reset(new (std::nothrow) ViewEngine());
    if (!engine_) return false;
    ViewEngine &e = *engine_;
    e.setOwner(this, this);
    e.setPageChangeMessage(kPageChangeMessage);
    e.setHorzPlace(1);
    e.setVertPlace(1);
    e.setAutoColorDecrease(true);
    e.setBackColour(ole::TranslateColor(GetBackColor()));
    if (GetHwnd() != nullptr) {
        e.createBars(GetHwnd());
        e.setRefinementTarget(GetHwnd(), kRefinedMessage);
    }
    return true;
}

bool CZPLBMultimediaPlayCtrl::ensurePlayer() {
    // The player object may outlive its window (WM_DESTROY destroys only the window); a missing
    // window is created again here.
    if (player_ && player_->GetSafeHwnd() != nullptr) return true;
    // Without the control's window the player cannot be created, and the call fails with no player
    // object made.
    if (GetHwnd() == nullptr) return false;  // a player window needs the control's
    if (!player_) {
        player_.reset(new (std::nothrow) movie::CZPLMAVPlay());
        if (!player_) return false;
    }
    const win::RECT client = clientRect();
    if (!player_->Create(GetHwnd(), client, kPlayerId)) return false;
    const win::HWND window = player_->GetSafeHwnd();
    win::SetWindowText(window, kPlayerWindowName);
    // The player's settings, in this order.
    player_->SetCallBack(1, reinterpret_cast<intptr_t>(GetHwnd()), kPlayerUserData);
    // The player's own autoplay stays off; loadSoundOrMovie starts playback itself after applying
    // every setting.
    player_->SetAutoPlay(false);
    player_->SetPlayCount(playCount_);
    player_->SetBackColor(ole::TranslateColor(GetBackColor()));
    player_->SetControlBar(controlBar_);
    player_->SetControlBarStyle(1);
    player_->SetTrackBar(trackBar_);
    player_->SetStatusBar(statusBar_);
    return true;
}

void CZPLBMultimediaPlayCtrl::startImageTimer() {
    if (imageTimer_ || GetHwnd() == nullptr) return;
    // The flag is true only when SetTimer succeeded, so stopImageTimer kills only a timer that
    // exists.
    imageTimer_ = win::SetTimer(GetHwnd(), kImageTimerId, ViewEngine::kEffectTimerMs, nullptr) != 0;
}

void CZPLBMultimediaPlayCtrl::stopImageTimer() {
    if (!imageTimer_) return;
    if (GetHwnd() != nullptr) win::KillTimer(GetHwnd(), kImageTimerId);
    imageTimer_ = false;
}

void CZPLBMultimediaPlayCtrl::applyViewStyleToEngine() {
    // Normal and auto size show the picture at its size, adjust keeps its
    // aspect ratio, stretch fills the control.
    engine_->setZoom(256);
    // Adjust stretches and keeps the aspect ratio, stretch stretches without it, and normal and
    // auto size do neither.
    engine_->setStretch(viewStyle_ == zplViewAdjust || viewStyle_ == zplViewStretch);
    engine_->setAspectRatio(viewStyle_ != zplViewStretch);
}

// A 16-unit step per client width: an 800 x 600 image in a 400 x 300 client gives ranges of 32 and
// 32.
void CZPLBMultimediaPlayCtrl::setScrollRanges() {
    ViewEngine &e = *engine_;
    e.setScrollMax(ViewEngine::kHorizontal, scrollRange(e.imageWidth(), clientWidth_));
    e.setScrollMax(ViewEngine::kVertical, scrollRange(e.imageHeight(), clientHeight_));
}

void CZPLBMultimediaPlayCtrl::relayoutImage() {
    engine_->relayout();
    InvalidateControl();
}

// Without a window (windowless or not created yet) the control's extent is used as its client
// area.
win::RECT CZPLBMultimediaPlayCtrl::clientRect() const {
    win::RECT client{0, 0, 0, 0};
    if (GetHwnd() != nullptr) {
        win::GetClientRect(GetHwnd(), &client);
    } else {
        GetControlSize(&client.right, &client.bottom);
    }
    return client;
}

void CZPLBMultimediaPlayCtrl::autoSize() {
    // Runs only in the auto size style and with a medium loaded.
    if (viewStyle_ != zplViewAutoSize || mediaType_ < zplMediaImage) return;
    const platform::Settings settings = platform::settings();
    int32_t width = 0, height = 0;
    if (mediaType_ == zplMediaImage && engine_) {
        width = engine_->imageWidth();
        height = engine_->imageHeight();
        // The page bar of a multi-page image sits under it.
        if (controlBar_ && engine_->totalPages() > 1) height += settings.scrollBarHeight;
    } else if (player_ && player_->GetSafeHwnd() != nullptr) {
        win::RECT r;
        win::GetWindowRect(player_->GetSafeHwnd(), &r);
        width = r.right - r.left;
        height = r.bottom - r.top;
    } else {
        return;
    }
    // The frame the border style and the 3-D appearance add around it.
    if (GetAppearance() == 1) width += 2 * settings.edge, height += 2 * settings.edge;
    if (GetBorderStyle() == 1) width += 2 * settings.border, height += 2 * settings.border;
    int32_t cx = 0, cy = 0;
    GetControlSize(&cx, &cy);
    // The size is set only when it differs, so a control that already fits is not resized.
    if (cx != width || cy != height) SetControlSize(width, height);
}

void CZPLBMultimediaPlayCtrl::freeKeptBlock() {
    // A null block is skipped, so the call may be repeated.
    if (keptBlock_ != nullptr) GlobalFree(keptBlock_);
    keptBlock_ = nullptr;
    keptSize_ = 0;
}

// --- persistence ----------------------------------------------------------------------

void CZPLBMultimediaPlayCtrl::DoPropExchange(ole::PropExchange &px) {
    ExchangeVersion(px, 0x00010000);
    ExchangeExtent(px);
    const bool loading = px.IsLoading();
    // Loading applies each value through its setter; a refused value keeps
    // the property as it was, and the first refusal ends the load's call
    // once every property has been tried.
    std::optional<ole::DispatchException> refused;
    // Setters run only while loading. Their ThrowError surfaces as DispatchException, and only the
    // first one is kept.
    auto apply = [&](auto &&set) {
        if (!loading) return;
        try {
            set();
        } catch (const ole::DispatchException &e) {
            if (!refused) refused = e;
        }
    };
    // The locals start from the current values: saving writes them, and loading overwrites them
    // from the stream.
    bool autoPlay = autoPlay_, controlBar = controlBar_, statusBar = statusBar_, scrollBar = scrollBar_,
         trackBar = trackBar_;
    int16_t effect = effect_, viewStyle = viewStyle_;
    int32_t playCount = playCount_;
    std::string fileName = fileName_;
    ole::PX_Bool(px, "AutoPlay", autoPlay, false);
    apply([&] { SetAutoPlay(autoPlay); });
    ole::PX_Bool(px, "ControlBar", controlBar, true);
    apply([&] { SetControlBar(controlBar); });
    ole::PX_Short(px, "Effect", effect, 0);
    apply([&] { SetEffect(effect); });
    ole::PX_String(px, "FileName", fileName, "");
    apply([&] {
        // An empty stored name over an empty current name calls no setter, so no load or clear
        // runs.
        if (!fileName.empty() || !fileName_.empty()) SetFileName(fileName);
    });
    ole::PX_Long(px, "PlayCount", playCount, 1);
    apply([&] { SetPlayCount(playCount); });
    ole::PX_Bool(px, "StatusBar", statusBar, false);
    apply([&] { SetStatusBar(statusBar); });
    ole::PX_Bool(px, "ScrollBar", scrollBar, true);
    apply([&] { SetScrollBar(scrollBar); });
    ole::PX_Bool(px, "TrackBar", trackBar, true);
    apply([&] { SetTrackBar(trackBar); });
    ole::PX_Short(px, "ViewStyle", viewStyle, 0);
    apply([&] { SetViewStyle(viewStyle); });
    ExchangeStockProps(px);
    // Back colour goes to the engine and the player, and the flags the setters raised are cleared.
    if (loading) {
        OnBackColorChanged();
        SetModifiedFlag(false);
        // Ready becomes complete unless a download started by the FileName set is still running.
        if (GetReadyState() != ole::READYSTATE_LOADING || !dataPath_) InternalSetReadyState(ole::READYSTATE_COMPLETE);
        if (refused) ThrowError(refused->scode, refused->description);
    }
}

// --- window messages ------------------------------------------------------------------

win::LRESULT CZPLBMultimediaPlayCtrl::sendToOwner(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    // With a window the message goes through its window procedure; windowless, the handler is
    // called directly.
    if (GetHwnd() != nullptr) return win::SendMessage(GetHwnd(), message, wParam, lParam);
    return OnWindowMessage(message, wParam, lParam);
}

win::LRESULT CZPLBMultimediaPlayCtrl::onWindowlessMessage(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    return OnWindowMessage(message, wParam, lParam);
}

void CZPLBMultimediaPlayCtrl::onSize(int32_t width, int32_t height) {
    const int32_t oldWidth = clientWidth_, oldHeight = clientHeight_;
    clientWidth_ = width;
    clientHeight_ = height;
    if (mediaType_ == zplMediaImage && engine_) {
        ViewEngine &e = *engine_;
        // Auto size and the first sizing (old size 0) skip rescaling. Example: image 800 wide,
        // client 400 to 200, range 32 to 64, position 16 to 32.
        if (viewStyle_ != zplViewAutoSize && oldWidth > 0 && oldHeight > 0) {
            // Each position keeps its place within its new range.
            const int16_t oldH = scrollRange(e.imageWidth(), oldWidth), oldV = scrollRange(e.imageHeight(), oldHeight);
            const int16_t newH = scrollRange(e.imageWidth(), width), newV = scrollRange(e.imageHeight(), height);
            const int32_t posH = oldH > 0 ? e.scrollPos(ViewEngine::kHorizontal) * newH / oldH : 0;
            const int32_t posV = oldV > 0 ? e.scrollPos(ViewEngine::kVertical) * newV / oldV : 0;
            e.setScrollMax(ViewEngine::kHorizontal, newH);
            e.setScrollMax(ViewEngine::kVertical, newV);
            e.setScrollPos(ViewEngine::kHorizontal, posH);
            e.setScrollPos(ViewEngine::kVertical, posV);
        }
        // The engine always learns the new client size, even when no ranges were rescaled.
        e.setClientSize(width, height);
        relayoutImage();
    } else if (mediaType_ > zplMediaImage && player_ && player_->GetSafeHwnd() != nullptr &&
               viewStyle_ != zplViewAutoSize) {
        // In auto size the player keeps its own size.
        win::MoveWindow(player_->GetSafeHwnd(), 0, 0, width, height, 1);
    }
}

void CZPLBMultimediaPlayCtrl::paint(gdi::HDC dc, const win::RECT &bounds) {
    if (mediaType_ == zplMediaImage && engine_) {
        engine_->paint(dc, bounds, engine_->barWindow(ViewEngine::kHorizontal) == nullptr, true);
        return;
    }
    // A sound or movie paints itself in the player window; around it, and
    // without a medium, the back colour.
    gdi::HBRUSH brush = gdi::CreateSolidBrush(ole::TranslateColor(GetBackColor()));
    gdi::FillRect(dc, &bounds, brush);
    gdi::DeleteObject(brush);
}

win::LRESULT CZPLBMultimediaPlayCtrl::WindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    switch (message) {
    case win::WM_CREATE: {
        const win::RECT client = clientRect();
        clientWidth_ = client.right;
        clientHeight_ = client.bottom;
        // An engine made before the window gets its bars and refinement target now.
        if (engine_) {
            engine_->createBars(GetHwnd());
            engine_->setRefinementTarget(GetHwnd(), kRefinedMessage);
        }
        // A name set before the window existed loads now.
        if (loadPending_ && AmbientUserMode()) loadFileName();
        return 0;
    }
    // The engine is detached from the window, and the player window is destroyed while its object
    // is kept. break passes the message on to the base.
    case win::WM_DESTROY:
        stopImageTimer();
        if (engine_) {
            engine_->finishRefinement();
            engine_->setRefinementTarget(nullptr, 0);
            engine_->forgetBars();
        }
        if (player_) player_->DestroyWindow();
        break;
    case win::WM_SIZE:
        // The new client width and height come from the low and high words of lParam.
        onSize(win::LOWORD(static_cast<uintptr_t>(lParam)), win::HIWORD(static_cast<uintptr_t>(lParam)));
        return 0;
    case win::WM_PAINT: {
        gdi::PAINTSTRUCT ps;
        gdi::HDC dc = gdi::BeginPaint(GetHwnd(), &ps);
        win::RECT client;
        win::GetClientRect(GetHwnd(), &client);
        if (dc != nullptr) paint(dc, client);
        gdi::EndPaint(GetHwnd(), &ps);
        return 0;
    }
    // The erase is skipped because WM_PAINT fills the whole client area.
    case win::WM_ERASEBKGND: return 1;
    case win::WM_HSCROLL:
    case win::WM_VSCROLL: {
        if (mediaType_ != zplMediaImage || !engine_) return 0;
        const auto from = reinterpret_cast<win::HWND>(lParam);
        ViewEngine::Bar bar = message == win::WM_VSCROLL ? ViewEngine::kVertical : ViewEngine::kHorizontal;
        // Messages from the engine's control bar go to its kControl bar; only view-bar scrolls
        // relayout the image.
        if (from != nullptr && from == engine_->barWindow(ViewEngine::kControl)) bar = ViewEngine::kControl;
        if (engine_->scroll(bar, win::LOWORD(wParam), static_cast<int16_t>(win::HIWORD(wParam))) &&
            bar != ViewEngine::kControl)
            relayoutImage();
        return 0;
    }
    case win::WM_TIMER:
        // The image timer drives effects and repaints when a tick changes something; the sound
        // timer tops up the output.
        if (wParam == kImageTimerId) {
            if (engine_ && engine_->tick()) InvalidateControl();
            return 0;
        }
        if (wParam == kSoundTimerId) {
            if (sound_) sound_->topUp();
            return 0;
        }
        break;
    case win::WM_QUERYNEWPALETTE:
    case win::WM_PALETTECHANGED: {
        // A palette change caused by this window is ignored.
        if (message == win::WM_PALETTECHANGED && reinterpret_cast<win::HWND>(wParam) == GetHwnd()) return 0;
        if (mediaType_ == zplMediaImage && engine_) {
            relayoutImage();
            // For WM_QUERYNEWPALETTE, 1 reports that the image was laid out again.
            return message == win::WM_QUERYNEWPALETTE ? 1 : 0;
        }
        if (mediaType_ > zplMediaImage && player_ && player_->GetSafeHwnd() != nullptr)
            return win::SendMessage(player_->GetSafeHwnd(), message, wParam, lParam);
        return 0;
    }
    default:
        // Another page is decoded from the kept memory copy or from localPath_; this is why
        // SetMemHandle keeps the block for multi-page images.
        if (message == kPageChangeMessage) {
            if (mediaType_ == zplMediaImage && engine_) {
                if (keptBlock_ != nullptr) engine_->decodeBlock(keptBlock_);
                else engine_->decodeFile(localPath_);
                relayoutImage();
            }
            return 0;
        }
        if (message == kDeferredLoadMessage) {
            // The load is checked again here, because a name or memory block set since the post
            // may have cleared it.
            if (loadPending_ && canLoad()) loadFileName();
            return 0;
        }
        if (message == kSoundOutputMessage) {
            // wParam 0 drops sound output; any other value creates it if there is none.
            if (wParam == 0) {
                stopSound();
                sound_.reset();
            } else if (!sound_) {
                sound_ = std::make_unique<SoundOutput>();
            }
            return 1;
        }
        if (message == kShowPictureMessage)
            return showDecodedPicture(reinterpret_cast<HGLOBAL>(wParam), static_cast<int32_t>(lParam)) ? 1 : 0;
        if (message == kRefinedMessage) {
            if (engine_) {
                // wParam 0 ends refinement and repaints only if it was running; other values are
                // applied and repaint when they change the image.
                const bool refined = engine_->refining();
                if (wParam == 0) engine_->finishRefinement();
                if (wParam == 0 ? refined : engine_->applyRefinement(wParam)) InvalidateControl();
            }
            return 0;
        }
        // A failed registration leaves the number 0, and 0 is never matched.
        if (message == playNotifyMessage_ && playNotifyMessage_ != 0) {
            if (static_cast<intptr_t>(wParam) == kPlayerUserData) {
                // Only notices tagged with kPlayerUserData count; the low 16 bits give the code
                // that sound follows and Notify carries.
                const auto code = static_cast<int16_t>(lParam & 0xFFFF);
                followSound(code);
                FireEvent(eventidNotify, {ole::Variant(code)});
            }
            return 0;
        }
        if (message == stopBindMessage_ && stopBindMessage_ != 0) {
            onDownloadFinished(wParam, lParam);
            return 0;
        }
        break;
    }
    // Everything not handled above, and WM_DESTROY, goes on to the base window procedure.
    return ControlBase::WindowProc(message, wParam, lParam);
}

}  // namespace orvo::show
