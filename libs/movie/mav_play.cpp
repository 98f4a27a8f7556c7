// The player's operations, state machine and messages (see mav_play.h);
// the bars and the layout are in movie_layout.cpp.
#include "libs/movie/mav_play.h"

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <sys/statvfs.h>

#include "controls/common/media_format_detector.h"
#include "platform/ctl/ctl.h"
#include "platform/file.h"
#include "platform/safe_file.h"
#include "platform/settings.h"

namespace orvo::movie {

namespace {

// Timer id that WM_TIMER checks before calling OnTimer; every 100 ms the track bar and status bar
// follow the device position, and an overlay board's end of play is detected there.
constexpr win::UINT_PTR kPositionTimer = 1;
constexpr UINT kPositionTimerMs = 100;

// Mouse and key messages the player hands to its parent unchanged.
bool isForwardedInput(UINT message) {
    // Values are the standard Win32 messages, from WM_MOUSEMOVE through WM_MBUTTONDBLCLK,
    // WM_KEYDOWN/WM_KEYUP and WM_SYSKEYDOWN/WM_SYSKEYUP; WM_CHAR (0x0102) and 0x0103 fall between
    // the ranges and go on to the switch and DefWindowProc.
    return (message >= 0x0200 && message <= 0x0209) ||  // mouse move, buttons, double clicks
           (message >= 0x0100 && message <= 0x0101) ||  // keys
           (message >= 0x0104 && message <= 0x0105);    // system keys
}

// QuickTime's last resort: 8-byte atom headers (big-endian size, type)
// from offset 0, following the sizes, until a "moov" atom (any case).
template <typename ReadAt>
bool findMoovAtom(int64_t length, ReadAt readAt) {
    int64_t offset = 0;
    // The atom count caps the walk on data made of many tiny atoms. Example: length 40, an "ftyp"
    // atom of size 24 moves the offset to 24, 16 bytes remain, and a "moov" header there returns
    // true.
    for (int atoms = 0; atoms < 1 << 20 && length - offset >= 8; ++atoms) {
        // Sixteen bytes so that an extended 64-bit size can be read into header[8..15] after the
        // 8-byte header.
        uint8_t header[16];
        if (!readAt(offset, header, 8)) return false;
        // Only the first byte is widened before the shift; the other bytes are promoted to int,
        // and their shifts fit.
        uint64_t size = (uint64_t{header[0]} << 24) | (header[1] << 16) | (header[2] << 8) | header[3];
        // The type is tested before the size is checked, so a "moov" header with size 0 or a bad
        // size still counts as found.
        if (strncasecmp(reinterpret_cast<const char *>(header + 4), "moov", 4) == 0) return true;
        if (size == 1) {  // a 64-bit size follows the type
            // Sixteen bytes must remain for the extended header; otherwise the read would run past
            // the data.
            if (length - offset < 16 || !readAt(offset + 8, header + 8, 8)) return false;
            size = 0;
            for (int i = 8; i < 16; ++i) size = (size << 8) | header[i];
            if (size < 16) return false;
        } else if (size < 8) {
            return false;  // 0 (to the end) or malformed: nothing follows
        }
        // No offset ever passes the length, so the next loop test and each readAt stay inside the
        // data. The memory reader's memcpy depends on this.
        if (size > static_cast<uint64_t>(length - offset)) return false;
        offset += static_cast<int64_t>(size);
    }
    return false;
}

bool acceptedFormat(int32_t format, int32_t kind) {
    // Kind 2 takes WAVE and MIDI (201, 202), kind 3 AVI, MPEG and QuickTime (301 to 303), the
    // format numbers the device classes in devices.h are built with.
    return (kind == 2 && (format == 201 || format == 202)) || (kind == 3 && format >= 301 && format <= 303);
}

// Whether the bytes are searched for a QuickTime movie's atoms: when the
// detector knew nothing (2001), or took them for something the player does
// not show (the detector's last resort finds the JPEG frames inside a
// Motion-JPEG movie and would call it a picture).
bool searchForMovie(bool detected, int32_t detectorError, int32_t format, int32_t kind) {
    // A detected but refused format, such as a picture kind, is searched. An undetected file is
    // searched only on 2001; any other detector error is returned as it is.
    return detected ? !acceptedFormat(format, kind) : detectorError == 2001;
}

int64_t temporaryFreeSpace(const std::string &folder) {
    // A configured value of zero or more overrides the file system's answer.
    int64_t configured = platform::settings().temporaryFreeSpace;
    if (configured >= 0) return configured;
    struct statvfs info {};
    if (statvfs(folder.c_str(), &info) != 0) return -1;
    // Free space is the available blocks times the fragment size; -1 on failure makes SetMemHandle
    // refuse with 2130.
    return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
}

}  // namespace

// The OS kind is checked once and passed to every device created. The notify message is registered
// by name, so a receiving window that registers the same name gets the same id.
CZPLMAVPlay::CZPLMAVPlay() : osKind_(OSCheck()) { notifyMessage_ = win::RegisterWindowMessage(kPlayNotifyMessage); }

CZPLMAVPlay::~CZPLMAVPlay() {
    // DestroyWindow leads to WM_DESTROY, which already closes the device and deletes the copy; the
    // steps below matter only when there is no window.
    DestroyWindow();
    // Without a window (never created, or gone with its parent) the device
    // and a temporary copy are still the player's.
    if (device_) {
        device_->Close();
        device_.reset();
    }
    DeleteTemporary();
}

BOOL CZPLMAVPlay::Create(HWND parent, const RECT &rect, int32_t id) {
    // Refuses a second window and a failed library start. `this` goes as the create parameter so
    // windowProc can find the player.
    if (window_ || !InitOrvoMovie()) return 0;
    parent_ = parent;
    win::DWORD style = win::WS_VISIBLE;
    if (parent) style |= win::WS_CHILD;
    window_ = win::CreateWindowEx(0, kPlayerClassName, "", style, rect.left, rect.top, rect.right - rect.left,
                                  rect.bottom - rect.top, parent, id, this);
    if (!window_) return 0;
    CreateBars();
    MovieRecalcLayout();
    UpdateStatusBar(0);
    // A name set before the window existed was not opened by SetFileNameAs; it is opened here, and
    // played if autoPlay_ is set.
    if (!fileName_.empty()) {
        if (Open() == 0 && autoPlay_) PlayRequest();
    }
    return 1;
}

BOOL CZPLMAVPlay::DestroyWindow() {
    if (!window_) return 0;
    return win::DestroyWindow(window_);
}

LRESULT CZPLMAVPlay::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == win::WM_CREATE) {
        auto *create = reinterpret_cast<const win::CREATESTRUCT *>(lParam);
        // The player pointer arrives with WM_CREATE. Earlier messages such as WM_NCCREATE find no
        // pointer and go to DefWindowProc.
        win::SetWindowLongPtr(window, win::GWLP_USERDATA, reinterpret_cast<intptr_t>(create->lpCreateParams));
    }
    auto *player = reinterpret_cast<CZPLMAVPlay *>(win::GetWindowLongPtr(window, win::GWLP_USERDATA));
    if (!player) return win::DefWindowProc(window, message, wParam, lParam);
    // CreateWindowEx has not returned yet, so window_ is set here for handle and the calls it
    // makes during WM_CREATE.
    if (message == win::WM_CREATE) player->window_ = window;
    return player->handle(message, wParam, lParam);
}

