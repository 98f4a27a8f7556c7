// PNG pictures of surfaces, for screenshots in tests and tools.
//
// The surface goes to the core's PNG writer as a packed 24-bit DIB in a
// global memory block, so the suite has one PNG encoder.  This file's code
// calls the core's public functions: a program that uses it links the core
// (orvocore or orvocore_static); the rest of the layer does not need to.
#pragma once

#include <cstdint>

#include "platform/gdi/gdi.h"

namespace orvo::gdi {

// Writes the surface as a 24-bit PNG (whole or not at all).  Returns the
// core's status (0 on success, -100 for an empty surface or a null path).
int32_t WriteSurfacePng(const Surface &surface, const char *path);
// The surface a DC draws into (see GetDCSurface).
int32_t WriteDCPng(HDC dc, const char *path);

}  // namespace orvo::gdi
