// The transition-effect player (see effect_player.h).
//
// Geometric effects are data: each direction fixes the edge the new picture
// comes from and which rectangle edges move, each family (clear wipe, wipe,
// clear scroll-in, scroll-in, scroll-out, slide) picks from those moves, and
// step() applies them.  compose() scales the four rectangles to pixels,
// fills only the pixels no rectangle covers, and stretch-copies the
// rectangles (row memcpy when the widths agree, precomputed runs of the
// nearest-neighbour x map when they do not).  Random wipes fill and copy
// whole runs of cells per row.
//
// Fades build the per-factor product tables once per frame and pass whole
// rows to a kernel; the AVX-512 VBMI kernel looks the tables up 64 bytes at
// a time with byte permutes.  It splits each 16-bit product into its high
// and low bytes and works in bytes, exactly as the scalar sums:
//   colour fade  (K + v*f) >> 8 = hi(v*f) + hi(K) + (lo(v*f) + lo(K) > 255)
//   cross-fade   (w*f + o*(256-f)) >> 8 = o + floor((w - o)*f / 256), so
//                with x = |w - o|:  o + hi(x*f)                  if w >= o
//                                   o - hi(x*f) - (lo(x*f) != 0)  if w < o
// (256*o is a multiple of 256; the result lies in 0..255, so byte
// arithmetic that wraps on the way comes back to it.)
#include "controls/common/effect_player.h"

#include "platform/cpu.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace orvo::controls {

namespace detail {
// Destination pixels whose nearest-neighbour sources are consecutive.
struct CopyRun {
    int32_t destinationX, sourceX, length;
};
}  // namespace detail

