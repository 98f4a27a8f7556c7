// ORVOSCAN against the scripted source: the triplets of each form of
// acquisition in their order, the results, error codes and notification
// kinds of the edge cases, the DIBs delivered, and the single steps
// (snapping, conversions, the paper table, the source list).
#include <functional>

#include "platform/gdi/gdi.h"

#include "tests/scan/scan_fixture.h"

namespace orvo::scan::testing {
namespace {

// --- trace lines -------------------------------------------------------------

std::string line(const char *group, const char *argument, const char *message, const char *rc = "TWRC_SUCCESS") {
    // Builds an expected trace entry in the form "group/argument/message -> return code", which is
    // how `trace_` records each triplet; the return code defaults to success.
    return std::string(group) + "/" + argument + "/" + message + " -> " + rc;
}
std::string control(const char *argument, const char *message, const char *rc = "TWRC_SUCCESS") {
    return line("DG_CONTROL", argument, message, rc);
}
std::string image(const char *argument, const char *message, const char *rc = "TWRC_SUCCESS") {
    return line("DG_IMAGE", argument, message, rc);
}
// Capability triplets name the capability after the message and are always expected to succeed.
std::string capability(const char *message, const char *cap) {
    return "DG_CONTROL/DAT_CAPABILITY/" + std::string(message) + " " + cap + " -> TWRC_SUCCESS";
}
std::string event(const char *twMessage) {
    // An event passed to the source comes back as TWRC_DSEVENT, followed by the message the source
    // raised.
    return "DG_CONTROL/DAT_EVENT/MSG_PROCESSEVENT -> TWRC_DSEVENT " + std::string(twMessage);
}

using Trace = std::vector<std::string>;
// `a` is taken by value, so chaining `+` copies and appends in order without touching the named
// constants.
Trace operator+(Trace a, const Trace &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Opening the source opens the acquisition; ending disables the source's interface and then closes
// the source, in that order.
const Trace kOpen = {control("DAT_IDENTITY", "MSG_OPENDS")};
const Trace kEnd = {control("DAT_USERINTERFACE", "MSG_DISABLEDS"), control("DAT_IDENTITY", "MSG_CLOSEDS")};

// The set-up of the form without dialog: transfer count, units, pixel type,
// the source's layout set again, resolution, feeder, indicators, enable.
Trace setUpWithoutDialog(bool feeder) {
    // Without a dialog the control sets count, units, pixel type and bit depth, reads the source's
    // layout, reads the current units and sets the layout again, then reads each resolution before
    // setting it, and reads the feeder state before setting it.
    Trace trace = {capability("MSG_SET", "CAP_XFERCOUNT"),
                   capability("MSG_SET", "ICAP_UNITS"),
                   capability("MSG_SET", "ICAP_PIXELTYPE"),
                   capability("MSG_SET", "ICAP_BITDEPTH"),
                   image("DAT_IMAGELAYOUT", "MSG_GET"),
                   capability("MSG_GETCURRENT", "ICAP_UNITS"),
                   image("DAT_IMAGELAYOUT", "MSG_SET"),
                   capability("MSG_GET", "ICAP_XRESOLUTION"),
                   capability("MSG_SET", "ICAP_XRESOLUTION"),
                   capability("MSG_GET", "ICAP_YRESOLUTION"),
                   capability("MSG_SET", "ICAP_YRESOLUTION"),
                   capability("MSG_GET", "CAP_FEEDERENABLED"),
                   capability("MSG_SET", "CAP_FEEDERENABLED")};
    // Only with the feeder asked for are paper loaded and automatic feeding checked, between the
    // feeder and the indicators.
    if (feeder) trace = trace + Trace{capability("MSG_GET", "CAP_FEEDERLOADED"), capability("MSG_SET", "CAP_AUTOFEED")};
    // The interface is enabled only after indicators are set and UI controllability has been
    // asked.
    return trace + Trace{capability("MSG_SET", "CAP_INDICATORS"), capability("MSG_GET", "CAP_UICONTROLLABLE"),
                         control("DAT_USERINTERFACE", "MSG_ENABLEDS")};
}

// The dialog form sets just the transfer count, asks UI controllability and enables; units, layout
// and resolution are left to the dialog.
const Trace kSetUpWithDialog = {capability("MSG_SET", "CAP_XFERCOUNT"), capability("MSG_GET", "CAP_UICONTROLLABLE"),
                                control("DAT_USERINTERFACE", "MSG_ENABLEDS")};

// One RGB image of 75 rows in strips of 25 rows.
Trace imageStrips(const char *last = "TWRC_XFERDONE", int strips = 3) {
    // With strip=7500 and a 100-pixel RGB row of 300 bytes a strip holds 25 rows, so 75 rows need
    // 3 memory transfers: the first strips - 1 succeed and the last returns `last`.
    Trace trace = {image("DAT_IMAGEINFO", "MSG_GET"), control("DAT_SETUPMEMXFER", "MSG_GET")};
    for (int i = 1; i < strips; ++i) trace.push_back(image("DAT_IMAGEMEMXFER", "MSG_GET"));
    trace.push_back(image("DAT_IMAGEMEMXFER", "MSG_GET", last));
    return trace;
}
// Ending each finished transfer is a separate triplet, appended after every image.
const Trace kEndTransfer = {control("DAT_PENDINGXFERS", "MSG_ENDXFER")};
// A page that cannot start: no image information, so its pixel type reads
// as bilevel; the first strip fails, the status tells why.
Trace pageThatCannotStart() {
    // A page that cannot start still asks for the memory transfer setup; the pixel flavor is read
    // because the pixel type then counts as bilevel, and after the failed strip the status is read
    // before the pending transfers are reset.
    return {image("DAT_IMAGEINFO", "MSG_GET", "TWRC_FAILURE"), control("DAT_SETUPMEMXFER", "MSG_GET"),
            capability("MSG_GET", "ICAP_PIXELFLAVOR"), image("DAT_IMAGEMEMXFER", "MSG_GET", "TWRC_FAILURE"),
            control("DAT_STATUS", "MSG_GET"), control("DAT_PENDINGXFERS", "MSG_RESET")};
}
// `count` complete images of three strips each, each followed by its end-of-transfer.
Trace images(int count) {
    Trace trace;
    for (int i = 0; i < count; ++i) trace = trace + imageStrips() + kEndTransfer;
    return trace;
}

// --- acquisitions as a table -------------------------------------------------

using Acquire = std::function<int(CZPLITwainCtrl &, win::HWND parent, win::HWND owner)>;

// The long form with unit 2, a -1 area that keeps the source's layout, 100 dpi and data type 12;
// only the page count and the feeder flag vary.
int withoutDialog(CZPLITwainCtrl &twain, win::HWND parent, win::HWND owner, int count, int feeder) {
    return twain.AcquireImage(count, parent, owner, 1, 2, -1.0f, -1.0f, -1.0f, -1.0f, feeder, 100, 12);
}

// One acquisition: the script of sources, how to acquire, dialog clicks to play, the expected
// return value, last error, notification kinds in order and trace; an empty trace is not compared.
struct AcquisitionCase {
    const char *name;
    const char *sources;
    Acquire acquire;
    std::deque<Click> clicks;
    int result;
    short error;
    std::vector<int16_t> kinds;
    Trace trace;
    int condition = -1;  // the condition code left by the acquisition; -1: not checked
};

class Acquisition : public ScanTest, public ::testing::WithParamInterface<AcquisitionCase> {};

// The trace is cleared after the manager opens, so only the acquisition's triplets are compared;
// after it the manager must close with a single triplet, which shows the acquisition already
// closed the source.
TEST_P(Acquisition, SendsThePartsTripletsAndEndsAsTheyDecide) {
    const AcquisitionCase &c = GetParam();
    useSources(c.sources);
    playClicks(c.clicks);
    {
        CZPLITwainCtrl twain;
        // Notifications go to `collect` as a plain function; the 7 is handed back with each of
        // them.
        twain.SetCallback(7, kCallbackFunction, reinterpret_cast<intptr_t>(&collect));
        ASSERT_EQ(twain.OpenDSM(parent_), 1);
        trace_.clear();
        EXPECT_EQ(c.acquire(twain, parent_, owner_), c.result);
        EXPECT_EQ(twain.GetLastErr(), c.error);
        EXPECT_EQ(kinds(), c.kinds);
        if (!c.trace.empty()) EXPECT_EQ(trace_, c.trace);
        if (c.condition >= 0) EXPECT_EQ(twain.GetConditionCode(), c.condition);
        // The source is closed again: the manager closes.
        trace_.clear();
        EXPECT_EQ(twain.CloseDSM(), 1);
        EXPECT_EQ(trace_, Trace{control("DAT_PARENT", "MSG_CLOSEDSM")});
    }
    // Whatever happened, no dialog is left and both parent and owner are enabled again.
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_TRUE(win::IsWindowEnabled(parent_));
    EXPECT_TRUE(win::IsWindowEnabled(owner_));
    // Image notifications carry a colour code; notifications of any other kind carry -1.
    for (const Delivered &each : delivered()) {
        if (each.kind == kAcquireImage) EXPECT_NE(each.colorCode, -1);
        else EXPECT_EQ(each.colorCode, -1);
    }
}

// Strips of 7500 bytes, i.e. 25 rows of 100 RGB pixels.
constexpr const char *kFlatbed = "scripted:strip=7500";

// Results read: 1 success; error 1111 for a feeder limit not met or a failing page, 1110 for a
// cancel, 8001 for a source that cannot open, 1002 for an unknown paper code. With a feeder, a
// page limit of 0 takes every page, and a met limit stops without a closing request; a page that
// ends short, jams or fails leaves the pages before it delivered.
INSTANTIATE_TEST_SUITE_P(
    Scan, Acquisition,
    ::testing::Values(
        // Count 0 without a feeder: one image, no dialog.
        AcquisitionCase{"WithoutDialogFlatbed", kFlatbed,
                        [](auto &t, auto p, auto o) { return withoutDialog(t, p, o, 0, 0); },
                        {}, 1, 0, {1},
                        kOpen + setUpWithoutDialog(false) + images(1) + kEnd},
        AcquisitionCase{"WithoutDialogFeederGivesEveryPage", "scripted:strip=7500,pages=3",
                        [](auto &t, auto p, auto o) { return withoutDialog(t, p, o, 0, 1); },
                        {}, 1, 0, {1, 1, 1},
                        kOpen + setUpWithoutDialog(true) + images(3) + kEnd},
        AcquisitionCase{"WithoutDialogFeederLimitMet", "scripted:strip=7500,pages=5",
                        [](auto &t, auto p, auto o) { return withoutDialog(t, p, o, 2, 1); },
                        {}, 1, 0, {1, 1},
                        kOpen + setUpWithoutDialog(true) + images(2) + kEnd},
        AcquisitionCase{"WithoutDialogFeederLimitNotMet", "scripted:strip=7500,pages=2",
                        [](auto &t, auto p, auto o) { return withoutDialog(t, p, o, 3, 1); },
                        {}, 0, 1111, {1, 1},
                        kOpen + setUpWithoutDialog(true) + images(2) + kEnd},
        AcquisitionCase{"DialogFlatbed", kFlatbed,
                        [](auto &t, auto p, auto o) { return t.AcquireImage(p, o, 1, 0, 0); },
                        {Click::scan, Click::cancel}, 1, 0, {1},
                        kOpen + kSetUpWithDialog + Trace{event("MSG_XFERREADY")} + images(1) +
                            Trace{event("MSG_CLOSEDSREQ")} + kEnd},
        AcquisitionCase{"DialogFeederLimitMetStops", "scripted:strip=7500,pages=5",
                        [](auto &t, auto p, auto o) { return t.AcquireImage(p, o, 1, 2, 1); },
                        {Click::scan}, 1, 0, {1, 1},
                        kOpen + kSetUpWithDialog + Trace{event("MSG_XFERREADY")} + images(2) + kEnd},
        AcquisitionCase{"DialogFeederLimitNotMet", "scripted:strip=7500,pages=2",
                        [](auto &t, auto p, auto o) { return t.AcquireImage(p, o, 1, 3, 1); },
                        {Click::scan, Click::cancel}, 0, 1111, {1, 1},
                        kOpen + kSetUpWithDialog + Trace{event("MSG_XFERREADY")} + images(2) +
                            Trace{event("MSG_CLOSEDSREQ")} + kEnd},
        AcquisitionCase{"DialogCancelled", kFlatbed,
                        [](auto &t, auto p, auto o) { return t.AcquireImage(p, o, 1, 0, 0); },
                        {Click::cancel}, 0, 1110, {},
                        kOpen + kSetUpWithDialog + Trace{event("MSG_CLOSEDSREQ")} + kEnd},
        // A source whose dialog cannot be suppressed runs the event loop.
        AcquisitionCase{"InsistentDialog", "scripted:strip=7500,ui=insist",
                        [](auto &t, auto p, auto o) { return withoutDialog(t, p, o, 1, 0); },
                        {Click::scan}, 1, 0, {1},
                        kOpen + setUpWithoutDialog(false) + Trace{event("MSG_XFERREADY")} + images(1) + kEnd},
        // Pages delivered before a failure stay delivered.
        AcquisitionCase{"FailureMidTransfer", "scripted:strip=7500,pages=3,fail=2.2",
                        [](auto &t, auto p, auto o) { return withoutDialog(t, p, o, 0, 1); },
                        {}, 0, 1111, {1, 2},
                        kOpen + setUpWithoutDialog(true) + images(1) +
                            Trace{image("DAT_IMAGEINFO", "MSG_GET"), control("DAT_SETUPMEMXFER", "MSG_GET"),
                                  image("DAT_IMAGEMEMXFER", "MSG_GET"),
                                  image("DAT_IMAGEMEMXFER", "MSG_GET", "TWRC_FAILURE"),
                                  control("DAT_STATUS", "MSG_GET"), control("DAT_PENDINGXFERS", "MSG_RESET")} +
                            kEnd},
        AcquisitionCase{"CancelMidTransfer", "scripted:strip=7500,cancel=1.2",
                        [](auto &t, auto p, auto o) { return withoutDialog(t, p, o, 0, 0); },
                        {}, 0, 1110, {3},
                        kOpen + setUpWithoutDialog(false) + imageStrips("TWRC_CANCEL", 2) + kEndTransfer + kEnd},
        // A page that cannot start fails at its first strip, with the
        // source's cause; the pages before it stay delivered.
        AcquisitionCase{"FeederJam", "scripted:strip=7500,pages=3,jam=2",
                        [](auto &t, auto p, auto o) { return withoutDialog(t, p, o, 0, 1); },
                        {}, 0, 1111, {1, 2},
                        kOpen + setUpWithoutDialog(true) + images(1) + pageThatCannotStart() + kEnd, TWCC_PAPERJAM},
        AcquisitionCase{"FeederDoubleFeed", "scripted:strip=7500,pages=3,double=1",
                        [](auto &t, auto p, auto o) { return withoutDialog(t, p, o, 0, 1); },
                        {}, 0, 1111, {2}, {}, TWCC_PAPERDOUBLEFEED},
        AcquisitionCase{"CoverOpen", "scripted:strip=7500,pages=3,cover=3",
                        [](auto &t, auto p, auto o) { return withoutDialog(t, p, o, 0, 1); },
                        {}, 0, 1111, {1, 1, 2}, {}, TWCC_INTERLOCK},
        // A page that ends before its last row is no image.
        AcquisitionCase{"PageEndsShort", "scripted:strip=7500,pages=2,short=2",
                        [](auto &t, auto p, auto o) { return withoutDialog(t, p, o, 0, 1); },
                        {}, 0, 1111, {1, 2},
                        kOpen + setUpWithoutDialog(true) + images(1) +
                            Trace{image("DAT_IMAGEINFO", "MSG_GET"), control("DAT_SETUPMEMXFER", "MSG_GET"),
                                  image("DAT_IMAGEMEMXFER", "MSG_GET"),
                                  image("DAT_IMAGEMEMXFER", "MSG_GET", "TWRC_XFERDONE"),
                                  control("DAT_STATUS", "MSG_GET"), control("DAT_PENDINGXFERS", "MSG_RESET")} +
                            kEnd},
        AcquisitionCase{"EmptyFeeder", "scripted:strip=7500,feeder=1",
                        [](auto &t, auto p, auto o) { return withoutDialog(t, p, o, 0, 1); },
                        {}, 0, 1111, {2}, {}, TWCC_NOMEDIA},
        AcquisitionCase{"SourceGoneBeforeOpening", "scripted:gone=1",
                        [](auto &t, auto p, auto o) { return withoutDialog(t, p, o, 0, 0); },
                        {}, 0, 8001, {},
                        Trace{control("DAT_IDENTITY", "MSG_OPENDS", "TWRC_FAILURE"), control("DAT_STATUS", "MSG_GET")}},
        AcquisitionCase{"UnknownPaperCode", kFlatbed,
                        [](auto &t, auto p, auto o) { return t.AcquireImage(0, p, o, 0, 2, 0, 100, 12); },
                        {}, 0, 1002, {}, {}}),
    [](const ::testing::TestParamInfo<AcquisitionCase> &info) { return std::string(info.param.name); });

// --- the area ---------------------------------------------------------------

struct AreaCase {
    // One area request and the pixel size it must produce.
    const char *name;
    // The unit code: 1 points, 2 inches, 3 centimetres, as the cases below use them.
    int unit;
    float left, top, right, bottom;
    int32_t width, height;
};

class Area : public ScanTest, public ::testing::WithParamInterface<AreaCase> {};

// The scripted source is 1 × 0.75 inches at 100 dpi, so the image size in pixels is the area in
// inches times 100, clipped to that bed.
TEST_P(Area, GivesTheImageSize) {
    const AreaCase &c = GetParam();
    // 1 × 0.75 inches at 100 dpi, laid out at (0.2, 0.1)-(0.6, 0.5).
    useSources("scripted:area=0.2/0.1/0.6/0.5");
    CZPLITwainCtrl twain;
    twain.SetCallback(0, kCallbackFunction, reinterpret_cast<intptr_t>(&collect));
    ASSERT_EQ(twain.OpenDSM(parent_), 1);
    ASSERT_EQ(twain.AcquireImage(0, parent_, owner_, 0, c.unit, c.left, c.top, c.right, c.bottom, 0, 100, 12), 1);
    ASSERT_EQ(delivered().size(), 1u);
    DibView dib{delivered()[0].dib};
    EXPECT_EQ(dib.width(), c.width);
    EXPECT_EQ(dib.height(), c.height);
}

// Worked: the source's layout 0.2..0.6 by 0.1..0.5 gives 40 × 40; zeros give 100 × 75; 500 is cut
// to 1.0 and 0.75, leaving 0.5 × 0.5 = 50 × 50; 36 × 18 points are 0.5 × 0.25 inches = 50 × 25;
// 1.27 cm is 0.5 in = 50, and 2.54 cm is 1 in, cut to 0.75 = 75.
INSTANTIATE_TEST_SUITE_P(
    Scan, Area,
    ::testing::Values(AreaCase{"FourMinusOneKeepsTheSourcesLayout", 2, -1, -1, -1, -1, 40, 40},
                      AreaCase{"ZeroRightAndBottomMeanThePhysicalSize", 2, 0, 0, 0, 0, 100, 75},
                      AreaCase{"LargerValuesAreCut", 2, 0.5f, 0.25f, 500, 500, 50, 50},
                      AreaCase{"Inches", 2, 0.1f, 0.2f, 0.5f, 0.6f, 40, 40},
                      AreaCase{"Points", 1, 0, 0, 36, 18, 50, 25},
                      AreaCase{"Centimetres", 3, 0, 0, 1.27f, 2.54f, 50, 75}),
    [](const ::testing::TestParamInfo<AreaCase> &info) { return std::string(info.param.name); });

// Paper codes pick sizes in points; the bed here is 8.5 × 11 inches at 50 dpi, so a paper taller
// than 11 inches is cut.
TEST_F(ScanTest, PaperSizesAreCutToThePhysicalSize) {
    useSources("scripted:size=8.5x11,res=50");
    CZPLITwainCtrl twain;
    twain.SetCallback(0, kCallbackFunction, reinterpret_cast<intptr_t>(&collect));
    ASSERT_EQ(twain.OpenDSM(parent_), 1);
    ASSERT_EQ(twain.AcquireImage(0, parent_, owner_, 0, 4, 0, 50, 9), 1)  // A4 portrait, 595 × 842 points
        << twain.GetLastErr() << "\n" << ::testing::PrintToString(trace_);
    // Letter is 8.5 inches wide: 8.5 × 50 = 425, and 11 inches tall: 550.
    ASSERT_EQ(twain.AcquireImage(0, parent_, owner_, 0, 13, 0, 50, 9), 1);  // Letter
    ASSERT_EQ(delivered().size(), 2u);
    EXPECT_EQ(DibView{delivered()[0].dib}.width(), 413);   // 595 / 72 × 50
    EXPECT_EQ(DibView{delivered()[0].dib}.height(), 550);  // 842 / 72 inches, cut to 11
    EXPECT_EQ(DibView{delivered()[1].dib}.width(), 425);
    EXPECT_EQ(DibView{delivered()[1].dib}.height(), 550);
}

// --- the images --------------------------------------------------------------

TEST_F(ScanTest, RgbImagesAreBottomUpWithRedAndBlueSwapped) {
    // 1000 / 300 bytes per row leaves 3 whole rows per strip.
    useSources("scripted:strip=1000");  // strips of 3 rows
    CZPLITwainCtrl twain;
    twain.SetCallback(0, kCallbackFunction, reinterpret_cast<intptr_t>(&collect));
    ASSERT_EQ(twain.OpenDSM(parent_), 1);
    ASSERT_EQ(twain.AcquireImage(0, parent_, owner_, 0, 2, -1, -1, -1, -1, 0, 100, 12), 1);
    ASSERT_EQ(delivered().size(), 1u);
    // The colour code delivered is the data type asked for, 12 here.
    EXPECT_EQ(delivered()[0].colorCode, 12);
    DibView dib{delivered()[0].dib};
    ASSERT_EQ(dib.width(), 100);
    ASSERT_EQ(dib.height(), 75);
    EXPECT_EQ(dib.bitCount(), 24);
    // A 24-bit DIB carries no palette, so the colours-used field is 0 and rows start right after
    // the header.
    EXPECT_EQ(dib.colorsUsed(), 0u);
    // 300-byte rows are already a multiple of 4, so the image size is exactly 300 × 75.
    EXPECT_EQ(dib.imageSize(), dib.stride() * 75);
    for (int y = 0; y < 75; ++y) {
        for (int x = 0; x < 100; ++x) {
            const uint8_t *pixel = dib.row(y) + 3 * x;
            // Stored bytes are blue, green, red, so the source's first channel (x*4 + page) lands
            // in byte 2.
            ASSERT_EQ(pixel[2], static_cast<uint8_t>(x * 4 + 1)) << x << "," << y;  // page 1
            ASSERT_EQ(pixel[1], static_cast<uint8_t>(y * 4));
            ASSERT_EQ(pixel[0], static_cast<uint8_t>((x + y) * 2));
        }
    }
}

// A sink that takes the pages it is told to and keeps their rows.
class RowCollector final : public StripSink {
public:
    explicit RowCollector(bool take) : take_(take) {}
    bool beginPage(const TW_IMAGEINFO &info, const uint8_t *, uint32_t colors) override {
        ++pagesOffered;
        rowLength = (static_cast<size_t>(info.ImageWidth) * info.BitsPerPixel + 7) / 8;
        this->colors = colors;
        return take_;
    }
    void takeRows(const uint8_t *rows, uint32_t count, uint32_t bytesPerRow) override {
        for (uint32_t r = 0; r < count; ++r) {
            // Rows arrive `bytesPerRow` apart, but only the first `rowLength` bytes are kept, so
            // any padding a strip carries is dropped.
            const uint8_t *row = rows + static_cast<size_t>(r) * bytesPerRow;
            taken.emplace_back(row, row + rowLength);
        }
    }
    int pagesOffered = 0;
    size_t rowLength = 0;
    uint32_t colors = 0;
    std::vector<std::vector<uint8_t>> taken;

private:
    bool take_;
};

// With the sink taking both pages, its rows are 75 per page top-down in the source's RGB order,
// page 2 starting at row 75; the notification's DIB still gives width and height but an image size
// of 0.
TEST_F(ScanTest, ASinkTakesThePagesRowsTopDownAndTheNotificationHasNoPixels) {
    useSources("scripted:strip=1000,pages=2");  // strips of 3 rows
    CZPLITwainCtrl twain;
    RowCollector sink(true);
    twain.SetCallback(0, kCallbackFunction, reinterpret_cast<intptr_t>(&collect));
    twain.SetStripSink(&sink);
    ASSERT_EQ(twain.OpenDSM(parent_), 1);
    // The feeder flag is 1 so both scripted pages are acquired.
    ASSERT_EQ(twain.AcquireImage(0, parent_, owner_, 0, 2, -1, -1, -1, -1, 1, 100, 12), 1);
    ASSERT_EQ(delivered().size(), 2u);
    EXPECT_EQ(sink.pagesOffered, 2);
    ASSERT_EQ(sink.taken.size(), 150u);
    for (int y = 0; y < 75; ++y) {
        for (int x = 0; x < 100; ++x) {
            const uint8_t *pixel = sink.taken[static_cast<size_t>(75 + y)].data() + 3 * x;  // page 2, RGB order
            ASSERT_EQ(pixel[0], static_cast<uint8_t>(x * 4 + 2)) << x << "," << y;
            ASSERT_EQ(pixel[1], static_cast<uint8_t>(y * 4));
            ASSERT_EQ(pixel[2], static_cast<uint8_t>((x + y) * 2));
        }
    }
    for (const Delivered &page : delivered()) {
        EXPECT_EQ(page.kind, kAcquireImage);
        EXPECT_EQ(page.colorCode, 12);
        DibView dib{page.dib};
        EXPECT_EQ(dib.width(), 100);
        EXPECT_EQ(dib.height(), 75);
        EXPECT_EQ(dib.imageSize(), 0u);
    }
}

// Declined pages come as full DIBs; data type 9 offers 256 colours, and colour 255's blue is 255.
TEST_F(ScanTest, APageTheSinkDeclinesComesAsAWholeDib) {
    useSources("scripted:strip=1000");
    CZPLITwainCtrl twain;
    RowCollector sink(false);
    twain.SetCallback(0, kCallbackFunction, reinterpret_cast<intptr_t>(&collect));
    twain.SetStripSink(&sink);
    ASSERT_EQ(twain.OpenDSM(parent_), 1);
    ASSERT_EQ(twain.AcquireImage(0, parent_, owner_, 0, 2, -1, -1, -1, -1, 0, 100, 9), 1);
    EXPECT_EQ(sink.pagesOffered, 1);
    EXPECT_EQ(sink.colors, 256u);
    EXPECT_TRUE(sink.taken.empty());
    ASSERT_EQ(delivered().size(), 1u);
    DibView dib{delivered()[0].dib};
    ASSERT_EQ(dib.imageSize(), dib.stride() * 75);
    EXPECT_EQ(dib.color(255)[0], 255);
    for (int y = 0; y < 75; ++y)
        for (int x = 0; x < 100; ++x) ASSERT_EQ(dib.row(y)[x], static_cast<uint8_t>(x * 3 + y * 5 + 17));
}

// fail=2.3 fails the third strip of page 2, so the sink holds page 1's 75 rows and the 2 × 3 rows
// of page 2 that arrived, and the notifications end with an error.
TEST_F(ScanTest, AStreamedPageThatFailsEndsWithAnErrorNotification) {
    useSources("scripted:strip=1000,pages=2,fail=2.3");
    CZPLITwainCtrl twain;
    RowCollector sink(true);
    twain.SetCallback(0, kCallbackFunction, reinterpret_cast<intptr_t>(&collect));
    twain.SetStripSink(&sink);
    ASSERT_EQ(twain.OpenDSM(parent_), 1);
    EXPECT_EQ(twain.AcquireImage(0, parent_, owner_, 0, 2, -1, -1, -1, -1, 1, 100, 12), 0);
    EXPECT_EQ(twain.GetLastErr(), 1111);
    EXPECT_EQ(twain.GetConditionCode(), TWCC_OPERATIONERROR);
    EXPECT_EQ(kinds(), (std::vector<int16_t>{kAcquireImage, kAcquireError}));
    EXPECT_EQ(sink.taken.size(), 75u + 6u);  // the first page, and two strips of the second
}

// One pixel type: the data type asked for and the colour code, bit count, colours used and first
// and last blue values expected.
struct ColorCase {
    const char *name;
    const char *sources;
    int dataType;
    int16_t colorCode;
    uint16_t bitCount;
    uint32_t colors;
    uint8_t firstEntry, lastEntry;  // blue of the first and last colour
};

class Colors : public ScanTest, public ::testing::WithParamInterface<ColorCase> {};

// Only the blue byte of the first and last palette entries is compared.
TEST_P(Colors, GiveTheColourTableAndCode) {
    const ColorCase &c = GetParam();
    useSources(c.sources);
    CZPLITwainCtrl twain;
    twain.SetCallback(0, kCallbackFunction, reinterpret_cast<intptr_t>(&collect));
    ASSERT_EQ(twain.OpenDSM(parent_), 1);
    ASSERT_EQ(twain.AcquireImage(0, parent_, owner_, 0, 2, -1, -1, -1, -1, 0, 100, c.dataType), 1);
    ASSERT_EQ(delivered().size(), 1u);
    const Delivered &got = delivered()[0];
    EXPECT_EQ(got.colorCode, c.colorCode);
    DibView dib{got.dib};
    EXPECT_EQ(dib.bitCount(), c.bitCount);
    EXPECT_EQ(dib.colorsUsed(), c.colors);
    EXPECT_EQ(dib.color(0)[0], c.firstEntry);
    EXPECT_EQ(dib.color(c.colors - 1)[0], c.lastEntry);
}

// Bilevel is black-first; with the vanilla flavor 0 means white, so the table starts at 0xFF.
// Palette256 expects 255 × 37 truncated to 8 bits; a source that cannot give its palette yields a
// grey ramp.
INSTANTIATE_TEST_SUITE_P(
    Scan, Colors,
    ::testing::Values(
        ColorCase{"Bilevel", "scripted:", 1, 1, 1, 2, 0x00, 0xFF},
        ColorCase{"BilevelVanilla", "scripted:flavor=vanilla", 1, 1, 1, 2, 0xFF, 0x00},
        ColorCase{"Gray", "scripted:", 9, 9, 8, 256, 0x00, 0xFF},
        // The palette's blue (i * 37) goes first; 15 * 37 = 555 ≡ 43.
        ColorCase{"Palette16", "scripted:types=palette,colors=16", 4, 4, 4, 16, 0, 43},
        ColorCase{"Palette256", "scripted:types=palette", 8, 8, 8, 256, 0, static_cast<uint8_t>(255 * 37)},
        ColorCase{"PaletteTheSourceCannotGive", "scripted:types=palette,nopalette=1", 8, 8, 8, 256, 0x00, 0xFF}),
    [](const ::testing::TestParamInfo<ColorCase> &info) { return std::string(info.param.name); });

// Two 4-bit pixels share a byte, the even x in the high nibble: pixel 99 of row 74 is the low
// nibble of byte 49 and holds (99 + 74 + 1) % 16 = 14.
TEST_F(ScanTest, SixteenColourPixelsArePackedInNibbles) {
    useSources("scripted:types=palette,colors=16");
    CZPLITwainCtrl twain;
    twain.SetCallback(0, kCallbackFunction, reinterpret_cast<intptr_t>(&collect));
    ASSERT_EQ(twain.OpenDSM(parent_), 1);
    ASSERT_EQ(twain.AcquireImage(0, parent_, owner_, 0, 2, -1, -1, -1, -1, 0, 100, 4), 1);
    ASSERT_EQ(delivered().size(), 1u);
    DibView dib{delivered()[0].dib};
    for (int y : {0, 1, 74})
        for (int x : {0, 1, 2, 99}) {
            const uint8_t byte = dib.row(y)[x / 2];
            EXPECT_EQ(x % 2 == 0 ? byte >> 4 : byte & 0x0F, (x + y + 1) % 16) << x << "," << y;
        }
}

// The native transfer is driven step by step: the source is opened and enabled by hand, and
// GetImage takes native transfers, ending each, until none are pending.
TEST_F(ScanTest, TheNativeTransferGivesEachPageAsAPackedDib) {
    useSources("scripted:pages=2");
    TestTwain twain;
    twain.SetCallback(0, kCallbackFunction, reinterpret_cast<intptr_t>(&collect));
    ASSERT_EQ(twain.OpenDSM(parent_), 1);
    ASSERT_EQ(twain.OpenDS(""), 1);
    twain.setSourceParent(parent_);
    int showUI = 0;
    // showUI is passed by reference and 0 asks for no interface.
    ASSERT_EQ(twain.EnableDS(showUI), 1);
    trace_.clear();
    EXPECT_EQ(twain.GetImage(), 1);
    EXPECT_EQ(trace_, (Trace{image("DAT_IMAGENATIVEXFER", "MSG_GET", "TWRC_XFERDONE"), kEndTransfer[0],
                             image("DAT_IMAGENATIVEXFER", "MSG_GET", "TWRC_XFERDONE"), kEndTransfer[0]}));
    // The source is disabled and closed by hand before the delivered pages are checked.
    twain.DisableDS();
    twain.CloseDS();
    ASSERT_EQ(kinds(), (std::vector<int16_t>{1, 1}));
    for (int page = 1; page <= 2; ++page) {
        const Delivered &got = delivered()[static_cast<size_t>(page - 1)];
        EXPECT_EQ(got.colorCode, 0);  // the native transfer sets no colour code
        DibView dib{got.dib};
        ASSERT_EQ(dib.width(), 100);
        ASSERT_EQ(dib.height(), 75);
        ASSERT_EQ(dib.bitCount(), 24);
        for (int y : {0, 1, 74})
            for (int x : {0, 1, 99}) {
                const uint8_t *pixel = dib.row(y) + 3 * x;
                EXPECT_EQ(pixel[2], static_cast<uint8_t>(x * 4 + page));
                EXPECT_EQ(pixel[1], static_cast<uint8_t>(y * 4));
                EXPECT_EQ(pixel[0], static_cast<uint8_t>((x + y) * 2));
            }
    }
}

// --- notification --------------------------------------------------------------

std::vector<Delivered> gByMessage;
// Handles are kept so the test can check after the acquisition that each was freed.
std::vector<HGLOBAL> gHandles;
unsigned int gNotifyMessage = 0;

// Window procedure that records each acquisition notification; the other messages go to the
// default procedure.
win::LRESULT receiver(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    if (message == gNotifyMessage) {
        auto *record = reinterpret_cast<AcquireNotify *>(lParam);
        // wParam carries the data value 42 given to SetCallback.
        EXPECT_EQ(wParam, 42u);
        gHandles.push_back(record->hImage);
        gByMessage.push_back(Delivered{record->kind, record->colorCode, {}});
        // More than the 1064 bytes of header and 256-entry palette shows the DIB carries pixels
        // while the message is handled.
        EXPECT_GT(GlobalSize(record->hImage), 1064u);
        return 0;
    }
    return win::DefWindowProc(window, message, wParam, lParam);
}

// With a window as callback, each image comes in the registered message and its handle is freed
// after the message returns.
TEST_F(ScanTest, TheRegisteredMessageCarriesTheImageWhichIsFreedAfterwards) {
    gNotifyMessage = win::RegisterWindowMessage("WM_ZPLI_ACQNOTIFY");
    win::RegisterClass("ScanTestReceiver", receiver);
    win::HWND window = win::CreateWindowEx(0, "ScanTestReceiver", nullptr, 0, 0, 0, 1, 1, nullptr, 0, nullptr);
    gByMessage.clear();
    gHandles.clear();
    useSources("scripted:pages=2");
    CZPLITwainCtrl twain;
    twain.SetCallback(42, kCallbackWindow, reinterpret_cast<intptr_t>(window));
    ASSERT_EQ(twain.OpenDSM(parent_), 1);
    ASSERT_EQ(twain.AcquireImage(0, parent_, owner_, 0, 2, -1, -1, -1, -1, 1, 100, 9), 1);
    ASSERT_EQ(gByMessage.size(), 2u);
    EXPECT_EQ(gByMessage[0].kind, kAcquireImage);
    EXPECT_EQ(gByMessage[0].colorCode, 9);
    // A size of 0 shows each handle was freed.
    for (HGLOBAL handle : gHandles) EXPECT_EQ(GlobalSize(handle), 0u);  // freed
    win::DestroyWindow(window);
}

// The second call replaces the window with the function, and an unknown kind 5 leaves the function
// in place, so the image goes to `collect` and no message arrives.
TEST_F(ScanTest, SetCallbackKeepsOneOfFunctionAndWindow) {
    useSources("scripted:");
    gByMessage.clear();
    gNotifyMessage = win::RegisterWindowMessage("WM_ZPLI_ACQNOTIFY");
    win::RegisterClass("ScanTestReceiver", receiver);
    win::HWND window = win::CreateWindowEx(0, "ScanTestReceiver", nullptr, 0, 0, 0, 1, 1, nullptr, 0, nullptr);
    CZPLITwainCtrl twain;
    EXPECT_EQ(twain.SetCallback(42, kCallbackWindow, reinterpret_cast<intptr_t>(window)), 1);
    EXPECT_EQ(twain.SetCallback(42, kCallbackFunction, reinterpret_cast<intptr_t>(&collect)), 1);
    EXPECT_EQ(twain.SetCallback(42, 5, 0), 1);  // changes neither
    ASSERT_EQ(twain.OpenDSM(parent_), 1);
    ASSERT_EQ(twain.AcquireImage(0, parent_, owner_, 0, 2, -1, -1, -1, -1, 0, 100, 12), 1);
    EXPECT_EQ(delivered().size(), 1u);
    EXPECT_TRUE(gByMessage.empty());
    win::DestroyWindow(window);
}

// --- dialogs and the process-wide mark ----------------------------------------

TEST_F(ScanTest, TheDialogDisablesOwnerAndParentAndASecondDialogAcquisitionGives8010) {
    useSources(kFlatbed);
    CZPLITwainCtrl first, second;
    first.SetCallback(0, kCallbackFunction, reinterpret_cast<intptr_t>(&collect));
    ASSERT_EQ(first.OpenDSM(parent_), 1);
    // -5 marks that the second acquisition has not yet been tried, so the hook does it only once.
    int secondResult = -5;
    short secondError = 0;
    bool ownerDisabled = false, parentDisabled = false;
    win::SetIdleHook([&] {
        win::HWND shown = dialog();
        if (shown == nullptr) return;
        if (secondResult == -5) {
            ownerDisabled = !win::IsWindowEnabled(owner_);
            parentDisabled = !win::IsWindowEnabled(parent_);
            secondResult = second.AcquireImage(parent_, owner_, 1, 0, 0);
            secondError = second.GetLastErr();
            win::PostMessage(shown, win::WM_COMMAND, 1, 0);  // Scan
        } else {
            win::PostMessage(shown, win::WM_COMMAND, 2, 0);  // Cancel
        }
    });
    // A page count of 1 with the feeder gives one page and ends without a second dialog round.
    EXPECT_EQ(first.AcquireImage(parent_, owner_, 1, 1, 1), 1);
    EXPECT_EQ(secondResult, 0);
    EXPECT_EQ(secondError, 8010);
    EXPECT_TRUE(ownerDisabled);
    EXPECT_TRUE(parentDisabled);
    EXPECT_TRUE(win::IsWindowEnabled(owner_));
    EXPECT_EQ(delivered().size(), 1u);
    // The mark is cleared afterwards.
    playClicks({Click::cancel});
    // A second acquisition after that gives the cancel error 1110, not 8010, so the mark no longer
    // blocks it.
    EXPECT_EQ(first.AcquireImage(parent_, owner_, 1, 0, 0), 0);
    EXPECT_EQ(first.GetLastErr(), 1110);
}

// The dialog's title is the source's name, its children follow in window order, and Scan and
// Cancel come last.
TEST_F(ScanTest, TheDialogShowsTheMainOptionsAndButtons) {
    useSources("scripted:name=Dialog Source");
    CZPLITwainCtrl twain;
    ASSERT_EQ(twain.OpenDSM(parent_), 1);
    std::vector<std::string> texts;
    win::SetIdleHook([&] {
        win::HWND shown = dialog();
        if (shown == nullptr) return;
        texts.push_back(win::GetWindowText(shown));
        for (win::HWND child = win::GetWindow(shown, win::GW_CHILD); child != nullptr;
             child = win::GetWindow(child, win::GW_HWNDNEXT))
            texts.push_back(win::GetWindowText(child));
        // Painted by now: a framed button with dark text on its face, white lines.
        auto button = gdi::GetWindowSurface(win::GetDlgItem(shown, 1));
        auto line = gdi::GetWindowSurface(win::GetDlgItem(shown, 101));
        ASSERT_NE(button, nullptr);
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(button->pixel(0, 0), 0u);
        EXPECT_EQ(button->pixel(2, 2), 0xD4D0C8u);
        EXPECT_EQ(line->pixel(1, 1), 0xFFFFFFu);
        int dark = 0;
        for (int32_t y = 1; y + 1 < button->height; ++y)
            for (int32_t x = 1; x + 1 < button->width; ++x) dark += (button->pixel(x, y) & 0xFF) < 0x80;
        EXPECT_GT(dark, 10);  // "Scan"
        // The Cancel button, clicked.
        win::PostMessage(win::GetDlgItem(shown, 2), win::WM_LBUTTONUP, 0, 0);
    });
    // A Cancel click ends the acquisition with 0 and error 1110.
    EXPECT_EQ(twain.AcquireImage(parent_, owner_, 0, 0, 0), 0);
    EXPECT_EQ(twain.GetLastErr(), 1110);
    ASSERT_GE(texts.size(), 4u);
    EXPECT_EQ(texts[0], "Dialog Source");
    EXPECT_EQ(texts[2], "Mode: Color");
    EXPECT_EQ(texts[texts.size() - 2], "Scan");
    EXPECT_EQ(texts.back(), "Cancel");
}

// The first idle pass clicks the mode, resolution and source lines once each; the second reads all
// four lines and clicks Scan; later passes cancel.
TEST_F(ScanTest, ClickingTheDialogsOptionsChangesThem) {
    useSources("scripted:pages=3,res=75/150");
    CZPLITwainCtrl twain;
    twain.SetCallback(0, kCallbackFunction, reinterpret_cast<intptr_t>(&collect));
    ASSERT_EQ(twain.OpenDSM(parent_), 1);
    std::vector<std::string> shown;
    int idle = 0;
    win::SetIdleHook([&] {
        win::HWND box = dialog();
        if (box == nullptr) return;
        // `idle` counts the passes on which the dialog was shown.
        switch (idle++) {
        case 0:
            // Mode: Color -> Lineart; Resolution: 75 -> 150; Source: feeder -> flatbed.
            for (int32_t line : {101, 102, 104}) win::PostMessage(win::GetDlgItem(box, line), win::WM_LBUTTONUP, 0, 0);
            break;
        case 1:
            for (int32_t line = 101; line <= 104; ++line) shown.push_back(win::GetWindowText(win::GetDlgItem(box, line)));
            win::PostMessage(box, win::WM_COMMAND, 1, 0);  // Scan
            break;
        default:
            win::PostMessage(box, win::WM_COMMAND, 2, 0);  // Cancel
            break;
        }
    });
    // After the Scan the dialog comes back, and the Cancel that follows still returns 1 because a
    // page was delivered.
    EXPECT_EQ(twain.AcquireImage(parent_, owner_, 0, 0, 0), 1);
    EXPECT_EQ(shown, (std::vector<std::string>{"Mode: Lineart", "Resolution: 150 dpi",
                                               "Area: 0.00, 0.00 - 1.00, 0.75 in", "Source: Flatbed"}));
    // One flatbed page, bilevel, 1 inch at 150 dpi.
    ASSERT_EQ(delivered().size(), 1u);
    // Colour code 1 shows the lineart mode reached the acquisition.
    EXPECT_EQ(delivered()[0].colorCode, 1);
    // 1 inch at the chosen 150 dpi.
    EXPECT_EQ(DibView{delivered()[0].dib}.width(), 150);
}

// CancelAcquire called from inside the callback after the second page stops the run after that
// page: 2 of 5 pages, result 0 and error 1110.
TEST_F(ScanTest, CancelAcquireStopsAfterTheCurrentImage) {
    useSources("scripted:pages=5");
    // A capture-free lambda is needed to turn it into a function pointer, so the control is
    // reached through this static.
    static CZPLITwainCtrl *running = nullptr;
    CZPLITwainCtrl twain;
    running = &twain;
    twain.SetCallback(0, kCallbackFunction, reinterpret_cast<intptr_t>(+[](unsigned int data, AcquireNotify *r) {
                          collect(data, r);
                          if (delivered().size() == 2) running->CancelAcquire();
                      }));
    ASSERT_EQ(twain.OpenDSM(parent_), 1);
    EXPECT_EQ(twain.AcquireImage(0, parent_, owner_, 0, 2, -1, -1, -1, -1, 1, 100, 12), 0);
    EXPECT_EQ(twain.GetLastErr(), 1110);
    EXPECT_EQ(delivered().size(), 2u);
    EXPECT_EQ(twain.CloseDSM(), 1);
}

// --- the manager and the source list -------------------------------------------

TEST_F(ScanTest, WithoutTheManagerEveryOperationGives9911) {
    // The manager module is hidden only while the control is constructed, yet the error stays 9911
    // afterwards.
    platform::setModuleHidden("twain_32", true);
    CZPLITwainCtrl twain;
    platform::setModuleHidden("twain_32", false);
    EXPECT_EQ(twain.GetLastErr(), 9911);
    std::string name;
    EXPECT_EQ(twain.OpenDSM(parent_), 0);
    EXPECT_EQ(twain.GetLastErr(), 9911);
    EXPECT_EQ(twain.GetDSnum(), 0);
    EXPECT_EQ(twain.GetDSname(0, name), 0);
    // With no manager, every call returns 0.
    EXPECT_EQ(twain.CloseDSM(), 0);
    EXPECT_EQ(twain.SetDSname("x"), 0);
    EXPECT_EQ(twain.AcquireImage(parent_, owner_, 0, 0, 0), 0);
    EXPECT_EQ(twain.GetLastErr(), 9911);
    EXPECT_EQ(twain.AcquireImage(0, parent_, owner_, 0, 2, -1, -1, -1, -1, 0, 100, 12), 0);
    EXPECT_EQ(twain.GetLastErr(), 9911);
}

// Before the manager is open, asking a name gives 1100, and opening with no parent gives 1001.
TEST_F(ScanTest, TheSourceListComesFromTheLastEnumeration) {
    useSources("scripted:name=First;scripted:name=Second");
    CZPLITwainCtrl twain;
    std::string name = "unchanged";
    EXPECT_EQ(twain.GetDSname(0, name), 0);
    EXPECT_EQ(twain.GetLastErr(), 1100);
    EXPECT_EQ(twain.OpenDSM(nullptr), 0);
    EXPECT_EQ(twain.GetLastErr(), 1001);
    ASSERT_EQ(twain.OpenDSM(parent_), 1);
    trace_.clear();
    EXPECT_EQ(twain.GetDSnum(), 2);
    // Counting sources reads the default, then the first, then each next one until the end of the
    // list.
    EXPECT_EQ(trace_, (Trace{control("DAT_IDENTITY", "MSG_GETDEFAULT"), control("DAT_IDENTITY", "MSG_GETFIRST"),
                             control("DAT_IDENTITY", "MSG_GETNEXT"),
                             control("DAT_IDENTITY", "MSG_GETNEXT", "TWRC_ENDOFLIST")}));
    EXPECT_EQ(twain.GetDSname(1, name), 1);
    EXPECT_EQ(name, "Second");
    // An index past the last source returns 0 and empties the name.
    EXPECT_EQ(twain.GetDSname(2, name), 0);
    EXPECT_EQ(name, "");
    // The named source is the one acquired from.
    twain.SetCallback(0, kCallbackFunction, reinterpret_cast<intptr_t>(&collect));
    twain.SetDSname("Second");
    EXPECT_EQ(twain.AcquireImage(0, parent_, owner_, 0, 2, -1, -1, -1, -1, 0, 100, 12), 1);
    twain.SetDSname("Third");
    // A name not in the list gives 8001 when acquiring.
    EXPECT_EQ(twain.AcquireImage(0, parent_, owner_, 0, 2, -1, -1, -1, -1, 0, 100, 12), 0);
    EXPECT_EQ(twain.GetLastErr(), 8001);
}

// The manager's list of sources, owned by the manager's parent.
win::HWND sourceList(win::HWND parent) {
    for (win::HWND child = win::GetWindow(parent, win::GW_CHILD); child != nullptr;
         child = win::GetWindow(child, win::GW_HWNDNEXT))
        if (win::GetWindowText(child) == "Select Source") return child;
    return nullptr;
}

// With the manager not open, SelectSource gives 8000; when open, the list marks the named source
// with "* " and the others with two spaces.
TEST_F(ScanTest, SelectSourceShowsTheListWithTheNamedSourceChosen) {
    CZPLITwainCtrl twain;
    std::string name = "Second";
    EXPECT_EQ(twain.SelectSource(name), 0);
    EXPECT_EQ(twain.GetLastErr(), 8000);  // the manager is not open
    useSources("scripted:name=First;scripted:name=Second;scripted:name=Third");
    ASSERT_EQ(twain.OpenDSM(parent_), 1);
    std::vector<std::string> lines;
    bool parentDisabled = false;
    win::SetIdleHook([&] {
        win::HWND list = sourceList(parent_);
        if (list == nullptr) return;
        parentDisabled = !win::IsWindowEnabled(parent_);
        lines.clear();
        // The source lines are controls 100..102 in list order, and button 1 is Select.
        for (int32_t id = 100; id <= 102; ++id) lines.push_back(win::GetWindowText(win::GetDlgItem(list, id)));
        win::PostMessage(win::GetDlgItem(list, 1), win::WM_LBUTTONUP, 0, 0);  // Select
    });
    EXPECT_EQ(twain.SelectSource(name), 1);
    EXPECT_EQ(name, "Second");
    EXPECT_EQ(lines, (std::vector<std::string>{"  First", "* Second", "  Third"}));
    EXPECT_TRUE(parentDisabled);
    EXPECT_TRUE(win::IsWindowEnabled(parent_));
    EXPECT_EQ(sourceList(parent_), nullptr);

    // Another line clicked, then Select; then Cancel.
    int idle = 0;
    win::SetIdleHook([&] {
        win::HWND list = sourceList(parent_);
        if (list == nullptr) return;
        const int32_t item = idle++ == 0 ? 102 : 1;
        win::PostMessage(win::GetDlgItem(list, item), win::WM_LBUTTONUP, 0, 0);
    });
    EXPECT_EQ(twain.SelectSource(name), 1);
    EXPECT_EQ(name, "Third");
    // Command 2 cancels the list.
    win::SetIdleHook([&] {
        if (win::HWND list = sourceList(parent_)) win::PostMessage(list, win::WM_COMMAND, 2, 0);
    });
    EXPECT_EQ(twain.SelectSource(name), 0);
    EXPECT_EQ(twain.GetLastErr(), 8000);  // a cancel leaves the last error as it was
    // Called without a name while the hook still cancels, it also returns 0.
    EXPECT_EQ(twain.SelectSource(), 0);
}

// A "select=" entry in the script answers the list: a name picks that source, "cancel" cancels.
TEST_F(ScanTest, SelectSourceTakesTheScriptedAnswer) {
    CZPLITwainCtrl twain;
    std::string name;
    useSources("scripted:name=First;scripted:name=Second;select=Second");
    ASSERT_EQ(twain.OpenDSM(parent_), 1);
    EXPECT_EQ(twain.SelectSource(name), 1);
    EXPECT_EQ(name, "Second");
    ASSERT_EQ(twain.CloseDSM(), 1);
    useSources("scripted:name=First;select=cancel");
    ASSERT_EQ(twain.OpenDSM(parent_), 1);
    EXPECT_EQ(twain.SelectSource(name), 0);
}

// Destroying a control with both manager and source open closes the source, then the manager, so
// another control can open the manager again.
TEST_F(ScanTest, TheDestructorClosesWhatIsOpen) {
    useSources("scripted:");
    {
        TestTwain twain;
        ASSERT_EQ(twain.OpenDSM(parent_), 1);
        ASSERT_EQ(twain.OpenDS(""), 1);
        trace_.clear();
    }
    EXPECT_EQ(trace_, (Trace{control("DAT_IDENTITY", "MSG_CLOSEDS"), control("DAT_PARENT", "MSG_CLOSEDSM")}));
    CZPLITwainCtrl again;
    EXPECT_EQ(again.OpenDSM(parent_), 1);
}

// The identity the manager recorded for the application is read through DSM_GetApplication in the
// loaded module.
TEST_F(ScanTest, TheApplicationIdentityIsTheLibrarys) {
    useSources("scripted:");
    auto application =
        reinterpret_cast<DSM_GetApplicationProc>(platform::findFunction(module_, "DSM_GetApplication"));
    ASSERT_NE(application, nullptr);
    CZPLITwainCtrl twain;
    ASSERT_EQ(twain.OpenDSM(parent_), 1);
    TW_IDENTITY identity{};
    ASSERT_EQ(application(&identity), 1);
    const TW_VERSION version = identity.Version;
    EXPECT_NE(TW_UINT32{identity.Id}, 0u);
    EXPECT_EQ(version.MajorNum, 10);
    EXPECT_EQ(version.MinorNum, 10);
    EXPECT_EQ(version.Language, TWLG_USA);
    EXPECT_EQ(version.Country, TWCY_JAPAN);
    EXPECT_STREQ(identity.Version.Info, "QuillonOCX Media V1.0L10");
    EXPECT_EQ(TW_UINT16{identity.ProtocolMajor}, 1);
    EXPECT_EQ(TW_UINT16{identity.ProtocolMinor}, 6);
    EXPECT_EQ(TW_UINT32{identity.SupportedGroups}, 3u);
    EXPECT_STREQ(identity.Manufacturer, "MORVEN SOFTWORKS ENGINEERING LIMI");  // 33 characters
    EXPECT_STREQ(identity.ProductFamily, "QuillonOCX Media");
    EXPECT_STREQ(identity.ProductName, "ORVOSCAN.DLL");
    // A second application while the manager is open is refused.
    CZPLITwainCtrl other;
    // Only one application may hold the manager; `twain` still has it open.
    EXPECT_EQ(other.OpenDSM(parent_), 0);
}

// --- single steps ----------------------------------------------------------------

struct SnapCase {
    const char *name;
    const char *sources;
    float value, snapped;
};

class Snapping : public ScanTest, public ::testing::WithParamInterface<SnapCase> {};

// Resolutions are snapped to what the source offers: in a list, to the nearer neighbour, and in a
// range, clamped to its ends.
TEST_P(Snapping, TakesTheNearerOfItsNeighbours) {
    useSources(GetParam().sources);
    TestTwain twain;
    ASSERT_EQ(twain.OpenDSM(parent_), 1);
    ASSERT_EQ(twain.OpenDS(""), 1);
    EXPECT_FLOAT_EQ(twain.GetResolution(GetParam().value, ICAP_XRESOLUTION), GetParam().snapped);
    twain.CloseDS();
}

constexpr const char *kList = "scripted:res=75/100/150/300";
constexpr const char *kRange = "scripted:res=50-600";
// Worked: 80 lies 5 from 75 and 20 from 100, so 75; 90 gives 100; 87.5 lies 12.5 from each and the
// previous, 75, wins; 30 is compared with 0 and 75 and gives 0; 400 is past 300 and stays; 20 and
// 700 clamp to 50 and 600.
INSTANTIATE_TEST_SUITE_P(
    Scan, Snapping,
    ::testing::Values(SnapCase{"ListBelowNearer", kList, 80, 75}, SnapCase{"ListAboveNearer", kList, 90, 100},
                      SnapCase{"ListTieTakesThePrevious", kList, 87.5f, 75},
                      SnapCase{"ListExact", kList, 150, 150},
                      SnapCase{"ListBeforeTheFirstComparesWithZero", kList, 30, 0},
                      SnapCase{"ListBeyondTheLastIsUnchanged", kList, 400, 400},
                      SnapCase{"RangeInside", kRange, 123, 123}, SnapCase{"RangeBelow", kRange, 20, 50},
                      SnapCase{"RangeAbove", kRange, 700, 600}),
    [](const ::testing::TestParamInfo<SnapCase> &info) { return std::string(info.param.name); });

TEST_F(ScanTest, ResolutionsAreSnappedBeforeTheyAreSet) {
    useSources("scripted:res=75/150/300");
    CZPLITwainCtrl twain;
    twain.SetCallback(0, kCallbackFunction, reinterpret_cast<intptr_t>(&collect));
    ASSERT_EQ(twain.OpenDSM(parent_), 1);
    // 140 snaps to 150 among 75/150/300, and an all-zero area is the whole 1-inch width.
    ASSERT_EQ(twain.AcquireImage(0, parent_, owner_, 0, 2, 0, 0, 0, 0, 0, 140, 9), 1);
    ASSERT_EQ(delivered().size(), 1u);
    EXPECT_EQ(DibView{delivered()[0].dib}.width(), 150);  // 1 inch at 150 dpi
}

TEST(ScanConversions, FixedPointAndUnits) {
    // The fraction is in 65536ths, so 0.5 is 0x8000.
    const TW_FIX32 half = CZPLITwainCtrl::floatToFIX32(2.5f);
    EXPECT_EQ(half.Whole, 2);
    EXPECT_EQ(half.Frac, 0x8000);
    EXPECT_FLOAT_EQ(CZPLITwainCtrl::FIX32Tofloat(half), 2.5f);
    auto inches = [](TW_FIX32 value) { return CZPLITwainCtrl::FIX32Tofloat(value); };
    EXPECT_NEAR(inches(CZPLITwainCtrl::ConvertToInch(TWUN_CENTIMETERS, CZPLITwainCtrl::floatToFIX32(2.54f))), 1, 1e-4);
    // Pixels convert at 72 per inch, so 72 pixels are 1 inch.
    EXPECT_NEAR(inches(CZPLITwainCtrl::ConvertToInch(TWUN_PIXELS, CZPLITwainCtrl::floatToFIX32(72))), 1, 1e-4);
    EXPECT_NEAR(inches(CZPLITwainCtrl::ConvertToInch(TWUN_INCHES, CZPLITwainCtrl::floatToFIX32(3))), 3, 1e-4);
    // The Ex form takes the unit codes of AcquireImage: 1 points (144 / 72 = 2), 3 centimetres
    // (5.08 / 2.54 = 2), 2 inches unchanged.
    EXPECT_NEAR(inches(CZPLITwainCtrl::ConvertToInchEx(1, CZPLITwainCtrl::floatToFIX32(144))), 2, 1e-4);
    EXPECT_NEAR(inches(CZPLITwainCtrl::ConvertToInchEx(3, CZPLITwainCtrl::floatToFIX32(5.08f))), 2, 1e-4);
    EXPECT_NEAR(inches(CZPLITwainCtrl::ConvertToInchEx(2, CZPLITwainCtrl::floatToFIX32(7))), 7, 1e-4);
    EXPECT_NEAR(inches(CZPLITwainCtrl::ConvertToPixel(TWUN_INCHES, CZPLITwainCtrl::floatToFIX32(2))), 144, 1e-3);
}

// Paper code 0 gives -1 (keep the source's layout) and 1 gives 0 (the physical size); codes 2 and
// 19 are not in the table, which matches the 1002 error for paper code 2.
TEST(ScanConversions, PaperTable) {
    float l, t, r, b;
    ASSERT_TRUE(CZPLITwainCtrl::GetInputSize(0, l, t, r, b));
    EXPECT_EQ(r, -1);
    ASSERT_TRUE(CZPLITwainCtrl::GetInputSize(1, l, t, r, b));
    EXPECT_EQ(r, 0);
    ASSERT_TRUE(CZPLITwainCtrl::GetInputSize(9, l, t, r, b));
    EXPECT_EQ(r, 842);
    EXPECT_EQ(b, 595);
    ASSERT_TRUE(CZPLITwainCtrl::GetInputSize(18, l, t, r, b));
    EXPECT_EQ(r, 1008);
    EXPECT_FALSE(CZPLITwainCtrl::GetInputSize(2, l, t, r, b));
    EXPECT_FALSE(CZPLITwainCtrl::GetInputSize(19, l, t, r, b));
}

// A 2 × 2 24-bit DIB: 6 bytes of pixels plus 2 of padding per row, so the rows are 8 bytes apart.
TEST(ScanConversions, FlipDibReversesRowsAndSwapsRedAndBlue) {
    HGLOBAL dib = GlobalAlloc(GHND, 40 + 8 * 2);
    auto *bytes = static_cast<uint8_t *>(GlobalLock(dib));
    const uint32_t size = 40;
    const int32_t width = 2, height = 2;
    const uint16_t planes = 1, bits = 24;
    std::memcpy(bytes, &size, 4);
    std::memcpy(bytes + 4, &width, 4);
    std::memcpy(bytes + 8, &height, 4);
    std::memcpy(bytes + 12, &planes, 2);
    std::memcpy(bytes + 14, &bits, 2);
    const uint8_t rows[16] = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
    std::memcpy(bytes + 40, rows, 16);
    GlobalUnlock(dib);
    ASSERT_EQ(CZPLITwainCtrl::FlipDIB(dib, 2, 0, 2), 1);
    bytes = static_cast<uint8_t *>(GlobalLock(dib));
    // The rows trade places, and in each pixel bytes 0 and 2 swap: {1, 2, 3} becomes {3, 2, 1};
    // the padding stays 0.
    const uint8_t expected[16] = {9, 8, 7, 12, 11, 10, 0, 0, 3, 2, 1, 6, 5, 4, 0, 0};
    EXPECT_EQ(std::memcmp(bytes + 40, expected, 16), 0);
    GlobalUnlock(dib);
    EXPECT_EQ(CZPLITwainCtrl::FlipDIB(dib, 1, 100, 2), 0);  // rows past the block
    GlobalFree(dib);
}

// Calling InitOrvoScan twice returns the same link, and that link heads the chain.
TEST(ScanModule, InitOrvoScanJoinsTheChainOnce) {
    ExtensionModuleLink *link = InitOrvoScan();
    ASSERT_NE(link, nullptr);
    EXPECT_STREQ(link->moduleName, "ORVOSCAN.DLL");
    EXPECT_EQ(InitOrvoScan(), link);
    EXPECT_EQ(extensionModuleChain(), link);
}

}  // namespace
}  // namespace orvo::scan::testing
