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

bool OutputWriter::fail(const char *what) {
    if (error_.empty()) error_ = failure(path_ == "-" ? "cannot write to standard output" : what);
    return false;
}

bool OutputWriter::begin() {
    begun_ = true;
    if (path_ == "-") {
        fd_ = STDOUT_FILENO;
        return true;
    }
    if (!file_.begin(path_.c_str())) return fail("cannot write");
    fd_ = file_.descriptor();
    if (fd_ < 0) file_.abandon();  // a file written in place: kept here, written whole at the end
    return true;
}

bool OutputWriter::write(std::span<const uint8_t> piece) {
    if (!error_.empty() || (!begun_ && !begin())) return false;
    if (fd_ < 0) {
        held_.insert(held_.end(), piece.begin(), piece.end());
        return true;
    }
    if (!piece.empty() && !platform::writeAll(fd_, piece.data(), piece.size())) return fail("cannot write");
    return true;
}

std::string OutputWriter::finish() {
    if (!begun_ && error_.empty()) begin();
    if (!error_.empty() || path_ == "-") return error_;
    if (fd_ < 0) return writeOutput(path_, {held_});
    if (!file_.commit()) fail("cannot write");
    return error_;
}

std::string copyToOutput(int fd) {
    return platform::copyAll(fd, STDOUT_FILENO) ? "" : failure("cannot write");
}

}  // namespace orvo::cli
