// The base class every control of the suite is written on: the host's view
// of a control (Invoke, events, persistence, window messages) and the
// framework services a control uses (ThrowError, FireError, ambient
// properties, ready state, the modified flag, the extent).
//
// Threading: a control and its container live on one thread, the thread of
// the control's window; nothing here locks.
//
// Errors: a control ends a host's call with ThrowError, which throws a
// DispatchException.  It is caught where the host's call entered the
// control -- Invoke (DISP_E_EXCEPTION with the ExcepInfo), the window
// procedure and OnWindowMessage (turned into the Error event), Load and
// ResetState (their HRESULT) -- so no exception ever reaches a host.  Code
// reached any other way must not call ThrowError.
//
// Events go to every connected EventSink in the order of connection, with
// the arguments in declaration order; by-reference arguments (KeyCode,
// KeyAscii, Description, CancelDisplay) point at values the control reads
// back after the sink returns.  Only the events declared in the control's
// dispatch table are fired.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ole/dispatch.h"
#include "platform/ole/errors.h"
#include "platform/ole/property_bag.h"
#include "platform/win/win.h"

namespace orvo::ole {

using win::HWND;
using win::LPARAM;
using win::LRESULT;
using win::RECT;
using win::UINT;
using win::WPARAM;

// Ambient property DISPIDs a container may answer.
inline constexpr DISPID DISPID_AMBIENT_BACKCOLOR = -701;
inline constexpr DISPID DISPID_AMBIENT_DISPLAYNAME = -702;
inline constexpr DISPID DISPID_AMBIENT_FORECOLOR = -704;
inline constexpr DISPID DISPID_AMBIENT_LOCALEID = -705;
inline constexpr DISPID DISPID_AMBIENT_USERMODE = -709;
inline constexpr DISPID DISPID_AMBIENT_UIDEAD = -710;
inline constexpr DISPID DISPID_AMBIENT_APPEARANCE = -716;
inline constexpr DISPID DISPID_AMBIENT_PALETTE = -726;

enum : int32_t {
    READYSTATE_UNINITIALIZED = 0,
    READYSTATE_LOADING = 1,
    READYSTATE_LOADED = 2,
    READYSTATE_INTERACTIVE = 3,
    READYSTATE_COMPLETE = 4,
};

// Buttons of the stock mouse events, and their shift state bits.
enum : int16_t { LEFT_BUTTON = 1, RIGHT_BUTTON = 2, MIDDLE_BUTTON = 4 };
enum : int16_t { SHIFT_MASK = 1, CTRL_MASK = 2, ALT_MASK = 4 };

// HIMETRIC units (0.01 mm) and pixels at the screen's dots per inch,
// rounded to nearest.
int32_t PixelsToHimetric(int32_t pixels, int dpi);
int32_t HimetricToPixels(int32_t himetric, int dpi);

// The colour an OLE_COLOR stands for: 0x80000000 | index is the system
// colour `index` (COLOR_WINDOW 5, COLOR_BTNFACE 15, ...; the classic
// defaults), palette-index and palette-relative colours (high byte 1 and
// 2) and plain RGB come back unchanged; any other high byte gives
// 0xFFFFFFFF.
uint32_t TranslateColor(OLE_COLOR color);

// The host's side of events.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void OnEvent(DISPID dispid, std::string_view name, std::span<Variant> args) = 0;
};

// The control's site in its container: ambient properties, and what the
// control asks of the container.  The defaults answer no ambient property
// and keep records that hosts and tests read.
class Container {
public:
    virtual ~Container() = default;
    // False when the container has no answer for `dispid`.
    virtual bool GetAmbientProperty(DISPID dispid, Variant &value);
    void SetAmbientProperty(DISPID dispid, Variant value) { ambient_[dispid] = std::move(value); }
    void RemoveAmbientProperty(DISPID dispid) { ambient_.erase(dispid); }

    // An Error event nobody cancelled: a real container shows a message box.
    virtual void OnDisplayError(const ExcepInfo &error) { displayedErrors.push_back(error); }
    // A windowless control asks for a repaint (null: all of it).
    virtual void OnInvalidateRect(const RECT *rect) { ++invalidations; }

    std::vector<ExcepInfo> displayedErrors;
    int invalidations = 0;

private:
    std::map<DISPID, Variant> ambient_;
};

