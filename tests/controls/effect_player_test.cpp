// The transition-effect player, driven as the display engine drives it (one
// step and one repaint per timer tick).  Frames at chosen ticks are held to
// frames worked out here from the effects' definitions: the fade levels and
// rectangle positions of each case are written out by hand.  Pictures have
// padded rows, and some are bottom-up, so strides are exercised too.
#include "controls/common/effect_player.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace orvo::controls {
namespace {

constexpr Rgb kBackground{200, 30, 90};  // red, green, blue

class Picture {
public:
    Picture(int32_t width, int32_t height, uint32_t seed, bool bottomUp = false)
        : width_(width), height_(height), stride_(3 * static_cast<ptrdiff_t>(width) + 5),
          bytes_(static_cast<size_t>(stride_ * height)), bottomUp_(bottomUp) {
        std::mt19937 random(seed);
        for (uint8_t &b : bytes_) b = static_cast<uint8_t>(random());
    }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    uint8_t *pixel(int32_t x, int32_t y) { return row(y) + 3 * x; }
    const uint8_t *pixel(int32_t x, int32_t y) const { return const_cast<Picture *>(this)->pixel(x, y); }
    BgrPicture view() { return {row(0), width_, height_, bottomUp_ ? -stride_ : stride_}; }
    ConstBgrPicture source() const { return const_cast<Picture *>(this)->view(); }

private:
    uint8_t *row(int32_t y) { return bytes_.data() + (bottomUp_ ? height_ - 1 - y : y) * stride_; }

    int32_t width_, height_;
    ptrdiff_t stride_;
    std::vector<uint8_t> bytes_;
    bool bottomUp_;
};

// "" when the pictures' pixels agree, else the first pixel that differs.
std::string difference(const Picture &got, const Picture &expected) {
    for (int32_t y = 0; y < got.height(); ++y) {
        for (int32_t x = 0; x < got.width(); ++x) {
            for (int c = 0; c < 3; ++c) {
                const int g = got.pixel(x, y)[c], e = expected.pixel(x, y)[c];
                if (g != e) {
                    return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") channel " +
                           std::to_string(c) + ": " + std::to_string(g) + ", expected " + std::to_string(e);
                }
            }
        }
    }
    return "";
}

uint8_t backgroundChannel(int c) {
    const uint8_t bgr[3] = {kBackground.blue, kBackground.green, kBackground.red};
    return bgr[c];
}

EffectPlayer playerFor(int32_t effect) {
    EffectPlayer player;
    EXPECT_TRUE(player.setEffect(effect));
    player.setBackground(kBackground);
    player.start();
    return player;
}

void repaint(EffectPlayer &player, Picture &frame, const Picture &fresh, const Picture *old) {
    const ConstBgrPicture oldView = old != nullptr ? old->source() : ConstBgrPicture();
    ASSERT_TRUE(player.compose(frame.view(), fresh.source(), oldView));
}

// `ticks` timer ticks, each a step and a repaint into `frame`.
void tick(EffectPlayer &player, int ticks, Picture &frame, const Picture &fresh, const Picture *old) {
    for (int t = 0; t < ticks; ++t) {
        player.step();
        repaint(player, frame, fresh, old);
    }
}

// --- Fades ---------------------------------------------------------------

struct FadeCase {
    int32_t effect;
    int ticks;
    bool hasOld;
    int32_t a;  // level of the new picture after those ticks, worked out by hand
    int32_t b;  // level of the old picture
};

TEST(EffectPlayer, FadeFramesFollowTheLevels) {
    const FadeCase cases[] = {
        {zplEffectFadeIn, 0, true, 256, 0},   // the background
        {zplEffectFadeIn, 3, true, 160, 0},
        {zplEffectFadeIn, 7, true, 32, 0},
        {zplEffectFadeOut, 0, true, 0, 256},  // the old picture
        {zplEffectFadeOut, 5, true, 0, 96},
        {zplEffectFadeOut, 3, false, 0, 160},  // no old picture: the background
        {zplEffectFadeInOut, 2, true, 256, 192},
        {zplEffectFadeInOut, 8, true, 256, 0},  // between the phases: the background
        {zplEffectFadeInOut, 13, true, 96, 0},
        {zplEffectFadeChange, 1, true, 224, 0},
        {zplEffectFadeChange, 4, true, 128, 0},
        {zplEffectFadeChange, 7, true, 32, 0},
        {zplEffectFadeChange, 4, false, 128, 0},
    };
    const Picture fresh(41, 9, 1), old(41, 9, 2, true);
    for (const FadeCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "effect " << c.effect << " after " << c.ticks << " ticks");
        EffectPlayer player = playerFor(c.effect);
        Picture scratch(41, 9, 3), frame(41, 9, 5, true);
        repaint(player, scratch, fresh, c.hasOld ? &old : nullptr);
        tick(player, c.ticks, scratch, fresh, c.hasOld ? &old : nullptr);
        repaint(player, frame, fresh, c.hasOld ? &old : nullptr);
        EXPECT_TRUE(player.running());
        Picture expected(41, 9, 4);
        for (int32_t y = 0; y < 9; ++y) {
            for (int32_t x = 0; x < 41; ++x) {
                for (int ch = 0; ch < 3; ++ch) {
                    const int bg = backgroundChannel(ch);
                    const int n = fresh.pixel(x, y)[ch];
                    const int o = c.hasOld ? old.pixel(x, y)[ch] : bg;
                    int v;
                    if (c.effect == zplEffectFadeChange) {
                        v = (o * c.a + n * (256 - c.a)) >> 8;
                    } else if (c.b > 0) {
                        v = (bg * (256 - c.b) + o * c.b) >> 8;
                    } else {
                        v = (bg * c.a + n * (256 - c.a)) >> 8;
                    }
                    expected.pixel(x, y)[ch] = static_cast<uint8_t>(v);
                }
            }
        }
        EXPECT_EQ(difference(frame, expected), "");
    }
}

