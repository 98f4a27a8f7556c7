// The cached data path against the loopback server: cache names, the
// notification by message or direct call, ready states, and what is left
// in the temporary folder.
#include "controls/common/cached_data_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "controls/common/error_codes.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "tests/support/core_fixtures.h"
#include "tests/support/loopback_server.h"

namespace orvo::controls {
namespace {

namespace fs = std::filesystem;
using test::LoopbackServer;

// Both ownerProc and Owner write here, and SetUp clears it; the tests compare the whole sequence,
// so order matters.
std::vector<std::string> gLog;  // what the owner heard, in order
// Stays 0 until SetUp registers the message.
win::UINT gStopBind = 0;

// Window procedure of the "DataPathOwner" class. On the stop-bind message it records "posted
// wParam lParam" and posts quit, which ends runLoop; other messages go to the default procedure.
win::LRESULT ownerProc(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    if (message == gStopBind) {
        gLog.push_back("posted " + std::to_string(wParam) + " " + std::to_string(lParam));
        win::PostQuitMessage(0);
    }
    return win::DefWindowProc(window, message, wParam, lParam);
}

// With a window, the notification is posted to ownerProc; a windowless owner hears it through
// onWindowlessMessage instead. activeWindowless is true exactly when no window was made.
class Owner : public DataPathOwner {
public:
    explicit Owner(bool windowless) {
        if (!windowless) window_ = win::CreateWindowEx(0, "DataPathOwner", nullptr, 0, 0, 0, 10, 10, nullptr, 0, nullptr);
    }
    ~Owner() override {
        if (window_ != nullptr) win::DestroyWindow(window_);
    }
    win::HWND ownerWindow() const override { return window_; }
    bool activeWindowless() const override { return window_ == nullptr; }
    // The direct path also posts quit, so runLoop returns in either mode.
    win::LRESULT onWindowlessMessage(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) override {
        if (message == gStopBind) {
            gLog.push_back("direct " + std::to_string(wParam) + " " + std::to_string(lParam));
            win::PostQuitMessage(0);
        }
        return 0;
    }
    void setReadyState(int32_t state) override { gLog.push_back("ready " + std::to_string(state)); }

private:
    win::HWND window_ = nullptr;
};

// Pumps until the quit message (GetMessage returns 0) or an error (-1); a load that never sends
// the stop-bind notification would block the test here.
void runLoop() {
    win::MSG msg;
    while (win::GetMessage(&msg, nullptr, 0, 0) > 0) win::DispatchMessage(&msg);
}

class CachedDataPath : public testing::Test {
protected:
    // SetUp registers the class and message again for each test and points the temporary folder at
    // the scratch folder, so every cache file lands where folder_.entries() can see it.
    void SetUp() override {
        win::RegisterClass("DataPathOwner", ownerProc);
        gStopBind = win::RegisterWindowMessage("ZPLC_URL_STOPBIND");
        gLog.clear();
        ASSERT_TRUE(folder_.ok());
        platform::Settings settings;
        settings.temporaryFolder = folder_.file("");
        scopedSettings_ = std::make_unique<platform::ScopedSettings>(settings);
    }
    // Owner is declared before data, so it outlives it. The name and bytes are read before data is
    // destroyed, because destruction deletes the cache unless keep turns that off.
    std::string cacheOf(const std::string &path, bool windowless = false, bool keep = false) {
        Owner owner(windowless);
        CZPLCCachedDataPath data(&owner);
        EXPECT_TRUE(data.Load(path));
        runLoop();
        const std::string name = data.GetCacheFileName();
        if (!name.empty() && fs::exists(name)) contents_ = test::fileBytes(name);
        if (keep) data.setDeleteAtDestruction(false);
        return name;
    }

