// The multimedia play control (ORVOSHOW, ProgID "ORVOSHOW.ORVOSHOWCtrl.1"):
// plays whatever one file or memory block holds.  A still image is shown
// through the image view's ViewEngine (its DibImage and EffectPlayer, with a
// transition effect); a sound or a movie plays in a child CZPLMAVPlay player
// window of ORVOMOVIE.
//
// - The medium is told by content (MediaFormatDetector), never by the name:
//   a ".bmp" holding a WAVE sound plays as sound.  The detector knows no
//   QuickTime movie, so one is refused with 2001.
// - Loads happen only in user mode and once the control has a window; a
//   name set before that loads when both hold.  Plain paths and file URLs
//   load at once; other URLs are downloaded into a cache file first (the
//   data path's "ZPLC_URL_STOPBIND" message ends the download).
// - Errors: a failed load clears the medium, then a load from a name set
//   by the host throws (each code its SCODE), a download's failure fires
//   the stock Error event (the same pairs but 2120), and a memory load only
//   records the code for GetErrorCode.  Methods return FALSE and keep the
//   code; property setters refuse a bad value with 380, unchanged.
// - The engine is made on the first image, the player on the first sound
//   or movie; both live until the control goes.  The engine's own pending
//   errors are filled but never raised here.
//
// A control belongs to the thread that created it; no call throws past
// the framework's entry points.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "controls/common/cached_data_path.h"
#include "controls/common/media_format_detector.h"
#include "controls/common/pending_errors.h"
#include "controls/show/show_sound.h"
#include "controls/view/view_engine.h"
#include "libs/movie/mav_play.h"
#include "platform/ole/control.h"
#include "platform/ole/property_pages.h"

