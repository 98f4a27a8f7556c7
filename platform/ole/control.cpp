// ControlBase: the dispatch entry point, events, the stock members, the
// window and the persistence passes.  Every entry from the host catches the
// DispatchException of ThrowError (see control.h).
#include "platform/ole/control.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <exception>
#include <new>

#include "platform/settings.h"

namespace orvo::ole {
namespace {

// Registered on the first call to CreateControlWindow and shared by every control.
constexpr const char *kWindowClass = "OrvoOleControl";

// Win32 numbers this layer needs beyond platform/win.
enum : UINT {
    WM_RBUTTONDBLCLK = 0x0206,
    WM_MBUTTONDOWN = 0x0207,
    WM_MBUTTONUP = 0x0208,
    WM_MBUTTONDBLCLK = 0x0209,
};
enum : WPARAM { MK_LBUTTON = 0x01, MK_RBUTTON = 0x02, MK_SHIFT = 0x04, MK_CONTROL = 0x08, MK_MBUTTON = 0x10 };
enum : WPARAM { VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_MENU = 0x12 };

// The classic default system colours (COLORREF 0x00BBGGRR), indices 0-24.
constexpr std::array<uint32_t, 25> kSystemColors = {
    0xC8C8C8, 0x808000, 0x800000, 0x808080, 0xC0C0C0, 0xFFFFFF, 0x000000, 0x000000, 0x000000,
    0xFFFFFF, 0xC0C0C0, 0xC0C0C0, 0x808080, 0x800000, 0xFFFFFF, 0xC0C0C0, 0x808080, 0x808080,
    0x000000, 0xC0C0C0, 0xFFFFFF, 0x000000, 0xDFDFDF, 0x000000, 0xE1FFFF,
};

// a * b / c rounded to nearest, halves away from zero.
int32_t mulDivRound(int32_t a, int32_t b, int32_t c) {
    // A divisor of 0 gives 0. The rest rounds |a·b| / |c| to nearest, then restores the sign. For
    // 5·1/2 this gives (10 + 2) / 4 = 3, and for 1·2540/96 it gives 5176 / 192 = 26.
    if (c == 0) return 0;
    int64_t n = static_cast<int64_t>(a) * b;
    int64_t q = (std::abs(n) * 2 + std::abs(static_cast<int64_t>(c))) / (2 * std::abs(static_cast<int64_t>(c)));
    return static_cast<int32_t>((n < 0) != (c < 0) ? -q : q);
}

HRESULT convertArgs(std::span<Variant> args, const std::vector<uint16_t> &types, std::vector<Variant> &out) {
    // The argument count must match exactly.
    if (args.size() != types.size()) return DISP_E_BADPARAMCOUNT;
    out.resize(types.size());
    for (size_t i = 0; i < types.size(); ++i) {
        // A by-reference variant parameter is passed on as it is, so the member can write back
        // into the caller's variant. Every other argument is converted to its declared type, and
        // the first failure is returned.
        if (types[i] == (VT_BYREF | VT_VARIANT)) {
            if (!args[i].IsByRef() || args[i].pvarVal() == nullptr) return DISP_E_TYPEMISMATCH;
            out[i] = args[i];
            continue;
        }
        HRESULT hr = VariantChangeType(out[i], args[i], types[i]);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

template <class Get, class Put>
DispatchMember stockProperty(DISPID dispid, const char *name, Get get, Put put) {
    using S = detail::Signature<Get>;
    // The property's type comes from the getter's return type. Passing nullptr as the setter
    // leaves put empty, so Invoke refuses puts.
    DispatchMember m;
    m.dispid = dispid;
    m.name = name;
    m.type = detail::VarTypeOf<typename S::Return>();
    m.get = detail::MakeThunk<ControlBase>(get);
    if constexpr (!std::is_same_v<Put, std::nullptr_t>) {
        m.putParams = detail::ParamTypes(typename detail::Signature<Put>::Params{});
        m.put = detail::MakeThunk<ControlBase>(put);
    }
    return m;
}

template <class F>
DispatchMember stockMethod(DISPID dispid, const char *name, F f) {
    // The method goes in get, which Invoke calls for both gets and method calls. isMethod makes
    // Invoke refuse puts.
    DispatchMember m;
    m.dispid = dispid;
    m.name = name;
    m.isMethod = true;
    m.get = detail::MakeThunk<ControlBase>(f);
    return m;
}

}  // namespace

// Lives here rather than in dispatch.cpp because it names ControlBase's
// accessors.
void DispatchTableBuilderBase::AddStock(DISPID dispid) {
    // A dispid that is not stock stops at the assert in builds that keep asserts. Otherwise it
    // adds nothing.
    switch (dispid) {
    case DISPID_BACKCOLOR:
        Add(stockProperty(dispid, "BackColor", &ControlBase::GetBackColor, &ControlBase::SetBackColor));
        break;
    case DISPID_BORDERSTYLE:
        Add(stockProperty(dispid, "BorderStyle", &ControlBase::GetBorderStyle, &ControlBase::SetBorderStyle));
        break;
    case DISPID_ENABLED:
        Add(stockProperty(dispid, "Enabled", &ControlBase::GetEnabled, &ControlBase::SetEnabled));
        break;
    case DISPID_HWND: Add(stockProperty(dispid, "hWnd", &ControlBase::GetHwndProperty, nullptr)); break;
    case DISPID_APPEARANCE:
        Add(stockProperty(dispid, "Appearance", &ControlBase::GetAppearance, &ControlBase::SetAppearance));
        break;
    case DISPID_READYSTATE: Add(stockProperty(dispid, "ReadyState", &ControlBase::GetReadyState, nullptr)); break;
    case DISPID_REFRESH: Add(stockMethod(dispid, "Refresh", &ControlBase::Refresh)); break;
    case DISPID_ABOUTBOX: Add(stockMethod(dispid, "AboutBox", &ControlBase::AboutBox)); break;
    default: assert(false && "not a stock property or method");
    }
}

// HIMETRIC units are 0.01 mm, so 2540 make an inch. 100 pixels at 96 dpi give 254000 / 96 ≈
// 2645.8, rounded to 2646.
int32_t PixelsToHimetric(int32_t pixels, int dpi) { return mulDivRound(pixels, 2540, dpi); }
int32_t HimetricToPixels(int32_t himetric, int dpi) { return mulDivRound(himetric, dpi, 2540); }

uint32_t TranslateColor(OLE_COLOR color) {
    // A high byte of 0 to 2 is an RGB value and is returned unchanged. 0x80 selects a default
    // system colour by index: 0x80000005 gives index 5, which is 0xFFFFFF. Anything else gives
    // 0xFFFFFFFF.
    switch (color >> 24) {
    case 0x00:
    case 0x01:
    case 0x02: return color;
    case 0x80: {
        uint32_t index = color & 0xFFFFFF;
        return index < kSystemColors.size() ? kSystemColors[index] : 0xFFFFFFFFu;
    }
    default: return 0xFFFFFFFFu;
    }
}

bool Container::GetAmbientProperty(DISPID dispid, Variant &value) {
    auto it = ambient_.find(dispid);
    if (it == ambient_.end()) return false;
    value = it->second;
    return true;
}

// The window is destroyed here, so the window procedure cannot reach a control that is gone.
ControlBase::~ControlBase() { DestroyControlWindow(); }

// --- dispatch ------------------------------------------------------------------

void ControlBase::Raise(SCODE scode) const { ThrowError(scode); }

HRESULT ControlBase::Invoke(DISPID dispid, InvokeKind kind, std::span<Variant> args, Variant *result,
                            ExcepInfo *exception) {
    const DispatchMember *member = GetDispatchTable().Find(dispid);
    // Unknown members, and puts to methods, report DISP_E_MEMBERNOTFOUND without raising an
    // exception.
    if (member == nullptr || (member->isMethod && kind == InvokeKind::PropertyPut)) return DISP_E_MEMBERNOTFOUND;
    Variant ignored;
    // A caller that wants no result gets it written into a local instead.
    Variant &out = result ? *result : ignored;
    try {
        std::vector<Variant> converted;
        if (kind == InvokeKind::PropertyPut) {
            // Checks, in order: a member with no setter or marked read-only; run-time-only members
            // in design mode; design-time-only members in user mode. Raise throws, so a failed
            // check ends here.
            if (!member->put || (member->flags & kMemberReadOnly)) Raise(CTL_E_SETNOTSUPPORTED);
            if ((member->flags & kMemberRunTimeOnly) && !AmbientUserMode()) Raise(CTL_E_SETNOTSUPPORTED);
            if ((member->flags & kMemberDesignTimeOnly) && AmbientUserMode()) Raise(CTL_E_SETNOTSUPPORTEDATRUNTIME);
            if (HRESULT hr = convertArgs(args, member->putParams, converted); FAILED(hr)) return hr;
            Variant none;
            member->put(*this, converted, none);
            return S_OK;
        }
        // A get of a method calls it, and a method call of a property gets
        // it, as script hosts ask for both with one call.
        if (!member->get) Raise(CTL_E_GETNOTSUPPORTED);
        // A run-time-only member cannot be read in design mode either.
        if ((member->flags & kMemberRunTimeOnly) && !AmbientUserMode()) Raise(CTL_E_GETNOTSUPPORTED);
        if (HRESULT hr = convertArgs(args, member->getParams, converted); FAILED(hr)) return hr;
        member->get(*this, converted, out);
        return S_OK;
    } catch (const DispatchException &e) {
        if (exception) *exception = ExcepInfo{e.scode, e.description, errorSource_};
        return DISP_E_EXCEPTION;
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    } catch (const std::exception &e) {
        // A failure of the control's own code: still not the host's to catch.
        if (exception) *exception = ExcepInfo{E_UNEXPECTED, e.what(), errorSource_};
        return DISP_E_EXCEPTION;
    }
}

void ControlBase::ThrowError(SCODE scode, std::string_view description) const {
    // An empty description is replaced by the standard text for the scode.
    throw DispatchException{scode, description.empty() ? std::string(StandardErrorText(scode))
                                                       : std::string(description)};
}

// --- events --------------------------------------------------------------------

void ControlBase::Advise(EventSink *sink) {
    // Null sinks, and sinks already connected, are ignored, so each sink hears an event once.
    if (sink && std::find(sinks_.begin(), sinks_.end(), sink) == sinks_.end()) sinks_.push_back(sink);
}

void ControlBase::Unadvise(EventSink *sink) { std::erase(sinks_, sink); }

bool ControlBase::FireEvent(DISPID dispid, std::span<Variant> args) {
    const EventInfo *event = GetDispatchTable().FindEvent(dispid);
    // Unknown events, and any event while freezeCount_ is above 0, are not delivered and return
    // false.
    if (event == nullptr || freezeCount_ > 0) return false;
    // A sink may disconnect itself (or another) while handling the event.
    std::vector<EventSink *> sinks = sinks_;
    for (EventSink *sink : sinks)
        if (std::find(sinks_.begin(), sinks_.end(), sink) != sinks_.end()) sink->OnEvent(dispid, event->name, args);
    return true;
}

bool ControlBase::FireEvent(DISPID dispid, std::initializer_list<Variant> args) {
    // Copied because the list's elements are const and sinks receive mutable arguments.
    std::vector<Variant> copy(args);
    return FireEvent(dispid, std::span<Variant>(copy));
}

void ControlBase::FireError(SCODE scode, std::string_view description, int32_t helpContext) {
    Variant text(description.empty() ? std::string(StandardErrorText(scode)) : std::string(description));
    Variant cancel = Variant::Bool(false);
    // The Error event arguments are: number (the low 16 bits of the scode), description by
    // reference, scode, source, help file (empty), help context, and CancelDisplay by reference.
    std::array<Variant, 7> args = {
        Variant(static_cast<int16_t>(scode & 0xFFFF)),
        Variant::Ref(&text),
        Variant(static_cast<int32_t>(scode)),
        Variant(errorSource_),
        Variant(std::string()),
        Variant(helpContext),
        Variant::Ref(&cancel),
    };
    FireEvent(DISPID_ERROREVENT, args);
    Variant cancelled, shown;
    // A handler may set CancelDisplay to stop the display, or change the description that gets
    // shown. A text that will not convert is shown as empty.
    if (SUCCEEDED(VariantChangeType(cancelled, cancel, VT_BOOL)) && cancelled.boolVal()) return;
    if (FAILED(VariantChangeType(shown, text, VT_BSTR))) shown = Variant(std::string());
    DisplayError(ExcepInfo{scode, shown.bstrVal(), errorSource_});
}

void ControlBase::DisplayError(const ExcepInfo &error) {
    // Without a container the error goes nowhere.
    if (container_) container_->OnDisplayError(error);
}

void ControlBase::InternalSetReadyState(int32_t state) {
    // Only a real change fires ReadyStateChange.
    if (state == readyState_) return;
    readyState_ = state;
    FireEvent(DISPID_READYSTATECHANGE, {Variant(state)});
}

// --- ambient properties ------------------------------------------------------------

bool ControlBase::GetAmbientProperty(DISPID dispid, Variant &value) const {
    return container_ != nullptr && container_->GetAmbientProperty(dispid, value);
}

bool ControlBase::AmbientUserMode() const {
    Variant value, flag;
    // With no container or no such ambient, and also when the value will not convert, the control
    // behaves as in user (run) mode.
    if (!GetAmbientProperty(DISPID_AMBIENT_USERMODE, value)) return true;
    return FAILED(VariantChangeType(flag, value, VT_BOOL)) || flag.boolVal() != 0;
}

int64_t ControlBase::AmbientPalette() const {
    Variant value, handle;
    // 0 when the container gives no palette, or one that will not convert to a 64-bit value.
    if (!GetAmbientProperty(DISPID_AMBIENT_PALETTE, value) || FAILED(VariantChangeType(handle, value, VT_I8)))
        return 0;
    return handle.llVal();
}

OLE_COLOR ControlBase::AmbientBackColor() const {
    Variant value, color;
    if (!GetAmbientProperty(DISPID_AMBIENT_BACKCOLOR, value) || FAILED(VariantChangeType(color, value, VT_I4)))
        return 0x80000005;  // the system window colour
    return static_cast<OLE_COLOR>(color.lVal());
}

// --- stock properties ----------------------------------------------------------------

void ControlBase::SetBackColor(OLE_COLOR color) {
    // Any OLE_COLOR is stored unchecked. TranslateColor deals with invalid ones when the colour is
    // used.
    backColor_ = color;
    SetModifiedFlag();
    OnBackColorChanged();
}

void ControlBase::SetBorderStyle(int16_t style) {
    // Only 0 and 1 are accepted. ThrowError throws, so an invalid value changes nothing.
    if (style != 0 && style != 1) ThrowError(CTL_E_INVALIDPROPERTYVALUE);
    borderStyle_ = style;
    SetModifiedFlag();
    OnBorderStyleChanged();
}

void ControlBase::SetAppearance(int16_t appearance) {
    if (appearance != 0 && appearance != 1) ThrowError(CTL_E_INVALIDPROPERTYVALUE);
    appearance_ = appearance;
    SetModifiedFlag();
    OnAppearanceChanged();
}

void ControlBase::SetEnabled(bool enabled) {
    enabled_ = enabled;
    // A real window follows the property at once. A windowless control only stores it.
    if (hwnd_) win::EnableWindow(hwnd_, enabled);
    SetModifiedFlag();
    OnEnabledChanged();
}

int32_t ControlBase::GetHwndProperty() const {
    // Window handles are 32-bit table values (platform/win).
    return static_cast<int32_t>(reinterpret_cast<uintptr_t>(hwnd_));
}

void ControlBase::Refresh() { InvalidateControl(); }

void ControlBase::InvalidateControl(const RECT *rect) {
    // Repaints the control's own window, with erase, or else asks the container when the control
    // is windowless. With neither, nothing happens.
    if (hwnd_) win::InvalidateRect(hwnd_, rect, 1);
    else if (windowless_ && container_) container_->OnInvalidateRect(rect);
}

// --- persistence ------------------------------------------------------------------

HRESULT ControlBase::Save(PropertyBag &bag, bool clearModified) {
    // Emptied first, so the bag holds only what this pass writes, even if the pass fails partway.
    bag.Clear();
    PropExchange px = PropExchange::ForSaving(bag);
    try {
        DoPropExchange(px);
    } catch (const DispatchException &) {
        return DISP_E_EXCEPTION;
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    } catch (const std::exception &) {
        return E_UNEXPECTED;
    }
    // The modified flag is cleared only on success, and only when the caller asks.
    if (clearModified) modified_ = false;
    return S_OK;
}

HRESULT ControlBase::Load(const PropertyBag &bag, ExcepInfo *exception) {
    PropExchange px = PropExchange::ForLoading(bag);
    try {
        // A failing load reports its exception like Invoke. It also leaves modified_ as it was and
        // keeps any properties already read.
        DoPropExchange(px);
    } catch (const DispatchException &e) {
        if (exception) *exception = ExcepInfo{e.scode, e.description, errorSource_};
        return DISP_E_EXCEPTION;
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    } catch (const std::exception &e) {
        if (exception) *exception = ExcepInfo{E_UNEXPECTED, e.what(), errorSource_};
        return DISP_E_EXCEPTION;
    }
    modified_ = false;
    return S_OK;
}

void ControlBase::DoPropExchange(PropExchange &px) {
    // The version is exchanged first, so later exchanges can see the stored version through px.
    ExchangeVersion(px, 0x00010000);
    ExchangeExtent(px);
    ExchangeStockProps(px);
}

void ControlBase::ExchangeVersion(PropExchange &px, uint32_t version) {
    // When saving this writes the given version. When loading it reads the stored value, or takes
    // the given one if none is stored, and records that on px.
    int32_t value = static_cast<int32_t>(version);
    PX_Long(px, "_Version", value, static_cast<int32_t>(version));
    px.setVersion(static_cast<uint32_t>(value));
}

void ControlBase::ExchangeExtent(PropExchange &px) {
    int32_t cx = 0, cy = 0;
    // The current size is the default, so a bag without extent keys leaves the size unchanged.
    // Sizes are stored in HIMETRIC at the current dpi: 2646 read back at 96 dpi gives 100 pixels.
    GetExtent(&cx, &cy);
    PX_Long(px, "_ExtentX", cx, cx);
    PX_Long(px, "_ExtentY", cy, cy);
    if (px.IsLoading()) SetExtent(cx, cy);
}

void ControlBase::ExchangeStockProps(PropExchange &px) {
    const DispatchTable &table = GetDispatchTable();
    if (table.HasStock(DISPID_BACKCOLOR)) PX_Color(px, "BackColor", backColor_, 0x80000005);
    if (table.HasStock(DISPID_BORDERSTYLE)) {
        PX_Short(px, "BorderStyle", borderStyle_, 0);
        // A loaded value outside 0 and 1 falls back to 0, the same as the setter's rule but
        // without raising an error.
        if (borderStyle_ != 0 && borderStyle_ != 1) borderStyle_ = 0;
    }
    if (table.HasStock(DISPID_APPEARANCE)) {
        PX_Short(px, "Appearance", appearance_, 0);
        if (appearance_ != 0 && appearance_ != 1) appearance_ = 0;
    }
    if (table.HasStock(DISPID_ENABLED)) {
        PX_Bool(px, "Enabled", enabled_, true);
        // A loaded Enabled value is applied to an existing window.
        if (px.IsLoading() && hwnd_) win::EnableWindow(hwnd_, enabled_);
    }
    // Repaints after loading, since any stock property may have changed.
    if (px.IsLoading()) InvalidateControl();
}

// --- size and extent -------------------------------------------------------------

void ControlBase::GetControlSize(int32_t *cx, int32_t *cy) const {
    if (cx) *cx = cx_;
    if (cy) *cy = cy_;
}

void ControlBase::SetControlSize(int32_t cx, int32_t cy) {
    // Negative sizes become 0. With a window, the resize also brings a WM_SIZE, which sets cx_ and
    // cy_ again through DispatchWindowMessage.
    cx_ = std::max(cx, 0);
    cy_ = std::max(cy, 0);
    if (hwnd_) {
        RECT r;
        win::GetWindowRect(hwnd_, &r);
        win::MoveWindow(hwnd_, r.left, r.top, cx_, cy_, 1);
    } else {
        InvalidateControl();
    }
}

void ControlBase::SetInitialSize(int32_t cx, int32_t cy) {
    // Sets the size without touching a window or repainting.
    cx_ = std::max(cx, 0);
    cy_ = std::max(cy, 0);
}

void ControlBase::GetExtent(int32_t *cx, int32_t *cy) const {
    // Uses the dpi current at the time of the call, separately for each axis.
    const platform::Settings settings = platform::settings();
    if (cx) *cx = PixelsToHimetric(cx_, settings.dpiX);
    if (cy) *cy = PixelsToHimetric(cy_, settings.dpiY);
}

void ControlBase::SetExtent(int32_t cx, int32_t cy) {
    const platform::Settings settings = platform::settings();
    SetControlSize(HimetricToPixels(cx, settings.dpiX), HimetricToPixels(cy, settings.dpiY));
}

// --- window --------------------------------------------------------------------------

HWND ControlBase::CreateControlWindow(HWND parent, const RECT &rect) {
    // A second call returns the existing window and ignores the new parent and rect.
    if (hwnd_) return hwnd_;
    win::RegisterClass(kWindowClass, &ControlBase::StaticWindowProc);  // false once registered
    // this is passed as the creation parameter. The WM_CREATE handler stores it and sets hwnd_
    // before CreateWindowEx returns.
    HWND window = win::CreateWindowEx(0, kWindowClass, "", win::WS_CHILD | win::WS_VISIBLE, rect.left, rect.top,
                                      rect.right - rect.left, rect.bottom - rect.top, parent, 0, this);
    if (window) {
        // Once the window exists the control is no longer windowless. A disabled control gets a
        // disabled window.
        windowless_ = false;
        if (!enabled_) win::EnableWindow(window, 0);
    }
    return window;
}

void ControlBase::DestroyControlWindow() {
    if (hwnd_) win::DestroyWindow(hwnd_);  // WM_NCDESTROY clears hwnd_
    hwnd_ = nullptr;
}

LRESULT ControlBase::StaticWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The control pointer lives in GWLP_USERDATA. Messages that arrive before WM_CREATE, or after
    // WM_NCDESTROY, go to DefWindowProc.
    if (message == win::WM_CREATE) {
        auto *create = reinterpret_cast<const win::CREATESTRUCT *>(lParam);
        auto *self = static_cast<ControlBase *>(create->lpCreateParams);
        win::SetWindowLongPtr(window, win::GWLP_USERDATA, reinterpret_cast<intptr_t>(self));
        self->hwnd_ = window;
    }
    auto *self = reinterpret_cast<ControlBase *>(win::GetWindowLongPtr(window, win::GWLP_USERDATA));
    if (self == nullptr) return win::DefWindowProc(window, message, wParam, lParam);
    LRESULT result = self->DispatchWindowMessage(message, wParam, lParam);
    // The pointer is cleared only after the control has handled WM_NCDESTROY, so the control sees
    // that last message.
    if (message == win::WM_NCDESTROY) {
        win::SetWindowLongPtr(window, win::GWLP_USERDATA, 0);
        self->hwnd_ = nullptr;
    }
    return result;
}

LRESULT ControlBase::OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // Lets a windowless host send messages through the same size tracking and exception handling
    // as the window procedure.
    return DispatchWindowMessage(message, wParam, lParam);
}

LRESULT ControlBase::DispatchWindowMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == win::WM_SIZE) {
        // The size is recorded before WindowProc, so an override already sees the new client width
        // and height.
        cx_ = win::LOWORD(static_cast<uintptr_t>(lParam));
        cy_ = win::HIWORD(static_cast<uintptr_t>(lParam));
    }
    // An exception must not leave the window procedure. It becomes the Error event, and the
    // message returns 0.
    try {
        return WindowProc(message, wParam, lParam);
    } catch (const DispatchException &e) {
        // No host call to end: the error goes out as the Error event.
        FireError(e.scode, e.description);
        return 0;
    } catch (const std::exception &e) {
        FireError(E_UNEXPECTED, e.what());
        return 0;
    }
}

