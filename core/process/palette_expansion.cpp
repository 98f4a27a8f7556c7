// Palette expansion: the indices of a one-band image through a palette
// (LookupTable) into three 8-bit bands, one table lookup a sample.  Rows
// are independent: bands of them run on the core's threads.
#include <algorithm>

#include "core/data/access.h"
#include "core/data/codes.h"
#include "core/data/palette.h"
#include "core/data/thread_pool.h"
#include "core/process/colour_planes.h"
#include "core/process/colourmode.h"

namespace orvo {

int expandPalette(Environment *env, DataObject *source, DataObject *destination, DataObject *palette) {
    if (int code = checkEnvironment(env)) return code;
    PaletteData colours;
    if (palette != nullptr) {
        if (int code = readTable(env, palette, &colours)) return code;
    }
    // Indices the palette does not hold read as black.
    uint8_t table[3][256] = {};
    for (int32_t i = 0; i < std::min(colours.entries, 256); ++i) {
        table[0][i] = colours.red[static_cast<size_t>(i)];
        table[1][i] = colours.green[static_cast<size_t>(i)];
        table[2][i] = colours.blue[static_cast<size_t>(i)];
    }
    PlanePair p;
    if (int code = p.open(env, source, destination)) return p.finish(code);
    if (p.destination.boolean() || p.destination.bands() < 3) return p.finish(fail(env, kMismatchDataType));
    const Overlap &o = p.overlap;
    if (isEmpty(o)) return p.finish(kOk);
    forEachBand(o.height, minimumBandRows(3 * o.width), [&](int64_t first, int64_t end) {
        for (int64_t y = first; y < end; ++y) {
            const uint8_t *s = p.source.row(0, o.sourceY + y) + o.sourceX;
            for (int band = 0; band < 3; ++band) {
                const uint8_t *t = table[band];
                uint8_t *d = p.destination.row(band, o.destinationY + y) + o.destinationX;
                for (int64_t x = 0; x < o.width; ++x) d[x] = t[s[x]];
            }
        }
    });
    return p.finish(kOk);
}

}  // namespace orvo
