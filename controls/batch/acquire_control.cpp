// The image auto acquire control (see acquire_control.h).
//
// AcquireImages runs its steps in order: busy check (8010), save check
// (1012), the save folder probed with a "~Zpl" file made and removed in it
// (2112), the run's save settings taken from the properties, the device
// opened (the TWAIN object is kept between runs; its manager is closed
// after each), then the acquisition in run state 2.  Every image the
// library delivers is processed inside its notification: turned, reported
// by AcquireNotify (GetMemHandle is valid only then), converted and saved
// under a generated name, reported by FileSaveNotify.  A failing image sets
// the run's image-failed flag and cancels the acquisition; files saved
// before it stay.  Only the first error of a call is kept.
#include "controls/batch/acquire_control.h"

#include <sys/stat.h>

#include <ctime>
#include <mutex>
#include <optional>
#include <vector>

#include "controls/batch/control_registry.h"
#include "controls/batch/file_names.h"
#include "controls/common/error_codes.h"
#include "libs/disc/pcd_ctrl.h"
#include "libs/scan/twain_ctrl.h"
#include "platform/ctl/folder_browser.h"
#include "platform/gdi/gdi.h"
#include "platform/ole/registry.h"
#include "platform/safe_file.h"
#include "platform/win/win.h"

namespace orvo::batch {
namespace {

using ole::DISPID;
using ole::PropExchange;
using Self = CZPLBImgAcquireCtrl;

// Passed to ThrowError by invalid() whenever a property setter or a loaded value fails its range
// check.
constexpr const char *kInvalidValueText = "無効なプロパティ値です";
constexpr const char *kClsid = "{3E9B7C20-5A1D-4F62-8B3C-7D40E1A2B5C6}";
constexpr const char *kDummyClass = "ZPLBDummyWndClass";
constexpr const char *kDummyName = "ZPLBDummyWnd";

// The 29 persisted property names, in the same order DoPropExchange exchanges them. AcquiredCount
// is absent because it is a run-time, read-only count.
constexpr const char *kPersistedNames[] = {
    "MediaFormat",  "Compression", "ColorDepth",     "Quality",     "InterlacedImage", "ImageWidth",
    "ImageHeight",  "AutoSave",    "SaveDataPath",   "FileNameFormat", "InitialNumber", "AspectRatio",
    "FillingColor", "Rotation",    "InputSource",    "ShowUI",      "AcquireStartNo",  "AcquireCount",
    "SrcRectUnit",  "SrcLeft",     "SrcTop",         "SrcWidth",    "SrcHeight",       "PcdPath",
    "PcdDataSize",  "TwainAutoFeeder", "TwainPaperSize", "TwainResolution", "TwainSourceName",
};

// The replaceable clock for generated file names. It is a function-local static, so it exists on
// first use. While it is empty, nowSeconds falls back to the system clock.
std::function<int64_t()> &calendar() {
    static std::function<int64_t()> source;
    return source;
}

// Seconds since the epoch for naming saved files. The hook installed by SetNameCalendar wins when
// one is set; otherwise std::time is used.
int64_t nowSeconds() {
    if (calendar()) return calendar()();
    return static_cast<int64_t>(std::time(nullptr));
}

// Anything of that name, a dangling symbolic link included.
bool nameTaken(const std::string &path) {
    // lstat examines the link itself and not its target, so a link whose target is gone still
    // counts as taken. ChooseFileName receives this through NameInputs::exists.
    struct stat facts;
    return ::lstat(path.c_str(), &facts) == 0;
}

// Linear scan of a short literal list, used for ColorDepth, whose accepted values are not one
// contiguous range.
bool oneOf(int16_t value, std::initializer_list<int16_t> accepted) {
    for (int16_t a : accepted)
        if (a == value) return true;
    return false;
}

// The icon: a sheet going into a tray, 16 x 16, one character a pixel
// ('.' transparent, 'k' black, 'w' white, 'g' grey, 'b' blue).
constexpr const char *kIcon[16] = {
    "................", "....kkkkkkkk....", "....kwwwwwwk....", "....kwbbbbwk....", "....kwwwwwwk....",
    "....kwbbbwwk....", "....kwwwwwwk....", "..kkkwbbbbwkkk..", "..kgkwwwwwwkgk..", "..kgkkkkkkkkgk..",
    "..kggggggggggk..", "..kgwwwwwwwwgk..", "..kggggggggggk..", "..kkkkkkkkkkkk..", "................",
    "................",
};

}  // namespace

// --- registration and pages ----------------------------------------------------------

std::span<const char *const> ImageAcquirePersistedNames() { return kPersistedNames; }

// Replaces the name clock for every control in the process. Passing an empty function restores
// std::time.
void SetNameCalendar(std::function<int64_t()> epochSeconds) { calendar() = std::move(epochSeconds); }

// Built once on first call and shared by every caller. Each field ties a caption to a property
// name from kPersistedNames. List fields carry the numeric value stored for each choice.
std::span<const ole::PropertyPageInfo> ImageAcquirePropertyPages() {
    using ole::PageFieldKind;
    static const std::vector<ole::PropertyPageInfo> pages = {
        {"ORVOBATCH.ImgAcqPropPage1.1",
         "全般",
         {{"入力元", "InputSource", PageFieldKind::List, {{2, "TWAIN"}, {3, "Photo CD"}}},
          {"ユーザーインターフェースを表示", "ShowUI", PageFieldKind::CheckBox, {}},
          {"自動保存", "AutoSave", PageFieldKind::CheckBox, {}},
          {"保存フォルダ", "SaveDataPath", PageFieldKind::Text, {}},
          {"ファイル名の書式", "FileNameFormat", PageFieldKind::Text, {}}}},
        {"ORVOBATCH.ImgAcqPropPage2",
         "TWAIN機器",
         {{"用紙サイズ", "TwainPaperSize", PageFieldKind::Number, {}},
          {"自動給紙", "TwainAutoFeeder", PageFieldKind::CheckBox, {}},
          {"単位", "SrcRectUnit", PageFieldKind::List, {{1, "ピクセル"}, {2, "インチ"}, {3, "センチメートル"}}},
          {"左", "SrcLeft", PageFieldKind::Number, {}},
          {"上", "SrcTop", PageFieldKind::Number, {}},
          {"幅", "SrcWidth", PageFieldKind::Number, {}},
          {"高さ", "SrcHeight", PageFieldKind::Number, {}}}},
        {"ORVOBATCH.ImgAcqPropPage3",
         "Photo CD",
         {{"解像度", "PcdDataSize", PageFieldKind::List,
           {{1, "Base/64"}, {2, "Base/16"}, {3, "Base/4"}, {4, "Base"}, {5, "4 Base"}, {6, "16 Base"}, {7, "64 Base"}}},
          {"Photo CDのフォルダ", "PcdPath", PageFieldKind::Text, {}}}},
        {"ORVOBATCH.ImgAcqPropPage4",
         "保存形式",
         {{"形式", "MediaFormat", PageFieldKind::List,
           {{101, "BMP形式"}, {102, "TIFF形式"}, {103, "JPEG形式"}, {104, "PCX形式"}, {105, "GIF形式"}, {106, "PNG形式"}}},
          {"圧縮", "Compression", PageFieldKind::List,
           {{1, "非圧縮"}, {101, "RLE圧縮"}, {201, "LZW圧縮"}, {202, "PackBits圧縮"}, {203, "Huffman圧縮"},
            {204, "MH圧縮"}, {205, "MR圧縮"}, {206, "MMR圧縮"}}},
          {"色数", "ColorDepth", PageFieldKind::List,
           {{0, "既定"}, {1, "白黒"}, {4, "16色"}, {8, "256色"}, {9, "グレースケール"}, {12, "フルカラー"}}},
          {"インターレース", "InterlacedImage", PageFieldKind::List, {{1, "なし"}, {2, "あり"}}},
          {"画質", "Quality", PageFieldKind::Number, {}},
          {"幅", "ImageWidth", PageFieldKind::Number, {}},
          {"高さ", "ImageHeight", PageFieldKind::Number, {}},
          {"縦横比を保持", "AspectRatio", PageFieldKind::CheckBox, {}}}},
    };
    // The span views the static vector, so it stays valid for the life of the process.
    return pages;
}

// The mutex makes the look-up and the registration one step, so two threads cannot both register
// the ProgID. A class that is already registered counts as success, and nothing is changed.
bool RegisterImageAcquireClass() {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    ole::ControlClass existing;
    // An earlier registration is left as it is, even if it came from elsewhere.
    if (ole::FindControlClass(kImageAcquireProgId, &existing)) return true;
    ole::ControlClass info;
    info.progId = kImageAcquireProgId;
    info.clsid = kClsid;
    info.module = kImageAcquireModule;
    info.className = "ImageAcquire";
    info.description = "Quillon Image Auto Acquire Control";
    // Only the ProgIDs of the pages are registered; their fields stay with
    // ImageAcquirePropertyPages.
    for (const ole::PropertyPageInfo &page : ImageAcquirePropertyPages()) info.propertyPages.push_back(page.progId);
    // Each instance the factory makes adds itself to the callback registry in its constructor.
    info.factory = []() -> std::unique_ptr<ole::ControlBase> { return std::make_unique<CZPLBImgAcquireCtrl>(); };
    return ole::RegisterControlClass(std::move(info));
}

// --- construction ----------------------------------------------------------------------

CZPLBImgAcquireCtrl::CZPLBImgAcquireCtrl() {
    // Initialises both device libraries for every control instance, before either device object
    // can be created in openDevice.
    scan::InitOrvoScan();
    disc::InitOrvoDisc();
    // key_ is the value passed to the device libraries as callback data. The static notification
    // handlers use it to find this instance again.
    key_ = registry::Add(this);
    SetInitialSize(32, 32);
}

// The control leaves the registry before its devices are released. From then on, a notification
// that still arrives finds no control and is dropped in OnTwainNotify or OnPcdNotify.
CZPLBImgAcquireCtrl::~CZPLBImgAcquireCtrl() {
    registry::Remove(key_);
    twain_.reset();
    pcd_.reset();
    // The fallback owner window exists only if acquisitionWindow needed one.
    if (dummyWindow_ != nullptr) win::DestroyWindow(dummyWindow_);
    DestroyControlWindow();
}

// Raises the invalid-property-value error through ThrowError. The checked setters and
// DoPropExchange depend on control not returning from it, so the refused value is never stored.
void CZPLBImgAcquireCtrl::invalid() const { ThrowError(ole::CTL_E_INVALIDPROPERTYVALUE, kInvalidValueText); }

// The accessors the dispatch table and the property exchange share.
struct AcquireProperties {
    // Plain setter. It stores the value and marks the control modified, so the container knows to
    // persist it.
    template <class T>
    static auto set(T Self::*member) {
        return [member](Self &c, T value) {
            c.*member = value;
            c.SetModifiedFlag();
        };
    }
    // Getter that returns the member by value.
    template <class T>
    static auto get(T Self::*member) {
        return [member](Self &c) { return c.*member; };
    }
    // Setter guarded by a predicate. A rejected value leaves the member as it was, because
    // invalid() does not return to the assignment.
    template <class T, class Check>
    static auto checked(T Self::*member, Check check) {
        return [member, check](Self &c, T value) {
            if (!check(value)) c.invalid();
            c.*member = value;
            c.SetModifiedFlag();
        };
    }
};

// The table is a function-local static, so it is built only on the first call. The check lambdas
// capture nothing, which keeps them valid for that static. The ranges match those applied on load
// in DoPropExchange.
const ole::DispatchTable &CZPLBImgAcquireCtrl::GetDispatchTable() const {
    using P = AcquireProperties;
    // Shared non-negative checks, one for each property type that needs it.
    auto nonNegative32 = [](int32_t v) { return v >= 0; };
    auto nonNegative16 = [](int16_t v) { return v >= 0; };
    auto nonNegativeFloat = [](float v) { return v >= 0; };
    static const ole::DispatchTable table =
        ole::DispatchTableBuilder<Self>()
            .Property(dispidAspectRatio, "AspectRatio", P::get(&Self::aspectRatio_), P::set(&Self::aspectRatio_))
            .Property(dispidFillingColor, "FillingColor", P::get(&Self::fillingColor_), P::set(&Self::fillingColor_))
            .Property(dispidSaveDataPath, "SaveDataPath", P::get(&Self::saveDataPath_), P::set(&Self::saveDataPath_))
            .Property(dispidShowUI, "ShowUI", P::get(&Self::showUI_), P::set(&Self::showUI_))
            .Property(dispidTwainAutoFeeder, "TwainAutoFeeder", P::get(&Self::twainAutoFeeder_),
                      P::set(&Self::twainAutoFeeder_))
            .Property(dispidTwainSourceName, "TwainSourceName", P::get(&Self::twainSourceName_),
                      P::set(&Self::twainSourceName_))
            .Property(dispidPcdPath, "PcdPath", P::get(&Self::pcdPath_), P::set(&Self::pcdPath_))
            .Property(dispidFileNameFormat, "FileNameFormat", P::get(&Self::fileNameFormat_),
                      P::set(&Self::fileNameFormat_))
            .Property(dispidAutoSave, "AutoSave", P::get(&Self::autoSave_), P::set(&Self::autoSave_))
            .Property(dispidColorDepth, "ColorDepth", P::get(&Self::colorDepth_),
                      P::checked(&Self::colorDepth_, [](int16_t v) { return oneOf(v, {0, 1, 4, 8, 9, 12}); }))
            .Property(dispidCompression, "Compression", P::get(&Self::compression_),
                      P::checked(&Self::compression_, [](int16_t v) { return v == 1 || v == 101 || (v >= 202 && v <= 206); }))
            .Property(dispidImageHeight, "ImageHeight", P::get(&Self::imageHeight_),
                      P::checked(&Self::imageHeight_, nonNegative32))
            .Property(dispidImageWidth, "ImageWidth", P::get(&Self::imageWidth_),
                      P::checked(&Self::imageWidth_, nonNegative32))
            .Property(dispidInputSource, "InputSource", P::get(&Self::inputSource_),
                      P::checked(&Self::inputSource_, [](int16_t v) { return v == 2 || v == 3; }))
            .Property(dispidMediaFormat, "MediaFormat", P::get(&Self::mediaFormat_),
                      P::checked(&Self::mediaFormat_, [](int16_t v) { return (v >= 101 && v <= 104) || v == 106; }))
            .Property(dispidQuality, "Quality", P::get(&Self::quality_),
                      P::checked(&Self::quality_, [](int16_t v) { return v >= 1 && v <= 10; }))
            .Property(dispidRotation, "Rotation", P::get(&Self::rotation_),
                      P::checked(&Self::rotation_, [](int16_t v) { return v >= 0 && v <= 3; }))
            .Property(dispidInterlacedImage, "InterlacedImage", P::get(&Self::interlacedImage_),
                      P::checked(&Self::interlacedImage_, [](int16_t v) { return v == 1 || v == 2; }))
            .Property(dispidPcdDataSize, "PcdDataSize", P::get(&Self::pcdDataSize_),
                      P::checked(&Self::pcdDataSize_, [](int16_t v) { return v >= 1 && v <= 7; }))
            .Property(dispidSrcRectUnit, "SrcRectUnit", P::get(&Self::srcRectUnit_),
                      P::checked(&Self::srcRectUnit_, [](int16_t v) { return v >= 1 && v <= 3; }))
            .Property(dispidSrcLeft, "SrcLeft", P::get(&Self::srcLeft_), P::checked(&Self::srcLeft_, nonNegativeFloat))
            .Property(dispidSrcTop, "SrcTop", P::get(&Self::srcTop_), P::checked(&Self::srcTop_, nonNegativeFloat))
            .Property(dispidSrcWidth, "SrcWidth", P::get(&Self::srcWidth_),
                      P::checked(&Self::srcWidth_, nonNegativeFloat))
            .Property(dispidSrcHeight, "SrcHeight", P::get(&Self::srcHeight_),
                      P::checked(&Self::srcHeight_, nonNegativeFloat))
            .Property(dispidTwainPaperSize, "TwainPaperSize", P::get(&Self::twainPaperSize_),
                      P::checked(&Self::twainPaperSize_, [](int16_t v) { return v >= 0 && v <= 16; }))
            .Property(dispidInitialNumber, "InitialNumber", P::get(&Self::initialNumber_),
                      P::checked(&Self::initialNumber_, nonNegative32))
            .Property(dispidAcquireCount, "AcquireCount", P::get(&Self::acquireCount_),
                      P::checked(&Self::acquireCount_, nonNegative32))
            .Property(dispidAcquireStartNo, "AcquireStartNo", P::get(&Self::acquireStartNo_),
                      P::checked(&Self::acquireStartNo_, nonNegative32))
            .Property(dispidAcquiredCount, "AcquiredCount", P::get(&Self::acquiredCount_)).RunTimeOnly()
            .Property(dispidTwainResolution, "TwainResolution", P::get(&Self::twainResolution_),
                      P::checked(&Self::twainResolution_, nonNegative16))
            .Method(dispidSelectTwainSource, "SelectTwainSource", &Self::SelectTwainSource)
            .Method(dispidCancel, "Cancel", &Self::Cancel)
            .Method(dispidAcquireImages, "AcquireImages", &Self::AcquireImages)
            .Method(dispidGetErrorCode, "GetErrorCode", &Self::GetErrorCode)
            .Method(dispidGetMemHandle, "GetMemHandle", &Self::GetMemHandle)
            .Stock(ole::DISPID_ABOUTBOX)
            .Event(eventidAcquireNotify, "AcquireNotify", {"DataNo", "Status"})
            .Event(eventidFileSaveNotify, "FileSaveNotify", {"DataNo", "FileName", "Success"})
            .Build();
    // AcquiredCount has no setter and is run-time only, so it is neither set from the property
    // pages nor persisted.
    return table;
}

// --- persistence ---------------------------------------------------------------------------

void CZPLBImgAcquireCtrl::DoPropExchange(PropExchange &px) {
    // Exchanges the version stamp and then the extent before any property, so this order has to
    // match between saving and loading.
    ExchangeVersion(px, 0x00010000);
    ExchangeExtent(px);
    // The same exchange code serves both directions. When saving, the values are only written;
    // they are assigned back to members only when loading.
    const bool loading = px.IsLoading();
    // A loaded value goes through the property's own check: a refused one
    // keeps the default, and the first refusal ends the load once every
    // property has been read.
    std::optional<ole::DispatchException> refused;
    // Runs a member assignment only while loading. The first DispatchException is kept and later
    // ones are swallowed, so every property is still read. Example: a bad Quality and a bad
    // Rotation both fall back to their defaults, but only the Quality error is rethrown at the
    // end.
    auto apply = [&](auto &&set) {
        if (!loading) return;
        try {
            set();
        } catch (const ole::DispatchException &e) {
            if (!refused) refused = e;
        }
    };
    // Picks the PX_ exchange for the member's type at compile time. The working value starts as
    // the current member, so a save writes it out and a load replaces it, or uses def when the
    // stream has no entry. Any other type is treated as a colour.
    auto exchange = [&](const char *name, auto &member, auto def) {
        using T = std::remove_reference_t<decltype(member)>;
        T value = member;
        if constexpr (std::is_same_v<T, int16_t>) ole::PX_Short(px, name, value, def);
        else if constexpr (std::is_same_v<T, int32_t>) ole::PX_Long(px, name, value, def);
        else if constexpr (std::is_same_v<T, bool>) ole::PX_Bool(px, name, value, def);
        else if constexpr (std::is_same_v<T, float>) ole::PX_Float(px, name, value, def);
        else if constexpr (std::is_same_v<T, std::string>) ole::PX_String(px, name, value, def);
        else ole::PX_Color(px, name, value, def);
        return value;
    };
    // When the loaded value fails accept, the member is reset to the default and invalid() throws.
    // The later assignment of the value is then skipped. Example: a stored Quality of 0 leaves
    // quality_ at 2.
    auto checked = [&](const char *name, auto &member, auto def, auto accept) {
        auto value = exchange(name, member, def);
        apply([&] {
            if (!accept(value)) {
                member = def;
                invalid();
            }
            member = value;
        });
    };
    // Properties with no range check take the loaded value as it is.
    auto plain = [&](const char *name, auto &member, auto def) {
        auto value = exchange(name, member, def);
        if (loading) member = value;
    };
    // Generic lambda, so the same check covers int32_t, int16_t and float members.
    auto nonNegative = [](auto v) { return v >= 0; };
    checked("MediaFormat", mediaFormat_, int16_t{101}, [](int16_t v) { return (v >= 101 && v <= 104) || v == 106; });
    checked("Compression", compression_, int16_t{1}, [](int16_t v) { return v == 1 || v == 101 || (v >= 202 && v <= 206); });
    checked("ColorDepth", colorDepth_, int16_t{0}, [](int16_t v) { return oneOf(v, {0, 1, 4, 8, 9, 12}); });
    checked("Quality", quality_, int16_t{2}, [](int16_t v) { return v >= 1 && v <= 10; });
    checked("InterlacedImage", interlacedImage_, int16_t{1}, [](int16_t v) { return v == 1 || v == 2; });
    checked("ImageWidth", imageWidth_, int32_t{0}, nonNegative);
    checked("ImageHeight", imageHeight_, int32_t{0}, nonNegative);
    plain("AutoSave", autoSave_, true);
    plain("SaveDataPath", saveDataPath_, std::string());
    plain("FileNameFormat", fileNameFormat_, std::string());
    checked("InitialNumber", initialNumber_, int32_t{1}, nonNegative);
    plain("AspectRatio", aspectRatio_, true);
    plain("FillingColor", fillingColor_, ole::OLE_COLOR{0xFFFFFF});
    checked("Rotation", rotation_, int16_t{0}, [](int16_t v) { return v >= 0 && v <= 3; });
    checked("InputSource", inputSource_, int16_t{2}, [](int16_t v) { return v == 2 || v == 3; });
    plain("ShowUI", showUI_, false);
    checked("AcquireStartNo", acquireStartNo_, int32_t{0}, nonNegative);
    checked("AcquireCount", acquireCount_, int32_t{0}, nonNegative);
    checked("SrcRectUnit", srcRectUnit_, int16_t{3}, [](int16_t v) { return v >= 1 && v <= 3; });
    checked("SrcLeft", srcLeft_, 0.0f, nonNegative);
    checked("SrcTop", srcTop_, 0.0f, nonNegative);
    checked("SrcWidth", srcWidth_, 0.0f, nonNegative);
    checked("SrcHeight", srcHeight_, 0.0f, nonNegative);
    plain("PcdPath", pcdPath_, std::string());
    checked("PcdDataSize", pcdDataSize_, int16_t{4}, [](int16_t v) { return v >= 1 && v <= 7; });
    plain("TwainAutoFeeder", twainAutoFeeder_, false);
    checked("TwainPaperSize", twainPaperSize_, int16_t{0}, [](int16_t v) { return v >= 0 && v <= 16; });
    checked("TwainResolution", twainResolution_, int16_t{0}, nonNegative);
    plain("TwainSourceName", twainSourceName_, std::string());
    // After a load, the control is marked unmodified and ready even when a value was refused. Only
    // then is the first refusal raised to the container.
    if (loading) {
        SetModifiedFlag(false);
        InternalSetReadyState(ole::READYSTATE_COMPLETE);
        if (refused) ThrowError(refused->scode, refused->description);
    }
}

// --- drawing ---------------------------------------------------------------------------------

void CZPLBImgAcquireCtrl::OnDraw(gdi::HDC dc, const win::RECT &bounds) {
    // DrawEdge may change the rectangle it is given, so it gets a copy. The icon is then centred
    // on the original bounds.
    win::RECT box = bounds;
    gdi::DrawEdge(dc, &box, gdi::EDGE_RAISED, gdi::BF_RECT | gdi::BF_MIDDLE);
    // Centres the 16-pixel icon. Example: bounds 0..32 give left = 0 + (32 - 16) / 2 = 8. Bounds
    // narrower than 16 give a left edge outside them.
    const int32_t left = bounds.left + (bounds.right - bounds.left - 16) / 2;
    const int32_t top = bounds.top + (bounds.bottom - bounds.top - 16) / 2;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            gdi::COLORREF colour;
            // COLORREF is laid out as 0x00BBGGRR, so 0x800000 is a dark blue. '.' falls to default
            // and leaves the pixel untouched.
            switch (kIcon[y][x]) {
            case 'k': colour = 0x000000; break;
            case 'w': colour = 0xFFFFFF; break;
            case 'g': colour = 0x808080; break;
            case 'b': colour = 0x800000; break;
            default: continue;
            }
            gdi::SetPixel(dc, left + x, top + y, colour);
        }
}

