// Lossless JPEG transforms through the public interface.  Pictures are
// coded by the library's own encoder in each sampling, with an EXIF, an
// XMP, an ICC and a comment segment put in after SOI.  Every arrangement
// and crop is checked against libjpeg-turbo's jpegtran (the same operation,
// -trim where the edges are partial): both results decoded by djpeg must
// be the same pixels; those cases skip when the tools are absent.  The
// rest (kept segments, the Orientation tag, refusals, damaged files) needs
// no other program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "orvo/orvocore.h"
#include "tests/support/images.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Sampling of a generated picture: the encoder's "samplingFactor" option,
// or 0 for grey.
constexpr int32_t kGrey = 0, k444 = 37, k422 = 38, k420 = 39;

// A smooth picture with edges and texture, so that every frequency is
// used: 24-bit, or 8-bit grey with a grey palette; `neutral` makes the
// 24-bit one colourless (R = G = B).
HGLOBAL pictureBitmap(int width, int height, bool grey, bool neutral = false) {
    const int bytesPerPixel = grey ? 1 : 3;
    const int row = (bytesPerPixel * width + 3) / 4 * 4;
    Bytes rows;
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            const int edge = (x > width / 3 ? 70 : 0) + (y > height / 2 ? 40 : 0);
            const int texture = ((x * 7 + y * 13) % 23) * 3;
            const uint8_t r = uint8_t(20 + (x * 150) / width + texture / 2), g = uint8_t(30 + edge + (y * 90) / height);
            const uint8_t b = uint8_t(60 + texture + ((x ^ y) & 16) * 4);
            if (grey) rows.push_back(uint8_t((r + g + b) / 3));
            else if (neutral) rows.insert(rows.end(), 3, uint8_t((r + g + b) / 3));
            else rows.insert(rows.end(), {b, g, r});
        }
        rows.resize(rows.size() + (row - bytesPerPixel * width));
    }
    Bytes palette;
    for (int i = 0; grey && i < 256; ++i) palette.insert(palette.end(), {uint8_t(i), uint8_t(i), uint8_t(i), 0});
    return orvo::test::makePackedBlock(width, height, grey ? 8 : 24, palette, rows);
}

Bytes encodeJpeg(int width, int height, int32_t sampling, bool neutral = false, int32_t quality = 2) {
    HGLOBAL bitmap = pictureBitmap(width, height, sampling == kGrey, neutral);
    std::vector<CmiAttribute> options = {{"quarityFactor", quality}};
    if (sampling != kGrey) options.push_back({"samplingFactor", sampling});
    int32_t status = -7, size = 0;
    void *coded = CmiGenerateAndExport(&bitmap, 1, CMI_FORMAT_JPEG, &size, options.data(),
                                       static_cast<int32_t>(options.size()), &status);
    GlobalFree(bitmap);
    EXPECT_EQ(status, 0);
    Bytes file;
    if (coded != nullptr) file.assign(static_cast<uint8_t *>(coded), static_cast<uint8_t *>(coded) + size);
    CmiReleaseBuffer(coded);
    return file;
}

Bytes segment(uint8_t marker, const Bytes &body) {
    Bytes s = {0xFF, marker, uint8_t((body.size() + 2) >> 8), uint8_t(body.size() + 2)};
    s.insert(s.end(), body.begin(), body.end());
    return s;
}

