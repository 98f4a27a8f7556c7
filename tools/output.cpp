// Output files of the command (see output.h), made through the platform's
// file facility: a nameless file that takes the target's place when
// complete, or a write-through for devices, FIFOs and standard output.
#include "output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/safe_file.h"

namespace orvo::cli {

namespace {

std::string failure(const std::string &what) { return what + ": " + std::strerror(errno); }

}  // namespace

std::string writeOutput(const std::string &path,
                        std::initializer_list<std::span<const uint8_t>> parts) {
    if (path != "-") return platform::replaceWholeFile(path.c_str(), parts) ? "" : failure("cannot write");
    for (const auto &part : parts) {
        if (!platform::writeAll(STDOUT_FILENO, part.data(), part.size()))
            return failure("cannot write to standard output");
    }
    return "";
}

std::string copyToOutput(int fd) {
    return platform::copyAll(fd, STDOUT_FILENO) ? "" : failure("cannot write");
}

}  // namespace orvo::cli