// Only WM_PAINT is handled here; every other message goes to the base class.
win::LRESULT CZPLBImgAcquireCtrl::WindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    if (message == win::WM_PAINT) {
        int32_t cx = 0, cy = 0;
        // The control size is the drawing area when painting into the host's DC. For a window, it
        // is only the starting value for GetClientRect.
        GetControlSize(&cx, &cy);
        if (wParam != 0) {  // a windowless control, drawn into the host's DC
            OnDraw(reinterpret_cast<gdi::HDC>(wParam), win::RECT{0, 0, cx, cy});
            return 0;
        }
        gdi::PAINTSTRUCT paint;
        gdi::HDC dc = gdi::BeginPaint(GetHwnd(), &paint);
        // A null DC from BeginPaint skips the drawing and the EndPaint that would pair with it.
        if (dc != nullptr) {
            win::RECT client{0, 0, cx, cy};
            win::GetClientRect(GetHwnd(), &client);
            OnDraw(dc, client);
            gdi::EndPaint(GetHwnd(), &paint);
        }
        return 0;
    }
    return ControlBase::WindowProc(message, wParam, lParam);
}

// --- the property pages' browse buttons ---------------------------------------------

bool CZPLBImgAcquireCtrl::BrowseForPageFolder(DISPID property, win::HWND owner) {
    // Only SaveDataPath and PcdPath have a browse button. Any other dispid returns false and
    // changes nothing.
    std::string *field = property == dispidSaveDataPath ? &saveDataPath_ : property == dispidPcdPath ? &pcdPath_ : nullptr;
    if (field == nullptr) return false;
    const char *prompt = property == dispidSaveDataPath ? "ﾌｧｲﾙを保存するﾌｫﾙﾀﾞを選んでください。"
                                                        : "Photo CDのあるﾌｫﾙﾀﾞを選んでください。";
    // The dialog starts at the current value, and the property changes only when the user confirms
    // a folder.
    std::string folder = *field;
    if (!ctl::BrowseForFolder(owner, prompt, folder)) return false;
    *field = folder;
    SetModifiedFlag();
    return true;
}

