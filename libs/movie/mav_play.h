// ORVOMOVIE's player window, CZPLMAVPlay: plays one WAVE, MIDI, AVI, MPEG
// or QuickTime file through a device object (devices.h) and shows it on a
// child stage window, above an optional control bar (tool buttons and a
// track bar) and status bar.
//
// - State: the play state machine (0 none, 1 play, 2 pause, 3 stop, 4 seek,
//   5 forward, 6 reverse), the play range and count, the unit (ms or
//   frames; sounds always ms), the speed.  The media clock of the command
//   layer is the only authority on positions and ends of play; the player
//   learns of an end from MM_MCINOTIFY and of positions from its 100 ms
//   timer, both window messages, so everything runs on the window's thread.
// - Notifications to the host: codes 1 play started, 2 stopped, 3 paused,
//   4 end reached, 5 error; posted as the registered "PLAY_MSG_NOTIFY"
//   (wParam the user data, lParam the code) or passed to a function.  The
//   function value is pointer-sized here (a 32-bit field cannot hold an
//   address in a 64-bit process).
// - Every public operation resets the last error, sets it on failure and
//   returns 1 for success, 0 for failure.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "libs/movie/devices.h"
#include "orvo/globalmem.h"
#include "platform/gdi/gdi.h"
#include "platform/win/win.h"

namespace orvo::movie {

using win::BOOL;
using win::LPARAM;
using win::LRESULT;
using win::UINT;
using win::WPARAM;

// A notification function: (user data, code).
using PlayNotifyFunction = void (*)(intptr_t userData, int32_t code);

// Registers the library's window classes and the common controls; true
// when they are ready.  Hosts call it once before the first player.
bool InitOrvoMovie();

inline constexpr const char *kPlayerClassName = "MultiComponent AVPlay Window";
inline constexpr const char *kPlayNotifyMessage = "PLAY_MSG_NOTIFY";
inline constexpr UINT kPlayerClassStyles = 16395;  // CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS | CS_GLOBALCLASS
enum : int { kCommandPlay = 32769, kCommandPause = 32770, kCommandStop = 32771, kCommandReverse = 32772,
             kCommandForward = 32773, kCommandTrackSeparator = 32774 };
inline constexpr int32_t kControlBarHeight = 34;
inline constexpr int32_t kControlBarMinimumWidth = 114;

class CZPLMAVPlay {
public:
    CZPLMAVPlay();
    ~CZPLMAVPlay();
    CZPLMAVPlay(const CZPLMAVPlay &) = delete;
    CZPLMAVPlay &operator=(const CZPLMAVPlay &) = delete;

    // Creates the player window as a child of `parent` (null: a top-level
    // window) at `rect` (parent client coordinates).
    BOOL Create(HWND parent, const RECT &rect, int32_t id);
    BOOL DestroyWindow();
    HWND GetSafeHwnd() const { return window_; }

    BOOL SetCallBack(int32_t kind, intptr_t value, intptr_t userData);
    BOOL SetFileName(const std::string &name);
    const std::string &GetFileName() const { return fileName_; }
    BOOL SetMemHandle(HGLOBAL handle, uint32_t size);
    BOOL CanPlay(const std::string &name);
    BOOL GetMediaFormat(const std::string &name, int32_t &format, int32_t &kind);
    BOOL GetMediaFormat(const void *data, size_t size, int32_t &format, int32_t &kind);
    // A global memory block, up to its size (null: 1001).
    BOOL GetMediaFormat(HGLOBAL memory, int32_t &format, int32_t &kind);
    BOOL GetMediaFormat(int32_t &format);

    BOOL Play() { return PlayRequest(); }
    BOOL Pause();
    BOOL Stop();
    BOOL Seek(int32_t position);
    BOOL Forward(int32_t amount) { return Step(amount, true, false); }
    BOOL Reverse(int32_t amount) { return Step(amount, false, false); }

    BOOL SetFrom(int32_t from);
    BOOL SetTo(int32_t to);
    BOOL SetPlayCount(int32_t count);
    BOOL SetUnit(int32_t unit);
    BOOL SetSpeed(double speed);
    BOOL SetAutoPlay(bool on);
    BOOL SetBackColor(gdi::COLORREF colour);
    BOOL SetControlBar(bool show);
    BOOL SetStatusBar(bool show);
    BOOL SetTrackBar(bool show);
    BOOL SetControlBarStyle(int32_t style);
    BOOL SetViewStyle(int32_t style);
    BOOL SetSourceRect(const RECT &rect);

