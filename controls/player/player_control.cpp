// The movie/sound play control (see player_control.h).
//
// Errors: a property set the player refuses raises 380 (standard text); a
// FileName set whose medium the player cannot open raises the SCODE of
// fileNameError; a download that ends badly, or whose copy the player
// cannot open, fires the Error event (downloadError, downloadedFileError).
// Methods return FALSE and keep the code for GetErrorCode.
#include "controls/player/player_control.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include "controls/common/error_codes.h"
#include "controls/common/media_format_detector.h"
#include "platform/net/net.h"
#include "platform/ole/errors.h"
#include "platform/ole/registry.h"
#include "platform/safe_file.h"
#include "platform/settings.h"

namespace orvo::player {
namespace {

using ole::DISPID;
using ole::PropExchange;
using Self = CZPLMMSPLAYCtrl;

constexpr const char *kClsid = "{3E9B7C21-58D4-4A6F-B1E2-7D0C4F8A9265}";
// Downloads and copies go in pieces of this size.
constexpr uint32_t kPieceSize = 32767;

// Pairs the SCODE with the platform's standard text for it.
LoadError standard(uint32_t scode) { return {scode, std::string(ole::StandardErrorText(scode))}; }

// Builds a control-specific SCODE from `number`; its text comes from controlErrorText, which knows
// only 1000 to 1003.
LoadError custom(uint16_t number) { return {ole::CustomCtlScode(number), controlErrorText(number)}; }

// Formats the control plays from memory: WAVE, MIDI, AVI, MPEG, QuickTime.
bool playableFormat(int32_t format) { return format == 201 || format == 202 || (format >= 301 && format <= 303); }

// Whether `name` is an internet URL: one the URL parser takes, with a
// service other than a plain path or a file URL.
bool internetUrl(const std::string &name, int *service = nullptr) {
    const net::ParsedUrl parsed = net::parseUrl(name);
    // The service is reported even when the result is false, so SetFileName can tell a file URL or
    // an unknown scheme from a plain path.
    if (service != nullptr) *service = parsed.service;
    return parsed.ok && parsed.service != net::kServiceNone && parsed.service != net::kServiceFile;
}

// Systems that download internet names (95/98 and NT 4).
bool downloadingSystem() {
    const int kind = movie::OSCheck();
    // Any other kind, including an OSCheck result not listed here, makes CanPlay and SetFileName
    // treat internet names as not downloadable.
    return kind == movie::kOsWin95 || kind == movie::kOsNT4;
}

// A synchronous download into an open file: the binding callbacks of one
// transfer, copying what arrives in pieces.
class FileDownload final : public net::BindCallback {
public:
    // Both are held by reference, so the object must not outlive the file and path it was given;
    // downloadNow keeps all three on its stack.
    FileDownload(platform::File &file, const std::string &path) : file_(file), path_(path) {}
    bool start(const std::string &url) { return download_.start(url, this); }
    bool finished() const { return finished_; }
    int32_t error() const { return error_; }