LRESULT CZPLMAVPlay::handle(UINT message, WPARAM wParam, LPARAM lParam) {
    if (isForwardedInput(message)) {
        // The parent's answer is returned. With no parent the input is swallowed with 0 and never
        // reaches DefWindowProc.
        if (parent_) return win::SendMessage(parent_, message, wParam, lParam);
        return 0;
    }
    switch (message) {
    // Only the command id in the low word is used; the notification code in the high word is
    // ignored.
    case win::WM_COMMAND: OnCommand(win::LOWORD(wParam)); return 0;
    case mci::MM_MCINOTIFY:
        // A notification of a device closed since is no news of this one.
        if (device_ && static_cast<mci::MCIDEVICEID>(lParam) == device_->device()) OnMciNotify(wParam);
        return 0;
    case win::WM_TIMER:
        if (wParam == kPositionTimer) OnTimer();
        return 0;
    case win::WM_HSCROLL:
        // The non-null test keeps a null lParam, which the window's own scroll bar sends, from
        // matching a track bar that was never created.
        if (reinterpret_cast<HWND>(lParam) == trackBar_ && trackBar_) OnTrackBar(win::LOWORD(wParam));
        return 0;
    case win::WM_SIZE:
        // A WM_SIZE that arrives while layingOut_ is set does not start a second layout pass.
        if (!layingOut_) {
            MovieRecalcLayout();
            SetStageStyle();
        }
        return 0;
    case win::WM_MOVE:
        // Only an overlay board gets its destination rectangle again, from the kept videoRect_,
        // when the window moves.
        if (device_ && device_->isOverlay()) device_->PutDestination(videoRect_);
        return 0;
    case win::WM_PALETTECHANGED:
        // MPEG (302) is left out. The test against window_ skips palette changes this window
        // itself caused.
        if (device_ && device_->isMovie() && device_->format() != 302 && reinterpret_cast<HWND>(wParam) != window_)
            device_->Realize(true);
        return 0;
    case win::WM_QUERYNEWPALETTE:
        // Only AVI answers; TRUE means the device realized its palette without error.
        if (device_ && device_->format() == 301) return device_->Realize(false) == 0;
        return 0;
    case win::WM_PAINT: {
        // The layer sends no WM_ERASEBKGND: what the children leave uncovered
        // is filled with the background colour here.
        gdi::PAINTSTRUCT paint;
        gdi::HDC dc = gdi::BeginPaint(window_, &paint);
        if (dc) {
            RECT client;
            win::GetClientRect(window_, &client);
            gdi::HBRUSH brush = gdi::CreateSolidBrush(backColor_);
            gdi::FillRect(dc, &client, brush);
            gdi::DeleteObject(brush);
            gdi::EndPaint(window_, &paint);
        }
        return 0;
    }
    case win::WM_ERASEBKGND: {
        // Draws through its own DC from GetDC rather than the one in wParam; returning 1 tells the
        // system the background is erased.
        gdi::HDC dc = gdi::GetDC(window_);
        RECT client;
        win::GetClientRect(window_, &client);
        gdi::HBRUSH brush = gdi::CreateSolidBrush(backColor_);
        gdi::FillRect(dc, &client, brush);
        gdi::DeleteObject(brush);
        gdi::ReleaseDC(window_, dc);
        return 1;
    }
    case win::WM_DESTROY: {
        // The timer goes first, while window_ is still valid for KillTimer. The children are
        // destroyed and their handles cleared so later calls see them gone.
        StopTimer();
        for (HWND *child : {&statusBar_, &trackBar_, &toolBar_, &stage_}) {
            if (*child) win::DestroyWindow(*child);
            *child = nullptr;
        }
        // The device is closed before the temporary copy it opened is deleted; a failed deletion
        // is kept as 2120.
        if (device_) {
            device_->Close();
            device_.reset();
        }
        if (!DeleteTemporary()) lastError_ = 2120;
        if (buttonImages_) gdi::DeleteObject(buttonImages_);
        buttonImages_ = nullptr;
        state_ = 0;
        mediaKind_ = -1;
        // Cleared last; afterwards DestroyWindow does nothing and SetFileNameAs no longer opens.
        window_ = nullptr;
        return 0;
    }
    }
    return win::DefWindowProc(window_, message, wParam, lParam);
}