namespace {

using detail::CopyRun;

// --- Effect facts ----------------------------------------------------------

struct FadeStart {
    int32_t a, b;
};
// Indexed by effect 1-4: fade in, fade out, fade in-out, fade change.
constexpr FadeStart kFadeStarts[5] = {{0, 0}, {256, 0}, {0, 256}, {256, 256}, {256, 0}};
constexpr int32_t kFadeDecrement = 32;

enum Side : uint8_t { kLeft, kTop, kRight, kBottom };
struct EdgeMove {
    Side side;
    int8_t sign;
};

// Per direction (1 from the top, 2 from the bottom, 3 from the left, 4 from
// the right): the collapsed rectangle at the edge the effect comes from and
// at the opposite edge, and the four ways an edge moves.
struct DirectionMoves {
    UnitRect nearEdge;
    UnitRect farEdge;
    EdgeMove grow;          // the far side moves away from the near edge
    EdgeMove growBack;      // the near side moves towards the near edge
    EdgeMove cutNear;       // the near side moves away from the near edge
    EdgeMove cutFar;        // the far side moves towards the near edge
};
constexpr DirectionMoves kDirections[4] = {
    {{0, 0, 256, 0}, {0, 256, 256, 256}, {kBottom, +1}, {kTop, -1}, {kTop, +1}, {kBottom, -1}},
    {{0, 256, 256, 256}, {0, 0, 256, 0}, {kTop, -1}, {kBottom, +1}, {kBottom, -1}, {kTop, +1}},
    {{0, 0, 0, 256}, {256, 0, 256, 256}, {kRight, +1}, {kLeft, -1}, {kLeft, +1}, {kRight, -1}},
    {{256, 0, 256, 256}, {0, 0, 0, 256}, {kLeft, -1}, {kRight, +1}, {kRight, -1}, {kLeft, +1}},
};

// Per family (the effect's tens digit, 1-6).  The new picture's target B
// always grows from the near edge.  Pictures that enter (scroll-ins,
// slides) start at the far edge of the new picture and uncover it towards
// the near edge; the others show it in place.  The old picture is cut at
// the near edge in place, or pushed out (scroll-outs, slides): its source
// loses the far side while its target moves off.
struct FamilyRule {
    bool enters;
    bool pushesOld;
    uint8_t drawFlags;
};
constexpr FamilyRule kFamilies[6] = {
    {false, false, kDrawNew},             // clear wipe
    {false, false, kDrawNew | kDrawOld},  // wipe
    {true, false, kDrawNew},              // clear scroll-in
    {true, false, kDrawNew | kDrawOld},   // scroll-in
    {false, true, kDrawNew | kDrawOld},   // scroll-out
    {true, true, kDrawNew | kDrawOld},    // slide
};
constexpr int32_t kGeometricFirstMove = 32;
constexpr int32_t kGeometricDeceleration = 2;
constexpr int32_t kGeometricSteps = 13;
constexpr UnitRect kWhole{0, 0, 256, 256};

struct RandomGrid {
    int32_t columns, rows, cellsPerTick;
};
constexpr RandomGrid kRandomGrids[2] = {{16, 16, 8}, {8, 8, 2}};  // effects 71, 72

void moveEdge(UnitRect &rect, EdgeMove move, int32_t amount) {
    int32_t *edges[4] = {&rect.left, &rect.top, &rect.right, &rect.bottom};
    *edges[move.side] += move.sign * amount;
}

// --- Pictures --------------------------------------------------------------

struct PixelRect {
    int32_t left, top, right, bottom;
    bool empty() const { return right <= left || bottom <= top; }
    int32_t width() const { return right - left; }
    int32_t height() const { return bottom - top; }
};

// Integer division (towards zero), then a negative left or top becomes 0
// and a right or bottom beyond the picture its size.  Whatever is left
// non-empty lies inside the picture.
PixelRect toPixels(const UnitRect &r, int32_t width, int32_t height) {
    auto scale = [](int32_t units, int32_t size) { return static_cast<int32_t>(int64_t{size} * units / 256); };
    PixelRect p{scale(r.left, width), scale(r.top, height), scale(r.right, width), scale(r.bottom, height)};
    p.left = std::max(p.left, 0);
    p.top = std::max(p.top, 0);
    p.right = std::min(p.right, width);
    p.bottom = std::min(p.bottom, height);
    return p;
}

uint8_t *rowOf(const BgrPicture &p, int32_t y) { return p.bits + static_cast<ptrdiff_t>(y) * p.stride; }
const uint8_t *rowOf(const ConstBgrPicture &p, int32_t y) { return p.bits + static_cast<ptrdiff_t>(y) * p.stride; }

int64_t magnitude(ptrdiff_t stride) { return stride < 0 ? -static_cast<int64_t>(stride) : stride; }

bool usable(const BgrPicture &d) {
    return d.bits != nullptr && d.width > 0 && d.height > 0 && magnitude(d.stride) >= int64_t{3} * d.width;
}

bool fits(const ConstBgrPicture &p, const BgrPicture &d) {
    return p.bits == nullptr ||
           (p.width == d.width && p.height == d.height && magnitude(p.stride) >= int64_t{3} * p.width);
}

// 256 pixels of the background colour, copied in chunks over any span.
class BackgroundRow {
public:
    explicit BackgroundRow(Rgb colour) {
        for (int32_t i = 0; i < kPixels; ++i) {
            bytes_[3 * i] = colour.blue;
            bytes_[3 * i + 1] = colour.green;
            bytes_[3 * i + 2] = colour.red;
        }
    }
    void fill(uint8_t *row, int32_t from, int32_t to) const {
        uint8_t *out = row + 3 * static_cast<ptrdiff_t>(from);
        for (size_t left = 3 * static_cast<size_t>(to - from); left > 0;) {
            const size_t chunk = std::min(left, sizeof bytes_);
            std::memcpy(out, bytes_, chunk);
            out += chunk;
            left -= chunk;
        }
    }
    void fill(const BgrPicture &d) const {
        for (int32_t y = 0; y < d.height; ++y) fill(rowOf(d, y), 0, d.width);
    }

private:
    static constexpr int32_t kPixels = 256;
    uint8_t bytes_[3 * kPixels];
};

void copyPicture(const BgrPicture &d, const ConstBgrPicture &s, const BackgroundRow &background) {
    if (s.bits == nullptr) {
        background.fill(d);
        return;
    }
    for (int32_t y = 0; y < d.height; ++y) std::memcpy(rowOf(d, y), rowOf(s, y), 3 * static_cast<size_t>(d.width));
}

// Nearest neighbour by pixel centres: destination i of n takes source
// floor((2i + 1) * m / 2n) of m, on both axes.
int32_t nearest(int32_t i, int32_t sourceSize, int32_t destinationSize) {
    return static_cast<int32_t>((int64_t{2} * i + 1) * sourceSize / (int64_t{2} * destinationSize));
}

// Copies `from` of `source` into `to` of `destination`, both non-empty and
// inside their pictures.  `runs` has capacity for to.width() entries, so
// nothing is allocated here.
void stretchCopy(const ConstBgrPicture &source, const PixelRect &from, const BgrPicture &destination,
                 const PixelRect &to, std::vector<CopyRun> &runs) {
    const bool sameWidth = from.width() == to.width();
    if (!sameWidth) {
        runs.clear();
        for (int32_t i = 0; i < to.width(); ++i) {
            const int32_t sx = from.left + nearest(i, from.width(), to.width());
            const int32_t dx = to.left + i;
            if (!runs.empty() && runs.back().sourceX + runs.back().length == sx) {
                ++runs.back().length;
            } else {
                runs.push_back({dx, sx, 1});
            }
        }
    }
    for (int32_t y = to.top; y < to.bottom; ++y) {
        const int32_t sy = from.top + nearest(y - to.top, from.height(), to.height());
        const uint8_t *in = rowOf(source, sy);
        uint8_t *out = rowOf(destination, y);
        if (sameWidth) {
            std::memcpy(out + 3 * static_cast<ptrdiff_t>(to.left), in + 3 * static_cast<ptrdiff_t>(from.left),
                        3 * static_cast<size_t>(to.width()));
            continue;
        }
        for (const CopyRun &run : runs) {
            uint8_t *o = out + 3 * static_cast<ptrdiff_t>(run.destinationX);
            const uint8_t *s = in + 3 * static_cast<ptrdiff_t>(run.sourceX);
            if (run.length == 1) {
                o[0] = s[0];
                o[1] = s[1];
                o[2] = s[2];
            } else {
                std::memcpy(o, s, 3 * static_cast<size_t>(run.length));
            }
        }
    }
}

// --- Fade kernels ----------------------------------------------------------

void withColourScalar(uint8_t *destination, const uint8_t *source, size_t bytes, const FadeTables &t) {
    const uint16_t *product = t.product;
    const uint32_t blue = t.constant[0], green = t.constant[1], red = t.constant[2];
    for (size_t i = 0; i + 3 <= bytes; i += 3) {
        destination[i] = static_cast<uint8_t>((blue + product[source[i]]) >> 8);
        destination[i + 1] = static_cast<uint8_t>((green + product[source[i + 1]]) >> 8);
        destination[i + 2] = static_cast<uint8_t>((red + product[source[i + 2]]) >> 8);
    }
}

void twoPicturesScalar(uint8_t *destination, const uint8_t *weighted, const uint8_t *other, size_t bytes,
                       const FadeTables &t) {
    const uint16_t *product = t.product;
    const uint16_t *complement = t.complement;
    for (size_t i = 0; i < bytes; ++i) {
        destination[i] = static_cast<uint8_t>((product[weighted[i]] + complement[other[i]]) >> 8);
    }
}

constexpr FadeKernels kScalarFadeKernels{withColourScalar, twoPicturesScalar};

#if defined(__x86_64__)
#define ORVO_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// A 256-entry byte table in four registers.
struct ByteTable {
    __m512i quarter[4];
};

ORVO_VBMI inline ByteTable loadTable(const uint8_t *table) {
    return {{_mm512_load_si512(table), _mm512_load_si512(table + 64), _mm512_load_si512(table + 128),
             _mm512_load_si512(table + 192)}};
}

// table[index] for 64 bytes: two 128-entry permutes chosen by bit 7.
ORVO_VBMI inline __m512i lookUp(const ByteTable &table, __m512i index, __mmask64 upperHalf) {
    const __m512i lower = _mm512_permutex2var_epi8(table.quarter[0], index, table.quarter[1]);
    const __m512i upper = _mm512_permutex2var_epi8(table.quarter[2], index, table.quarter[3]);
    return _mm512_mask_blend_epi8(upperHalf, lower, upper);
}

ORVO_VBMI inline __mmask64 firstBytes(size_t count) { return (__mmask64{1} << count) - 1; }  // count < 64

// 64 bytes of the colour fade; `phase` picks the 64 bytes of the channel
// pattern that line up with them.
struct ColourFade {
    ByteTable high, low;
    __m512i constantHigh[3], carryAbove[3];
};

ORVO_VBMI inline __m512i colourBlock(const ColourFade &f, __m512i v, int phase) {
    const __mmask64 upper = _mm512_movepi8_mask(v);
    const __m512i sum = _mm512_add_epi8(lookUp(f.high, v, upper), f.constantHigh[phase]);
    const __mmask64 carry = _mm512_cmpgt_epu8_mask(lookUp(f.low, v, upper), f.carryAbove[phase]);
    return _mm512_mask_add_epi8(sum, carry, sum, _mm512_set1_epi8(1));
}

ORVO_VBMI void withColourVbmi(uint8_t *destination, const uint8_t *source, size_t bytes, const FadeTables &t) {
    ColourFade f{loadTable(t.productHigh), loadTable(t.productLow), {}, {}};
    for (int phase = 0; phase < 3; ++phase) {
        f.constantHigh[phase] = _mm512_load_si512(t.constantHigh + 64 * phase);
        f.carryAbove[phase] = _mm512_load_si512(t.carryAbove + 64 * phase);
    }
    size_t i = 0;
    for (; i + 192 <= bytes; i += 192) {
        for (int phase = 0; phase < 3; ++phase) {
            const size_t at = i + 64 * static_cast<size_t>(phase);
            _mm512_storeu_si512(destination + at, colourBlock(f, _mm512_loadu_si512(source + at), phase));
        }
    }
    for (int phase = 0; i < bytes; i += 64, ++phase) {
        if (bytes - i >= 64) {
            _mm512_storeu_si512(destination + i, colourBlock(f, _mm512_loadu_si512(source + i), phase));
        } else {
            const __mmask64 live = firstBytes(bytes - i);
            const __m512i v = _mm512_maskz_loadu_epi8(live, source + i);
            _mm512_mask_storeu_epi8(destination + i, live, colourBlock(f, v, phase));
        }
    }
}

ORVO_VBMI inline __m512i crossBlock(const ByteTable &high, const ByteTable &low, __m512i w, __m512i o) {
    const __m512i distance = _mm512_sub_epi8(_mm512_max_epu8(w, o), _mm512_min_epu8(w, o));
    const __mmask64 upper = _mm512_movepi8_mask(distance);
    const __m512i shareHigh = lookUp(high, distance, upper);
    const __m512i shareLow = lookUp(low, distance, upper);
    const __m512i towardsAbove = _mm512_add_epi8(o, shareHigh);
    const __m512i towardsBelow = _mm512_sub_epi8(o, shareHigh);
    const __mmask64 roundsUp = _mm512_test_epi8_mask(shareLow, shareLow);
    const __mmask64 below = _mm512_cmplt_epu8_mask(w, o);
    return _mm512_mask_blend_epi8(
        below, towardsAbove, _mm512_mask_sub_epi8(towardsBelow, roundsUp, towardsBelow, _mm512_set1_epi8(1)));
}

ORVO_VBMI void twoPicturesVbmi(uint8_t *destination, const uint8_t *weighted, const uint8_t *other, size_t bytes,
                               const FadeTables &t) {
    const ByteTable high = loadTable(t.productHigh);
    const ByteTable low = loadTable(t.productLow);
    size_t i = 0;
    for (; i + 64 <= bytes; i += 64) {
        const __m512i w = _mm512_loadu_si512(weighted + i);
        const __m512i o = _mm512_loadu_si512(other + i);
        _mm512_storeu_si512(destination + i, crossBlock(high, low, w, o));
    }
    if (i < bytes) {
        const __mmask64 live = firstBytes(bytes - i);
        const __m512i w = _mm512_maskz_loadu_epi8(live, weighted + i);
        const __m512i o = _mm512_maskz_loadu_epi8(live, other + i);
        _mm512_mask_storeu_epi8(destination + i, live, crossBlock(high, low, w, o));
    }
}

constexpr FadeKernels kVbmiFadeKernels{withColourVbmi, twoPicturesVbmi};

// Without byte permutes, 32 tables lookups a register cost more than the
// products themselves: v * factor is what the tables hold, and both
// weighted sums stay below 65,281, so 16-bit multiplies give the tables'
// results bit for bit.
#define ORVO_AVX2 __attribute__((target("avx2")))

ORVO_AVX2 inline __m256i weighBytes(__m256i v, __m256i factor, __m256i add, bool high) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i wide = high ? _mm256_unpackhi_epi8(v, zero) : _mm256_unpacklo_epi8(v, zero);
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(wide, factor), add), 8);
}

