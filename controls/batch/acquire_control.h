// The image auto acquire control (ORVOBATCH, ProgID
// "ORVOBATCH.ImgAcqCtrl.1"): one call of AcquireImages takes a series of
// images from a TWAIN source (ORVOSCAN) or a Photo CD (ORVODISC), turns
// each as asked, reports it with AcquireNotify, converts it to the chosen
// colour and size and saves it under a generated name, reporting the file
// with FileSaveNotify.  It shows no picture: on a form it is a small raised
// box with its icon in the middle.
//
// The acquisition libraries run their own loops inside AcquireImages, so
// the events arrive during that call.  They reach this control through the
// process-wide registry (control_registry.h): each library is given the
// control's key as user data and a static notification function.
//
// Methods return TRUE or FALSE and keep the first error of the call for
// GetErrorCode; property sets outside their accepted values raise 380 and
// leave the property unchanged.  One thread, the host's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "controls/batch/image_saver.h"
#include "platform/gdi/gdi.h"
#include "platform/ole/control.h"
#include "platform/ole/property_pages.h"

namespace orvo::scan {
class CZPLITwainCtrl;
struct AcquireNotify;
}  // namespace orvo::scan
namespace orvo::disc {
class CZPLIPcdCtrl;
struct AcquireNotifyRecord;
}  // namespace orvo::disc

namespace orvo::batch {

inline constexpr const char *kImageAcquireProgId = "ORVOBATCH.ImgAcqCtrl.1";
inline constexpr const char *kImageAcquireModule = "ORVOBATCH";

// Registers the control class (module "ORVOBATCH", class "ImageAcquire",
// its four property pages); true when registered afterwards.
bool RegisterImageAcquireClass();

// The four property pages, as data.
std::span<const ole::PropertyPageInfo> ImageAcquirePropertyPages();

// The calendar the generated names read (seconds since 1970, UTC; local
// time by the process's TZ).  Null: the system's.  For tests.
void SetNameCalendar(std::function<int64_t()> epochSeconds);

// The persisted names, in the order they are exchanged.
std::span<const char *const> ImageAcquirePersistedNames();

class CZPLBImgAcquireCtrl final : public ole::ControlBase {
public:
    enum : ole::DISPID {
        dispidAspectRatio = 1, dispidFillingColor, dispidSaveDataPath, dispidShowUI, dispidTwainAutoFeeder,
        dispidTwainSourceName, dispidPcdPath, dispidFileNameFormat, dispidAutoSave, dispidColorDepth,
        dispidCompression, dispidImageHeight, dispidImageWidth, dispidInputSource, dispidMediaFormat, dispidQuality,
        dispidRotation, dispidInterlacedImage, dispidPcdDataSize, dispidSrcRectUnit, dispidSrcLeft, dispidSrcTop,
        dispidSrcWidth, dispidSrcHeight, dispidTwainPaperSize, dispidInitialNumber, dispidAcquireCount,
        dispidAcquireStartNo, dispidAcquiredCount, dispidTwainResolution, dispidSelectTwainSource, dispidCancel,
        dispidAcquireImages, dispidGetErrorCode, dispidGetMemHandle,
    };
    enum : ole::DISPID { eventidAcquireNotify = 1, eventidFileSaveNotify = 2 };
    // Run states.
    enum RunState : int16_t { kIdle = 0, kSelecting = 1, kAcquiring = 2, kCancelled = 3 };

    CZPLBImgAcquireCtrl();
    ~CZPLBImgAcquireCtrl() override;

    const ole::DispatchTable &GetDispatchTable() const override;
    void AboutBox() override { ++aboutBoxes_; }
    int aboutBoxCount() const { return aboutBoxes_; }

    // The raised box with the icon, into `dc` within `bounds`.
    void OnDraw(gdi::HDC dc, const win::RECT &bounds);

    // --- methods --------------------------------------------------------------
    bool SelectTwainSource();
    void Cancel();
    bool AcquireImages();
    int16_t GetErrorCode() const { return static_cast<int16_t>(lastError_); }
    bool GetMemHandle(ole::Variant *memHandle, ole::Variant *memSize);

    // The browse button beside SaveDataPath (dispidSaveDataPath) or PcdPath
    // (dispidPcdPath) on the property pages: the platform's folder browser,
    // owned by `owner`, opens on the field's folder; a chosen folder is put
    // into the property.  False when cancelled or for another property.
    bool BrowseForPageFolder(ole::DISPID property, win::HWND owner);

    int16_t runState() const { return runState_; }
    uint16_t registryKey() const { return key_; }

    // The notifications of the libraries, found by key.
    static void OnTwainNotify(unsigned int key, scan::AcquireNotify *record);
    static void OnPcdNotify(uint32_t key, disc::AcquireNotifyRecord *record);

protected:
    void DoPropExchange(ole::PropExchange &px) override;
    win::LRESULT WindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) override;

private:
    friend struct AcquireProperties;
    void invalid() const;
    void setError(int32_t code) {
        if (lastError_ == 0) lastError_ = code;
    }
    win::HWND acquisitionWindow();
    bool openDevice();
    bool acquireTwain(win::HWND window);
    bool acquirePcd();
    void handleNotification(int16_t kind, HGLOBAL image, int16_t color);
    bool processImage(HGLOBAL image, int16_t color);
    void fireAcquireNotify(int32_t number, int16_t status);
    void fireFileSaveNotify(int32_t number, const std::string &name, bool success);

    // Properties.
    bool aspectRatio_ = true;
    ole::OLE_COLOR fillingColor_ = 0xFFFFFF;
    std::string saveDataPath_;
    bool showUI_ = false;
    bool twainAutoFeeder_ = false;
    std::string twainSourceName_;
    std::string pcdPath_;
    std::string fileNameFormat_;
    bool autoSave_ = true;
    int16_t colorDepth_ = 0;
    int16_t compression_ = 1;
    int32_t imageHeight_ = 0;
    int32_t imageWidth_ = 0;
    int16_t inputSource_ = 2;
    int16_t mediaFormat_ = 101;
    int16_t quality_ = 2;
    int16_t rotation_ = 0;
    int16_t interlacedImage_ = 1;
    int16_t pcdDataSize_ = 4;
    int16_t srcRectUnit_ = 3;
    float srcLeft_ = 0, srcTop_ = 0, srcWidth_ = 0, srcHeight_ = 0;
    int16_t twainPaperSize_ = 0;
    int32_t initialNumber_ = 1;
    int32_t acquireCount_ = 0;
    int32_t acquireStartNo_ = 0;
    int32_t acquiredCount_ = 0;
    int16_t twainResolution_ = 0;

    // Run state.
    int16_t runState_ = kIdle;
    int32_t lastError_ = 0;
    std::string saveFolder_;
    SaveSettings settings_;
    bool imageFailed_ = false;
    HGLOBAL reportedImage_ = nullptr;  // valid only inside AcquireNotify
    int16_t reportedColor_ = -1;
    std::unique_ptr<scan::CZPLITwainCtrl> twain_;
    std::unique_ptr<disc::CZPLIPcdCtrl> pcd_;
    win::HWND dummyWindow_ = nullptr;
    uint16_t key_ = 0;
    int aboutBoxes_ = 0;
};

}  // namespace orvo::batch