    BOOL GetLength(int32_t &length);
    BOOL GetCurrentPos(int32_t &position);
    BOOL GetMovieWidth(int32_t &width);
    BOOL GetMovieHeight(int32_t &height);
    BOOL GetChannels(int32_t &value);
    BOOL GetSamplesPerSecond(int32_t &value);
    BOOL GetBitsPerSample(int32_t &value);
    BOOL GetBitsPerPel(int32_t &value);
    // The current frame of an MPEG movie as a packed DIB (the caller's).
    HGLOBAL CaptureImage(int32_t parameter);
    int32_t GetError() const { return lastError_; }

    RECT GetStatusBarRect() const;
    RECT GetToolBarRect() const;
    RECT GetSliderBarRect() const;
    RECT GetStageWndRect() const;

    // What tests and the command read back.
    int32_t playState() const { return state_; }
    int32_t mediaKind() const { return mediaKind_; }
    int32_t viewStyle() const { return viewStyle_; }
    bool isTemporaryFile() const { return temporary_; }
    // Where the movie is shown on the stage (left, top, width, height).
    RECT videoRect() const { return videoRect_; }
    HWND stageWindow() const { return stage_; }
    HWND toolBar() const { return toolBar_; }
    HWND trackBar() const { return trackBar_; }
    HWND statusBar() const { return statusBar_; }
    std::string statusText() const;
    CZPLMMciCtrl *deviceObject() const { return device_.get(); }

    static LRESULT windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT stageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

private:
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    BOOL done(int32_t error) {
        lastError_ = error;
        return error == 0;
    }
    BOOL PlayRequest();
    // The movie's source width (`across`) or height.
    BOOL movieExtent(int32_t &extent, bool across);
    BOOL settleFormat(bool movie, int32_t &format, int32_t &kind);
    // A value the open device answers through `query`.
    BOOL deviceValue(int32_t &value, int32_t (CZPLMMciCtrl::*query)(int32_t &));
    BOOL Step(int32_t amount, bool forward, bool fromButton);
    BOOL SetFileNameAs(const std::string &name, bool temporary);
    int32_t Open();
    void CloseMedia();
    bool DeleteTemporary();
    void Notify(int32_t code);
    int unit() const { return mediaKind_ == 2 ? 0 : unit_; }
    int32_t position();
    int32_t StepSize(int32_t amount);
    void StartTimer();
    void StopTimer();
    void OnMciNotify(WPARAM code);
    void EndOfOnePlay();
    void OnTimer();
    void OnCommand(int command);
    void OnTrackBar(int code);
    void OnPaintStage(HWND stage);

    // Part of the layout.
    void CreateBars();
    void BuildButtons();
    void MovieRecalcLayout();
    void SetStageStyle();
    void UpdateTrackBarRange();
    void MoveTrackBar(int32_t position);
    void UpdateStatusBar(int32_t position);

    HWND window_ = nullptr;
    HWND parent_ = nullptr;
    HWND stage_ = nullptr;
    HWND toolBar_ = nullptr;
    HWND trackBar_ = nullptr;
    HWND statusBar_ = nullptr;
    gdi::HBITMAP buttonImages_ = nullptr;

    std::string fileName_;
    std::unique_ptr<CZPLMMciCtrl> device_;
    int32_t mediaKind_ = -1;
    int32_t state_ = 0;
    int32_t length_ = 0;
    int32_t from_ = 0, to_ = 0;
    int32_t playCount_ = 1, playsDone_ = 0;
    int32_t unit_ = 0;
    double speed_ = 1.0;
    bool autoPlay_ = false;
    bool showControlBar_ = true, showTrackBar_ = true, showStatusBar_ = true;
    int32_t controlBarStyle_ = 0;
    int32_t viewStyle_ = 0;
    RECT sourceRect_;
    RECT videoRect_;
    gdi::COLORREF backColor_ = gdi::RGB(0, 0, 0);
    win::UINT_PTR timer_ = 0;
    bool tracking_ = false;
    int32_t stateBeforeTracking_ = 0;
    bool temporary_ = false;
    std::string temporaryPath_;
    int32_t notifyKind_ = 0;
    intptr_t notifyValue_ = 0, notifyUserData_ = 0;
    UINT notifyMessage_ = 0;
    int32_t lastError_ = 0;
    int osKind_ = 0;
    bool layingOut_ = false;
};

}  // namespace orvo::movie
