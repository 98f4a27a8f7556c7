// The property bag, its text form, and the exchange helpers.
#include "platform/ole/property_bag.h"

#include <charconv>
#include <cstdio>

#include "platform/ole/dispatch.h"

namespace orvo::ole {
namespace {

// A name is accepted only if it can come back through the text form unchanged: a leading '#' would
// turn the line into a comment, and a line break would split it. FromText stores every name
// through Write, so a line whose name breaks these rules is rejected on reading as well.
bool writableName(std::string_view name) {
    if (name.empty() || name.front() == '#' || name.front() == ' ' || name.back() == ' ') return false;
    for (char c : name)
        if (c == '=' || c == '\n' || c == '\r' || c == '\t') return false;
    return true;
}

// Bytes are read as unsigned char so that bytes of 0x80 and above are not negative and do not fall
// into the control-byte test. They are copied unchanged, which keeps UTF-8 intact.
void appendQuoted(std::string &out, const std::string &text) {
    out += '"';
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                // Five bytes hold the backslash, the 'x', two hex digits and the terminator; byte
                // 0x01 becomes \x01.
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads a quoted string that makes up all of `text`.
bool parseQuoted(std::string_view text, std::string &out) {
    // Both quotes must be present at the ends, so a lone '"' (size 1) fails.
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
    text = text.substr(1, text.size() - 2);
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // An unescaped quote inside means the text is not one whole string, so "a"b" is rejected.
        if (c == '"') return false;
        if (c != '\\') {
            out += c;
            continue;
        }
        // A lone backslash at the end is rejected; in "a\" the closing quote was escaped.
        if (++i == text.size()) return false;
        switch (text[i]) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'x': {
            // Exactly two hex digits must follow; the loop's ++i plus i += 2 then steps past both.
            int hi = i + 1 < text.size() ? hexDigit(text[i + 1]) : -1;
            int lo = i + 2 < text.size() ? hexDigit(text[i + 2]) : -1;
            if (hi < 0 || lo < 0) return false;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
            break;
        }
        default: return false;
        }
    }
    return true;
}

bool parseValue(std::string_view text, Variant &value) {
    if (text == "empty") return value = Variant(), true;
    if (!text.empty() && text.front() == '"') {
        std::string s;
        if (!parseQuoted(text, s)) return false;
        value = Variant(std::move(s));
        return true;
    }
    // The numeric form is a type word, one space, then the number. from_chars must consume the
    // whole number, so "i4 12x", "i4  5" (two spaces) and an out-of-range "i2 40000" all fail.
    size_t space = text.find(' ');
    if (space == std::string_view::npos) return false;
    std::string_view type = text.substr(0, space), number = text.substr(space + 1);
    if (type == "bool") {
        if (number == "true") return value = Variant::Bool(true), true;
        if (number == "false") return value = Variant::Bool(false), true;
        return false;
    }
    const char *first = number.data(), *last = number.data() + number.size();
    auto parse = [&](auto &n) {
        auto [end, ec] = std::from_chars(first, last, n);
        return ec == std::errc() && end == last;
    };
    if (type == "i2") {
        int16_t n;
        return parse(n) && (value = Variant(n), true);
    }
    if (type == "i4") {
        int32_t n;
        return parse(n) && (value = Variant(n), true);
    }
    if (type == "i8") {
        int64_t n;
        return parse(n) && (value = Variant(n), true);
    }
    if (type == "r4") {
        float n;
        return parse(n) && (value = Variant(n), true);
    }
    if (type == "r8") {
        double n;
        return parse(n) && (value = Variant(n), true);
    }
    return false;
}

}  // namespace

// A case-insensitive match keeps the entry's position and its first spelling. After Write("Color")
// and then Write("COLOR"), the name stays "Color" and holds the new value.
bool PropertyBag::Write(std::string_view name, Variant value) {
    if (!writableName(name) || value.IsByRef()) return false;
    std::string key = LowerAscii(name);
    for (Entry &e : entries_) {
        if (LowerAscii(e.name) == key) {
            e.value = std::move(value);
            return true;
        }
    }
    entries_.push_back({std::string(name), std::move(value)});
    return true;
}

const Variant *PropertyBag::Read(std::string_view name) const {
    std::string key = LowerAscii(name);
    for (const Entry &e : entries_)
        if (LowerAscii(e.name) == key) return &e.value;
    return nullptr;
}

std::vector<std::string> PropertyBag::Names() const {
    std::vector<std::string> names;
    for (const Entry &e : entries_) names.push_back(e.name);
    return names;
}