// --- the device ---------------------------------------------------------------------------------

win::HWND CZPLBImgAcquireCtrl::acquisitionWindow() {
    // With a window of its own, the control returns that window's top-level ancestor by walking
    // GetParent until it ends.
    if (win::HWND own = GetHwnd()) {
        win::HWND top = own;
        while (win::HWND parent = win::GetParent(top)) top = parent;
        return top;
    }
    // A windowless control borrows the active window. Only when there is none is the hidden dummy
    // window used.
    if (win::HWND active = win::GetActiveWindow()) return active;
    // The dummy window is created on first need and reused. It is made again if it has since been
    // destroyed. It is freed in the destructor.
    if (dummyWindow_ == nullptr || !win::IsWindow(dummyWindow_)) {
        win::RegisterClass(kDummyClass, win::DefWindowProc);
        dummyWindow_ = win::CreateWindowEx(0, kDummyClass, kDummyName, 0, 0, 0, 0, 0, nullptr, 0, nullptr);
    }
    return dummyWindow_;
}

// Photo CD needs only its object, created once with the callback bound to key_. TWAIN keeps its
// object between runs but opens the source manager on every call. A result other than 1 is a
// failure.
bool CZPLBImgAcquireCtrl::openDevice() {
    if (inputSource_ == 3) {
        if (!pcd_) {
            pcd_ = std::make_unique<disc::CZPLIPcdCtrl>();
            pcd_->SetCallback(key_, 2, reinterpret_cast<intptr_t>(&Self::OnPcdNotify));
        }
        return true;
    }
    if (!twain_) {
        twain_ = std::make_unique<scan::CZPLITwainCtrl>();
        twain_->SetCallback(key_, scan::kCallbackFunction, reinterpret_cast<intptr_t>(&Self::OnTwainNotify));
    }
    if (twain_->OpenDSM(acquisitionWindow()) != 1) {
        // Prefers the library's own error code, falling back to the generic device error when that
        // code is 0. The same pattern follows each device call.
        setError(twain_->GetLastErr() != 0 ? twain_->GetLastErr() : controls::zplErrDeviceError);
        return false;
    }
    return true;
}

