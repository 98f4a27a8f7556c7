// ORVOBATCH's calls that put a window before the user, played by the
// tests: the source's own dialog (ShowUI), the manager's source choice
// (SelectTwainSource), and Cancel from inside an AcquireNotify.  The
// control is used as a C++ object on a window of the test's, made the
// active window so that the acquisitions take it as their parent.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "controls/batch/acquire_control.h"
#include "libs/disc/pcd_acq_wnd.h"
#include "platform/clock.h"
#include "tests/disc/disc_fixtures.h"
#include "platform/loader.h"
#include "platform/twain/twain_module.h"
#include "platform/win/win.h"

namespace orvo::batch {
namespace {

// Turns each event into a line as the other suite does, following by-reference arguments with
// Deref; text keeps only its file name, and any type other than I2, I4 or BOOL is read as text.
class Sink final : public ole::EventSink {
public:
    void OnEvent(ole::DISPID, std::string_view name, std::span<ole::Variant> args) override {
        std::string line(name);
        for (const ole::Variant &a : args) {
            const ole::Variant &v = a.Deref();
            line += ' ';
            if (v.vt() == ole::VT_I2) line += std::to_string(v.iVal());
            else if (v.vt() == ole::VT_I4) line += std::to_string(v.lVal());
            else if (v.vt() == ole::VT_BOOL) line += v.boolVal() ? "1" : "0";
            else line += std::filesystem::path(v.bstrVal()).filename().string();
        }
        events.push_back(line);
        // hook lets a test act from inside an event, after the line has been recorded.
        if (hook) hook(line);
    }
    std::vector<std::string> events;
    std::function<void(const std::string &)> hook;
};

class Dialogs : public testing::Test {
protected:
    void SetUp() override {
        win::RegisterClass("BatchDialogsWindow", win::DefWindowProc);
        window_ = win::CreateWindowEx(0, "BatchDialogsWindow", "form", win::WS_VISIBLE, 0, 0, 320, 240, nullptr, 0,
                                      nullptr);
        // Made active before any acquisition so that the dialogs take it as their parent.
        win::SetActiveWindow(window_);
        module_ = platform::loadModule("TWAIN_32.DLL");
        ASSERT_NE(module_, nullptr);
        setSources_ = reinterpret_cast<DSM_SetSourcesProc>(platform::findFunction(module_, "DSM_SetSources"));
        ASSERT_NE(setSources_, nullptr);
        std::string pattern = (std::filesystem::temp_directory_path() / "orvo-batch-dialogs-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in pattern's buffer, and folder_ is taken from the result.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        // Subscribes the sink; TearDown unsubscribes it before anything else is undone.
        control_.Advise(&sink_);
    }
    void TearDown() override {
        control_.Unadvise(&sink_);
        // The idle hook is cleared before the window is destroyed, so no later idle looks for a
        // dialog on it.
        win::SetIdleHook({});
        if (setSources_ != nullptr) setSources_(nullptr);
        platform::freeModule(module_);
        win::DestroyWindow(window_);
        std::filesystem::remove_all(folder_);
    }

    void put(ole::DISPID dispid, ole::Variant value) {
        ole::Variant args[] = {std::move(value)};
        // Property puts go through Invoke with one argument and must return S_OK.
        ASSERT_EQ(control_.Invoke(dispid, ole::InvokeKind::PropertyPut, args, nullptr, nullptr), ole::S_OK);
    }
    ole::Variant get(ole::DISPID dispid) {
        ole::Variant value;
        EXPECT_EQ(control_.Invoke(dispid, ole::InvokeKind::PropertyGet, {}, &value, nullptr), ole::S_OK);
        return value;
    }

    // The source's dialog, a window owned by the form.
    win::HWND dialog() const {
        // Only direct children of the form are searched, in z order.
        for (win::HWND w = win::GetWindow(window_, win::GW_CHILD); w != nullptr; w = win::GetWindow(w, win::GW_HWNDNEXT))
            if (win::GetClassName(w) == "OrvoTwainSourceDialog") return w;
        return nullptr;
    }
    // Clicks on the dialog (1 scan, 2 cancel), one each time the queue runs dry.
    void playClicks(std::deque<int> clicks) {
        // The clicks are kept in a member for the idle hook; each idle with the dialog shown posts
        // the next click, until the queue is empty.
        clicks_ = std::move(clicks);
        win::SetIdleHook([this] {
            win::HWND shown = dialog();
            if (shown == nullptr || clicks_.empty()) return;
            win::PostMessage(shown, win::WM_COMMAND, clicks_.front(), 0);
            clicks_.pop_front();
        });
    }

    // A virtual clock starting at 1000, installed for the fixture's life by scoped_; it is
    // declared first, so it is built before scoped_ and outlives it.
    platform::VirtualClock clock_{1000};
    platform::ScopedClock scoped_{clock_};
    win::HWND window_ = nullptr;
    platform::Module *module_ = nullptr;
    DSM_SetSourcesProc setSources_ = nullptr;
    std::filesystem::path folder_;
    std::deque<int> clicks_;
    CZPLBImgAcquireCtrl control_;
    Sink sink_;
};

TEST_F(Dialogs, WithShowUITheSourcesDialogTakesThePages) {
    // Two pages with AcquireCount 2: a single scan click delivers both of them.
    setSources_("scripted:size=1x0.75,res=100,types=rgb,pages=2");
    put(CZPLBImgAcquireCtrl::dispidShowUI, ole::Variant::Bool(true));
    put(CZPLBImgAcquireCtrl::dispidSaveDataPath, ole::Variant(folder_.string()));
    put(CZPLBImgAcquireCtrl::dispidFileNameFormat, ole::Variant("d<number>.bmp"));
    put(CZPLBImgAcquireCtrl::dispidAcquireCount, ole::Variant(int32_t{2}));
    playClicks({1});
    EXPECT_TRUE(control_.AcquireImages()) << control_.GetErrorCode();
    EXPECT_EQ(sink_.events, (std::vector<std::string>{"AcquireNotify 1 1", "FileSaveNotify 1 d1.bmp 1",
                                                       "AcquireNotify 2 1", "FileSaveNotify 2 d2.bmp 1"}));
    // After the run the dialog is gone and the control is idle again.
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(control_.runState(), CZPLBImgAcquireCtrl::kIdle);
}

TEST_F(Dialogs, CancellingTheSourcesDialogAcquiresNothing) {
    setSources_("scripted:size=1x0.75,res=100,types=rgb");
    put(CZPLBImgAcquireCtrl::dispidShowUI, ole::Variant::Bool(true));
    put(CZPLBImgAcquireCtrl::dispidAutoSave, ole::Variant::Bool(false));
    // Click 2 cancels the dialog: the run fails with 1110 and raises no event.
    playClicks({2});
    EXPECT_FALSE(control_.AcquireImages());
    EXPECT_EQ(control_.GetErrorCode(), 1110);
    EXPECT_TRUE(sink_.events.empty());
}

TEST_F(Dialogs, CancelInsideAcquireNotifyEndsTheRunBeforeThatImageIsSaved) {
    setSources_("scripted:size=1x0.75,res=100,types=rgb,pages=5");
    put(CZPLBImgAcquireCtrl::dispidTwainAutoFeeder, ole::Variant::Bool(true));
    put(CZPLBImgAcquireCtrl::dispidTwainResolution, ole::Variant(int16_t{100}));
    put(CZPLBImgAcquireCtrl::dispidSaveDataPath, ole::Variant(folder_.string()));
    put(CZPLBImgAcquireCtrl::dispidFileNameFormat, ole::Variant("c<number>.bmp"));
    // Cancel is called from inside the second AcquireNotify; the state becomes kCancelled at once
    // and image 2 is never saved.
    sink_.hook = [&](const std::string &line) {
        if (line == "AcquireNotify 2 1") {
            control_.Cancel();
            EXPECT_EQ(control_.runState(), CZPLBImgAcquireCtrl::kCancelled);
        }
    };
    EXPECT_FALSE(control_.AcquireImages());
    EXPECT_EQ(sink_.events,
              (std::vector<std::string>{"AcquireNotify 1 1", "FileSaveNotify 1 c1.bmp 1", "AcquireNotify 2 1"}));
    // AcquiredCount counts only the saved first image.
    EXPECT_EQ(get(CZPLBImgAcquireCtrl::dispidAcquiredCount).lVal(), 1);
    EXPECT_EQ(control_.runState(), CZPLBImgAcquireCtrl::kIdle);
    // Outside a run Cancel does nothing.
    control_.Cancel();
    EXPECT_EQ(control_.runState(), CZPLBImgAcquireCtrl::kIdle);
}

TEST_F(Dialogs, SelectTwainSourceStoresTheChosenSource) {
    // Two scripted sources, with the manager's choice scripted as Second.
    setSources_("scripted:name=First;scripted:name=Second;select=Second");
    EXPECT_TRUE(control_.SelectTwainSource());
    EXPECT_EQ(get(CZPLBImgAcquireCtrl::dispidTwainSourceName).bstrVal(), "Second");
    // The user cancels the choice: the name stays.
    setSources_("scripted:name=First;scripted:name=Second;select=cancel");
    // A cancelled choice still returns true.
    EXPECT_TRUE(control_.SelectTwainSource());
    EXPECT_EQ(get(CZPLBImgAcquireCtrl::dispidTwainSourceName).bstrVal(), "Second");
}

TEST_F(Dialogs, WithShowUIThePhotoCdSelectionWindowChoosesTheImages) {
    std::vector<std::vector<uint8_t>> packs;
    std::vector<pcd::YccPlanes> thumbnails;
    // Three images written as a disc inside the test folder.
    for (int seed = 0; seed < 3; ++seed) {
        const pcd::YccPlanes planes = disc::test::makePlanes(pcd::kBase, seed);
        packs.push_back(pcd::writeImagePack(planes, pcd::kBase, 0));
        thumbnails.push_back(pcd::reduceLevel(pcd::reduceLevel(planes)));
    }
    const std::string root = (folder_ / "disc").string();
    std::filesystem::create_directory(root);
    disc::test::writeDisc(root, packs, thumbnails);
    put(CZPLBImgAcquireCtrl::dispidInputSource, ole::Variant(int16_t{3}));
    put(CZPLBImgAcquireCtrl::dispidPcdPath, ole::Variant(root));
    put(CZPLBImgAcquireCtrl::dispidPcdDataSize, ole::Variant(int16_t{1}));
    put(CZPLBImgAcquireCtrl::dispidShowUI, ole::Variant::Bool(true));
    put(CZPLBImgAcquireCtrl::dispidAcquireCount, ole::Variant(int32_t{1}));
    put(CZPLBImgAcquireCtrl::dispidSaveDataPath, ole::Variant(folder_.string()));
    put(CZPLBImgAcquireCtrl::dispidFileNameFormat, ole::Variant("chosen.<ext>"));
    int shown = 0;
    // Each idle with the selection window open posts its acquire command; shown counts those
    // idles.
    win::SetIdleHook([&] {
        disc::PcdAcquireWindow *window = disc::PcdAcquireWindow::current();
        if (window == nullptr) return;
        ++shown;
        win::PostMessage(window->frame(), win::WM_COMMAND, disc::kCommandAcquire, 0);
    });
    EXPECT_TRUE(control_.AcquireImages()) << control_.GetErrorCode();
    EXPECT_GE(shown, 1);
    // With the default media format, <ext> becomes bmp.
    EXPECT_EQ(sink_.events, (std::vector<std::string>{"AcquireNotify 1 1", "FileSaveNotify 1 chosen.bmp 1"}));
}

}  // namespace
}  // namespace orvo::batch