// --- notifications ----------------------------------------------------------------

BOOL CZPLMAVPlay::SetCallBack(int32_t kind, intptr_t value, intptr_t userData) {
    // A zero value is refused with 1001 and the earlier callback stays in place.
    if (value == 0) return done(1001);
    notifyKind_ = kind;
    notifyValue_ = value;
    notifyUserData_ = userData;
    return done(0);
}

void CZPLMAVPlay::Notify(int32_t code) {
    if (!notifyValue_) return;
    // Kind 1 posts the registered message to a window, with the user data as wParam and the code
    // as lParam. Any other kind calls a function at once. The codes used below are 1 play, 2 stop,
    // 3 pause, 4 end of one play, 5 error.
    if (notifyKind_ == 1)
        win::PostMessage(reinterpret_cast<HWND>(notifyValue_), notifyMessage_, static_cast<WPARAM>(notifyUserData_), code);
    else
        reinterpret_cast<PlayNotifyFunction>(notifyValue_)(notifyUserData_, code);
}

// --- files ------------------------------------------------------------------------

BOOL CZPLMAVPlay::GetMediaFormat(const std::string &name, int32_t &format, int32_t &kind) {
    // Both outputs stay -1 on every failure path.
    format = kind = -1;
    if (name.empty()) return done(2110);
    controls::MediaFormatDetector detector;
    bool detected = detector.DetectFile(name.c_str());
    if (detected) {
        format = detector.format();
        kind = detector.kind();
    }
    bool movie = false;
    if (searchForMovie(detected, detector.error(), format, kind)) {
        platform::File file;
        // An unreadable file is 2120. A file read without a "moov" atom goes on to settleFormat,
        // which refuses it with 2000.
        if (!file.open(name.c_str(), platform::FileMode::Read)) return done(2120);
        movie = findMoovAtom(file.size(), [&](int64_t at, uint8_t *out, size_t count) {
            return file.readAt(static_cast<uint64_t>(at), out, count) == static_cast<int64_t>(count);
        });
    } else if (!detected) {
        return done(detector.error());
    }
    return settleFormat(movie, format, kind);
}

