// CZPLITwainCtrl: the triplets ORVOSCAN sends to the TWAIN manager, in
// their order, and what it does with the results (see twain_ctrl.h).
//
// Invariants:
//   - the manager-open, source-open and source-enabled flags mirror the
//     manager's states 3, 4 and 5; every acquisition undoes what it set up
//     (disable, then close the source) on every way out, and the destructor
//     undoes whatever is still open;
//   - a DIB handed to a notification is complete; a failed or cancelled
//     image is freed and reported by kind (2 or 3) without an image, and so
//     is an image that was not described or ended before its last row;
//   - strips from the source are bounded by the strip buffer and by the
//     DIB's rows and row length, whatever the source claims.
#include "libs/scan/twain_ctrl.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "platform/gdi/gdi.h"
#include "platform/loader.h"
#include "platform/settings.h"
#include "platform/triples.h"
#include "platform/twain/twain_module.h"

namespace orvo::scan {
namespace {

// Library error codes.
enum : short {
    // Values stored in lastError_. ConvertErr maps manager condition codes onto the device, memory
    // and not-found entries; the others are set directly by the step where the sequence stops.
    kErrMissingWindow = 1001,
    kErrPaperCode = 1002,
    kErrSequence = 1100,
    kErrUserAbort = 1110,
    kErrNotComplete = 1111,
    kErrDevice = 8000,
    kErrDeviceNotFound = 8001,
    kErrBusy = 8010,
    kErrMemory = 9000,
    kErrNoManager = 9911,
};

// Colour codes of the notification record.
enum : int16_t { kColorBilevel = 1, kColor16 = 4, kColor256 = 8, kColorGray = 9, kColorRgb = 12 };

// The mark of a running dialog acquisition, for the whole process.
std::atomic<bool> dialogAcquisitionRunning{false};

// The program's window functions for the manager's source dialogs.
win::HWND createWindow(const char *className, const char *text, win::DWORD style, int32_t x, int32_t y,
                       int32_t width, int32_t height, win::HWND parent, int32_t id) {
    // Creates the window with no extended style and no creation data.
    return win::CreateWindowEx(0, className, text, style, x, y, width, height, parent, id, nullptr);
}

// Adapts the manager's C-style callback, with its context pointer, to the lambda that RunModalLoop
// takes; the loop ends once done returns nonzero.
int modalLoop(win::HWND owner, int (*done)(void *context), void *context) {
    return win::RunModalLoop(owner, [&] { return done(context) != 0; });
}

// The manager's dialogs drawn as plain controls: a grey face, white lines
// of text, framed buttons.
void paintItem(win::HWND window, int kind) {
    gdi::PAINTSTRUCT paint;
    gdi::HDC dc = gdi::BeginPaint(window, &paint);
    // Without a device context there is nothing to draw, so EndPaint is skipped too.
    if (dc == nullptr) return;
    win::RECT client;
    win::GetClientRect(window, &client);
    // Kind 0 gets a white face with text at x 4. Kind 1 gets a grey face, a one-pixel black frame
    // and text at x 8. Kind 2 gets only the grey face.
    gdi::HBRUSH face = gdi::CreateSolidBrush(kind == 0 ? gdi::RGB(255, 255, 255) : gdi::RGB(212, 208, 200));
    gdi::FillRect(dc, &client, face);
    // The brush is made for each paint, so it is deleted right after the fill; the stock black
    // brush below is never deleted.
    gdi::DeleteObject(face);
    if (kind == 1) {
        auto black = static_cast<gdi::HBRUSH>(gdi::GetStockObject(gdi::BLACK_BRUSH));
        // Top, bottom, left and right strips, each one pixel thick. A 100 by 30 client gives
        // {0,0,100,1} on top and {0,29,100,30} at the bottom.
        const win::RECT edges[] = {{0, 0, client.right, 1},
                                   {0, client.bottom - 1, client.right, client.bottom},
                                   {0, 0, 1, client.bottom},
                                   {client.right - 1, 0, client.right, client.bottom}};
        for (const win::RECT &edge : edges) gdi::FillRect(dc, &edge, black);
    }
    if (kind != 2) {
        gdi::SetBkMode(dc, gdi::TRANSPARENT);
        gdi::SetTextColor(dc, gdi::RGB(0, 0, 0));
        gdi::TextOut(dc, kind == 1 ? 8 : 4, 3, win::GetWindowText(window));
    }
    gdi::EndPaint(window, &paint);
}

// Marks the whole client area for repaint and asks for the background to be erased.
void invalidate(win::HWND window) { win::InvalidateRect(window, nullptr, 1); }

// Handed to the manager through DSM_AttachWindowing. The first field carries the table's own size,
// and the entries must keep the order of TwainWindowing's fields.
const TwainWindowing kWindowing = {
    sizeof(TwainWindowing), win::RegisterClass, createWindow,       win::DestroyWindow, win::IsWindow,
    win::PostMessage,       win::DefWindowProc, win::SetWindowText, modalLoop,          paintItem,
    invalidate,
};

#pragma pack(push, 2)
// The 40-byte DIB header, copied to the start of every DIB block. Packing at 2 leaves no padding,
// and the static_assert holds the size.
struct BitmapInfoHeader {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};
#pragma pack(pop)
static_assert(sizeof(BitmapInfoHeader) == 40);

// Every DIB block reserves the header plus a full 256-entry table. Pixels start right after the
// entries actually used, so any unused reserve lies at the end of the block.
constexpr size_t kHeaderAndTable = 40 + 256 * 4;  // 1064

// Width and height are in points, the unit-1 scale of ConvertToInchEx.
struct PaperSize {
    int code;
    float width, height;  // points
};
// Searched by GetInputSize. Codes 0 and 1 are handled before the search, and a code that is not
// listed fails.
constexpr PaperSize kPapers[] = {
    {3, 842, 1190},  {4, 595, 842},   {5, 420, 595},  {6, 728, 1032},  {7, 516, 728},  {8, 1190, 842},
    {9, 842, 595},   {10, 595, 420},  {11, 1032, 728}, {12, 728, 516},  {13, 612, 792}, {14, 612, 1008},
    {15, 280, 414},  {16, 414, 280},  {17, 792, 612}, {18, 1008, 612},
};

// Zero-fills the field, then copies at most size minus one characters, so the result is always
// terminated and longer text is cut.
void copyText(TW_STR32 &field, const char *text) {
    std::memset(field, 0, sizeof field);
    std::strncpy(field, text, sizeof field - 1);
}

// Head of the singly linked list built by InitOrvoScan; the most recent link comes first.
ExtensionModuleLink *chainHead = nullptr;

}  // namespace

// --- construction ----------------------------------------------------------

CZPLITwainCtrl::CZPLITwainCtrl() {
    // Registered before the manager is loaded, so notifyMessage_ is set even when loading fails.
    notifyMessage_ = win::RegisterWindowMessage(kAcquireNotifyMessage);
    // If the library or DSM_Entry is missing, the module is released and the error recorded; calls
    // that check moduleLoaded() then fail with kErrNoManager.
    module_ = platform::loadModule("TWAIN_32.DLL");
    if (module_ != nullptr)
        entry_ = reinterpret_cast<DSMENTRYPROC>(platform::findFunction(module_, "DSM_Entry"));
    if (entry_ == nullptr) {
        platform::freeModule(module_);
        module_ = nullptr;
        lastError_ = kErrNoManager;
        return;
    }
    // An optional export: when it exists, the manager gets the drawing functions above, and when
    // it is absent nothing fails.
    if (auto attach = reinterpret_cast<DSM_AttachWindowingProc>(platform::findFunction(module_, "DSM_AttachWindowing")))
        attach(&kWindowing);
}

// Frees the source list, then undoes the states in reverse order (disable, close source, close
// manager), but only while the module is loaded; freeModule runs either way.
CZPLITwainCtrl::~CZPLITwainCtrl() {
    sources_.reset();
    if (moduleLoaded()) {
        if (sourceEnabled_) DisableDS();
        if (sourceOpen_) CloseDS();
        if (managerOpen_) CloseDSM();
    }
    platform::freeModule(module_);
}

// Every triplet passes through here with application_ as the origin, so OpenDSM must fill
// application_ before the first call that needs it.
TW_UINT16 CZPLITwainCtrl::call(TW_IDENTITY *destination, TW_UINT32 group, TW_UINT16 argument, TW_UINT16 message,
                               TW_MEMREF data) {
    return entry_(&application_, destination, group, argument, message, data);
}

// --- the manager -----------------------------------------------------------

int CZPLITwainCtrl::OpenDSM(HWND parent) {
    if (!moduleLoaded()) {
        lastError_ = kErrNoManager;
        return 0;
    }
    if (parent == nullptr) {
        lastError_ = kErrMissingWindow;
        return 0;
    }
    // Kept in a member because MSG_OPENDSM and MSG_CLOSEDSM both receive a pointer to it.
    managerParent_ = parent;
    // Rebuilt on each open; an Id of 0 leaves the choice of identifier to the manager.
    application_ = TW_IDENTITY{};
    application_.Id = 0;
    application_.Version.MajorNum = 10;
    application_.Version.MinorNum = 10;
    application_.Version.Language = TWLG_USA;
    application_.Version.Country = TWCY_JAPAN;
    copyText(application_.Version.Info, "QuillonOCX Media V1.0L10");
    application_.ProtocolMajor = 1;
    application_.ProtocolMinor = 6;
    application_.SupportedGroups = DG_CONTROL | DG_IMAGE;
    copyText(application_.Manufacturer, "MORVEN SOFTWORKS ENGINEERING LIMITED");
    copyText(application_.ProductFamily, "QuillonOCX Media");
    copyText(application_.ProductName, "ORVOSCAN.DLL");
    // On failure managerOpen_ stays false, so later steps refuse with kErrDevice or close nothing.
    if (call(nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &managerParent_) != TWRC_SUCCESS) return failed();
    managerOpen_ = true;
    return 1;
}

int CZPLITwainCtrl::CloseDSM() {
    if (!moduleLoaded()) {
        lastError_ = kErrNoManager;
        return 0;
    }
    // The flag is cleared and 1 returned even when the manager was never open, so repeated calls
    // do no harm.
    if (managerOpen_) call(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &managerParent_);
    managerOpen_ = false;
    return 1;
}

// The incoming name seeds the selection dialog. On success it is replaced by the chosen source's
// name, its length bounded by strnlen in case the field is unterminated. A cancel returns 0 and
// leaves lastError_ as it was.
int CZPLITwainCtrl::SelectSource(std::string &name) {
    if (!moduleLoaded()) {
        lastError_ = kErrNoManager;
        return 0;
    }
    if (!managerOpen_) {
        lastError_ = kErrDevice;
        return 0;
    }
    source_ = TW_IDENTITY{};
    copyText(source_.ProductName, name.c_str());
    const TW_UINT16 rc = call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, &source_);
    if (rc == TWRC_SUCCESS) {
        name.assign(source_.ProductName, strnlen(source_.ProductName, sizeof source_.ProductName));
        return 1;
    }
    if (rc == TWRC_FAILURE) {
        GetStatus();
        ConvertErr();
    }
    return 0;
}