// An EXIF APP1 segment: IFD0 with Orientation (when not 0) and a pointer to
// an Exif IFD holding PixelXDimension (LONG) and PixelYDimension (SHORT)
// when `width` is not 0.
Bytes exifSegment(bool bigEndian, int orientation, uint32_t width = 0, uint16_t height = 0) {
    Bytes t;
    auto u16 = [&](uint32_t v) {
        if (bigEndian) t.insert(t.end(), {uint8_t(v >> 8), uint8_t(v)});
        else t.insert(t.end(), {uint8_t(v), uint8_t(v >> 8)});
    };
    auto u32 = [&](uint32_t v) {
        if (bigEndian) { u16(v >> 16); u16(v & 0xFFFF); }
        else { u16(v & 0xFFFF); u16(v >> 16); }
    };
    t.insert(t.end(), bigEndian ? std::initializer_list<uint8_t>{'M', 'M'} : std::initializer_list<uint8_t>{'I', 'I'});
    u16(42);
    u32(8);
    const int entries = 1 + (orientation != 0 ? 1 : 0) + (width != 0 ? 1 : 0);
    u16(entries);
    u16(0x010F);  // Make, ASCII, 4 bytes in place
    u16(2);
    u32(4);
    t.insert(t.end(), {'O', 'r', 'v', 0});
    if (orientation != 0) {
        u16(0x0112);
        u16(3);
        u32(1);
        u16(orientation);
        u16(0);
    }
    const uint32_t exifIfd = 8 + 2 + 12 * entries + 4;
    if (width != 0) {
        u16(0x8769);
        u16(4);
        u32(1);
        u32(exifIfd);
    }
    u32(0);  // no next IFD
    if (width != 0) {
        u16(2);
        u16(0xA002);
        u16(4);
        u32(1);
        u32(width);
        u16(0xA003);
        u16(3);
        u32(1);
        u16(height);
        u16(0);
        u32(0);
    }
    Bytes body = {'E', 'x', 'i', 'f', 0, 0};
    body.insert(body.end(), t.begin(), t.end());
    return segment(0xE1, body);
}

Bytes textSegment(uint8_t marker, const std::string &head, const std::string &text) {
    Bytes body(head.begin(), head.end());
    body.insert(body.end(), text.begin(), text.end());
    return segment(marker, body);
}

// The usual metadata of a camera picture, each segment distinct.
std::vector<Bytes> metadataSegments(const Bytes &exif) {
    Bytes icc = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1};
    for (int i = 0; i < 300; ++i) icc.push_back(uint8_t(i * 7));
    return {exif, textSegment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29), "<x:xmpmeta>a</x:xmpmeta>"),
            segment(0xE2, icc), textSegment(0xFE, "", "made by the tests")};
}