// Three modes. With the UI shown, the source's dialog drives the scan, and the last argument tells
// it whether a count was given. With TwainPaperSize 2, the Src rectangle is sent. Otherwise the
// paper size code is sent.
bool CZPLBImgAcquireCtrl::acquireTwain(win::HWND window) {
    twain_->SetDSname(twainSourceName_);
    int result;
    if (showUI_) {
        result = twain_->AcquireImage(window, nullptr, 0, acquireCount_, acquireCount_ != 0 ? 1 : 0);
    } else if (twainPaperSize_ == 2) {
        // The rectangle's far edges come from origin plus size, and a zero size sends 0. Example:
        // SrcLeft 1 and SrcWidth 4 give right = 5.
        const float right = srcWidth_ != 0 ? srcLeft_ + srcWidth_ : 0;
        const float bottom = srcHeight_ != 0 ? srcTop_ + srcHeight_ : 0;
        result = twain_->AcquireImage(acquireCount_, window, nullptr, 0, srcRectUnit_, srcLeft_, srcTop_, right, bottom,
                                      twainAutoFeeder_ ? 1 : 0, twainResolution_, colorDepth_);
    } else {
        result = twain_->AcquireImage(acquireCount_, window, nullptr, 0, twainPaperSize_, twainAutoFeeder_ ? 1 : 0,
                                      twainResolution_, colorDepth_);
    }
    if (result != 1) setError(twain_->GetLastErr() != 0 ? twain_->GetLastErr() : controls::zplErrDeviceError);
    return result == 1;
}

