// JSON of the property pages, written by hand: the shapes are fixed and
// small.
#include "platform/ole/property_pages.h"

#include <cstdio>

namespace orvo::ole {
namespace {

void appendJsonString(std::string &out, std::string_view text) {
    out += '"';
    // Reading bytes as unsigned char keeps UTF-8 bytes above 0x7F from turning negative and
    // falling into the control-character branch.
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                // Seven bytes hold the backslash, "u", four hex digits and the NUL that snprintf
                // writes.
                char hex[7];
                std::snprintf(hex, sizeof hex, "\\u%04X", c);
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

const char *kindName(PageFieldKind kind) {
    switch (kind) {
    case PageFieldKind::Text: return "text";
    case PageFieldKind::Number: return "number";
    case PageFieldKind::CheckBox: return "checkbox";
    case PageFieldKind::List: return "list";
    }
    // Reached only for a value outside the four enumerators, which is then written as "text".
    return "text";
}

void appendPage(std::string &out, const PropertyPageInfo &page) {
    out += "{\"progId\": ";
    appendJsonString(out, page.progId);
    out += ", \"title\": ";
    appendJsonString(out, page.title);
    out += ", \"fields\": [";
    for (size_t i = 0; i < page.fields.size(); ++i) {
        const PageField &f = page.fields[i];
        // The index picks the separator, so no trailing comma appears and an empty field list
        // gives "fields": [].
        out += i ? ", {\"label\": " : "{\"label\": ";
        appendJsonString(out, f.label);
        out += ", \"property\": ";
        appendJsonString(out, f.property);
        out += ", \"kind\": \"";
        out += kindName(f.kind);
        out += '"';
        // Choices are written only for List fields; a field of another kind leaves its choices out
        // even when it has some.
        if (f.kind == PageFieldKind::List) {
            out += ", \"choices\": [";
            for (size_t j = 0; j < f.choices.size(); ++j) {
                out += j ? ", {\"value\": " : "{\"value\": ";
                out += std::to_string(f.choices[j].first);
                out += ", \"text\": ";
                appendJsonString(out, f.choices[j].second);
                out += '}';
            }
            out += ']';
        }
        out += '}';
    }
    out += "]}";
}

}  // namespace

std::string PropertyPageToJson(const PropertyPageInfo &page) {
    std::string out;
    appendPage(out, page);
    return out;
}

std::string PropertyPagesToJson(std::span<const PropertyPageInfo> pages) {
    std::string out = "[";
    for (size_t i = 0; i < pages.size(); ++i) {
        // Same separator rule as the fields; an empty span gives "[]".
        if (i) out += ", ";
        appendPage(out, pages[i]);
    }
    return out + "]";
}

std::vector<std::string> MissingPageProperties(const PropertyPageInfo &page, const DispatchTable &table) {
    std::vector<std::string> missing;
    // Fields are checked in order, and a property used by two fields is reported twice.
    for (const PageField &f : page.fields)
        if (table.GetIDOfName(f.property) == DISPID_UNKNOWN) missing.push_back(f.property);
    return missing;
}

}  // namespace orvo::ole
