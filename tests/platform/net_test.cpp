// URLs and downloads, against a loopback HTTP server of the test's own.
#include "platform/net/net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/win/win.h"
#include "tests/support/loopback_server.h"

namespace orvo::net {
namespace {

using test::LoopbackServer;

// --- URL classification ---------------------------------------------------------

TEST(ParseUrl, ServicesAndParts) {
    struct Case {
        const char *text;
        bool ok;
        int service;
        const char *server;
        const char *object;
        uint16_t port;
    };
    const Case cases[] = {
        {"http://example.org/a/b.png", true, kServiceHttp, "example.org", "/a/b.png", 80},
        {"HTTP://127.0.0.1:8080", true, kServiceHttp, "127.0.0.1", "/", 8080},
        {"https://user@host:443/x?y=1", true, kServiceHttps, "host", "/x?y=1", 443},
        {"file:///tmp/a%20b.bmp", true, kServiceFile, "", "/tmp/a%20b.bmp", 0},
        {"file://localhost/tmp/x", true, kServiceFile, "localhost", "/tmp/x", 0},
        {"/home/me/picture.bmp", false, kServiceNone, "", "", 0},
        {"picture.bmp", false, kServiceNone, "", "", 0},
        {"C:\\pictures\\a.bmp", false, kServiceNone, "", "", 0},
        {"http:nothing", false, kServiceHttp, "", "", 80},
        {"http://host:99999/", false, kServiceHttp, "", "", 80},
        {"gopher://host/", false, kServiceOther, "", "", 0},
    };
    // For a failed parse, only ok and service are compared. A malformed http URL is still classed
    // as http.
    for (const Case &c : cases) {
        const ParsedUrl url = parseUrl(c.text);
        EXPECT_EQ(url.ok, c.ok) << c.text;
        EXPECT_EQ(url.service, c.service) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(url.server, c.server) << c.text;
        EXPECT_EQ(url.object, c.object) << c.text;
        EXPECT_EQ(url.port, c.port) << c.text;
    }
    // A file URL is percent-decoded, a plain relative path is returned unchanged, and a file URL
    // naming another host or a non-file URL gives an empty string.
    EXPECT_EQ(localPath("file:///tmp/a%20b.bmp"), "/tmp/a b.bmp");
    EXPECT_EQ(localPath("relative/x.bmp"), "relative/x.bmp");
    EXPECT_EQ(localPath("file://elsewhere/x"), "");
    EXPECT_EQ(localPath("http://host/x"), "");
}

// Records what a download says, reading every notification's data in 2048-byte
// pieces, and ends the message loop at the stop.
class Recorder : public BindCallback {
public:
    // The recorder only holds a reference, so the download must outlive it. The tests declare the
    // download first.
    explicit Recorder(Download &download) : download_(download) {}
    void onStartBinding() override { events.push_back("start"); }
    void onDataAvailable(uint64_t, uint32_t flags) override {
        events.push_back((flags & kBindFirstData) ? "data first" : "data");
        char piece[2048];
        // Reading goes on until read returns 0, so each notification drains everything then
        // available.
        for (uint32_t n; (n = download_.read(piece, sizeof piece)) > 0;) body.append(piece, n);
    }
    void onStopBinding(int result, const std::string &) override {
        events.push_back("stop " + std::to_string(result));
        // The quit message makes GetMessage return 0 and ends run().
        win::PostQuitMessage(0);
    }
    // Runs the thread's message loop until the stop.
    void run() {
        win::MSG msg;
        while (win::GetMessage(&msg, nullptr, 0, 0) > 0) win::DispatchMessage(&msg);
    }

