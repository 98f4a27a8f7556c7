// Values and statuses across the C interface (see values.h).
#include "platform/host/values.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace orvo::host {

// Only the tags listed here are converted; for any other tag it returns false and leaves `out`
// untouched, so callers must check the result before using `out`.
bool ToVariant(const orvoctl_variant &in, ole::Variant &out) {
    switch (in.type) {
    case ORVOCTL_VT_EMPTY: out = ole::Variant(); return true;
    case ORVOCTL_VT_I2: out = ole::Variant(in.value.i2); return true;
    case ORVOCTL_VT_I4: out = ole::Variant(in.value.i4); return true;
    case ORVOCTL_VT_R4: out = ole::Variant(in.value.r4); return true;
    case ORVOCTL_VT_R8: out = ole::Variant(in.value.r8); return true;
    // Any nonzero C value becomes true, so the Variant always holds a canonical boolean.
    case ORVOCTL_VT_BOOL: out = ole::Variant::Bool(in.value.b != 0); return true;
    case ORVOCTL_VT_HANDLE: out = ole::Variant(in.value.handle); return true;
    // A null text pointer becomes an empty string, so a BSTR Variant always holds a string copy.
    case ORVOCTL_VT_BSTR: out = ole::Variant(std::string(in.value.text ? in.value.text : "")); return true;
    default: return false;
    }
}

orvoctl_variant ToBorrowedC(const ole::Variant &in) {
    // Deref lets a by-reference Variant report its target's value, and that target's text is what
    // gets borrowed below.
    const ole::Variant &v = in.Deref();
    // Zero-initialised, so every field not set below stays zero and an unknown type yields EMPTY.
    orvoctl_variant out{};
    switch (v.vt()) {
    case ole::VT_I2: out.type = ORVOCTL_VT_I2; out.value.i2 = v.iVal(); break;
    case ole::VT_I4: out.type = ORVOCTL_VT_I4; out.value.i4 = v.lVal(); break;
    case ole::VT_R4: out.type = ORVOCTL_VT_R4; out.value.r4 = v.fltVal(); break;
    case ole::VT_R8: out.type = ORVOCTL_VT_R8; out.value.r8 = v.dblVal(); break;
    case ole::VT_BOOL: out.type = ORVOCTL_VT_BOOL; out.value.b = v.boolVal() != 0; break;
    case ole::VT_I8: out.type = ORVOCTL_VT_HANDLE; out.value.handle = v.llVal(); break;
    case ole::VT_BSTR: out.type = ORVOCTL_VT_BSTR; out.value.text = v.bstrVal().c_str(); break;
    default: out.type = ORVOCTL_VT_EMPTY; break;
    }
    return out;
}

// Reuses the borrowed conversion, then swaps only the text pointer for a malloc copy that the
// caller owns.
bool ToOwnedC(const ole::Variant &in, orvoctl_variant &out) {
    out = ToBorrowedC(in);
    if (out.type != ORVOCTL_VT_BSTR) return true;
    const std::string &text = in.Deref().bstrVal();
    char *copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (copy == nullptr) {
        // On allocation failure the result is reset to EMPTY, so the caller is never left holding
        // the borrowed pointer, which it must not free.
        out = orvoctl_variant{};
        return false;
    }
    std::memcpy(copy, text.c_str(), text.size() + 1);
    out.value.text = copy;
    return true;
}

int CodeOfStatus(ole::HRESULT hr) {
    switch (hr) {
    case ole::S_OK:
    // S_FALSE counts as success, and every status not listed collapses to ORVOCTL_E_FAILED.
    case ole::S_FALSE: return ORVOCTL_OK;
    case ole::DISP_E_MEMBERNOTFOUND:
    case ole::DISP_E_UNKNOWNNAME: return ORVOCTL_E_MEMBER;
    case ole::DISP_E_EXCEPTION: return ORVOCTL_E_EXCEPTION;
    case ole::DISP_E_TYPEMISMATCH: return ORVOCTL_E_TYPE;
    case ole::DISP_E_BADPARAMCOUNT: return ORVOCTL_E_PARAM_COUNT;
    case ole::DISP_E_OVERFLOW: return ORVOCTL_E_OVERFLOW;
    case ole::E_OUTOFMEMORY: return ORVOCTL_E_NO_MEMORY;
    default: return ORVOCTL_E_FAILED;
    }
}

// Returns static strings that the caller must not free; DISP_E_EXCEPTION is not listed, so it
// gives the default text.
const char *StatusText(ole::HRESULT hr) {
    switch (hr) {
    case ole::DISP_E_MEMBERNOTFOUND: return "Member not found";
    case ole::DISP_E_UNKNOWNNAME: return "Unknown name";
    case ole::DISP_E_TYPEMISMATCH: return "Type mismatch";
    case ole::DISP_E_BADPARAMCOUNT: return "Invalid number of parameters";
    case ole::DISP_E_OVERFLOW: return "Out of present range";
    case ole::E_OUTOFMEMORY: return "Out of memory";
    default: return "Unexpected failure";
    }
}

namespace {

// Copies as much of `text` as fits in `size` bytes with its terminator,
// never cutting a UTF-8 sequence.
void copyCut(char *to, size_t size, const std::string &text) {
    // Leaves one byte for the terminator, which requires size to be at least 1. For example, "aé"
    // (bytes 61 C3 A9) with size 3 gives n=2, and because text[2] is a continuation byte, n steps
    // back to 1 and only "a" is copied.
    size_t n = std::min(text.size(), size - 1);
    if (n < text.size()) {
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(to, text.data(), n);
    to[n] = '\0';
}

}  // namespace

void FillException(orvoctl_exception *exception, uint32_t scode, const std::string &description,
                   const std::string &source) {
    // A null target is ignored, so callers may pass null when they do not want exception details.
    if (exception == nullptr) return;
    exception->scode = scode;
    copyCut(exception->description, sizeof exception->description, description);
    copyCut(exception->source, sizeof exception->source, source);
}

}  // namespace orvo::host