// Runs the selection dialog only for its effect; neither the chosen name nor the outcome comes
// back.
int CZPLITwainCtrl::SelectSource() {
    std::string name;
    SelectSource(name);
    return 0;
}

// Rebuilds the source list on every call. GetDSname reads that list, so this must run first or
// GetDSname fails with kErrSequence.
int CZPLITwainCtrl::GetDSnum() {
    if (!moduleLoaded()) {
        lastError_ = kErrNoManager;
        return 0;
    }
    return GetDSinfo();
}

int CZPLITwainCtrl::GetDSname(int index, std::string &name) {
    if (!moduleLoaded()) {
        lastError_ = kErrNoManager;
        return 0;
    }
    if (!sources_) {
        lastError_ = kErrSequence;
        return 0;
    }
    // An index out of range clears the name and returns 0 without touching lastError_.
    if (index < 0 || index >= static_cast<int>(sources_->size())) {
        name.clear();
        return 0;
    }
    name = (*sources_)[static_cast<size_t>(index)];
    return 1;
}

// Stored for openForAcquisition, which opens the source by this name; it is not checked against
// the list.
int CZPLITwainCtrl::SetDSname(const std::string &name) {
    if (!moduleLoaded()) return 0;
    sourceName_ = name;
    return 1;
}

// A null pointer becomes the empty name.
int CZPLITwainCtrl::SetDSname(const char *name) { return SetDSname(std::string(name != nullptr ? name : "")); }

// A window and a function exclude each other: setting one clears the other. Any other kind leaves
// both as they were, but userData is stored all the same.
int CZPLITwainCtrl::SetCallback(unsigned int userData, int16_t kind, intptr_t value) {
    if (kind == kCallbackWindow) {
        notifyWindow_ = reinterpret_cast<HWND>(value);
        notifyFunction_ = nullptr;
    } else if (kind == kCallbackFunction) {
        notifyFunction_ = reinterpret_cast<AcquireNotifyProc>(value);
        notifyWindow_ = nullptr;
    }
    userData_ = userData;
    return 1;
}

// Only raises the flag. openForAcquisition clears it; endTransfer checks it after each image, and
// AcquireUI and AcquireNoUI check it afterwards.
void CZPLITwainCtrl::CancelAcquire() { cancel_ = true; }

// --- protected steps -------------------------------------------------------

int CZPLITwainCtrl::OpenDS(const char *name) {
    if (!moduleLoaded()) {
        lastError_ = kErrNoManager;
        return 0;
    }
    source_ = TW_IDENTITY{};
    copyText(source_.ProductName, name != nullptr ? name : "");
    source_.Id = 0;
    // A bad-value condition on open is reported as a missing device; any other condition goes
    // through ConvertErr.
    if (call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source_) != TWRC_SUCCESS) {
        if (GetStatus() == TWCC_BADVALUE) lastError_ = kErrDeviceNotFound;
        else ConvertErr();
        return 0;
    }
    sourceOpen_ = true;
    return 1;
}

int CZPLITwainCtrl::CloseDS() {
    // Closes only when open and clears the flag either way, so repeated calls are harmless.
    if (sourceOpen_) call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source_);
    sourceOpen_ = false;
    return 1;
}