// --- Geometric effects -----------------------------------------------------

struct Source {
    enum Kind { kNew, kOld, kBackground } kind;
    int32_t x, y;
};
Source fromNew(int32_t x, int32_t y) { return {Source::kNew, x, y}; }
Source fromOld(int32_t x, int32_t y) { return {Source::kOld, x, y}; }
Source background() { return {Source::kBackground, 0, 0}; }

struct GeometricCase {
    int32_t effect;
    int ticks;
    bool hasOld;
    int32_t width, height;
    // Where each pixel comes from, worked out by hand.  The movements of 32,
    // 30, 28, ... units total 32, 62, 90, 116, 140, 162 after 1 to 6 ticks;
    // a moving side of 128 pixels makes that half as many pixels.
    Source (*at)(int32_t x, int32_t y);
};

TEST(EffectPlayer, GeometricFramesFollowTheRectangles) {
    const GeometricCase cases[] = {
        // Wipe from the top, 90 units: 45 rows of the new picture in place
        // over the old one, cut at its top.
        {zplEffectWipe1, 3, true, 20, 128,
         [](int32_t x, int32_t y) { return y < 45 ? fromNew(x, y) : fromOld(x, y); }},
        // The same without a previous picture: the background.
        {zplEffectWipe1, 3, false, 20, 128,
         [](int32_t x, int32_t y) { return y < 45 ? fromNew(x, y) : background(); }},
        // Clear wipe from the right, 62 units: the last 31 columns.
        {zplEffectClearWipe4, 2, true, 128, 12,
         [](int32_t x, int32_t y) { return x >= 97 ? fromNew(x, y) : background(); }},
        // Scroll-in from the top, 116 units: the new picture's last 58 rows
        // at the top; the old picture cut in place below them.
        {zplEffectScrollIn1, 4, true, 20, 128,
         [](int32_t x, int32_t y) { return y < 58 ? fromNew(x, y + 70) : fromOld(x, y); }},
        // Scroll-out from the bottom, 140 units: the new picture's last 70
        // rows in place; the old picture's first 58 rows pushed up above.
        {zplEffectScrollOut2, 5, true, 20, 128,
         [](int32_t x, int32_t y) { return y >= 58 ? fromNew(x, y) : fromOld(x, y + 70); }},
        // Scroll-out from the right, 32 units: the new picture's last 16
        // columns in place; the old picture's last 112 columns pushed left.
        {zplEffectScrollOut4, 1, true, 128, 12,
         [](int32_t x, int32_t y) { return x >= 112 ? fromNew(x, y) : fromOld(x + 16, y); }},
        // Slide from the left, 162 units: the new picture's last 81 columns
        // at the left; the old picture's first 47 columns pushed right.
        {zplEffectSlide3, 6, true, 128, 12,
         [](int32_t x, int32_t y) { return x < 81 ? fromNew(x + 47, y) : fromOld(x - 81, y); }},
        // Scroll-in from the left, 90 units, 100 columns: the new picture's
        // columns 64-99 (from 166/256) squeezed into 35 (to 90/256), nearest
        // by pixel centres; the old picture cut in place from column 35.
        {zplEffectScrollIn3, 3, true, 100, 6,
         [](int32_t x, int32_t y) { return x < 35 ? fromNew(64 + (2 * x + 1) * 36 / 70, y) : fromOld(x, y); }},
    };
    for (const GeometricCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "effect " << c.effect << " after " << c.ticks << " ticks");
        const Picture fresh(c.width, c.height, 1), old(c.width, c.height, 2);
        EffectPlayer player = playerFor(c.effect);
        Picture scratch(c.width, c.height, 3), frame(c.width, c.height, 5, true);
        repaint(player, scratch, fresh, c.hasOld ? &old : nullptr);
        tick(player, c.ticks, scratch, fresh, c.hasOld ? &old : nullptr);
        repaint(player, frame, fresh, c.hasOld ? &old : nullptr);
        EXPECT_TRUE(player.running());
        Picture expected(c.width, c.height, 4);
        for (int32_t y = 0; y < c.height; ++y) {
            for (int32_t x = 0; x < c.width; ++x) {
                const Source s = c.at(x, y);
                for (int ch = 0; ch < 3; ++ch) {
                    expected.pixel(x, y)[ch] = s.kind == Source::kNew   ? fresh.pixel(s.x, s.y)[ch]
                                               : s.kind == Source::kOld ? old.pixel(s.x, s.y)[ch]
                                                                        : backgroundChannel(ch);
                }
            }
        }
        EXPECT_EQ(difference(frame, expected), "");
    }
}

