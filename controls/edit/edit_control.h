// The image edit control (ORVOEDIT, ProgID "ORVOEDIT.ImgEdit.1"): one
// working image acquired from a file, a URL, a host's memory block, a TWAIN
// source or a Photo CD, changed by the editing methods through ORVOCORE
// (bound at run time by name), undone one level or reset to the image as
// acquired, and saved to a file or a new memory block.
//
// Image ownership: the control owns four DIB blocks -- the working image,
// the undo image (the working image before the last edit), the reset image
// (a copy of the image as acquired) and the display image (the working
// image reduced for a 4- or 8-bit screen) -- and frees each when it is
// replaced.  A block from GetMemHandle is the host's; SetMemHandle only
// reads the host's block.  A failed load or edit leaves all four, and the
// stored size and colour, as they were.
//
// Methods never throw: they clear the last error, return false with a code
// of the controls' ErrorConstants kept for GetErrorCode.  Property setters
// refuse values outside their range with 380 and keep the old value.
//
// A control belongs to the thread that created it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "controls/edit/core_binding.h"
#include "controls/edit/rubber_band.h"
#include "platform/gdi/gdi.h"
#include "platform/ole/control.h"
#include "platform/ole/property_pages.h"

namespace orvo::scan {
class CZPLITwainCtrl;
}
namespace orvo::disc {
class CZPLIPcdCtrl;
}

namespace orvo::edit {

inline constexpr const char *kImageEditProgId = "ORVOEDIT.ImgEdit.1";
inline constexpr const char *kImageEditModule = "ORVOEDIT";

// Registers the control class under its ProgID; true when it is registered
// afterwards (a second call does nothing).  Safe from any thread.
bool RegisterImageEditClass();
// The five property pages, as data.
std::span<const ole::PropertyPageInfo> ImageEditPropertyPages();

class EditView;

class CZPLIImgEditCtrl final : public ole::ControlBase {
public:
    // DISPIDs of _DImageEdit.
    enum : ole::DISPID {
        dispidShowUI = 1, dispidTwainAutoFeeder, dispidTwainSelectSourceName, dispidPcdPath, dispidFillingColor,
        dispidAspectRatio, dispidInputFileName, dispidAutoColorDecrease, dispidImageTotalPage,
        dispidTwainSourceCount, dispidPcdImageCount, dispidPcdColorDepthCount, dispidPcdDataSizeCount,
        dispidHorzPos, dispidImageSelectPage, dispidInputSrcHeight, dispidInputSrcLeft, dispidInputSrcTop,
        dispidInputSrcUnit, dispidInputSrcWidth, dispidInterpolation, dispidMorphology, dispidPcdSelectColorDepth,
        dispidPcdSelectDataSize, dispidPcdSelectImageNo, dispidSaveCompression, dispidSaveInterlacedImage,
        dispidSaveMediaFormat, dispidSaveQuality, dispidThreshold, dispidTwainColorDepth, dispidTwainPaperSize,
        dispidTwainResolution, dispidZoom, dispidVertPos, dispidInputSource, dispidImageWidth, dispidImageHeight,
        dispidColorDepth, dispidCompression, dispidMediaFormat, dispidInterlacedImage, dispidColorReduction,
        dispidLoad, dispidSave, dispidDelete, dispidResize, dispidRotateArbitrary, dispidRotate, dispidFlip,
        dispidDistortSkew, dispidDistortPinch, dispidDistortSphere, dispidClipRect, dispidFillRect,
        dispidChangeColorDepth, dispidInvert, dispidAdjustBrightness, dispidAdjustColorBalance, dispidAdjustHue,
        dispidAdjustGamma, dispidSolarize, dispidEqualize, dispidBlur, dispidSharpen, dispidMedian, dispidEmboss,
        dispidSelectTwainSource, dispidUndo, dispidReset, dispidClearRubberBand, dispidSetRubberBand,
        dispidGetErrorCode, dispidBlend, dispidCalculate, dispidFindEdges, dispidEnhanceEdges, dispidSetMemHandle,
        dispidGetMemHandle, dispidTwainSourceName, dispidPcdColorDepth, dispidPcdDataSize,
    };
    enum : ole::DISPID { eventidNotifyDraggedRect = 1, eventidNotifyDraggingRect, eventidNotifyCancelDrag };

