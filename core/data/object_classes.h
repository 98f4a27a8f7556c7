// What each object class is made of: its template (the attribute words of
// an object made without a source), which classes may be derived from
// which, and how a derived object's attributes differ from its source's.
#pragma once

#include <array>

#include "core/data/object.h"

namespace orvo {

// The attribute words of an object of class `cls` made without a source;
// precisions the class takes from the environment are resolved in `env`.
std::array<intptr_t, kAttrCount> classTemplate(const Environment *env, ObjectClass cls);

// Whether an object of class `to` may be derived from one of class `from`.
bool derivationAllowed(ObjectClass from, ObjectClass to);

// Turns the attribute words copied from a source into those of a derived
// object of class `cls`: the source's addresses and format cleared, the
// dimensions and type the class fixes set.
void deriveAttributes(const Environment *env, ObjectClass cls, std::array<intptr_t, kAttrCount> &attr);

}  // namespace orvo