// Photo CD acquisition either through the library's UI or by image number range.
bool CZPLBImgAcquireCtrl::acquirePcd() {
    // ColorDepth 1 is passed to the Photo CD library as 9; every other value is passed unchanged.
    const int16_t colour = colorDepth_ == 1 ? int16_t{9} : colorDepth_;
    int result = 0;
    if (showUI_) {
        result = pcd_->AcquireImage(pcdPath_, acquisitionWindow(), nullptr, 0, acquireCount_, pcdDataSize_, colour,
                                    nullptr);
    } else {
        // A folder with no images leaves result at 0, so the run fails with the library's error or
        // the system error.
        const uint32_t images = pcd_->GetImageCount(pcdPath_);
        if (images > 0) {
            // AcquireStartNo 0 means the first image, and AcquireCount 0 means through the last.
            // Example: start 3 with count 4 asks for 3..6, while start 0 with count 0 on 12 images
            // asks for 1..12.
            const int64_t first = acquireStartNo_ == 0 ? 1 : acquireStartNo_;
            const int64_t last = acquireCount_ != 0 ? first + acquireCount_ - 1 : images;
            // The range is worked out in 64 bits and clamped to INT32_MAX, so large start and
            // count values cannot wrap the int passed on.
            result = pcd_->AcquireImage(static_cast<int>(first), static_cast<int>(std::min<int64_t>(last, INT32_MAX)),
                                        pcdPath_, pcdDataSize_, colour, nullptr);
        }
    }
    if (result != 1) setError(pcd_->GetLastErr() != 0 ? pcd_->GetLastErr() : controls::zplErrSystemError);
    return result == 1;
}