// With no manager open, no call is made and the code is 0. With a source open, the status is asked
// of the source, otherwise of the manager. The code is kept for ConvertErr.
int CZPLITwainCtrl::GetStatus() {
    if (!managerOpen_) {
        conditionCode_ = 0;
        return 0;
    }
    TW_STATUS status{};
    call(sourceOpen_ ? &source_ : nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
    conditionCode_ = status.ConditionCode;
    return conditionCode_;
}

// Condition codes not listed leave lastError_ unchanged; success clears it.
void CZPLITwainCtrl::ConvertErr() {
    switch (conditionCode_) {
    case TWCC_SUCCESS: lastError_ = 0; break;
    case TWCC_BUMMER:
    case TWCC_OPERATIONERROR:
    case TWCC_BADCAP:
    case TWCC_BADPROTOCOL:
    case TWCC_BADVALUE:
    case TWCC_SEQERROR:
    case TWCC_BADDEST: lastError_ = kErrDevice; break;
    case TWCC_LOWMEMORY: lastError_ = kErrMemory; break;
    case TWCC_NODS:
    case TWCC_MAXCONNECTIONS: lastError_ = kErrDeviceNotFound; break;
    default: break;
    }
}

int CZPLITwainCtrl::GetDSinfo() {
    if (sources_) sources_->clear();
    else sources_ = std::make_unique<std::vector<std::string>>();
    TW_IDENTITY identity{};
    // Only an error is taken from the default-source query; its identity is discarded.
    if (call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &identity) != TWRC_SUCCESS) ConvertErr();
    identity = TW_IDENTITY{};
    // Walks the manager's list from MSG_GETFIRST through MSG_GETNEXT until a call does not
    // succeed, which marks the end. The identity is cleared before each call so no field carries
    // over from the previous entry.
    TW_UINT16 rc = call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &identity);
    while (rc == TWRC_SUCCESS) {
        sources_->emplace_back(identity.ProductName, strnlen(identity.ProductName, sizeof identity.ProductName));
        identity = TW_IDENTITY{};
        rc = call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &identity);
    }
    return static_cast<int>(sources_->size());
}

// Builds a one-value container for each call, fills it while locked, unlocks it before the source
// reads it and frees it whatever the outcome. A FIX32 value reaches here as its raw four bytes
// packed into value, as in SetResolution.
int CZPLITwainCtrl::SetCapability(TW_UINT16 cap, TW_UINT32 value, TW_UINT16 itemType) {
    TW_CAPABILITY capability{cap, TWON_ONEVALUE, GlobalAlloc(GHND, sizeof(TW_ONEVALUE))};
    if (capability.hContainer == nullptr) {
        lastError_ = kErrMemory;
        return 0;
    }
    auto *one = static_cast<TW_ONEVALUE *>(GlobalLock(capability.hContainer));
    if (one == nullptr) {
        GlobalFree(capability.hContainer);
        lastError_ = kErrMemory;
        return 0;
    }
    one->ItemType = itemType;
    one->Item = value;
    GlobalUnlock(capability.hContainer);
    const TW_UINT16 rc = call(&source_, DG_CONTROL, DAT_CAPABILITY, MSG_SET, &capability);
    GlobalFree(capability.hContainer);
    if (rc != TWRC_SUCCESS) return failed();
    return 1;
}

// The source allocates the container, and it is freed here in every case. Only a one-value
// container large enough for TW_ONEVALUE yields a value; any other type returns 0 without setting
// lastError_.
int CZPLITwainCtrl::queryCapability(TW_UINT16 message, TW_UINT16 cap, TW_UINT32 &value, TW_UINT16 &itemType) {
    TW_CAPABILITY capability{cap, TWON_DONTCARE16, nullptr};
    if (call(&source_, DG_CONTROL, DAT_CAPABILITY, message, &capability) != TWRC_SUCCESS) return failed();
    int result = 0;
    if (capability.ConType == TWON_ONEVALUE && GlobalSize(capability.hContainer) >= sizeof(TW_ONEVALUE)) {
        if (const auto *one = static_cast<const TW_ONEVALUE *>(GlobalLock(capability.hContainer))) {
            value = one->Item;
            itemType = one->ItemType;
            GlobalUnlock(capability.hContainer);
            result = 1;
        }
    }
    GlobalFree(capability.hContainer);
    return result;
}

int CZPLITwainCtrl::GetCapability(TW_UINT16 cap, TW_UINT32 &value, TW_UINT16 &itemType) {
    return queryCapability(MSG_GET, cap, value, itemType);
}

int CZPLITwainCtrl::GetCurCapability(TW_UINT16 cap, TW_UINT32 &value, TW_UINT16 &itemType) {
    return queryCapability(MSG_GETCURRENT, cap, value, itemType);
}

// Library codes 1, 2 and 3 become pixels, inches and centimetres; any other number is passed
// through as a TWAIN unit code.
int CZPLITwainCtrl::SetUnit(int unit) {
    TW_UINT16 value = static_cast<TW_UINT16>(unit);
    if (unit == 1) value = TWUN_PIXELS;
    else if (unit == 2) value = TWUN_INCHES;
    else if (unit == 3) value = TWUN_CENTIMETERS;
    return SetCapability(ICAP_UNITS, value, TWTY_UINT16);
}

int CZPLITwainCtrl::SetLayout(TW_FIX32 left, TW_FIX32 top, TW_FIX32 right, TW_FIX32 bottom) {
    TW_UINT32 units = TWUN_INCHES;
    TW_UINT16 itemType = 0;
    // If the current unit can be read and is not inches, the source is switched to inches and the
    // frame is converted from that unit; for example a left edge of 2.54 centimetres becomes 1.0.
    // If it cannot be read, the frame goes out unchanged.
    if (GetCurCapability(ICAP_UNITS, units, itemType) && static_cast<TW_UINT16>(units) != TWUN_INCHES) {
        SetCapability(ICAP_UNITS, TWUN_INCHES, TWTY_UINT16);
        const int from = static_cast<TW_UINT16>(units);
        left = ConvertToInch(from, left);
        top = ConvertToInch(from, top);
        right = ConvertToInch(from, right);
        bottom = ConvertToInch(from, bottom);
    }
    TW_IMAGELAYOUT layout{};
    layout.Frame = TW_FRAME{left, top, right, bottom};
    layout.DocumentNumber = layout.PageNumber = layout.FrameNumber = 1;
    const TW_UINT16 rc = call(&source_, DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout);
    // A check-status result is accepted as well: the source took the frame but may have adjusted
    // it.
    if (rc != TWRC_SUCCESS && rc != TWRC_CHECKSTATUS) return failed();
    return 1;
}

int CZPLITwainCtrl::GetLayout(TW_FRAME &frame) {
    TW_IMAGELAYOUT layout{};
    if (call(&source_, DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &layout) != TWRC_SUCCESS) return failed();
    frame = layout.Frame;
    return 1;
}

int CZPLITwainCtrl::SetInputRect(TW_FIX32 left, TW_FIX32 top, TW_FIX32 right, TW_FIX32 bottom) {
    return SetLayout(left, top, right, bottom);
}

// Reads the source's current frame and writes it back, which also passes it through SetLayout's
// unit switch.
int CZPLITwainCtrl::SetDefaultRect() {
    TW_FRAME frame{};
    if (!GetLayout(frame)) return 0;
    return SetLayout(frame.Left, frame.Top, frame.Right, frame.Bottom);
}

// The physical sizes arrive as FIX32 in the one-value Item, so their bytes are copied rather than
// converted. They are in the source's current unit, and width is written even if height then
// fails.
int CZPLITwainCtrl::GetMaxSize(TW_FIX32 &width, TW_FIX32 &height) {
    TW_UINT32 value = 0;
    TW_UINT16 itemType = 0;
    if (!GetCapability(ICAP_PHYSICALWIDTH, value, itemType)) return 0;
    std::memcpy(&width, &value, sizeof width);
    if (!GetCapability(ICAP_PHYSICALHEIGHT, value, itemType)) return 0;
    std::memcpy(&height, &value, sizeof height);
    return 1;
}

