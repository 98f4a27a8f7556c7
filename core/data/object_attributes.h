// Applying attribute lists to data objects (see object_attributes.cpp).
#pragma once

#include <span>

#include "core/data/object.h"

namespace orvo {

// Applies the (name, value) pairs of `list` in order to a live `object`:
// generic attributes first by name, then "inited", then the fields of the
// object's format record.  Setting "fileFormat" to another format, or
// resizing the TIFF strip arrays, applies the whole list again so that the
// fields it names land in the new record.
int applyAttributes(Environment *env, DataObject *object, std::span<const CmiAttribute> list);

}  // namespace orvo