ORVO_AVX2 void withColourAvx2(uint8_t *destination, const uint8_t *source, size_t bytes, const FadeTables &t) {
    const __m256i factor = _mm256_set1_epi16(static_cast<int16_t>(t.product[1]));
    // The colour's term for each 16-bit lane of the unpacked halves of the
    // three 32-byte registers of a 96-byte block (unpacking works within
    // 128-bit lanes: the low half holds bytes 0-7 and 16-23).
    __m256i low[3], high[3];
    for (int phase = 0; phase < 3; ++phase) {
        alignas(32) uint16_t l[16], h[16];
        for (int k = 0; k < 8; ++k) {
            const int base = 32 * phase;
            l[k] = t.constant[(base + k) % 3];
            l[8 + k] = t.constant[(base + 16 + k) % 3];
            h[k] = t.constant[(base + 8 + k) % 3];
            h[8 + k] = t.constant[(base + 24 + k) % 3];
        }
        low[phase] = _mm256_load_si256(reinterpret_cast<const __m256i *>(l));
        high[phase] = _mm256_load_si256(reinterpret_cast<const __m256i *>(h));
    }
    size_t i = 0;
    for (; i + 96 <= bytes; i += 96) {
        for (int phase = 0; phase < 3; ++phase) {
            const size_t at = i + 32 * static_cast<size_t>(phase);
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(source + at));
            const __m256i out = _mm256_packus_epi16(weighBytes(v, factor, low[phase], false),
                                                    weighBytes(v, factor, high[phase], true));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(destination + at), out);
        }
    }
    withColourScalar(destination + i, source + i, bytes - i, t);
}