// --- Length of the effects -------------------------------------------------

// Ticks until the player stops, and the picture it leaves.  Odd sizes make
// the scaled rectangles of old and new differ by a pixel, so the stretch
// copies run too.
TEST(EffectPlayer, FadesAndGeometricEffectsTakeTheirTicks) {
    struct Length {
        int32_t effect;
        int ticks;
    };
    std::vector<Length> lengths = {
        {zplEffectFadeIn, 8}, {zplEffectFadeOut, 8}, {zplEffectFadeInOut, 16}, {zplEffectFadeChange, 8}};
    for (int32_t family = 1; family <= 6; ++family) {
        for (int32_t direction = 1; direction <= 4; ++direction) lengths.push_back({family * 10 + direction, 14});
    }
    const Picture fresh(37, 23, 1), old(37, 23, 2, true);
    for (const Length &l : lengths) {
        SCOPED_TRACE(testing::Message() << "effect " << l.effect);
        EffectPlayer player = playerFor(l.effect);
        Picture frame(37, 23, 3);
        int ticks = 0;
        while (player.running() && ticks < 100) {
            tick(player, 1, frame, fresh, &old);
            ++ticks;
        }
        EXPECT_EQ(ticks, l.ticks);
        EXPECT_EQ(difference(frame, fresh), "");
    }
}

// --- Random wipes ----------------------------------------------------------