LRESULT ControlBase::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case win::WM_LBUTTONDOWN: ButtonDown(LEFT_BUTTON, wParam, lParam, false); return 0;
    case win::WM_RBUTTONDOWN: ButtonDown(RIGHT_BUTTON, wParam, lParam, false); return 0;
    case WM_MBUTTONDOWN: ButtonDown(MIDDLE_BUTTON, wParam, lParam, false); return 0;
    case win::WM_LBUTTONDBLCLK: ButtonDown(LEFT_BUTTON, wParam, lParam, true); return 0;
    case WM_RBUTTONDBLCLK: ButtonDown(RIGHT_BUTTON, wParam, lParam, true); return 0;
    case WM_MBUTTONDBLCLK: ButtonDown(MIDDLE_BUTTON, wParam, lParam, true); return 0;
    case win::WM_LBUTTONUP: ButtonUp(LEFT_BUTTON, wParam, lParam); return 0;
    case win::WM_RBUTTONUP: ButtonUp(RIGHT_BUTTON, wParam, lParam); return 0;
    case WM_MBUTTONUP: ButtonUp(MIDDLE_BUTTON, wParam, lParam); return 0;
    case win::WM_MOUSEMOVE: {
        // The buttons held, built from the mouse key flags in wParam.
        int16_t held = static_cast<int16_t>(((wParam & MK_LBUTTON) ? LEFT_BUTTON : 0) |
                                            ((wParam & MK_RBUTTON) ? RIGHT_BUTTON : 0) |
                                            ((wParam & MK_MBUTTON) ? MIDDLE_BUTTON : 0));
        FireMouseEvent(DISPID_MOUSEMOVE, held, wParam, lParam);
        return 0;
    }
    case win::WM_KEYDOWN:
    case win::WM_KEYUP: {
        // Shift, Ctrl and Alt are tracked from key messages. Other keys give no bit and leave
        // keyShift_ as it is.
        int16_t bit = wParam == VK_SHIFT ? SHIFT_MASK : wParam == VK_CONTROL ? CTRL_MASK : wParam == VK_MENU ? ALT_MASK : 0;
        if (message == win::WM_KEYDOWN) keyShift_ = static_cast<int16_t>(keyShift_ | bit);
        else keyShift_ = static_cast<int16_t>(keyShift_ & ~bit);
        KeyEvent(message == win::WM_KEYDOWN ? DISPID_KEYDOWN : DISPID_KEYUP, wParam);
        return 0;
    }
    case win::WM_CHAR: {
        // KeyAscii goes by reference, so handlers receive a variant they can change.
        Variant keyAscii(static_cast<int16_t>(wParam));
        std::array<Variant, 1> args = {Variant::Ref(&keyAscii)};
        FireEvent(DISPID_KEYPRESS, args);
        return 0;
    }
    // Messages not handled here go to DefWindowProc when there is a window, and return 0 for a
    // windowless control.
    default: return hwnd_ ? win::DefWindowProc(hwnd_, message, wParam, lParam) : 0;
    }
}