// Snaps a requested value to what the source supports. When the request cannot be read, or the
// container type is not handled, the request is returned unchanged.
float CZPLITwainCtrl::GetResolution(float value, TW_UINT16 cap) {
    TW_CAPABILITY capability{cap, TWON_DONTCARE16, nullptr};
    if (call(&source_, DG_CONTROL, DAT_CAPABILITY, MSG_GET, &capability) != TWRC_SUCCESS) return value;
    float result = value;
    const size_t size = GlobalSize(capability.hContainer);
    const auto *block = static_cast<const uint8_t *>(GlobalLock(capability.hContainer));
    auto fix = [&](size_t offset) {
        TW_FIX32 item;
        std::memcpy(&item, block + offset, sizeof item);
        return FIX32Tofloat(item);
    };
    if (block != nullptr) {
        if (capability.ConType == TWON_ARRAY || capability.ConType == TWON_ENUMERATION) {
            const size_t head = capability.ConType == TWON_ARRAY ? offsetof(TW_ARRAY, ItemList)
                                                                  : offsetof(TW_ENUMERATION, ItemList);
            TW_UINT16 itemType = 0;
            TW_UINT32 count = 0;
            // An array or enumeration begins with ItemType at byte 0 and the count at byte 2. If
            // the block is shorter than its header, itemType stays 0, so the list is skipped and
            // size minus head below never underflows.
            if (size >= head) {
                std::memcpy(&itemType, block, sizeof itemType);
                std::memcpy(&count, block + 2, sizeof count);
            }
            // The count must fit the bytes actually present, four per FIX32 item.
            if (itemType == TWTY_FIX32 && count <= (size - head) / 4) {
                float previous = 0;
                for (TW_UINT32 i = 0; i < count; ++i) {
                    const float item = fix(head + 4 * i);
                    // Assumes items in ascending order: the first item above the request is
                    // weighed against the one before it, and a tie goes to the lower one. With
                    // 100, 200 and 300, a request of 250 gives 200. If no item is higher, the
                    // request stands.
                    if (item > value) {
                        result = (item - value < value - previous) ? item : previous;
                        break;
                    }
                    previous = item;
                }
            }
        } else if (capability.ConType == TWON_ONEVALUE && size >= sizeof(TW_ONEVALUE)) {
            TW_ONEVALUE one;
            std::memcpy(&one, block, sizeof one);
            // A single supported value replaces the request outright.
            if (one.ItemType == TWTY_FIX32) result = fix(offsetof(TW_ONEVALUE, Item));
        } else if (capability.ConType == TWON_RANGE && size >= sizeof(TW_RANGE)) {
            TW_RANGE range;
            std::memcpy(&range, block, sizeof range);
            if (range.ItemType == TWTY_FIX32) {
                const float minimum = fix(offsetof(TW_RANGE, MinValue));
                const float maximum = fix(offsetof(TW_RANGE, MaxValue));
                // The upper bound is raised to the lower one if the range is inverted, which keeps
                // clamp's precondition. A request of 600 against 75 to 300 gives 300.
                result = std::clamp(value, minimum, std::max(minimum, maximum));
            }
        }
        // Unlocks only a block that was locked; the container is freed in every case.
        GlobalUnlock(capability.hContainer);
    }
    GlobalFree(capability.hContainer);
    return result;
}

// Handles each axis in turn. A request of 0 keeps the source's current value when that is a
// one-value container, and otherwise uses the screen's dpi. The value is then snapped and sent as
// FIX32. Both axes are tried, and a failure on either returns 0.
int CZPLITwainCtrl::SetResolution(int x, int y) {
    const platform::Settings settings = platform::settings();
    int ok = 1;
    const struct {
        int value;
        TW_UINT16 cap;
        int screen;
    } axes[2] = {{x, ICAP_XRESOLUTION, settings.dpiX}, {y, ICAP_YRESOLUTION, settings.dpiY}};
    for (const auto &axis : axes) {
        float value = static_cast<float>(axis.value);
        if (axis.value == 0) {
            TW_CAPABILITY capability{axis.cap, TWON_DONTCARE16, nullptr};
            const bool one = call(&source_, DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, &capability) ==
                                 TWRC_SUCCESS &&
                             capability.ConType == TWON_ONEVALUE;
            // The container is freed before the result is acted on, so the continue leaks nothing.
            if (capability.hContainer != nullptr) GlobalFree(capability.hContainer);
            if (one) continue;  // the source keeps its current value
            value = static_cast<float>(axis.screen);
        }
        value = GetResolution(value, axis.cap);
        TW_FIX32 fix = floatToFIX32(value);
        TW_UINT32 item = 0;
        std::memcpy(&item, &fix, sizeof item);
        if (!SetCapability(axis.cap, item, TWTY_FIX32)) ok = 0;
    }
    return ok;
}

// Takes the same codes as the notification's colour codes. An unknown code returns 0 with nothing
// sent and lastError_ unchanged. The bit depth is not sent if the pixel type is refused.
int CZPLITwainCtrl::SetDataType(int dataType) {
    TW_UINT16 pixelType = 0, bitDepth = 0;
    switch (dataType) {
    case 1: pixelType = TWPT_BW, bitDepth = 1; break;
    case 4: pixelType = TWPT_PALETTE, bitDepth = 4; break;
    case 8: pixelType = TWPT_PALETTE, bitDepth = 8; break;
    case 9: pixelType = TWPT_GRAY, bitDepth = 8; break;
    case 12: pixelType = TWPT_RGB, bitDepth = 24; break;
    default: return 0;
    }
    if (!SetCapability(ICAP_PIXELTYPE, pixelType, TWTY_UINT16)) return 0;
    return SetCapability(ICAP_BITDEPTH, bitDepth, TWTY_UINT16);
}

int CZPLITwainCtrl::FeederEnabled(int value) {
    TW_UINT32 current = 0;
    TW_UINT16 itemType = 0;
    // The current value is read only to see that the source supports the capability; if the read
    // fails, nothing is set.
    if (!GetCapability(CAP_FEEDERENABLED, current, itemType)) return 0;
    if (!SetCapability(CAP_FEEDERENABLED, value != 0, TWTY_BOOL)) return 0;
    // Returns the request itself, so a request of 0 yields 0 even when it succeeded.
    return value;
}

int CZPLITwainCtrl::FeederLoaded() {
    TW_UINT32 loaded = 0;
    TW_UINT16 itemType = 0;
    if (!GetCapability(CAP_FEEDERLOADED, loaded, itemType)) return 0;
    // Only the low 16 bits of Item count as the boolean.
    return static_cast<TW_UINT16>(loaded) != 0;
}

int CZPLITwainCtrl::AutoFeed(int value) {
    if (!SetCapability(CAP_AUTOFEED, value != 0, TWTY_BOOL)) return 0;
    return value;
}

// Short-circuits from left to right. Because FeederEnabled returns 0 for a request of 0, that
// request skips the loaded check and auto-feed and yields 0. Any failing step skips the rest.
int CZPLITwainCtrl::UseFeeder(int value) { return FeederEnabled(value) && FeederLoaded() && AutoFeed(value); }

int CZPLITwainCtrl::Indicator(int value) { return SetCapability(CAP_INDICATORS, value != 0, TWTY_BOOL); }

