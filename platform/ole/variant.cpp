// Coercion between the scalar Variant types.  Every conversion goes through
// one of three intermediate forms: a 64-bit integer, a double, or text; the
// range check against the target happens once, in `fromDouble` or
// `fromInteger`.
#include "platform/ole/variant.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace orvo::ole {

std::string_view VarTypeName(uint16_t vt) {
    switch (vt) {
    case VT_EMPTY: return "empty";
    case VT_I2: return "i2";
    case VT_I4: return "i4";
    case VT_I8: return "i8";
    case VT_R4: return "r4";
    case VT_R8: return "r8";
    case VT_BSTR: return "bstr";
    case VT_BOOL: return "bool";
    case VT_VARIANT: return "variant";
    case VT_BYREF | VT_VARIANT: return "byref";
    default: return "?";
    }
}

Variant Variant::Bool(bool value) {
    Variant v;
    v.vt_ = VT_BOOL;
    v.u_.b = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

Variant Variant::Ref(Variant *target) {
    Variant v;
    v.vt_ = VT_BYREF | VT_VARIANT;
    v.u_.ref = target;
    return v;
}

bool Variant::operator==(const Variant &other) const {
    if (vt_ != other.vt_) return false;
    switch (vt_) {
    case VT_EMPTY: return true;
    case VT_I2: return u_.i2 == other.u_.i2;
    case VT_I4: return u_.i4 == other.u_.i4;
    case VT_I8: return u_.i8 == other.u_.i8;
    // memcmp compares bits, so NaN equals itself while 0.0 and -0.0 differ.
    case VT_R4: return std::memcmp(&u_.r4, &other.u_.r4, sizeof(float)) == 0;
    case VT_R8: return std::memcmp(&u_.r8, &other.u_.r8, sizeof(double)) == 0;
    case VT_BOOL: return u_.b == other.u_.b;
    case VT_BSTR: return str_ == other.str_;
    // By-reference values land here and compare their pointers, not their targets.
    default: return u_.ref == other.u_.ref;
    }
}

namespace {

int64_t integerOf(const Variant &v) {
    switch (v.vt()) {
    case VT_I2: return v.iVal();
    case VT_I4: return v.lVal();
    case VT_I8: return v.llVal();
    // A true boolean converts to -1, and any non-zero stored value counts as true.
    case VT_BOOL: return v.boolVal() ? -1 : 0;
    default: return 0;
    }
}

HRESULT fromInteger(Variant &dest, int64_t value, uint16_t vt) {
    switch (vt) {
    case VT_I2:
        // Example: 40000 overflows VT_I2, while -32768 fits.
        if (value < std::numeric_limits<int16_t>::min() || value > std::numeric_limits<int16_t>::max())
            return DISP_E_OVERFLOW;
        dest = Variant(static_cast<int16_t>(value));
        return S_OK;
    case VT_I4:
        if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
            return DISP_E_OVERFLOW;
        dest = Variant(static_cast<int32_t>(value));
        return S_OK;
    // Any int64 fits VT_I8; VT_R4 and VT_R8 take the nearest value they can represent, with no
    // overflow check.
    case VT_I8: dest = Variant(value); return S_OK;
    case VT_R4: dest = Variant(static_cast<float>(value)); return S_OK;
    case VT_R8: dest = Variant(static_cast<double>(value)); return S_OK;
    case VT_BOOL: dest = Variant::Bool(value != 0); return S_OK;
    case VT_BSTR: {
        // 24 characters hold the longest int64 text, "-9223372036854775808" (20); to_chars writes
        // no NUL, so the string is cut at the returned end pointer.
        char text[24];
        auto end = std::to_chars(text, text + sizeof text, value).ptr;
        dest = Variant(std::string(text, end));
        return S_OK;
    }
    default: return DISP_E_TYPEMISMATCH;
    }
}

HRESULT fromDouble(Variant &dest, double value, uint16_t vt, bool single) {
    switch (vt) {
    case VT_R4:
        // Only finite values beyond float's range fail: 1e39 overflows, while infinity and NaN
        // convert as they are.
        if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max()) return DISP_E_OVERFLOW;
        dest = Variant(static_cast<float>(value));
        return S_OK;
    case VT_R8: dest = Variant(value); return S_OK;
    case VT_BOOL: dest = Variant::Bool(value != 0.0); return S_OK;
    case VT_BSTR: {
        char text[40];
        // Shortest text that reads back as the same float (or double).
        auto end = single ? std::to_chars(text, text + sizeof text, static_cast<float>(value)).ptr
                          : std::to_chars(text, text + sizeof text, value).ptr;
        dest = Variant(std::string(text, end));
        return S_OK;
    }
    case VT_I2:
    case VT_I4:
    case VT_I8: {
        // The default rounding mode rounds half to even, as the coercion
        // rules of automation do (2.5 -> 2, 3.5 -> 4).
        double rounded = std::nearbyint(value);
        // The negated test also catches NaN, which fails both comparisons; 2^63 is excluded
        // because it does not fit int64. Narrower targets are checked by fromInteger, so 32767.6
        // rounds to 32768 and overflows VT_I2.
        if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0)) return DISP_E_OVERFLOW;
        return fromInteger(dest, static_cast<int64_t>(rounded), vt);
    }
    default: return DISP_E_TYPEMISMATCH;
    }
}

