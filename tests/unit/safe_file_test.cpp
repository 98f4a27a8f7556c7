// The file facility: nameless work files, outputs of every kind, exclusive
// named files and inputs that never hang.
#include "platform/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/core_fixtures.h"

namespace orvo {
namespace {

using platform::ReplacingFile;
using test::fileBytes;
using test::putFile;
using test::ScratchFolder;

// ThreadSanitizer delivers no signal to a child forked while other threads
// (the pool's) are alive, so the clean-up on a signal is seen only without it.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
constexpr bool kThreadSanitizer = __has_feature(thread_sanitizer);
#else
constexpr bool kThreadSanitizer = false;
#endif
constexpr const char *kNoSignalsAfterFork = "signals are not delivered after a fork under ThreadSanitizer";

const std::vector<uint8_t> kOld = {'o', 'l', 'd'};
const std::vector<uint8_t> kNew = {'n', 'e', 'w', '!'};

bool replace(const std::string &path, const std::vector<uint8_t> &bytes) {
    return platform::replaceWholeFile(path.c_str(), {std::span<const uint8_t>(bytes)});
}

uint32_t modeOf(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(WorkFile, HasNoNameAndIsReachedThroughItsDescriptor) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.ok());
    platform::WorkFile work;
    ASSERT_TRUE(work.create(folder.file("").c_str()));
    EXPECT_TRUE(folder.entries().empty());
    struct stat st;
    ASSERT_EQ(fstat(work.descriptor(), &st), 0);
    EXPECT_EQ(st.st_nlink, 0u);
    // Opened again by its path, it is the same file.
    ASSERT_TRUE(putFile(work.path(), kNew));
    EXPECT_EQ(fileBytes(work.path()), kNew);
    EXPECT_TRUE(folder.entries().empty());
}

TEST(ReplacingFile, NewAndExistingFilesKeepingTheMode) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.ok());
    const std::string path = folder.file("out.bin");
    ASSERT_TRUE(replace(path, kOld));
    EXPECT_EQ(fileBytes(path), kOld);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(replace(path, kNew));
    EXPECT_EQ(fileBytes(path), kNew);
    EXPECT_EQ(modeOf(path), 0640u);
    // A read-only file is replaced as a whole too, still read-only.
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    ASSERT_TRUE(replace(path, kOld));
    EXPECT_EQ(modeOf(path), 0444u);
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"out.bin"});
}

// Where a file system cannot make nameless files, the content waits under
// a random name: gone when abandoned, the target's when committed.
class Naming : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (GetParam()) setenv("ORVO_FORCE_NAMED_FILES", "1", 1);
    }
    void TearDown() override { unsetenv("ORVO_FORCE_NAMED_FILES"); }
};

TEST_P(Naming, AbandonedLeavesTargetAndFolderAsTheyWere) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.ok());
    const std::string path = folder.file("out.bin");
    ASSERT_TRUE(putFile(path, kOld));
    {
        ReplacingFile file;
        ASSERT_TRUE(file.begin(path.c_str()));
        ASSERT_TRUE(putFile(file.path(), kNew));
        EXPECT_EQ(folder.entries().size(), GetParam() ? 2u : 1u);
    }
    EXPECT_EQ(fileBytes(path), kOld);
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"out.bin"});
    ASSERT_TRUE(replace(path, kNew));
    EXPECT_EQ(fileBytes(path), kNew);
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"out.bin"});

    platform::WorkFile work;
    ASSERT_TRUE(work.create(folder.file("").c_str()));
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"out.bin"});
}

INSTANTIATE_TEST_SUITE_P(ReplacingFile, Naming, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) { return info.param ? "Named" : "Nameless"; });

TEST(ReplacingFile, SymbolicLinksAreFollowed) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.ok());
    const std::string target = folder.file("target.bin"), link = folder.file("link.bin");
    ASSERT_TRUE(putFile(target, kOld));
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    ASSERT_EQ(symlink("target.bin", link.c_str()), 0);
    ASSERT_TRUE(replace(link, kNew));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(fileBytes(target), kNew);
    EXPECT_EQ(modeOf(target), 0600u);
    // A link to a file still to be made makes it.
    const std::string dangling = folder.file("dangling.bin");
    ASSERT_EQ(symlink("made.bin", dangling.c_str()), 0);
    ASSERT_TRUE(replace(dangling, kOld));
    EXPECT_TRUE(std::filesystem::is_symlink(dangling));
    EXPECT_EQ(fileBytes(folder.file("made.bin")), kOld);
}

TEST(ReplacingFile, FoldersAndBlockDevicesAreRefused) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.ok());
    ReplacingFile file;
    EXPECT_FALSE(file.begin(folder.file("").c_str()));
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(platform::lastFailure(), EISDIR);
    EXPECT_FALSE(file.begin(folder.file("missing/out.bin").c_str()));
    EXPECT_EQ(errno, ENOENT);
}