// A fixed sequence of "processor clock" counts.
EffectPlayer::TickSource countsFrom(uint32_t seed) {
    return [state = seed]() mutable {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
}

struct Cell {
    int32_t left, top, right, bottom;
};

// Cell (j, r) of a w x h picture spans j*w/columns to (j+1)*w/columns and
// r*h/rows to (r+1)*h/rows.
Cell cellOf(int32_t k, int32_t columns, int32_t rows, int32_t w, int32_t h) {
    const int32_t j = k % columns, r = k / columns;
    return {j * w / columns, r * h / rows, (j + 1) * w / columns, (r + 1) * h / rows};
}

bool cellShows(const Picture &frame, const Cell &cell, const Picture *source) {
    for (int32_t y = cell.top; y < cell.bottom; ++y) {
        for (int32_t x = cell.left; x < cell.right; ++x) {
            for (int c = 0; c < 3; ++c) {
                const uint8_t want = source != nullptr ? source->pixel(x, y)[c] : backgroundChannel(c);
                if (frame.pixel(x, y)[c] != want) return false;
            }
        }
    }
    return true;
}

TEST(EffectPlayer, RandomWipesShowEveryNewCellOnce) {
    struct RandomCase {
        int32_t effect;
        int32_t columns, rows, cellsPerTick;
        bool hasOld;
    };
    const RandomCase cases[] = {
        {zplEffectRandomWipe1, 16, 16, 8, true},
        {zplEffectRandomWipe2, 8, 8, 2, true},
        {zplEffectRandomWipe2, 8, 8, 2, false},
    };
    const int32_t w = 50, h = 37;  // cells of unequal sizes
    const Picture fresh(w, h, 1), old(w, h, 2);
    for (const RandomCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "effect " << c.effect << (c.hasOld ? "" : " without old picture"));
        const int32_t cells = c.columns * c.rows;
        EffectPlayer player = playerFor(c.effect);
        player.setTickSource(countsFrom(7));
        std::vector<int> shownAt(static_cast<size_t>(cells), -1);  // the tick that revealed each cell
        Picture frame(w, h, 3, true);
        for (int t = 0; t <= 32; ++t) {
            frame = Picture(w, h, static_cast<uint32_t>(10 + t), true);  // nothing left from the last tick
            if (t == 0) {
                repaint(player, frame, fresh, c.hasOld ? &old : nullptr);
            } else {
                tick(player, 1, frame, fresh, c.hasOld ? &old : nullptr);
            }
            int shown = 0;
            for (int32_t k = 0; k < cells; ++k) {
                const Cell cell = cellOf(k, c.columns, c.rows, w, h);
                if (cellShows(frame, cell, &fresh)) {
                    if (shownAt[k] < 0) shownAt[k] = t;
                    ++shown;
                } else {
                    // Not yet shown: the old picture (or the background),
                    // and never after it was shown.
                    EXPECT_EQ(shownAt[k], -1) << "cell " << k << " hidden again at tick " << t;
                    EXPECT_TRUE(cellShows(frame, cell, c.hasOld ? &old : nullptr)) << "cell " << k;
                }
            }
            EXPECT_EQ(shown, std::min(t * c.cellsPerTick, cells)) << "tick " << t;
        }
        // The 32nd tick shows the last cells; the next finds none left.
        EXPECT_EQ(difference(frame, fresh), "");
        EXPECT_TRUE(player.running());
        tick(player, 1, frame, fresh, c.hasOld ? &old : nullptr);
        EXPECT_FALSE(player.running());
        EXPECT_EQ(difference(frame, fresh), "");
        // Every tick revealed its own cells.
        std::vector<int> perTick(33, 0);
        for (int at : shownAt) {
            if (at >= 0) ++perTick[static_cast<size_t>(at)];
        }
        for (int t = 1; t <= 32; ++t) EXPECT_EQ(perTick[static_cast<size_t>(t)], c.cellsPerTick) << "tick " << t;
    }
}

TEST(EffectPlayer, RandomOrderFollowsTheTickSource) {
    auto order = [](uint32_t seed) {
        EffectPlayer player = playerFor(zplEffectRandomWipe1);
        player.setTickSource(countsFrom(seed));
        std::vector<int16_t> revealed;
        for (int t = 0; t < 32; ++t) {
            const std::vector<int16_t> before(player.newMap().begin(), player.newMap().end());
            player.step();
            for (size_t k = 0; k < before.size(); ++k) {
                if (before[k] < 0 && player.newMap()[k] >= 0) revealed.push_back(static_cast<int16_t>(k));
            }
        }
        return revealed;
    };
    EXPECT_EQ(order(11), order(11));
    EXPECT_NE(order(11), order(12));
}

// --- Choosing an effect ----------------------------------------------------

