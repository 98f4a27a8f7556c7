// POSIX implementation of the file layer; files are created in safe_file.cpp.
#include "platform/file.h"
#include "platform/safe_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvo::platform {

// Closing here discards any error the system reports; callers that need to see it call close()
// first.
File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

// The moved-from File is left holding -1, so its destructor and close() do nothing.
File::File(File &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

File &File::operator=(File &&other) noexcept {
    // The self-assignment check keeps the descriptor from being closed and then kept as fd_.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

bool File::open(const char *path, FileMode mode) {
    // Any held file is closed first, so a failed open leaves the File closed (fd_ -1) rather than
    // still holding the old file.
    if (fd_ >= 0) close();
    if (path == nullptr || *path == '\0') {
        // A null or empty path fails as a missing file would, with errno set to ENOENT.
        noteFailure(errno = ENOENT);
        return false;
    }
    // O_NONBLOCK keeps the open itself from waiting on a FIFO; it is
    // cleared again below, so reads wait for data as usual.
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    switch (mode) {
    case FileMode::Read: flags |= O_RDONLY; break;
    case FileMode::ReadWriteExisting: flags |= O_RDWR; break;
    case FileMode::WriteCreate: flags |= O_RDWR | O_CREAT; break;
    }
    // The open is retried when a signal interrupts it; the 0666 mode only matters with O_CREAT and
    // is narrowed by the process umask.
    do {
        fd_ = ::open(path, flags, 0666);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
        noteFailure(errno);
        return false;
    }
    struct stat st;
    int refusal = 0;
    // The checks run on the open descriptor rather than the path, so they see the very file that
    // was opened.
    if (fstat(fd_, &st) != 0) {
        refusal = errno;
    } else if (S_ISDIR(st.st_mode)) {
        refusal = EISDIR;
    } else if (mode == FileMode::Read && !S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode)) {
        refusal = ENOTSUP;  // a device would be read without end
    } else if (mode == FileMode::WriteCreate && S_ISREG(st.st_mode) && st.st_size != 0 && ::ftruncate(fd_, 0) != 0) {
        // (An empty file is left alone: emptying it again would make ext4
        // flush everything written afterwards when the file is closed.)
        refusal = errno;
    }
    // Clearing O_NONBLOCK makes later reads and writes block; if that fails it is a refusal too,
    // and every refusal closes the descriptor with errno holding the reason, e.g. EISDIR for a
    // directory.
    if (refusal == 0 && fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK) != 0) refusal = errno;
    if (refusal != 0) {
        ::close(fd_);
        fd_ = -1;
        noteFailure(errno = refusal);
        return false;
    }
    return true;
}

// The descriptor is taken as given, with no checks; a negative one leaves the File closed.
void File::adopt(int fd) {
    if (fd_ >= 0) close();
    fd_ = fd;
}