TEST(ReplacingFile, DevicesAndFifosAreWrittenThrough) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.ok());
    // A device like /dev/null of our own where we may make one, so that a
    // fault here cannot replace the system's.
    std::string device = folder.file("null");
    if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) device = "/dev/null";
    ASSERT_TRUE(replace(device, kNew));
    struct stat st;
    ASSERT_EQ(stat(device.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));

    const std::string fifo = folder.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<uint8_t> received;
    std::thread reader([&] {
        const int fd = ::open(fifo.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(platform::readStream(fd, received));
        ::close(fd);
    });
    EXPECT_TRUE(replace(fifo, kNew));
    reader.join();
    EXPECT_EQ(received, kNew);
    ASSERT_EQ(stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(NamedFiles, PlantedNamesAreNeverOpened) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.ok());
    const std::string victim = folder.file("victim"), planted = folder.file("orv1234.tmp");
    ASSERT_TRUE(putFile(victim, kOld));
    ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);
    platform::File file;
    EXPECT_FALSE(platform::createExclusive(planted.c_str(), file));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(fileBytes(victim), kOld);

    // Unique names move on past taken ones.
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        std::string name;
        platform::File made;
        ASSERT_TRUE(platform::createUniqueFile(folder.file("").c_str(), "orv", name, made));
        EXPECT_EQ(std::filesystem::path(name).filename().string().rfind("orv", 0), 0u);
        EXPECT_EQ(std::find(names.begin(), names.end(), name), names.end());
        names.push_back(name);
    }
    for (const std::string &name : names) EXPECT_TRUE(platform::removeNamedFile(name.c_str()));
    EXPECT_EQ(fileBytes(victim), kOld);
}

// A child made to die of `signal` while it holds a named file: the file is
// removed on SIGTERM, and kept when the name was handed over.
TEST(NamedFiles, RemovedWhenTheProgramDiesOfASignal) {
    if (kThreadSanitizer) GTEST_SKIP() << kNoSignalsAfterFork;
    ScratchFolder folder;
    ASSERT_TRUE(folder.ok());
    for (bool forget : {false, true}) {
        const std::string name = folder.file(forget ? "kept" : "removed");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            platform::installCleanupOnSignals();
            platform::File file;
            if (!platform::createExclusive(name.c_str(), file)) _exit(3);
            if (forget) platform::forgetOnSignal(name.c_str());
            raise(SIGTERM);
            _exit(4);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), SIGTERM);
        EXPECT_EQ(std::filesystem::exists(name), forget);
    }
}

// Threads listing and unlisting names at once, through exclusive files and
// replaced outputs, leave every slot of the signal list free again: a child
// that then holds as many named files as the list has slots loses them all
// when it dies of a signal.
TEST(NamedFiles, ManyThreadsAtOnceLeaveTheListWhole) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.ok());
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const std::string name = folder.file("t" + std::to_string(t) + "-" + std::to_string(i));
                platform::File file;
                if (!platform::createExclusive(name.c_str(), file) || !platform::removeNamedFile(name.c_str()) ||
                    !replace(folder.file("out" + std::to_string(t)), kNew)) {
                    ++failures[t];
                }
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));

    if (kThreadSanitizer) GTEST_SKIP() << kNoSignalsAfterFork;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        platform::installCleanupOnSignals();
        for (int i = 0; i < 64; ++i) {
            platform::File file;
            if (!platform::createExclusive(folder.file("held" + std::to_string(i)).c_str(), file)) _exit(3);
        }
        raise(SIGTERM);
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    for (int i = 0; i < 64; ++i) EXPECT_FALSE(std::filesystem::exists(folder.file("held" + std::to_string(i)))) << i;
}

TEST(Inputs, KindsAndStreams) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.ok());
    const std::string regular = folder.file("regular"), fifo = folder.file("fifo");
    ASSERT_TRUE(putFile(regular, kOld));
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(platform::inputKind(regular.c_str()), platform::InputKind::Regular);
    EXPECT_EQ(platform::inputKind(fifo.c_str()), platform::InputKind::Stream);
    EXPECT_EQ(platform::inputKind("-"), platform::InputKind::Stream);
    EXPECT_EQ(platform::inputKind(folder.file("").c_str()), platform::InputKind::Folder);
    EXPECT_EQ(platform::inputKind("/dev/zero"), platform::InputKind::Other);
    EXPECT_EQ(platform::inputKind(folder.file("missing").c_str()), platform::InputKind::Unreadable);
    EXPECT_EQ(errno, ENOENT);

    // A FIFO nobody writes to reads as empty after the wait, not forever.
    platform::WorkFile copy;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(platform::streamIntoWorkFile(fifo.c_str(), copy));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_TRUE(fileBytes(copy.path()).empty());

    // A pipe whose writer is slow is read to its end.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        for (uint8_t byte : kNew) {
            ASSERT_EQ(write(ends[1], &byte, 1), 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::close(ends[1]);
    });
    std::vector<uint8_t> read;
    EXPECT_TRUE(platform::readStream(ends[0], read));
    writer.join();
    ::close(ends[0]);
    EXPECT_EQ(read, kNew);
}

TEST(PlatformFile, ReadOpensRefuseDevices) {
    platform::File file;
    EXPECT_FALSE(file.open("/dev/zero", platform::FileMode::Read));
    EXPECT_EQ(errno, ENOTSUP);
    EXPECT_TRUE(file.open("/dev/null", platform::FileMode::WriteCreate));
}

}  // namespace
}  // namespace orvo
