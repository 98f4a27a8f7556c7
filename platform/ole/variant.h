// The tagged value that crosses the dispatch boundary between a host and a
// control, in the shape of the automation VARIANT the controls were written
// against: a type tag (VT_*) and one value.
//
// - Strings (VT_BSTR) are UTF-8 std::string values owned by the Variant.
// - VT_BOOL holds a VARIANT_BOOL: VARIANT_TRUE (-1) or VARIANT_FALSE (0);
//   every non-zero value read back as true.
// - VT_I8 carries 64-bit handles (OLE_HANDLE of a global memory block); the
//   controls' colours (OLE_COLOR) travel as VT_I4 holding the same 32 bits.
// - A by-reference value (VT_BYREF | VT_VARIANT) points at a Variant the
//   caller owns; a method fills it as an output.  The pointer is never owned.
//
// Status codes are unsigned 32-bit values here (the high bit marks failure),
// so that the hexadecimal constants hosts and controls write compare as
// they read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvo::ole {

using SCODE = uint32_t;
using HRESULT = uint32_t;
using DISPID = int32_t;
using VARIANT_BOOL = int16_t;
using OLE_COLOR = uint32_t;
using OLE_HANDLE = int64_t;

inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

inline constexpr bool SUCCEEDED(HRESULT hr) { return (hr & 0x80000000u) == 0; }
inline constexpr bool FAILED(HRESULT hr) { return (hr & 0x80000000u) != 0; }

// Status codes of the dispatch layer, with their automation values.
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_UNEXPECTED = 0x8000FFFFu;
inline constexpr HRESULT E_NOTIMPL = 0x80004001u;
inline constexpr HRESULT E_INVALIDARG = 0x80070057u;
inline constexpr HRESULT E_OUTOFMEMORY = 0x8007000Eu;
inline constexpr HRESULT E_FAIL = 0x80004005u;
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = 0x80020003u;
inline constexpr HRESULT DISP_E_TYPEMISMATCH = 0x80020005u;
inline constexpr HRESULT DISP_E_UNKNOWNNAME = 0x80020006u;
inline constexpr HRESULT DISP_E_EXCEPTION = 0x80020009u;
inline constexpr HRESULT DISP_E_OVERFLOW = 0x8002000Au;
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = 0x8002000Eu;
inline constexpr HRESULT REGDB_E_CLASSNOTREG = 0x80040154u;

enum VARTYPE : uint16_t {
    VT_EMPTY = 0,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_BSTR = 8,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_I8 = 20,
    VT_BYREF = 0x4000,
};

// The type name used in messages and in the property bag's text form
// ("i2", "bstr", ...); "?" for a tag this layer does not know.
std::string_view VarTypeName(uint16_t vt);

class Variant {
public:
    Variant() = default;  // VT_EMPTY
    Variant(int16_t value) : vt_(VT_I2) { u_.i2 = value; }
    Variant(int32_t value) : vt_(VT_I4) { u_.i4 = value; }
    Variant(int64_t value) : vt_(VT_I8) { u_.i8 = value; }
    Variant(float value) : vt_(VT_R4) { u_.r4 = value; }
    Variant(double value) : vt_(VT_R8) { u_.r8 = value; }
    Variant(std::string value) : vt_(VT_BSTR), str_(std::move(value)) {}
    Variant(std::string_view value) : vt_(VT_BSTR), str_(value) {}
    Variant(const char *value) : vt_(VT_BSTR), str_(value) {}
    // VT_BOOL; named rather than implicit so that pointers and integers
    // never turn into booleans by accident.
    static Variant Bool(bool value);
    // VT_BYREF | VT_VARIANT pointing at `target` (not owned, may not be null
    // when a method writes through it).
    static Variant Ref(Variant *target);

    uint16_t vt() const { return vt_; }
    bool IsEmpty() const { return vt_ == VT_EMPTY; }
    bool IsByRef() const { return (vt_ & VT_BYREF) != 0; }

    // Accessors of the stored value; each requires the matching tag.
    int16_t iVal() const { return u_.i2; }
    int32_t lVal() const { return u_.i4; }
    int64_t llVal() const { return u_.i8; }
    float fltVal() const { return u_.r4; }
    double dblVal() const { return u_.r8; }
    VARIANT_BOOL boolVal() const { return u_.b; }
    const std::string &bstrVal() const { return str_; }
    Variant *pvarVal() const { return u_.ref; }

    // The value itself: a by-reference Variant's target, else this.
    const Variant &Deref() const { return IsByRef() && u_.ref ? *u_.ref : *this; }

    // Same tag and same value (by-reference values compare their pointers;
    // floating values compare bit for bit, so NaN equals itself).
    bool operator==(const Variant &other) const;

private:
    uint16_t vt_ = VT_EMPTY;
    union {
        int16_t i2;
        int32_t i4;
        int64_t i8;
        float r4;
        double r8;
        VARIANT_BOOL b;
        Variant *ref;
    } u_{};
    std::string str_;
};

// Converts `source` (through a reference) to type `vt` into `dest`, as the
// automation coercion rules do for the scalar types above:
// - integers and floats convert to each other; floats round half to even;
//   a value outside the target's range gives DISP_E_OVERFLOW;
// - VT_BOOL is -1 or 0 as a number; any non-zero number is VARIANT_TRUE;
// - a string parses as a decimal number, or as "True"/"False" (any case)
//   for VT_BOOL; anything else gives DISP_E_TYPEMISMATCH;
// - numbers format as the shortest text that reads back to the same value;
//   booleans format as "True"/"False";
// - VT_EMPTY converts to 0, false or "";
// - VT_VARIANT as the target copies the value unchanged.
// `dest` is unchanged on failure.  `dest` may be `source`.
HRESULT VariantChangeType(Variant &dest, const Variant &source, uint16_t vt);

// A readable form for messages and logs: "i2 5", "bstr \"a\"", "empty".
std::string DescribeVariant(const Variant &value);

}  // namespace orvo::ole