    std::vector<std::string> events;
    std::string body;

private:
    Download &download_;
};

class Downloads : public testing::Test {
protected:
    // Downloads run in real time whatever the clock; the virtual clock
    // shows the loop does not need it to move.
    platform::VirtualClock clock_;
    // The member order matters: clock_ is built before scoped_ installs it and is destroyed after
    // scoped_ removes it.
    platform::ScopedClock scoped_{clock_};
    LoopbackServer server_;
};

TEST_F(Downloads, BodyArrivesThroughTheCallbacksInOrder) {
    ASSERT_TRUE(server_.ok());
    Download download;
    Recorder recorder(download);
    ASSERT_TRUE(download.start(server_.url("/body"), &recorder));
    recorder.run();
    ASSERT_GE(recorder.events.size(), 3u);
    EXPECT_EQ(recorder.events.front(), "start");
    // The first data notification must come straight after the start.
    EXPECT_EQ(recorder.events[1], "data first");
    EXPECT_EQ(recorder.events.back(), "stop 0");
    EXPECT_EQ(recorder.body, LoopbackServer::kBody);
    EXPECT_FALSE(download.running());
}

TEST_F(Downloads, AChunkedBodyGivesSeveralNotifications) {
    ASSERT_TRUE(server_.ok());
    Download download;
    Recorder recorder(download);
    ASSERT_TRUE(download.start(server_.url("/chunks"), &recorder));
    recorder.run();
    EXPECT_EQ(recorder.body, "first-second-third");
    const auto dataEvents = std::count_if(recorder.events.begin(), recorder.events.end(),
                                          [](const std::string &e) { return e.rfind("data", 0) == 0; });
    // The server's three pieces must arrive as at least three notifications, only one of them
    // flagged first.
    EXPECT_GE(dataEvents, 3);
    EXPECT_EQ(std::count(recorder.events.begin(), recorder.events.end(), "data first"), 1);
    EXPECT_EQ(recorder.events.back(), "stop 0");
}

TEST_F(Downloads, FailuresEndWithAFailedStop) {
    ASSERT_TRUE(server_.ok());
    struct Case {
        std::string url;
        std::string stop;
        int firstData;  // what arrived before the failure is still delivered
    };
    // A port nobody listens on: the server's, once closed.
    std::string refused;
    {
        // This server is destroyed at the end of the block, leaving its port closed.
        LoopbackServer gone;
        refused = gone.url("/body");
    }
    const Case cases[] = {
        {server_.url("/missing"), "stop 404", 0},
        {server_.url("/cut"), "stop 1", 1},
        {refused, "stop 1", 0},
        {"/no/such/folder/file.bmp", "stop 404", 0},
    };
    for (const Case &c : cases) {
        Download download;
        Recorder recorder(download);
        ASSERT_TRUE(download.start(c.url, &recorder)) << c.url;
        recorder.run();
        EXPECT_EQ(recorder.events.back(), c.stop) << c.url;
        EXPECT_EQ(std::count(recorder.events.begin(), recorder.events.end(), "data first"), c.firstData) << c.url;
    }
    Download download;
    Recorder recorder(download);
    // An unsupported scheme is refused at start, before any callback.
    EXPECT_FALSE(download.start("gopher://host/x", &recorder));
}

TEST_F(Downloads, EmptyBodiesAndLocalFilesStillGiveAFirstNotification) {
    ASSERT_TRUE(server_.ok());
    const std::string local = (std::filesystem::temp_directory_path() /
                               ("orvo-net-" + std::to_string(::getpid()) + ".bin")).string();
    // At 200000 bytes, the file takes about 98 of the recorder's 2048-byte reads.
    const std::string content(200000, 'L');
    {
        std::FILE *file = std::fopen(local.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(content.data(), 1, content.size(), file);
        std::fclose(file);
    }
    struct Case {
        std::string url;
        std::string body;
    };
    const Case cases[] = {
        {server_.url("/empty"), ""},
        {local, content},
        {"file://" + local, content},
    };
    for (const Case &c : cases) {
        Download download;
        Recorder recorder(download);
        ASSERT_TRUE(download.start(c.url, &recorder)) << c.url;
        recorder.run();
        EXPECT_EQ(recorder.events[1], "data first") << c.url;
        EXPECT_EQ(recorder.events.back(), "stop 0") << c.url;
        EXPECT_EQ(recorder.body, c.body) << c.url;
    }
    std::filesystem::remove(local);
}

TEST_F(Downloads, AbortStopsAtOnce) {
    ASSERT_TRUE(server_.ok());
    Download download;
    Recorder recorder(download);
    ASSERT_TRUE(download.start(server_.url("/chunks"), &recorder));
    download.abort();
    // The stop is delivered synchronously within abort, and it is the only event; start and data
    // never arrive.
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"stop " + std::to_string(kBindAborted)}));
    EXPECT_FALSE(download.running());
    // The loop has nothing left to wait for.
    win::MSG msg;
    // The quit posted by the stop is already queued, so GetMessage returns 0 without blocking.
    EXPECT_EQ(win::GetMessage(&msg, nullptr, 0, 0), 0);  // the quit the stop posted
}

}  // namespace
}  // namespace orvo::net