// Loops until `count` bytes or end of file, so asking for 100 bytes with 60 left returns 60; an
// error returns -1 even if some bytes were already read.
int64_t File::read(void *buffer, size_t count) {
    size_t done = 0;
    auto *out = static_cast<unsigned char *>(buffer);
    while (done < count) {
        ssize_t n = ::read(fd_, out + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            noteFailure(errno);
            return -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

// pread at offset + done continues each retry where the last partial read stopped, and leaves the
// file position unchanged.
int64_t File::readAt(uint64_t offset, void *buffer, size_t count) {
    size_t done = 0;
    auto *out = static_cast<unsigned char *>(buffer);
    while (done < count) {
        ssize_t n = ::pread(fd_, out + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            noteFailure(errno);
            return -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

// Partial writes are continued from where they stopped until all `count` bytes are written; EINTR
// retries.
bool File::write(const void *buffer, size_t count) {
    size_t done = 0;
    auto *in = static_cast<const unsigned char *>(buffer);
    while (done < count) {
        ssize_t n = ::write(fd_, in + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            noteFailure(errno);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Same loop as write, through pwrite at offset + done, so the file position is unchanged.
bool File::writeAt(uint64_t offset, const void *buffer, size_t count) {
    size_t done = 0;
    auto *in = static_cast<const unsigned char *>(buffer);
    while (done < count) {
        ssize_t n = ::pwrite(fd_, in + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            noteFailure(errno);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// lseek allows an offset past the end of the file; only its failure gives false.
bool File::seek(uint64_t offset) {
    return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) != static_cast<off_t>(-1);
}

int64_t File::position() const { return ::lseek(fd_, 0, SEEK_CUR); }

// Growing the file adds zero bytes at the end; shrinking drops the tail.
bool File::resize(uint64_t size) {
    if (::ftruncate(fd_, static_cast<off_t>(size)) == 0) return true;
    noteFailure(errno);
    return false;
}

int64_t File::size() const {
    struct stat st;
    if (fstat(fd_, &st) != 0) return -1;
    return st.st_size;
}

// fd_ is set to -1 before the result is checked, so the descriptor is never closed twice; EINTR
// counts as success.
bool File::close() {
    if (fd_ < 0) return true;
    int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0 && errno != EINTR) {
        noteFailure(errno);
        return false;
    }
    return true;
}

// Only the mmap path sets mapping_; the copy and empty cases leave it null, so nothing is unmapped
// for them.
MappedFile::~MappedFile() {
    if (mapping_ != nullptr) munmap(mapping_, static_cast<size_t>(size_));
}

// kEmpty gives data() a non-null pointer when there are no bytes; the local File closes on return,
// which leaves an existing mapping in place.
bool MappedFile::open(const char *path) {
    static const uint8_t kEmpty = 0;
    File file;
    if (!file.open(path, FileMode::Read)) return false;
    struct stat st;
    if (fstat(file.descriptor(), &st) != 0) {
        noteFailure(errno);
        return false;
    }
    // FIFOs and sockets, the non-regular files Read admits, have no size to map and are collected
    // into copy_.
    if (!S_ISREG(st.st_mode)) {  // a FIFO or socket: read as a stream
        if (!readStream(file.descriptor(), copy_)) return false;
        data_ = copy_.empty() ? &kEmpty : copy_.data();
        size_ = copy_.size();
        return true;
    }
    const int64_t length = st.st_size;
    if (length == 0) {
        data_ = &kEmpty;
        size_ = 0;
        return true;
    }
    // Mapping is tried only when the length fits size_t; MAP_POPULATE asks for the pages up front,
    // and if mmap fails the file is read into copy_ instead.
    if (static_cast<uint64_t>(length) <= SIZE_MAX) {
        void *p = mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_PRIVATE | MAP_POPULATE,
                       file.descriptor(), 0);
        if (p != MAP_FAILED) {
            mapping_ = p;
            data_ = static_cast<const uint8_t *>(p);
            size_ = static_cast<uint64_t>(length);
            return true;
        }
    }
    // A length too large to allocate is reported as ENOMEM rather than thrown.
    try {
        copy_.resize(static_cast<size_t>(length));
    } catch (const std::bad_alloc &) {
        noteFailure(errno = ENOMEM);
        return false;
    }
    const int64_t got = file.read(copy_.data(), copy_.size());
    if (got < 0) return false;
    // A short read means the file is smaller than fstat said.
    if (got != length) {
        noteFailure(errno = EIO);  // the file shrank under us
        return false;
    }
    data_ = copy_.data();
    size_ = copy_.size();
    return true;
}

int64_t fileSize(const char *path) {
    struct stat st;
    // Gives -1 for a directory or device as well as for a missing path; stat follows symbolic
    // links.
    if (path == nullptr || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return st.st_size;
}

bool fileExists(const char *path) {
    struct stat st;
    // Any kind of entry counts, directories included; a dangling symbolic link counts as absent.
    return path != nullptr && stat(path, &st) == 0;
}

bool removeFile(const char *path) { return path != nullptr && ::unlink(path) == 0; }

// Trailing slashes are stripped, but a lone "/" is kept: "/var/tmp//" becomes "/var/tmp".
std::string temporaryFolder() {
    const char *dir = std::getenv("TMPDIR");
    std::string folder = (dir != nullptr && *dir != '\0') ? dir : "/tmp";
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

}  // namespace orvo::platform