    void onDataAvailable(uint64_t, uint32_t) override {
        char piece[kPieceSize];
        // Reads until the download gives zero bytes for this notification, writing each piece as
        // it comes.
        for (uint32_t n; (n = download_.read(piece, kPieceSize)) > 0;) {
            // After a failed write, the rest is still read and dropped so the transfer can run to
            // its end and report stopBinding.
            if (error_ != 0) continue;  // drained, nowhere to keep it
            // Only the first write failure is recorded, as a file error code derived from errno
            // and the copy's path.
            if (!file_.write(piece, n)) error_ = controls::fileErrorCode(errno, path_);
        }
    }
    void onStopBinding(int result, const std::string &) override {
        // A URL that cannot be opened: not found when the server says so.
        if (result != net::kBindOk && error_ == 0)
            error_ = result == net::kBindNotFound || result == net::kBindFailed ? controls::zplErrFileNotFound
                                                                                : controls::zplErrFileIOError;
        // Set on every stop, good or bad; downloadNow's modal loop ends on it.
        finished_ = true;
    }

private:
    platform::File &file_;
    const std::string &path_;
    net::Download download_;
    // Zero while the transfer and writes succeed; otherwise the first failure, which onStopBinding
    // does not overwrite.
    int32_t error_ = 0;
    bool finished_ = false;
};

}  // namespace

// --- errors ------------------------------------------------------------------------------

const char *controlErrorText(int32_t number) {
    // Numbers outside 1000 to 1003 give null.
    switch (number) {
    case 1000: return "メソッドエラー";
    case 1001: return "デバイスエラーが発生しました。";
    case 1002: return "デバイスが見つかりません。";
    case 1003: return "デバイスがインストールされていません。";
    default: return nullptr;
    }
}

LoadError fileNameError(int32_t playerError) {
    // The error a FileName set raises for a local open the player refused. An unlisted code keeps
    // the invalid-format SCODE but carries the device-error text of 1001.
    switch (playerError) {
    case controls::zplErrNotSupportFileFormat:
    case controls::zplErrInvalidFileFormat: return standard(ole::CTL_E_INVALIDFILEFORMAT);
    case controls::zplErrFileNotFound: return standard(ole::CTL_E_FILENOTFOUND);
    case controls::zplErrPathNotFound: return standard(ole::CTL_E_PATHNOTFOUND);
    case controls::zplErrFileIOError: return standard(ole::CTL_E_PATHFILEACCESSERROR);
    case controls::zplErrDiskFull: return standard(ole::CTL_E_DISKFULL);
    default: return {ole::CTL_E_INVALIDFILEFORMAT, controlErrorText(1001)};
    }
}

LoadError downloadedFileError(int32_t playerError) {
    // The Error event of a download whose copy the player cannot open. Device errors become the
    // control's own codes 1001 to 1003, and anything unlisted becomes a device I/O error.
    switch (playerError) {
    case controls::zplErrNotSupportFileFormat: return standard(ole::CTL_E_INVALIDFILEFORMAT);
    case controls::zplErrFileNotFound: return standard(ole::CTL_E_FILENOTFOUND);
    case controls::zplErrFileIOError: return standard(ole::CTL_E_PATHFILEACCESSERROR);
    case controls::zplErrDeviceError: return custom(1001);
    case controls::zplErrDeviceNotFound: return custom(1002);
    case controls::zplErrDeviceNotInstall: return custom(1003);
    default: return standard(ole::CTL_E_DEVICEIOERROR);
    }
}

LoadError downloadError(int32_t error) {
    // The Error event of a download that ended badly: its code comes from FileDownload-style
    // classification, so unlisted codes such as write failures report path/file access.
    switch (error) {
    case controls::zplErrFileNotFound: return standard(ole::CTL_E_FILENOTFOUND);
    case controls::zplErrPathNotFound: return standard(ole::CTL_E_PATHNOTFOUND);
    case controls::zplErrDiskFull: return standard(ole::CTL_E_DISKFULL);
    default: return standard(ole::CTL_E_PATHFILEACCESSERROR);
    }
}

// --- registration ----------------------------------------------------------------------------

std::span<const ole::PropertyPageInfo> MSPlayPropertyPages() {
    using ole::PageFieldKind;
    // Built once on the first call and shared. RegisterMSPlayClass registers these progIds in this
    // order.
    static const std::vector<ole::PropertyPageInfo> pages = {
        {"ORVOPLAYER.ZPLMMSPLAYPropPage.1",
         "全般",
         {{"ファイル名", "FileName", PageFieldKind::Text, {}},
          {"速度", "Speed", PageFieldKind::Number, {}},
          {"再生回数", "PlayCount", PageFieldKind::Number, {}},
          {"開始", "From", PageFieldKind::Number, {}},
          {"終了", "To", PageFieldKind::Number, {}},
          {"単位", "Unit", PageFieldKind::List, {{0, "ミリ秒"}, {1, "フレーム"}}},
          {"自動再生", "AutoPlay", PageFieldKind::CheckBox, {}}}},
        {"ORVOPLAYER.CZPLMMSPLAYPropPage1",
         "ｽﾀｲﾙ",
         {{"表示", "ViewStyle", PageFieldKind::List,
           {{0, "ｽﾀﾝﾀﾞｰﾄﾞ"}, {1, "ｱｼﾞｬｽﾄ"}, {2, "ｽﾄﾚｯﾁ"}, {3, "ｵｰﾄｻｲｽﾞ"}}},
          {"コントロールバー", "ControlBar", PageFieldKind::CheckBox, {}},
          {"トラックバー", "TrackBar", PageFieldKind::CheckBox, {}},
          {"ステータスバー", "StatusBar", PageFieldKind::CheckBox, {}},
          {"コントロールバースタイル", "ControlBarStyle", PageFieldKind::List, {{0, "標準"}, {1, "簡易"}}}}},
        {"ORVOPLAYER.ColorPropPage", "ｶﾗｰ", {{"背景色", "BackColor", PageFieldKind::Number, {}}}},
    };
    return pages;
}

bool RegisterMSPlayClass() {
    static std::mutex mutex;
    // Serialises registration across threads so that two first calls cannot both register the
    // class.
    std::lock_guard lock(mutex);
    // The movie library is initialised before anything else, and registration fails with it.
    if (!movie::InitOrvoMovie()) return false;
    ole::ControlClass existing;
    // A second call finds the class already known and returns true without registering again.
    if (ole::FindControlClass(kPlayerProgId, &existing)) return true;
    ole::ControlClass info;
    info.progId = kPlayerProgId;
    info.clsid = kClsid;
    info.module = kPlayerModule;
    info.className = "MSPlay";
    info.description = "Quillon Movie/Sound Play Control";
    for (const ole::PropertyPageInfo &page : MSPlayPropertyPages()) info.propertyPages.push_back(page.progId);
    // Each call of the factory makes a fresh control instance.
    info.factory = []() -> std::unique_ptr<ole::ControlBase> { return std::make_unique<CZPLMMSPLAYCtrl>(); };
    return ole::RegisterControlClass(std::move(info));
}

// --- construction ------------------------------------------------------------------------------

CZPLMMSPLAYCtrl::CZPLMMSPLAYCtrl() {
    // Both messages are matched in WindowProc, which ignores either whose registration gave 0.
    notifyMessage_ = win::RegisterWindowMessage(movie::kPlayNotifyMessage);
    stopBindMessage_ = win::RegisterWindowMessage("ZPLC_URL_STOPBIND");
    SetInitialSize(200, 200);
    // A new control starts LOADED; only SetFileName moves it to LOADING for an internet download.
    InternalSetReadyState(ole::READYSTATE_LOADED);
}

CZPLMMSPLAYCtrl::~CZPLMMSPLAYCtrl() {
    dataPath_.reset();  // stops a running download
    DestroyControlWindow();
    player_.DestroyWindow();
}

const ole::DispatchTable &CZPLMMSPLAYCtrl::GetDispatchTable() const {
    // Built on the first call and shared by every instance. The RunTimeOnly entries have a getter
    // only.
    static const ole::DispatchTable table =
        ole::DispatchTableBuilder<Self>()
            .Property(dispidFileName, "FileName", &Self::GetFileName, &Self::SetFileName)
            .Property(dispidUnit, "Unit", &Self::GetUnit, &Self::SetUnit)
            .Property(dispidTo, "To", &Self::GetTo, &Self::SetTo)
            .Property(dispidFrom, "From", &Self::GetFrom, &Self::SetFrom)
            .Property(dispidControlBar, "ControlBar", &Self::GetControlBar, &Self::SetControlBar)
            .Property(dispidPlayCount, "PlayCount", &Self::GetPlayCount, &Self::SetPlayCount)
            .Property(dispidViewStyle, "ViewStyle", &Self::GetViewStyle, &Self::SetViewStyle)
            .Property(dispidStatusBar, "StatusBar", &Self::GetStatusBar, &Self::SetStatusBar)
            .Property(dispidMovieHeight, "MovieHeight", &Self::GetMovieHeight).RunTimeOnly()
            .Property(dispidMovieWidth, "MovieWidth", &Self::GetMovieWidth).RunTimeOnly()
            .Property(dispidMediaFormat, "MediaFormat", &Self::GetMediaFormat).RunTimeOnly()
            .Property(dispidLength, "Length", &Self::GetLength).RunTimeOnly()
            .Property(dispidChannels, "Channels", &Self::GetChannels).RunTimeOnly()
            .Property(dispidSamplesPerSecond, "SamplesPerSecond", &Self::GetSamplesPerSecond).RunTimeOnly()
            .Property(dispidSpeed, "Speed", &Self::GetSpeed, &Self::SetSpeed)
            .Property(dispidTrackBar, "TrackBar", &Self::GetTrackBar, &Self::SetTrackBar)
            .Property(dispidControlBarStyle, "ControlBarStyle", &Self::GetControlBarStyle, &Self::SetControlBarStyle)
            .Property(dispidBitsPerPel, "BitsPerPel", &Self::GetBitsPerPel).RunTimeOnly()
            .Property(dispidAutoPlay, "AutoPlay", &Self::GetAutoPlay, &Self::SetAutoPlay)
            .Property(dispidBitsPerSample, "BitsPerSample", &Self::GetBitsPerSample).RunTimeOnly()
            .Method(dispidPlay, "Play", &Self::Play)
            .Method(dispidStop, "Stop", &Self::Stop)
            .Method(dispidPause, "Pause", &Self::Pause)
            .Method(dispidCanPlay, "CanPlay", &Self::CanPlay)
            .Method(dispidGetCurrentPos, "GetCurrentPos", &Self::GetCurrentPos)
            .Method(dispidSeek, "Seek", &Self::Seek)
            .Method(dispidForward, "Forward", &Self::Forward)
            .Method(dispidReverse, "Reverse", &Self::Reverse)
            .Method(dispidSetSourceRect, "SetSourceRect", &Self::SetSourceRect)
            .Method(dispidGetErrorCode, "GetErrorCode", &Self::GetErrorCode)
            .Method(dispidGetSourceRect, "GetSourceRect", &Self::GetSourceRect)
            .Method(dispidSetMemHandle, "SetMemHandle", &Self::SetMemHandle)
            .Stock(ole::DISPID_APPEARANCE)
            .Stock(ole::DISPID_BACKCOLOR)
            .Stock(ole::DISPID_BORDERSTYLE)
            .Stock(ole::DISPID_READYSTATE)
            .Stock(ole::DISPID_REFRESH)
            .Stock(ole::DISPID_ABOUTBOX)
            .Event(eventidNotify, "Notify", {"Status", "Detail"})
            .StockEvents({ole::DISPID_CLICK, ole::DISPID_DBLCLICK, ole::DISPID_KEYDOWN, ole::DISPID_KEYUP,
                          ole::DISPID_KEYPRESS, ole::DISPID_MOUSEDOWN, ole::DISPID_MOUSEMOVE, ole::DISPID_MOUSEUP,
                          ole::DISPID_ERROREVENT, ole::DISPID_READYSTATECHANGE})
            .Build();
    return table;
}

// --- settings ------------------------------------------------------------------------------------

void CZPLMMSPLAYCtrl::settled(bool taken) {
    // ThrowError ends the call, so the setter's field assignment after settled is skipped and the
    // stored value stays as it was. Only an accepted value marks the control modified.
    if (!taken) ThrowError(ole::CTL_E_INVALIDPROPERTYVALUE);
    SetModifiedFlag();
}

void CZPLMMSPLAYCtrl::SetUnit(int32_t unit) {
    // Each setter hands the value to the player first and keeps it in a field only once accepted.
    // createPlayer replays these fields into a newly made player window.
    settled(player_.SetUnit(unit));
    unit_ = unit;
}

void CZPLMMSPLAYCtrl::SetTo(int32_t to) {
    settled(player_.SetTo(to));
    to_ = to;
}

void CZPLMMSPLAYCtrl::SetFrom(int32_t from) {
    settled(player_.SetFrom(from));
    from_ = from;
}

void CZPLMMSPLAYCtrl::SetControlBar(bool on) {
    settled(player_.SetControlBar(on));
    controlBar_ = on;
    // The status and control bars change the player's size, which matters only in style 3, where
    // fitToPlayer resizes the control; in other styles it does nothing.
    fitToPlayer();
}

void CZPLMMSPLAYCtrl::SetPlayCount(int16_t count) {
    settled(player_.SetPlayCount(count));
    playCount_ = count;
}

void CZPLMMSPLAYCtrl::SetViewStyle(int32_t style) {
    settled(player_.SetViewStyle(style));
    viewStyle_ = style;
    // Style 3 (autosize) sizes the control to the player; the other styles fit the player into the
    // control.
    if (style == 3) fitToPlayer();
    else placePlayer();
}

void CZPLMMSPLAYCtrl::SetStatusBar(bool on) {
    settled(player_.SetStatusBar(on));
    statusBar_ = on;
    fitToPlayer();
}

void CZPLMMSPLAYCtrl::SetSpeed(double speed) {
    settled(player_.SetSpeed(speed));
    speed_ = speed;
}

void CZPLMMSPLAYCtrl::SetTrackBar(bool on) {
    settled(player_.SetTrackBar(on));
    trackBar_ = on;
}

void CZPLMMSPLAYCtrl::SetControlBarStyle(int32_t style) {
    settled(player_.SetControlBarStyle(style));
    controlBarStyle_ = style;
}

void CZPLMMSPLAYCtrl::SetAutoPlay(bool on) {
    settled(player_.SetAutoPlay(on));
    autoPlay_ = on;
}

void CZPLMMSPLAYCtrl::OnBackColorChanged() {
    player_.SetBackColor(ole::TranslateColor(GetBackColor()));
    InvalidateControl();
}

void CZPLMMSPLAYCtrl::OnBorderStyleChanged() {
    // Border style and appearance change frameWidth, so the player is re-placed inside the new
    // frame.
    if (viewStyle_ == 3) fitToPlayer();
    else placePlayer();
    InvalidateControl();
}

void CZPLMMSPLAYCtrl::OnAppearanceChanged() { OnBorderStyleChanged(); }

void CZPLMMSPLAYCtrl::OnAmbientPropertyChange(DISPID dispid) {
    // DISPID_UNKNOWN means several ambients may have changed at once, so it is treated as a
    // user-mode change as well.
    if (dispid != ole::DISPID_AMBIENT_USERMODE && dispid != ole::DISPID_UNKNOWN) return;
    // Back in run mode, a name given in the designer opens.
    if (AmbientUserMode() && playerWindow() && !fileName_.empty() && player_.GetFileName().empty() &&
        GetReadyState() != ole::READYSTATE_LOADING) {
        try {
            // Only opens when the player has no medium and no download is running, so returning to
            // run mode does not restart a load already under way.
            SetFileName(fileName_);
        } catch (const ole::DispatchException &) {
            // Not the host's call: its error stays in GetErrorCode.
        }
    }
}

void CZPLMMSPLAYCtrl::Refresh() {
    // The player window is invalidated with erase as well as the control itself.
    if (playerWindow()) win::InvalidateRect(player_.GetSafeHwnd(), nullptr, 1);
    InvalidateControl();
}

// --- read-only values ------------------------------------------------------------------------------

int16_t CZPLMMSPLAYCtrl::GetMovieHeight() {
    // When the player has no answer, the sizes and Length give 0, GetMediaFormat gives -1, and the
    // audio and pixel values give -1.
    int32_t value = 0;
    return player_.GetMovieHeight(value) ? static_cast<int16_t>(value) : 0;
}

int16_t CZPLMMSPLAYCtrl::GetMovieWidth() {
    int32_t value = 0;
    return player_.GetMovieWidth(value) ? static_cast<int16_t>(value) : 0;
}

int32_t CZPLMMSPLAYCtrl::GetMediaFormat() {
    int32_t format = -1;
    return player_.GetMediaFormat(format) ? format : -1;
}

int32_t CZPLMMSPLAYCtrl::GetLength() {
    int32_t value = 0;
    return player_.GetLength(value) ? value : 0;
}

int32_t CZPLMMSPLAYCtrl::GetChannels() {
    int32_t value = 0;
    return player_.GetChannels(value) ? value : -1;
}

int32_t CZPLMMSPLAYCtrl::GetSamplesPerSecond() {
    int32_t value = 0;
    return player_.GetSamplesPerSecond(value) ? value : -1;
}

int16_t CZPLMMSPLAYCtrl::GetBitsPerPel() {
    int32_t value = 0;
    return player_.GetBitsPerPel(value) ? static_cast<int16_t>(value) : -1;
}

int32_t CZPLMMSPLAYCtrl::GetBitsPerSample() {
    int32_t value = 0;
    return player_.GetBitsPerSample(value) ? value : -1;
}

// --- methods -------------------------------------------------------------------------------------

bool CZPLMMSPLAYCtrl::Play() { return keep(player_.Play()); }
bool CZPLMMSPLAYCtrl::Stop() { return keep(player_.Stop()); }
bool CZPLMMSPLAYCtrl::Pause() { return keep(player_.Pause()); }
bool CZPLMMSPLAYCtrl::Seek(int32_t to) { return keep(player_.Seek(to)); }
bool CZPLMMSPLAYCtrl::Forward(int32_t amount) { return keep(player_.Forward(amount)); }
bool CZPLMMSPLAYCtrl::Reverse(int32_t amount) { return keep(player_.Reverse(amount)); }

int32_t CZPLMMSPLAYCtrl::GetCurrentPos() {
    int32_t position = 0;
    // The result of the player's call is not checked; the position stays 0 unless the player
    // writes it, and lastError_ takes the player's own error.
    player_.GetCurrentPos(position);
    lastError_ = player_.GetError();
    return position;
}

bool CZPLMMSPLAYCtrl::SetSourceRect(int32_t left, int32_t top, int32_t width, int32_t height) {
    for (const int32_t value : {left, top, width, height}) {
        // Any value with bit 0x8000 set is refused before the player sees it, for example -1 or
        // 40000.
        if ((value & 0x8000) != 0) {
            lastError_ = controls::zplErrInvalidParam;
            return false;
        }
    }
    // The player receives width and height in the right and bottom slots. The cached rectangle
    // converts them to edges: (10, 20, 100, 50) is kept as {10, 20, 110, 70}.
    if (!player_.SetSourceRect(win::RECT{left, top, width, height})) return keep(false);
    sourceRect_ = win::RECT{left, top, left + width, top + height};
    lastError_ = 0;
    return true;
}

bool CZPLMMSPLAYCtrl::GetSourceRect(ole::Variant *left, ole::Variant *top, ole::Variant *width,
                                    ole::Variant *height) {
    // Filled lazily, and only in run mode; in the designer an empty cache reports all zeros.
    if (!sourceRect_ && AmbientUserMode()) cacheMovieRect();
    const win::RECT rect = sourceRect_.value_or(win::RECT{});
    if (left != nullptr) *left = ole::Variant(rect.left);
    if (top != nullptr) *top = ole::Variant(rect.top);
    if (width != nullptr) *width = ole::Variant(rect.right - rect.left);
    if (height != nullptr) *height = ole::Variant(rect.bottom - rect.top);
    return true;
}

void CZPLMMSPLAYCtrl::cacheMovieRect() {
    int32_t width = 0, height = 0;
    const bool movie = player_.GetMovieWidth(width) && player_.GetMovieHeight(height);
    // When either size is unavailable, as for a sound, the cache holds all zeros, so later calls
    // do not query the player again.
    sourceRect_ = movie ? win::RECT{0, 0, width, height} : win::RECT{};
}

bool CZPLMMSPLAYCtrl::SetMemHandle(int64_t memHandle, int32_t memSize) {
    // The host passes the memory handle as a 64-bit integer.
    HGLOBAL block = reinterpret_cast<HGLOBAL>(static_cast<intptr_t>(memHandle));
    sourceRect_.reset();
    // A null block or non-positive size also clears the player's current memory medium.
    if (block == nullptr || memSize <= 0) {
        player_.SetMemHandle(nullptr, 0);
        lastError_ = controls::zplErrFileNotFound;
        return false;
    }
    if (!AmbientUserMode()) {
        // A designer opens no medium.
        lastError_ = controls::zplErrSequenceError;
        return false;
    }
    // The format of the bytes the host hands over, no further than the
    // block goes.
    controls::MediaFormatDetector detector;
    const void *bytes = GlobalLock(block);
    // Detection reads no further than the smaller of the block's real size and the size the host
    // claims.
    const size_t size = std::min<size_t>(GlobalSize(block), static_cast<size_t>(memSize));
    const bool detected = bytes != nullptr && detector.DetectMemory(bytes, size);
    // Unlocked before any outcome is acted on, and only when the lock succeeded.
    if (bytes != nullptr) GlobalUnlock(block);
    if (!detected || !playableFormat(detector.format())) {
        lastError_ = controls::zplErrInvalidFileFormat;
        return false;
    }
    // A running download is stopped only once the block is known to be playable, so a rejected
    // block leaves a load in progress alone.
    abortDownload();
    if (!player_.SetMemHandle(block, static_cast<uint32_t>(memSize))) return keep(false);
    lastError_ = 0;
    cacheMovieRect();
    fitToPlayer();
    return true;
}

// --- CanPlay and its synchronous download ----------------------------------------------------------

int32_t CZPLMMSPLAYCtrl::downloadNow(const std::string &url, std::string &path) {
    const std::string folder = platform::settingsTemporaryFolder();
    platform::File file;
    if (!platform::createUniqueFile(folder.c_str(), "ZPL", path, file)) {
        path.clear();
        // The error names the folder and prefix, since no file path exists. `path` is cleared so
        // CanPlay has nothing to remove.
        return controls::fileErrorCode(errno, folder + "/ZPL");
    }
    FileDownload download(file, path);
    int32_t error = 0;
    if (!download.start(url)) {
        // A transfer that cannot even start counts as file not found.
        error = controls::zplErrFileNotFound;
    } else {
        // The transfer runs from the thread's loop; the host waits as under
        // a wait cursor.
        win::RunModalLoop(GetHwnd(), [&] { return download.finished(); });
        // The loop can end before the transfer has stopped; that case counts as an I/O error.
        error = download.finished() ? download.error() : controls::zplErrFileIOError;
    }
    // The file is always closed. A close failure is reported only when nothing failed before it.
    if (!file.close() && error == 0) error = controls::fileErrorCode(errno, path);
    return error;
}

bool CZPLMMSPLAYCtrl::CanPlay(const std::string &name) {
    // Plain paths, file URLs and internet names on systems that do not download all go to the
    // player as they are.
    if (!internetUrl(name) || !downloadingSystem()) return keep(player_.CanPlay(name));
    std::string copy;
    const int32_t error = downloadNow(name, copy);
    bool playable = false;
    if (error == 0) {
        playable = player_.CanPlay(copy);
        lastError_ = player_.GetError();
    } else {
        lastError_ = error;
    }
    // The temporary copy is removed whenever one was created, including after a failed download.
    if (!copy.empty()) platform::removeNamedFile(copy.c_str());
    return playable;
}

// --- FileName and downloads ---------------------------------------------------------------------------

void CZPLMMSPLAYCtrl::abortDownload() {
    // Does nothing unless a download object exists and the control is still LOADING.
    if (!dataPath_ || GetReadyState() != ole::READYSTATE_LOADING) return;
    // What had arrived of an internet download goes with it.
    const std::string partial = dataPath_->GetCacheFileName();
    // This is still the old name: SetFileName calls this before storing the new one.
    const bool remote = internetUrl(fileName_);
    dataPath_->Abort();
    dataPath_.reset();
    // The cache file is deleted only for internet names.
    if (remote && !partial.empty()) platform::removeNamedFile(partial.c_str());
    InternalSetReadyState(ole::READYSTATE_LOADED);
}

void CZPLMMSPLAYCtrl::SetFileName(const std::string &name) {
    abortDownload();
    fileName_ = name;
    SetModifiedFlag();
    sourceRect_.reset();
    // In the designer, or before the player window exists, the name is only stored; createPlayer
    // or a return to run mode opens it later.
    if (!AmbientUserMode() || !playerWindow()) return;
    // The current medium is closed first, so an empty name simply leaves the player empty.
    player_.SetFileName(std::string());
    lastError_ = 0;
    if (name.empty()) return;

    int service = net::kServiceNone;
    if (internetUrl(name, &service)) {
        if (!downloadingSystem()) ThrowError(ole::CTL_E_FILENOTFOUND);
        // Completion arrives later as the stop-binding message, which WindowProc passes to
        // onDownloadFinished.
        dataPath_ = std::make_unique<controls::CZPLCCachedDataPath>(static_cast<controls::DataPathOwner *>(this));
        if (!dataPath_->Load(name)) {
            dataPath_.reset();
            ThrowError(ole::CTL_E_PATHNOTFOUND);
        }
        // The download reports its start (ready state 1) from the loop; it
        // is under way from here on.
        InternalSetReadyState(ole::READYSTATE_LOADING);
        return;
    }
    // Another scheme the parser knows but the system does not fetch.
    if (service != net::kServiceNone && service != net::kServiceFile) ThrowError(ole::CTL_E_FILENOTFOUND);
    // A file URL is converted to its local path; anything the parser did not recognise is taken as
    // a path as it is.
    const std::string path = service == net::kServiceFile ? net::localPath(name) : name;
    if (!openLocal(path)) {
        // openLocal has left the player's error in lastError_, which is mapped to the SCODE and
        // text raised here.
        const LoadError error = fileNameError(lastError_);
        ThrowError(error.scode, error.description);
    }
}

bool CZPLMMSPLAYCtrl::openLocal(const std::string &path) {
    // On success the movie rectangle is cached and, in autosize, the control resizes to the new
    // medium.
    if (!player_.SetFileName(path)) {
        lastError_ = player_.GetError();
        return false;
    }
    lastError_ = 0;
    cacheMovieRect();
    fitToPlayer();
    return true;
}

void CZPLMMSPLAYCtrl::onDownloadFinished(win::WPARAM error, win::LPARAM success) {
    // Ignored once the download has been aborted and its object reset.
    if (!dataPath_) return;
    // lParam is 1 on success, and wParam carries the error otherwise; failures fire the Error
    // event, since no host call is waiting for an exception.
    if (success == 1) {
        if (!openLocal(dataPath_->GetCacheFileName())) {
            const LoadError raised = downloadedFileError(lastError_);
            FireError(raised.scode, raised.description);
        }
        return;
    }
    // GetErrorCode gets the raw download error, not the mapped SCODE.
    lastError_ = static_cast<int32_t>(error);
    const LoadError raised = downloadError(static_cast<int32_t>(error));
    FireError(raised.scode, raised.description);
}

win::LRESULT CZPLMMSPLAYCtrl::onWindowlessMessage(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    return OnWindowMessage(message, wParam, lParam);
}

// --- the player window and sizing ------------------------------------------------------------------------

int32_t CZPLMMSPLAYCtrl::frameWidth() const {
    const platform::Settings settings = platform::settings();
    // With an edge of 2 and a border of 1, a control with appearance 1 and border style 1 has a
    // 3-pixel frame on each side.
    return (GetAppearance() == 1 ? settings.edge : 0) + (GetBorderStyle() == 1 ? settings.border : 0);
}

// The frame is the same thickness horizontally and vertically.
int32_t CZPLMMSPLAYCtrl::frameHeight() const { return frameWidth(); }

void CZPLMMSPLAYCtrl::placePlayer() {
    if (!playerWindow() || GetHwnd() == nullptr) return;
    win::RECT client;
    win::GetClientRect(GetHwnd(), &client);
    const int32_t fx = frameWidth(), fy = frameHeight();
    if (viewStyle_ == 3) {
        // Autosize: the player keeps its size; the control follows it.
        win::RECT placed;
        win::GetWindowRect(player_.GetSafeHwnd(), &placed);
        // Only moved to the frame offset; its size is left as the player set it.
        win::MoveWindow(player_.GetSafeHwnd(), fx, fy, placed.right - placed.left, placed.bottom - placed.top, 1);
        return;
    }
    // The max keeps the size from going negative when the control is smaller than twice the frame.
    win::MoveWindow(player_.GetSafeHwnd(), fx, fy, std::max(0, client.right - 2 * fx),
                    std::max(0, client.bottom - 2 * fy), 1);
}

void CZPLMMSPLAYCtrl::fitToPlayer() {
    if (viewStyle_ != 3 || !playerWindow()) return;
    win::RECT placed;
    win::GetWindowRect(player_.GetSafeHwnd(), &placed);
    // The size in pixels; the extent the container sees is the same in
    // HIMETRIC at the screen's resolution.
    SetControlSize(placed.right - placed.left + 2 * frameWidth(), placed.bottom - placed.top + 2 * frameHeight());
    placePlayer();
}

void CZPLMMSPLAYCtrl::createPlayer() {
    win::RECT client;
    win::GetClientRect(GetHwnd(), &client);
    const int32_t fx = frameWidth(), fy = frameHeight();
    // The max keeps the rectangle from inverting when the client area is smaller than the frame.
    const win::RECT rect{fx, fy, std::max(fx, client.right - fx), std::max(fy, client.bottom - fy)};
    if (!player_.Create(GetHwnd(), rect, kPlayerWindowId)) {
        // When creation fails, no player window exists, and methods that check playerWindow() do
        // nothing.
        lastError_ = controls::zplErrOutofMemory;
        return;
    }
    // The tick count tags this player's notifications; WindowProc drops any whose wParam carries
    // another tag.
    notifyId_ = win::GetTickCount();
    player_.SetCallBack(1, reinterpret_cast<intptr_t>(GetHwnd()), static_cast<intptr_t>(notifyId_));
    player_.SetBackColor(ole::TranslateColor(GetBackColor()));
    // The stored settings, in the order the player expects them.
    player_.SetAutoPlay(autoPlay_);
    player_.SetSpeed(speed_);
    player_.SetUnit(unit_);
    player_.SetFrom(from_);
    player_.SetTo(to_);
    player_.SetStatusBar(statusBar_);
    player_.SetControlBar(controlBar_);
    player_.SetTrackBar(trackBar_);
    player_.SetViewStyle(viewStyle_);
    player_.SetPlayCount(playCount_);
    player_.SetControlBarStyle(controlBarStyle_);
    // The stored name opens only in run mode; a refusal is swallowed here.
    if (!fileName_.empty() && AmbientUserMode()) {
        try {
            SetFileName(fileName_);
        } catch (const ole::DispatchException &) {
            // No host call to end here: the error stays in GetErrorCode.
        }
    }
}

// --- persistence ------------------------------------------------------------------------------------------

void CZPLMMSPLAYCtrl::DoPropExchange(PropExchange &px) {
    ExchangeVersion(px, 0x00010000);
    ExchangeExtent(px);
    ExchangeStockProps(px);
    const bool loading = px.IsLoading();
    // Loading applies each value through its own set; a refused value keeps
    // the property as it was, and the first refusal ends the load's call
    // once every property has been tried.
    std::optional<ole::DispatchException> refused;
    // When saving, the PX_ calls write the current values and nothing is applied.
    auto apply = [&](auto &&set) {
        if (!loading) return;
        try {
            set();
        } catch (const ole::DispatchException &e) {
            if (!refused) refused = e;
        }
    };
    auto shortValue = [&](const char *name, int32_t current, int16_t def, auto &&set) {
        // The int32 fields are narrowed to int16 for storage and widened back when the setter is
        // called.
        int16_t v = static_cast<int16_t>(current);
        ole::PX_Short(px, name, v, def);
        apply([&] { set(v); });
    };
    auto longValue = [&](const char *name, int32_t current, int32_t def, auto &&set) {
        int32_t v = current;
        ole::PX_Long(px, name, v, def);
        apply([&] { set(v); });
    };
    auto boolValue = [&](const char *name, bool current, bool def, auto &&set) {
        bool v = current;
        ole::PX_Bool(px, name, v, def);
        apply([&] { set(v); });
    };

    std::string fileName = fileName_;
    // The name is exchanged first in the stream but applied last.
    ole::PX_String(px, "FileName", fileName, "");
    double speed = speed_;
    ole::PX_Double(px, "Speed", speed, 1.0);
    apply([&] { SetSpeed(speed); });
    shortValue("Unit", unit_, 0, [&](int16_t v) { SetUnit(v); });
    longValue("From", from_, 0, [&](int32_t v) { SetFrom(v); });
    longValue("To", to_, 0, [&](int32_t v) { SetTo(v); });
    boolValue("StatusBar", statusBar_, true, [&](bool v) { SetStatusBar(v); });
    // The stored keys "Controlbar" and "SliderBar" differ from the property names; stored data is
    // found only under these keys.
    boolValue("Controlbar", controlBar_, true, [&](bool v) { SetControlBar(v); });
    boolValue("SliderBar", trackBar_, true, [&](bool v) { SetTrackBar(v); });
    boolValue("AutoPlay", autoPlay_, false, [&](bool v) { SetAutoPlay(v); });
    shortValue("ViewStyle", viewStyle_, 0, [&](int16_t v) { SetViewStyle(v); });
    shortValue("PlayCount", playCount_, 1, [&](int16_t v) { SetPlayCount(v); });
    shortValue("ControlBarStyle", controlBarStyle_, 0, [&](int16_t v) { SetControlBarStyle(v); });
    // The name goes last, so that its medium opens with the settings above.
    apply([&] {
        // An unchanged empty name is skipped. A loaded empty name over a non-empty one calls
        // SetFileName("") and closes the medium.
        if (fileName != fileName_ || !fileName.empty()) SetFileName(fileName);
    });
    if (loading) {
        player_.SetBackColor(ole::TranslateColor(GetBackColor()));
        // The setters above marked the control modified; a freshly loaded control is not.
        SetModifiedFlag(false);
        // Raised only after every property and the back color have been applied.
        if (refused) ThrowError(refused->scode, refused->description);
    }
}

// --- window messages ----------------------------------------------------------------------------------------

win::LRESULT CZPLMMSPLAYCtrl::WindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    switch (message) {
    // The player window is created along with the control's own window, and the stored settings
    // are replayed into it.
    case win::WM_CREATE: createPlayer(); return 0;
    case win::WM_DESTROY: player_.DestroyWindow(); break;
    case win::WM_SIZE: placePlayer(); return 0;
    // The background is painted in WM_PAINT instead.
    case win::WM_ERASEBKGND: return 1;
    case win::WM_PAINT: {
        gdi::PAINTSTRUCT paint;
        gdi::HDC dc = gdi::BeginPaint(GetHwnd(), &paint);
        if (dc != nullptr) {
            win::RECT client;
            win::GetClientRect(GetHwnd(), &client);
            // The brush is made from the current back color on each paint and deleted right after.
            gdi::HBRUSH back = gdi::CreateSolidBrush(ole::TranslateColor(GetBackColor()));
            gdi::FillRect(dc, &client, back);
            gdi::DeleteObject(back);
        }
        gdi::EndPaint(GetHwnd(), &paint);
        return 0;
    }
    case win::WM_QUERYNEWPALETTE:
    case win::WM_PALETTECHANGED:
        // Palette messages are passed to the player window so that the movie's colours are
        // realised there.
        if (playerWindow()) return win::SendMessage(player_.GetSafeHwnd(), message, wParam, lParam);
        return 0;
    default:
        if (message == notifyMessage_ && notifyMessage_ != 0) {
            if (wParam != static_cast<win::WPARAM>(notifyId_)) return 0;
            // The status is the low 16 bits of lParam, and Detail is always 0. Status 5 also
            // refreshes lastError_ from the player.
            const auto code = static_cast<int16_t>(lParam);
            FireEvent(eventidNotify, {ole::Variant(code), ole::Variant(int32_t{0})});
            if (code == 5) lastError_ = player_.GetError();
            return 0;
        }
        if (message == stopBindMessage_ && stopBindMessage_ != 0) {
            onDownloadFinished(wParam, lParam);
            return 0;
        }
        break;
    }
    // Messages not handled above, including WM_DESTROY, go on to the base control.
    return ControlBase::WindowProc(message, wParam, lParam);
}

}  // namespace orvo::player