void ControlBase::FireMouseEvent(DISPID dispid, int16_t button, WPARAM flags, LPARAM lParam) {
    // Shift and Ctrl come from the mouse message flags. Alt comes from keyShift_, because these
    // mouse flags have no Alt bit.
    int16_t shift = static_cast<int16_t>(((flags & MK_SHIFT) ? SHIFT_MASK : 0) | ((flags & MK_CONTROL) ? CTRL_MASK : 0) |
                                         (keyShift_ & ALT_MASK));
    FireEvent(dispid, {Variant(button), Variant(shift), Variant(win::GET_X_LPARAM(lParam)),
                       Variant(win::GET_Y_LPARAM(lParam))});
}

// A press captures the mouse until every button is up; a double click
// fires DblClick in place of MouseDown, and its release fires no Click.
void ControlBase::ButtonDown(int16_t button, WPARAM flags, LPARAM lParam, bool doubleClick) {
    // Capture is taken on the first button only. buttonsDown_ then records every button held.
    if (hwnd_ && buttonsDown_ == 0) win::SetCapture(hwnd_);
    buttonsDown_ = static_cast<int16_t>(buttonsDown_ | button);
    if (doubleClick) {
        doubleClicked_ = static_cast<int16_t>(doubleClicked_ | button);
        FireEvent(DISPID_DBLCLICK, std::span<Variant>());
    } else {
        FireMouseEvent(DISPID_MOUSEDOWN, button, flags, lParam);
    }
}

