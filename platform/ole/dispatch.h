// Dispatch tables: what a control exposes to its host by DISPID and by
// name, and how a call reaches the control's C++ members.
//
// A control declares one table per class with DispatchTableBuilder<T>:
//
//     static const DispatchTable table = DispatchTableBuilder<ViewCtrl>()
//         .Property(1, "FileName", &ViewCtrl::GetFileName, &ViewCtrl::SetFileName)
//         .Property(2, "ImageWidth", &ViewCtrl::GetImageWidth).RunTimeOnly()
//         .Property(3, "SourceName", &ViewCtrl::GetSourceName)       // indexed: (int16_t)
//         .Method(35, "SetMemHandle", &ViewCtrl::SetMemHandle)
//         .Method(36, "GetSourceRect", &ViewCtrl::GetSourceRect)     // Variant* outputs
//         .Stock(DISPID_BACKCOLOR).Stock(DISPID_REFRESH)
//         .Event(1, "NotifyPos", {"x", "y"})
//         .StockEvent(DISPID_CLICK)
//         .Build();
//
// Accessors are member function pointers of the control or lambdas taking
// the control first.  Parameter and value types come from their C++
// signatures:
//     int16_t VT_I2, int32_t VT_I4, int64_t VT_I8 (OLE_HANDLE), uint32_t VT_I4
//     (OLE_COLOR bits), float VT_R4, double VT_R8, bool VT_BOOL,
//     std::string VT_BSTR, Variant VT_VARIANT (no conversion),
//     Variant* a by-reference output the member writes.
// A getter's parameters are the indices of an indexed property; a setter
// takes the same indices and then the value.  A property without a setter
// is read-only.  Invoke converts each argument to the declared type
// (VariantChangeType) before the member runs.
//
// Names are matched without regard to ASCII case.  Tables are built once,
// are immutable afterwards and may be shared between threads; a malformed
// declaration (a DISPID or name used twice) is a programming error and
// asserts.
#pragma once

#include <cassert>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/ole/variant.h"