    CZPLIImgEditCtrl();
    ~CZPLIImgEditCtrl() override;

    const ole::DispatchTable &GetDispatchTable() const override;
    void Refresh() override;
    void AboutBox() override { ++aboutBoxes_; }
    int aboutBoxCount() const { return aboutBoxes_; }

    // Draws the control (the image at the zoom, the band) into `dc`: the
    // host's drawing of a windowless control.
    void OnDraw(gdi::HDC dc, const win::RECT &bounds);

    // Chooses the page of a multi-page file when ShowUI asks for the page
    // selection window: returns the 1-based page, 0 when cancelled.  The
    // default runs the window; hosts without a screen may replace it.
    using PageChooser = std::function<int(const std::string &title, const std::vector<HGLOBAL> &pages)>;

    // --- properties ------------------------------------------------------------
    bool GetShowUI() const { return showUI_; }
    void SetShowUI(bool v) { showUI_ = v, SetModifiedFlag(); }
    bool GetTwainAutoFeeder() const { return twainAutoFeeder_; }
    void SetTwainAutoFeeder(bool v) { twainAutoFeeder_ = v, SetModifiedFlag(); }
    std::string GetTwainSelectSourceName() const { return twainSourceName_; }
    void SetTwainSelectSourceName(const std::string &v) { twainSourceName_ = v, SetModifiedFlag(); }
    std::string GetPcdPath() const { return pcdPath_; }
    void SetPcdPath(const std::string &v) { pcdPath_ = v, SetModifiedFlag(); }
    uint32_t GetFillingColor() const { return fillingColor_; }
    void SetFillingColor(uint32_t v) { fillingColor_ = v, SetModifiedFlag(); }
    bool GetAspectRatio() const { return aspectRatio_; }
    void SetAspectRatio(bool v) { aspectRatio_ = v, SetModifiedFlag(); }
    std::string GetInputFileName() const { return inputFileName_; }
    void SetInputFileName(const std::string &v) { inputFileName_ = v, SetModifiedFlag(); }
    bool GetAutoColorDecrease() const { return autoColorDecrease_; }
    void SetAutoColorDecrease(bool v);
    int16_t GetImageTotalPage();
    int16_t GetTwainSourceCount();
    int16_t GetPcdImageCount();
    int16_t GetPcdColorDepthCount();
    int16_t GetPcdDataSizeCount();
    std::string GetTwainSourceName(int16_t index);
    int16_t GetPcdColorDepth(int16_t index);
    int16_t GetPcdDataSize(int16_t index);
    int16_t GetShort(ole::DISPID dispid) const;
    void SetShort(ole::DISPID dispid, int16_t value);
    float GetInputSrc(ole::DISPID dispid) const;
    void SetInputSrc(ole::DISPID dispid, float value);
    int32_t GetImageWidth() const { return width_; }
    int32_t GetImageHeight() const { return height_; }
    int16_t GetColorDepth() const { return colour_; }
    int16_t GetCompression() const { return compression_; }
    int16_t GetMediaFormat() const { return mediaFormat_; }
    int16_t GetInterlacedImage() const { return interlace_; }

