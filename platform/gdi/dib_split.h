// Sharing a large draw's rows with one helper thread.
#pragma once

#include <cstdint>

namespace orvo::gdi::detail {

// Calls work(context, first, last) over consecutive ranges of at most
// `chunk` rows until [0, count) is covered, on the calling thread and on one
// persistent helper thread that takes ranges as they come (so a helper that
// wakes late, or never, costs nothing but its share of the rows).  Returns
// when every range is done, with all the helper's writes visible to the
// caller.  Ranges are disjoint; `work` must only write what its rows own.
// When the helper is busy with another caller's draw, cannot be started or
// would have no processor of its own, the caller draws everything itself.
// Thread-safe.
void splitRows(int64_t count, int64_t chunk, void (*work)(void *context, int64_t first, int64_t last),
               void *context);

}  // namespace orvo::gdi::detail
