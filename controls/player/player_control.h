// The movie/sound play control (ORVOPLAYER, ProgID "ORVOPLAYER.MSPlayCtrl.1"):
// one CZPLMAVPlay player window inside the control's window, its settings
// as persistent properties, its operations as methods and its
// notifications as the Notify event.
//
// - The control keeps its own copy of every setting; a set goes to the
//   player first and is kept only when the player takes it (else 380).
//   When the control's window is made, the player window is created over
//   its client area and handed the settings in a fixed order, FileName
//   last.  In design mode no medium is ever opened.
// - Internet names download asynchronously through the cached data path;
//   the player gets the cache file when the download ends.  A new FileName
//   during a download aborts it (ready state back to 2) and deletes what
//   had arrived.  CanPlay downloads synchronously into a "ZPL" temporary
//   file that it deletes again.
// - The control's last error (GetErrorCode) is set by the methods, by the
//   loads and by the player's error notification; reading a property never
//   changes it.
// - The source rectangle is kept as left, top, right, bottom; the player
//   takes it in the media layer's form (left, top, width, height).
//
// A control belongs to the thread that created it; no call throws past the
// framework's entry points.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "controls/common/cached_data_path.h"
#include "libs/movie/mav_play.h"
#include "platform/ole/control.h"
#include "platform/ole/property_pages.h"

namespace orvo::player {

inline constexpr const char *kPlayerProgId = "ORVOPLAYER.MSPlayCtrl.1";
inline constexpr const char *kPlayerModule = "ORVOPLAYER";

// Registers the control class (module "ORVOPLAYER", class "MSPlay", its
// three property pages) and the movie library's window classes.  True when
// the class is registered afterwards; safe to call again.
bool RegisterMSPlayClass();

std::span<const ole::PropertyPageInfo> MSPlayPropertyPages();

// The control's own error texts, 1000 to 1003; null for other numbers.
const char *controlErrorText(int32_t number);

// What a failed load raises or fires: the SCODE and its description.
struct LoadError {
    uint32_t scode;
    std::string description;
};
// A player error of a FileName set (thrown).
LoadError fileNameError(int32_t playerError);
// A player error of a downloaded copy (the Error event).
LoadError downloadedFileError(int32_t playerError);
// A failed download (the Error event).
LoadError downloadError(int32_t downloadError);

class CZPLMMSPLAYCtrl final : public ole::ControlBase, private controls::DataPathOwner {
public:
    // DISPIDs of _DMSPlay.
    enum : ole::DISPID {
        dispidFileName = 1, dispidUnit, dispidTo, dispidFrom, dispidControlBar, dispidPlayCount, dispidViewStyle,
        dispidStatusBar, dispidMovieHeight, dispidMovieWidth, dispidMediaFormat, dispidLength, dispidChannels,
        dispidSamplesPerSecond, dispidSpeed, dispidTrackBar, dispidControlBarStyle, dispidBitsPerPel,
        dispidAutoPlay, dispidBitsPerSample, dispidPlay, dispidStop, dispidPause, dispidCanPlay,
        dispidGetCurrentPos, dispidSeek, dispidForward, dispidReverse, dispidSetSourceRect, dispidGetErrorCode,
        dispidGetSourceRect, dispidSetMemHandle,
    };
    enum : ole::DISPID { eventidNotify = 1 };
    // The child identifier of the player window.
    static constexpr int32_t kPlayerWindowId = 1;

    CZPLMMSPLAYCtrl();
    ~CZPLMMSPLAYCtrl() override;

    const ole::DispatchTable &GetDispatchTable() const override;
    void Refresh() override;
    void AboutBox() override { ++aboutBoxes_; }
    int aboutBoxCount() const { return aboutBoxes_; }
    movie::CZPLMAVPlay &player() { return player_; }

