// ORVOSCAN: scanner and camera acquisition through the TWAIN data source
// manager "TWAIN_32.DLL" (TWAIN 1.6 protocol), as one class,
// `CZPLITwainCtrl`.
//
// The manager is loaded by name through the platform's loader and reached
// only through its `DSM_Entry`; this class fixes which triplets are sent,
// in which order, and what is done with their results.  Every image
// arrives by buffered memory transfer and is handed to the client as a
// packed DIB (bottom-up rows, BGR order) in a movable global block, inside
// an `AcquireNotify` record, to a notification function or by sending the
// registered message "WM_ZPLI_ACQNOTIFY" to a window; the block is freed
// as soon as the notification returns, so the receiver copies what it
// keeps.
//
// Methods return 1 (success) or 0 (failure; transfer steps also -1) and
// keep the error code (the controls' ErrorConstants) for GetLastErr:
//   1001 missing window          1002 unknown paper code
//   1100 GetDSname before any enumeration
//   1110 cancelled by the user, or no image
//   1111 fewer images than requested, or a transfer failure
//   8000 device error   8001 device not found   8010 another acquisition runs
//   9000 out of memory  9911 "TWAIN_32.DLL" or "DSM_Entry" missing
//
// Linux specifics, each because of the platform layer:
//   - the class is a static library linked into the program: the window
//     layer is a static library of each program, and the class works on
//     the program's own windows and queue;
//   - the manager gets the program's window functions through the module's
//     `DSM_AttachWindowing` (platform/twain/twain_module.h) when loaded;
//   - the notification function is given to SetCallback as a pointer-sized
//     value, and the record's image handle is pointer-sized: global memory
//     handles here are 64-bit values.
//
// Threads: every method is called on the client's user-interface thread,
// which owns the windows given to it.  The process-wide mark that refuses a
// second dialog acquisition (8010) is the one shared state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/twain/twain.h"
#include "platform/win/win.h"

namespace orvo::platform {
struct Module;
}

namespace orvo::scan {

using win::HWND;
using win::RECT;

// The notification record, passed by address.
struct AcquireNotify {
    HGLOBAL hImage;     // kind 1: the packed DIB; freed when the notification returns
    int16_t kind;       // kAcquireImage, kAcquireError, kAcquireCancelled
    int16_t colorCode;  // 1 bilevel, 4 16 colours, 8 256 colours, 9 grey, 12 RGB; -1 without image
};
enum : int16_t { kAcquireImage = 1, kAcquireError = 2, kAcquireCancelled = 3 };

// The notification function: user data and the record's address.
using AcquireNotifyProc = void (*)(unsigned int userData, AcquireNotify *record);

// SetCallback kinds.
enum : int16_t { kCallbackWindow = 1, kCallbackFunction = 2 };

// The registered message the notification window receives (wParam = user
// data, lParam = the record's address).
inline constexpr const char *kAcquireNotifyMessage = "WM_ZPLI_ACQNOTIFY";

// Rows as they arrive, for a program that writes each page while it is
// scanned (Orvo's own addition; a class without a sink is as described
// above).  A sink that takes a page gets its rows top-down in the source's
// own order (RGB for colour), and the page's notification of kind 1 then
// carries a DIB of the header and colour table only (biSizeImage 0): the
// pixels went to the sink.  A page whose transfer fails or is cancelled
// ends with its notification of kind 2 or 3 as always, so the sink drops
// what it took.
class StripSink {
public:
    virtual ~StripSink() = default;
    // A page begins; `table` holds its `colors` colour entries (blue, green,
    // red, 0).  False: the page comes as a whole DIB instead.
    virtual bool beginPage(const TW_IMAGEINFO &info, const uint8_t *table, uint32_t colors) = 0;
    // `count` rows, each `bytesPerRow` bytes apart, the first at `rows`.
    virtual void takeRows(const uint8_t *rows, uint32_t count, uint32_t bytesPerRow) = 0;
};

class CZPLITwainCtrl {
public:
    CZPLITwainCtrl();
    virtual ~CZPLITwainCtrl();
    CZPLITwainCtrl(const CZPLITwainCtrl &) = delete;
    CZPLITwainCtrl &operator=(const CZPLITwainCtrl &) = delete;

    int OpenDSM(HWND parent);
    int CloseDSM();
    int SelectSource(std::string &name);
    int SelectSource();
    int GetDSnum();
    int GetDSname(int index, std::string &name);
    int SetDSname(const std::string &name);
    int SetDSname(const char *name);
    // With the source's own dialog.
    int AcquireImage(HWND parent, HWND owner, int disableWindows, int count, int stopAtCount);
    // Without dialog where the source allows it; the area in `unit` (1
    // points, 2 inches, 3 centimetres), four -1 for the source's layout, 0
    // for right or bottom for the physical size.
    int AcquireImage(int count, HWND parent, HWND owner, int disableWindows, int unit, float left, float top,
                     float right, float bottom, int useFeeder, int resolution, int dataType);
    int AcquireImage(int count, HWND parent, HWND owner, int disableWindows, int paper, int useFeeder,
                     int resolution, int dataType);
    int AcquireImage(int count, HWND parent, HWND owner, int disableWindows, const RECT &area, int useFeeder,
                     int resolution, int dataType);
    int SetCallback(unsigned int userData, int16_t kind, intptr_t value);
    // The sink pages may stream to (null: none).
    void SetStripSink(StripSink *sink) { stripSink_ = sink; }
    void CancelAcquire();
    short GetLastErr() const { return lastError_; }
    // The TWAIN condition code of the last status query.  After an
    // acquisition whose transfer failed it is the source's cause:
    // TWCC_PAPERJAM, TWCC_PAPERDOUBLEFEED, TWCC_INTERLOCK (a cover open),
    // TWCC_NOMEDIA (no paper), TWCC_OPERATIONERROR, ...
    int GetConditionCode() const { return conditionCode_; }