BOOL CZPLMAVPlay::GetMediaFormat(const void *data, size_t size, int32_t &format, int32_t &kind) {
    format = kind = -1;
    controls::MediaFormatDetector detector;
    bool detected = detector.DetectMemory(data, size);
    if (detected) {
        format = detector.format();
        kind = detector.kind();
    }
    bool movie = false;
    if (searchForMovie(detected, detector.error(), format, kind)) {
        const auto *bytes = static_cast<const uint8_t *>(data);
        movie = findMoovAtom(static_cast<int64_t>(size), [&](int64_t at, uint8_t *out, size_t count) {
            // No bounds check is needed: findMoovAtom reads only at offsets that leave 8, or 16,
            // bytes inside `size`.
            std::memcpy(out, bytes + at, count);
            return true;
        });
    } else if (!detected) {
        return done(detector.error());
    }
    return settleFormat(movie, format, kind);
}

// A QuickTime movie found by its atoms overrides what the detector said;
// then only what the player shows is taken.
BOOL CZPLMAVPlay::settleFormat(bool movie, int32_t &format, int32_t &kind) {
    if (movie) {
        // Example: the detector calls a Motion-JPEG movie a picture, the atom walk finds "moov",
        // and 303 with kind 3 is accepted with error 0.
        format = 303;
        kind = 3;
    }
    if (!acceptedFormat(format, kind)) {
        format = kind = -1;
        return done(2000);
    }
    return done(0);
}

BOOL CZPLMAVPlay::GetMediaFormat(HGLOBAL memory, int32_t &format, int32_t &kind) {
    format = kind = -1;
    if (!memory) return done(1001);
    // A lock that fails is 9900. The whole GlobalSize is searched, which may be more than the
    // caller's data.
    const void *bytes = GlobalLock(memory);
    if (!bytes) return done(9900);
    BOOL ok = GetMediaFormat(bytes, GlobalSize(memory), format, kind);
    GlobalUnlock(memory);
    return ok;
}

BOOL CZPLMAVPlay::GetMediaFormat(int32_t &format) {
    // Gives the open device's format; 1100 and -1 when nothing is open.
    format = device_ ? device_->format() : -1;
    return done(device_ ? 0 : 1100);
}

BOOL CZPLMAVPlay::CanPlay(const std::string &name) {
    if (name.empty()) return done(2110);
    int32_t format, kind;
    if (!GetMediaFormat(name, format, kind)) return 0;
    // A separate device object, not device_, so the open media is left untouched.
    // CZPLMMciCtrl::CanPlay opens, asks and closes, giving 8000 when the device cannot play.
    std::unique_ptr<CZPLMMciCtrl> device = createDevice(format, osKind_);
    if (!device) return done(2000);
    return done(device->CanPlay(name));
}

BOOL CZPLMAVPlay::SetFileName(const std::string &name) { return SetFileNameAs(name, false); }

BOOL CZPLMAVPlay::SetFileNameAs(const std::string &name, bool temporary) {
    // Clearing always returns 0, leaving 2110 as the error, or 2120 when the temporary copy could
    // not be removed.
    if (name.empty()) {
        CloseMedia();
        bool deleted = DeleteTemporary();
        if (stage_) win::ShowWindow(stage_, win::SW_HIDE);
        fileName_.clear();
        done(deleted ? 2110 : 2120);
        return 0;
    }
    // Tested before closing, so a refused file leaves the current media open.
    if (!CanPlay(name)) return 0;
    CloseMedia();
    // The previous temporary copy goes first; the new one is kept.
    if (temporaryPath_ != name && !DeleteTemporary()) return done(2120);
    fileName_ = name;
    temporary_ = temporary;
    if (temporary) temporaryPath_ = name;
    lastError_ = 0;
    // Without a window the name is only kept; Create opens it later.
    if (window_) {
        if (int32_t error = Open()) return done(error);
        if (autoPlay_) return PlayRequest();
    }
    return done(0);
}

