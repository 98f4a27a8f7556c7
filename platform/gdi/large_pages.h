// Large pages for the pixels of a big picture that is drawn from again and
// again.  A repaint that shrinks a 4000-pixel-wide picture reads a few
// hundred of its rows, each spread over three or four 4 KB pages: with 2 MB
// pages those reads no longer wait on walks of the page tables.
#pragma once

#include <cstddef>

namespace orvo::gdi {

// Moves the whole 2 MB stretches inside [data, data + bytes) onto large
// pages now (Linux MADV_COLLAPSE: the bytes stay as they are).  True when
// the system did; false, changing nothing, when it cannot (no such
// stretch, an older kernel, no large page free).  Costs about a
// millisecond per 4 MB; meant for pictures of many megabytes.  Thread-safe.
bool BackWithLargePages(const void *data, size_t bytes);

}  // namespace orvo::gdi
