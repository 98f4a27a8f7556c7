// The selection window's tool bar images, drawn here rather than loaded
// from a resource: one 48 x 15 strip of three 16 x 15 images on the button
// face colour (the tool bar copies images as they are), 0 acquire (an
// arrow into a tray), 1 select all (four filled frames), 2 clear the
// selection (four empty frames).
#pragma once

#include "platform/gdi/gdi.h"

namespace orvo::disc {

inline constexpr int kToolImageAcquire = 0;
inline constexpr int kToolImageSelectAll = 1;
inline constexpr int kToolImageClear = 2;
inline constexpr int kToolImageCount = 3;

// The strip; the caller deletes it once the tool bar is gone.  Null when
// the bitmap cannot be made.
gdi::HBITMAP makeToolBarImages();

}  // namespace orvo::disc