namespace orvo::show {

inline constexpr const char *kMultimediaPlayProgId = "ORVOSHOW.ORVOSHOWCtrl.1";
inline constexpr const char *kMultimediaPlayModule = "ORVOSHOW";

// Registers the control class (module "ORVOSHOW", class "MultimediaPlay",
// its two property pages) and readies ORVOMOVIE.  True when the class is
// registered afterwards; a second call does nothing.  Safe from any thread.
bool RegisterMultimediaPlayClass();

std::span<const ole::PropertyPageInfo> MultimediaPlayPropertyPages();

// The type library's enumerations: MediaFormatConstants and
// MediaTypeConstants are the detector's (media_format_detector.h),
// EffectConstants the effect player's, ErrorConstants error_codes.h's.
enum CommonConstants : int16_t { zplUnknown = -1 };
using controls::MediaTypeConstants;
using controls::zplMediaImage;
using controls::zplMediaMovie;
using controls::zplMediaSound;
enum ViewStyleConstants : int16_t { zplViewNormal = 0, zplViewAdjust = 1, zplViewStretch = 2, zplViewAutoSize = 3 };
enum NotifyPlayConstants : int16_t {
    zplNotifyPlayStart = 1,
    zplNotifyPlayStop = 2,
    zplNotifyPlayPause = 3,
    zplNotifyPlayEnd = 4,
    zplNotifyPlayAbort = 5,
};

// The SCODE and description a failed load raises: `download` picks the
// table of the Error event (downloads), else the one of the exception.  An
// empty description stands for the framework's text of the SCODE.
struct LoadError {
    uint32_t scode;
    const char *description;
};
LoadError loadErrorFor(int32_t code, bool download);

// True for 0 and the 31 transition effects.
bool isKnownEffect(int32_t effect);

class CZPLBMultimediaPlayCtrl final : public ole::ControlBase,
                                      private controls::ErrorRaiser,
                                      private controls::DataPathOwner,
                                      private view::ViewEngineOwner {
public:
    enum : ole::DISPID {
        dispidAutoPlay = 1, dispidControlBar, dispidStatusBar, dispidEffect, dispidPlayCount, dispidScrollBar,
        dispidTrackBar, dispidViewStyle, dispidMediaType, dispidFileName, dispidMediaFormat, dispidPause,
        dispidPlay, dispidStop, dispidGetErrorCode, dispidSetMemHandle,
    };
    enum : ole::DISPID { eventidNotify = 1 };
    // The engine's page bar asks for another page with this message.
    static constexpr win::UINT kPageChangeMessage = win::WM_USER;  // 1024
    // A name set in design mode loads with this message once in user mode.
    static constexpr win::UINT kDeferredLoadMessage = win::WM_USER + 1;
    // The engine's worker tells of a whole decode (see view_engine.h); a
    // host sends it with wParam 0 to have the picture made whole now.
    static constexpr win::UINT kRefinedMessage = win::WM_USER + 3;
    // A host that decoded a picture itself hands it over with this message:
    // wParam a packed DIB in a movable block that the control takes over
    // (freed by it whatever the answer), lParam its media format code.  The
    // picture replaces the medium as a memory load would, with its effect;
    // the answer is 1 when it is shown.
    static constexpr win::UINT kShowPictureMessage = win::WM_USER + 4;
    // A host that wants the sound of sounds and movies out of the speakers
    // sends this with wParam 1 (0 turns it off again); see show_sound.h.
    static constexpr win::UINT kSoundOutputMessage = win::WM_USER + 5;
    static constexpr win::UINT_PTR kSoundTimerId = 2;
    static constexpr win::UINT kSoundTimerMs = 500;
    static constexpr win::UINT_PTR kImageTimerId = 1;
    static constexpr int32_t kPlayerId = 1;
    // The player tells whose notification it is with this user data.
    static constexpr intptr_t kPlayerUserData = 1;

    CZPLBMultimediaPlayCtrl();
    ~CZPLBMultimediaPlayCtrl() override;

    const ole::DispatchTable &GetDispatchTable() const override;
    void Refresh() override;
    void AboutBox() override { ++aboutBoxes_; }
    int aboutBoxCount() const { return aboutBoxes_; }

    // What tests and the command look at (null until made).
    view::ViewEngine *engine() { return engine_.get(); }
    movie::CZPLMAVPlay *player() { return player_.get(); }
    // True while the medium's sound goes out of the speakers.
    bool sounding() const { return sound_ && sound_->active(); }

    // --- properties ---------------------------------------------------------
    bool GetAutoPlay() const { return autoPlay_; }
    void SetAutoPlay(bool on);
    bool GetControlBar() const { return controlBar_; }
    void SetControlBar(bool on);
    bool GetStatusBar() const { return statusBar_; }
    void SetStatusBar(bool on);
    int16_t GetEffect() const { return effect_; }
    void SetEffect(int16_t effect);
    int32_t GetPlayCount() const { return playCount_; }
    void SetPlayCount(int32_t count);
    bool GetScrollBar() const { return scrollBar_; }
    void SetScrollBar(bool on);
    bool GetTrackBar() const { return trackBar_; }
    void SetTrackBar(bool on);
    int16_t GetViewStyle() const { return viewStyle_; }
    void SetViewStyle(int16_t style);
    int16_t GetMediaType() const { return mediaType_; }
    std::string GetFileName() const { return fileName_; }
    void SetFileName(const std::string &name);
    int16_t GetMediaFormat() const { return mediaFormat_; }

    // --- methods ------------------------------------------------------------
    bool Pause();
    bool Play();
    bool Stop();
    int16_t GetErrorCode() const { return static_cast<int16_t>(lastError_); }
    // Plays what the host's block holds (the block stays the host's and is
    // only read; min(memSize, its size) bytes are copied).
    bool SetMemHandle(int64_t memHandle, int32_t memSize);

protected:
    void DoPropExchange(ole::PropExchange &px) override;
    win::LRESULT WindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) override;
    void OnBackColorChanged() override;
    void OnBorderStyleChanged() override;
    void OnAppearanceChanged() override;
    void OnAmbientPropertyChange(ole::DISPID dispid) override;

private:
    enum Origin { kNoOrigin = 0, kFromName = 1, kFromMemory = 2 };
    enum Report { kRecordOnly, kThrow, kFire };
    enum Transport { kPlay, kStop, kPause };