std::string PropertyBag::ToText() const {
    std::string out;
    for (const Entry &e : entries_) {
        out += e.name;
        out += " = ";
        const Variant &v = e.value;
        switch (v.vt()) {
        case VT_BSTR: appendQuoted(out, v.bstrVal()); break;
        // Booleans are written as words rather than converted, matching the "bool true" and "bool
        // false" forms that parseValue reads.
        case VT_BOOL: out += v.boolVal() ? "bool true" : "bool false"; break;
        case VT_EMPTY: out += "empty"; break;
        // Other types are written as VarTypeName's word and their VT_BSTR text. parseValue reads
        // back only i2, i4, i8, r4 and r8, so FromText rejects a line with any other word.
        default: {
            Variant text;
            VariantChangeType(text, v, VT_BSTR);  // shortest exact form
            out += VarTypeName(v.vt());
            out += ' ';
            out += text.bstrVal();
        }
        }
        out += '\n';
    }
    return out;
}

bool PropertyBag::FromText(std::string_view text, std::string *error) {
    // Clearing first makes the text replace the contents rather than merge with them. Names
    // repeated in the text, ignoring case, collapse through Write into one entry holding the last
    // value.
    entries_.clear();
    int lineNumber = 0;
    while (!text.empty()) {
        // Every line is counted, blank and '#' lines included, so the number in the error matches
        // the line's position in the text.
        ++lineNumber;
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A final line without '\n' is still read, and a trailing '\n' ends the loop without
        // adding an empty line.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find_first_not_of(" \t") == std::string_view::npos || line.front() == '#') continue;
        // The split is at the first " = ". A name cannot contain '=', so a quoted value that
        // itself contains " = " still parses.
        size_t eq = line.find(" = ");
        Variant value;
        if (eq == std::string_view::npos || !parseValue(line.substr(eq + 3), value) ||
            !Write(line.substr(0, eq), std::move(value))) {
            // Entries already added are dropped, so a failed read never leaves a partial bag.
            entries_.clear();
            if (error) *error = "line " + std::to_string(lineNumber) + ": not a name = value line";
            return false;
        }
    }
    return true;
}

bool PropExchange::Exchange(std::string_view name, Variant &value, uint16_t vt, const Variant &defaultValue) {
    // Saving writes the current value whatever the default is, and returns false only when Write
    // rejects the name.
    if (!loading_) return out_->Write(name, value);
    const Variant *stored = in_->Read(name);
    // A stored "i4 5" read with VT_I2 becomes 5 as VT_I2. A string that cannot convert to the type
    // falls back to the default, just like a missing name, and the call returns false.
    if (stored && SUCCEEDED(VariantChangeType(value, *stored, vt))) return true;
    VariantChangeType(value, defaultValue, vt);
    return false;
}

namespace {

// The value passes through a Variant in both directions, so each PX_* type must be one that
// VarTypeOf, ToVariant and FromVariant know.
template <class T>
bool exchangeAs(PropExchange &px, std::string_view name, T &value, T defaultValue) {
    Variant v = detail::ToVariant(value);
    bool found = px.Exchange(name, v, detail::VarTypeOf<T>(), detail::ToVariant(defaultValue));
    // The caller's variable is overwritten only when loading; saving only reads it.
    if (px.IsLoading()) value = detail::FromVariant<T>(v);
    return found;
}

}  // namespace

bool PX_Short(PropExchange &px, std::string_view name, int16_t &value, int16_t defaultValue) {
    return exchangeAs(px, name, value, defaultValue);
}
bool PX_Long(PropExchange &px, std::string_view name, int32_t &value, int32_t defaultValue) {
    return exchangeAs(px, name, value, defaultValue);
}
bool PX_Bool(PropExchange &px, std::string_view name, bool &value, bool defaultValue) {
    return exchangeAs(px, name, value, defaultValue);
}
bool PX_Float(PropExchange &px, std::string_view name, float &value, float defaultValue) {
    return exchangeAs(px, name, value, defaultValue);
}
bool PX_Double(PropExchange &px, std::string_view name, double &value, double defaultValue) {
    return exchangeAs(px, name, value, defaultValue);
}
// Per the header, the color travels as a VT_I4 with the same bits.
bool PX_Color(PropExchange &px, std::string_view name, OLE_COLOR &value, OLE_COLOR defaultValue) {
    return exchangeAs(px, name, value, defaultValue);
}
bool PX_String(PropExchange &px, std::string_view name, std::string &value, std::string_view defaultValue) {
    // The default is copied into a std::string so that both arguments have the same T.
    return exchangeAs(px, name, value, std::string(defaultValue));
}

}  // namespace orvo::ole
