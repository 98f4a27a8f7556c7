// The image edit control (see edit_control.h): registration, the dispatch
// table, properties and their persistence, loads and saves, the image
// state (working, undo, reset and display images), the band and the
// control's window.  The editing methods are in edit_operations.cpp, the
// view child in edit_view.cpp, acquisition in edit_acquire.cpp.
//
// Every method begins by clearing the last error and ends through fail()
// or succeed(); nothing a method reaches throws.  Loads decode into a new
// block first and only then make it current, so a failed load leaves the
// previous image in place.
#include "controls/edit/edit_control.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "controls/common/error_codes.h"
#include "controls/common/media_format_detector.h"
#include "controls/edit/code_tables.h"
#include "controls/edit/dib_block.h"
#include "controls/edit/edit_view.h"
#include "libs/disc/pcd_ctrl.h"
#include "libs/scan/twain_ctrl.h"
#include "platform/gdi/gdi.h"
#include "platform/net/net.h"
#include "platform/ole/registry.h"
#include "platform/settings.h"

namespace orvo::edit {
namespace {

using ole::DISPID;
using ole::PropExchange;
using Self = CZPLIImgEditCtrl;

// Text passed to ThrowError with CTL_E_INVALIDPROPERTYVALUE whenever a property setter refuses a
// value.
constexpr const char *kInvalidValueText = "無効なプロパティ値です";
// Class id RegisterImageEditClass gives the control.
constexpr const char *kClsid = "{3F1B7C52-8E04-4A6D-B2C9-5D7E1A0F6B33}";

// Membership test for the discrete value sets SetShort accepts.
bool oneOf(int32_t value, std::initializer_list<int32_t> accepted) {
    return std::find(accepted.begin(), accepted.end(), value) != accepted.end();
}

// Collects a download's bytes for the synchronous URL load.
class UrlReader final : public net::BindCallback {
public:
    // Bytes are pulled through download.read in downloadUrl's pump, so arrival notices need no
    // action here.
    void onDataAvailable(uint64_t, uint32_t) override {}
    // Marks the end of the download for the modal loop and keeps its result; until then result
    // reads kBindFailed.
    void onStopBinding(int result, const std::string &) override {
        finished = true;
        this->result = result;
    }
    bool finished = false;
    int result = net::kBindFailed;
};

}  // namespace

// --- registration and pages --------------------------------------------------------

std::span<const ole::PropertyPageInfo> ImageEditPropertyPages() {
    using ole::PageFieldKind;
    // Shared by the compression list of the general page; both tables are built on the first call
    // and live for the process.
    static const std::vector<std::pair<int32_t, std::string>> compressions = {
        {1, "非圧縮"}, {101, "RLE圧縮"}, {201, "LZW圧縮"}, {202, "PackBits圧縮"},
        {203, "Huffman圧縮"}, {204, "MH圧縮"}, {205, "MR圧縮"}, {206, "MMR圧縮"}};
    // Each entry is a page prog id, its title and its fields; each field names the property it
    // edits and, for lists, its value and label pairs.
    static const std::vector<ole::PropertyPageInfo> pages = {
        {"ORVOEDIT.ImgEditPropPage.1",
         "全般",
         {{"入力ソース", "InputSource", PageFieldKind::List, {{1, "ファイル"}, {2, "TWAIN"}, {3, "Photo CD"}}},
          {"UI表示", "ShowUI", PageFieldKind::CheckBox, {}},
          {"自動減色", "AutoColorDecrease", PageFieldKind::CheckBox, {}},
          {"保存形式", "SaveMediaFormat", PageFieldKind::List,
           {{101, "BMP形式"}, {102, "TIFF形式"}, {103, "JPEG形式"}, {104, "PCX形式"}, {106, "PNG形式"}}},
          {"圧縮", "SaveCompression", PageFieldKind::List, compressions},
          {"品質", "SaveQuality", PageFieldKind::Number, {}},
          {"インターレース", "SaveInterlacedImage", PageFieldKind::List, {{1, "なし"}, {2, "あり"}}}}},
        {"ORVOEDIT.CEditSizePropPage",
         "ｻｲｽﾞ変更ｵﾌﾟｼｮﾝ",
         {{"縦横比", "AspectRatio", PageFieldKind::CheckBox, {}},
          {"水平位置", "HorzPos", PageFieldKind::List, {{4, "左揃え"}, {5, "右揃え"}, {1, "中央揃え"}}},
          {"垂直位置", "VertPos", PageFieldKind::List, {{2, "上揃え"}, {3, "下揃え"}, {1, "中央揃え"}}},
          {"補間", "Interpolation", PageFieldKind::List,
           {{1, "補間なし"}, {2, "線形補間"}, {3, "3次Bｽﾌﾟﾗｲﾝ補間"}, {4, "3次たたきこみ補間"}}},
          {"ﾋﾟｸｾﾙ補正", "Morphology", PageFieldKind::List,
           {{1, "補正なし"}, {2, "ONﾋﾟｸｾﾙに対して補正"}, {3, "OFFﾋﾟｸｾﾙに対して補正"}}}}},
        {"ORVOEDIT.CEditColorPropPage",
         "減色ｵﾌﾟｼｮﾝ",
         {{"減色方法", "ColorReduction", PageFieldKind::List,
           {{1, "誤差拡散ﾃﾞｨｻﾞ"}, {2, "ﾊﾟﾀｰﾝﾃﾞｨｻﾞ"}, {3, "ﾃﾞｨｻﾞなし"}, {4, "しきい値"}}},
          {"しきい値", "Threshold", PageFieldKind::Number, {}}}},
        {"ORVOEDIT.CEditTwainPropPage",
         "TWAIN機器",
         {{"色数", "TwainColorDepth", PageFieldKind::List,
           {{0, "ﾃﾞﾌｫﾙﾄ"}, {1, "2色"}, {4, "16色"}, {8, "256色"}, {9, "256階調ｸﾞﾚｰｽｹｰﾙ"}, {12, "1677万色"}}},
          {"用紙ｻｲｽﾞ", "TwainPaperSize", PageFieldKind::List,
           {{0, "ﾃﾞﾌｫﾙﾄ"}, {1, "最大ｻｲｽﾞ"}, {2, "ﾕｰｻﾞ定義"}, {3, "A3 (縦)"}, {4, "A4 (縦)"}, {5, "A5 (縦)"},
            {6, "B4 (縦)"}, {7, "B5 (縦)"}, {8, "A3 (横)"}, {9, "A4 (横)"}, {10, "A5 (横)"}, {11, "B4 (横)"},
            {12, "B5 (横)"}, {13, "ﾚﾀｰ"}, {14, "ﾘｰｶﾞﾙ"}, {15, "ﾊｶﾞｷ (縦)"}, {16, "ﾊｶﾞｷ (横)"}}},
          {"自動給紙", "TwainAutoFeeder", PageFieldKind::CheckBox, {}},
          {"単位", "InputSrcUnit", PageFieldKind::List, {{1, "ﾋﾟｸｾﾙ"}, {2, "ｲﾝﾁ"}, {3, "ｾﾝﾁﾒｰﾄﾙ"}}},
          {"左", "InputSrcLeft", PageFieldKind::Number, {}},
          {"上", "InputSrcTop", PageFieldKind::Number, {}},
          {"幅", "InputSrcWidth", PageFieldKind::Number, {}},
          {"高さ", "InputSrcHeight", PageFieldKind::Number, {}}}},
        {"ORVOEDIT.CEditPcdPropPage",
         "Photo CD",
         {{"ｻｲｽﾞ", "PcdSelectDataSize", PageFieldKind::List,
           {{1, "1/64倍 （64 x 96）"}, {2, "1/16倍 （128 x 192）"}, {3, "1/4倍 （256 x 384）"},
            {4, "1倍 （512 x 768）"}, {5, "4倍 （1024 x 1536）"}, {6, "16倍 （2048 x 3072）"},
            {7, "64倍 （4096 x 6144）"}}},
          {"色数", "PcdSelectColorDepth", PageFieldKind::List,
           {{4, "16色"}, {8, "256色"}, {9, "256階調ｸﾞﾚｰｽｹｰﾙ"}, {12, "1677万色"}}}}},
    };
    return pages;
}

// Registration is serialised by the mutex and happens once: a prog id already registered returns
// true without registering again.
bool RegisterImageEditClass() {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    ole::ControlClass existing;
    if (ole::FindControlClass(kImageEditProgId, &existing)) return true;
    ole::ControlClass info;
    info.progId = kImageEditProgId;
    info.clsid = kClsid;
    info.module = kImageEditModule;
    info.className = "ImageEdit";
    info.description = "Quillon Image Edit Control";
    // The class lists the prog ids of the pages in the order ImageEditPropertyPages gives them.
    for (const ole::PropertyPageInfo &page : ImageEditPropertyPages()) info.propertyPages.push_back(page.progId);
    info.factory = []() -> std::unique_ptr<ole::ControlBase> { return std::make_unique<CZPLIImgEditCtrl>(); };
    return ole::RegisterControlClass(std::move(info));
}

// --- construction -------------------------------------------------------------------

CZPLIImgEditCtrl::CZPLIImgEditCtrl() {
    // Kept so WindowProc can recognise acquisition notifications sent to the control's own window.
    acquireMessage_ = win::RegisterWindowMessage(scan::kAcquireNotifyMessage);
    SetInitialSize(320, 240);
}

CZPLIImgEditCtrl::~CZPLIImgEditCtrl() {
    // The hidden window goes first so no notification reaches the control while its members are
    // torn down; the libraries and the view follow, then the control window, the image blocks and
    // last the core module.
    destroyCallbackWindow();
    twain_.reset();
    pcd_.reset();
    view_.reset();
    DestroyControlWindow();
    freeImages();
    core_.release();
}

const ole::DispatchTable &CZPLIImgEditCtrl::GetDispatchTable() const {
// Short properties share one getter and setter keyed by dispid, so their accepted ranges live in
// SetShort.
#define ORVO_SHORT(id, name)                                                                              \
    Property(                                                                                             \
        id, name, [](Self &c) { return c.GetShort(id); }, [](Self &c, int16_t v) { c.SetShort(id, v); })
// The four InputSrc values share GetInputSrc and SetInputSrc in the same way.
#define ORVO_FLOAT(id, name)                                                                                \
    Property(                                                                                               \
        id, name, [](Self &c) { return c.GetInputSrc(id); }, [](Self &c, float v) { c.SetInputSrc(id, v); })
    // The static table is built on the first call and shared by every instance.
    static const ole::DispatchTable table =
        ole::DispatchTableBuilder<Self>()
            .Property(dispidShowUI, "ShowUI", &Self::GetShowUI, &Self::SetShowUI)
            .Property(dispidTwainAutoFeeder, "TwainAutoFeeder", &Self::GetTwainAutoFeeder, &Self::SetTwainAutoFeeder)
            .Property(dispidTwainSelectSourceName, "TwainSelectSourceName", &Self::GetTwainSelectSourceName,
                      &Self::SetTwainSelectSourceName)
            .Property(dispidPcdPath, "PcdPath", &Self::GetPcdPath, &Self::SetPcdPath)
            .Property(dispidFillingColor, "FillingColor", &Self::GetFillingColor, &Self::SetFillingColor)
            .Property(dispidAspectRatio, "AspectRatio", &Self::GetAspectRatio, &Self::SetAspectRatio)
            .Property(dispidInputFileName, "InputFileName", &Self::GetInputFileName, &Self::SetInputFileName)
            .Property(dispidAutoColorDecrease, "AutoColorDecrease", &Self::GetAutoColorDecrease,
                      &Self::SetAutoColorDecrease)
            .Property(dispidImageTotalPage, "ImageTotalPage", &Self::GetImageTotalPage).RunTimeOnly()
            .Property(dispidTwainSourceCount, "TwainSourceCount", &Self::GetTwainSourceCount).RunTimeOnly()
            .Property(dispidPcdImageCount, "PcdImageCount", &Self::GetPcdImageCount).RunTimeOnly()
            .Property(dispidPcdColorDepthCount, "PcdColorDepthCount", &Self::GetPcdColorDepthCount).RunTimeOnly()
            .Property(dispidPcdDataSizeCount, "PcdDataSizeCount", &Self::GetPcdDataSizeCount).RunTimeOnly()
            .ORVO_SHORT(dispidHorzPos, "HorzPos")
            .ORVO_SHORT(dispidImageSelectPage, "ImageSelectPage")
            .ORVO_FLOAT(dispidInputSrcHeight, "InputSrcHeight")
            .ORVO_FLOAT(dispidInputSrcLeft, "InputSrcLeft")
            .ORVO_FLOAT(dispidInputSrcTop, "InputSrcTop")
            .ORVO_SHORT(dispidInputSrcUnit, "InputSrcUnit")
            .ORVO_FLOAT(dispidInputSrcWidth, "InputSrcWidth")
            .ORVO_SHORT(dispidInterpolation, "Interpolation")
            .ORVO_SHORT(dispidMorphology, "Morphology")
            .ORVO_SHORT(dispidPcdSelectColorDepth, "PcdSelectColorDepth")
            .ORVO_SHORT(dispidPcdSelectDataSize, "PcdSelectDataSize")
            .ORVO_SHORT(dispidPcdSelectImageNo, "PcdSelectImageNo")
            .ORVO_SHORT(dispidSaveCompression, "SaveCompression")
            .ORVO_SHORT(dispidSaveInterlacedImage, "SaveInterlacedImage")
            .ORVO_SHORT(dispidSaveMediaFormat, "SaveMediaFormat")
            .ORVO_SHORT(dispidSaveQuality, "SaveQuality")
            .ORVO_SHORT(dispidThreshold, "Threshold")
            .ORVO_SHORT(dispidTwainColorDepth, "TwainColorDepth")
            .ORVO_SHORT(dispidTwainPaperSize, "TwainPaperSize")
            .ORVO_SHORT(dispidTwainResolution, "TwainResolution")
            .ORVO_SHORT(dispidZoom, "Zoom")
            .ORVO_SHORT(dispidVertPos, "VertPos")
            .ORVO_SHORT(dispidInputSource, "InputSource")
            .Property(dispidImageWidth, "ImageWidth", &Self::GetImageWidth).RunTimeOnly()
            .Property(dispidImageHeight, "ImageHeight", &Self::GetImageHeight).RunTimeOnly()
            .Property(dispidColorDepth, "ColorDepth", &Self::GetColorDepth).RunTimeOnly()
            .Property(dispidCompression, "Compression", &Self::GetCompression).RunTimeOnly()
            .Property(dispidMediaFormat, "MediaFormat", &Self::GetMediaFormat).RunTimeOnly()
            .Property(dispidInterlacedImage, "InterlacedImage", &Self::GetInterlacedImage).RunTimeOnly()
            .ORVO_SHORT(dispidColorReduction, "ColorReduction")
            .Method(dispidLoad, "Load", static_cast<bool (Self::*)()>(&Self::Load))
            .Method(dispidSave, "Save", static_cast<bool (Self::*)(const std::string &)>(&Self::Save))
            .Method(dispidDelete, "Delete", &Self::Delete)
            .Method(dispidResize, "Resize", &Self::Resize)
            .Method(dispidRotateArbitrary, "RotateArbitrary", &Self::RotateArbitrary)
            .Method(dispidRotate, "Rotate", &Self::Rotate)
            .Method(dispidFlip, "Flip", &Self::Flip)
            .Method(dispidDistortSkew, "DistortSkew", &Self::DistortSkew)
            .Method(dispidDistortPinch, "DistortPinch", &Self::DistortPinch)
            .Method(dispidDistortSphere, "DistortSphere", &Self::DistortSphere)
            .Method(dispidClipRect, "ClipRect", &Self::ClipRect)
            .Method(dispidFillRect, "FillRect", &Self::FillRect)
            .Method(dispidChangeColorDepth, "ChangeColorDepth", &Self::ChangeColorDepth)
            .Method(dispidInvert, "Invert", &Self::Invert)
            .Method(dispidAdjustBrightness, "AdjustBrightness", &Self::AdjustBrightness)
            .Method(dispidAdjustColorBalance, "AdjustColorBalance", &Self::AdjustColorBalance)
            .Method(dispidAdjustHue, "AdjustHue", &Self::AdjustHue)
            .Method(dispidAdjustGamma, "AdjustGamma", &Self::AdjustGamma)
            .Method(dispidSolarize, "Solarize", &Self::Solarize)
            .Method(dispidEqualize, "Equalize", &Self::Equalize)
            .Method(dispidBlur, "Blur", &Self::Blur)
            .Method(dispidSharpen, "Sharpen", &Self::Sharpen)
            .Method(dispidMedian, "Median", &Self::Median)
            .Method(dispidEmboss, "Emboss", &Self::Emboss)
            .Method(dispidSelectTwainSource, "SelectTwainSource", &Self::SelectTwainSource)
            .Method(dispidUndo, "Undo", &Self::Undo)
            .Method(dispidReset, "Reset", &Self::Reset)
            .Method(dispidClearRubberBand, "ClearRubberBand", &Self::ClearRubberBand)
            .Method(dispidSetRubberBand, "SetRubberBand", &Self::SetRubberBand)
            .Method(dispidGetErrorCode, "GetErrorCode", &Self::GetErrorCode)
            .Method(dispidBlend, "Blend", &Self::Blend)
            .Method(dispidCalculate, "Calculate", &Self::Calculate)
            .Method(dispidFindEdges, "FindEdges", &Self::FindEdges)
            .Method(dispidEnhanceEdges, "EnhanceEdges", &Self::EnhanceEdges)
            .Method(dispidSetMemHandle, "SetMemHandle", &Self::SetMemHandle)
            .Method(dispidGetMemHandle, "GetMemHandle", &Self::GetMemHandle)
            .Property(dispidTwainSourceName, "TwainSourceName", &Self::GetTwainSourceName)
            .Property(dispidPcdColorDepth, "PcdColorDepth", &Self::GetPcdColorDepth)
            .Property(dispidPcdDataSize, "PcdDataSize", &Self::GetPcdDataSize)
            .Stock(ole::DISPID_APPEARANCE)
            .Stock(ole::DISPID_BORDERSTYLE)
            .Stock(ole::DISPID_BACKCOLOR)
            .Stock(ole::DISPID_REFRESH)
            .Stock(ole::DISPID_ABOUTBOX)
            .Event(eventidNotifyDraggedRect, "NotifyDraggedRect", {"Left", "Top", "Right", "Bottom"})
            .Event(eventidNotifyDraggingRect, "NotifyDraggingRect", {"Left", "Top", "Right", "Bottom"})
            .Event(eventidNotifyCancelDrag, "NotifyCancelDrag")
            .StockEvents({ole::DISPID_CLICK, ole::DISPID_DBLCLICK, ole::DISPID_KEYDOWN, ole::DISPID_KEYUP,
                          ole::DISPID_MOUSEDOWN, ole::DISPID_MOUSEMOVE, ole::DISPID_MOUSEUP})
            .Build();
#undef ORVO_SHORT
#undef ORVO_FLOAT
    return table;
}

// --- helpers ---------------------------------------------------------------------------

void CZPLIImgEditCtrl::invalidValue() const { ThrowError(ole::CTL_E_INVALIDPROPERTYVALUE, kInvalidValueText); }

// Loads the core on first use; on failure it sets SystemNotFound itself, so callers just return
// false.
bool CZPLIImgEditCtrl::core() {
    if (core_.ensure()) return true;
    lastError_ = controls::zplErrSystemNotFound;
    return false;
}

// Example: status 22 gives the invalid file format error; status 0, or an unlisted status such as
// 99, gives the system error instead of success.
int32_t CZPLIImgEditCtrl::coreError(int32_t status) const {
    const int32_t error = errorOfStatus(status);
    // A call that gave no image must not read as a success.
    return error != 0 ? error : controls::zplErrSystemError;
}

// Falls back to the DIB's bit count when no known colour is stored: an unknown colour on a 24-bit
// DIB reads as RGB, on a 32-bit DIB as -1.
int16_t CZPLIImgEditCtrl::workingColour() const {
    if (coreColourMode(colour_) != -1) return colour_;
    return colourOfBitCount(dibFacts(working_).bitCount);
}

// --- properties ----------------------------------------------------------------------------

void CZPLIImgEditCtrl::SetAutoColorDecrease(bool v) {
    // The display copy depends on this flag, so it is rebuilt and shown at once.
    autoColorDecrease_ = v;
    SetModifiedFlag();
    rebuildDisplay();
    refreshView();
}

// Unlisted dispids read 0.
int16_t CZPLIImgEditCtrl::GetShort(DISPID dispid) const {
    switch (dispid) {
    case dispidHorzPos: return horzPos_;
    case dispidImageSelectPage: return imageSelectPage_;
    case dispidInputSrcUnit: return inputSrcUnit_;
    case dispidInterpolation: return interpolation_;
    case dispidMorphology: return morphology_;
    case dispidPcdSelectColorDepth: return pcdSelectColorDepth_;
    case dispidPcdSelectDataSize: return pcdSelectDataSize_;
    case dispidPcdSelectImageNo: return pcdSelectImageNo_;
    case dispidSaveCompression: return saveCompression_;
    case dispidSaveInterlacedImage: return saveInterlaced_;
    case dispidSaveMediaFormat: return saveMediaFormat_;
    case dispidSaveQuality: return saveQuality_;
    case dispidThreshold: return threshold_;
    case dispidTwainColorDepth: return twainColorDepth_;
    case dispidTwainPaperSize: return twainPaperSize_;
    case dispidTwainResolution: return twainResolution_;
    case dispidZoom: return zoom_;
    case dispidVertPos: return vertPos_;
    case dispidInputSource: return inputSource_;
    case dispidColorReduction: return colorReduction_;
    default: return 0;
    }
}

// Each case names its field and the values it accepts; the value is checked before the field is
// touched.
void CZPLIImgEditCtrl::SetShort(DISPID dispid, int16_t v) {
    int16_t *slot = nullptr;
    bool ok = false;
    switch (dispid) {
    case dispidHorzPos: slot = &horzPos_, ok = oneOf(v, {1, 4, 5}); break;
    case dispidImageSelectPage: slot = &imageSelectPage_, ok = v > 0; break;
    case dispidInputSrcUnit: slot = &inputSrcUnit_, ok = v >= 1 && v <= 3; break;
    case dispidInterpolation: slot = &interpolation_, ok = v >= 1 && v <= 4; break;
    case dispidMorphology: slot = &morphology_, ok = v >= 1 && v <= 3; break;
    case dispidPcdSelectColorDepth: slot = &pcdSelectColorDepth_, ok = oneOf(v, {4, 8, 9, 12}); break;
    case dispidPcdSelectDataSize: slot = &pcdSelectDataSize_, ok = v >= 1 && v <= 7; break;
    case dispidPcdSelectImageNo: slot = &pcdSelectImageNo_, ok = v > 0; break;
    // Every compression but 201 (LZW) is accepted here.
    case dispidSaveCompression: slot = &saveCompression_, ok = oneOf(v, {1, 101, 202, 203, 204, 205, 206}); break;
    case dispidSaveInterlacedImage: slot = &saveInterlaced_, ok = v >= 1 && v <= 2; break;
    case dispidSaveMediaFormat: slot = &saveMediaFormat_, ok = oneOf(v, {101, 102, 103, 104, 106}); break;
    case dispidSaveQuality: slot = &saveQuality_, ok = v >= 1 && v <= 10; break;
    case dispidThreshold: slot = &threshold_, ok = v >= 0 && v <= 255; break;
    case dispidTwainColorDepth: slot = &twainColorDepth_, ok = oneOf(v, {0, 1, 4, 8, 9, 12}); break;
    case dispidTwainPaperSize: slot = &twainPaperSize_, ok = v >= 0 && v <= 16; break;
    case dispidTwainResolution: slot = &twainResolution_, ok = v >= 0; break;
    // Zoom is a percentage from 1 to 10000.
    case dispidZoom: slot = &zoom_, ok = v >= 1 && v <= 10000; break;
    case dispidVertPos: slot = &vertPos_, ok = v >= 1 && v <= 3; break;
    case dispidInputSource: slot = &inputSource_, ok = v >= 1 && v <= 3; break;
    case dispidColorReduction: slot = &colorReduction_, ok = v >= 1 && v <= 4; break;
    // Unknown dispids are ignored without an error.
    default: return;
    }
    // A refused value goes to invalidValue, whose ThrowError is what DoPropExchange catches as a
    // DispatchException.
    if (!ok) invalidValue();
    const int16_t before = *slot;
    *slot = v;
    SetModifiedFlag();
    // Only a real change touches the band, which SetRubberBand stores in displayed pixels, and the
    // view takes the new zoom.
    if (dispid == dispidZoom && before != v) {
        // The band keeps covering the same part of the image.
        band_.rescale(before, v);
        if (view_) view_->setZoom(v);
    }
}

// Any dispid other than left, top or width reads the height.
float CZPLIImgEditCtrl::GetInputSrc(DISPID dispid) const {
    switch (dispid) {
    case dispidInputSrcLeft: return inputSrcLeft_;
    case dispidInputSrcTop: return inputSrcTop_;
    case dispidInputSrcWidth: return inputSrcWidth_;
    default: return inputSrcHeight_;
    }
}

void CZPLIImgEditCtrl::SetInputSrc(DISPID dispid, float v) {
    // The negated test also refuses NaN, which fails every comparison; any dispid other than left,
    // top or width sets the height.
    if (!(v >= 0)) invalidValue();
    switch (dispid) {
    case dispidInputSrcLeft: inputSrcLeft_ = v; break;
    case dispidInputSrcTop: inputSrcTop_ = v; break;
    case dispidInputSrcWidth: inputSrcWidth_ = v; break;
    default: inputSrcHeight_ = v; break;
    }
    SetModifiedFlag();
}

// Counts pages only for file input with a name; unreadable or non-image files give 0, formats
// other than TIFF and GIF give 1, and TIFF or GIF ask the core.
int16_t CZPLIImgEditCtrl::GetImageTotalPage() {
    if (inputSource_ != 1 || inputFileName_.empty()) return 0;
    const std::string path = net::localPath(inputFileName_);
    if (path.empty()) return 0;
    controls::MediaFormatDetector detector;
    if (!detector.DetectFile(path.c_str()) || detector.kind() != controls::zplMediaImage) return 0;
    if (detector.format() != kFormatTiff && detector.format() != kFormatGif) return 1;
    // Uses core_.ensure directly, so a missing core gives 0 without touching the last error.
    if (!core_.ensure() || core_.CmiInquireImageNumber == nullptr) return 0;
    int32_t status = 0;
    const int32_t n = core_.CmiInquireImageNumber(path.c_str(), coreFileFormat(detector.format()), nullptr, 0, &status);
    // A nonzero status reads 0, and the answer is clamped into 0..32767.
    return static_cast<int16_t>(std::clamp<int32_t>(status == 0 ? n : 0, 0, INT16_MAX));
}

// --- persistence -------------------------------------------------------------------------------

void CZPLIImgEditCtrl::DoPropExchange(PropExchange &px) {
    ExchangeVersion(px, 0x00010000);
    ExchangeExtent(px);
    const bool loading = px.IsLoading();
    std::optional<ole::DispatchException> refused;
    // Setters run only when loading; the first refusal is remembered and the remaining properties
    // still load, then it is thrown at the end.
    auto apply = [&](auto &&set) {
        if (!loading) return;
        try {
            set();
        } catch (const ole::DispatchException &e) {
            if (!refused) refused = e;
        }
    };
    // Saving writes the current value; loading reads the stored value, or the default when none is
    // stored, and passes it through SetShort's checks.
    auto shortValue = [&](const char *name, DISPID dispid, int16_t def) {
        int16_t v = GetShort(dispid);
        ole::PX_Short(px, name, v, def);
        apply([&] { SetShort(dispid, v); });
    };
    auto floatValue = [&](const char *name, DISPID dispid) {
        float v = GetInputSrc(dispid);
        ole::PX_Float(px, name, v, 0.0f);
        apply([&] { SetInputSrc(dispid, v); });
    };
    // Booleans and strings are stored straight into their fields, without a setter or a check.
    auto boolValue = [&](const char *name, bool &slot, bool def) {
        bool v = slot;
        ole::PX_Bool(px, name, v, def);
        if (loading) slot = v;
    };
    auto stringValue = [&](const char *name, std::string &slot) {
        std::string v = slot;
        ole::PX_String(px, name, v, "");
        if (loading) slot = v;
    };

    shortValue("SaveMediaFormat", dispidSaveMediaFormat, 101);
    shortValue("SaveCompression", dispidSaveCompression, 1);
    shortValue("SaveInterlacedImage", dispidSaveInterlacedImage, 1);
    shortValue("SaveQuality", dispidSaveQuality, 2);
    shortValue("HorzPos", dispidHorzPos, 4);
    shortValue("VertPos", dispidVertPos, 2);
    boolValue("hAspectRatio", aspectRatio_, true);
    shortValue("Interpolation", dispidInterpolation, 1);
    shortValue("Morphology", dispidMorphology, 1);
    shortValue("ColorReduction", dispidColorReduction, 1);
    shortValue("Threshold", dispidThreshold, 127);
    ole::OLE_COLOR filling = fillingColor_;
    ole::PX_Color(px, "FillingColor", filling, 0xFFFFFF);
    if (loading) fillingColor_ = filling;
    boolValue("ShowUI", showUI_, true);
    shortValue("ImageSelectPage", dispidImageSelectPage, 1);
    stringValue("InputFileName", inputFileName_);
    shortValue("InputSource", dispidInputSource, 1);
    shortValue("InputSrcUnit", dispidInputSrcUnit, 1);
    floatValue("InputSrcLeft", dispidInputSrcLeft);
    floatValue("InputSrcTop", dispidInputSrcTop);
    floatValue("InputSrcWidth", dispidInputSrcWidth);
    floatValue("InputSrcHeight", dispidInputSrcHeight);
    boolValue("TwainAutoFeeder", twainAutoFeeder_, false);
    shortValue("TwainResolution", dispidTwainResolution, 0);
    shortValue("TwainColorDepth", dispidTwainColorDepth, 0);
    stringValue("TwainSelectSourceName", twainSourceName_);
    shortValue("TwainPaperSize", dispidTwainPaperSize, 0);
    shortValue("PcdSelectColorDepth", dispidPcdSelectColorDepth, 12);
    shortValue("PcdSelectDataSize", dispidPcdSelectDataSize, 4);
    stringValue("PcdPath", pcdPath_);
    shortValue("PcdSelectImageNo", dispidPcdSelectImageNo, 1);
    // AutoColorDecrease goes through its setter only when it changes, since the setter rebuilds
    // the display image.
    bool autoDecrease = autoColorDecrease_;
    ole::PX_Bool(px, "AutoColorDecrease", autoDecrease, true);
    if (loading && autoDecrease != autoColorDecrease_) SetAutoColorDecrease(autoDecrease);
    shortValue("Zoom", dispidZoom, 100);
    ExchangeStockProps(px);
    if (loading) {
        // The setters above set the modified flag, so it is cleared once loading ends; the view
        // then takes the loaded back colour and the first refused value is thrown.
        SetModifiedFlag(false);
        if (view_) view_->setBackColour(ole::TranslateColor(GetBackColor()));
        if (refused) ThrowError(refused->scode, refused->description);
    }
}

// --- the image state -------------------------------------------------------------------------

void CZPLIImgEditCtrl::freeImages() {
    // The view lets go of its block first so it never holds a freed one.
    if (view_) view_->setImage(nullptr);
    freeBlock(working_);
    freeBlock(undo_);
    freeBlock(reset_);
    freeBlock(display_);
}

void CZPLIImgEditCtrl::clearBandAfterChange() {
    // A new or replaced image never keeps a band, and the host hears so.
    band_.clear();
    if (view_) view_->bandChanged();
    // The cancel event fires even when no band was set.
    FireEvent(eventidNotifyCancelDrag, {});
}

void CZPLIImgEditCtrl::refreshView() {
    // The reduced display copy is shown when one exists, otherwise the working image.
    if (view_) view_->setImage(display_ != nullptr ? display_ : working_);
    InvalidateControl();
}

// A display copy exists only with AutoColorDecrease on and a screen poorer than the image: on a
// 4-bit screen 256-colour, grey and RGB become 16 colours, on an 8-bit screen RGB becomes 256. Any
// other case, a missing core or a failed conversion leaves display_ null and the working image is
// shown.
void CZPLIImgEditCtrl::rebuildDisplay() {
    freeBlock(display_);
    if (working_ == nullptr || !autoColorDecrease_) return;
    const int depth = gdi::GetSettings().bitsPerPixel;
    const int16_t colour = workingColour();
    int16_t target = -1;
    if (depth == 4 && (colour == kColour256 || colour == kColourGrey || colour == kColourRgb)) target = kColour16;
    else if (depth == 8 && colour == kColourRgb) target = kColour256;
    if (target == -1 || !core_.ensure()) return;
    int32_t error = 0;
    // Uses the ColorReduction and Threshold properties; the conversion error is dropped.
    display_ = convertColour(working_, colour, target, colorReduction_, threshold_, &error);
}

// Takes ownership of `dib` as a newly loaded image: the band goes, the view is detached before the
// old working and display blocks are freed, a copy becomes the reset point and undo is emptied.
void CZPLIImgEditCtrl::makeCurrent(HGLOBAL dib, int16_t colour) {
    clearBandAfterChange();
    if (view_) {
        view_->setImage(nullptr);
        view_->setZoom(zoom_);
    }
    freeBlock(working_);
    freeBlock(display_);
    working_ = dib;
    colour_ = colour;
    const DibFacts facts = dibFacts(dib);
    width_ = facts.width;
    height_ = facts.height;
    rebuildDisplay();
    refreshView();
    freeBlock(reset_);
    // If the copy fails reset_ stays null and a later Reset fails with a sequence error.
    reset_ = copyBlock(dib);
    resetColour_ = colour;
    freeBlock(undo_);
    undoColour_ = -1;
}

// One level of undo: the old working image becomes the undo image, the previous undo is freed, and
// `result` is owned from here.
void CZPLIImgEditCtrl::replaceAfterEdit(HGLOBAL result, int16_t colour) {
    clearBandAfterChange();
    if (view_) view_->setImage(nullptr);
    freeBlock(display_);
    freeBlock(undo_);
    undo_ = working_;
    undoColour_ = colour_;
    working_ = result;
    colour_ = colour;
    const DibFacts facts = dibFacts(result);
    width_ = facts.width;
    height_ = facts.height;
    rebuildDisplay();
    refreshView();
}

HGLOBAL CZPLIImgEditCtrl::convertColour(HGLOBAL source, int16_t from, int16_t to, int16_t reduction,
                                        int16_t threshold, int32_t *error) {
    *error = 0;
    // The source colour must be one the core knows; -1 fails with InvalidColorDepth before any
    // call.
    const int32_t mode = coreColourMode(from);
    if (mode == -1) {
        *error = controls::zplErrInvalidColorDepth;
        return nullptr;
    }
    int32_t status = 0;
    HGLOBAL result = nullptr;
    // Reports a core function the module lacks.
    auto missing = [&] {
        *error = controls::zplErrSystemNotFound;
        return nullptr;
    };
    switch (to) {
    case kColourBilevel: {
        if (core_.CmiModeBitmap == nullptr) return missing();
        // For a bilevel result, reduction 3 (core 0) is replaced by coreReduction(1), which is 20;
        // the threshold is used only in this case.
        const int32_t method = reduction == 3 ? coreReduction(1) : coreReduction(reduction);
        result = core_.CmiModeBitmap(source, mode, method, threshold, nullptr, 0, &status);
        break;
    }
    case kColour16:
    case kColour256: {
        // For indexed results, reduction 4 becomes coreReduction(1) instead, while 2 stays 21.
        const int32_t dither = reduction == 4 ? coreReduction(1) : coreReduction(reduction);
        if (to == kColour16) {
            if (core_.CmiModeIndexedColor16 == nullptr) return missing();
            result = core_.CmiModeIndexedColor16(source, mode, dither, 22, 2, 4, 2, nullptr, 0, &status);
        } else if (from == kColourGrey) {
            // A grey image already has 256 levels: it is kept as it is.
            if (core_.CmiConvert == nullptr) return missing();
            result = core_.CmiConvert(source, 0, 0, &status);
        } else {
            if (core_.CmiModeIndexedColor256 == nullptr) return missing();
            result = core_.CmiModeIndexedColor256(source, mode, dither, 22, 8, 8, 4, nullptr, 0, &status);
        }
        break;
    }
    case kColourGrey:
        if (core_.CmiModeGrayscale == nullptr) return missing();
        result = core_.CmiModeGrayscale(source, mode, nullptr, 0, &status);
        break;
    case kColourRgb:
        if (core_.CmiModeRGBColor == nullptr) return missing();
        result = core_.CmiModeRGBColor(source, mode, nullptr, 0, &status);
        break;
    // Any other target colour is an invalid parameter.
    default: *error = controls::zplErrInvalidParam; return nullptr;
    }
    // A null result takes the core status through coreError, so it never reads as success.
    if (result == nullptr) *error = coreError(status);
    return result;
}

// --- methods: loads ---------------------------------------------------------------------------

bool CZPLIImgEditCtrl::Load() {
    lastError_ = 0;
    // InputSource 2 and 3 take the acquisition paths; 1 and any other value decode InputFileName.
    switch (inputSource_) {
    case 2: return loadTwain();
    case 3: return loadPhotoCd();
    default: return loadFromInput();
    }
}

bool CZPLIImgEditCtrl::loadFromInput() {
    Decoded decoded;
    // The page window is allowed here; otherwise ImageSelectPage picks the page.
    if (const int32_t error = decodeName(inputFileName_, true, imageSelectPage_, decoded); error != 0)
        return fail(error);
    takeDecoded(decoded);
    return succeed();
}

// decoded.dib belongs to the control from here.
void CZPLIImgEditCtrl::takeDecoded(const Decoded &decoded) {
    makeCurrent(decoded.dib, decoded.colour);
    compression_ = decoded.compression;
    mediaFormat_ = decoded.mediaFormat;
    interlace_ = decoded.interlace;
}

int32_t CZPLIImgEditCtrl::decodeName(const std::string &name, bool allowPageWindow, int16_t selectPage,
                                     Decoded &out) {
    // Names with a scheme other than file are downloaded into memory; file URLs become local paths
    // and anything else is used as a path as it is.
    const net::ParsedUrl url = net::parseUrl(name);
    Source source;
    std::vector<uint8_t> bytes;
    if (url.service != net::kServiceNone && url.service != net::kServiceFile) {
        // URL monikers came with NT 4: older systems cannot open the resource.
        const platform::Settings system = platform::settings();
        if (system.platformNT && system.majorVersion < 4) return controls::zplErrFileNotFound;
        if (const int32_t error = downloadUrl(name, bytes); error != 0) return error;
        // Refused when the size does not fit the int32 byte count the core takes.
        if (bytes.size() > static_cast<size_t>(INT32_MAX)) return controls::zplErrOutofMemory;
        // `bytes` lives until decode returns, so source.bytes stays valid throughout.
        source.bytes = bytes.data();
        source.size = static_cast<int32_t>(bytes.size());
        source.title = name;
    } else {
        source.path = url.service == net::kServiceFile ? net::localPath(name) : name;
        // The title is the part after the last '/', or the whole path when there is none:
        // "/a/b.tif" gives "b.tif", while "pic.bmp" stays whole because npos + 1 wraps to 0.
        source.title = source.path.substr(source.path.find_last_of('/') + 1);
    }
    return decode(source, allowPageWindow, selectPage, out);
}

int32_t CZPLIImgEditCtrl::downloadUrl(const std::string &url, std::vector<uint8_t> &bytes) {
    // Synchronous: the download is pumped by a modal loop until it stops.
    UrlReader reader;
    net::Download download;
    if (!download.start(url, &reader)) return controls::zplErrFileNotFound;
    // Bytes are drained in 64 KiB reads.
    std::vector<uint8_t> buffer(65536);
    auto drain = [&] {
        for (uint32_t n; (n = download.read(buffer.data(), static_cast<uint32_t>(buffer.size()))) > 0;)
            bytes.insert(bytes.end(), buffer.data(), buffer.data() + n);
    };
    // Each turn of the modal loop drains what has arrived and ends once the reader has seen the
    // binding stop.
    win::RunModalLoop(nullptr, [&] {
        drain();
        return reader.finished;
    });
    // A last drain picks up bytes left when the loop ends.
    drain();
    // A loop that ended without the stop notice aborts the download and reports an I/O error.
    if (!reader.finished) {
        download.abort();
        return controls::zplErrFileIOError;
    }
    // Not found maps to FileNotFound; any other failure maps to FileIOError.
    if (reader.result != net::kBindOk)
        return reader.result == net::kBindNotFound ? controls::zplErrFileNotFound : controls::zplErrFileIOError;
    return 0;
}

// Asks with the core TIFF format 4; a zero status with fewer than one page still fails, since
// coreError(0) gives the system error.
int32_t CZPLIImgEditCtrl::pageCount(const Source &source, int32_t *count) {
    int32_t status = 0;
    if (!source.path.empty()) {
        if (core_.CmiInquireImageNumber == nullptr) return controls::zplErrSystemNotFound;
        *count = core_.CmiInquireImageNumber(source.path.c_str(), 4, nullptr, 0, &status);
    } else {
        if (core_.CmiInquireImageNumberAddressSpace == nullptr) return controls::zplErrSystemNotFound;
        *count = core_.CmiInquireImageNumberAddressSpace(source.bytes, 4, source.size, nullptr, 0, &status);
    }
    if (status != 0 || *count < 1) return coreError(status);
    return 0;
}

// Detects the format from the content, maps it to the core format, picks the page for TIFF,
// decodes, then asks the core for compression, colour and interlace; `out` is filled only when
// everything succeeds.
int32_t CZPLIImgEditCtrl::decode(const Source &source, bool allowPageWindow, int16_t selectPage, Decoded &out) {
    controls::MediaFormatDetector detector;
    const bool detected =
        source.path.empty() ? detector.DetectMemory(source.bytes, static_cast<size_t>(source.size))
                            : detector.DetectFile(source.path.c_str());
    // A failed detection keeps the detector's own error when it has one, else invalid format.
    if (!detected) return detector.error() != 0 ? detector.error() : controls::zplErrInvalidFileFormat;
    if (detector.kind() != controls::zplMediaImage) return controls::zplErrInvalidFileFormat;
    const int16_t mediaFormat = static_cast<int16_t>(detector.format());
    const int32_t format = coreFileFormat(mediaFormat);
    // Media formats without a core code are refused.
    if (format == -1) return controls::zplErrInvalidFileFormat;
    if (!core_.ensure()) return controls::zplErrSystemNotFound;

    int32_t page = 0;
    // Example with ImageSelectPage 2: a 3-page TIFF decodes index 1 unless ShowUI and
    // allowPageWindow bring up the chooser; ImageSelectPage 5 fails with InvalidIndex; a
    // single-page file always uses index 0. Other formats use page 0.
    if (mediaFormat == kFormatTiff) {
        int32_t pages = 0;
        if (const int32_t error = pageCount(source, &pages); error != 0) return error;
        if (showUI_ && allowPageWindow && pages >= 2) {
            if (const int32_t error = choosePage(source, pages, &page); error != 0) return error;
        } else if (pages > 1 && pages < selectPage) {
            return controls::zplErrInvalidIndex;
        } else {
            page = pages == 1 ? 0 : selectPage - 1;
        }
    }

    int32_t status = 0;
    HGLOBAL dib = nullptr;
    if (!source.path.empty()) {
        if (core_.CmiReadAndParse == nullptr) return controls::zplErrSystemNotFound;
        const CmiAttribute options[] = {{"repository", 33}, {"interlacePass", 1}, {"progressive", 0}};
        if (core_.CmiReadAndParse(source.path.c_str(), &dib, 1, format, page, options, 3, &status) == 0 ||
            dib == nullptr)
            return coreError(status);
    } else {
        if (core_.CmiImportAndParse == nullptr) return controls::zplErrSystemNotFound;
        const CmiAttribute options[] = {{"repository", 33}};
        if (core_.CmiImportAndParse(source.bytes, &dib, 1, format, page, source.size, options, 1, &status) == 0 ||
            dib == nullptr)
            return coreError(status);
    }

    // The core writes each inquired value through the address held in its attribute, so these
    // locals must outlive the call.
    int32_t compression = -1, colorMode = -1, yDimension = 0, xDimension = 0, extra = 0;
    std::vector<CmiAttribute> values = {{"compression", reinterpret_cast<intptr_t>(&compression)},
                                        {"colorMode", reinterpret_cast<intptr_t>(&colorMode)},
                                        {"yDimension", reinterpret_cast<intptr_t>(&yDimension)},
                                        {"xDimension", reinterpret_cast<intptr_t>(&xDimension)}};
    const bool interlaceKind = mediaFormat == kFormatGif || mediaFormat == kFormatPng;
    // TIFF asks for its predictor and GIF or PNG whether they are interlaced, both into `extra`;
    // only the interlace answer is used.
    if (mediaFormat == kFormatTiff) values.push_back({"predictor", reinterpret_cast<intptr_t>(&extra)});
    else if (interlaceKind) values.push_back({"interlaced", reinterpret_cast<intptr_t>(&extra)});
    status = 0;
    const auto count = static_cast<int32_t>(values.size());
    if (!source.path.empty()) {
        // -2 marks a missing inquiry function so it can be told apart from a core status.
        if (core_.CmiInquireValues == nullptr) status = -2;
        else core_.CmiInquireValues(source.path.c_str(), 1, page, format, values.data(), count, &status);
    } else {
        if (core_.CmiInquireValuesAddressSpace == nullptr) status = -2;
        else core_.CmiInquireValuesAddressSpace(source.bytes, 1, page, format, source.size, values.data(), count, &status);
    }
    // A failed inquiry frees the decoded block before returning.
    if (status != 0) {
        GlobalFree(dib);
        return status == -2 ? controls::zplErrSystemNotFound : coreError(status);
    }
    out.dib = dib;
    // An unknown colour mode falls back to the DIB's bit count.
    out.colour = colourOfCoreMode(colorMode);
    if (out.colour == -1) out.colour = colourOfBitCount(dibFacts(dib).bitCount);
    // Compression is known only for BMP and TIFF; other formats read -1.
    out.compression = (mediaFormat == kFormatBmp || mediaFormat == kFormatTiff) ? compressionOfCore(compression) : -1;
    out.mediaFormat = mediaFormat;
    // Interlace reads 2 (interlaced) or 1 for GIF and PNG, and -1 for other formats.
    out.interlace = interlaceKind ? (extra != 0 ? 2 : 1) : -1;
    return 0;
}

// Decodes the host's block in place while it is locked; the block stays the host's.
bool CZPLIImgEditCtrl::SetMemHandle(int64_t memHandle, int32_t memSize) {
    lastError_ = 0;
    auto *handle = reinterpret_cast<HGLOBAL>(static_cast<intptr_t>(memHandle));
    if (handle == nullptr) return fail(controls::zplErrInvalidParam);
    const auto *bytes = static_cast<const uint8_t *>(GlobalLock(handle));
    if (bytes == nullptr) return fail(controls::zplErrOutofMemory);
    // Never read past the block, whatever size the host claims.
    const SIZE_T available = GlobalSize(handle);
    Source source;
    source.bytes = bytes;
    // Example: memSize 10000 on a 4096-byte block reads 4096 bytes; a negative memSize reads 0.
    source.size = static_cast<int32_t>(std::min<SIZE_T>(available, static_cast<SIZE_T>(std::max(memSize, 0))));
    source.title = "イメージ一覧";
    Decoded decoded;
    const int32_t error = decode(source, true, imageSelectPage_, decoded);
    // Unlocked once decode has produced its own block.
    GlobalUnlock(handle);
    if (error != 0) return fail(error);
    takeDecoded(decoded);
    return succeed();
}

// --- methods: saves ------------------------------------------------------------------------------

namespace {

// The writing options of Save and GetMemHandle for `format`.
std::vector<CmiAttribute> saveOptions(int16_t format, int16_t compression, int16_t quality, int16_t interlace) {
    // BMP and TIFF pass their compression, JPEG the quality, GIF and PNG interlace (2 becomes 1,
    // anything else 0); other formats pass no options.
    switch (format) {
    case kFormatBmp:
    case kFormatTiff: return {{"compression", coreCompression(compression)}};
    case kFormatJpeg: return {{"quarityFactor", quality}};
    case kFormatGif:
    case kFormatPng: return {{"interlaced", interlace == 2 ? 1 : 0}};
    default: return {};
    }
}

}  // namespace

bool CZPLIImgEditCtrl::Save(const std::string &fileName) {
    lastError_ = 0;
    // The combination is checked against the colour before the image, so an unsupported
    // combination is reported even with no image.
    if (!saveAllowed(saveMediaFormat_, saveCompression_, colour_)) return fail(controls::zplErrInvalidSaveFormat);
    if (working_ == nullptr) return fail(controls::zplErrUnsetMediaData);
    if (!core()) return false;
    if (core_.CmiGenerateAndWrite == nullptr) return fail(controls::zplErrSystemNotFound);
    std::vector<CmiAttribute> options = saveOptions(saveMediaFormat_, saveCompression_, saveQuality_, saveInterlaced_);
    int32_t status = 0;
    // The core gets the address of a local copy of the handle, so the call cannot change working_
    // itself.
    HGLOBAL image = working_;
    core_.CmiGenerateAndWrite(&image, 1, fileName.c_str(), coreFileFormat(saveMediaFormat_), options.data(),
                              static_cast<int32_t>(options.size()), &status);
    // Only the status decides success.
    if (status != 0) return fail(coreError(status));
    return succeed();
}

bool CZPLIImgEditCtrl::GetMemHandle(ole::Variant *memHandle, ole::Variant *memSize) {
    lastError_ = 0;
    // Both outputs are zeroed first so any failure leaves 0 in them.
    if (memHandle != nullptr) *memHandle = ole::Variant(int64_t{0});
    if (memSize != nullptr) *memSize = ole::Variant(int32_t{0});
    if (!saveAllowed(saveMediaFormat_, saveCompression_, colour_)) return fail(controls::zplErrInvalidSaveFormat);
    if (working_ == nullptr) return fail(controls::zplErrUnsetMediaData);
    if (!core()) return false;
    if (core_.CmiGenerateAndExportHandle == nullptr) return fail(controls::zplErrSystemNotFound);
    std::vector<CmiAttribute> options = saveOptions(saveMediaFormat_, saveCompression_, saveQuality_, saveInterlaced_);
    int32_t status = 0, size = 0;
    HGLOBAL image = working_;
    HGLOBAL block = core_.CmiGenerateAndExportHandle(&image, 1, coreFileFormat(saveMediaFormat_), &size,
                                                     options.data(), static_cast<int32_t>(options.size()), &status);
    if (block == nullptr) return fail(coreError(status));
    // The block is the host's from here on.
    if (memHandle != nullptr) *memHandle = ole::Variant(static_cast<int64_t>(reinterpret_cast<intptr_t>(block)));
    else GlobalFree(block);
    if (memSize != nullptr) *memSize = ole::Variant(size);
    return succeed();
}

// --- methods: the image state --------------------------------------------------------------------

bool CZPLIImgEditCtrl::Delete() {
    // Drops every image and resets colours and file facts to -1; it succeeds with no image too.
    lastError_ = 0;
    clearBandAfterChange();
    freeImages();
    width_ = height_ = 0;
    colour_ = undoColour_ = resetColour_ = -1;
    compression_ = mediaFormat_ = interlace_ = -1;
    refreshView();
    return succeed();
}

// Single step: the undo image becomes the working image and undo is emptied, so a second Undo
// fails with SequenceError until the next edit.
bool CZPLIImgEditCtrl::Undo() {
    lastError_ = 0;
    if (working_ == nullptr) return fail(controls::zplErrUnsetMediaData);
    if (undo_ == nullptr) return fail(controls::zplErrSequenceError);
    clearBandAfterChange();
    if (view_) view_->setImage(nullptr);
    freeBlock(working_);
    freeBlock(display_);
    working_ = undo_;
    undo_ = nullptr;
    colour_ = undoColour_;
    undoColour_ = -1;
    const DibFacts facts = dibFacts(working_);
    width_ = facts.width;
    height_ = facts.height;
    rebuildDisplay();
    refreshView();
    return succeed();
}

// Works on a copy of the reset image so Reset can be repeated; the undo image is dropped. The copy
// is made before anything changes, so running out of memory leaves the state as it was.
bool CZPLIImgEditCtrl::Reset() {
    lastError_ = 0;
    if (working_ == nullptr) return fail(controls::zplErrUnsetMediaData);
    if (reset_ == nullptr) return fail(controls::zplErrSequenceError);
    HGLOBAL copy = copyBlock(reset_);
    if (copy == nullptr) return fail(controls::zplErrOutofMemory);
    clearBandAfterChange();
    if (view_) view_->setImage(nullptr);
    freeBlock(working_);
    freeBlock(display_);
    freeBlock(undo_);
    undoColour_ = -1;
    working_ = copy;
    colour_ = resetColour_;
    const DibFacts facts = dibFacts(working_);
    width_ = facts.width;
    height_ = facts.height;
    rebuildDisplay();
    refreshView();
    return succeed();
}

// --- the band ----------------------------------------------------------------------------------------

bool CZPLIImgEditCtrl::SetRubberBand(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    lastError_ = 0;
    if (working_ == nullptr) return fail(controls::zplErrUnsetMediaData);
    // Image coordinates are scaled to displayed pixels. Example at Zoom 200 on a 300-pixel-wide
    // image: the shown width is 600 and left 50 becomes 100.
    auto scale = [&](int32_t v) { return static_cast<int64_t>(v) * zoom_ / 100; };
    const int64_t shownW = std::max<int64_t>(1, scale(width_)), shownH = std::max<int64_t>(1, scale(height_));
    const int64_t l = scale(left), t = scale(top), r = scale(right), b = scale(bottom);
    // Each edge must lie between 0 and the shown size, both included.
    auto inside = [](int64_t v, int64_t limit) { return v >= 0 && v <= limit; };
    if (!inside(l, shownW) || !inside(r, shownW) || !inside(t, shownH) || !inside(b, shownH))
        return fail(controls::zplErrInvalidRectValue);
    band_.set({static_cast<int32_t>(l), static_cast<int32_t>(t), static_cast<int32_t>(r), static_cast<int32_t>(b)});
    if (view_) view_->bandChanged();
    InvalidateControl();
    // The host hears the new band as a completed drag, converted back to image coordinates.
    onBandDragged(band_.rect());
    return succeed();
}

// Unlike a change of image, clearing the band fires no cancel event.
void CZPLIImgEditCtrl::ClearRubberBand() {
    band_.clear();
    if (view_) view_->bandChanged();
    InvalidateControl();
}

namespace {
// Converts displayed pixels back to image pixels: at Zoom 200, 100 gives 50; a zoom below 1 counts
// as 1.
int32_t toImage(int32_t displayed, int16_t zoom) {
    return static_cast<int32_t>(static_cast<int64_t>(displayed) * 100 / std::max<int16_t>(zoom, 1));
}
}  // namespace

void CZPLIImgEditCtrl::onBandDragging(const win::RECT &r) {
    FireEvent(eventidNotifyDraggingRect, {ole::Variant(toImage(r.left, zoom_)), ole::Variant(toImage(r.top, zoom_)),
                                          ole::Variant(toImage(r.right, zoom_)),
                                          ole::Variant(toImage(r.bottom, zoom_))});
}

void CZPLIImgEditCtrl::onBandDragged(const win::RECT &r) {
    FireEvent(eventidNotifyDraggedRect, {ole::Variant(toImage(r.left, zoom_)), ole::Variant(toImage(r.top, zoom_)),
                                         ole::Variant(toImage(r.right, zoom_)),
                                         ole::Variant(toImage(r.bottom, zoom_))});
}

void CZPLIImgEditCtrl::onBandCancelled() { FireEvent(eventidNotifyCancelDrag, {}); }

// Goes straight to the base procedure, bypassing this class's WindowProc and so its windowless
// dragging.
void CZPLIImgEditCtrl::forwardMouse(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    ControlBase::WindowProc(message, wParam, lParam);
}

// --- drawing and the window ---------------------------------------------------------------------------

void CZPLIImgEditCtrl::Refresh() {
    if (view_) view_->invalidate();
    InvalidateControl();
}

void CZPLIImgEditCtrl::OnBackColorChanged() {
    if (view_) view_->setBackColour(ole::TranslateColor(GetBackColor()));
    InvalidateControl();
}

// Draws the same image, zoom, back colour and band the view would show, from the top-left corner
// without scrolling.
void CZPLIImgEditCtrl::OnDraw(gdi::HDC dc, const win::RECT &bounds) {
    EditView::paintInto(dc, bounds, display_ != nullptr ? display_ : working_, zoom_,
                        ole::TranslateColor(GetBackColor()), band_, 0, 0);
}

win::LRESULT CZPLIImgEditCtrl::WindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    switch (message) {
    case win::WM_CREATE: {
        // The view child is created over the control's client area and given the control's current
        // state.
        view_ = std::make_unique<EditView>(*this, band_);
        win::RECT client;
        win::GetClientRect(GetHwnd(), &client);
        view_->create(GetHwnd(), client);
        view_->setBackColour(ole::TranslateColor(GetBackColor()));
        view_->setZoom(zoom_);
        view_->setImage(display_ != nullptr ? display_ : working_);
        // Notifications come to the control's own window from now on.
        destroyCallbackWindow();
        if (twain_) twain_->SetCallback(1, scan::kCallbackWindow, reinterpret_cast<intptr_t>(GetHwnd()));
        if (pcd_) pcd_->SetCallback(2, 1, reinterpret_cast<intptr_t>(GetHwnd()));
        return 0;
    }
    case win::WM_DESTROY: view_.reset(); break;
    case win::WM_SIZE:
        if (view_) view_->resize(win::LOWORD(static_cast<uintptr_t>(lParam)), win::HIWORD(static_cast<uintptr_t>(lParam)));
        return 0;
    // The view child covers the client area, so the background is left unerased.
    case win::WM_ERASEBKGND: return 1;
    case win::WM_PAINT: {
        gdi::PAINTSTRUCT paint;
        // Painting only validates the area; the view child draws the image.
        gdi::BeginPaint(GetHwnd(), &paint);
        gdi::EndPaint(GetHwnd(), &paint);
        return 0;
    }
    case win::WM_LBUTTONDOWN:
    case win::WM_MOUSEMOVE:
    case win::WM_LBUTTONUP:
        // Without a window of its own (windowless) the control drags the
        // band itself, from its top-left corner without scrolling.
        if (GetHwnd() == nullptr) dragWithoutView(message, lParam);
        break;
    default:
        // A zero message number never matches.
        if (message == acquireMessage_ && acquireMessage_ != 0) {
            onAcquireNotify(lParam);
            return 0;
        }
        break;
    }
    return ControlBase::WindowProc(message, wParam, lParam);
}

// A press starts a band only over an image and inside its shown rectangle; moves report the
// dragging rectangle, and the release reports the band when end() returns true or a cancel
// otherwise.
void CZPLIImgEditCtrl::dragWithoutView(win::UINT message, win::LPARAM lParam) {
    const win::POINT p{win::GET_X_LPARAM(lParam), win::GET_Y_LPARAM(lParam)};
    if (message == win::WM_LBUTTONDOWN) {
        if (working_ == nullptr) return;
        const win::RECT shown{0, 0, std::max(1, static_cast<int32_t>(static_cast<int64_t>(width_) * zoom_ / 100)),
                              std::max(1, static_cast<int32_t>(static_cast<int64_t>(height_) * zoom_ / 100))};
        if (band_.begin(p, shown)) InvalidateControl();
    } else if (band_.dragging()) {
        const win::RECT &r = band_.moveTo(p);
        if (message == win::WM_MOUSEMOVE) {
            onBandDragging(r);
        } else if (band_.end()) {
            onBandDragged(band_.rect());
        } else {
            onBandCancelled();
        }
        InvalidateControl();
    }
}

}  // namespace orvo::edit