ORVO_AVX2 void twoPicturesAvx2(uint8_t *destination, const uint8_t *weighted, const uint8_t *other, size_t bytes,
                               const FadeTables &t) {
    const __m256i factor = _mm256_set1_epi16(static_cast<int16_t>(t.product[1]));
    const __m256i complement = _mm256_set1_epi16(static_cast<int16_t>(t.complement[1]));
    const __m256i zero = _mm256_setzero_si256();
    size_t i = 0;
    for (; i + 32 <= bytes; i += 32) {
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(weighted + i));
        const __m256i o = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(other + i));
        const __m256i lowSum = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(w, zero), factor),
                                                _mm256_mullo_epi16(_mm256_unpacklo_epi8(o, zero), complement));
        const __m256i highSum = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(w, zero), factor),
                                                 _mm256_mullo_epi16(_mm256_unpackhi_epi8(o, zero), complement));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(destination + i),
                            _mm256_packus_epi16(_mm256_srli_epi16(lowSum, 8), _mm256_srli_epi16(highSum, 8)));
    }
    twoPicturesScalar(destination + i, weighted + i, other + i, bytes - i, t);
}

constexpr FadeKernels kAvx2FadeKernels{withColourAvx2, twoPicturesAvx2};
#endif

const FadeKernels &activeFadeKernels() {
    static const FadeKernels *const kernels = [] {
        const bool scalarOnly = platform::scalarKernelsForced();
        const FadeKernels *fast = vbmiFadeKernels();
        if (fast == nullptr) fast = avx2FadeKernels();
        return scalarOnly || fast == nullptr ? &kScalarFadeKernels : fast;
    }();
    return *kernels;
}