bool CZPLMAVPlay::DeleteTemporary() {
    if (temporaryPath_.empty()) return true;
    // Moved out and cleared before removal, so a second call finds nothing to delete even when
    // removal fails.
    std::string path = std::move(temporaryPath_);
    temporaryPath_.clear();
    // temporary_ is dropped only when the current file is that copy.
    if (fileName_ == path) temporary_ = false;
    return platform::removeNamedFile(path.c_str());
}

BOOL CZPLMAVPlay::SetMemHandle(HGLOBAL handle, uint32_t size) {
    if (!handle || size == 0) {
        CloseMedia();
        bool deleted = DeleteTemporary();
        if (stage_) win::ShowWindow(stage_, win::SW_HIDE);
        fileName_.clear();
        temporary_ = false;
        // Clearing by a null handle or zero size ends with error 0 unless the copy could not be
        // removed.
        return done(deleted ? 0 : 2120);
    }
    // The handle must hold at least `size` bytes, else 1001.
    if (GlobalSize(handle) < size) return done(1001);
    std::string folder = platform::settingsTemporaryFolder();
    int64_t free = temporaryFreeSpace(folder);
    // Unknown free space (-1) is refused like too little.
    if (free < 0 || free < static_cast<int64_t>(size)) return done(2130);
    std::string path;
    platform::File file;
    if (!platform::createUniqueFile(folder.c_str(), "ZPL", path, file)) return done(2120);
    const void *bytes = GlobalLock(handle);
    // A failed lock counts as a failed write, and the handle is unlocked either way.
    bool written = bytes && file.write(bytes, size);
    GlobalUnlock(handle);
    // close is called even after a failed write; the new file is removed if either step failed.
    written = file.close() && written;
    if (!written) {
        platform::removeNamedFile(path.c_str());
        return done(2120);
    }
    if (!SetFileNameAs(path, true)) {
        // Saved before cleanup. The file is removed only if SetFileNameAs did not already take it
        // as temporaryPath_; once taken, DeleteTemporary removes it later.
        int32_t error = lastError_;
        if (temporaryPath_ != path) platform::removeNamedFile(path.c_str());
        return done(error);
    }
    return 1;
}

int32_t CZPLMAVPlay::Open() {
    int32_t format, kind;
    // GetMediaFormat has already put its error in lastError_.
    if (!GetMediaFormat(fileName_, format, kind)) return lastError_;
    device_ = createDevice(format, osKind_);
    if (!device_) return 2000;
    if (int32_t error = device_->Open(fileName_, window_)) {
        // device_ never keeps a device that failed to open.
        device_.reset();
        return error;
    }
    mediaKind_ = kind;
    if (device_->isMovie()) device_->SetVideoWindow(stage_);
    // The time format is set before GetLength, so length_ is in the player's unit.
    device_->SetTimeFormat(unit());
    BuildButtons();
    uint32_t length = 0;
    if (int32_t error = device_->GetLength(length)) {
        CloseMedia();
        return error;
    }
    length_ = static_cast<int32_t>(length);
    if (device_->isMovie()) {
        RECT source;
        device_->GetSourceRect(source);
        sourceRect_ = source;
        if (stage_) win::ShowWindow(stage_, win::SW_SHOW);
        MovieRecalcLayout();
        SetStageStyle();
    } else {
        if (stage_) win::ShowWindow(stage_, win::SW_HIDE);
        MovieRecalcLayout();
    }
    UpdateTrackBarRange();
    // A from_ beyond the length is not sought; the device stays where it opened.
    if (from_ <= length_) device_->Seek(static_cast<uint32_t>(from_));
    // A newly opened file starts its play count again.
    playsDone_ = 0;
    MoveTrackBar(position());
    UpdateStatusBar(position());
    return 0;
}

void CZPLMAVPlay::CloseMedia() {
    StopTimer();
    if (device_) {
        int32_t error = device_->Close();
        device_.reset();
        // Only a nonzero close error replaces lastError_.
        if (error) lastError_ = error;
    }
    state_ = 0;
    mediaKind_ = -1;
    length_ = 0;
    sourceRect_ = {};
    videoRect_ = {};
    // The controls are rebuilt only when there is a window to show them.
    if (window_) {
        BuildButtons();
        UpdateTrackBarRange();
        UpdateStatusBar(0);
    }
}

// --- playing ----------------------------------------------------------------------