TEST(EffectPlayer, SetEffectAcceptsOnlyEffects) {
    struct Choice {
        int32_t number;
        bool accepted;
        EffectClass effectClass;
    };
    const Choice choices[] = {
        {0, true, kEffectClassNone},       {1, true, kEffectClassFade},       {4, true, kEffectClassFade},
        {5, false, kEffectClassNone},      {10, false, kEffectClassNone},     {11, true, kEffectClassGeometric},
        {15, false, kEffectClassNone},     {20, false, kEffectClassNone},     {64, true, kEffectClassGeometric},
        {65, false, kEffectClassNone},     {70, false, kEffectClassNone},     {71, true, kEffectClassRandom},
        {72, true, kEffectClassRandom},    {73, false, kEffectClassNone},     {-1, false, kEffectClassNone},
        {65536 + 1, false, kEffectClassNone},
    };
    const Picture fresh(8, 4, 1), old(8, 4, 2);
    for (const Choice &c : choices) {
        SCOPED_TRACE(testing::Message() << "effect " << c.number);
        EffectPlayer player;
        EXPECT_EQ(player.setEffect(c.number), c.accepted);
        EXPECT_EQ(player.state().effect, c.number);  // stored even when rejected
        EXPECT_EQ(player.state().effectClass, c.effectClass);
        player.start();
        EXPECT_EQ(player.running(), c.effectClass != kEffectClassNone);
        if (!player.running()) {
            Picture frame(8, 4, 3);
            ASSERT_TRUE(player.compose(frame.view(), fresh.source(), old.source()));
            EXPECT_EQ(difference(frame, fresh), "");
        }
    }
}

// The counters of a transition mean something else under another class (a
// fade's level 256 read as grid columns would address cells far outside the
// maps), so a new choice ends the transition instead.
TEST(EffectPlayer, ChoosingAnotherEffectEndsTheTransition) {
    const Picture fresh(16, 16, 1), old(16, 16, 2);
    Picture frame(16, 16, 3);
    EffectPlayer player = playerFor(zplEffectRandomWipe1);  // the maps exist from here on
    player.setEffect(zplEffectFadeIn);
    player.start();
    tick(player, 2, frame, fresh, &old);
    ASSERT_TRUE(player.running());
    EXPECT_TRUE(player.setEffect(zplEffectRandomWipe2));
    EXPECT_FALSE(player.running());
    player.step();
    repaint(player, frame, fresh, &old);
    EXPECT_EQ(difference(frame, fresh), "");
}

TEST(EffectPlayer, ComposeRefusesPicturesOfAnotherSize) {
    EffectPlayer player = playerFor(zplEffectFadeChange);
    Picture frame(8, 4, 3);
    const Picture right(8, 4, 1), wide(9, 4, 2), tall(8, 5, 2);
    EXPECT_TRUE(player.compose(frame.view(), right.source(), right.source()));
    EXPECT_FALSE(player.compose(frame.view(), wide.source(), right.source()));
    EXPECT_FALSE(player.compose(frame.view(), right.source(), tall.source()));
    EXPECT_FALSE(player.compose(BgrPicture{frame.view().bits, 8, 4, 3 * 8 - 1}, right.source(), {}));
}

// --- Fade kernels ----------------------------------------------------------

TEST(EffectPlayer, FadeKernelVariantsMatchTheScalarOne) {
    const FadeKernels &scalar = scalarFadeKernels();
    int variants = 0;
    for (const FadeKernels *fast : {vbmiFadeKernels(), avx2FadeKernels()}) {
        if (fast == nullptr) continue;
        ++variants;
        std::mt19937 random(9);
        for (size_t bytes : {3u, 63u, 66u, 96u, 189u, 192u, 195u, 3072u, 3003u}) {
            std::vector<uint8_t> a(bytes + 1), b(bytes + 1), want(bytes + 1), got(bytes + 1);
            for (int32_t factor : {0, 1, 31, 32, 128, 200, 255, 256}) {
                for (uint8_t &v : a) v = static_cast<uint8_t>(random());
                for (uint8_t &v : b) v = static_cast<uint8_t>(random());
                const Rgb colour{static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                                 static_cast<uint8_t>(random())};
                const FadeTables tables = makeFadeTables(factor, colour);
                // Off by one byte from any alignment.
                scalar.withColour(want.data() + 1, a.data() + 1, bytes, tables);
                fast->withColour(got.data() + 1, a.data() + 1, bytes, tables);
                ASSERT_EQ(got, want) << bytes << " bytes, factor " << factor;
                scalar.twoPictures(want.data() + 1, a.data() + 1, b.data() + 1, bytes, tables);
                fast->twoPictures(got.data() + 1, a.data() + 1, b.data() + 1, bytes, tables);
                ASSERT_EQ(got, want) << bytes << " bytes, factor " << factor;
            }
        }
    }
    if (variants == 0) GTEST_SKIP() << "no SIMD variant runs on this processor";
}

}  // namespace
}  // namespace orvo::controls