uint32_t processorClock() { return static_cast<uint32_t>(std::clock()); }

}  // namespace

const FadeKernels &scalarFadeKernels() { return kScalarFadeKernels; }

const FadeKernels *avx2FadeKernels() {
#if defined(__x86_64__)
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported ? &kAvx2FadeKernels : nullptr;
#else
    return nullptr;
#endif
}

const FadeKernels *vbmiFadeKernels() {
#if defined(__x86_64__)
    static const bool supported = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                  __builtin_cpu_supports("avx512vbmi");
    return supported ? &kVbmiFadeKernels : nullptr;
#else
    return nullptr;
#endif
}

FadeTables makeFadeTables(int32_t factor, Rgb colour) {
    factor = std::clamp(factor, 0, 256);
    FadeTables t;
    for (uint32_t v = 0; v < 256; ++v) {
        t.product[v] = static_cast<uint16_t>(v * factor);
        t.complement[v] = static_cast<uint16_t>(v * (256 - factor));
        t.productHigh[v] = static_cast<uint8_t>(t.product[v] >> 8);
        t.productLow[v] = static_cast<uint8_t>(t.product[v] & 0xFF);
    }
    const uint8_t channels[3] = {colour.blue, colour.green, colour.red};
    for (int c = 0; c < 3; ++c) t.constant[c] = static_cast<uint16_t>(channels[c] * (256 - factor));
    for (int j = 0; j < 192; ++j) {
        t.constantHigh[j] = static_cast<uint8_t>(t.constant[j % 3] >> 8);
        t.carryAbove[j] = static_cast<uint8_t>(255 - (t.constant[j % 3] & 0xFF));
    }
    return t;
}

