// The device objects of the player: one open media device each, driven
// through the media command interface (platform/mci).  CZPLMMciCtrl holds
// what every device shares - opening by element with the device type from
// the system profile, the command calls, the mapping of command results to
// the library's error codes; the classes per media kind add what differs:
// the profile key and default type, speed, audio properties, capture.
//
// Every operation returns an error code (0 for success) and keeps it as
// the device's last error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "orvo/globalmem.h"
#include "platform/gdi/gdi.h"
#include "platform/mci/mci.h"
#include "platform/win/win.h"

namespace orvo::movie {

using win::HWND;
using win::RECT;

// Operating system kinds of OSCheck.
enum OsKind : int { kOsOther = 0, kOsWin32s = 1, kOsNT3 = 2, kOsNT4 = 3, kOsWin95 = 4 };
int OSCheck();

// A command result as the library's error code.
int32_t mapMciError(mci::MCIERROR result);

class CZPLMMciCtrl {
public:
    CZPLMMciCtrl(int32_t format, int osKind) : format_(format), osKind_(osKind) {}
    virtual ~CZPLMMciCtrl();
    CZPLMMciCtrl(const CZPLMMciCtrl &) = delete;
    CZPLMMciCtrl &operator=(const CZPLMMciCtrl &) = delete;

    // Opens `path`; notifications will go to `callback`.
    int32_t Open(const std::string &path, HWND callback);
    int32_t Close();
    bool IsOpen() const { return device_ != 0; }
    // Opens, asks whether the device can play, closes: 8000 when it cannot.
    int32_t CanPlay(const std::string &path);

    // Plays with notification to the callback window; with a range, from
    // `from` to `to` (the device's time format).  `reverse` plays backwards
    // to 0.
    int32_t Play(bool range, uint32_t from, uint32_t to, bool reverse = false);
    int32_t Stop();
    int32_t Pause();
    int32_t Seek(uint32_t position);
    int32_t Cue();
    // 0 milliseconds, 1 frames.
    int32_t SetTimeFormat(int unit);
    virtual int32_t SetSpeed(double speed);

    int32_t GetLength(uint32_t &length);
    int32_t GetPosition(uint32_t &position);
    virtual int32_t GetChannels(int32_t &value) { return fail(2000); }
    virtual int32_t GetSamplesPerSecond(int32_t &value) { return fail(2000); }
    virtual int32_t GetBitsPerSample(int32_t &value) { return fail(2000); }
    int32_t GetBitsPerPel(int32_t &value);

    // The movie's source rectangle (left, top, width, height).
    virtual int32_t GetSourceRect(RECT &rect);
    virtual int32_t PutSource(const RECT &rect);
    int32_t PutDestination(const RECT &rect);
    int32_t SetVideoWindow(HWND window);
    // Draws the current frame into `dc`.
    int32_t Update(gdi::HDC dc);
    int32_t Realize(bool background);
    // The current frame as a packed DIB; null (and an error, or 0 where the
    // device does not capture) otherwise.
    virtual HGLOBAL Capture(int32_t parameter) { lastError_ = 0; return nullptr; }

    int32_t format() const { return format_; }
    bool isMovie() const { return format_ >= 300; }
    // An overlay board (no notifications; its rectangle kept here).
    bool isOverlay() const { return overlay_; }
    // The step the device reports when opened: frames per second x 1000
    // for a movie, 0 for a sound.
    uint32_t reportedStep() const { return reportedStep_; }
    int32_t lastError() const { return lastError_; }
    mci::MCIDEVICEID device() const { return device_; }
    const std::string &path() const { return path_; }

protected:
    // The profile key under "mci extensions" and the type when it is
    // missing (null: no default).  Returns 8001 for an unusable type.
    virtual int32_t deviceType(std::string &type);
    virtual const char *profileKey() const = 0;
    virtual const char *defaultType() const = 0;
    int32_t fail(int32_t error) {
        lastError_ = error;
        return error;
    }
    int32_t command(mci::UINT message, mci::DWORD_PTR flags, void *parms);
    int32_t statusItem(mci::DWORD item, mci::DWORD_PTR &value);
    // statusItem with the answer narrowed to the caller's integer type.
    template <class Integer>
    int32_t statusItemAs(mci::DWORD item, Integer &value) {
        mci::DWORD_PTR answer = 0;
        int32_t error = statusItem(item, answer);
        value = static_cast<Integer>(answer);
        return error;
    }

    int32_t format_;
    int osKind_;
    mci::MCIDEVICEID device_ = 0;
    HWND callback_ = nullptr;
    HWND videoWindow_ = nullptr;
    bool overlay_ = false;
    RECT movieRect_;
    uint32_t reportedStep_ = 0;
    int32_t lastError_ = 0;
    std::string path_;
};

class CZPLMAVI final : public CZPLMMciCtrl {
public:
    explicit CZPLMAVI(int osKind) : CZPLMMciCtrl(301, osKind) {}
    int32_t GetChannels(int32_t &value) override;
    int32_t GetSamplesPerSecond(int32_t &value) override;
    int32_t GetBitsPerSample(int32_t &value) override;
    int32_t GetSourceRect(RECT &rect) override;
    int32_t PutSource(const RECT &rect) override;

private:
    // "Zoomby2" in the profile's "mciavi" section: the driver shows movies
    // at twice their size, and source rectangles are reported at that size
    // (and taken back at it).
    bool zoomedByTwo() const;
    const char *profileKey() const override { return "avi"; }
    const char *defaultType() const override { return "AVIVideo"; }
    int32_t audioFormatField(int field, int32_t &value);
};

class CZPLMMPEG final : public CZPLMMciCtrl {
public:
    explicit CZPLMMPEG(int osKind) : CZPLMMciCtrl(302, osKind) {}
    HGLOBAL Capture(int32_t parameter) override;

private:
    int32_t deviceType(std::string &type) override;
    const char *profileKey() const override { return "mpg"; }
    const char *defaultType() const override { return nullptr; }
};

class CZPLMQTW final : public CZPLMMciCtrl {
public:
    explicit CZPLMQTW(int osKind) : CZPLMMciCtrl(303, osKind) {}

private:
    const char *profileKey() const override { return "mov"; }
    const char *defaultType() const override { return "QTWVideo"; }
};

// WAVE (201) and MIDI (202).
class CZPLMSnd final : public CZPLMMciCtrl {
public:
    CZPLMSnd(int32_t format, int osKind) : CZPLMMciCtrl(format, osKind) {}
    int32_t SetSpeed(double) override { return lastError_ = 0; }
    int32_t GetChannels(int32_t &value) override;
    int32_t GetSamplesPerSecond(int32_t &value) override;
    int32_t GetBitsPerSample(int32_t &value) override;

private:
    const char *profileKey() const override { return format_ == 202 ? "mid" : "wav"; }
    const char *defaultType() const override { return format_ == 202 ? "Sequencer" : "waveaudio"; }
    int32_t waveItem(mci::DWORD item, int32_t &value);
};

// The device object for a media format; null for another format.
std::unique_ptr<CZPLMMciCtrl> createDevice(int32_t format, int osKind);

}  // namespace orvo::movie