int32_t CZPLMAVPlay::position() {
    uint32_t position = 0;
    // 0 with no device, or when GetPosition fails and leaves the value alone.
    if (device_) device_->GetPosition(position);
    return static_cast<int32_t>(position);
}

void CZPLMAVPlay::StartTimer() {
    // Without a track bar no timer runs, so an overlay board's end of play is never detected
    // either.
    if (trackBar_ && window_) timer_ = win::SetTimer(window_, kPositionTimer, kPositionTimerMs, nullptr);
}

void CZPLMAVPlay::StopTimer() {
    if (timer_ && window_) win::KillTimer(window_, kPositionTimer);
    timer_ = 0;
}

BOOL CZPLMAVPlay::PlayRequest() {
    lastError_ = 0;
    if (fileName_.empty() || !device_) return done(1100);
    // to_ 0 means play to the end. Example: length 100, from 20, to 10 is refused with 1001.
    if (from_ > length_ || to_ > length_ || (to_ != 0 && to_ < from_)) return done(1001);
    // An exhausted play count returns 0 with no error, so OnCommand sends no notification.
    if (playCount_ > 0 && playsDone_ >= playCount_) return 0;
    if (state_ == 1) return 1;
    // A speed error does not stop play; it is reported in lastError_ after a successful start.
    int32_t speedError = device_->SetSpeed(speed_);
    // At the end, play starts again from from_.
    if (position() >= length_) device_->Seek(static_cast<uint32_t>(from_));
    if (to_ != 0) {
        if (int32_t error = device_->Play(true, static_cast<uint32_t>(from_), static_cast<uint32_t>(to_))) {
            // A failed range play closes the media; a failed plain play leaves it open.
            CloseMedia();
            return done(error);
        }
    } else if (int32_t error = device_->Play(false, 0, 0)) {
        return done(error);
    }
    StartTimer();
    Notify(1);
    state_ = 1;
    UpdateStatusBar(position());
    lastError_ = speedError;
    return 1;
}

BOOL CZPLMAVPlay::Pause() {
    lastError_ = 0;
    // Only states 1, 5 and 6 are paused; from 0, 2 or 3 Pause succeeds without doing anything.
    if (state_ == 0 || state_ == 2 || state_ == 3) return 1;
    if (!device_) return done(1100);
    if (int32_t error = device_->Pause()) {
        CloseMedia();
        return done(error);
    }
    StopTimer();
    Notify(3);
    state_ = 2;
    UpdateStatusBar(position());
    return 1;
}

BOOL CZPLMAVPlay::Stop() {
    lastError_ = 0;
    if (!device_) return done(1100);
    if (int32_t error = device_->Stop()) {
        CloseMedia();
        return done(error);
    }
    StopTimer();
    // Rewinds to from_, clamped to the length. playsDone_ is reset, so the next play counts again
    // from zero.
    device_->Seek(static_cast<uint32_t>(std::min(from_, length_)));
    Notify(2);
    state_ = 3;
    playsDone_ = 0;
    MoveTrackBar(from_);
    UpdateStatusBar(from_);
    return 1;
}

BOOL CZPLMAVPlay::Seek(int32_t target) {
    lastError_ = 0;
    if (!device_) return done(1100);
    StopTimer();
    // The timer stops even when the target is refused.
    if (target < 0) return done(1001);
    if (int32_t error = device_->Seek(static_cast<uint32_t>(target))) return done(error);
    MoveTrackBar(target);
    // Any state becomes 2 after a seek, so the next PlayRequest starts play again.
    state_ = 2;
    UpdateStatusBar(target);
    return 1;
}

// The step of Forward and Reverse, or -1 for an amount they refuse.
int32_t CZPLMAVPlay::StepSize(int32_t amount) {
    switch (amount) {
    // Example: length 3 gives 1, length 100 gives 20.
    case 5: return length_ <= 4 ? 1 : length_ / 5;
    case 20: return length_ < 20 ? 1 : length_ / 20;
    case 10:
        if (unit() == 1) return length_ < 10 ? 1 : length_ / 10;
        if (device_ && device_->reportedStep() > 0) {
            // Fewer than ten frames: one frame's time.
            double frames = (length_ / 1000.0) * (device_->reportedStep() / 1000.0);
            // Example: 25 fps reports 25000; a 300 ms movie has 7.5 frames, so the step is
            // 1000000/25000 = 40 ms, one frame.
            if (frames < 10) return std::max<int32_t>(1, static_cast<int32_t>(1000000 / device_->reportedStep()));
        }
        return std::max<int32_t>(1, length_ / 10);
    }
    return -1;
}