// MouseUp, then Click for the left button released inside the control.
void ControlBase::ButtonUp(int16_t button, WPARAM flags, LPARAM lParam) {
    // A release without a recorded press, such as one whose press began outside the control, fires
    // nothing.
    if ((buttonsDown_ & button) == 0) return;
    buttonsDown_ = static_cast<int16_t>(buttonsDown_ & ~button);
    // Capture is released when the last button goes up, and only if this window holds it.
    if (hwnd_ && buttonsDown_ == 0 && win::GetCapture() == hwnd_) win::ReleaseCapture();
    FireMouseEvent(DISPID_MOUSEUP, button, flags, lParam);
    bool wasDouble = (doubleClicked_ & button) != 0;
    doubleClicked_ = static_cast<int16_t>(doubleClicked_ & ~button);
    int32_t x = win::GET_X_LPARAM(lParam), y = win::GET_Y_LPARAM(lParam);
    // Click needs the left button, no double click on that press, and a release point inside [0,
    // cx_) × [0, cy_). A release at x = cx_ is outside.
    if (button == LEFT_BUTTON && !wasDouble && x >= 0 && y >= 0 && x < cx_ && y < cy_)
        FireEvent(DISPID_CLICK, std::span<Variant>());
}

void ControlBase::KeyEvent(DISPID dispid, WPARAM key) {
    // KeyCode goes by reference so handlers receive a variant they can change. Shift goes by
    // value.
    Variant keyCode(static_cast<int16_t>(key));
    std::array<Variant, 2> args = {Variant::Ref(&keyCode), Variant(keyShift_)};
    FireEvent(dispid, args);
}

}  // namespace orvo::ole
