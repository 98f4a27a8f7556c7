// The transition-effect player of the image view and slide show controls:
// fades through the background colour, a cross-fade, wipes, scrolls, slides
// and random block wipes from the previous picture to the new one.
//
// The player keeps only numbers: the effect, two counters, a step count,
// four rectangles in 1/256 of the picture size, and for the random wipes
// two maps of cells.  start() and step() move the numbers (the engine
// steps once per tick of its 100 ms timer); compose() turns them into one
// 24-bit BGR frame from the new and the old picture, both of the
// destination's size.  The maps and the stretch copy's scratch are
// allocated on first use and kept, so composing allocates nothing after that.
//
// Fades go through tables of products of one factor built once per frame
// (scalar code, with an AVX-512 VBMI variant that looks the same tables up
// with byte permutes and matches it bit for bit; ORVO_FORCE_SCALAR=1 keeps
// the scalar code).  Geometric and random effects are row copies and fills.
//
// Not thread-safe: one player belongs to one control's user-interface
// thread.  No call throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace orvo::controls {

namespace detail {
struct CopyRun;  // a run of the stretch copy's x map (effect_player.cpp)
}

// EffectConstants.  The last digit of a geometric effect is its direction:
// 1 from the top, 2 from the bottom, 3 from the left, 4 from the right.
enum EffectConstants : int32_t {
    zplEffectNone = 0,
    zplEffectFadeIn = 1,
    zplEffectFadeOut = 2,
    zplEffectFadeInOut = 3,
    zplEffectFadeChange = 4,
    zplEffectClearWipe1 = 11,
    zplEffectClearWipe2 = 12,
    zplEffectClearWipe3 = 13,
    zplEffectClearWipe4 = 14,
    zplEffectWipe1 = 21,
    zplEffectWipe2 = 22,
    zplEffectWipe3 = 23,
    zplEffectWipe4 = 24,
    zplEffectClearScrollIn1 = 31,
    zplEffectClearScrollIn2 = 32,
    zplEffectClearScrollIn3 = 33,
    zplEffectClearScrollIn4 = 34,
    zplEffectScrollIn1 = 41,
    zplEffectScrollIn2 = 42,
    zplEffectScrollIn3 = 43,
    zplEffectScrollIn4 = 44,
    zplEffectScrollOut1 = 51,
    zplEffectScrollOut2 = 52,
    zplEffectScrollOut3 = 53,
    zplEffectScrollOut4 = 54,
    zplEffectSlide1 = 61,
    zplEffectSlide2 = 62,
    zplEffectSlide3 = 63,
    zplEffectSlide4 = 64,
    zplEffectRandomWipe1 = 71,
    zplEffectRandomWipe2 = 72,
};

enum EffectClass : int32_t {
    kEffectClassNone = 0,
    kEffectClassFade = 1,       // 1-4
    kEffectClassGeometric = 2,  // 11-14, 21-24, ..., 61-64
    kEffectClassRandom = 3,     // 71, 72
};

// The class of any number; numbers that are no effect are class none.
constexpr EffectClass effectClassOf(int32_t effect) {
    if (effect >= 1 && effect <= 4) return kEffectClassFade;
    if (effect >= 11 && effect <= 64 && effect % 10 >= 1 && effect % 10 <= 4) return kEffectClassGeometric;
    if (effect == 71 || effect == 72) return kEffectClassRandom;
    return kEffectClassNone;
}

struct Rgb {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    bool operator==(const Rgb &) const = default;
};

// A rectangle in 1/256 of a picture's size: 0 is the left or top edge, 256
// the right or bottom edge.  Moving edges may pass beyond 0 or 256; scaling
// to pixels cuts them at the picture.
struct UnitRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    bool operator==(const UnitRect &) const = default;
};

// Bits of EffectState::drawFlags.
inline constexpr uint8_t kDrawNew = 1;
inline constexpr uint8_t kDrawOld = 2;

// A 24-bit picture the caller owns: pixels are blue, green, red; row r
// starts at bits + r * stride (a bottom-up DIB is passed with bits at its
// last row and a negative stride).  |stride| >= 3 * width.
struct BgrPicture {
    uint8_t *bits = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    ptrdiff_t stride = 0;
};

// The same, read only.  A null `bits` means "no picture", which composes as
// the background colour.
struct ConstBgrPicture {
    const uint8_t *bits = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    ptrdiff_t stride = 0;

    ConstBgrPicture() = default;
    ConstBgrPicture(const uint8_t *bits, int32_t width, int32_t height, ptrdiff_t stride)
        : bits(bits), width(width), height(height), stride(stride) {}
    ConstBgrPicture(const BgrPicture &p) : bits(p.bits), width(p.width), height(p.height), stride(p.stride) {}
};