// --- methods --------------------------------------------------------------------------------------

bool CZPLBImgAcquireCtrl::AcquireImages() {
    // The busy code is assigned directly, so it replaces any earlier error. While a run is going
    // on, a nested call cannot start a second one.
    if (runState_ != kIdle) {
        lastError_ = controls::zplErrDeviceBusy;
        return false;
    }
    // Clearing the error here lets setError keep the first error of this call.
    lastError_ = 0;
    acquiredCount_ = 0;
    if (!SaveOptionsValid(mediaFormat_, compression_, colorDepth_)) {
        setError(controls::zplErrInvalidSaveFormat);
        return false;
    }
    saveFolder_.clear();
    // The folder is checked only when saving. An empty SaveDataPath skips the probe and leaves
    // saveFolder_ empty.
    if (autoSave_ && !saveDataPath_.empty()) {
        std::string probe;
        platform::File file;
        if (!platform::createUniqueFile(saveDataPath_.c_str(), "~Zpl", probe, file)) {
            setError(controls::zplErrPathNotFound);
            return false;
        }
        file.close();
        platform::removeNamedFile(probe.c_str());
        saveFolder_ = saveDataPath_;
        // A trailing '/' is added so that names can be appended directly. Example: "scans" becomes
        // "scans/".
        if (saveFolder_.back() != '/') saveFolder_ += '/';
    }
    // The save settings are copied at the start of the run. Property changes made from event
    // handlers therefore do not affect images still to come in this run.
    settings_.mediaFormat = mediaFormat_;
    settings_.compression = compression_;
    settings_.quality = quality_;
    settings_.colorDepth = colorDepth_;
    settings_.interlaced = interlacedImage_;
    settings_.width = imageWidth_;
    settings_.height = imageHeight_;
    settings_.aspectRatio = aspectRatio_;
    const uint32_t fill = ole::TranslateColor(fillingColor_);
    // An all-ones translation becomes white. Otherwise the top byte is dropped, leaving 24 bits of
    // colour.
    settings_.fillColor = fill == 0xFFFFFFFF ? 0xFFFFFF : (fill & 0xFFFFFF);
    imageFailed_ = false;
    // The window is looked up only for TWAIN. acquirePcd finds its own window when it shows the
    // UI.
    const win::HWND window = inputSource_ == 3 ? nullptr : acquisitionWindow();
    if (!openDevice()) return false;
    // kAcquiring is what lets Cancel act, and it makes AcquireImages and SelectTwainSource refuse
    // to start. Notifications arrive while the call below runs.
    runState_ = kAcquiring;
    const bool called = inputSource_ == 3 ? acquirePcd() : acquireTwain(window);
    // A run succeeds only if the library call succeeded and no image failed. Images saved before a
    // failure stay on disk.
    const bool success = called && !imageFailed_;
    runState_ = kIdle;
    // The TWAIN source manager is closed after every run, whether it succeeded or failed; Photo CD
    // has none to close.
    if (inputSource_ != 3) twain_->CloseDSM();
    return success;
}

