// The turns and mirrors of `orvo edit` composed into one of the eight
// symmetries of the square, numbered as the core's lossless JPEG transforms
// number them, so that a picture only turned and mirrored can be saved by
// one transform of the file's coded blocks.
#pragma once

namespace orvo::cli {

// The transforms of the lossless JPEG path, as the core numbers them.
enum LosslessOperation : int {
    kLosslessNone = 0,
    kLosslessRotate90 = 1,  // clockwise
    kLosslessRotate180 = 2,
    kLosslessRotate270 = 3,
    kLosslessFlipH = 4,
    kLosslessFlipV = 5,
    kLosslessTranspose = 6,
    kLosslessTransverse = 7,
};
// An element of the symmetry group of the square: first a left-right mirror
// when `mirrored`, then `turns` quarter turns clockwise.
struct SquareSymmetry {
    int turns = 0;
    bool mirrored = false;

    void turnClockwise(int quarters) { turns = ((turns + quarters) % 4 + 4) % 4; }
    // M R^t = R^-t M.
    void mirrorLeftRight() {
        turns = (4 - turns) % 4;
        mirrored = !mirrored;
    }
    // The top-bottom mirror is R^2 M.
    void mirrorTopBottom() {
        mirrorLeftRight();
        turnClockwise(2);
    }
    int operation() const {
        if (!mirrored) {
            static constexpr int plain[] = {kLosslessNone, kLosslessRotate90, kLosslessRotate180, kLosslessRotate270};
            return plain[turns];
        }
        static constexpr int mirrors[] = {kLosslessFlipH, kLosslessTransverse, kLosslessFlipV, kLosslessTranspose};
        return mirrors[turns];
    }
};

}  // namespace orvo::cli