BOOL CZPLMAVPlay::Step(int32_t amount, bool forward, bool fromButton) {
    lastError_ = 0;
    int32_t step = StepSize(amount);
    if (step < 0) return done(1001);
    if (!device_) return done(1100);
    int32_t here = position();
    // The target is clamped to 0 through length_.
    int32_t target = forward ? std::min(length_, here + step) : std::max(0, here - step);
    // When not playing, the step is only a seek, and the state stays as it was.
    if (state_ != 1 && state_ != 4 && state_ != 5 && state_ != 6) {
        if (int32_t error = device_->Seek(static_cast<uint32_t>(target))) return done(error);
        MoveTrackBar(target);
        UpdateStatusBar(target);
        return 1;
    }
    StopTimer();
    int32_t error;
    // AVI and QuickTime buttons scan at three times the speed, backwards for reverse, in states 5
    // and 6. Otherwise play resumes at normal speed from the target.
    if (fromButton && (device_->format() == 301 || device_->format() == 303)) {
        device_->SetSpeed(speed_ * 3);
        error = device_->Play(false, 0, 0, !forward);
        state_ = forward ? 5 : 6;
    } else {
        device_->SetSpeed(speed_);
        device_->Seek(static_cast<uint32_t>(target));
        error = device_->Play(false, 0, 0);
        state_ = 1;
    }
    StartTimer();
    UpdateStatusBar(position());
    // Only the Play error is reported; errors from SetSpeed and Seek are dropped.
    return done(error);
}

// One play of the range ended: notify 4, then stop after the last of the
// play count, else start the range again.
void CZPLMAVPlay::EndOfOnePlay() {
    Notify(4);
    ++playsDone_;
    // A play count of 0 repeats without end.
    if (playCount_ > 0 && playsDone_ >= playCount_) {
        Stop();
    } else {
        Seek(from_);
        PlayRequest();
    }
}

void CZPLMAVPlay::OnMciNotify(WPARAM code) {
    // Overlay boards send no notifications; their end is found in OnTimer.
    if (!device_ || device_->isOverlay()) return;
    switch (code) {
    case mci::MCI_NOTIFY_SUCCESSFUL:
        EndOfOnePlay();
        break;
    case mci::MCI_NOTIFY_ABORTED:
        // An abort counts only in state 4 for AVI and QuickTime: the device is stopped without
        // Stop's rewind.
        if ((device_->format() == 301 || device_->format() == 303) && state_ == 4) {
            Notify(5);
            StopTimer();
            device_->Stop();
            state_ = 3;
        }
        break;
    case mci::MCI_NOTIFY_FAILURE:
        Notify(5);
        Stop();
        break;
    }
}

void CZPLMAVPlay::OnTimer() {
    // No updates while tracking_ is set, so the timer does not move the track bar against a drag.
    if (tracking_ || !device_) return;
    int32_t here = position();
    MoveTrackBar(here);
    UpdateStatusBar(here);
    if (device_->isOverlay() && here >= length_ && (state_ == 1 || state_ == 5 || state_ == 6)) {
        // The board never notifies: its clock reaching the end is the end of play.
        device_->Stop();
        EndOfOnePlay();
    }
}

void CZPLMAVPlay::OnCommand(int command) {
    BOOL ok = 1;
    switch (command) {
    case kCommandPlay: ok = PlayRequest(); break;
    case kCommandPause: ok = Pause(); break;
    case kCommandStop: ok = Stop(); break;
    case kCommandReverse: ok = Step(10, false, true); break;
    case kCommandForward: ok = Step(10, true, true); break;
    default: return;
    }
    // Failures with no error, such as an exhausted play count, send nothing.
    if (!ok && lastError_ != 0) Notify(5);
}

// --- settings ---------------------------------------------------------------------

BOOL CZPLMAVPlay::SetFrom(int32_t from) {
    if (from < 0) return done(1001);
    // from_ is kept even without a device. The seek happens only when not playing and within the
    // length.
    from_ = from;
    if (device_ && state_ != 1 && state_ != 5 && state_ != 6 && from <= length_) {
        device_->Seek(static_cast<uint32_t>(from));
        MoveTrackBar(from);
        UpdateStatusBar(from);
    }
    return done(0);
}

BOOL CZPLMAVPlay::SetTo(int32_t to) {
    if (to < 0) return done(1001);
    to_ = to;
    return done(0);
}