// Strips spaces and tabs only; a newline stays in the text and makes parsing fail.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// ASCII case folding only; bytes outside A-Z compare as they are.
bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

HRESULT fromText(Variant &dest, std::string_view text, uint16_t vt) {
    text = trim(text);
    if (vt == VT_BOOL) {
        // "true" and "false" are accepted only for a VT_BOOL target and give DISP_E_TYPEMISMATCH
        // for any other; a numeric string such as "1" still reaches VT_BOOL as true through
        // fromInteger.
        if (equalsNoCase(text, "true")) return dest = Variant::Bool(true), S_OK;
        if (equalsNoCase(text, "false")) return dest = Variant::Bool(false), S_OK;
    }
    if (text.empty()) return DISP_E_TYPEMISMATCH;
    // from_chars rejects a leading '+', so it is dropped here; a lone "+" becomes empty and fails
    // both parses.
    if (text.front() == '+') text.remove_prefix(1);
    // Integers first, so that 64-bit values keep every digit.
    int64_t integer = 0;
    auto [iend, ierr] = std::from_chars(text.data(), text.data() + text.size(), integer);
    // The whole text must be used up, so "12abc" fails here and again as a double. Example:
    // "9007199254740993" stays exact as VT_I8, which a double could not hold.
    if (ierr == std::errc() && iend == text.data() + text.size()) return fromInteger(dest, integer, vt);
    double number = 0;
    auto [dend, derr] = std::from_chars(text.data(), text.data() + text.size(), number);
    // An integer too large for int64, such as "99999999999999999999", fails above and parses here
    // as 1e20, so it still reaches VT_R8 but overflows VT_I8; "1e400" overflows here outright.
    if (derr == std::errc::result_out_of_range) return DISP_E_OVERFLOW;
    if (derr != std::errc() || dend != text.data() + text.size()) return DISP_E_TYPEMISMATCH;
    return fromDouble(dest, number, vt, false);
}

}  // namespace

HRESULT VariantChangeType(Variant &dest, const Variant &source, uint16_t vt) {
    const Variant &value = source.Deref();
    // Deref returns the Variant itself for a null reference and follows only one level, so a null
    // reference and a reference to a reference both end up here.
    if (value.IsByRef()) return DISP_E_TYPEMISMATCH;  // a null reference
    if (vt == VT_VARIANT || vt == value.vt()) {
        // Copying first keeps this correct when dest is source or the reference's target; building
        // into a separate result below leaves dest unchanged on failure.
        Variant copy = value;
        dest = std::move(copy);
        return S_OK;
    }
    Variant result;
    HRESULT hr = DISP_E_TYPEMISMATCH;
    switch (value.vt()) {
    case VT_EMPTY:
        // Example: empty to VT_BOOL gives false, and to VT_R8 gives 0.0 through fromInteger(0).
        if (vt == VT_BSTR) result = Variant(std::string()), hr = S_OK;
        else hr = fromInteger(result, 0, vt);
        break;
    case VT_BOOL:
        // Toward a number a boolean becomes -1 or 0, e.g. true to VT_R8 gives -1.0.
        if (vt == VT_BSTR) result = Variant(value.boolVal() ? "True" : "False"), hr = S_OK;
        else hr = fromInteger(result, integerOf(value), vt);
        break;
    case VT_I2:
    case VT_I4:
    case VT_I8: hr = fromInteger(result, integerOf(value), vt); break;
    case VT_R4: hr = fromDouble(result, value.fltVal(), vt, true); break;
    case VT_R8: hr = fromDouble(result, value.dblVal(), vt, false); break;
    case VT_BSTR: hr = fromText(result, value.bstrVal(), vt); break;
    default: break;
    }
    if (SUCCEEDED(hr)) dest = std::move(result);
    return hr;
}

std::string DescribeVariant(const Variant &value) {
    std::string out(VarTypeName(value.vt()));
    // Empty and by-reference values show only their tag name, "empty" or "byref".
    if (value.IsEmpty() || value.IsByRef()) return out;
    // The string is quoted as it is, without escaping.
    if (value.vt() == VT_BSTR) return out + " \"" + value.bstrVal() + "\"";
    Variant text;
    // When the conversion fails only the tag name remains, e.g. "?" for an unknown tag.
    if (SUCCEEDED(VariantChangeType(text, value, VT_BSTR))) out += " " + text.bstrVal();
    return out;
}

}  // namespace orvo::ole