    // --- methods ----------------------------------------------------------------
    // (The framework's persistence keeps its Load and Save beside these.)
    using ole::ControlBase::Load;
    using ole::ControlBase::Save;
    bool Load();
    bool Save(const std::string &fileName);
    bool Delete();
    bool Undo();
    bool Reset();
    bool SelectTwainSource();
    void ClearRubberBand();
    bool SetRubberBand(int32_t left, int32_t top, int32_t right, int32_t bottom);
    int16_t GetErrorCode() const { return static_cast<int16_t>(lastError_); }
    bool SetMemHandle(int64_t memHandle, int32_t memSize);
    bool GetMemHandle(ole::Variant *memHandle, ole::Variant *memSize);
    // The editing methods (edit_operations.cpp).
    bool Resize(int32_t width, int32_t height);
    bool RotateArbitrary(int16_t angle);
    bool Rotate(int16_t angle);
    bool Flip(int16_t direction);
    bool DistortSkew(int16_t axis, int16_t angle);
    bool DistortPinch(int16_t ratio);
    bool DistortSphere(int16_t direction, int16_t ratio);
    bool ClipRect(int32_t left, int32_t top, int32_t width, int32_t height);
    bool FillRect(int32_t left, int32_t top, int32_t width, int32_t height);
    bool ChangeColorDepth(int16_t colorDepth);
    bool Invert();
    bool AdjustBrightness(int16_t brightness, int16_t contrast);
    bool AdjustColorBalance(int16_t red, int16_t green, int16_t blue);
    bool AdjustHue(int16_t hue, int16_t saturation, int16_t lightness);
    bool AdjustGamma(int16_t gamma);
    bool Solarize();
    bool Equalize();
    bool Blur();
    bool Sharpen();
    bool Median();
    bool Emboss();
    bool FindEdges();
    bool EnhanceEdges();
    bool Blend(int16_t ratio, int32_t dstLeft, int32_t dstTop, int32_t dstWidth, int32_t dstHeight,
               const std::string &srcFileName, int32_t srcLeft, int32_t srcTop);
    bool Calculate(int16_t calcOption, int32_t dstLeft, int32_t dstTop, int32_t dstWidth, int32_t dstHeight,
                   const std::string &srcFileName, int32_t srcLeft, int32_t srcTop);

    // --- for hosts and tests ------------------------------------------------------
    HGLOBAL workingImage() const { return working_; }
    HGLOBAL undoImage() const { return undo_; }
    HGLOBAL resetImage() const { return reset_; }
    HGLOBAL displayImage() const { return display_; }
    const RubberBand &rubberBand() const { return band_; }
    // The band in displayed pixels (image coordinates times the zoom).
    void setPageChooser(PageChooser chooser) { pageChooser_ = std::move(chooser); }
    // The hidden window that receives acquisition notifications while the
    // control has no window of its own; null when none.
    win::HWND callbackWindow() const { return callbackWnd_; }
    EditView *view() const { return view_.get(); }

    // Called by the view: mouse work on the band, in displayed pixels.
    void onBandDragging(const win::RECT &displayed);
    void onBandDragged(const win::RECT &displayed);
    void onBandCancelled();
    // Mouse button messages of the view, passed on as the stock events.
    void forwardMouse(win::UINT message, win::WPARAM wParam, win::LPARAM lParam);
    // The acquisition notification (WM_ZPLI_ACQNOTIFY's lParam record).
    void onAcquireNotify(win::LPARAM record);

protected:
    void DoPropExchange(ole::PropExchange &px) override;
    win::LRESULT WindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) override;
    void OnBackColorChanged() override;

private:
    struct Decoded {
        HGLOBAL dib = nullptr;
        int16_t colour = -1, compression = -1, mediaFormat = -1, interlace = -1;
    };
    struct Source {
        std::string path;               // a local file, or
        const uint8_t *bytes = nullptr;  // a block of `size` bytes
        int32_t size = 0;
        std::string title;              // of the page selection window
    };

    [[noreturn]] void invalidValue() const;
    void dragWithoutView(win::UINT message, win::LPARAM lParam);
    bool fail(int32_t error) {
        lastError_ = error;
        return false;
    }
    bool succeed() {
        lastError_ = 0;
        return true;
    }
    // The binding, loaded on first use; false (error 9910 kept) without it.
    bool core();
    int32_t coreError(int32_t status) const;

