// Property pages as data: each page a title and a list of fields bound to
// the control's properties, which a host renders as it likes (the test
// container and `orvo host` print them; the JSON form feeds tools).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/ole/dispatch.h"

namespace orvo::ole {

enum class PageFieldKind { Text, Number, CheckBox, List };

struct PageField {
    std::string label;
    std::string property;  // the dispatch name it edits
    PageFieldKind kind = PageFieldKind::Text;
    // For List: the values and the texts shown for them, in order.
    std::vector<std::pair<int32_t, std::string>> choices;
};

struct PropertyPageInfo {
    std::string progId;
    std::string title;  // UTF-8
    std::vector<PageField> fields;
};

// {"progId": ..., "title": ..., "fields": [{"label": ..., "property": ...,
// "kind": "text" | "number" | "checkbox" | "list", "choices": [{"value":
// n, "text": ...}]}]}, "choices" only for lists; strings escaped as JSON
// requires, UTF-8 kept as it is.
std::string PropertyPageToJson(const PropertyPageInfo &page);
// A JSON array of the pages, in order.
std::string PropertyPagesToJson(std::span<const PropertyPageInfo> pages);
// The names of the fields' properties that `table` does not have.
std::vector<std::string> MissingPageProperties(const PropertyPageInfo &page, const DispatchTable &table);

}  // namespace orvo::ole