    // --- properties ---------------------------------------------------------
    std::string GetFileName() const { return fileName_; }
    void SetFileName(const std::string &name);
    int32_t GetUnit() const { return unit_; }
    void SetUnit(int32_t unit);
    int32_t GetTo() const { return to_; }
    void SetTo(int32_t to);
    int32_t GetFrom() const { return from_; }
    void SetFrom(int32_t from);
    bool GetControlBar() const { return controlBar_; }
    void SetControlBar(bool on);
    int16_t GetPlayCount() const { return playCount_; }
    void SetPlayCount(int16_t count);
    int32_t GetViewStyle() const { return viewStyle_; }
    void SetViewStyle(int32_t style);
    bool GetStatusBar() const { return statusBar_; }
    void SetStatusBar(bool on);
    double GetSpeed() const { return speed_; }
    void SetSpeed(double speed);
    bool GetTrackBar() const { return trackBar_; }
    void SetTrackBar(bool on);
    int32_t GetControlBarStyle() const { return controlBarStyle_; }
    void SetControlBarStyle(int32_t style);
    bool GetAutoPlay() const { return autoPlay_; }
    void SetAutoPlay(bool on);
    // Read only: the open medium's values (without one -1, or 0 for the
    // sizes and the length).
    int16_t GetMovieHeight();
    int16_t GetMovieWidth();
    int32_t GetMediaFormat();
    int32_t GetLength();
    int32_t GetChannels();
    int32_t GetSamplesPerSecond();
    int16_t GetBitsPerPel();
    int32_t GetBitsPerSample();

    // --- methods ---------------------------------------------------------------
    bool Play();
    bool Stop();
    bool Pause();
    bool CanPlay(const std::string &name);
    int32_t GetCurrentPos();
    bool Seek(int32_t to);
    bool Forward(int32_t amount);
    bool Reverse(int32_t amount);
    bool SetSourceRect(int32_t left, int32_t top, int32_t width, int32_t height);
    bool GetSourceRect(ole::Variant *left, ole::Variant *top, ole::Variant *width, ole::Variant *height);
    bool SetMemHandle(int64_t memHandle, int32_t memSize);
    int16_t GetErrorCode() const { return static_cast<int16_t>(lastError_); }

protected:
    void DoPropExchange(ole::PropExchange &px) override;
    win::LRESULT WindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) override;
    void OnBackColorChanged() override;
    void OnBorderStyleChanged() override;
    void OnAppearanceChanged() override;
    void OnAmbientPropertyChange(ole::DISPID dispid) override;

private:
    // DataPathOwner
    win::HWND ownerWindow() const override { return GetHwnd(); }
    bool activeWindowless() const override { return IsWindowless(); }
    win::LRESULT onWindowlessMessage(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) override;
    void setReadyState(int32_t state) override { InternalSetReadyState(state); }

    // Ends a set: the player's answer kept, or 380 raised.
    void settled(bool taken);
    // The player's error becomes the control's; returns `result`.
    bool keep(bool result) {
        lastError_ = player_.GetError();
        return result;
    }
    bool playerWindow() const { return player_.GetSafeHwnd() != nullptr; }
    void createPlayer();
    // Step 7 of a FileName set: the local `path` to the player.  Without a
    // player window the name is only kept for its creation.
    bool openLocal(const std::string &path);
    void onDownloadFinished(win::WPARAM error, win::LPARAM success);
    void abortDownload();
    // The source rectangle of the open movie (0, 0, width, height).
    void cacheMovieRect();
    // The frame drawn around the player: the 3-D edge and the border.
    int32_t frameWidth() const;
    int32_t frameHeight() const;
    // Autosize: the control takes the player window's size and the frame.
    void fitToPlayer();
    void placePlayer();
    // Downloads `url` into a new "ZPL" temporary file; 0 or the error code.
    int32_t downloadNow(const std::string &url, std::string &path);

    movie::CZPLMAVPlay player_;
    std::string fileName_;
    int32_t unit_ = 0, to_ = 0, from_ = 0;
    bool controlBar_ = true, statusBar_ = true, trackBar_ = true, autoPlay_ = false;
    int16_t playCount_ = 1;
    int32_t viewStyle_ = 0, controlBarStyle_ = 0;
    double speed_ = 1.0;
    int32_t lastError_ = 0;
    std::optional<win::RECT> sourceRect_;  // left, top, right, bottom
    win::DWORD notifyId_ = 0;             // the clock when the window was made
    win::UINT notifyMessage_ = 0;
    win::UINT stopBindMessage_ = 0;
    std::unique_ptr<controls::CZPLCCachedDataPath> dataPath_;
    int aboutBoxes_ = 0;
};

}  // namespace orvo::player