namespace orvo::ole {

class ControlBase;

// DISPIDs of the stock members and the reserved ones.
inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_BACKCOLOR = -501;
inline constexpr DISPID DISPID_BORDERSTYLE = -504;
inline constexpr DISPID DISPID_ENABLED = -514;
inline constexpr DISPID DISPID_HWND = -515;
inline constexpr DISPID DISPID_APPEARANCE = -520;
inline constexpr DISPID DISPID_READYSTATE = -525;
inline constexpr DISPID DISPID_REFRESH = -550;
inline constexpr DISPID DISPID_ABOUTBOX = -552;
inline constexpr DISPID DISPID_CLICK = -600;
inline constexpr DISPID DISPID_DBLCLICK = -601;
inline constexpr DISPID DISPID_KEYDOWN = -602;
inline constexpr DISPID DISPID_KEYPRESS = -603;
inline constexpr DISPID DISPID_KEYUP = -604;
inline constexpr DISPID DISPID_MOUSEDOWN = -605;
inline constexpr DISPID DISPID_MOUSEMOVE = -606;
inline constexpr DISPID DISPID_MOUSEUP = -607;
inline constexpr DISPID DISPID_ERROREVENT = -608;
inline constexpr DISPID DISPID_READYSTATECHANGE = -609;

enum class InvokeKind : uint16_t { Method = 1, PropertyGet = 2, PropertyPut = 4 };

// What a failed call reports to the host with DISP_E_EXCEPTION.
struct ExcepInfo {
    SCODE scode = 0;
    std::string description;
    std::string source;
};

// Thrown by ControlBase::ThrowError and caught where the host's call
// entered the control (Invoke, the window procedure, Load); never seen by
// a host.
struct DispatchException {
    SCODE scode = 0;
    std::string description;
};

enum MemberFlags : uint32_t {
    kMemberReadOnly = 1u << 0,        // put raises 383
    kMemberRunTimeOnly = 1u << 1,     // get raises 394 and put 383 at design time
    kMemberDesignTimeOnly = 1u << 2,  // put raises 382 at run time
};

using DispatchThunk = std::function<void(ControlBase &, std::span<Variant> args, Variant &result)>;

struct DispatchMember {
    DISPID dispid = DISPID_UNKNOWN;
    std::string name;
    bool isMethod = false;
    // The property's type, or the method's return type (VT_EMPTY: none).
    uint16_t type = VT_EMPTY;
    // Parameter types of the getter or method, and of the setter (its
    // indices, then the value).  VT_BYREF | VT_VARIANT marks an output.
    std::vector<uint16_t> getParams, putParams;
    uint32_t flags = 0;
    DispatchThunk get;  // the getter, or the method itself
    DispatchThunk put;  // empty: read-only
};

struct EventInfo {
    DISPID dispid = DISPID_UNKNOWN;
    std::string name;
    std::vector<std::string> params;
};

class DispatchTable {
public:
    // Null when the table has no such member.
    const DispatchMember *Find(DISPID dispid) const;
    // DISPID_UNKNOWN when no member has that name.
    DISPID GetIDOfName(std::string_view name) const;
    // Null when the control does not fire that event.
    const EventInfo *FindEvent(DISPID dispid) const;
    std::span<const DispatchMember> members() const { return members_; }
    std::span<const EventInfo> events() const { return events_; }
    // Whether the stock property `dispid` was declared.
    bool HasStock(DISPID dispid) const;

private:
    friend class DispatchTableBuilderBase;
    std::vector<DispatchMember> members_;  // in declaration order
    std::vector<EventInfo> events_;
    std::unordered_map<DISPID, size_t> byId_;
    std::unordered_map<std::string, DISPID> byName_;  // lower-case keys
};

// ASCII lower case, the key of every case-insensitive lookup here.
std::string LowerAscii(std::string_view text);

namespace detail {

template <class... A>
struct TypeList {};

template <class A>
constexpr uint16_t VarTypeOf() {
    using T = std::remove_cvref_t<A>;
    if constexpr (std::is_same_v<T, int16_t>) return VT_I2;
    else if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, uint32_t>) return VT_I4;
    else if constexpr (std::is_same_v<T, int64_t>) return VT_I8;
    else if constexpr (std::is_same_v<T, float>) return VT_R4;
    else if constexpr (std::is_same_v<T, double>) return VT_R8;
    else if constexpr (std::is_same_v<T, bool>) return VT_BOOL;
    else if constexpr (std::is_same_v<T, std::string>) return VT_BSTR;
    else if constexpr (std::is_same_v<T, Variant>) return VT_VARIANT;
    else if constexpr (std::is_same_v<T, Variant *>) return VT_BYREF | VT_VARIANT;
    else if constexpr (std::is_void_v<T>) return VT_EMPTY;
    else static_assert(sizeof(T) == 0, "type has no automation equivalent");
}

// Reads an argument already converted to VarTypeOf<A>().
template <class A>
decltype(auto) FromVariant(Variant &v) {
    using T = std::remove_cvref_t<A>;
    if constexpr (std::is_same_v<T, int16_t>) return v.iVal();
    else if constexpr (std::is_same_v<T, int32_t>) return v.lVal();
    else if constexpr (std::is_same_v<T, uint32_t>) return static_cast<uint32_t>(v.lVal());
    else if constexpr (std::is_same_v<T, int64_t>) return v.llVal();
    else if constexpr (std::is_same_v<T, float>) return v.fltVal();
    else if constexpr (std::is_same_v<T, double>) return v.dblVal();
    else if constexpr (std::is_same_v<T, bool>) return v.boolVal() != 0;
    else if constexpr (std::is_same_v<T, std::string>) return (v.bstrVal());
    else if constexpr (std::is_same_v<T, Variant *>) return v.pvarVal();
    else return (v);
}

template <class R>
Variant ToVariant(R &&value) {
    using T = std::remove_cvref_t<R>;
    if constexpr (std::is_same_v<T, bool>) return Variant::Bool(value);
    else if constexpr (std::is_same_v<T, uint32_t>) return Variant(static_cast<int32_t>(value));
    else return Variant(std::forward<R>(value));
}

// Return type and parameters of an accessor, without the control: a member
// function pointer of the control, or a callable taking the control first.
template <class F>
struct MemberSignature;
template <class C, class R, class... A>
struct MemberSignature<R (C::*)(A...)> {
    using Return = R;
    using Params = TypeList<A...>;
};
template <class C, class R, class... A>
struct MemberSignature<R (C::*)(A...) const> : MemberSignature<R (C::*)(A...)> {};
template <class C, class R, class... A>
struct MemberSignature<R (C::*)(A...) noexcept> : MemberSignature<R (C::*)(A...)> {};
template <class C, class R, class... A>
struct MemberSignature<R (C::*)(A...) const noexcept> : MemberSignature<R (C::*)(A...)> {};

template <class F>
struct CallableSignature;
template <class L, class R, class Self, class... A>
struct CallableSignature<R (L::*)(Self, A...) const> {
    using Return = R;
    using Params = TypeList<A...>;
};
template <class L, class R, class Self, class... A>
struct CallableSignature<R (L::*)(Self, A...)> : CallableSignature<R (L::*)(Self, A...) const> {};

template <class F, bool = std::is_member_function_pointer_v<F>>
struct Signature : MemberSignature<F> {};
template <class F>
struct Signature<F, false> : CallableSignature<decltype(&F::operator())> {};

template <class... A>
std::vector<uint16_t> ParamTypes(TypeList<A...>) {
    return {VarTypeOf<A>()...};
}

template <class T, class F>
DispatchThunk MakeThunk(F f) {
    using S = Signature<F>;
    return [f](ControlBase &control, std::span<Variant> args, Variant &result) {
        T &self = static_cast<T &>(control);
        [&]<class... A>(TypeList<A...>) {
            [&]<size_t... I>(std::index_sequence<I...>) {
                if constexpr (std::is_void_v<typename S::Return>) {
                    std::invoke(f, self, FromVariant<A>(args[I])...);
                    result = Variant();
                } else {
                    result = ToVariant(std::invoke(f, self, FromVariant<A>(args[I])...));
                }
            }(std::index_sequence_for<A...>{});
        }(typename S::Params{});
    };
}

}  // namespace detail