// Acts only during an acquisition. The kCancelled state it leaves makes processImage skip saving
// later images. AcquireImages resets the state to idle when the device call returns.
void CZPLBImgAcquireCtrl::Cancel() {
    if (runState_ != kAcquiring) return;
    if (inputSource_ == 3) {
        if (pcd_) pcd_->CancelAcquire();
    } else if (twain_) {
        twain_->CancelAcquire();
    }
    runState_ = kCancelled;
}

// inputSource_ is forced to 2 only for openDevice, so that the TWAIN manager is opened, and is
// restored at once. A failed or cancelled selection still returns true once the manager was
// opened; any library error is left in lastError_.
bool CZPLBImgAcquireCtrl::SelectTwainSource() {
    if (runState_ != kIdle) {
        lastError_ = controls::zplErrDeviceBusy;
        return false;
    }
    lastError_ = 0;
    const int16_t source = inputSource_;
    inputSource_ = 2;
    const bool opened = openDevice();
    inputSource_ = source;
    if (!opened) return false;
    runState_ = kSelecting;
    std::string name = twainSourceName_;
    // The chosen name is stored, and the control marked modified, only when SelectSource returns
    // 1.
    if (twain_->SelectSource(name) == 1) {
        twainSourceName_ = name;
        SetModifiedFlag();
    } else if (twain_->GetLastErr() != 0) {
        setError(twain_->GetLastErr());
    }
    twain_->CloseDSM();
    runState_ = kIdle;
    return true;
}

// reportedImage_ is non-null only while processImage fires AcquireNotify. Outside that handler the
// call fails with the sequence error.
bool CZPLBImgAcquireCtrl::GetMemHandle(ole::Variant *memHandle, ole::Variant *memSize) {
    // The error is cleared only when idle. During a run, a call from an event handler must not
    // erase the run's first error.
    if (runState_ == kIdle) lastError_ = 0;
    if (reportedImage_ == nullptr) {
        setError(controls::zplErrSequenceError);
        return false;
    }
    HGLOBAL block = nullptr;
    int32_t size = 0;
    if (const int32_t error = ExportDib(settings_, reportedImage_, reportedColor_, block, size); error != 0) {
        setError(error);
        return false;
    }
    // The exported block goes to the caller as an integer handle. When there is nowhere to return
    // it, it is freed here.
    if (memHandle != nullptr) *memHandle = ole::Variant(static_cast<int64_t>(reinterpret_cast<intptr_t>(block)));
    else GlobalFree(block);
    if (memSize != nullptr) *memSize = ole::Variant(size);
    return true;
}