    // Loads: `name` a path, a file URL or another URL (downloaded whole
    // first); the image and its facts into `out`, or an error.
    bool loadFromInput();
    int32_t decodeName(const std::string &name, bool allowPageWindow, int16_t selectPage, Decoded &out);
    int32_t downloadUrl(const std::string &url, std::vector<uint8_t> &bytes);
    void takeDecoded(const Decoded &decoded);
    int32_t decode(const Source &source, bool allowPageWindow, int16_t selectPage, Decoded &out);
    int32_t pageCount(const Source &source, int32_t *count);
    int32_t choosePage(const Source &source, int32_t pages, int32_t *page);
    bool loadTwain();
    bool loadPhotoCd();
    bool acquisitionWindow(win::HWND *window);
    void destroyCallbackWindow();

    // The editing methods' shared steps: the working image, the binding;
    // the result (or the mapped status) replacing the working image.
    bool editReady();
    int32_t editMode();
    bool finishEdit(HGLOBAL result, int32_t status, int16_t colour);
    bool blendOrCalculate(bool blend, int32_t value, int32_t dstLeft, int32_t dstTop, int32_t dstWidth,
                          int32_t dstHeight, const std::string &srcFileName, int32_t srcLeft, int32_t srcTop);

    // The image state.
    void makeCurrent(HGLOBAL dib, int16_t colour);
    void replaceAfterEdit(HGLOBAL result, int16_t colour);
    void rebuildDisplay();
    void freeImages();
    void refreshView();
    void clearBandAfterChange();
    int16_t workingColour() const;
    // ORVOCORE's colour conversion (ChangeColorDepth's table) with an
    // explicit source colour, target, reduction and threshold.
    HGLOBAL convertColour(HGLOBAL source, int16_t from, int16_t to, int16_t reduction, int16_t threshold,
                          int32_t *error);

    // Persisted properties.
    bool showUI_ = true, twainAutoFeeder_ = false, aspectRatio_ = true, autoColorDecrease_ = true;
    std::string twainSourceName_, pcdPath_, inputFileName_;
    uint32_t fillingColor_ = 0xFFFFFF;
    int16_t horzPos_ = 4, vertPos_ = 2, imageSelectPage_ = 1, inputSrcUnit_ = 1, interpolation_ = 1,
            morphology_ = 1, pcdSelectColorDepth_ = 12, pcdSelectDataSize_ = 4, pcdSelectImageNo_ = 1,
            saveCompression_ = 1, saveInterlaced_ = 1, saveMediaFormat_ = 101, saveQuality_ = 2, threshold_ = 127,
            twainColorDepth_ = 0, twainPaperSize_ = 0, twainResolution_ = 0, zoom_ = 100, inputSource_ = 1,
            colorReduction_ = 1;
    float inputSrcLeft_ = 0, inputSrcTop_ = 0, inputSrcWidth_ = 0, inputSrcHeight_ = 0;

    // Image state.
    HGLOBAL working_ = nullptr, undo_ = nullptr, reset_ = nullptr, display_ = nullptr;
    int32_t width_ = 0, height_ = 0;
    int16_t colour_ = -1, undoColour_ = -1, resetColour_ = -1;
    int16_t compression_ = -1, mediaFormat_ = -1, interlace_ = -1;
    int32_t lastError_ = 0;

    CoreBinding core_;
    RubberBand band_;
    std::unique_ptr<EditView> view_;
    std::unique_ptr<scan::CZPLITwainCtrl> twain_;
    std::unique_ptr<disc::CZPLIPcdCtrl> pcd_;
    win::HWND callbackWnd_ = nullptr;
    win::UINT acquireMessage_ = 0;
    PageChooser pageChooser_;
    int acquired_ = 0;  // images taken from notifications
    int aboutBoxes_ = 0;
};

}  // namespace orvo::edit