int CZPLITwainCtrl::EnableDS(int &showUI) {
    if (sourceParent_ == nullptr) {
        lastError_ = kErrMissingWindow;
        return 0;
    }
    TW_UINT32 controllable = 1;
    TW_UINT16 itemType = 0;
    // A source whose dialog cannot be suppressed forces showUI to 1, telling the caller a dialog
    // will appear. If the capability cannot be read, the caller's choice stands.
    if (GetCapability(CAP_UICONTROLLABLE, controllable, itemType) && static_cast<TW_UINT16>(controllable) == 0)
        showUI = 1;
    userInterface_.ShowUI = showUI != 0;
    userInterface_.ModalUI = 1;
    // The parent comes from openForAcquisition. userInterface_ is a member because MSG_DISABLEDS
    // is sent with the same structure.
    userInterface_.hParent = reinterpret_cast<TW_HANDLE>(sourceParent_);
    if (call(&source_, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &userInterface_) != TWRC_SUCCESS) return failed();
    sourceEnabled_ = true;
    return 1;
}

int CZPLITwainCtrl::DisableDS() {
    if (sourceEnabled_) call(&source_, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &userInterface_);
    sourceEnabled_ = false;
    return 1;
}

// Common failure tail: fetch the condition, convert it, and return 0, so callers can end with
// return failed().
int CZPLITwainCtrl::failed() {
    GetStatus();
    ConvertErr();
    return 0;
}

void CZPLITwainCtrl::resetPending() {
    TW_PENDINGXFERS reset{};
    // Discards any transfers the source still holds.
    call(&source_, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &reset);
}

// Tells the receiver first, with no image and colour -1, then records the error and resets the
// pending transfers; the -1 stops the image loops.
int CZPLITwainCtrl::transferFailed() {
    notify(kAcquireError, nullptr, -1);
    failed();
    resetPending();
    return -1;
}

void CZPLITwainCtrl::notify(int16_t kind, HGLOBAL image, int16_t colorCode) {
    // The record lives on the stack and is valid only during the call. A function takes precedence
    // over a window, and SendMessage waits for the receiver; with neither set, the event is
    // dropped.
    AcquireNotify record{image, kind, colorCode};
    if (notifyFunction_ != nullptr) notifyFunction_(userData_, &record);
    else if (notifyWindow_ != nullptr)
        win::SendMessage(notifyWindow_, notifyMessage_, userData_, reinterpret_cast<win::LPARAM>(&record));
}