    platform::VirtualClock clock_;
    platform::ScopedClock scopedClock_{clock_};
    test::ScratchFolder folder_;
    std::unique_ptr<platform::ScopedSettings> scopedSettings_;
    LoopbackServer server_;
    std::vector<uint8_t> contents_;
};

TEST_F(CachedDataPath, HttpIsCachedUnderItsLastComponentAndGoesWithTheObject) {
    ASSERT_TRUE(server_.ok());
    const std::string name = cacheOf(server_.url("/files/picture.bmp"));
    EXPECT_EQ(name, folder_.file("picture.bmp"));
    EXPECT_EQ(std::string(contents_.begin(), contents_.end()), LoopbackServer::kBody);
    // Posted to a window, the notification arrives after the ready state
    // has changed; a windowless owner hears it first (below).
    EXPECT_EQ(gLog, (std::vector<std::string>{"ready 1", "ready 4", "posted 0 1"}));
    // The cache name held the file while data lived, and now the folder must be empty.
    EXPECT_TRUE(folder_.entries().empty());  // deleted with the object, after HTTP
}

TEST_F(CachedDataPath, UniqueOrvNamesForEmptyOrTakenComponents) {
    ASSERT_TRUE(server_.ok());
    {
        std::ofstream(folder_.file("taken.bmp")) << "someone else's";
    }
    // "/files/" has an empty last component and "/files/taken.bmp" names an existing file; both
    // must get a name starting with "orv".
    for (const char *path : {"/files/", "/files/taken.bmp"}) {
        const std::string name = cacheOf(server_.url(path), false, true);
        const std::string base = fs::path(name).filename().string();
        EXPECT_EQ(base.rfind("orv", 0), 0u) << path << ": " << base;
        EXPECT_EQ(std::string(contents_.begin(), contents_.end()), LoopbackServer::kBody) << path;
        fs::remove(name);
    }
    EXPECT_EQ(test::fileBytes(folder_.file("taken.bmp")).size(), 14u);
}

TEST_F(CachedDataPath, FailuresNotifyOnceWithReadyStateTwoAndLeaveNothing) {
    ASSERT_TRUE(server_.ok());
    struct Case {
        std::string url;
        bool windowless;
        std::vector<std::string> log;
    };
    // The windowless case hears the notification before ready state 2, while the posted cases log
    // it after; a missing local path fails the same way as a missing URL.
    const Case cases[] = {
        {server_.url("/missing"), false, {"ready 1", "ready 2", "posted 2110 0"}},
        {server_.url("/cut"), true, {"ready 1", "direct 2110 0", "ready 2"}},
        {"/no/such/picture.bmp", false, {"ready 1", "ready 2", "posted 2110 0"}},
    };
    for (const Case &c : cases) {
        gLog.clear();
        cacheOf(c.url, c.windowless);
        EXPECT_EQ(gLog, c.log) << c.url;
        EXPECT_TRUE(folder_.entries().empty()) << c.url;
    }
}

// This nested ScopedSettings overrides the fixture's for the rest of the test, so the cache folder
// does not exist; the code is 2112 instead of the 2110 used for failed loads.
TEST_F(CachedDataPath, AnUnusableCacheFolderGivesItsCause) {
    ASSERT_TRUE(server_.ok());
    platform::Settings settings;
    settings.temporaryFolder = folder_.file("missing-folder");
    platform::ScopedSettings missing(settings);
    cacheOf(server_.url("/files/a.bmp"), true);
    EXPECT_EQ(gLog, (std::vector<std::string>{"ready 1", "direct 2112 0", "ready 2"}));
    EXPECT_TRUE(folder_.entries().empty());
}

TEST_F(CachedDataPath, LocalFilesAreUsedWhereTheyAre) {
    const std::string local = folder_.file("local.bmp");
    {
        std::ofstream(local) << "local bytes";
    }
    for (const std::string &url : {local, "file://" + local}) {
        gLog.clear();
        EXPECT_EQ(cacheOf(url, true), local) << url;
        EXPECT_EQ(gLog, (std::vector<std::string>{"ready 1", "direct 0 1", "ready 4"})) << url;
        EXPECT_TRUE(fs::exists(local)) << url;  // never deleted
    }
}

// The first block uses the default settings; after majorVersion is set to 3, http URLs are
// refused, downloadsAllowed is false and file URLs still pass, with the service values shown.
TEST_F(CachedDataPath, CheckUrlFollowsTheSystemVersion) {
    Owner owner(true);
    int service = 0;
    {
        CZPLCCachedDataPath data(&owner);
        EXPECT_TRUE(data.CheckURL("http://127.0.0.1/x.bmp", &service));
        EXPECT_EQ(service, 3);
        EXPECT_FALSE(data.CheckURL("/plain/path.bmp", &service));
        EXPECT_EQ(service, 4096);
    }
    platform::Settings old;
    old.majorVersion = 3;
    platform::ScopedSettings nt351(old);
    CZPLCCachedDataPath data(&owner);
    EXPECT_FALSE(data.downloadsAllowed());
    EXPECT_FALSE(data.CheckURL("http://127.0.0.1/x.bmp", &service));
    EXPECT_EQ(service, 3);
    EXPECT_TRUE(data.CheckURL("file:///tmp/x.bmp", &service));
    EXPECT_EQ(service, 4097);
}

}  // namespace
}  // namespace orvo::controls
