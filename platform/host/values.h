// Values across the C interface: the framework's Variant and the C
// interface's tagged orvoctl_variant, both ways, and the dispatch statuses
// as the interface's codes.
#pragma once

#include <string>

#include "orvo/orvoctl.h"
#include "platform/ole/dispatch.h"
#include "platform/ole/variant.h"

namespace orvo::host {

// The C value as a Variant (text copied); false for an unknown tag.  A
// by-reference value is not converted here (see Invoke in orvoctl.cpp).
bool ToVariant(const orvoctl_variant &in, ole::Variant &out);

// The Variant's value as a C value whose text is a new copy (malloc), for
// orvoctl_variant_clear to free; false when the copy cannot be made.  A
// by-reference Variant gives its target's value; a type the interface does
// not carry gives EMPTY.
bool ToOwnedC(const ole::Variant &in, orvoctl_variant &out);

// The same with the text borrowed from `in`, valid while `in` lives.
orvoctl_variant ToBorrowedC(const ole::Variant &in);

// The interface's code for a dispatch status.
int CodeOfStatus(ole::HRESULT hr);

// Fills `exception` (may be null): scode, description (cut at a whole UTF-8
// character), source.
void FillException(orvoctl_exception *exception, uint32_t scode, const std::string &description,
                   const std::string &source);

// A description for the dispatch statuses that carry none.
const char *StatusText(ole::HRESULT hr);

}  // namespace orvo::host