// After an image: MSG_ENDXFER and the pending-count rules.  -1 stops with
// the error set, 1 or 0 ends the loop, 2 goes on with the next image.
int CZPLITwainCtrl::endTransfer(bool imageCancelled) {
    TW_PENDINGXFERS pending{};
    // Ends the image before any check, so the source leaves the transfer state even when a cancel
    // is pending; the cancel then overrides every other outcome.
    const TW_UINT16 rc = call(&source_, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
    if (cancel_) {
        lastError_ = kErrUserAbort;
        return -1;
    }
    // A failed end-of-transfer stops the loop without setting an error.
    if (rc != TWRC_SUCCESS) return 0;
    if (pending.Count != 0) {
        // With more images pending but the limit reached, the rest are discarded. For example,
        // limit 3, transferred 3 and pending 2 give 1.
        if (limit_ > 0 && transferred_ >= limit_) {
            resetPending();
            return 1;
        }
        return 2;
    }
    // A cancelled last image with nothing left pending ends the loop as a user abort.
    if (imageCancelled) {
        lastError_ = kErrUserAbort;
        return 0;
    }
    return 1;
}

int CZPLITwainCtrl::GetBufferImage() {
    // Transfers one image per pass in strips, delivers it or reports its failure, then lets
    // endTransfer decide whether to go on; every return is endTransfer's result or -1.
    for (;;) {
        // 1. What the image is, and the strip size.
        TW_IMAGEINFO info{};
        // A failed description is not fatal here: the zeroed info gives an empty image, and step 5
        // then fails it.
        const bool described = call(&source_, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info) == TWRC_SUCCESS;
        TW_SETUPMEMXFER setup{};
        const TW_UINT16 setupResult = call(&source_, DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup);

        // 2. The DIB, sized in whole strips; a page that may stream to the
        // sink first gets the header and colour table alone, and its pixel
        // rows only if the sink declines it.
        const int64_t width = std::max<int32_t>(info.ImageWidth, 0);
        // Negative sizes from the source count as 0.
        const int64_t height = std::max<int32_t>(info.ImageLength, 0);
        const int bits = info.BitsPerPixel;
        // Rows are padded to four bytes: width 1000 at 1 bit gives 128, and width 100 at 24 bits
        // gives 300.
        const uint64_t stride = (static_cast<uint64_t>(std::max(bits, 0)) * width + 31) / 32 * 4;
        // At least 1, so the divisions by the strip size below are defined.
        const uint64_t preferred = std::max<uint32_t>(setup.Preferred, 1);
        const uint64_t pixels = stride * height;
        // Rounds the pixel bytes up to whole strips, always adding one. Stride 300 times 100 rows
        // is 30000; with 8192-byte strips that becomes 8192 times 4, or 32768.
        const uint64_t dibSize = preferred * (pixels / preferred + 1);
        // Limits that keep the sizes in range for the 32-bit header fields and the allocation.
        if (width > 65535 || height > 65535 || dibSize > (uint64_t{1} << 31)) {
            lastError_ = kErrMemory;
            return -1;
        }
        // Streaming needs a sink, a description and a strip size.
        const bool mayStream = stripSink_ != nullptr && described && setupResult == TWRC_SUCCESS;
        HGLOBAL dib = GlobalAlloc(GHND, static_cast<SIZE_T>((mayStream ? 0 : dibSize) + kHeaderAndTable));
        auto *block = dib != nullptr ? static_cast<uint8_t *>(GlobalLock(dib)) : nullptr;
        if (block == nullptr) {
            if (dib != nullptr) GlobalFree(dib);
            lastError_ = kErrMemory;
            return -1;
        }

        // 3. Header and colour table.
        BitmapInfoHeader header{};
        header.biSize = 40;
        header.biWidth = static_cast<int32_t>(width);
        header.biHeight = static_cast<int32_t>(height);
        header.biPlanes = 1;
        header.biBitCount = static_cast<uint16_t>(bits);
        header.biSizeImage = static_cast<uint32_t>(dibSize);
        uint8_t *table = block + 40;
        uint32_t colors = 0;
        int16_t colorCode = kColorRgb;
        auto grayTable = [&] {
            // Entry i gets blue, green and red equal to i; the fourth byte keeps the zero from the
            // allocation.
            for (int i = 0; i < 256; ++i) std::memset(table + 4 * i, i, 3);
            colors = 256;
        };
        switch (info.PixelType) {
        case TWPT_BW: {
            TW_UINT32 flavor = 0;
            TW_UINT16 itemType = 0;
            // A nonzero flavour puts white in entry 0; the other entry keeps the allocation's
            // zeros, which is black.
            const bool whiteFirst = GetCapability(ICAP_PIXELFLAVOR, flavor, itemType) && flavor != 0;
            std::memset(table + (whiteFirst ? 0 : 4), 0xFF, 3);
            colors = 2;
            colorCode = kColorBilevel;
            break;
        }
        case TWPT_GRAY:
            grayTable();
            colorCode = kColorGray;
            break;
        case TWPT_RGB:
            // RGB has no table, so colors stays 0 and the pixels follow the header directly.
            colorCode = kColorRgb;
            break;
        default: {
            TW_PALETTE8 palette{};
            // The source's channels are stored in the table's blue, green, red order, at most 256
            // entries; 16 or fewer entries report kColor16.
            if (call(&source_, DG_IMAGE, DAT_PALETTE8, MSG_GET, &palette) == TWRC_SUCCESS) {
                colors = std::min<uint32_t>(palette.NumColors, 256);
                for (uint32_t i = 0; i < colors; ++i) {
                    table[4 * i] = palette.Colors[i].Channel3;
                    table[4 * i + 1] = palette.Colors[i].Channel2;
                    table[4 * i + 2] = palette.Colors[i].Channel1;
                }
                colorCode = colors < 17 ? kColor16 : kColor256;
            } else {
                // Without a palette, a grey ramp stands in, and the colour code follows whatever
                // NumColors holds.
                grayTable();
                colorCode = palette.NumColors == 16 ? kColor16 : kColor256;
            }
            break;
        }
        }
        header.biClrUsed = colors;
        // The sink sees the description and the finished table; its answer decides whether this
        // page streams.
        const bool streaming = mayStream && stripSink_->beginPage(info, table, colors);
        if (mayStream && !streaming) {
            // Declined: the whole DIB after all.
            GlobalUnlock(dib);
            // The grown part is zeroed. If the reallocation fails, the original handle is still
            // valid and is the one freed.
            HGLOBAL whole =
                GlobalReAlloc(dib, static_cast<SIZE_T>(dibSize + kHeaderAndTable), GMEM_MOVEABLE | GMEM_ZEROINIT);
            block = whole != nullptr ? static_cast<uint8_t *>(GlobalLock(whole)) : nullptr;
            if (block == nullptr) {
                GlobalFree(whole != nullptr ? whole : dib);
                lastError_ = kErrMemory;
                return -1;
            }
            // The block may have moved, so the table pointer is taken again; realloc keeps the
            // table's contents.
            dib = whole;
            table = block + 40;
        }
        // Pixels begin right after the table entries in use.
        uint8_t *pixelsStart = table + 4 * colors;

        // 4. Without a strip size nothing can be transferred.
        if (setupResult != TWRC_SUCCESS) {
            GlobalUnlock(dib);
            GlobalFree(dib);
            lastError_ = kErrDevice;
            return -1;
        }

        // 5. The strips, first row received at the top of the image.
        std::vector<uint8_t> strip;
        try {
            // One strip of the source's preferred size; a failed allocation is caught and reported
            // as a memory error.
            strip.assign(static_cast<size_t>(preferred), 0);
        } catch (...) {
            GlobalUnlock(dib);
            GlobalFree(dib);
            lastError_ = kErrMemory;
            return -1;
        }
        TW_IMAGEMEMXFER xfer;
        int64_t rowsCopied = 0;
        auto copyStrip = [&] {
            // A zero row length skips the strip, which also keeps the division below defined.
            if (xfer.BytesPerRow == 0) return;
            // The source's claims are cut to the buffer, the stride and the width. With 8192-byte
            // strips and 300-byte rows, at most 27 rows are read, whatever Rows says.
            const uint64_t rows = std::min<uint64_t>(xfer.Rows, preferred / xfer.BytesPerRow);
            const size_t length = static_cast<size_t>(std::min<uint64_t>(xfer.BytesPerRow, stride));
            const int64_t columns = std::min<int64_t>(xfer.Columns, width);
            // When streaming, rows pass to the sink in the order received, with the source's row
            // length, never beyond the image height.
            if (streaming) {
                const auto count =
                    static_cast<uint32_t>(std::min<uint64_t>(rows, static_cast<uint64_t>(height - rowsCopied)));
                if (count > 0) stripSink_->takeRows(strip.data(), count, xfer.BytesPerRow);
                rowsCopied += count;
                return;
            }
            for (uint64_t r = 0; r < rows && rowsCopied < height; ++r, ++rowsCopied) {
                // DIB rows run bottom-up, so received row k lands at row height minus 1 minus k.
                uint8_t *row = pixelsStart + static_cast<size_t>(height - 1 - rowsCopied) * stride;
                const uint8_t *received = strip.data() + r * xfer.BytesPerRow;
                if (info.PixelType == TWPT_RGB) {
                    // Whole pixels inside both the width and the copied length have their outer
                    // bytes swapped, because the source sends red first and the DIB stores blue
                    // first; any bytes left in the row are copied unchanged.
                    const size_t triples = std::min<size_t>(static_cast<size_t>(std::max<int64_t>(columns, 0)), length / 3);
                    platform::swapOuterBytes(received, triples, row);
                    std::memcpy(row + 3 * triples, received + 3 * triples, length - 3 * triples);
                } else {
                    std::memcpy(row, received, length);
                }
            }
        };
        TW_UINT16 rc;
        for (;;) {
            // All fields are set to all-ones bytes, the don't-care value, before each request,
            // then the application-owned buffer is described.
            std::memset(&xfer, 0xFF, sizeof xfer);
            xfer.Memory.Flags = TWMF_APPOWNS | TWMF_POINTER;
            xfer.Memory.Length = static_cast<TW_UINT32>(preferred);
            xfer.Memory.TheMem = strip.data();
            rc = call(&source_, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer);
            // Every strip but the last returns success; the last comes with the transfer-done code
            // and is copied after the loop.
            if (rc != TWRC_SUCCESS) break;
            copyStrip();
        }
        if (rc == TWRC_XFERDONE) copyStrip();
        // An image the source did not describe, or that ended before its
        // last row, is not delivered as good: it fails like a failed strip.
        if (rc == TWRC_XFERDONE && (!described || rowsCopied < height)) rc = TWRC_FAILURE;

        // 6. The header as it stands.
        header.biSizeImage = streaming ? 0 : static_cast<uint32_t>(pixels);
        std::memcpy(block, &header, sizeof header);
        GlobalUnlock(dib);
        // Releases the strip buffer before the receiver is called.
        strip = {};

        // 7. The image, by outcome.
        bool imageCancelled = false;
        if (rc == TWRC_FAILURE) {
            // A failed image is freed, reported as an error, and its pending transfers discarded;
            // -1 ends the acquisition.
            GlobalFree(dib);
            return transferFailed();
        }
        if (rc == TWRC_CANCEL) {
            GlobalFree(dib);
            notify(kAcquireCancelled, nullptr, -1);
            imageCancelled = true;
        } else if (rc == TWRC_XFERDONE) {
            // The receiver gets the unlocked handle and must copy what it needs during the call,
            // since the DIB is freed right after; only complete images raise transferred_.
            notify(kAcquireImage, dib, colorCode);
            ++transferred_;
            GlobalFree(dib);
        } else {
            // Any other code frees the image without a notification and moves on to endTransfer.
            GlobalFree(dib);
        }

        // 8. The next image, if any.
        const int next = endTransfer(imageCancelled);
        if (next != 2) return next;
    }
}

int CZPLITwainCtrl::GetImage() {
    // The native form: the source allocates each image, which is announced with colour code 0 and
    // freed once the receiver returns; outcomes and the next step are handled as in
    // GetBufferImage.
    for (;;) {
        TW_HANDLE image = nullptr;
        const TW_UINT16 rc = call(&source_, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &image);
        bool imageCancelled = false;
        if (rc == TWRC_FAILURE) {
            return transferFailed();
        }
        if (rc == TWRC_CANCEL) {
            notify(kAcquireCancelled, nullptr, -1);
            imageCancelled = true;
        } else if (rc == TWRC_XFERDONE) {
            notify(kAcquireImage, image, 0);
            ++transferred_;
            GlobalFree(image);
        }
        const int next = endTransfer(imageCancelled);
        if (next != 2) return next;
    }
}

// Pumps messages while the source's dialog is open. Each message goes to the source first; its
// events are consumed here, and everything else is dispatched. A transfer result of 0 or 1 keeps
// waiting for more events.
int CZPLITwainCtrl::AcquireUI(int stopAtCount) {
    win::MSG msg;
    while (win::GetMessage(&msg, nullptr, 0, 0) > 0) {
        TW_EVENT event{&msg, MSG_NULL};
        if (call(&source_, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event) == TWRC_DSEVENT) {
            if (event.TWMessage == MSG_XFERREADY) {
                if (GetBufferImage() == -1) return 0;
                if (cancel_) {
                    lastError_ = kErrUserAbort;
                    return 0;
                }
                // With a nonzero stopAtCount, reaching the limit ends the acquisition while the
                // dialog may still be open.
                if (limit_ > 0 && transferred_ >= limit_ && stopAtCount != 0) return 1;
            } else if (event.TWMessage == MSG_CLOSEDSREQ) {
                // A close request succeeds only after at least one image and with the limit met or
                // unlimited; limit 3 with 2 images gives kErrNotComplete.
                if (transferred_ > 0) {
                    if (limit_ > 0 && transferred_ < limit_) {
                        lastError_ = kErrNotComplete;
                        return 0;
                    }
                    return 1;
                }
                lastError_ = kErrUserAbort;
                return 0;
            }
            continue;
        }
        win::DispatchMessage(&msg);
    }
    // The queue was closed (or, on a virtual clock, nothing can arrive).
    return 1;
}

// One run of GetBufferImage, which already loops over pending images. A cancel or a 0 counts as a
// user abort, checked first so it wins over -1; -1, or fewer images than the limit, counts as
// incomplete.
int CZPLITwainCtrl::AcquireNoUI() {
    const int result = GetBufferImage();
    if (cancel_ || result == 0) {
        lastError_ = kErrUserAbort;
        return 0;
    }
    if (result == -1 || (limit_ > 0 && transferred_ < limit_)) {
        lastError_ = kErrNotComplete;
        return 0;
    }
    return 1;
}

void CZPLITwainCtrl::restoreWindows(HWND owner, HWND parent) {
    // Re-enables and activates each window still alive, owner then parent, so the parent ends up
    // active.
    for (HWND window : {owner, parent}) {
        if (window == nullptr || !win::IsWindow(window)) continue;
        win::EnableWindow(window, 1);
        win::SetActiveWindow(window);
    }
}

// --- acquisitions ----------------------------------------------------------

int CZPLITwainCtrl::openForAcquisition(HWND parent, int count) {
    // Clears the previous run's error, condition and cancel flag. The image limit and count are
    // reset only once the source opens. A count of 0 asks the source for an open-ended count (-1),
    // and a refusal is ignored.
    if (!moduleLoaded()) {
        lastError_ = kErrNoManager;
        return 0;
    }
    lastError_ = 0;
    conditionCode_ = 0;
    cancel_ = false;
    sourceParent_ = parent;
    if (!OpenDS(sourceName_.c_str())) return 0;
    limit_ = count;
    transferred_ = 0;
    SetCapability(CAP_XFERCOUNT, static_cast<TW_UINT16>(count == 0 ? -1 : count), TWTY_INT16);
    return 1;
}

int CZPLITwainCtrl::AcquireImage(HWND parent, HWND owner, int disableWindows, int count, int stopAtCount) {
    // One dialog acquisition per process: a second one fails with kErrBusy, and ClearMark clears
    // the mark on every return.
    if (dialogAcquisitionRunning.exchange(true)) {
        lastError_ = kErrBusy;
        return 0;
    }
    struct ClearMark {
        ~ClearMark() { dialogAcquisitionRunning = false; }
    } clearMark;
    if (!openForAcquisition(parent, count)) return 0;
    int result = 0;
    // Asks for the source's dialog.
    int showUI = 1;
    if (EnableDS(showUI)) {
        // Windows are disabled only on request and only when a dialog will show.
        const bool disable = disableWindows != 0 && showUI != 0;
        if (disable) {
            if (owner != nullptr) win::EnableWindow(owner, 0);
            if (parent != nullptr) win::EnableWindow(parent, 0);
        }
        result = AcquireUI(stopAtCount);
        restoreWindows(owner, parent);
    }
    // Runs even when enabling failed; both steps act only on states that are set.
    DisableDS();
    CloseDS();
    return result;
}

int CZPLITwainCtrl::AcquireImage(int count, HWND parent, HWND owner, int disableWindows, int unit, float left,
                                 float top, float right, float bottom, int useFeeder, int resolution,
                                 int dataType) {
    // 1. to 3.
    if (!openForAcquisition(parent, count)) return 0;
    // Asks for no dialog; EnableDS may still force one.
    int showUI = 0;
    // Inches, so the frame and the physical sizes below share a unit; failures of these settings
    // are ignored.
    SetUnit(2);
    SetDataType(dataType);
    // 4.
    if (left != -1 || top != -1 || right != -1 || bottom != -1) {
        TW_FIX32 physicalWidth{}, physicalHeight{};
        GetMaxSize(physicalWidth, physicalHeight);
        // Negative physical sizes count as unknown and disable the clamps below.
        float maxWidth = std::max(FIX32Tofloat(physicalWidth), 0.0f);
        float maxHeight = std::max(FIX32Tofloat(physicalHeight), 0.0f);
        TW_FIX32 l = ConvertToInchEx(unit, floatToFIX32(left));
        TW_FIX32 t = ConvertToInchEx(unit, floatToFIX32(top));
        TW_FIX32 r = ConvertToInchEx(unit, floatToFIX32(right));
        TW_FIX32 b = ConvertToInchEx(unit, floatToFIX32(bottom));
        // A right or bottom of 0, or one past the physical size, becomes the full physical extent;
        // paper code 1's all-zero frame therefore covers the whole bed.
        if (maxWidth > 0 && (right == 0 || FIX32Tofloat(r) > maxWidth)) r = physicalWidth;
        if (maxHeight > 0 && (bottom == 0 || FIX32Tofloat(b) > maxHeight)) b = physicalHeight;
        SetInputRect(l, t, r, b);
    } else {
        SetDefaultRect();
    }
    // 5.
    SetResolution(resolution, resolution);
    // Kept so that step 8 knows whether the feeder is in use.
    const int feeder = UseFeeder(useFeeder);
    Indicator(1);
    // 6.
    int result = 0;
    if (EnableDS(showUI)) {
        if (showUI != 0) {
            // 7. The source insisted on its dialog.
            if (disableWindows != 0) {
                if (owner != nullptr) win::EnableWindow(owner, 0);
                if (parent != nullptr) win::EnableWindow(parent, 0);
            }
            result = AcquireUI(1);
            restoreWindows(owner, parent);
        } else {
            // 8.
            if (!feeder && count == 0) limit_ = 1;
            result = AcquireNoUI();
        }
    }
    // 9.
    DisableDS();
    CloseDS();
    return result;
}

int CZPLITwainCtrl::AcquireImage(int count, HWND parent, HWND owner, int disableWindows, int paper, int useFeeder,
                                 int resolution, int dataType) {
    float left = 0, top = 0, right = 0, bottom = 0;
    // Unknown paper codes fail before anything is opened. The frame is in points, passed as unit
    // 1.
    if (!GetInputSize(paper, left, top, right, bottom)) {
        lastError_ = kErrPaperCode;
        return 0;
    }
    return AcquireImage(count, parent, owner, disableWindows, 1, left, top, right, bottom, useFeeder, resolution,
                        dataType);
}

int CZPLITwainCtrl::AcquireImage(int count, HWND parent, HWND owner, int disableWindows, const RECT &area,
                                 int useFeeder, int resolution, int dataType) {
    // The rectangle's fields are taken as unit-1 values.
    return AcquireImage(count, parent, owner, disableWindows, 1, static_cast<float>(area.left),
                        static_cast<float>(area.top), static_cast<float>(area.right),
                        static_cast<float>(area.bottom), useFeeder, resolution, dataType);
}

// --- conversions -----------------------------------------------------------

bool CZPLITwainCtrl::GetInputSize(int paper, float &left, float &top, float &right, float &bottom) {
    // Code 0 gives all -1, which means the source's own frame; code 1 gives all 0, which means the
    // full physical area.
    if (paper == 0) {
        left = top = right = bottom = -1;
        return true;
    }
    if (paper == 1) {
        left = top = right = bottom = 0;
        return true;
    }
    for (const PaperSize &size : kPapers) {
        if (size.code == paper) {
            left = top = 0;
            right = size.width;
            bottom = size.height;
            return true;
        }
    }
    return false;
}

TW_FIX32 CZPLITwainCtrl::floatToFIX32(float value) {
    // Scales by 65536, adds 0.5 and truncates, then splits the result into high and low halves.
    // 2.5 gives 163840, so Whole is 2 and Frac is 32768.
    const auto scaled = static_cast<int32_t>(value * 65536.0f + 0.5f);
    return TW_FIX32{static_cast<TW_INT16>(scaled >> 16), static_cast<TW_UINT16>(scaled & 0xFFFF)};
}

float CZPLITwainCtrl::FIX32Tofloat(TW_FIX32 value) {
    // Whole is signed and Frac adds a positive fraction: Whole 2 with Frac 32768 gives 2.5.
    return static_cast<float>(value.Whole) + static_cast<float>(value.Frac) / 65536.0f;
}

TW_FIX32 CZPLITwainCtrl::ConvertToInch(int unit, TW_FIX32 value) {
    // Takes TWAIN unit codes; pixels are scaled by 1/72, so 72 becomes 1.0, and 2.54 centimetres
    // becomes 1.0. Any other unit is returned unchanged.
    if (unit == TWUN_CENTIMETERS) return floatToFIX32(FIX32Tofloat(value) * 0.39370078f);
    if (unit == TWUN_PIXELS) return floatToFIX32(FIX32Tofloat(value) * 0.013888889f);
    return value;
}

TW_FIX32 CZPLITwainCtrl::ConvertToInchEx(int unit, TW_FIX32 value) {
    // Takes the library's codes as SetUnit numbers them: unit 1 is scaled by 1/72, so 612 becomes
    // 8.5; unit 3 by 0.3937; anything else is unchanged.
    if (unit == 1) return floatToFIX32(FIX32Tofloat(value) * 0.013888889f);
    if (unit == 3) return floatToFIX32(FIX32Tofloat(value) * 0.39370078f);
    return value;
}

TW_FIX32 CZPLITwainCtrl::ConvertToPixel(int unit, TW_FIX32 value) {
    // Inches are scaled by 72, so 8.5 becomes 612; pixels and other units are returned unchanged.
    if (unit == TWUN_INCHES) return floatToFIX32(FIX32Tofloat(value) * 72.0f);
    if (unit == TWUN_CENTIMETERS) return floatToFIX32(FIX32Tofloat(value) * 2.54f);
    return value;
}

int CZPLITwainCtrl::FlipDIB(HGLOBAL dib, int mode, int rowBytes, int width) {
    const SIZE_T size = GlobalSize(dib);
    // Changes nothing and returns 0 unless the block holds a full header; a failed lock returns 0
    // as well.
    if (size < sizeof(BitmapInfoHeader)) return 0;
    auto *block = static_cast<uint8_t *>(GlobalLock(dib));
    if (block == nullptr) return 0;
    BitmapInfoHeader header;
    std::memcpy(&header, block, sizeof header);
    // The entry count is biClrUsed, or 2 to the bit count at 8 bits or fewer; 8 bits with
    // biClrUsed 0 puts the pixels at 40 + 1024 = 1064.
    const uint32_t entries = header.biClrUsed != 0                                  ? header.biClrUsed
                             : header.biBitCount <= 8 && header.biBitCount > 0 ? 1u << header.biBitCount
                                                                                  : 0;
    // A positive rowBytes overrides the stride computed from the width.
    const uint64_t stride = rowBytes > 0 ? static_cast<uint64_t>(rowBytes)
                                         : (static_cast<uint64_t>(header.biBitCount) * std::max(width, 0) + 31) / 32 * 4;
    const uint64_t height = static_cast<uint64_t>(std::abs(static_cast<int64_t>(header.biHeight)));
    const uint64_t offset = header.biSize + 4ull * entries;
    // A short header, an oversized table, or pixel rows running past the block all return 0 before
    // anything moves.
    if (header.biSize < 40 || entries > 256 || offset + stride * height > size) {
        GlobalUnlock(dib);
        return 0;
    }
    uint8_t *pixels = block + offset;
    std::vector<uint8_t> spare(static_cast<size_t>(stride));
    // Swaps rows from the outside in; with 5 rows the pairs are 0 and 4, then 1 and 3, and the
    // middle row stays.
    for (uint64_t top = 0, bottom = height; top + 1 < bottom; ++top) {
        --bottom;
        std::memcpy(spare.data(), pixels + top * stride, stride);
        std::memcpy(pixels + top * stride, pixels + bottom * stride, stride);
        std::memcpy(pixels + bottom * stride, spare.data(), stride);
    }
    // Mode 2 also swaps the first and third bytes of each pixel at 24 bits or more, keeping each
    // pixel within both the stride and the width.
    if (mode == 2 && header.biBitCount >= 24) {
        const uint64_t bytesPerPixel = header.biBitCount / 8;
        for (uint64_t y = 0; y < height; ++y)
            for (uint64_t x = 0; (x + 1) * bytesPerPixel <= stride && x < static_cast<uint64_t>(std::max(width, 0));
                 ++x)
                std::swap(pixels[y * stride + x * bytesPerPixel], pixels[y * stride + x * bytesPerPixel + 2]);
    }
    GlobalUnlock(dib);
    return 1;
}

// --- the module chain ------------------------------------------------------

ExtensionModuleLink *InitOrvoScan() {
    // The link is static and the lambda runs once, so repeated calls return the same link without
    // adding it to the chain twice.
    static ExtensionModuleLink link{"ORVOSCAN.DLL", nullptr};
    static const bool joined = [] {
        link.next = chainHead;
        chainHead = &link;
        return true;
    }();
    (void)joined;
    return &link;
}

// Null until InitOrvoScan has run; otherwise the most recently added link.
ExtensionModuleLink *extensionModuleChain() { return chainHead; }

}  // namespace orvo::scan
