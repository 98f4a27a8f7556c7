// The editing methods: argument and colour checks in their order, the
// result of each compared with the ORVOCORE call the method stands for
// (made directly on the same image), and the state a failed edit leaves.
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "controls/common/error_codes.h"
#include "platform/gdi/gdi.h"
#include "tests/edit/edit_fixture.h"

namespace orvo::edit::test {
namespace {

using namespace orvo::controls;

// Adds to EditHost a loaded RGB picture whose bytes are kept in original_, so a test can show that
// a refused edit left the working image as it was, and helpers that build the arguments for
// calling ORVOCORE directly on the control's own blocks.
class EditOperations : public EditHost {
protected:
    // Loads an RGB picture of w x h; keeps a copy of its block.
    void loadRgb(int32_t w = 24, int32_t h = 16) {
        // Colour 12 makes a 24-bit DIB written as BMP, so each test built on this starts from an
        // RGB working image.
        ASSERT_TRUE(load(writeImage(folder_, "rgb.bmp", w, h, 12)));
        // The bytes are copied rather than the handle kept, so a later edit that replaces or frees
        // the working block cannot change this reference.
        original_ = blockBytes(control_.workingImage());
    }
    // The region of the whole working image.
    std::vector<CmiAttribute> region() {
        // Built from the control's current size on each call, so after an edit it covers the
        // edited picture; the four entries match the count of 4 passed with it.
        return {{"sourceHeight", getLong("ImageHeight")}, {"sourceWidth", getLong("ImageWidth")},
                {"sourceXPoint", 0}, {"sourceYPoint", 0}};
    }
    // Takes a block the core returned: its bytes, freed.
    static std::vector<uint8_t> take(HGLOBAL block) {
        // A null block gives an empty vector, so a failed core call shows up as empty bytes rather
        // than a crash.
        std::vector<uint8_t> bytes = blockBytes(block);
        // The core's result belongs to the caller, so it is freed once copied.
        if (block != nullptr) GlobalFree(block);
        return bytes;
    }
    // Empty until loadRgb runs.
    std::vector<uint8_t> original_;
};

TEST_F(EditOperations, ArgumentsOutsideTheirRangesGive1001) {
    loadRgb();
    struct Case {
        const char *method;
        std::vector<Variant> args;
    };
    // Each case puts one value just past its range: Rotate 0 and 4 lie on either side of the 1 to
    // 3 used elsewhere, RotateArbitrary 0 and 360, AdjustGamma 0 and 1001, and Calculate 13 is one
    // past the twelve options instantiated below.
    const Case cases[] = {
        {"Rotate", {Variant(int16_t{0})}},
        {"Rotate", {Variant(int16_t{4})}},
        {"RotateArbitrary", {Variant(int16_t{0})}},
        {"RotateArbitrary", {Variant(int16_t{360})}},
        {"Resize", {Variant(0), Variant(5)}},
        {"Flip", {Variant(int16_t{4})}},
        {"DistortSkew", {Variant(int16_t{1}), Variant(int16_t{10})}},
        {"DistortSkew", {Variant(int16_t{2}), Variant(int16_t{61})}},
        {"DistortPinch", {Variant(int16_t{101})}},
        {"DistortSphere", {Variant(int16_t{4}), Variant(int16_t{10})}},
        {"ChangeColorDepth", {Variant(int16_t{2})}},
        {"AdjustBrightness", {Variant(int16_t{101}), Variant(int16_t{0})}},
        {"AdjustColorBalance", {Variant(int16_t{0}), Variant(int16_t{-101}), Variant(int16_t{0})}},
        {"AdjustHue", {Variant(int16_t{181}), Variant(int16_t{0}), Variant(int16_t{0})}},
        {"AdjustGamma", {Variant(int16_t{0})}},
        {"AdjustGamma", {Variant(int16_t{1001})}},
        {"Calculate",
         {Variant(int16_t{13}), Variant(0), Variant(0), Variant(0), Variant(0), Variant("x"), Variant(0), Variant(0)}},
    };
    for (const Case &c : cases) {
        EXPECT_FALSE(call(c.method, c.args)) << c.method;
        EXPECT_EQ(errorCode(), zplErrInvalidParam) << c.method;
    }
    // Every refusal happens before any change, so the working image is byte for byte the loaded
    // one.
    EXPECT_EQ(blockBytes(control_.workingImage()), original_);
    // No undo image exists because no edit was accepted.
    EXPECT_EQ(control_.undoImage(), nullptr);
}

TEST_F(EditOperations, RotateArbitraryByAQuarterTurnIsRotate) {
    loadRgb(24, 16);
    // A 24 x 16 picture turned by 90 becomes 16 x 24.
    ASSERT_TRUE(call("RotateArbitrary", {Variant(int16_t{90})}));
    EXPECT_EQ(getLong("ImageWidth"), 16);
    EXPECT_EQ(getLong("ImageHeight"), 24);
    const std::vector<uint8_t> arbitrary = blockBytes(control_.workingImage());
    // Undo restores the 24 x 16 picture, so Rotate starts from the same input as RotateArbitrary
    // did.
    ASSERT_TRUE(call("Undo"));
    ASSERT_TRUE(call("Rotate", {Variant(int16_t{1})}));
    EXPECT_EQ(blockBytes(control_.workingImage()), arbitrary);
    // Another angle grows the canvas to hold the turned picture.
    ASSERT_TRUE(call("RotateArbitrary", {Variant(int16_t{30})}));
    // The 16 x 24 picture turned by 30 degrees needs a width of 16 cos 30 + 24 sin 30 = 13.86 + 12
    // = 25.86, which truncates to 25.
    EXPECT_EQ(getLong("ImageWidth"), static_cast<int32_t>(16 * std::cos(std::numbers::pi / 6) + 24 * 0.5));
}

TEST_F(EditOperations, FiltersNeedGreyOrRgb) {
    // Colour 8 writes a 256-colour palette picture, which every filter in the list refuses.
    ASSERT_TRUE(load(writeImage(folder_, "p.bmp", 16, 16, 8)));
    for (const char *filter : {"Blur", "Sharpen", "Median", "Emboss", "FindEdges", "EnhanceEdges", "Equalize"}) {
        EXPECT_FALSE(call(filter)) << filter;
        EXPECT_EQ(errorCode(), zplErrInvalidColorDepth) << filter;
    }
    // Once the picture is 24-bit, the same filter is accepted.
    ASSERT_TRUE(call("ChangeColorDepth", {Variant(int16_t{12})}));
    EXPECT_EQ(getLong("ColorDepth"), 12);
    EXPECT_TRUE(call("Blur"));
    // Bilevel pictures take no point operation but Invert.
    ASSERT_TRUE(call("ChangeColorDepth", {Variant(int16_t{1})}));
    EXPECT_FALSE(call("AdjustGamma", {Variant(int16_t{100})}));
    EXPECT_EQ(errorCode(), zplErrInvalidColorDepth);
    EXPECT_TRUE(call("Invert"));
}

// The cases are a zero width, a negative left, 20 + 5 past the width of 24, 10 + 20 past 24, and a
// top of 16 on a picture only 16 rows high.
TEST_F(EditOperations, RectanglesMustLieInsideTheImage) {
    loadRgb(24, 16);
    struct Case {
        const char *method;
        int32_t l, t, w, h;
    };
    for (const Case &c : {Case{"ClipRect", 0, 0, 0, 10}, Case{"ClipRect", -1, 0, 5, 5}, Case{"ClipRect", 20, 0, 5, 5},
                          Case{"FillRect", 10, 10, 20, 2}, Case{"FillRect", 0, 16, 5, 1}}) {
        EXPECT_FALSE(call(c.method, {Variant(c.l), Variant(c.t), Variant(c.w), Variant(c.h)})) << c.method;
        EXPECT_EQ(errorCode(), zplErrInvalidRectValue) << c.method;
    }
    // A negative extent is measured the other way.
    ASSERT_TRUE(call("ClipRect", {Variant(10), Variant(8), Variant(-4), Variant(-3)}));
    EXPECT_EQ(getLong("ImageWidth"), 4);
    EXPECT_EQ(getLong("ImageHeight"), 3);
}

TEST_F(EditOperations, FlipBothFailsWithTheMappedErrorAndChangesNothing) {
    loadRgb();
    // Flip 2 is a left-right mirror; it is accepted and stores an undo image, so the next check
    // can show the failed call keeps both blocks.
    ASSERT_TRUE(call("Flip", {Variant(int16_t{2})}));
    HGLOBAL working = control_.workingImage(), undo = control_.undoImage();
    const std::vector<uint8_t> bytes = blockBytes(working);
    // Flip 1 is refused with the core's error mapped to zplErrInvalidParam.
    EXPECT_FALSE(call("Flip", {Variant(int16_t{1})}));
    EXPECT_EQ(errorCode(), zplErrInvalidParam);
    // The same handles remain, so the failed call neither replaced the working block nor moved it
    // into undo.
    EXPECT_EQ(control_.workingImage(), working);
    EXPECT_EQ(control_.undoImage(), undo);
    EXPECT_EQ(blockBytes(working), bytes);
    EXPECT_EQ(getLong("ImageWidth"), 24);
}

TEST_F(EditOperations, ResizeKeepsTheProportionsWhenAsked) {
    loadRgb(20, 10);
    ASSERT_EQ(put("FillingColor", Variant(int32_t{0x0000FF})), ole::S_OK);
    HGLOBAL source = control_.workingImage();
    // The filling colour 0x0000FF is expected as levels 0xFF, 0, 0 in this order.
    const CmiAttribute fill[] = {{"constantLevel", 0xFF}, {"constantLevel2", 0}, {"constantLevel3", 0}};
    int32_t status = 0;
    // Width limits: the picture 40 x 20 at the top (VertPos 2) of 40 x 40.
    const std::vector<uint8_t> expected =
        take(CmiSubsample(source, 0, 0, 20, 10, 40, 40, 0, 0, 40, 20, 8, 0, fill, 3, &status));
    ASSERT_TRUE(call("Resize", {Variant(40), Variant(40)}));
    EXPECT_EQ(blockBytes(control_.workingImage()), expected);
    ASSERT_TRUE(call("Undo"));
    ASSERT_EQ(put("AspectRatio", Variant::Bool(false)), ole::S_OK);
    // With AspectRatio off, the picture takes the exact size asked for, 7 x 9.
    ASSERT_TRUE(call("Resize", {Variant(7), Variant(9)}));
    EXPECT_EQ(getLong("ImageWidth"), 7);
    EXPECT_EQ(getLong("ImageHeight"), 9);
}

TEST_F(EditOperations, GammaOfOneHundredPassesOne) {
    loadRgb();
    const std::vector<CmiAttribute> r = region();
    int32_t status = 0;
    const std::vector<uint8_t> expected =
        take(CmiGammaCorrection(control_.workingImage(), CMI_MODE_RGB, 1.0, r.data(), 4, &status));
    ASSERT_TRUE(call("AdjustGamma", {Variant(int16_t{100})}));
    EXPECT_EQ(blockBytes(control_.workingImage()), expected);
}

TEST_F(EditOperations, ChangeColorDepthToEightKeepsAGreyImageAndCanBeUndone) {
    // A grey picture is written as a grey JPEG and is reported as colour depth 9.
    ASSERT_TRUE(load(writeImage(folder_, "g.jpg", 16, 16, 9)));
    ASSERT_EQ(getLong("ColorDepth"), 9);
    const std::vector<uint8_t> grey = blockBytes(control_.workingImage());
    ASSERT_TRUE(call("ChangeColorDepth", {Variant(int16_t{8})}));
    EXPECT_EQ(getLong("ColorDepth"), 8);
    // A grey picture is already 8 bits per pixel, so only the reported depth changes; the pixel
    // bytes stay the same.
    EXPECT_EQ(blockBytes(control_.workingImage()), grey);
    ASSERT_TRUE(call("Undo"));
    EXPECT_EQ(getLong("ColorDepth"), 9);
}

TEST_F(EditOperations, BlendOverTheWholeImageWithEqualWeight) {
    loadRgb(24, 16);
    const std::string other = writeImage(folder_, "other.bmp", 24, 16, 12, CMI_FORMAT_BMP, 3);
    HGLOBAL second = nullptr;
    int32_t status = 0;
    // The core returns the number of pages it read; one BMP page is expected.
    ASSERT_EQ(CmiReadAndParse(other.c_str(), &second, 1, CMI_FORMAT_BMP, 0, nullptr, 0, &status), 1);
    const CmiAttribute pair[] = {{"sourceHeight", 16}, {"sourceWidth", 24}, {"sourceXPoint", 0},
                                 {"sourceYPoint", 0},  {"source2Height", 16}, {"source2Width", 24},
                                 {"source2XPoint", 0}, {"source2YPoint", 0}};
    const std::vector<uint8_t> expected =
        take(CmiBlend(control_.workingImage(), second, CMI_MODE_RGB, 1, 0.5, pair, 8, &status));
    GlobalFree(second);
    // A weight of 50 is the 0.5 used above; zero width and height stand for the whole picture, as
    // the 24 x 16 region shows.
    ASSERT_TRUE(call("Blend", {Variant(int16_t{50}), Variant(0), Variant(0), Variant(0), Variant(0), Variant(other),
                               Variant(0), Variant(0)}));
    EXPECT_EQ(blockBytes(control_.workingImage()), expected);
    EXPECT_NE(expected, original_);
    // Outside the picture, and a missing second file.
    EXPECT_FALSE(call("Blend", {Variant(int16_t{50}), Variant(20), Variant(0), Variant(5), Variant(0), Variant(other),
                                Variant(0), Variant(0)}));
    EXPECT_EQ(errorCode(), zplErrInvalidRectValue);
    EXPECT_FALSE(call("Blend", {Variant(int16_t{50}), Variant(0), Variant(0), Variant(0), Variant(0),
                                Variant(folder_.file("none.bmp")), Variant(0), Variant(0)}));
    EXPECT_EQ(errorCode(), zplErrFileNotFound);
}

// Pairs each Calculate option with the ORVOCORE operation it is expected to run.
struct CalculateCase {
    int16_t option;
    int32_t operation;
};

class Calculate : public EditOperations, public testing::WithParamInterface<CalculateCase> {};

TEST_P(Calculate, EachOptionIsItsOperation) {
    loadRgb(12, 10);
    // The second picture is 8 x 6 with its own pattern (seed 5), smaller than the loaded 12 x 10.
    const std::string other = writeImage(folder_, "other.bmp", 8, 6, 12, CMI_FORMAT_BMP, 5);
    HGLOBAL second = nullptr;
    int32_t status = 0;
    ASSERT_EQ(CmiReadAndParse(other.c_str(), &second, 1, CMI_FORMAT_BMP, 0, nullptr, 0, &status), 1);
    // Destination 2, 1 with the rest of the picture; the source cut at its edge.
    const CmiAttribute pair[] = {{"sourceHeight", 9}, {"sourceWidth", 10}, {"sourceXPoint", 2},
                                 {"sourceYPoint", 1}, {"source2Height", 5}, {"source2Width", 7},
                                 {"source2XPoint", 1}, {"source2YPoint", 1}};
    const std::vector<uint8_t> expected =
        take(CmiCalculate(control_.workingImage(), second, CMI_MODE_RGB, 1, GetParam().operation, pair, 8, &status));
    GlobalFree(second);
    // An empty result would mean the core call failed, and the comparison below would then prove
    // nothing.
    ASSERT_FALSE(expected.empty());
    // The arguments are the option, the destination left, top, width and height, the second file,
    // and the source point in it.
    ASSERT_TRUE(call("Calculate", {Variant(GetParam().option), Variant(2), Variant(1), Variant(0), Variant(9),
                                   Variant(other), Variant(1), Variant(1)}));
    EXPECT_EQ(blockBytes(control_.workingImage()), expected);
}

INSTANTIATE_TEST_SUITE_P(Codes, Calculate,
                         testing::Values(CalculateCase{1, CMI_CALC_ADD}, CalculateCase{2, CMI_CALC_SUBTRACT},
                                         CalculateCase{3, CMI_CALC_MULTIPLY}, CalculateCase{4, CMI_CALC_DIVIDE},
                                         CalculateCase{5, CMI_CALC_OR}, CalculateCase{6, CMI_CALC_AND},
                                         CalculateCase{7, CMI_CALC_NOR}, CalculateCase{8, CMI_CALC_NAND},
                                         CalculateCase{9, CMI_CALC_XOR}, CalculateCase{10, CMI_CALC_DARKER},
                                         CalculateCase{11, CMI_CALC_LIGHTER}, CalculateCase{12, CMI_CALC_DIFFERENCE}));

TEST_F(EditOperations, TheDisplayImageFollowsTheScreen) {
    gdi::Settings settings = gdi::GetSettings();
    const gdi::Settings saved = settings;
    // The screen is set to 8 bits per pixel before loading, so the display image is made for that
    // depth.
    settings.bitsPerPixel = 8;
    gdi::SetSettings(settings);
    loadRgb();
    ASSERT_NE(control_.displayImage(), nullptr);
    const std::vector<uint8_t> shown = blockBytes(control_.displayImage());
    // Byte 14 of the 40-byte header is the low byte of the bit count.
    EXPECT_EQ(shown[14], 8);  // bit count
    ASSERT_EQ(put("AutoColorDecrease", Variant::Bool(false)), ole::S_OK);
    // With AutoColorDecrease off, no reduced display copy is kept.
    EXPECT_EQ(control_.displayImage(), nullptr);
    // The screen settings are put back so that later tests see the depth they started with.
    gdi::SetSettings(saved);
}

}  // namespace
}  // namespace orvo::edit::test
