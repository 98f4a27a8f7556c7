// Property persistence: a control's saved state as an ordered list of
// names and values, and the exchange helpers through which one function of
// the control (DoPropExchange) both saves and loads it.
//
// The bag stands for every persistent form a container may ask for
// (stream, storage, property bag): its text form holds one
//
//     name = value
//
// line per entry, in order, where value is a quoted string ("..." with \\,
// \", \n, \r, \t and \xHH escapes; other bytes, UTF-8 included, as they are)
// or a type word and a number: "i2 5", "i4 -1", "i8 4294967296",
// "r4 1.5", "r8 0.1", "bool true", or "empty".  Numbers are written in their
// shortest exact form, so text -> bag -> text and bag -> text -> bag are
// lossless.  Blank lines and lines starting with '#' are ignored on reading.
//
// Exchange order is the order of the PX_* calls; saving writes every name,
// loading takes each name's value (converted to the declared type) or,
// when the name is missing or unconvertible, the default.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ole/variant.h"

namespace orvo::ole {

class PropertyBag {
public:
    struct Entry {
        std::string name;
        Variant value;
        bool operator==(const Entry &) const = default;
    };

    // Sets `name` (replacing an entry of the same name in place, else
    // appending).  False, and nothing stored, when the name cannot be
    // written in the text form: empty, with '=', a line break or a leading
    // '#', or with surrounding spaces; or when the value is by reference.
    bool Write(std::string_view name, Variant value);
    // The entry of that name (ASCII case ignored); null when missing.
    const Variant *Read(std::string_view name) const;
    std::span<const Entry> entries() const { return entries_; }
    std::vector<std::string> Names() const;
    void Clear() { entries_.clear(); }
    bool operator==(const PropertyBag &) const = default;

    std::string ToText() const;
    // Replaces the contents with the entries of `text`.  On a malformed line
    // returns false, leaves the bag empty and, when `error` is not null,
    // describes the line ("line 3: ...").
    bool FromText(std::string_view text, std::string *error = nullptr);

private:
    std::vector<Entry> entries_;
};

// One pass of DoPropExchange: saving into a bag or loading from one.
class PropExchange {
public:
    static PropExchange ForSaving(PropertyBag &bag) { return PropExchange(&bag, &bag, false); }
    static PropExchange ForLoading(const PropertyBag &bag) { return PropExchange(nullptr, &bag, true); }

    bool IsLoading() const { return loading_; }
    // The version read by ExchangeVersion when loading (the control's own
    // version until then, and when saving).
    uint32_t version() const { return version_; }
    void setVersion(uint32_t version) { version_ = version; }

    // The common step of the PX_* helpers: saving writes `value`; loading
    // sets `value` to the bag's entry converted to `vt`, or to
    // `defaultValue`.  Returns true when the value was written or found.
    bool Exchange(std::string_view name, Variant &value, uint16_t vt, const Variant &defaultValue);

private:
    PropExchange(PropertyBag *out, const PropertyBag *in, bool loading) : out_(out), in_(in), loading_(loading) {}
    PropertyBag *out_;
    const PropertyBag *in_;
    bool loading_;
    uint32_t version_ = 0;
};

// Exchange helpers, one per persisted type; each returns what
// PropExchange::Exchange returns.
bool PX_Short(PropExchange &px, std::string_view name, int16_t &value, int16_t defaultValue);
bool PX_Long(PropExchange &px, std::string_view name, int32_t &value, int32_t defaultValue);
bool PX_Bool(PropExchange &px, std::string_view name, bool &value, bool defaultValue);
bool PX_Float(PropExchange &px, std::string_view name, float &value, float defaultValue);
bool PX_Double(PropExchange &px, std::string_view name, double &value, double defaultValue);
bool PX_String(PropExchange &px, std::string_view name, std::string &value, std::string_view defaultValue);
// OLE_COLOR, persisted as the VT_I4 with the same bits.
bool PX_Color(PropExchange &px, std::string_view name, OLE_COLOR &value, OLE_COLOR defaultValue);

}  // namespace orvo::ole