class ControlBase {
public:
    ControlBase() = default;
    virtual ~ControlBase();
    ControlBase(const ControlBase &) = delete;
    ControlBase &operator=(const ControlBase &) = delete;

    virtual const DispatchTable &GetDispatchTable() const = 0;

    // --- the host's side ---------------------------------------------------

    // Calls member `dispid`: a property get (args: its indices), a put (the
    // indices, then the value) or a method (args in declaration order).
    // `result` (may be null) receives a get's or a method's value;
    // `exception` (may be null) what an error raised.  Returns S_OK;
    // DISP_E_MEMBERNOTFOUND (no such member, or a put to a method);
    // DISP_E_BADPARAMCOUNT; the failure of converting an argument
    // (DISP_E_TYPEMISMATCH, DISP_E_OVERFLOW); DISP_E_EXCEPTION when the
    // member raised an error or the call is not allowed (see errors.h), or
    // when the control's code threw any other C++ exception (E_UNEXPECTED
    // with its message); E_OUTOFMEMORY.
    HRESULT Invoke(DISPID dispid, InvokeKind kind, std::span<Variant> args, Variant *result, ExcepInfo *exception);
    // DISPID_UNKNOWN when there is no such member.
    DISPID GetIDsOfNames(std::string_view name) const { return GetDispatchTable().GetIDOfName(name); }

    // The container (not owned; null: none, user mode).
    void SetClientSite(Container *container) { container_ = container; }
    Container *GetClientSite() const { return container_; }
    // Tells the control an ambient property changed (DISPID_UNKNOWN: all).
    void AmbientPropertyChanged(DISPID dispid) { OnAmbientPropertyChange(dispid); }

    // Event connections (not owned).
    void Advise(EventSink *sink);
    void Unadvise(EventSink *sink);
    // While frozen (nested calls count) no event is fired.
    void FreezeEvents(bool freeze) { freezeCount_ += freeze ? 1 : (freezeCount_ > 0 ? -1 : 0); }

    // Persistence: Save fills `bag` afresh; Load applies it (missing names
    // take their defaults) and clears the modified flag; ResetState loads
    // the defaults of every property (a new control).  Load and ResetState
    // return S_OK, or DISP_E_EXCEPTION with `exception` filled when the
    // control raised an error.
    HRESULT Save(PropertyBag &bag, bool clearModified);
    HRESULT Load(const PropertyBag &bag, ExcepInfo *exception = nullptr);
    HRESULT ResetState(ExcepInfo *exception = nullptr) { return Load(PropertyBag(), exception); }
    bool IsModified() const { return modified_; }

    // The source named in the exceptions and Error events the control
    // raises (the module name; set by the registry when it creates the
    // control).
    void SetErrorSource(std::string source) { errorSource_ = std::move(source); }
    const std::string &ErrorSource() const { return errorSource_; }

    // A window of the control's own, a child of `parent` at `rect`.  Null
    // when it cannot be created.  The control destroys it at its end.
    HWND CreateControlWindow(HWND parent, const RECT &rect);
    void DestroyControlWindow();
    HWND GetHwnd() const { return hwnd_; }
    // Windowless activation: the host forwards the window messages to
    // OnWindowMessage, and repaint requests go to the container.
    void SetWindowlessActivation(bool windowless) { windowless_ = windowless; }
    bool IsWindowless() const { return windowless_; }
    LRESULT OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam);

    // The size in pixels, and as the extent in HIMETRIC at the screen's dpi.
    void GetControlSize(int32_t *cx, int32_t *cy) const;
    void SetControlSize(int32_t cx, int32_t cy);
    // The size a new control takes (before any extent is loaded).
    void SetInitialSize(int32_t cx, int32_t cy);
    void GetExtent(int32_t *cx, int32_t *cy) const;
    void SetExtent(int32_t cx, int32_t cy);

    // --- stock members (the accessors the dispatch table calls) ------------

    OLE_COLOR GetBackColor() const { return backColor_; }
    void SetBackColor(OLE_COLOR color);
    int16_t GetBorderStyle() const { return borderStyle_; }
    void SetBorderStyle(int16_t style);  // 0 or 1, else 380
    int16_t GetAppearance() const { return appearance_; }
    void SetAppearance(int16_t appearance);  // 0 flat or 1 3-D, else 380
    bool GetEnabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    int32_t GetHwndProperty() const;
    int32_t GetReadyState() const { return readyState_; }
    virtual void Refresh();
    virtual void AboutBox() {}