BOOL CZPLMAVPlay::SetPlayCount(int32_t count) {
    if (count < 0) return done(1001);
    playCount_ = count;
    return done(0);
}

BOOL CZPLMAVPlay::SetUnit(int32_t newUnit) {
    if (newUnit != 0 && newUnit != 1) return done(1001);
    unit_ = newUnit;
    // The length is read again in the new unit. from_ and to_ keep their numbers, which are now
    // read in the new unit.
    if (device_) {
        device_->SetTimeFormat(unit());
        uint32_t length = 0;
        device_->GetLength(length);
        length_ = static_cast<int32_t>(length);
    }
    UpdateTrackBarRange();
    MoveTrackBar(position());
    UpdateStatusBar(position());
    return done(0);
}

BOOL CZPLMAVPlay::SetSpeed(double speed) {
    // Written as a negated range, so a NaN speed is refused as well.
    if (!(speed >= 0.5 && speed <= 2.0)) return done(1001);
    speed_ = speed;
    // Applied at once only while playing; otherwise the next PlayRequest applies it.
    if (device_ && state_ == 1) device_->SetSpeed(speed_);
    return done(0);
}

BOOL CZPLMAVPlay::SetAutoPlay(bool on) {
    autoPlay_ = on;
    return done(0);
}

BOOL CZPLMAVPlay::SetBackColor(gdi::COLORREF colour) {
    backColor_ = colour;
    if (window_) win::InvalidateRect(window_, nullptr, 1);
    if (stage_) win::InvalidateRect(stage_, nullptr, 1);
    return done(0);
}

// --- queries ----------------------------------------------------------------------

BOOL CZPLMAVPlay::GetLength(int32_t &length) {
    length = 0;
    if (!device_) return done(1100);
    uint32_t value = 0;
    if (int32_t error = device_->GetLength(value)) return done(error);
    length = static_cast<int32_t>(value);
    return done(0);
}

BOOL CZPLMAVPlay::GetCurrentPos(int32_t &here) {
    here = 0;
    if (!device_) return done(1100);
    uint32_t value = 0, length = 0;
    if (int32_t error = device_->GetPosition(value)) return done(error);
    device_->GetLength(length);
    // A position past the length is reported as 8000 with 0.
    if (value > length) return done(8000);
    here = static_cast<int32_t>(value);
    return done(0);
}

BOOL CZPLMAVPlay::movieExtent(int32_t &extent, bool across) {
    extent = 0;
    if (!device_) return done(1100);
    if (!device_->isMovie()) return done(1001);
    RECT rect;
    if (int32_t error = device_->GetSourceRect(rect)) return done(error);
    // The source rectangle holds left, top, width and height, so right and bottom are the width
    // and height.
    extent = across ? rect.right : rect.bottom;
    return done(0);
}

BOOL CZPLMAVPlay::GetMovieWidth(int32_t &width) { return movieExtent(width, true); }

BOOL CZPLMAVPlay::GetMovieHeight(int32_t &height) { return movieExtent(height, false); }

BOOL CZPLMAVPlay::deviceValue(int32_t &value, int32_t (CZPLMMciCtrl::*query)(int32_t &)) {
    value = 0;
    if (!device_) return done(1100);
    // The call through the member pointer is virtual, so the derived device's override answers.
    return done((device_.get()->*query)(value));
}

BOOL CZPLMAVPlay::GetChannels(int32_t &value) { return deviceValue(value, &CZPLMMciCtrl::GetChannels); }

BOOL CZPLMAVPlay::GetSamplesPerSecond(int32_t &value) { return deviceValue(value, &CZPLMMciCtrl::GetSamplesPerSecond); }

BOOL CZPLMAVPlay::GetBitsPerSample(int32_t &value) { return deviceValue(value, &CZPLMMciCtrl::GetBitsPerSample); }

BOOL CZPLMAVPlay::GetBitsPerPel(int32_t &value) { return deviceValue(value, &CZPLMMciCtrl::GetBitsPerPel); }

HGLOBAL CZPLMAVPlay::CaptureImage(int32_t parameter) {
    lastError_ = 0;
    if (!device_) {
        done(1100);
        return nullptr;
    }
    if (!device_->isMovie()) {
        done(2000);
        return nullptr;
    }
    HGLOBAL image = device_->Capture(parameter);
    // The device's own error is passed on; devices that do not capture return null with 0.
    lastError_ = device_->lastError();
    return image;
}

}  // namespace orvo::movie
