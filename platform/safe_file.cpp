// Creating files without races (see safe_file.h).
//
// The content of every new file is written into a file that has no name
// (O_TMPFILE); linkat through the descriptor's /proc path gives it a random
// name beside the target only once it is complete, and rename moves that
// name onto the target.  Where a file system cannot make nameless files the
// file gets a random name at once, created with O_EXCL|O_NOFOLLOW, so a name
// planted in advance (a symbolic link, a stale file) makes the creation fail
// rather than redirect it.
#include "platform/safe_file.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace orvo::platform {

namespace {

thread_local int tLastFailure = 0;

bool failWith(int error) {
    errno = error;
    tLastFailure = error;
    return false;
}

bool failed() { return failWith(errno != 0 ? errno : EIO); }

uint64_t randomWord() {
    uint64_t word = 0;
    if (getrandom(&word, sizeof word, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof word)) return word;
    // No entropy pool yet: the clock and the process still make the name
    // unguessable enough to need O_EXCL's refusal, which is the real guard.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    static std::atomic<uint64_t> counter{0};
    return (static_cast<uint64_t>(now.tv_nsec) << 20) ^ static_cast<uint64_t>(now.tv_sec) ^
           (static_cast<uint64_t>(getpid()) << 40) ^ (counter.fetch_add(0x9E3779B97F4A7C15u));
}

std::string folderOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// --- the list of named files to remove on a signal -----------------------
//
// Fixed storage read by the signal handler with nothing but an atomic load
// and unlink, so the handler stays async-signal-safe. Threads list and
// unlist names under one lock: a slot's name is written only while it is
// free, and compared only under the lock, so no thread reads a name that
// another is writing.
struct CleanupSlot {
    std::atomic<bool> listed{false};
    char path[PATH_MAX];
};
std::array<CleanupSlot, 64> gCleanup;
std::mutex gCleanupLock;

void listForCleanup(const char *path) {
    if (std::strlen(path) >= PATH_MAX) return;
    const std::lock_guard<std::mutex> hold(gCleanupLock);
    for (CleanupSlot &slot : gCleanup) {
        if (!slot.listed.load(std::memory_order_relaxed)) {
            std::strcpy(slot.path, path);
            slot.listed.store(true, std::memory_order_release);
            return;
        }
    }
    // A full list only loses the clean-up of this name after a signal.
}

void unlistForCleanup(const char *path) {
    const std::lock_guard<std::mutex> hold(gCleanupLock);
    for (CleanupSlot &slot : gCleanup) {
        if (slot.listed.load(std::memory_order_relaxed) && std::strcmp(slot.path, path) == 0) {
            slot.listed.store(false, std::memory_order_release);
            return;
        }
    }
}

extern "C" void removeListedAndDie(int signal) {
    const int saved = errno;
    for (CleanupSlot &slot : gCleanup) {
        if (slot.listed.load(std::memory_order_acquire)) ::unlink(slot.path);
    }
    errno = saved;
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    sigaction(signal, &plain, nullptr);
    raise(signal);
}

// --- helpers --------------------------------------------------------------

// Opens a new file with a random name "<folder>/.<base>.<16 hex>" that no
// one else can have prepared.
int createRandomlyNamed(const std::string &folder, const std::string &base, mode_t mode, std::string &name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[20];
        std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(randomWord()));
        name = folder + "/." + base + "." + suffix;
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Raises the soft limit of open descriptors to the hard one, once: every
// work file holds a descriptor for its life, and a long TIFF edit may hold
// more of them than the usual soft limit of 1024.
bool raiseDescriptorLimit() {
    static std::atomic<bool> raised{false};
    if (raised.exchange(true)) return false;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return false;
    limit.rlim_cur = limit.rlim_max;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

bool nameless(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// Opens a nameless file in `folder`, or fails with the errno that sends
// the caller to a named one.  ORVO_FORCE_NAMED_FILES (set to anything but
// "0") takes the named way everywhere, so that tests can run it on file
// systems that make nameless files.
int openNameless(const std::string &folder, mode_t mode) {
    const char *force = std::getenv("ORVO_FORCE_NAMED_FILES");
    if (force != nullptr && std::strcmp(force, "0") != 0) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
}

// The descriptor that paths like "/dev/stdout", "/dev/fd/3" or
// "/proc/self/fd/3" name, or -1 for any other path.
int descriptorNamedBy(const char *path) {
    if (std::strcmp(path, "/dev/stdin") == 0) return 0;
    if (std::strcmp(path, "/dev/stdout") == 0) return 1;
    if (std::strcmp(path, "/dev/stderr") == 0) return 2;
    std::string own = "/proc/" + std::to_string(getpid()) + "/fd/";
    const char *digits = nullptr;
    for (const char *prefix : {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/", own.c_str()}) {
        if (std::strncmp(path, prefix, std::strlen(prefix)) == 0) digits = path + std::strlen(prefix);
    }
    if (digits == nullptr || *digits == '\0') return -1;
    long value = 0;
    for (const char *c = digits; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9' || value > INT_MAX / 10) return -1;
        value = value * 10 + (*c - '0');
    }
    return static_cast<int>(value);
}

// Moves `name` one symbolic link on; false when it names no link (or the
// link cannot be read).
bool followLink(std::string &name) {
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
    char link[PATH_MAX];
    const ssize_t length = ::readlink(name.c_str(), link, sizeof link - 1);
    if (length < 0) return false;
    link[length] = '\0';
    name = link[0] == '/' ? std::string(link) : folderOf(name) + "/" + link;
    return true;
}

// The descriptor a path leads to through symbolic links (a link to
// "/proc/self/fd/1", "/dev/stdout" itself), or -1.
int descriptorBehind(const char *path) {
    std::string name = path;
    for (int hop = 0; hop < 40; ++hop) {
        const int fd = descriptorNamedBy(name.c_str());
        if (fd >= 0 || !followLink(name)) return fd;
    }
    return -1;
}

// Follows the symbolic links at the end of `path` that lead nowhere yet
// (a link to a file still to be made) and gives the name to create.
bool finalName(const std::string &path, std::string &name) {
    name = path;
    for (int hop = 0; hop < 40; ++hop) {
        if (!followLink(name)) return true;
    }
    return failWith(ELOOP);
}

}  // namespace

bool writeAll(int fd, const uint8_t *data, size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(fd, data, count);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, -1);
            continue;
        }
        if (n <= 0) return n == 0 ? failWith(EIO) : failed();
        data += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

bool copyAll(int from, int to) {
    struct stat st;
    if (::fstat(from, &st) != 0) return failed();
    off_t offset = 0;
    while (offset < st.st_size) {
        const ssize_t n = ::sendfile(to, from, &offset, static_cast<size_t>(st.st_size - offset));
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{to, POLLOUT, 0};
            ::poll(&p, 1, -1);
            continue;
        }
        if (n < 0 && (errno == EINVAL || errno == ENOSYS)) break;  // copied below
        return n == 0 ? failWith(EIO) : failed();
    }
    std::array<uint8_t, 65536> buffer;
    while (offset < st.st_size) {
        const ssize_t n = ::pread(from, buffer.data(), buffer.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n == 0 ? failWith(EIO) : failed();
        if (!writeAll(to, buffer.data(), static_cast<size_t>(n))) return false;
        offset += n;
    }
    return true;
}

namespace {

int connectToSocket(const char *path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::strcpy(address.sun_path, path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace

int lastFailure() { return tLastFailure; }
void clearFailure() { tLastFailure = 0; }
void noteFailure(int error) { tLastFailure = error; }

// --- WorkFile -------------------------------------------------------------

WorkFile::WorkFile(WorkFile &&other) noexcept : fd_(other.fd_) {
    std::memcpy(path_, other.path_, sizeof path_);
    other.fd_ = -1;
    other.path_[0] = '\0';
}

WorkFile &WorkFile::operator=(WorkFile &&other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        std::memcpy(path_, other.path_, sizeof path_);
        other.fd_ = -1;
        other.path_[0] = '\0';
    }
    return *this;
}

bool WorkFile::create(const char *folder) {
    close();
    const std::string where = folder != nullptr ? std::string(folder) : temporaryFolder();
    int fd = openNameless(where, 0600);
    if (fd < 0 && errno == EMFILE && raiseDescriptorLimit()) fd = openNameless(where, 0600);
    if (fd < 0 && nameless(errno)) {
        std::string name;
        fd = createRandomlyNamed(where, "orvo-work", 0600, name);
        if (fd >= 0) ::unlink(name.c_str());
    }
    if (fd < 0) return failed();
    adopt(fd);
    return true;
}

void WorkFile::adopt(int fd) {
    close();
    fd_ = fd;
    std::snprintf(path_, sizeof path_, "/proc/self/fd/%d", fd_);
}

void WorkFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    path_[0] = '\0';
}

// --- ReplacingFile ----------------------------------------------------------

ReplacingFile::~ReplacingFile() { abandon(); }

bool ReplacingFile::begin(const char *target) {
    abandon();
    if (target == nullptr || *target == '\0') return failWith(ENOENT);
    keepMode_ = false;
    streamDescriptor_ = descriptorBehind(target);
    struct stat st;
    const bool exists = streamDescriptor_ >= 0 ? ::fstat(streamDescriptor_, &st) == 0 : ::stat(target, &st) == 0;
    if (!exists && errno != ENOENT) return failed();
    if (exists && S_ISDIR(st.st_mode)) return failWith(EISDIR);
    if (exists && S_ISREG(st.st_mode) && st.st_nlink == 0) {
        // A file without a name, reachable only through its descriptor (a
        // work file): nobody else can see it, so it is written in place.
        target_ = target;
        kind_ = Kind::InPlace;
        return true;
    }
    if (exists && (streamDescriptor_ >= 0 || S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
        // Written through when complete; the content waits in a work file,
        // since writers may seek.
        if (!work_.create()) return false;
        target_ = target;
        kind_ = Kind::Stream;
        return true;
    }
    if (exists && !S_ISREG(st.st_mode)) return failWith(ENOTSUP);

    std::string name;
    if (exists) {
        char resolved[PATH_MAX];
        if (::realpath(target, resolved) == nullptr) return failed();
        name = resolved;
        keepMode_ = true;
        mode_ = st.st_mode & 07777;
        owner_ = st.st_uid;
        group_ = st.st_gid;
    } else if (!finalName(target, name)) {
        return false;
    }
    const std::string folder = folderOf(name);
    int fd = openNameless(folder, 0666);
    if (fd < 0 && errno == EMFILE && raiseDescriptorLimit()) fd = openNameless(folder, 0666);
    if (fd < 0 && nameless(errno)) {
        fd = createRandomlyNamed(folder, baseOf(name), 0666, fallbackName_);
        if (fd >= 0) listForCleanup(fallbackName_.c_str());
    }
    if (fd < 0) {
        fallbackName_.clear();
        return failed();
    }
    work_.adopt(fd);
    target_ = name;
    kind_ = Kind::Replace;
    return true;
}

const char *ReplacingFile::path() const {
    switch (kind_) {
    case Kind::InPlace: return target_.c_str();
    case Kind::Replace: return fallbackName_.empty() ? work_.path() : fallbackName_.c_str();
    case Kind::Stream: return work_.path();
    case Kind::None: break;
    }
    return nullptr;
}

int ReplacingFile::descriptor() const { return work_.descriptor(); }

bool ReplacingFile::commit() {
    const Kind kind = kind_;
    if (kind == Kind::None) return failWith(EBADF);
    if (kind == Kind::InPlace) {
        kind_ = Kind::None;
        return true;
    }
    if (kind == Kind::Stream) {
        int to = -1;
        if (streamDescriptor_ >= 0) {
            to = ::fcntl(streamDescriptor_, F_DUPFD_CLOEXEC, 3);
        } else {
            do {
                to = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            } while (to < 0 && errno == EINTR);
            if (to < 0 && errno == ENXIO) to = connectToSocket(target_.c_str());
        }
        if (to < 0) return failed();
        bool ok = copyAll(work_.descriptor(), to);
        const int error = errno;
        if (::close(to) != 0 && ok && errno != EINTR) ok = failed();
        if (!ok) {
            errno = error;
            return false;
        }
        abandon();
        return true;
    }

    const int fd = work_.descriptor();
    if (keepMode_) {
        // The replacement keeps what the replaced file had: its mode, and
        // its owner where the system lets us give it.
        if (::fchmod(fd, mode_) != 0) return failed();
        struct stat own;
        if (::fstat(fd, &own) == 0 && (own.st_uid != owner_ || own.st_gid != group_)) {
            if (::fchown(fd, owner_, group_) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), group_);
        }
    }
    if (!fallbackName_.empty()) {
        if (::rename(fallbackName_.c_str(), target_.c_str()) != 0) return failed();
        unlistForCleanup(fallbackName_.c_str());
        fallbackName_.clear();
        work_.close();
        kind_ = Kind::None;
        return true;
    }
    const std::string folder = folderOf(target_);
    const std::string base = baseOf(target_);
    std::string temporary;
    for (int attempt = 0;; ++attempt) {
        char suffix[20];
        std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(randomWord()));
        temporary = folder + "/." + base + "." + suffix;
        listForCleanup(temporary.c_str());
        if (::linkat(AT_FDCWD, work_.path(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
        const int error = errno;
        unlistForCleanup(temporary.c_str());
        if (error != EEXIST || attempt == 100) return failWith(error);
    }
    if (::rename(temporary.c_str(), target_.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        unlistForCleanup(temporary.c_str());
        return failWith(error);
    }
    unlistForCleanup(temporary.c_str());
    work_.close();
    kind_ = Kind::None;
    return true;
}

void ReplacingFile::abandon() {
    if (!fallbackName_.empty()) {
        ::unlink(fallbackName_.c_str());
        unlistForCleanup(fallbackName_.c_str());
        fallbackName_.clear();
    }
    work_.close();
    kind_ = Kind::None;
    streamDescriptor_ = -1;
}

bool replaceWholeFile(const char *path, std::initializer_list<std::span<const uint8_t>> pieces) {
    ReplacingFile file;
    if (!file.begin(path)) return false;
    int fd = file.descriptor();
    int own = -1;
    if (fd < 0) {  // written in place
        own = ::open(file.path(), O_WRONLY | O_CLOEXEC);
        if (own < 0 || ::ftruncate(own, 0) != 0) {
            const bool result = failed();
            if (own >= 0) ::close(own);
            return result;
        }
        fd = own;
    }
    bool ok = true;
    for (std::span<const uint8_t> piece : pieces) {
        if (ok && !piece.empty()) ok = writeAll(fd, piece.data(), piece.size());
    }
    if (own >= 0 && ::close(own) != 0 && ok) ok = failed();
    return ok && file.commit();
}

// --- named files ------------------------------------------------------------

bool createExclusive(const char *path, File &file) {
    if (path == nullptr || *path == '\0') return failWith(ENOENT);
    int fd;
    do {
        fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return failed();
    listForCleanup(path);
    file.adopt(fd);
    return true;
}

bool createUniqueFile(const char *folder, const char *prefix, std::string &path, File &file) {
    const std::string where = folder != nullptr ? std::string(folder) : temporaryFolder();
    const unsigned start = static_cast<unsigned>(randomWord() & 0xFFFF);
    for (unsigned i = 0; i < 0x10000; ++i) {
        const unsigned number = (start + i) & 0xFFFF;
        if (number == 0) continue;
        char digits[8];
        std::snprintf(digits, sizeof digits, "%04X", number);
        std::string name = where + "/" + (prefix != nullptr ? prefix : "") + digits + ".tmp";
        if (createExclusive(name.c_str(), file)) {
            path = std::move(name);
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return failWith(EEXIST);
}

bool removeNamedFile(const char *path) {
    if (path == nullptr) return failWith(ENOENT);
    unlistForCleanup(path);
    return ::unlink(path) == 0 || failed();
}

void forgetOnSignal(const char *path) {
    if (path != nullptr) unlistForCleanup(path);
}

bool openForAppend(const char *path, File &file) {
    if (path == nullptr || *path == '\0') return failWith(ENOENT);
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return failed();
    file.adopt(fd);
    return true;
}

// --- inputs -------------------------------------------------------------------

InputKind inputKind(const char *path) {
    if (path == nullptr) {
        failWith(ENOENT);
        return InputKind::Unreadable;
    }
    if (std::strcmp(path, "-") == 0) return InputKind::Stream;
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st;
    if (fd < 0) {
        // A socket cannot be opened, only connected to.
        if (errno == ENXIO && ::stat(path, &st) == 0 && S_ISSOCK(st.st_mode)) return InputKind::Stream;
        failed();
        return InputKind::Unreadable;
    }
    const bool known = ::fstat(fd, &st) == 0;
    const int error = errno;
    ::close(fd);
    if (!known) {
        failWith(error);
        return InputKind::Unreadable;
    }
    if (S_ISREG(st.st_mode)) return InputKind::Regular;
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return InputKind::Stream;
    if (S_ISDIR(st.st_mode)) return InputKind::Folder;
    return InputKind::Other;
}

bool readStream(int fd, std::vector<uint8_t> &out, int writerWaitMs) {
    std::array<uint8_t, 65536> buffer;
    bool writerSeen = false;
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n > 0) {
            try {
                out.insert(out.end(), buffer.data(), buffer.data() + n);
            } catch (const std::bad_alloc &) {
                return failWith(ENOMEM);
            }
            writerSeen = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        pollfd p{fd, POLLIN, 0};
        if (n < 0 && errno == EAGAIN) {  // a writer is there, with nothing to say yet
            ::poll(&p, 1, -1);
            writerSeen = true;
            continue;
        }
        if (n < 0) return failed();
        if (writerSeen) return true;
        // Nothing read and nothing to read: either the writer has been and
        // gone (a hang-up is pending), or a FIFO has not had a writer yet.
        if (::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP) != 0) return true;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long waited = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (waited >= writerWaitMs) return true;  // nobody came: an empty stream
        const int ready = ::poll(&p, 1, static_cast<int>(writerWaitMs - waited));
        if (ready == 0) return true;
        if ((p.revents & POLLIN) != 0) writerSeen = true;
    }
}

bool streamIntoWorkFile(const char *path, WorkFile &work) {
    int fd = 0;
    const bool standardInput = path != nullptr && std::strcmp(path, "-") == 0;
    if (!standardInput) {
        do {
            fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0 && errno == ENXIO) fd = connectToSocket(path);
        if (fd < 0) return failed();
        // Reads block from here on; a FIFO without a writer still reads as
        // its end at once.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    std::vector<uint8_t> bytes;
    bool ok = readStream(fd, bytes);
    const int error = errno;
    if (!standardInput) ::close(fd);
    if (!ok) return failWith(error);
    if (!work.create()) return false;
    return writeAll(work.descriptor(), bytes.data(), bytes.size());
}

void installCleanupOnSignals() {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) return;
    struct sigaction action {};
    action.sa_handler = removeListedAndDie;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction previous {};
        // A signal the caller chose to ignore stays ignored.
        if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
}

}  // namespace orvo::platform