    // The paper table: the area in points of `paper`; false for code 2 and
    // unknown codes.
    static bool GetInputSize(int paper, float &left, float &top, float &right, float &bottom);

    static TW_FIX32 floatToFIX32(float value);
    static float FIX32Tofloat(TW_FIX32 value);
    static TW_FIX32 ConvertToInch(int unit, TW_FIX32 value);
    static TW_FIX32 ConvertToInchEx(int unit, TW_FIX32 value);
    static TW_FIX32 ConvertToPixel(int unit, TW_FIX32 value);
    // Reverses the row order of a packed DIB in place (`rowBytes`, or
    // computed from `width` and the bit count when 0) and with mode 2 swaps
    // the first and third byte of every pixel.  0 for a bad block.
    static int FlipDIB(HGLOBAL dib, int mode, int rowBytes, int width);

protected:
    int OpenDS(const char *name);
    int CloseDS();
    int GetStatus();
    int GetDSinfo();
    int SetCapability(TW_UINT16 cap, TW_UINT32 value, TW_UINT16 itemType);
    int GetCapability(TW_UINT16 cap, TW_UINT32 &value, TW_UINT16 &itemType);
    int GetCurCapability(TW_UINT16 cap, TW_UINT32 &value, TW_UINT16 &itemType);
    int SetUnit(int unit);
    int SetLayout(TW_FIX32 left, TW_FIX32 top, TW_FIX32 right, TW_FIX32 bottom);
    int GetLayout(TW_FRAME &frame);
    int SetInputRect(TW_FIX32 left, TW_FIX32 top, TW_FIX32 right, TW_FIX32 bottom);
    int SetDefaultRect();
    int GetMaxSize(TW_FIX32 &width, TW_FIX32 &height);
    int SetResolution(int x, int y);
    float GetResolution(float value, TW_UINT16 cap);
    int SetDataType(int dataType);
    int FeederEnabled(int value);
    int FeederLoaded();
    int AutoFeed(int value);
    int UseFeeder(int value);
    int Indicator(int value);
    int EnableDS(int &showUI);
    int DisableDS();
    int GetBufferImage();
    int GetImage();
    int AcquireUI(int stopAtCount);
    int AcquireNoUI();
    void ConvertErr();

private:
    bool moduleLoaded() const { return entry_ != nullptr; }
    TW_UINT16 call(TW_IDENTITY *destination, TW_UINT32 group, TW_UINT16 argument, TW_UINT16 message,
                   TW_MEMREF data);
    int queryCapability(TW_UINT16 message, TW_UINT16 cap, TW_UINT32 &value, TW_UINT16 &itemType);
    // The start of an acquisition: the state cleared, the source opened,
    // `count` images asked for (0 for any number).  0 when it fails.
    int openForAcquisition(HWND parent, int count);
    // After a failed call: the error from the source's condition code; 0.
    int failed();
    // Drops the images the source still holds.
    void resetPending();
    // A transfer that failed: reports it, sets the error, drops the pending
    // images; -1.
    int transferFailed();
    void notify(int16_t kind, HGLOBAL image, int16_t colorCode);
    int endTransfer(bool imageCancelled);
    void restoreWindows(HWND owner, HWND parent);

protected:
    // The state of the class (the data model), for the protected steps of
    // subclasses as for the class itself.
    short lastError_ = 0;
    std::unique_ptr<std::vector<std::string>> sources_;
    platform::Module *module_ = nullptr;
    DSMENTRYPROC entry_ = nullptr;
    int conditionCode_ = 0;
    TW_IDENTITY application_{};
    TW_IDENTITY source_{};
    TW_USERINTERFACE userInterface_{};
    HWND managerParent_ = nullptr;
    HWND sourceParent_ = nullptr;
    AcquireNotifyProc notifyFunction_ = nullptr;
    HWND notifyWindow_ = nullptr;
    unsigned int userData_ = 0;
    unsigned int notifyMessage_ = 0;
    int limit_ = 0;
    int transferred_ = 0;
    bool cancel_ = false;
    std::string sourceName_;
    bool managerOpen_ = false;
    bool sourceOpen_ = false;
    bool sourceEnabled_ = false;
    StripSink *stripSink_ = nullptr;
};

// The library's link into the program's module chain: ORVOSCAN's name and
// its resources (none besides the class).
struct ExtensionModuleLink {
    const char *moduleName;
    ExtensionModuleLink *next;
};
// Creates the link once and puts it at the head of the program's chain;
// returns it.
ExtensionModuleLink *InitOrvoScan();
// The chain's head (null before any library joined).
ExtensionModuleLink *extensionModuleChain();

}  // namespace orvo::scan