// `jpeg` with `segments` put in after SOI.
Bytes withSegments(const Bytes &jpeg, const std::vector<Bytes> &segments) {
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    for (const Bytes &s : segments) out.insert(out.end(), s.begin(), s.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// The APPn and COM segments of a file, whole, in order.
std::vector<Bytes> keptSegments(const Bytes &jpeg) {
    std::vector<Bytes> list;
    for (size_t at = 2; at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA;) {
        const size_t length = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        if ((jpeg[at + 1] >= 0xE0 && jpeg[at + 1] <= 0xEF) || jpeg[at + 1] == 0xFE) {
            list.emplace_back(jpeg.begin() + at, jpeg.begin() + at + 2 + length);
        }
        at += 2 + length;
    }
    return list;
}

// Width and height from the SOF segment.
std::pair<int, int> sizeOf(const Bytes &jpeg) {
    for (size_t at = 2; at + 9 <= jpeg.size() && jpeg[at] == 0xFF;) {
        if (jpeg[at + 1] == 0xC0 || jpeg[at + 1] == 0xC1) {
            return {jpeg[at + 7] << 8 | jpeg[at + 8], jpeg[at + 5] << 8 | jpeg[at + 6]};
        }
        at += 2 + (size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
    }
    return {0, 0};
}

int transform(const Bytes &in, const CMI_JPEG_TRANSFORM &t, Bytes *out) {
    void *result = nullptr;
    size_t length = 0;
    const int status = CmiTransformJpeg(in.data(), in.size(), &t, &result, &length);
    out->clear();
    if (result != nullptr) out->assign(static_cast<uint8_t *>(result), static_cast<uint8_t *>(result) + length);
    CmiReleaseBuffer(result);
    return status;
}

bool haveTools() { return std::system("command -v jpegtran >/dev/null 2>&1 && command -v djpeg >/dev/null 2>&1") == 0; }

// A folder of the test's own, removed at the end.
class Scratch {
public:
    Scratch() : folder_(fs::temp_directory_path() / ("orvo-transform-" + std::to_string(::getpid()))) {
        fs::create_directories(folder_);
    }
    ~Scratch() { fs::remove_all(folder_); }
    std::string path(const std::string &name) const { return (folder_ / name).string(); }
    std::string put(const std::string &name, const Bytes &bytes) const {
        std::ofstream(path(name), std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
        return path(name);
    }

private:
    fs::path folder_;
};

// The output of a shell command, and whether it succeeded.
bool run(const std::string &command, Bytes *output) {
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return false;
    output->clear();
    uint8_t buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output->insert(output->end(), buffer, buffer + n);
    return pclose(pipe) == 0;
}

// ---------------------------------------------------------------- against jpegtran

struct Operation {
    const char *name;
    CMI_JPEG_TRANSFORM t;
    const char *jpegtran;  // its options for the same operation
};

const Operation kOperations[] = {
    {"rot90", {CMI_JT_ROT90, 0, 0, 0, 0, 0, 0, 0}, "-rotate 90"},
    {"rot180", {CMI_JT_ROT180, 0, 0, 0, 0, 0, 0, 0}, "-rotate 180"},
    {"rot270", {CMI_JT_ROT270, 0, 0, 0, 0, 0, 0, 0}, "-rotate 270"},
    {"flipH", {CMI_JT_FLIP_H, 0, 0, 0, 0, 0, 0, 0}, "-flip horizontal"},
    {"flipV", {CMI_JT_FLIP_V, 0, 0, 0, 0, 0, 0, 0}, "-flip vertical"},
    {"transpose", {CMI_JT_TRANSPOSE, 0, 0, 0, 0, 0, 0, 0}, "-transpose"},
    {"transverse", {CMI_JT_TRANSVERSE, 0, 0, 0, 0, 0, 0, 0}, "-transverse"},
    {"crop", {CMI_JT_NONE, 0, 0, 0, 19, 11, 30, 21}, "-crop 30x21+19+11"},
    {"rot90crop", {CMI_JT_ROT90, 0, 0, 0, 5, 17, 26, 27}, "-rotate 90 -crop 26x27+5+17"},
};

struct Sampling {
    const char *name;
    int32_t code;
};
const Sampling kSamplings[] = {{"420", k420}, {"422", k422}, {"444", k444}, {"grey", kGrey}};

// How far the decoded pixels of an exact turn may stray from the input's
// decoded pixels turned, for a picture coded with quantizers of 1 (a
// quality of 200): the re-coded components' samples rounded once more, by
// the integer transforms and the colour conversion.  A wrong sample
// position or sign would stray by tens of levels on this textured picture.
// (With the coarse quantizers of a quality of 2 the re-quantization of the
// texture costs up to about 40 levels, 3 to 5 on average.)
constexpr int32_t kFineQuality = 200;
constexpr int kExactTolerance = 10;
constexpr double kExactMeanTolerance = 1.25;

// Sizes: whole MCUs in every sampling, and partial ones (then trimmed
// wherever the operation moves an edge).
struct Size {
    const char *name;
    int width, height;
};
const Size kSizes[] = {{"aligned", 64, 48}, {"partial", 75, 53}};

class AgainstJpegtran : public testing::TestWithParam<std::tuple<Sampling, Operation, Size>> {};

TEST_P(AgainstJpegtran, DecodesToTheSamePixels) {
    if (!haveTools()) GTEST_SKIP() << "jpegtran or djpeg not found (libjpeg-turbo-progs)";
    const auto &[sampling, operation, size] = GetParam();
    const Bytes exif = exifSegment(false, 1);
    const Bytes in = withSegments(encodeJpeg(size.width, size.height, sampling.code), metadataSegments(exif));
    Scratch scratch;
    const std::string inPath = scratch.put("in.jpg", in), outPath = scratch.path("out.jpg");
    CMI_JPEG_TRANSFORM t = operation.t;
    int status = CmiTransformJpegFile(inPath.c_str(), outPath.c_str(), &t);
    bool trimmed = false;
    if (status == 13) {
        // Refused for its partial edge: only where a mirror moves one.
        ASSERT_STREQ(size.name, "partial");
        t.trim = 1;
        trimmed = true;
        status = CmiTransformJpegFile(inPath.c_str(), outPath.c_str(), &t);
    }
    ASSERT_EQ(status, 0);
    const Bytes out = orvo::test::readFile(outPath);
    EXPECT_EQ(keptSegments(out), keptSegments(in));

    Bytes ours, theirs;
    ASSERT_TRUE(run("djpeg -pnm '" + outPath + "'", &ours));
    ASSERT_TRUE(run("jpegtran " + std::string(operation.jpegtran) + (trimmed ? " -trim" : "") + " '" + inPath +
                        "' | djpeg -pnm",
                    &theirs));
    EXPECT_TRUE(ours == theirs) << "decoded pixels differ from jpegtran's";
}

INSTANTIATE_TEST_SUITE_P(Transforms, AgainstJpegtran,
                         testing::Combine(testing::ValuesIn(kSamplings), testing::ValuesIn(kOperations),
                                          testing::ValuesIn(kSizes)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name +
                                    "_" + std::get<2>(info.param).name;
                         });

// A file with restart markers (cjpeg -restart 1: one every MCU row) keeps
// its interval and decodes as jpegtran's result does.
TEST(JpegTransform, RestartIntervalsAreKept) {
    if (!haveTools() || std::system("command -v cjpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "cjpeg not found";
    Scratch scratch;
    HGLOBAL bitmap = pictureBitmap(48, 40, false);
    int32_t status = -7, size = 0;
    void *ppm = CmiGenerateAndExport(&bitmap, 1, CMI_FORMAT_PPM, &size, nullptr, 0, &status);
    GlobalFree(bitmap);
    ASSERT_EQ(status, 0);
    const std::string ppmPath = scratch.put("in.ppm", Bytes(static_cast<uint8_t *>(ppm), static_cast<uint8_t *>(ppm) + size));
    CmiReleaseBuffer(ppm);
    Bytes in, ours, theirs;
    ASSERT_TRUE(run("cjpeg -sample 2x2 -restart 1 '" + ppmPath + "'", &in));
    const CMI_JPEG_TRANSFORM t = {CMI_JT_ROT270, 0, 0, 0, 0, 0, 0, 0};
    Bytes out;
    ASSERT_EQ(transform(in, t, &out), 0);
    const Bytes restartSegment = {0xFF, 0xDD, 0x00, 0x04};
    EXPECT_NE(std::search(out.begin(), out.end(), restartSegment.begin(), restartSegment.end()), out.end());
    const std::string inPath = scratch.put("in.jpg", in), outPath = scratch.put("out.jpg", out);
    ASSERT_TRUE(run("djpeg -pnm '" + outPath + "'", &ours));
    ASSERT_TRUE(run("jpegtran -rotate 270 '" + inPath + "' | djpeg -pnm", &theirs));
    EXPECT_TRUE(ours == theirs);
}

// ---------------------------------------------------------------- EXIF

// --apply-orientation turns as the tag says and sets it to 1: the result
// is the explicit turn's, byte for byte but for the tag; PixelXDimension
// (LONG) and PixelYDimension (SHORT) follow the new size in either byte
// order.
struct OrientationCase {
    int orientation;
    int operation;
    bool bigEndian;
};

class ApplyOrientation : public testing::TestWithParam<OrientationCase> {};

TEST_P(ApplyOrientation, TurnsByTheTagAndResetsIt) {
    const OrientationCase c = GetParam();
    const Bytes plain = encodeJpeg(48, 32, k420);
    const Bytes in = withSegments(plain, {exifSegment(c.bigEndian, c.orientation, 48, 32)});
    Bytes applied, explicitTurn;
    CMI_JPEG_TRANSFORM t = {CMI_JT_NONE, 0, 0, 1, 0, 0, 0, 0};
    ASSERT_EQ(transform(in, t, &applied), 0);
    t = {c.operation, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(transform(in, t, &explicitTurn), 0);
    const bool swapped = c.operation == CMI_JT_ROT90 || c.operation == CMI_JT_ROT270 ||
                         c.operation == CMI_JT_TRANSPOSE || c.operation == CMI_JT_TRANSVERSE;
    const int width = swapped ? 32 : 48, height = swapped ? 48 : 32;
    EXPECT_EQ(sizeOf(applied), std::make_pair(width, height));
    const Bytes expected = exifSegment(c.bigEndian, 1, uint32_t(width), uint16_t(height));
    EXPECT_EQ(keptSegments(applied).front(), expected);
    // The explicit turn leaves the tag alone.
    EXPECT_EQ(keptSegments(explicitTurn).front(),
              exifSegment(c.bigEndian, c.orientation, uint32_t(width), uint16_t(height)));
    EXPECT_EQ(Bytes(applied.begin() + 2 + expected.size(), applied.end()),
              Bytes(explicitTurn.begin() + 2 + expected.size(), explicitTurn.end()));
}

INSTANTIATE_TEST_SUITE_P(Tags, ApplyOrientation,
                         testing::Values(OrientationCase{2, CMI_JT_FLIP_H, false}, OrientationCase{3, CMI_JT_ROT180, true},
                                         OrientationCase{4, CMI_JT_FLIP_V, false},
                                         OrientationCase{5, CMI_JT_TRANSPOSE, true},
                                         OrientationCase{6, CMI_JT_ROT90, false}, OrientationCase{6, CMI_JT_ROT90, true},
                                         OrientationCase{7, CMI_JT_TRANSVERSE, false},
                                         OrientationCase{8, CMI_JT_ROT270, true}),
                         [](const auto &info) {
                             return "orientation" + std::to_string(info.param.orientation) +
                                    (info.param.bigEndian ? "_MM" : "_II");
                         });

// A turn asked for on top of the tag comes after it: orientation 6 (a
// quarter turn clockwise) followed by a horizontal flip is a transpose.
TEST(JpegTransform, AnOperationFollowsTheOrientation) {
    const Bytes in = withSegments(encodeJpeg(48, 32, k444), {exifSegment(false, 6)});
    Bytes both, transposed;
    CMI_JPEG_TRANSFORM t = {CMI_JT_FLIP_H, 0, 0, 1, 0, 0, 0, 0};
    ASSERT_EQ(transform(in, t, &both), 0);
    t = {CMI_JT_TRANSPOSE, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(transform(in, t, &transposed), 0);
    const size_t exifEnd = 2 + exifSegment(false, 6).size();
    EXPECT_EQ(Bytes(both.begin() + exifEnd, both.end()), Bytes(transposed.begin() + exifEnd, transposed.end()));
}

// ---------------------------------------------------------------- refusals

// Partial edges: refused with 13 where a mirror would move them; --trim
// drops them (also when exact is asked too); a transpose moves none.
TEST(JpegTransform, PartialEdgesNeedTrimOrExact) {
    const Bytes in = encodeJpeg(75, 53, k420);
    Bytes out;
    CMI_JPEG_TRANSFORM t = {CMI_JT_FLIP_H, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(transform(in, t, &out), 13);
    EXPECT_TRUE(out.empty());
    t.exact = 1;
    ASSERT_EQ(transform(in, t, &out), 0);
    EXPECT_EQ(sizeOf(out), std::make_pair(75, 53));
    t.trim = 1;
    ASSERT_EQ(transform(in, t, &out), 0);
    EXPECT_EQ(sizeOf(out), std::make_pair(64, 53));
    t = {CMI_JT_ROT90, 1, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(transform(in, t, &out), 0);
    EXPECT_EQ(sizeOf(out), std::make_pair(48, 75));
    t = {CMI_JT_TRANSPOSE, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(transform(in, t, &out), 0);
    EXPECT_EQ(sizeOf(out), std::make_pair(53, 75));
    // Narrower than one MCU: trimming would leave nothing.
    t = {CMI_JT_FLIP_H, 1, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(transform(encodeJpeg(12, 40, k420), t, &out), 18);
}

// Crops: the left and top edges move to the MCU grid, the others stay;
// regions outside the (turned) picture are refused.
struct CropCase {
    const char *name;
    CMI_JPEG_TRANSFORM t;
    int status, width, height;
};

class Crop : public testing::TestWithParam<CropCase> {};

TEST_P(Crop, SnapsOrRefuses) {
    const CropCase &c = GetParam();
    Bytes out;
    ASSERT_EQ(transform(encodeJpeg(64, 48, k420), c.t, &out), c.status);
    if (c.status == 0) EXPECT_EQ(sizeOf(out), std::make_pair(c.width, c.height));
}

INSTANTIATE_TEST_SUITE_P(Regions, Crop,
                         testing::Values(CropCase{"snapped", {CMI_JT_NONE, 0, 0, 0, 19, 11, 30, 21}, 0, 33, 32},
                                         CropCase{"whole", {CMI_JT_NONE, 0, 0, 0, 0, 0, 64, 48}, 0, 64, 48},
                                         CropCase{"lastPixel", {CMI_JT_NONE, 0, 0, 0, 63, 47, 1, 1}, 0, 16, 16},
                                         CropCase{"turned", {CMI_JT_ROT90, 0, 0, 0, 40, 0, 8, 64}, 0, 16, 64},
                                         CropCase{"pastRight", {CMI_JT_NONE, 0, 0, 0, 60, 0, 5, 10}, 18, 0, 0},
                                         CropCase{"pastTurnedBottom", {CMI_JT_ROT90, 0, 0, 0, 0, 0, 48, 65}, 18, 0, 0},
                                         CropCase{"noHeight", {CMI_JT_NONE, 0, 0, 0, 0, 0, 8, 0}, 18, 0, 0},
                                         CropCase{"negative", {CMI_JT_NONE, 0, 0, 0, -1, 0, 8, 8}, 18, 0, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// Damaged files are refused with the library's status, and the output
// file keeps what it held.
struct DamageCase {
    const char *name;
    int status;
    void (*damage)(Bytes &);
};

size_t scanStart(const Bytes &jpeg) {
    for (size_t at = 2; at + 4 <= jpeg.size();) {
        const size_t length = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        if (jpeg[at + 1] == 0xDA) return at + 2 + length;
        at += 2 + length;
    }
    return 0;
}

size_t markerAt(const Bytes &jpeg, uint8_t marker) {
    for (size_t at = 2; at + 4 <= jpeg.size();) {
        if (jpeg[at + 1] == marker) return at;
        at += 2 + (size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
    }
    return 0;
}

const DamageCase kDamage[] = {
    // The scan cut in its first half (no EOI): the data ends too soon.
    {"truncatedScan", 8, [](Bytes &f) { f.resize(scanStart(f) + (f.size() - scanStart(f)) / 3); }},
    // A marker in the middle of the scan stops its data.
    {"markerInScan", 22, [](Bytes &f) {
         const size_t at = scanStart(f) + 40;
         f[at] = 0xFF;
         f[at + 1] = 0xD9;
     }},
    // Scan bytes that match no code of the AC table (all ones).
    {"noSuchCode", 22, [](Bytes &f) {
         for (size_t at = scanStart(f) + 8; at < scanStart(f) + 40; at += 2) {
             f[at] = 0xFF;
             f[at + 1] = 0x00;
         }
     }},
    // A Huffman table with more codes of length 1 than fit.
    {"impossibleTable", 22, [](Bytes &f) { f[markerAt(f, 0xC4) + 5] = 3; }},
    // A segment length past the end of the file.
    {"lengthPastEnd", 8, [](Bytes &f) { f[markerAt(f, 0xDB) + 2] = 0xFF; }},
    // Progressive frames are not transformed.
    {"progressive", 3, [](Bytes &f) { f[markerAt(f, 0xC0) + 1] = 0xC2; }},
    // Not a JPEG file.
    {"notJpeg", 22, [](Bytes &f) { f[1] = 0xD9; }},
};

class Damaged : public testing::TestWithParam<DamageCase> {};

TEST_P(Damaged, IsRefusedAndTheOutputUntouched) {
    Bytes in = encodeJpeg(64, 48, k420);
    GetParam().damage(in);
    Scratch scratch;
    const Bytes before = {'k', 'e', 'e', 'p'};
    const std::string inPath = scratch.put("in.jpg", in), outPath = scratch.put("out.jpg", before);
    const CMI_JPEG_TRANSFORM t = {CMI_JT_ROT90, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(CmiTransformJpegFile(inPath.c_str(), outPath.c_str(), &t), GetParam().status);
    EXPECT_EQ(orvo::test::readFile(outPath), before);
    size_t files = 0;
    for ([[maybe_unused]] const auto &entry : fs::directory_iterator(scratch.path(""))) ++files;
    EXPECT_EQ(files, 2u) << "nothing left beside the output";
}

INSTANTIATE_TEST_SUITE_P(Files, Damaged, testing::ValuesIn(kDamage),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(JpegTransform, RefusesBadArguments) {
    const Bytes in = encodeJpeg(16, 16, k444);
    CMI_JPEG_TRANSFORM t = {8, 0, 0, 0, 0, 0, 0, 0};
    void *out = reinterpret_cast<void *>(1);
    size_t length = 5;
    EXPECT_EQ(CmiTransformJpeg(in.data(), in.size(), &t, &out, &length), -100);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(CmiTransformJpeg(in.data(), in.size(), nullptr, &out, &length), -100);
    t.operation = CMI_JT_ROT90;
    EXPECT_EQ(CmiTransformJpeg(in.data(), in.size(), &t, nullptr, &length), -100);
    EXPECT_EQ(CmiTransformJpegFile(nullptr, "x.jpg", &t), -100);
    EXPECT_EQ(CmiTransformJpegFile("/nonexistent/in.jpg", "/nonexistent/out.jpg", &t), 25);
}

// ---------------------------------------------------------------- exact

// Our own full decode to RGB.
orvo::test::Rgb decodeRgb(const Bytes &jpeg) {
    HGLOBAL bitmap = nullptr;
    int32_t status = -7;
    orvo::test::Rgb rgb;
    EXPECT_EQ(CmiImportAndParse(jpeg.data(), &bitmap, 1, CMI_FORMAT_JPEG, 0, static_cast<int32_t>(jpeg.size()), nullptr,
                                0, &status),
              1);
    if (bitmap != nullptr) EXPECT_TRUE(orvo::test::handleToRgb(bitmap, &rgb));
    GlobalFree(bitmap);
    return rgb;
}

// The pixels turned as an arrangement does: mirrors of the source's x and
// y, then a transpose.
struct PixelTurn {
    bool mirrorX, mirrorY, transpose;
};

orvo::test::Rgb turnPixels(const orvo::test::Rgb &in, PixelTurn turn) {
    orvo::test::Rgb out;
    out.width = turn.transpose ? in.height : in.width;
    out.height = turn.transpose ? in.width : in.height;
    out.pixels.resize(in.pixels.size());
    for (int ty = 0; ty < out.height; ++ty) {
        for (int tx = 0; tx < out.width; ++tx) {
            const int x1 = turn.transpose ? ty : tx, y1 = turn.transpose ? tx : ty;
            const int x = turn.mirrorX ? in.width - 1 - x1 : x1, y = turn.mirrorY ? in.height - 1 - y1 : y1;
            std::copy_n(&in.pixels[3 * (size_t(y) * in.width + x)], 3, &out.pixels[3 * (size_t(ty) * out.width + tx)]);
        }
    }
    return out;
}

struct ExactCase {
    Sampling sampling;
    const char *name;
    int32_t arrangement;
    PixelTurn turn;
};

// Every turn that mirrors an edge, in each sampling; the decoder reads the
// MCU shapes the encoder makes, so 4:2:2 (whose transposing turns give
// 8 x 16 MCUs) is checked with the turns that keep its shape.
std::vector<ExactCase> exactCases() {
    const ExactCase turns[] = {
        {{}, "rot90", CMI_JT_ROT90, {false, true, true}},      {{}, "rot180", CMI_JT_ROT180, {true, true, false}},
        {{}, "rot270", CMI_JT_ROT270, {true, false, true}},    {{}, "flipH", CMI_JT_FLIP_H, {true, false, false}},
        {{}, "flipV", CMI_JT_FLIP_V, {false, true, false}},    {{}, "transverse", CMI_JT_TRANSVERSE, {true, true, true}},
    };
    std::vector<ExactCase> cases;
    for (const Sampling &s : kSamplings) {
        for (ExactCase c : turns) {
            if (s.code == k422 && c.turn.transpose) continue;
            c.sampling = s;
            cases.push_back(c);
        }
    }
    return cases;
}

class Exact : public testing::TestWithParam<ExactCase> {};

// 70 x 54 is partial in both directions for every sampling's MCU and for
// the blocks of every component (even, so that a subsampled component's
// samples stay centred on the same pixels when mirrored).  The output keeps
// the size, and decodes to the input's pixels turned, within the rounding
// of re-coding.
TEST_P(Exact, KeepsTheSizeAndThePixels) {
    const ExactCase &c = GetParam();
    const Bytes in = encodeJpeg(70, 54, c.sampling.code, false, kFineQuality);
    Bytes out;
    CMI_JPEG_TRANSFORM t = {c.arrangement, 0, 1, 0, 0, 0, 0, 0};
    ASSERT_EQ(transform(in, t, &out), 0);
    EXPECT_EQ(sizeOf(out), c.turn.transpose ? std::make_pair(54, 70) : std::make_pair(70, 54));
    const orvo::test::Rgb expected = turnPixels(decodeRgb(in), c.turn), got = decodeRgb(out);
    ASSERT_EQ(got.width, expected.width);
    ASSERT_EQ(got.height, expected.height);
    int largest = 0;
    double total = 0;
    for (size_t i = 0; i < got.pixels.size(); ++i) {
        const int d = std::abs(int(got.pixels[i]) - int(expected.pixels[i]));
        largest = std::max(largest, d);
        total += d;
    }
    EXPECT_LE(largest, kExactTolerance);
    EXPECT_LE(total / double(got.pixels.size()), kExactMeanTolerance);
}

INSTANTIATE_TEST_SUITE_P(Turns, Exact, testing::ValuesIn(exactCases()), [](const auto &info) {
    return std::string(info.param.sampling.name) + "_" + info.param.name;
});

// In 4:2:0 with a width of 8 more than a multiple of 16 only the chroma
// blocks straddle under a horizontal mirror: the luma blocks move whole, so
// (with colourless chroma, re-coded exactly) the exact result is the
// trimmed one with the partial column put back on its left, pixel for pixel.
TEST(JpegTransform, ExactKeepsAlignedComponentsLossless) {
    const Bytes in = encodeJpeg(72, 48, k420, true);
    Bytes exact, trimmed;
    CMI_JPEG_TRANSFORM t = {CMI_JT_FLIP_H, 0, 1, 0, 0, 0, 0, 0};
    ASSERT_EQ(transform(in, t, &exact), 0);
    t = {CMI_JT_FLIP_H, 1, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(transform(in, t, &trimmed), 0);
    const orvo::test::Rgb e = decodeRgb(exact), r = decodeRgb(trimmed);
    ASSERT_EQ(e.width, 72);
    ASSERT_EQ(r.width, 64);
    for (int y = 0; y < 48; ++y) {
        ASSERT_TRUE(std::equal(&r.pixels[3 * size_t(y) * 64], &r.pixels[3 * (size_t(y) * 64 + 64)],
                               &e.pixels[3 * (size_t(y) * 72 + 8)]))
            << "row " << y;
    }
}

// A turn and its inverse give back the very coefficients: the second
// result codes the same scan as the first transform of nothing.
TEST(JpegTransform, ATurnAndItsInverseRestoreTheScan) {
    const Bytes in = encodeJpeg(64, 48, k422);
    Bytes there, back, same;
    CMI_JPEG_TRANSFORM t = {CMI_JT_ROT90, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(transform(in, t, &there), 0);
    t.operation = CMI_JT_ROT270;
    ASSERT_EQ(transform(there, t, &back), 0);
    t.operation = CMI_JT_NONE;
    t.cropWidth = 64;
    t.cropHeight = 48;
    ASSERT_EQ(transform(in, t, &same), 0);
    EXPECT_EQ(back, same);
}

}  // namespace