    // ErrorRaiser (the engine's slots are never raised: see the top).
    void throwError(uint32_t, const std::string &) override {}
    void fireError(uint32_t, const std::string &) override {}
    // DataPathOwner
    win::HWND ownerWindow() const override { return GetHwnd(); }
    bool activeWindowless() const override { return IsWindowless(); }
    win::LRESULT onWindowlessMessage(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) override;
    void setReadyState(int32_t state) override { InternalSetReadyState(state); }
    // ViewEngineOwner
    win::LRESULT sendToOwner(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) override;

    bool canLoad() const { return GetHwnd() != nullptr && AmbientUserMode(); }
    // Loads FileName now: the clear, then a path, a file URL or a download.
    void loadFileName();
    // Stops a download (ready state 2, its cache gone), empties the
    // player's file name and frees the kept block.
    void clear();
    // Loads the local file or the block; 0 or the error code.  The medium
    // is the new one only on success.
    int32_t load(const std::string *path, HGLOBAL block, uint32_t blockSize);
    int32_t loadImage(const std::string *path, HGLOBAL block);
    // Around the engine's taking a picture: the state a new picture starts
    // from, and the ranges, style and layout it ends with.
    void prepareImage();
    void finishImage();
    bool showDecodedPicture(HGLOBAL dib, int32_t format);
    int32_t loadSoundOrMovie(const std::string *path, HGLOBAL block, uint32_t blockSize);
    // After a failed load: the medium removed, the code kept and reported.
    void failLoad(int32_t code, Report report);
    void removeMedium();
    bool ensureEngine();
    bool ensurePlayer();
    void startImageTimer();
    void stopImageTimer();
    void applyViewStyleToEngine();
    void setScrollRanges();
    void relayoutImage();
    win::RECT clientRect() const;
    // In the auto size style, the control takes the size of its content.
    void autoSize();
    void onDownloadFinished(win::WPARAM error, win::LPARAM success);
    bool transport(Transport what);
    void onSize(int32_t width, int32_t height);
    void paint(gdi::HDC dc, const win::RECT &bounds);
    void freeKeptBlock();
    // The sound follows the player's notification `code`.
    void followSound(int32_t code);
    void stopSound();

    std::unique_ptr<view::ViewEngine> engine_;
    std::unique_ptr<movie::CZPLMAVPlay> player_;
    std::unique_ptr<controls::CZPLCCachedDataPath> dataPath_;
    std::unique_ptr<SoundOutput> sound_;  // null: silent

    // Properties.
    bool autoPlay_ = false;
    bool controlBar_ = true;
    bool statusBar_ = false;
    int16_t effect_ = 0;
    int32_t playCount_ = 1;
    bool scrollBar_ = true;
    bool trackBar_ = true;
    int16_t viewStyle_ = zplViewNormal;
    std::string fileName_;

    // State.
    int16_t mediaType_ = zplUnknown;
    int16_t mediaFormat_ = zplUnknown;
    Origin origin_ = kNoOrigin;
    std::string localPath_;        // the file the medium came from
    HGLOBAL keptBlock_ = nullptr;  // the block of a multi-page image
    uint32_t keptSize_ = 0;
    int32_t lastError_ = 0;
    bool imageTimer_ = false;
    int service_ = net::kServiceNone;
    bool loadPending_ = false;     // FileName waits for user mode and a window
    bool downloading_ = false;     // the name's download runs, its end not yet handled
    bool savedSizeValid_ = false;  // the size before the auto size style
    int32_t savedWidth_ = 0, savedHeight_ = 0;
    int32_t clientWidth_ = 0, clientHeight_ = 0;
    win::UINT stopBindMessage_ = 0;
    win::UINT playNotifyMessage_ = 0;
    int aboutBoxes_ = 0;
};

}  // namespace orvo::show