// Everything the player knows besides the maps of the random wipes.
struct EffectState {
    int32_t effect = zplEffectNone;            // as set, even when rejected
    EffectClass effectClass = kEffectClassNone;
    Rgb background;                            // the engine's back colour
    bool running = false;
    // Fades: the levels (a of the new picture, b of the old).  Geometric:
    // the movement of the new and the old picture at the next step.
    // Random: the grid's columns and rows.
    int32_t a = 0;
    int32_t b = 0;
    // Geometric: decelerating steps left.  Random: cells shown per tick.
    int32_t steps = 0;
    uint8_t drawFlags = 0;   // kDrawNew | kDrawOld (geometric)
    UnitRect newSource;      // A: the part of the new picture shown
    UnitRect newTarget;      // B: where it is shown
    UnitRect oldSource;      // C: the part of the old picture shown
    UnitRect oldTarget;      // D: where it is shown
};

class EffectPlayer {
public:
    // Counts that drive the choice of cells in the random wipes; the default
    // is the processor time of std::clock().
    using TickSource = std::function<uint32_t()>;

    // Cells of the random wipes' maps (16 x 16 at most).
    static constexpr int32_t kMaxCells = 256;

    EffectPlayer();
    ~EffectPlayer();
    EffectPlayer(EffectPlayer &&) noexcept;
    EffectPlayer &operator=(EffectPlayer &&) noexcept;

    // Stores `effect` and its class.  Returns false for a non-zero number
    // that is no effect (class none); the number is still stored and reads
    // back, but plays nothing.  Choosing another number abandons a
    // transition in progress, whose counters belong to the previous effect.
    bool setEffect(int32_t effect);
    // Sets the class to none and abandons any transition, keeping the number
    // (in a designer no effect plays).
    void clearEffectClass();
    // The back colour, set each time an image is made current.
    void setBackground(Rgb colour);
    // Null restores std::clock().
    void setTickSource(TickSource source);

    // An image was made current: start (or restart) the current effect.
    // Class none, or a random wipe whose maps cannot be allocated, leaves
    // the player not running.
    void start();
    // One timer tick; nothing when not running.
    void step();

    // Composes the frame of the current state into `destination`.  The new
    // and old pictures must have the destination's size and must not overlap
    // it; either may be absent (null bits) and then counts as a picture of
    // the background colour.  When not running this copies the new picture.
    // A fade that has reached its end stops running here.  Returns false,
    // drawing nothing, when the destination is unusable (null, empty, stride
    // too short) or a picture given does not match it.
    bool compose(const BgrPicture &destination, const ConstBgrPicture &newPicture,
                 const ConstBgrPicture &oldPicture);

    bool running() const { return state_.running; }
    const EffectState &state() const { return state_; }
    // The random wipes' maps (entry per cell: the cell shown, -1 none); empty
    // before the first random wipe.
    std::span<const int16_t> newMap() const;
    std::span<const int16_t> oldMap() const;

private:
    void startGeometric();
    bool startRandom();
    void stepGeometric();
    void stepRandom();
    bool composeFade(const BgrPicture &destination, const ConstBgrPicture &newPicture,
                     const ConstBgrPicture &oldPicture);
    void composeGeometric(const BgrPicture &destination, const ConstBgrPicture &newPicture,
                          const ConstBgrPicture &oldPicture);
    void composeRandom(const BgrPicture &destination, const ConstBgrPicture &newPicture,
                       const ConstBgrPicture &oldPicture);

    EffectState state_;
    std::unique_ptr<int16_t[]> newMap_;
    std::unique_ptr<int16_t[]> oldMap_;
    TickSource ticks_;
    // The stretch copies' x map, reserved for the destination's width.
    std::vector<detail::CopyRun> runs_;
};

// --- The fade kernels ----------------------------------------------------
// Exposed so that tests can hold every variant to the scalar one.

// The tables of one frame of a fade, which weighs one picture by `factor`
// (0-256) and either a constant colour or a second picture by 256 - factor.
struct FadeTables {
    uint16_t product[256];     // v * factor
    uint16_t complement[256];  // v * (256 - factor)
    uint16_t constant[3];      // colour's blue, green, red * (256 - factor)
    // The bytes of `product`, for byte-permute lookups.
    alignas(64) uint8_t productHigh[256];
    alignas(64) uint8_t productLow[256];
    // Per byte position modulo 192 (a multiple of 3 and of 64): the high
    // byte of the constant of that byte's channel, and 255 minus its low
    // byte (a low byte sum above it carries).
    alignas(64) uint8_t constantHigh[192];
    alignas(64) uint8_t carryAbove[192];
};

FadeTables makeFadeTables(int32_t factor, Rgb colour);

struct FadeKernels {
    // destination = (constant[channel] + product[source]) >> 8, per byte.
    void (*withColour)(uint8_t *destination, const uint8_t *source, size_t bytes, const FadeTables &tables);
    // destination = (product[weighted] + complement[other]) >> 8, per byte.
    void (*twoPictures)(uint8_t *destination, const uint8_t *weighted, const uint8_t *other, size_t bytes,
                        const FadeTables &tables);
};

const FadeKernels &scalarFadeKernels();
// Null unless this build has the variant and the processor runs it.
const FadeKernels *vbmiFadeKernels();
const FadeKernels *avx2FadeKernels();

}  // namespace orvo::controls
