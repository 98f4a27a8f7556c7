// Image arithmetic.  Both operators open the three images as whole planes,
// work out the destination rectangle every image covers under the match
// points, and run one row loop per band; the per-sample operation is a
// small inline function chosen once per call, so every row loop is a plain
// byte loop the compiler vectorises.  The rows run in bands on the core's
// worker threads (forEachBand); destination row y reads only row y's
// counterparts in the sources, so the bytes do not depend on the bands.
#include "core/process/arithmetic.h"

#include <algorithm>
#include <array>

#include "core/data/codes.h"
#include "core/data/thread_pool.h"
#include "core/process/planes.h"

namespace orvo {
namespace {

// The destination rectangle and where it starts in each source.
struct Shared {
    int64_t x = 0, y = 0, width = 0, height = 0;  // in the destination
    int64_t firstX = 0, firstY = 0, secondX = 0, secondY = 0;
};

Shared sharedRectangle(Environment *env, const DataObject *first, const DataObject *second,
                       const DataObject *destination, const Planes &a, const Planes &b, const Planes &out) {
    int64_t shift[2][2] = {};
    if (envAttr(env, EnvAttr::matchPointState) == 1) {
        const DataObject *sources[2] = {first, second};
        for (int i = 0; i < 2; ++i) {
            shift[i][0] = int64_t{destination->get32(Attr::xMatchPoint)} - sources[i]->get32(Attr::xMatchPoint);
            shift[i][1] = int64_t{destination->get32(Attr::yMatchPoint)} - sources[i]->get32(Attr::yMatchPoint);
        }
    }
    const int64_t x0 = std::max<int64_t>({0, shift[0][0], shift[1][0]});
    const int64_t y0 = std::max<int64_t>({0, shift[0][1], shift[1][1]});
    const int64_t x1 = std::min({out.width(), shift[0][0] + a.width(), shift[1][0] + b.width()});
    const int64_t y1 = std::min({out.height(), shift[0][1] + a.height(), shift[1][1] + b.height()});
    Shared s;
    s.x = x0;
    s.y = y0;
    s.width = std::max<int64_t>(0, x1 - x0);
    s.height = std::max<int64_t>(0, y1 - y0);
    s.firstX = x0 - shift[0][0];
    s.firstY = y0 - shift[0][1];
    s.secondX = x0 - shift[1][0];
    s.secondY = y0 - shift[1][1];
    return s;
}

bool eightBit(Environment *env, const DataObject *image) {
    return image->get32(Attr::dataType) == code::kNonnegativeInteger && storagePrecision(env, image) == 8;
}

// Runs `rowOp(p1, p2, out, length)` over the shared rectangle of every band
// of the destination.
template <class RowOp>
int combine(Environment *env, DataObject *first, DataObject *second, DataObject *destination, RowOp &&rowOp) {
    if (int code = checkEnvironment(env)) return code;
    for (DataObject *image : {first, second, destination}) {
        if (int code = checkObject(env, image)) return code;
    }
    // Checked before anything is opened, so that a refused call writes
    // nothing.
    if (!eightBit(env, first) || !eightBit(env, second) || !eightBit(env, destination)) {
        return fail(env, kMismatchDataType);
    }
    // The destination may be one of the sources: every sample is read
    // before it is written at the same place, so the planes are shared.
    Planes a, b, out;
    int code = out.open(env, destination, true);
    const bool firstIsOut = first == destination, secondIsOut = second == destination;
    if (code == kOk && !firstIsOut) code = a.open(env, first, false);
    if (code == kOk && !secondIsOut) code = b.open(env, second, false);
    if (code == kOk) {
        Planes &pa = firstIsOut ? out : a, &pb = secondIsOut ? out : b;
        const Shared s = sharedRectangle(env, first, second, destination, pa, pb, out);
        if (s.width > 0) {
            forEachBand(s.height, minimumBandRows(s.width * out.bands()), [&](int64_t from, int64_t end) {
                for (int64_t band = 0; band < out.bands(); ++band) {
                    const int64_t bandA = pa.bands() == 1 ? 0 : std::min(band, pa.bands() - 1);
                    const int64_t bandB = pb.bands() == 1 ? 0 : std::min(band, pb.bands() - 1);
                    for (int64_t y = from; y < end; ++y) {
                        rowOp(pa.row(bandA, s.firstY + y) + s.firstX, pb.row(bandB, s.secondY + y) + s.secondX,
                              out.row(band, s.y + y) + s.x, s.width);
                    }
                }
            });
        }
    }
    const int written = code == kOk ? out.close() : kOk;
    if (!secondIsOut) b.close();
    if (!firstIsOut) a.close();
    return code != kOk ? code : written;
}

template <class Op>
auto rowOf(Op op) {
    return [op](const uint8_t *p1, const uint8_t *p2, uint8_t *dst, int64_t length) {
        for (int64_t i = 0; i < length; ++i) dst[i] = op(p1[i], p2[i]);
    };
}

// p1 / p2 for every pair of bytes (0 where p2 is 0).
const std::array<uint8_t, 65536> &quotients() {
    static const std::array<uint8_t, 65536> table = [] {
        std::array<uint8_t, 65536> t{};
        for (int p1 = 0; p1 < 256; ++p1) {
            for (int p2 = 1; p2 < 256; ++p2) t[static_cast<size_t>(p1 << 8 | p2)] = static_cast<uint8_t>(p1 / p2);
        }
        return t;
    }();
    return table;
}

}  // namespace

int blendImages(Environment *env, DataObject *first, DataObject *second, DataObject *destination, double ratio) {
    // NaN falls to 0 like any ratio below the range.
    const double r = ratio >= 1.0 ? 1.0 : ratio > 0.0 ? ratio : 0.0;
    const uint32_t w1 = static_cast<uint32_t>(r * 256.0);
    const uint32_t w2 = static_cast<uint32_t>((1.0 - r) * 256.0);
    return combine(env, first, second, destination,
                   [w1, w2](const uint8_t *p1, const uint8_t *p2, uint8_t *dst, int64_t length) {
                       for (int64_t i = 0; i < length; ++i) {
                           dst[i] = static_cast<uint8_t>((p1[i] * w1 + p2[i] * w2 + 128) >> 8);
                       }
                   });
}

int32_t calculationCode(int32_t argument) {
    static constexpr int32_t codes[] = {kCalcAdd,    kCalcSubtract, kCalcMultiply,   kCalcDivide,
                                        kCalcDarker, kCalcLighter,  kCalcDifference, kCalcAnd,
                                        kCalcOr,     kCalcNand,     kCalcNor,        kCalcXor};
    if (argument < 56 || argument > 67) return 0;
    return codes[argument - 56];
}

int calculateImages(Environment *env, DataObject *first, DataObject *second, DataObject *destination,
                    int32_t code) {
    using u8 = uint8_t;
    auto run = [&](auto op) { return combine(env, first, second, destination, rowOf(op)); };
    switch (code) {
    case kCalcAdd: return run([](u8 a, u8 b) { return static_cast<u8>(std::min(a + b, 255)); });
    case kCalcSubtract: return run([](u8 a, u8 b) { return static_cast<u8>(std::max(a - b, 0)); });
    case kCalcMultiply: return run([](u8 a, u8 b) { return static_cast<u8>(std::min(a * b, 255)); });
    case kCalcDivide: {
        const u8 *table = quotients().data();
        return run([table](u8 a, u8 b) { return table[a << 8 | b]; });
    }
    case kCalcDarker: return run([](u8 a, u8 b) { return std::min(a, b); });
    case kCalcLighter: return run([](u8 a, u8 b) { return std::max(a, b); });
    case kCalcDifference: return run([](u8 a, u8 b) { return static_cast<u8>(a > b ? a - b : b - a); });
    case kCalcAnd: return run([](u8 a, u8 b) { return static_cast<u8>(a & b); });
    case kCalcOr: return run([](u8 a, u8 b) { return static_cast<u8>(a | b); });
    case kCalcNand: return run([](u8 a, u8 b) { return static_cast<u8>(~(a & b)); });
    case kCalcNor: return run([](u8 a, u8 b) { return static_cast<u8>(~(a | b)); });
    case kCalcXor: return run([](u8 a, u8 b) { return static_cast<u8>(a ^ b); });
    default:
        if (int checked = checkEnvironment(env)) return checked;
        return fail(env, kOutOfRange);
    }
}

}  // namespace orvo