// The part of the builder that needs no knowledge of the control's class.
class DispatchTableBuilderBase {
public:
    void Add(DispatchMember member);
    void AddFlags(uint32_t flags);
    // A stock property or method, with ControlBase's accessors.
    void AddStock(DISPID dispid);
    void AddEvent(EventInfo event);
    // A stock event with its standard parameters.
    void AddStockEvent(DISPID dispid);
    DispatchTable Build();

private:
    DispatchTable table_;
};

template <class T>
class DispatchTableBuilder {
public:
    // A read-only property (indexed when the getter takes parameters).
    template <class Get>
    DispatchTableBuilder &Property(DISPID dispid, std::string name, Get get) {
        base_.Add(getter(dispid, std::move(name), get));
        return *this;
    }
    // A read-write property; the setter takes the getter's indices, then
    // the value.
    template <class Get, class Put>
    DispatchTableBuilder &Property(DISPID dispid, std::string name, Get get, Put put) {
        using P = detail::Signature<Put>;
        DispatchMember m = getter(dispid, std::move(name), get);
        m.putParams = detail::ParamTypes(typename P::Params{});
        assert(m.putParams.size() == m.getParams.size() + 1);
        m.put = detail::MakeThunk<T>(put);
        base_.Add(std::move(m));
        return *this;
    }
    // A method; its parameters may include Variant* outputs.
    template <class F>
    DispatchTableBuilder &Method(DISPID dispid, std::string name, F f) {
        using S = detail::Signature<F>;
        DispatchMember m;
        m.dispid = dispid;
        m.name = std::move(name);
        m.isMethod = true;
        m.type = detail::VarTypeOf<typename S::Return>();
        m.getParams = detail::ParamTypes(typename S::Params{});
        m.get = detail::MakeThunk<T>(f);
        base_.Add(std::move(m));
        return *this;
    }
    // Flags of the member declared last.
    DispatchTableBuilder &ReadOnly() { return flags(kMemberReadOnly); }
    DispatchTableBuilder &RunTimeOnly() { return flags(kMemberRunTimeOnly); }
    DispatchTableBuilder &DesignTimeOnly() { return flags(kMemberDesignTimeOnly); }
    // Stock members: BackColor, BorderStyle, Enabled, hWnd, Appearance,
    // ReadyState, Refresh, AboutBox.
    DispatchTableBuilder &Stock(DISPID dispid) {
        base_.AddStock(dispid);
        return *this;
    }
    DispatchTableBuilder &Event(DISPID dispid, std::string name, std::vector<std::string> params = {}) {
        base_.AddEvent({dispid, std::move(name), std::move(params)});
        return *this;
    }
    DispatchTableBuilder &StockEvent(DISPID dispid) {
        base_.AddStockEvent(dispid);
        return *this;
    }
    DispatchTableBuilder &StockEvents(std::initializer_list<DISPID> dispids) {
        for (DISPID d : dispids) base_.AddStockEvent(d);
        return *this;
    }
    DispatchTable Build() { return base_.Build(); }

private:
    DispatchTableBuilder &flags(uint32_t f) {
        base_.AddFlags(f);
        return *this;
    }
    template <class Get>
    static DispatchMember getter(DISPID dispid, std::string name, Get get) {
        using S = detail::Signature<Get>;
        DispatchMember m;
        m.dispid = dispid;
        m.name = std::move(name);
        m.type = detail::VarTypeOf<typename S::Return>();
        m.getParams = detail::ParamTypes(typename S::Params{});
        m.get = detail::MakeThunk<T>(get);
        return m;
    }
    DispatchTableBuilderBase base_;
};

}  // namespace orvo::ole