protected:
    // --- services for the control ------------------------------------------

    // Ends the host's call with an exception (scode, description); an empty
    // description takes the standard text of the SCODE.  See the top of
    // this file for where it may be called.
    [[noreturn]] void ThrowError(SCODE scode, std::string_view description = {}) const;
    // Fires the stock Error event: Number (the low 16 bits of the SCODE),
    // Description (by reference), Scode, Source, HelpFile, HelpContext,
    // CancelDisplay (by reference, false).  Unless a sink cancels, the
    // container displays the error (with the description as the sink left
    // it).
    void FireError(SCODE scode, std::string_view description = {}, int32_t helpContext = 0);
    // Fires event `dispid` with `args`; false when the event is not declared
    // or events are frozen.
    bool FireEvent(DISPID dispid, std::span<Variant> args);
    bool FireEvent(DISPID dispid, std::initializer_list<Variant> args);

    // The container's answer; false when there is none.
    bool GetAmbientProperty(DISPID dispid, Variant &value) const;
    // True (run mode) unless the container says otherwise.
    bool AmbientUserMode() const;
    // The container's palette handle, 0 when none.
    int64_t AmbientPalette() const;
    OLE_COLOR AmbientBackColor() const;

    // Stores `state` and fires ReadyStateChange when it differs from the
    // current state; does nothing otherwise.  Starts at READYSTATE_LOADING.
    void InternalSetReadyState(int32_t state);
    void SetModifiedFlag(bool modified = true) { modified_ = modified; }
    // Repaints (part of) the control: its window, or through the container
    // when windowless.
    void InvalidateControl(const RECT *rect = nullptr);

    // The control's persistent properties.  The default exchanges the
    // version, the extent and the declared stock properties; a control
    // overrides it and calls the same pieces where its format puts them.
    virtual void DoPropExchange(PropExchange &px);
    // "_Version" (major << 16 | minor), first in the bag by convention.
    void ExchangeVersion(PropExchange &px, uint32_t version);
    // "_ExtentX", "_ExtentY" in HIMETRIC.
    void ExchangeExtent(PropExchange &px);
    // The declared stock properties, in the order BackColor, BorderStyle,
    // Appearance, Enabled; out-of-range loaded values keep the default.
    void ExchangeStockProps(PropExchange &px);

    // The window procedure of the control's window, and the handler of a
    // windowless control's messages.  The default turns mouse and key
    // messages into the stock events and passes everything to
    // DefWindowProc.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual void OnAmbientPropertyChange(DISPID dispid) {}
    virtual void OnBackColorChanged() { InvalidateControl(); }
    virtual void OnBorderStyleChanged() { InvalidateControl(); }
    virtual void OnAppearanceChanged() { InvalidateControl(); }
    virtual void OnEnabledChanged() {}
    // An Error event nobody cancelled; the default hands it to the
    // container.
    virtual void DisplayError(const ExcepInfo &error);

private:
    static LRESULT StaticWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT DispatchWindowMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void FireMouseEvent(DISPID dispid, int16_t button, WPARAM flags, LPARAM lParam);
    void ButtonDown(int16_t button, WPARAM flags, LPARAM lParam, bool doubleClick);
    void ButtonUp(int16_t button, WPARAM flags, LPARAM lParam);
    void KeyEvent(DISPID dispid, WPARAM key);
    [[noreturn]] void Raise(SCODE scode) const;

    Container *container_ = nullptr;
    std::vector<EventSink *> sinks_;
    int freezeCount_ = 0;
    std::string errorSource_;
    HWND hwnd_ = nullptr;
    bool windowless_ = false;
    bool modified_ = false;
    int32_t cx_ = 100, cy_ = 50;
    // Stock properties.
    OLE_COLOR backColor_ = 0x80000005;  // the system window colour
    int16_t borderStyle_ = 0;
    int16_t appearance_ = 0;
    bool enabled_ = true;
    int32_t readyState_ = READYSTATE_LOADING;
    // Mouse and keyboard state behind the stock events.
    int16_t buttonsDown_ = 0;
    int16_t doubleClicked_ = 0;
    int16_t keyShift_ = 0;
};

}  // namespace orvo::ole