// --- The player ------------------------------------------------------------

EffectPlayer::EffectPlayer() : ticks_(processorClock) {}

EffectPlayer::~EffectPlayer() = default;
EffectPlayer::EffectPlayer(EffectPlayer &&) noexcept = default;
EffectPlayer &EffectPlayer::operator=(EffectPlayer &&) noexcept = default;

bool EffectPlayer::setEffect(int32_t effect) {
    if (effect != state_.effect) state_.running = false;
    state_.effect = effect;
    state_.effectClass = effectClassOf(effect);
    return effect == zplEffectNone || state_.effectClass != kEffectClassNone;
}

void EffectPlayer::clearEffectClass() {
    state_.effectClass = kEffectClassNone;
    state_.running = false;
}

void EffectPlayer::setBackground(Rgb colour) { state_.background = colour; }

void EffectPlayer::setTickSource(TickSource source) { ticks_ = source ? std::move(source) : processorClock; }

std::span<const int16_t> EffectPlayer::newMap() const {
    return newMap_ ? std::span<const int16_t>(newMap_.get(), kMaxCells) : std::span<const int16_t>();
}

std::span<const int16_t> EffectPlayer::oldMap() const {
    return oldMap_ ? std::span<const int16_t>(oldMap_.get(), kMaxCells) : std::span<const int16_t>();
}

void EffectPlayer::start() {
    EffectState &s = state_;
    switch (s.effectClass) {
    case kEffectClassFade:
        s.a = kFadeStarts[s.effect].a;
        s.b = kFadeStarts[s.effect].b;
        s.running = true;
        break;
    case kEffectClassGeometric:
        startGeometric();
        s.running = true;
        break;
    case kEffectClassRandom:
        s.running = startRandom();
        break;
    default:
        s.running = false;
        break;
    }
}

void EffectPlayer::startGeometric() {
    EffectState &s = state_;
    const DirectionMoves &direction = kDirections[s.effect % 10 - 1];
    const FamilyRule &family = kFamilies[s.effect / 10 - 1];
    s.newSource = family.enters ? direction.farEdge : direction.nearEdge;
    s.newTarget = direction.nearEdge;
    s.oldSource = kWhole;
    s.oldTarget = kWhole;
    s.a = kGeometricFirstMove;
    s.b = kGeometricFirstMove;
    s.steps = kGeometricSteps;
    s.drawFlags = family.drawFlags;
}

bool EffectPlayer::startRandom() {
    if (!newMap_) newMap_.reset(new (std::nothrow) int16_t[kMaxCells]);
    if (!oldMap_) oldMap_.reset(new (std::nothrow) int16_t[kMaxCells]);
    if (!newMap_ || !oldMap_) return false;
    EffectState &s = state_;
    const RandomGrid &grid = kRandomGrids[s.effect - zplEffectRandomWipe1];
    s.a = grid.columns;
    s.b = grid.rows;
    s.steps = grid.cellsPerTick;
    for (int16_t i = 0; i < kMaxCells; ++i) {
        newMap_[i] = -1;
        oldMap_[i] = i;
    }
    return true;
}

void EffectPlayer::step() {
    EffectState &s = state_;
    if (!s.running) return;
    switch (s.effectClass) {
    case kEffectClassFade:
        if (s.b > 0) {
            s.b -= kFadeDecrement;
        } else if (s.a > 0) {
            s.a -= kFadeDecrement;
        } else {
            s.running = false;
        }
        break;
    case kEffectClassGeometric:
        stepGeometric();
        break;
    case kEffectClassRandom:
        stepRandom();
        break;
    default:
        s.running = false;
        break;
    }
}

