// Output files of the command (see output.h), made through the platform's
// file facility: a nameless file that takes the target's place when
// complete, or a write-through for devices, FIFOs and standard output.
#include "output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/safe_file.h"

namespace orvo::cli {

namespace {

bool writeAll(int fd, std::initializer_list<std::span<const uint8_t>> parts) {
    for (auto part : parts) {
        while (!part.empty()) {
            const ssize_t written = ::write(fd, part.data(), part.size());
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) {
                if (written == 0) errno = EIO;
                return false;
            }
            part = part.subspan(static_cast<size_t>(written));
        }
    }
    return true;
}

std::string failure(const std::string &what) { return what + ": " + std::strerror(errno); }

}  // namespace

std::string writeOutput(const std::string &path,
                        std::initializer_list<std::span<const uint8_t>> parts) {
    if (path == "-")
        return writeAll(STDOUT_FILENO, parts) ? "" : failure("cannot write to standard output");
    return platform::replaceWholeFile(path.c_str(), parts) ? "" : failure("cannot write");
}

std::string copyToOutput(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return failure("cannot read the result");
    off_t offset = 0;
    std::array<uint8_t, 65536> buffer;
    while (offset < st.st_size) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n == 0 ? "the result shrank" : failure("cannot read the result");
        if (!writeAll(STDOUT_FILENO, {std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n))}))
            return failure("cannot write");
        offset += n;
    }
    return "";
}

}  // namespace orvo::cli
