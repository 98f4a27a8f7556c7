// The shared pieces of the neighbourhood filters (see neighbourhood.h).
#include <algorithm>
#include <cstdint>

#include "core/data/access.h"
#include "core/data/codes.h"
#include "core/data/samples.h"
#include "core/process/neighbourhood.h"

namespace orvo::neighbourhood {

int checkImage(Environment *env, DataObject *image) {
    if (int code = checkObject(env, image)) return code;
    if (image->get32(Attr::dataType) != code::kNonnegativeInteger || storagePrecision(env, image) != 8) {
        return fail(env, kMismatchDataType);
    }
    return kOk;
}

int openPair(Environment *env, DataObject *source, DataObject *destination, Planes *in, Planes *out) {
    if (int code = checkEnvironment(env)) return code;
    if (int code = checkImage(env, source)) return code;
    if (int code = checkImage(env, destination)) return code;
    if (int code = in->open(env, source, false)) return code;
    return out->open(env, destination, true);
}

int closePair(Planes *in, Planes *out) {
    const int written = out->close();
    const int read = in->close();
    return written != kOk ? written : read;
}

int32_t boundaryOf(const Environment *env) {
    const int32_t b = envAttr(env, EnvAttr::boundaryCondition);
    return b == kBoundaryZero || b == kBoundaryMirror ? b : kBoundaryClip;
}

int WindowSource::pointers(const Taps &taps, int64_t y, int64_t x0, int64_t x1, bool edge, const uint8_t **out,
                             int32_t *weights) {
    const int rows = 2 * taps.halfHeight + 1;
    const int hw = taps.halfWidth;
    const int64_t length = x1 - x0 + 2 * hw;
    rowStarts_.assign(static_cast<size_t>(rows), nullptr);
    if (edge) scratch_.resize(static_cast<size_t>(rows * length));
    for (int r = 0; r < rows; ++r) {
        const uint8_t *src = windowRow(y + r - taps.halfHeight);
        if (src == nullptr) continue;
        if (!edge) {
            rowStarts_[r] = src + x0 - hw;
            continue;
        }
        // Columns x0 - hw .. x1 + hw - 1 of the row, with the rule.
        uint8_t *dst = scratch_.data() + r * length;
        for (int64_t i = 0; i < length; ++i) {
            const int64_t x = x0 - hw + i;
            if (x >= 0 && x < width_) dst[i] = src[x];
            else dst[i] = boundary_ == kBoundaryMirror ? src[mirrorIndex(x, width_)] : 0;
        }
        rowStarts_[r] = dst;
    }
    int n = 0;
    for (int t = 0; t < taps.size(); ++t) {
        const uint8_t *start = rowStarts_[taps.dy[t]];
        if (start == nullptr) continue;
        out[n] = start + taps.dx[t];
        if (weights != nullptr) weights[n] = taps.weight[t];
        ++n;
    }
    return n;
}

int columnRanges(int64_t x0, int64_t x1, int64_t width, int halfWidth, ColumnRange ranges[3]) {
    const int64_t inner0 = std::clamp<int64_t>(halfWidth, x0, x1);
    const int64_t inner1 = std::clamp<int64_t>(width - halfWidth, inner0, x1);
    int n = 0;
    if (inner0 > x0) ranges[n++] = {x0, inner0, true};
    if (inner1 > inner0) ranges[n++] = {inner0, inner1, false};
    if (x1 > inner1) ranges[n++] = {inner1, x1, true};
    return n;
}

const uint8_t *separateBand(const Planes &in, const Planes &out, int64_t band, std::vector<uint8_t> *copy) {
    const uint8_t *src = in.plane(band);
    const auto a = reinterpret_cast<uintptr_t>(src);
    const auto b = reinterpret_cast<uintptr_t>(out.plane(band));
    const auto bytes = static_cast<uintptr_t>(in.planeBytes());
    const auto outBytes = static_cast<uintptr_t>(out.planeBytes());
    if (a < b + outBytes && b < a + bytes) {
        copy->assign(src, src + in.planeBytes());
        return copy->data();
    }
    return src;
}

}  // namespace orvo::neighbourhood