void EffectPlayer::stepGeometric() {
    EffectState &s = state_;
    const DirectionMoves &direction = kDirections[s.effect % 10 - 1];
    const FamilyRule &family = kFamilies[s.effect / 10 - 1];
    moveEdge(s.newSource, family.enters ? direction.growBack : direction.grow, s.a);
    moveEdge(s.newTarget, direction.grow, s.a);
    moveEdge(s.oldSource, family.pushesOld ? direction.cutFar : direction.cutNear, s.b);
    moveEdge(s.oldTarget, direction.cutNear, s.b);
    if (s.steps > 0) {
        s.a -= kGeometricDeceleration;
        s.b -= kGeometricDeceleration;
        --s.steps;
    } else {
        s.oldSource = kWhole;
        s.oldTarget = UnitRect{};
        s.running = false;
    }
}

// Every entry of either map is its own index or -1: a cell shows the same
// cell of the old or the new picture, never another one.
void EffectPlayer::stepRandom() {
    EffectState &s = state_;
    if (!newMap_ || !oldMap_) return;
    const int32_t cells = s.a * s.b;
    int16_t waiting[kMaxCells];
    for (int32_t n = 0; n < s.steps; ++n) {
        uint32_t count = 0;
        for (int16_t i = 0; i < cells; ++i) {
            if (newMap_[i] < 0) waiting[count++] = i;
        }
        if (count == 0) {
            s.running = false;
            return;
        }
        const int16_t cell = waiting[ticks_() % count];
        newMap_[cell] = cell;
        oldMap_[cell] = -1;
    }
}

bool EffectPlayer::compose(const BgrPicture &destination, const ConstBgrPicture &newPicture,
                           const ConstBgrPicture &oldPicture) {
    if (!usable(destination) || !fits(newPicture, destination) || !fits(oldPicture, destination)) return false;
    if (state_.running) {
        switch (state_.effectClass) {
        case kEffectClassFade:
            if (composeFade(destination, newPicture, oldPicture)) return true;
            break;  // the fade has ended: the new picture as it is
        case kEffectClassGeometric:
        case kEffectClassRandom: {
            // The runs of a stretch never outnumber the destination's width;
            // reserving them here keeps drawing free of allocation.
            const size_t needed = static_cast<size_t>(destination.width);
            if (runs_.capacity() < needed) {
                try {
                    runs_.reserve(needed);
                } catch (const std::bad_alloc &) {
                    return false;
                }
            }
            if (state_.effectClass == kEffectClassGeometric) {
                composeGeometric(destination, newPicture, oldPicture);
            } else {
                composeRandom(destination, newPicture, oldPicture);
            }
            return true;
        }
        default:
            break;
        }
    }
    copyPicture(destination, newPicture, BackgroundRow(state_.background));
    return true;
}

// One frame of a fade: a picture weighed against the background colour or,
// for the cross-fade, against the other picture.  A missing picture is the
// background colour, which the same formulas turn into the background
// colour again.  Returns false (and stops) when the fade has ended.
bool EffectPlayer::composeFade(const BgrPicture &destination, const ConstBgrPicture &newPicture,
                               const ConstBgrPicture &oldPicture) {
    EffectState &s = state_;
    const FadeKernels &kernels = activeFadeKernels();
    const size_t rowBytes = 3 * static_cast<size_t>(destination.width);
    // The picture weighed by `factor` against the background colour.
    auto withBackground = [&](const ConstBgrPicture &picture, int32_t factor) {
        if (picture.bits == nullptr) {
            BackgroundRow(s.background).fill(destination);
            return;
        }
        const FadeTables tables = makeFadeTables(factor, s.background);
        for (int32_t y = 0; y < destination.height; ++y) {
            kernels.withColour(rowOf(destination, y), rowOf(picture, y), rowBytes, tables);
        }
    };
    if (s.effect == zplEffectFadeChange && s.a > 0) {
        if (oldPicture.bits != nullptr && newPicture.bits != nullptr) {
            const FadeTables tables = makeFadeTables(s.a, s.background);
            for (int32_t y = 0; y < destination.height; ++y) {
                kernels.twoPictures(rowOf(destination, y), rowOf(oldPicture, y), rowOf(newPicture, y), rowBytes,
                                    tables);
            }
        } else if (newPicture.bits != nullptr) {
            withBackground(newPicture, 256 - s.a);
        } else {
            withBackground(oldPicture, s.a);
        }
    } else if (s.b > 0) {
        withBackground(oldPicture, s.b);  // the old picture sinks into the background
    } else if (s.a > 0) {
        withBackground(newPicture, 256 - s.a);  // the new picture rises from it
    } else {
        s.running = false;
        return false;
    }
    return true;
}

