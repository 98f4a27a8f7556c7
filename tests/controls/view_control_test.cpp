// The image view control as a host drives it: property values and their
// limits, loading files and memory blocks, refused inputs, ready states of
// a failed download, persistence and design-time rules.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "controls/common/error_codes.h"
#include "controls/common/media_format_detector.h"
#include "platform/ole/registry.h"
#include "tests/controls/view_fixtures.h"
#include "tests/support/loopback_server.h"

namespace orvo::view::test {
namespace {

using ole::DISP_E_EXCEPTION;
using ole::S_OK;

// Adds picture writers to ViewHost; each writes through the core into the scratch folder, expects
// status 0 and returns the full path, so a test can put it straight into FileName.
class ViewControl : public ViewHost {
protected:
    // Writes one w x h picture of `bits`; at palette depths the indices alternate 0 and 1 by (x +
    // y) & 1, and at 24 bits makePicture uses testColour instead.
    std::string bmp(const std::string &name, int32_t w, int32_t h, int bits = 24,
                    std::vector<BgrxColour> table = {}) {
        std::vector<DibImage> pictures;
        pictures.push_back(makePicture(w, h, bits, std::move(table), [](int32_t x, int32_t y) { return (x + y) & 1; }));
        EXPECT_EQ(writePictures(pictures, folder_.file(name), CMI_FORMAT_BMP), 0);
        return folder_.file(name);
    }
    // Writes `pages` 24-bit pages 8 rows high whose widths are 10, 11, 12 and so on, so ImageWidth
    // after a page change tells which page is shown.
    std::string tiff(const std::string &name, int pages, std::vector<CmiAttribute> options = {}) {
        std::vector<DibImage> pictures;
        for (int i = 0; i < pages; ++i) pictures.push_back(makePicture(10 + i, 8, 24));
        EXPECT_EQ(writePictures(pictures, folder_.file(name), CMI_FORMAT_TIFF, options), 0);
        return folder_.file(name);
    }
};

// Zoom accepts 1 to 10000; a refused value leaves the previous one in place, so every refused case
// reads back 100.
TEST_F(ViewControl, ZoomLimitsAndRounding) {
    struct Case {
        int16_t zoom;
        bool accepted;
        int16_t readBack;
    };
    const Case cases[] = {{0, false, 100}, {10001, false, 100}, {-5, false, 100}, {1, true, 1},
                          {10000, true, 10000}, {100, true, 100}, {33, true, 33}};
    for (const Case &c : cases) {
        // Resetting to 100 first makes each case independent of the value the previous case left.
        ASSERT_EQ(put("Zoom", Variant(int16_t{100})), S_OK);
        const HRESULT hr = put("Zoom", Variant(c.zoom));
        EXPECT_EQ(hr, c.accepted ? S_OK : DISP_E_EXCEPTION) << c.zoom;
        if (!c.accepted) {
            EXPECT_EQ(error_.scode, ole::CTL_E_INVALIDPROPERTYVALUE);
            EXPECT_EQ(error_.description, "無効なプロパティ値です");
        }
        EXPECT_EQ(get("Zoom").iVal(), c.readBack) << c.zoom;
    }
}

// Each case pairs a value just outside a property's range with one inside it; the outside value
// must raise CTL_E_INVALIDPROPERTYVALUE and the inside one must read back exactly.
TEST_F(ViewControl, RangeCheckedPropertiesRefuseOutsideValues) {
    struct Case {
        const char *name;
        int16_t bad, good;
    };
    for (const Case &c : {Case{"HorzPos", 3, 2}, Case{"VertPos", -1, 1}, Case{"Morphology", 4, 3},
                          Case{"Morphology", 0, 1}, Case{"Interpolation", 5, 4}, Case{"PositionEvent", 2, 1},
                          Case{"SourceWidth", -1, 0}, Case{"SourceHeight", -1, 7}}) {
        EXPECT_EQ(put(c.name, Variant(c.bad)), DISP_E_EXCEPTION) << c.name;
        EXPECT_EQ(error_.scode, ole::CTL_E_INVALIDPROPERTYVALUE) << c.name;
        EXPECT_EQ(put(c.name, Variant(c.good)), S_OK) << c.name;
        EXPECT_EQ(getLong(c.name), c.good) << c.name;
    }
    // An unknown effect number is refused but stays readable.
    EXPECT_EQ(put("Effect", Variant(int16_t{5})), DISP_E_EXCEPTION);
    // Unlike Zoom, Effect reads back the refused 5 rather than its old value; 72 is then accepted.
    EXPECT_EQ(getLong("Effect"), 5);
    EXPECT_EQ(put("Effect", Variant(int16_t{72})), S_OK);
}

// A 24-bit BMP reads back ColorDepth code 12, not its bit count.
TEST_F(ViewControl, LoadsAFileAndReportsItsFacts) {
    ASSERT_EQ(put("FileName", Variant(bmp("a.bmp", 12, 7))), S_OK);
    EXPECT_EQ(getLong("ImageWidth"), 12);
    EXPECT_EQ(getLong("ImageHeight"), 7);
    EXPECT_EQ(getLong("TotalPage"), 1);
    EXPECT_EQ(getLong("MediaFormat"), controls::zplFileBMP);
    EXPECT_EQ(getLong("ColorDepth"), 12);
    Variant code;
    // GetErrorCode reads 0 after a load that succeeded.
    EXPECT_EQ(call("GetErrorCode", {}, &code), S_OK);
    EXPECT_EQ(code.iVal(), 0);
    // A file URL names the same file.
    const std::string url = "file://" + bmp("url picture.bmp", 5, 3);
    // The space in the file name stays unescaped in the URL, and FileName reads back the URL as
    // given, not the local path.
    ASSERT_EQ(put("FileName", Variant(url)), S_OK);
    EXPECT_EQ(getLong("ImageWidth"), 5);
    EXPECT_EQ(get("FileName").bstrVal(), url);
    // An empty name clears the picture.
    ASSERT_EQ(put("FileName", Variant("")), S_OK);
    // With no picture, width reads 0 while ColorDepth and MediaFormat read -1.
    EXPECT_EQ(getLong("ImageWidth"), 0);
    EXPECT_EQ(getLong("ColorDepth"), -1);
    EXPECT_EQ(getLong("MediaFormat"), -1);
}

// ColorDepth is a code, not a bit count: a 256-entry colour table reads 8, a 256-entry grey ramp
// reads 9, and 24 bits read 12, while 1 and 4 bits read their own counts.
TEST_F(ViewControl, ColorDepthCodes) {
    struct Case {
        int bits;
        std::vector<BgrxColour> table;
        int32_t code;
    };
    // A 256-entry table whose blue rises as its red falls, so no entry is grey and the picture
    // counts as colour.
    std::vector<BgrxColour> colours(256);
    for (int i = 0; i < 256; ++i) colours[i] = BgrxColour{static_cast<uint8_t>(i), 0, static_cast<uint8_t>(255 - i), 0};
    const Case cases[] = {{1, greyTable(2), 1}, {4, greyTable(16), 4}, {8, colours, 8}, {8, greyTable(256), 9},
                          {24, {}, 12}};
    // n numbers the files so that each case writes its own file.
    int n = 0;
    for (const Case &c : cases) {
        const std::string path = bmp("depth" + std::to_string(n++) + ".bmp", 9, 5, c.bits, c.table);
        ASSERT_EQ(put("FileName", Variant(path)), S_OK) << c.bits;
        EXPECT_EQ(getLong("ColorDepth"), c.code) << c.bits;
    }
}

// tiff() makes pages 10, 11 and 12 pixels wide; a page past the end shows the last page and Page
// reads back 3.
TEST_F(ViewControl, PagesAreClampedAndPageZeroIsRefusedWithAPicture) {
    ASSERT_EQ(put("FileName", Variant(tiff("three.tif", 3))), S_OK);
    EXPECT_EQ(getLong("TotalPage"), 3);
    EXPECT_EQ(getLong("ImageWidth"), 10);
    ASSERT_EQ(put("Page", Variant(int16_t{2})), S_OK);
    EXPECT_EQ(getLong("ImageWidth"), 11);
    ASSERT_EQ(put("Page", Variant(int16_t{9})), S_OK);
    EXPECT_EQ(getLong("ImageWidth"), 12);  // the last page
    EXPECT_EQ(getLong("Page"), 3);
    // Page 0 is refused while a picture is loaded.
    EXPECT_EQ(put("Page", Variant(int16_t{0})), DISP_E_EXCEPTION);
    EXPECT_EQ(error_.scode, ole::CTL_E_INVALIDPROPERTYVALUE);
    // Without a picture a page of 0 is ignored.
    ASSERT_EQ(put("FileName", Variant("")), S_OK);
    EXPECT_EQ(put("Page", Variant(int16_t{0})), S_OK);
}

TEST_F(ViewControl, RefusedFilesRaiseTheirCodes) {
    // Three refused inputs: a short file starting with the GIF signature, ten bytes of text and an
    // empty file.
    folder_.write("a.gif", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'});
    folder_.write("text.bin", {'h', 'e', 'l', 'l', 'o', ' ', 'v', 'i', 'e', 'w'});
    folder_.write("empty.bmp", {});
    // A BMP that claims 65535 x 65535 pixels in a few bytes.
    std::vector<uint8_t> huge = {'B', 'M', 62, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 0xFF, 0xFF, 0, 0,
                                 0xFF, 0xFF, 0, 0, 1, 0, 24, 0};
    // Zero-pads the block to 62 bytes, far short of the pixel rows its claimed size would need.
    huge.resize(62, 0);
    folder_.write("huge.bmp", huge);
    // A TIFF whose one directory says LZW: tag 259 (compression), type
    // SHORT, count 1, value 5; then no next directory.
    folder_.write("lzw.tif", {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x03, 0x01, 3, 0, 1, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0});
    const std::string lzw = folder_.file("lzw.tif");
    struct Case {
        std::string path;
        int32_t code;  // GetErrorCode afterwards (0: reported without recording)
        uint32_t scode;
    };
    // The GIF and the LZW TIFF record 2000 and the text records 2001, yet all three raise the same
    // scode; the other three raise another scode.
    const Case cases[] = {
        {folder_.file("a.gif"), 2000, controls::kScodeInvalidFileFormat},
        {lzw, 2000, controls::kScodeInvalidFileFormat},
        {folder_.file("text.bin"), 2001, controls::kScodeInvalidFileFormat},
        {folder_.file("missing.bmp"), 0, controls::kScodeFileNotFound},
        {folder_.file("empty.bmp"), 0, controls::kScodeFileNotFound},
        {folder_.file("no-folder/x.bmp"), 0, controls::kScodeFileNotFound},
    };
    for (const Case &c : cases) {
        // Loading a good picture first shows that a refused file also drops the previous picture,
        // since width and page count read 0 afterwards.
        ASSERT_EQ(put("FileName", Variant(bmp("good.bmp", 4, 4))), S_OK);
        EXPECT_EQ(put("FileName", Variant(c.path)), DISP_E_EXCEPTION) << c.path;
        EXPECT_EQ(error_.scode, c.scode) << c.path;
        // Every raised error carries the source that SetUp gave the control.
        EXPECT_EQ(error_.source, "ORVOVIEW");
        Variant code;
        ASSERT_EQ(call("GetErrorCode", {}, &code), S_OK);
        EXPECT_EQ(code.iVal(), c.code) << c.path;
        EXPECT_EQ(getLong("ImageWidth"), 0) << c.path;
        EXPECT_EQ(getLong("TotalPage"), 0) << c.path;
        // FileName keeps the refused path rather than going back to good.bmp.
        EXPECT_EQ(get("FileName").bstrVal(), c.path);
    }
    // The huge claim is refused as unreadable data, whatever the core's code.
    EXPECT_EQ(put("FileName", Variant(folder_.file("huge.bmp"))), DISP_E_EXCEPTION);
    Variant code;
    ASSERT_EQ(call("GetErrorCode", {}, &code), S_OK);
    // Only a nonzero code is required here, not a particular one.
    EXPECT_NE(code.iVal(), 0);
    EXPECT_EQ(getLong("ImageWidth"), 0);
}

// At design time a missing file raises nothing, and ReadyState still goes 1 then 4.
TEST_F(ViewControl, MissingFileAtDesignTimeIsNoError) {
    setDesignMode(true);
    EXPECT_EQ(put("FileName", Variant(folder_.file("missing.bmp"))), S_OK);
    EXPECT_EQ(events_.readyStates(), (std::vector<int32_t>{1, 4}));
}

TEST_F(ViewControl, SetMemHandleCopiesTheHostsBlock) {
    const std::string path = bmp("mem.bmp", 6, 3);
    std::ifstream in(path, std::ios::binary);
    // The whole BMP file, header included, becomes the content of the host's block.
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A moveable block has to be locked to be read, so the flags checked below show whether the
    // control left it unlocked.
    HGLOBAL host = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    ASSERT_NE(host, nullptr);
    std::memcpy(GlobalLock(host), bytes.data(), bytes.size());
    GlobalUnlock(host);

    Variant ok;
    // The handle travels as a 64-bit integer argument.
    const auto handle = static_cast<int64_t>(reinterpret_cast<intptr_t>(host));
    // A size beyond the block reads only the block's bytes, and a huge
    // claim allocates nothing huge.
    for (int32_t size : {static_cast<int32_t>(bytes.size()), static_cast<int32_t>(bytes.size()) + 4096, INT32_MAX}) {
        ASSERT_EQ(call("SetMemHandle", {Variant(handle), Variant(size)}, &ok), S_OK);
        EXPECT_EQ(ok.boolVal(), ole::VARIANT_TRUE);
        EXPECT_EQ(getLong("ImageWidth"), 6);
        // A memory load clears FileName.
        EXPECT_EQ(get("FileName").bstrVal(), "");
    }
    // The host's block is its own still, unchanged and unlocked.
    EXPECT_EQ(GlobalFlags(host), 0u);
    ASSERT_EQ(GlobalSize(host), bytes.size());
    EXPECT_EQ(std::memcmp(GlobalLock(host), bytes.data(), bytes.size()), 0);
    GlobalUnlock(host);

    // A null handle or a size of 0 clears the picture and still returns true.
    const std::vector<std::pair<int64_t, int32_t>> clearing = {{0, 100}, {handle, 0}};
    for (auto [h, size] : clearing) {
        ASSERT_EQ(call("SetMemHandle", {Variant(h), Variant(size)}, &ok), S_OK);
        EXPECT_EQ(ok.boolVal(), ole::VARIANT_TRUE);
        EXPECT_EQ(getLong("ImageWidth"), 0);
    }
    // GlobalFree returns null on success, which shows the host still owns the block and may free
    // it.
    EXPECT_EQ(GlobalFree(host), nullptr);
}

// The method itself returns S_OK with a false result; the failure comes only as the Error event.
TEST_F(ViewControl, SetMemHandleReportsThroughTheErrorEvent) {
    // 64 zeroed bytes that start with text and hold no picture.
    HGLOBAL host = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 64);
    std::memcpy(GlobalLock(host), "not a picture", 13);
    GlobalUnlock(host);
    Variant ok;
    ASSERT_EQ(call("SetMemHandle", {Variant(static_cast<int64_t>(reinterpret_cast<intptr_t>(host))), Variant(int32_t{64})},
                   &ok),
              S_OK);
    EXPECT_EQ(ok.boolVal(), ole::VARIANT_FALSE);
    EXPECT_EQ(events_.errors(), (std::vector<uint32_t>{controls::kScodeInvalidFileFormat}));
    EXPECT_EQ(events_.readyStates(), (std::vector<int32_t>{1, 4}));
    // A handle the host has already freed is never read.
    GlobalFree(host);
    // Only the second call's events are checked from here on.
    events_.fired.clear();
    ASSERT_EQ(call("SetMemHandle", {Variant(static_cast<int64_t>(reinterpret_cast<intptr_t>(host))), Variant(int32_t{64})},
                   &ok),
              S_OK);
    EXPECT_EQ(ok.boolVal(), ole::VARIANT_FALSE);
    // A freed handle gives kScodeControlDefined, not the invalid-format scode of the first call.
    EXPECT_EQ(events_.errors(), (std::vector<uint32_t>{controls::kScodeControlDefined}));
    EXPECT_EQ(getLong("ImageWidth"), 0);
}

TEST_F(ViewControl, DamagedFilesEndInAnErrorOrAPicture) {
    // Bytes of a BMP and a two-page TIFF with a few bytes changed at a time
    // (a fixed sequence), given as memory blocks: each ends with a picture
    // or an error code, and the picture's size is the decoder's.
    std::vector<std::vector<char>> sources;
    // An 8-bit grey BMP and a two-page TIFF, read back as raw bytes.
    for (const std::string &path : {bmp("d.bmp", 7, 5, 8, greyTable(256)), tiff("d.tif", 2)}) {
        std::ifstream in(path, std::ios::binary);
        sources.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // A fixed seed makes the same byte changes on every run, so a failure repeats.
    uint32_t state = 12345;
    // One linear congruential step; the low 8 bits are dropped because the low bits of such a step
    // repeat in short cycles.
    auto next = [&] { return state = state * 1103515245u + 12345u, state >> 8; };
    for (const std::vector<char> &source : sources) {
        for (int round = 0; round < 150; ++round) {
            std::vector<char> bytes = source;
            // Three bytes among the first 200, or among all if the source is shorter, get a
            // pseudo-random value; a byte may be hit twice.
            for (int k = 0; k < 3; ++k) bytes[next() % std::min<size_t>(bytes.size(), 200)] = static_cast<char>(next());
            HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
            std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
            GlobalUnlock(block);
            Variant ok, code;
            ASSERT_EQ(call("SetMemHandle", {Variant(static_cast<int64_t>(reinterpret_cast<intptr_t>(block))),
                                            Variant(static_cast<int32_t>(bytes.size()))},
                           &ok),
                      S_OK);
            ASSERT_EQ(call("GetErrorCode", {}, &code), S_OK);
            // A true result must go with error code 0, and a false result with a nonzero code.
            EXPECT_EQ(ok.boolVal() != 0, code.iVal() == 0);
            // A failed load must leave no picture.
            if (code.iVal() != 0) EXPECT_EQ(getLong("ImageWidth"), 0);
            // The block stays the test's own and is freed every round.
            GlobalFree(block);
        }
    }
}

// Runs the thread's messages until the ready state has changed `count`
// times.  A windowless control hears the end inside the loop's own wait,
// with nothing posted, so the idle hook wakes the loop once it has; it
// also gives up after half a minute, so that a broken download fails the
// test instead of hanging it.
void runUntilReadyStates(const Recorder &events, size_t count) {
    // Half a minute from now; both the idle hook and the loop condition check it.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Posting WM_NULL makes GetMessage return, so the loop condition is checked again once the
    // count or the deadline is reached.
    win::SetIdleHook([&] {
        if (events.readyStates().size() >= count || std::chrono::steady_clock::now() > giveUp)
            win::PostMessage(nullptr, win::WM_NULL, 0, 0);
    });
    win::MSG msg;
    while (events.readyStates().size() < count && std::chrono::steady_clock::now() <= giveUp &&
           win::GetMessage(&msg, nullptr, 0, 0) > 0)
        win::DispatchMessage(&msg);
    // The hook is removed so it does not outlive the locals its lambda captured by reference.
    win::SetIdleHook({});
}

// A plain window procedure for the frame that hosts the windowed control.
win::LRESULT frameProc(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    return win::DefWindowProc(window, message, wParam, lParam);
}

// The windowed control reports ready states 1, 2, 4 and the windowless one 1, 4, 2; both raise one
// Error event with the same scode.
TEST_F(ViewControl, FailedDownloadReadyStatesWindowedAndWindowless) {
    orvo::test::LoopbackServer server;
    ASSERT_TRUE(server.ok());
    win::RegisterClass("ViewTestFrame", frameProc);
    win::HWND frame = win::CreateWindowEx(0, "ViewTestFrame", "", win::WS_VISIBLE, 0, 0, 200, 200, nullptr, 0, nullptr);
    // Creating a window in the frame makes control_ the windowed case.
    ASSERT_NE(control_.CreateControlWindow(frame, win::RECT{0, 0, 100, 100}), nullptr);
    events_.fired.clear();
    ASSERT_EQ(put("FileName", Variant(server.url("/missing"))), S_OK);
    // Waits for three ready-state changes, or for the deadline.
    runUntilReadyStates(events_, 3);
    EXPECT_EQ(events_.readyStates(), (std::vector<int32_t>{1, 2, 4}));
    EXPECT_EQ(events_.errors(), (std::vector<uint32_t>{controls::kScodeFileNotFound}));
    win::DestroyWindow(frame);

    // A second control with windowless activation, set up as ViewHost::SetUp does but with its own
    // recorder.
    CQuillonImgViewCtrl windowless;
    Recorder heard;
    windowless.SetClientSite(&container_);
    windowless.Advise(&heard);
    windowless.SetWindowlessActivation(true);
    ASSERT_EQ(windowless.ResetState(), S_OK);
    heard.fired.clear();
    std::vector<Variant> args{Variant(server.url("/missing"))};
    // FileName is put by dispid because the fixture helpers drive only control_.
    ASSERT_EQ(windowless.Invoke(CQuillonImgViewCtrl::dispidFileName, ole::InvokeKind::PropertyPut, args, nullptr,
                                nullptr),
              S_OK);
    runUntilReadyStates(heard, 3);
    EXPECT_EQ(heard.readyStates(), (std::vector<int32_t>{1, 4, 2}));
    EXPECT_EQ(heard.errors(), (std::vector<uint32_t>{controls::kScodeFileNotFound}));
}

// The download succeeds, so ReadyState goes 1 then 4 only, and GetErrorCode reads 2001, the code
// plain text gives from a file.
TEST_F(ViewControl, DownloadOfNoPictureRaisesTheErrorEvent) {
    orvo::test::LoopbackServer server;
    ASSERT_TRUE(server.ok());
    // The server's body is no picture: the download succeeds, the decode
    // fails, and the failure arrives as the Error event.
    events_.fired.clear();
    ASSERT_EQ(put("FileName", Variant(server.url("/files/picture.bmp"))), S_OK);
    runUntilReadyStates(events_, 2);
    EXPECT_EQ(events_.readyStates(), (std::vector<int32_t>{1, 4}));
    EXPECT_EQ(events_.errors(), (std::vector<uint32_t>{controls::kScodeInvalidFileFormat}));
    Variant code;
    ASSERT_EQ(call("GetErrorCode", {}, &code), S_OK);
    EXPECT_EQ(code.iVal(), 2001);
}

TEST_F(ViewControl, PersistsInOrderWithDefaults) {
    ole::PropertyBag bag;
    // A control just reset saves every property in a fixed order.
    ASSERT_EQ(control_.Save(bag, true), S_OK);
    const std::vector<std::string> names = {
        "_Version", "_ExtentX", "_ExtentY", "FileName", "Page", "SourceLeft", "SourceTop", "SourceWidth",
        "SourceHeight", "HorzScrollMin", "HorzScrollMax", "HorzScrollPos", "VertScrollMin", "VertScrollMax",
        "VertScrollPos", "HorzPos", "VertPos", "Zoom", "Stretch", "AspectRatio", "ScrollBar", "ControlBar",
        "DispDelay", "AutoColorDecrease", "Morphology", "Interpolation", "Effect", "PositionEvent", "BackColor",
        "BorderStyle", "Appearance"};
    // Names compare as a list, so their order matters as well as their set.
    EXPECT_EQ(bag.Names(), names);
    EXPECT_EQ(*bag.Read("_Version"), Variant(int32_t{0x10000}));
    EXPECT_EQ(*bag.Read("FileName"), Variant(""));
    EXPECT_EQ(*bag.Read("Page"), Variant(int16_t{1}));
    EXPECT_EQ(*bag.Read("Zoom"), Variant(int16_t{100}));
    EXPECT_EQ(*bag.Read("Stretch"), Variant::Bool(true));
    EXPECT_EQ(*bag.Read("AspectRatio"), Variant::Bool(true));
    EXPECT_EQ(*bag.Read("ScrollBar"), Variant::Bool(false));
    EXPECT_EQ(*bag.Read("ControlBar"), Variant::Bool(true));
    EXPECT_EQ(*bag.Read("DispDelay"), Variant::Bool(false));
    EXPECT_EQ(*bag.Read("AutoColorDecrease"), Variant::Bool(true));
    EXPECT_EQ(*bag.Read("Morphology"), Variant(int16_t{1}));
    EXPECT_EQ(*bag.Read("Interpolation"), Variant(int16_t{1}));
    EXPECT_EQ(*bag.Read("Effect"), Variant(int16_t{0}));

    // A saved state comes back through the set operations, picture included.
    ASSERT_EQ(put("FileName", Variant(tiff("p.tif", 2))), S_OK);
    ASSERT_EQ(put("Page", Variant(int16_t{2})), S_OK);
    ASSERT_EQ(put("Zoom", Variant(int16_t{250})), S_OK);
    ASSERT_EQ(put("Interpolation", Variant(int16_t{2})), S_OK);
    ASSERT_EQ(put("HorzPos", Variant(int16_t{1})), S_OK);
    // The puts above mark the control modified.
    EXPECT_TRUE(control_.IsModified());
    ASSERT_EQ(control_.Save(bag, true), S_OK);
    CQuillonImgViewCtrl copy;
    copy.SetClientSite(&container_);
    // Load applies saved values through the set operations, and a loaded control starts
    // unmodified.
    ASSERT_EQ(copy.Load(bag), S_OK);
    EXPECT_FALSE(copy.IsModified());
    EXPECT_EQ(copy.GetPage(), 2);
    // Width 11 shows the picture was loaded again from FileName and its saved page selected.
    EXPECT_EQ(copy.GetImageWidth(), 11);
    EXPECT_EQ(copy.GetZoom(), 250);
    EXPECT_EQ(copy.GetInterpolation(), 2);
    EXPECT_EQ(copy.GetHorzPos(), 1);
    ole::PropertyBag again;
    ASSERT_EQ(copy.Save(again, true), S_OK);
    // Saving the copy gives the same bag, so a save and a load keep every value.
    EXPECT_EQ(again, bag);
}

// Read-only facts can't be read in design mode and can't be written in user mode.
TEST_F(ViewControl, RunTimeOnlyPropertiesAtDesignTime) {
    setDesignMode(true);
    for (const char *name : {"ImageWidth", "ImageHeight", "ColorDepth", "TotalPage", "ViewportLeft", "ViewportTop",
                             "ViewportWidth", "ViewportHeight", "MediaFormat"}) {
        get(name);
        // get() returns the value, so the fixture keeps the PropertyGet result in lastGet_.
        EXPECT_EQ(lastGet_, DISP_E_EXCEPTION) << name;
        EXPECT_EQ(error_.scode, ole::CTL_E_GETNOTSUPPORTED) << name;
    }
    setDesignMode(false);
    for (const char *name : {"ImageWidth", "TotalPage", "ViewportWidth", "MediaFormat"}) {
        get(name);
        EXPECT_EQ(lastGet_, S_OK) << name;
        // Writing a read-only fact is refused with CTL_E_SETNOTSUPPORTED.
        EXPECT_EQ(put(name, Variant(int32_t{1})), DISP_E_EXCEPTION) << name;
        EXPECT_EQ(error_.scode, ole::CTL_E_SETNOTSUPPORTED) << name;
    }
}

TEST_F(ViewControl, RegisteredByProgIdOnce) {
    // SetUp has registered the class already, so this shows a second registration also succeeds.
    EXPECT_TRUE(RegisterImageViewClass());
    ole::ControlClass info;
    ASSERT_TRUE(ole::FindControlClass("ORVOVIEW.ImgViewCtrl", &info));
    EXPECT_EQ(info.module, "ORVOVIEW");
    EXPECT_EQ(info.description, "Quillon Image View Control");
    EXPECT_EQ(info.propertyPages.size(), 5u);
    HRESULT hr = 0;
    // The ProgID with the .1 suffix also creates the control.
    auto created = ole::CreateControl("ORVOVIEW.ImgViewCtrl.1", &hr);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->GetIDsOfNames("SetMemHandle"), 35);
    EXPECT_EQ(created->ErrorSource(), "ORVOVIEW");
    // Every property a page uses must appear in the control's dispatch table.
    for (const ole::PropertyPageInfo &page : ImageViewPropertyPages())
        EXPECT_TRUE(ole::MissingPageProperties(page, created->GetDispatchTable()).empty()) << page.title;
    // The third page's title is compared as written.
    EXPECT_EQ(ImageViewPropertyPages()[2].title, "ﾋﾟｸｾﾙ補正");
}

}  // namespace
}  // namespace orvo::view::test
