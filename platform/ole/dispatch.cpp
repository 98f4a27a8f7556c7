// Building and searching dispatch tables.  Lookups are hash maps built once
// by the builder: by DISPID to the member, by lower-cased name to the DISPID.
#include "platform/ole/dispatch.h"

namespace orvo::ole {

// Lower-cases the ASCII letters A to Z only; every other byte passes unchanged, so name matching
// ignores case for ASCII names only, e.g. "BackColor" becomes "backcolor".
std::string LowerAscii(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// byId_ holds an index into members_ rather than a pointer, because push_back during building may
// move the vector's elements.
const DispatchMember *DispatchTable::Find(DISPID dispid) const {
    auto it = byId_.find(dispid);
    return it == byId_.end() ? nullptr : &members_[it->second];
}

// The name is lower-cased just as Add lower-cased the stored keys, so "BACKCOLOR" and "backcolor"
// give the same DISPID.
DISPID DispatchTable::GetIDOfName(std::string_view name) const {
    auto it = byName_.find(LowerAscii(name));
    return it == byName_.end() ? DISPID_UNKNOWN : it->second;
}

// Events are kept in a plain vector and searched linearly, in declaration order.
const EventInfo *DispatchTable::FindEvent(DISPID dispid) const {
    for (const EventInfo &e : events_)
        if (e.dispid == dispid) return &e;
    return nullptr;
}

// A member counts as stock only when its DISPID is negative and the table declares it.
bool DispatchTable::HasStock(DISPID dispid) const { return dispid < 0 && Find(dispid) != nullptr; }

void DispatchTableBuilderBase::Add(DispatchMember member) {
    assert(member.dispid != DISPID_UNKNOWN && !member.name.empty());
    // The index is taken before push_back, so it is exactly the slot the member is about to fill.
    [[maybe_unused]] bool newId = table_.byId_.emplace(member.dispid, table_.members_.size()).second;
    [[maybe_unused]] bool newName = table_.byName_.emplace(LowerAscii(member.name), member.dispid).second;
    // emplace keeps the first entry, so without asserts a duplicate is still appended but lookups
    // reach the earlier member.
    assert(newId && newName && "a DISPID or name declared twice");
    table_.members_.push_back(std::move(member));
}

// Adds flags to the most recently added member, so it must follow an Add.
void DispatchTableBuilderBase::AddFlags(uint32_t flags) {
    assert(!table_.members_.empty());
    table_.members_.back().flags |= flags;
}

void DispatchTableBuilderBase::AddEvent(EventInfo event) {
    assert(table_.FindEvent(event.dispid) == nullptr && "an event declared twice");
    table_.events_.push_back(std::move(event));
}

void DispatchTableBuilderBase::AddStockEvent(DISPID dispid) {
    switch (dispid) {
    case DISPID_CLICK: AddEvent({dispid, "Click", {}}); break;
    case DISPID_DBLCLICK: AddEvent({dispid, "DblClick", {}}); break;
    case DISPID_KEYDOWN: AddEvent({dispid, "KeyDown", {"KeyCode", "Shift"}}); break;
    case DISPID_KEYPRESS: AddEvent({dispid, "KeyPress", {"KeyAscii"}}); break;
    case DISPID_KEYUP: AddEvent({dispid, "KeyUp", {"KeyCode", "Shift"}}); break;
    case DISPID_MOUSEDOWN: AddEvent({dispid, "MouseDown", {"Button", "Shift", "x", "y"}}); break;
    case DISPID_MOUSEMOVE: AddEvent({dispid, "MouseMove", {"Button", "Shift", "x", "y"}}); break;
    case DISPID_MOUSEUP: AddEvent({dispid, "MouseUp", {"Button", "Shift", "x", "y"}}); break;
    case DISPID_ERROREVENT:
        AddEvent({dispid,
                  "Error",
                  {"Number", "Description", "Scode", "Source", "HelpFile", "HelpContext", "CancelDisplay"}});
        break;
    case DISPID_READYSTATECHANGE: AddEvent({dispid, "ReadyStateChange", {"ReadyState"}}); break;
    default: assert(false && "not a stock event");
    }
}

// Moves the table out, so Build is meant to be called once, after every Add.
DispatchTable DispatchTableBuilderBase::Build() { return std::move(table_); }

}  // namespace orvo::ole