void EffectPlayer::composeGeometric(const BgrPicture &destination, const ConstBgrPicture &newPicture,
                                    const ConstBgrPicture &oldPicture) {
    const EffectState &s = state_;
    struct Layer {
        const ConstBgrPicture *picture;
        PixelRect from, to;
        bool drawn;
    };
    auto layer = [&](const ConstBgrPicture &picture, const UnitRect &from, const UnitRect &to, uint8_t flag) {
        Layer l{&picture, toPixels(from, picture.width, picture.height),
                toPixels(to, destination.width, destination.height), false};
        l.drawn = (s.drawFlags & flag) != 0 && picture.bits != nullptr && !l.from.empty() && !l.to.empty();
        return l;
    };
    const Layer old = layer(oldPicture, s.oldSource, s.oldTarget, kDrawOld);
    const Layer fresh = layer(newPicture, s.newSource, s.newTarget, kDrawNew);

    // The background only where neither copy will draw.
    const BackgroundRow background(s.background);
    for (int32_t y = 0; y < destination.height; ++y) {
        int32_t covered[2][2];
        int n = 0;
        for (const Layer *l : {&old, &fresh}) {
            if (l->drawn && y >= l->to.top && y < l->to.bottom) {
                covered[n][0] = l->to.left;
                covered[n][1] = l->to.right;
                ++n;
            }
        }
        if (n == 2 && covered[1][0] < covered[0][0]) std::swap(covered[0], covered[1]);
        uint8_t *row = rowOf(destination, y);
        int32_t x = 0;
        for (int i = 0; i < n; ++i) {
            if (covered[i][0] > x) background.fill(row, x, covered[i][0]);
            x = std::max(x, covered[i][1]);
        }
        if (x < destination.width) background.fill(row, x, destination.width);
    }
    // The new picture over the old where they meet.
    if (old.drawn) stretchCopy(*old.picture, old.from, destination, old.to, runs_);
    if (fresh.drawn) stretchCopy(*fresh.picture, fresh.from, destination, fresh.to, runs_);
}

// Cells of a destination of the pictures' size line up with the pictures'
// cells, so each row of a band of cells is a few spans, each filled with the
// background or copied from the same place in one picture.
void EffectPlayer::composeRandom(const BgrPicture &destination, const ConstBgrPicture &newPicture,
                                 const ConstBgrPicture &oldPicture) {
    const EffectState &s = state_;
    const BackgroundRow background(s.background);
    const int32_t columns = s.a, rows = s.b;
    const int32_t width = destination.width, height = destination.height;
    struct Span {
        int32_t from, to;
        const ConstBgrPicture *picture;  // null: background
    };
    Span spans[kMaxCells];
    for (int32_t r = 0; r < rows; ++r) {
        const int32_t top = static_cast<int32_t>(int64_t{r} * height / rows);
        const int32_t bottom = static_cast<int32_t>(int64_t{r + 1} * height / rows);
        int n = 0;
        for (int32_t j = 0; j < columns; ++j) {
            const int32_t k = r * columns + j;
            const ConstBgrPicture *picture = newMap_[k] >= 0 ? &newPicture : oldMap_[k] >= 0 ? &oldPicture : nullptr;
            if (picture != nullptr && picture->bits == nullptr) picture = nullptr;
            const int32_t from = static_cast<int32_t>(int64_t{j} * width / columns);
            const int32_t to = static_cast<int32_t>(int64_t{j + 1} * width / columns);
            if (n > 0 && spans[n - 1].picture == picture) {
                spans[n - 1].to = to;
            } else {
                spans[n++] = {from, to, picture};
            }
        }
        for (int32_t y = top; y < bottom; ++y) {
            uint8_t *out = rowOf(destination, y);
            for (int i = 0; i < n; ++i) {
                const Span &span = spans[i];
                if (span.to <= span.from) continue;
                if (span.picture == nullptr) {
                    background.fill(out, span.from, span.to);
                } else {
                    std::memcpy(out + 3 * static_cast<ptrdiff_t>(span.from),
                                rowOf(*span.picture, y) + 3 * static_cast<ptrdiff_t>(span.from),
                                3 * static_cast<size_t>(span.to - span.from));
                }
            }
        }
    }
}

}  // namespace orvo::controls
