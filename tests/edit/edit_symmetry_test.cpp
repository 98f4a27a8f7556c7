// orvo edit composes the control's turns and mirrors into the one lossless
// JPEG transform it asks the core for.  Each sequence here is applied to a
// small picture through the control; the picture the composed transform
// describes (by its definition: 90 clockwise, mirrors, the two diagonals)
// must be the control's result, pixel for pixel.
#include <cstring>
#include <string>
#include <vector>

#include "tests/edit/edit_fixture.h"
#include "tools/edit_symmetry.h"

namespace orvo::edit::test {
namespace {

using cli::SquareSymmetry;

// Pixel (x, y) from the top of a 24-bit bottom-up DIB's bytes.
struct Pixels {
    std::vector<uint8_t> bytes;
    int32_t width() const { return field(4); }
    int32_t height() const { return field(8); }
    int32_t field(size_t at) const {
        int32_t v;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    }
    uint32_t at(int32_t x, int32_t y) const {
        const size_t stride = (static_cast<size_t>(width()) * 3 + 3) / 4 * 4;
        const uint8_t *p = bytes.data() + 40 + stride * (height() - 1 - y) + 3 * x;
        return p[0] | (p[1] << 8) | (p[2] << 16);
    }
};

// Where output pixel (x, y) of `operation` comes from in a w x h picture.
void sourceOf(int operation, int32_t w, int32_t h, int32_t x, int32_t y, int32_t &sx, int32_t &sy) {
    switch (operation) {
    case cli::kLosslessRotate90: sx = y, sy = h - 1 - x; break;
    case cli::kLosslessRotate180: sx = w - 1 - x, sy = h - 1 - y; break;
    case cli::kLosslessRotate270: sx = w - 1 - y, sy = x; break;
    case cli::kLosslessFlipH: sx = w - 1 - x, sy = y; break;
    case cli::kLosslessFlipV: sx = x, sy = h - 1 - y; break;
    case cli::kLosslessTranspose: sx = y, sy = x; break;
    case cli::kLosslessTransverse: sx = w - 1 - y, sy = h - 1 - x; break;
    default: sx = x, sy = y; break;
    }
}

struct Sequence {
    const char *steps;  // r right, l left, u half turn, h left-right mirror, v top-bottom mirror
    int operation;
};

class Symmetry : public EditHost, public testing::WithParamInterface<Sequence> {};

TEST_P(Symmetry, TheComposedTransformIsTheControlsPicture) {
    ASSERT_TRUE(load(writeImage(folder_, "a.bmp", 5, 3, 12)));
    const Pixels original{blockBytes(control_.workingImage())};
    SquareSymmetry symmetry;
    for (const char *step = GetParam().steps; *step != '\0'; ++step) {
        switch (*step) {
        case 'r': ASSERT_TRUE(control_.Rotate(3)); symmetry.turnClockwise(1); break;
        case 'l': ASSERT_TRUE(control_.Rotate(1)); symmetry.turnClockwise(3); break;
        case 'u': ASSERT_TRUE(control_.Rotate(2)); symmetry.turnClockwise(2); break;
        case 'h': ASSERT_TRUE(control_.Flip(2)); symmetry.mirrorLeftRight(); break;
        default: ASSERT_TRUE(control_.Flip(3)); symmetry.mirrorTopBottom(); break;
        }
    }
    EXPECT_EQ(symmetry.operation(), GetParam().operation);
    const Pixels result{blockBytes(control_.workingImage())};
    for (int32_t y = 0; y < result.height(); ++y)
        for (int32_t x = 0; x < result.width(); ++x) {
            int32_t sx = 0, sy = 0;
            sourceOf(symmetry.operation(), original.width(), original.height(), x, y, sx, sy);
            ASSERT_EQ(result.at(x, y), original.at(sx, sy)) << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(Sequences, Symmetry,
                         testing::Values(Sequence{"r", cli::kLosslessRotate90}, Sequence{"l", cli::kLosslessRotate270},
                                         Sequence{"u", cli::kLosslessRotate180}, Sequence{"h", cli::kLosslessFlipH},
                                         Sequence{"v", cli::kLosslessFlipV}, Sequence{"hr", cli::kLosslessTransverse},
                                         Sequence{"rh", cli::kLosslessTranspose}, Sequence{"vl", cli::kLosslessTransverse},
                                         Sequence{"hv", cli::kLosslessRotate180}, Sequence{"rrrr", cli::kLosslessNone},
                                         Sequence{"rhlv", cli::kLosslessNone}, Sequence{"hh", cli::kLosslessNone}));

}  // namespace
}  // namespace orvo::edit::test