// --- notifications and images -------------------------------------------------------------------------

void CZPLBImgAcquireCtrl::OnTwainNotify(unsigned int key, scan::AcquireNotify *record) {
    // The key is narrowed to the 16 bits the registry uses. A destroyed control, or a null record,
    // makes the notification a no-op.
    CZPLBImgAcquireCtrl *control = registry::Find(static_cast<uint16_t>(key));
    if (control == nullptr || record == nullptr) return;
    control->handleNotification(record->kind, record->hImage, record->colorCode);
}

void CZPLBImgAcquireCtrl::OnPcdNotify(uint32_t key, disc::AcquireNotifyRecord *record) {
    CZPLBImgAcquireCtrl *control = registry::Find(static_cast<uint16_t>(key));
    if (control == nullptr || record == nullptr) return;
    control->handleNotification(record->kind, record->image, record->colorCode);
}

// Kind 1 carries an image. Kind 2 reports status 3 for the next number and marks the run failed
// without cancelling. Any other kind reports status 2 and cancels. acquiredCount_ + 1 is the
// number the next image would get.
void CZPLBImgAcquireCtrl::handleNotification(int16_t kind, HGLOBAL image, int16_t color) {
    switch (kind) {
    case 1:
        // A failed image cancels the rest of the acquisition, so at most one image fails in a run.
        if (!processImage(image, color)) {
            imageFailed_ = true;
            Cancel();
        }
        break;
    case 2:
        fireAcquireNotify(acquiredCount_ + 1, 3);
        imageFailed_ = true;
        break;
    default:
        fireAcquireNotify(acquiredCount_ + 1, 2);
        Cancel();
        break;
    }
}

// Each image is rotated if needed, offered to the AcquireNotify handler, then saved. number is its
// 1-based place among the images counted so far.
bool CZPLBImgAcquireCtrl::processImage(HGLOBAL image, int16_t color) {
    const int32_t number = acquiredCount_ + 1;
    ScopedDib rotated;
    int32_t rotationError = 0;
    if (rotation_ != 0) {
        rotationError = RotateDib(image, rotation_, rotated);
        if (rotationError != 0) setError(rotationError);
    }
    // The rotated copy is used when there is one. ScopedDib frees it when this call returns, which
    // is after the save.
    HGLOBAL current = rotated.get() != nullptr ? rotated.get() : image;
    // The image is exposed to GetMemHandle only for the length of the event. It is cleared again
    // right after, so the handle cannot outlive the delivered image.
    reportedImage_ = rotationError == 0 ? current : nullptr;
    reportedColor_ = color;
    // Status 1 means the image is available. Status 3 reports the rotation failure, and then no
    // image is exposed.
    fireAcquireNotify(number, rotationError == 0 ? 1 : 3);
    reportedImage_ = nullptr;
    reportedColor_ = -1;
    if (rotationError != 0) return false;
    // Without AutoSave, every image that rotated correctly is counted, even after a cancel.
    if (!autoSave_) {
        ++acquiredCount_;
        return true;
    }
    // After a cancel, images still delivered are reported but neither saved nor counted.
    if (runState_ == kCancelled) return true;
    NameInputs names;
    names.folder = saveFolder_;
    names.format = fileNameFormat_;
    // Names count on from InitialNumber in unsigned arithmetic. Example: InitialNumber 1 after 2
    // saved images gives 3.
    names.number = static_cast<uint32_t>(initialNumber_) + static_cast<uint32_t>(acquiredCount_);
    names.mediaFormat = mediaFormat_;
    // Reads the clock once per image. The existence check and tick count passed here let
    // ChooseFileName avoid names already on disk.
    names.time = LocalTimeOf(nowSeconds());
    names.exists = nameTaken;
    names.tickCount = [] { return static_cast<uint32_t>(win::GetTickCount()); };
    const std::string name = ChooseFileName(names);
    // A failed save reports an empty name with success false. Returning false makes
    // handleNotification cancel the run.
    if (const int32_t error = SaveDib(settings_, current, color, name); error != 0) {
        setError(error);
        fireFileSaveNotify(number, std::string(), false);
        return false;
    }
    // The count goes up before FileSaveNotify, so a handler that reads AcquiredCount sees this
    // image included.
    ++acquiredCount_;
    fireFileSaveNotify(number, name, true);
    return true;
}

void CZPLBImgAcquireCtrl::fireAcquireNotify(int32_t number, int16_t status) {
    // Both events pass their arguments in the order declared for them in the dispatch table.
    FireEvent(eventidAcquireNotify, {ole::Variant(number), ole::Variant(status)});
}

void CZPLBImgAcquireCtrl::fireFileSaveNotify(int32_t number, const std::string &name, bool success) {
    FireEvent(eventidFileSaveNotify, {ole::Variant(number), ole::Variant(name), ole::Variant::Bool(success)});
}

}  // namespace orvo::batch
