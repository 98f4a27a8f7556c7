// ORVOSCAN over SANE's test backend (no hardware): the devices as sources,
// pixels equal to what scanimage gives with the same options (once the DIB's
// bottom-up rows and BGR order are undone), a feeder run to its end, and a
// jam reported by the device.  Skipped without SANE or scanimage.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/scan/scan_fixture.h"

namespace orvo::scan::testing {
namespace {

struct Pnm {
    char kind = 0;  // '4' bitmap, '5' grey, '6' RGB
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    size_t rowBytes() const { return kind == '4' ? (width + 7) / 8 : kind == '5' ? width : 3 * width; }
};

// Runs scanimage (options appended) and reads the PNM it writes.
bool scanimage(const std::string &options, Pnm &pnm) {
    const std::string command = "scanimage --format=pnm " + options + " 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return false;
    std::vector<uint8_t> data;
    uint8_t buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) data.insert(data.end(), buffer, buffer + got);
    if (pclose(pipe) != 0 || data.size() < 2 || data[0] != 'P') return false;
    pnm.kind = static_cast<char>(data[1]);
    // Header: magic, width, height, and a maximum for P5 and P6; '#' comments.
    size_t at = 2;
    int fields[3] = {0, 0, 0};
    const int wanted = pnm.kind == '4' ? 2 : 3;
    for (int field = 0; field < wanted; ++field) {
        while (at < data.size() && (std::isspace(data[at]) || data[at] == '#')) {
            if (data[at] == '#')
                while (at < data.size() && data[at] != '\n') ++at;
            else
                ++at;
        }
        while (at < data.size() && std::isdigit(data[at])) fields[field] = fields[field] * 10 + (data[at++] - '0');
    }
    ++at;  // the one whitespace before the samples
    pnm.width = fields[0];
    pnm.height = fields[1];
    if (at + pnm.rowBytes() * pnm.height > data.size()) return false;
    pnm.pixels.assign(data.begin() + static_cast<long>(at), data.end());
    return true;
}

bool haveScanimage() { return std::system("command -v scanimage >/dev/null 2>&1") == 0; }

class SaneTest : public ScanTest {
protected:
    void SetUp() override {
#ifndef ORVO_HAVE_SANE
        GTEST_SKIP() << "built without SANE";
#endif
        setenv("SANE_CONFIG_DIR", ORVO_SANE_CONFIG_DIR, 1);
        ScanTest::SetUp();
        useSources("sane");
    }
};

TEST_F(SaneTest, TheDevicesAreTheSources) {
    CZPLITwainCtrl twain;
    ASSERT_EQ(twain.OpenDSM(parent_), 1);
    ASSERT_EQ(twain.GetDSnum(), 2);
    std::string name;
    ASSERT_EQ(twain.GetDSname(0, name), 1);
    EXPECT_EQ(name, "test:0");
    ASSERT_EQ(twain.GetDSname(1, name), 1);
    EXPECT_EQ(name, "test:1");
}

struct PixelCase {
    const char *name;
    int dataType;
    const char *options;  // scanimage's mode and depth
    int16_t colorCode;
    char pnmKind;
    const char *folder = "";  // the configuration folder's suffix: "-trickle" reads 7 bytes at a time
};

class SanePixels : public SaneTest, public ::testing::WithParamInterface<PixelCase> {};

TEST_P(SanePixels, EqualScanimagesWithTheSameOptions) {
    if (!haveScanimage()) GTEST_SKIP() << "scanimage is not installed";
    const PixelCase &c = GetParam();
    const std::string folder = std::string(ORVO_SANE_CONFIG_DIR) + c.folder;
    setenv("SANE_CONFIG_DIR", folder.c_str(), 1);
    CZPLITwainCtrl twain;
    twain.SetCallback(0, kCallbackFunction, reinterpret_cast<intptr_t>(&collect));
    ASSERT_EQ(twain.OpenDSM(parent_), 1);
    twain.SetDSname("test:1");
    // 3 cm square from (1, 2) cm at 75 dpi: whole millimetres, which the
    // test backend takes as they are.
    ASSERT_EQ(twain.AcquireImage(1, parent_, owner_, 0, 3, 1.0f, 2.0f, 4.0f, 5.0f, 0, 75, c.dataType), 1)
        << twain.GetLastErr();
    ASSERT_EQ(delivered().size(), 1u);
    EXPECT_EQ(delivered()[0].colorCode, c.colorCode);
    twain.CloseDSM();

    Pnm pnm;
    ASSERT_TRUE(scanimage(std::string("-d test:1 --resolution 75 -l 10 -t 20 -x 30 -y 30 ") + c.options, pnm));
    ASSERT_EQ(pnm.kind, c.pnmKind);
    DibView dib{delivered()[0].dib};
    ASSERT_EQ(dib.width(), pnm.width);
    ASSERT_EQ(dib.height(), pnm.height);
    const size_t rowBytes = pnm.rowBytes();
    for (int y = 0; y < pnm.height; ++y) {
        std::vector<uint8_t> row(dib.row(y), dib.row(y) + rowBytes);
        if (pnm.kind == '6')
            for (size_t x = 0; x + 2 < rowBytes; x += 3) std::swap(row[x], row[x + 2]);
        if (pnm.kind == '4' && pnm.width % 8 != 0)
            row.back() &= static_cast<uint8_t>(0xFF << (8 - pnm.width % 8));  // padding bits
        std::vector<uint8_t> expected(pnm.pixels.begin() + static_cast<long>(y * rowBytes),
                                      pnm.pixels.begin() + static_cast<long>((y + 1) * rowBytes));
        if (pnm.kind == '4' && pnm.width % 8 != 0)
            expected.back() &= static_cast<uint8_t>(0xFF << (8 - pnm.width % 8));
        ASSERT_EQ(row, expected) << "row " << y;
    }
    if (pnm.kind == '4') {
        // Bilevel data from SANE has 1 for black: the table says so.
        EXPECT_EQ(dib.color(0)[0], 0xFF);
        EXPECT_EQ(dib.color(1)[0], 0x00);
    }
}

INSTANTIATE_TEST_SUITE_P(Scan, SanePixels,
                         ::testing::Values(PixelCase{"Color", 12, "--mode Color --depth 8", 12, '6'},
                                           PixelCase{"Gray", 9, "--mode Gray --depth 8", 9, '5'},
                                           PixelCase{"Lineart", 1, "--mode Gray --depth 1", 1, '4'},
                                           PixelCase{"ColorInSevenByteReads", 12, "--mode Color --depth 8", 12, '6',
                                                     "-trickle"},
                                           PixelCase{"LineartInSevenByteReads", 1, "--mode Gray --depth 1", 1, '4',
                                                     "-trickle"}),
                         [](const ::testing::TestParamInfo<PixelCase> &info) { return std::string(info.param.name); });

TEST_F(SaneTest, TheFeederGivesItsTenPagesAndEnds) {
    CZPLITwainCtrl twain;
    twain.SetCallback(0, kCallbackFunction, reinterpret_cast<intptr_t>(&collect));
    ASSERT_EQ(twain.OpenDSM(parent_), 1);
    ASSERT_EQ(twain.AcquireImage(0, parent_, owner_, 0, 2, 0, 0, 0.5f, 0.5f, 1, 50, 9), 1) << twain.GetLastErr();
    EXPECT_EQ(kinds(), std::vector<int16_t>(10, kAcquireImage));
    // The feeder refills for the next run; a limit below its depth stops there.
    delivered().clear();
    ASSERT_EQ(twain.AcquireImage(3, parent_, owner_, 0, 2, 0, 0, 0.5f, 0.5f, 1, 50, 9), 1);
    EXPECT_EQ(delivered().size(), 3u);
    EXPECT_EQ(twain.CloseDSM(), 1);
}

TEST_F(SaneTest, APhysicalSizeComesFromTheScanAreasLimits) {
    CZPLITwainCtrl twain;
    twain.SetCallback(0, kCallbackFunction, reinterpret_cast<intptr_t>(&collect));
    ASSERT_EQ(twain.OpenDSM(parent_), 1);
    // Right and bottom 0: the whole 200 mm square, at 10 dpi.
    ASSERT_EQ(twain.AcquireImage(1, parent_, owner_, 0, 2, 0, 0, 0, 0, 0, 10, 9), 1);
    ASSERT_EQ(delivered().size(), 1u);
    DibView dib{delivered()[0].dib};
    EXPECT_NEAR(dib.width(), 79, 1);  // 200 / 25.4 × 10
    EXPECT_NEAR(dib.height(), 79, 1);
}

TEST_F(SaneTest, AJamEndsTheAcquisitionWithAnErrorNotification) {
    setenv("SANE_CONFIG_DIR", ORVO_SANE_CONFIG_DIR "-jammed", 1);
    CZPLITwainCtrl twain;
    twain.SetCallback(0, kCallbackFunction, reinterpret_cast<intptr_t>(&collect));
    ASSERT_EQ(twain.OpenDSM(parent_), 1);
    EXPECT_EQ(twain.AcquireImage(0, parent_, owner_, 0, 2, 0, 0, 0.5f, 0.5f, 0, 50, 12), 0);
    EXPECT_EQ(twain.GetLastErr(), 1111);
    EXPECT_EQ(kinds(), std::vector<int16_t>{kAcquireError});
    EXPECT_EQ(twain.GetConditionCode(), TWCC_PAPERJAM);
    EXPECT_EQ(twain.CloseDSM(), 1);
    setenv("SANE_CONFIG_DIR", ORVO_SANE_CONFIG_DIR, 1);
}

}  // namespace
}  // namespace orvo::scan::testing
