// Writing a command's output: all of it or nothing.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/safe_file.h"

namespace orvo::cli {

// Writes the concatenated `parts` to `path`, or to standard output when
// `path` is "-".  A regular file (new, or replaced keeping its mode, through
// a symbolic link when `path` is one) is written into a nameless file that
// takes its place when complete, so readers see the old file or the whole
// new one and a failure leaves nothing behind; a device, FIFO or socket is
// written through; a folder is refused.  Returns an empty string on
// success, else what failed with the system's reason.
std::string writeOutput(const std::string &path,
                        std::initializer_list<std::span<const uint8_t>> parts);

// The same written a piece at a time: the target is prepared at the first
// piece, and is given the content only by finish().  Destroying it
// unfinished leaves the target as it was (a device, FIFO or standard output
// may have had part of it).
class OutputWriter {
  public:
    explicit OutputWriter(std::string path) : path_(std::move(path)) {}
    OutputWriter(const OutputWriter &) = delete;
    OutputWriter &operator=(const OutputWriter &) = delete;

    // False once a piece could not be written; error() says why.
    bool write(std::span<const uint8_t> piece);
    // Empty on success, else what failed with the system's reason.
    std::string finish();
    const std::string &error() const { return error_; }

  private:
    bool begin();
    bool fail(const char *what);

    std::string path_;
    platform::ReplacingFile file_;
    int fd_ = -1;
    bool begun_ = false;
    std::vector<uint8_t> held_;  // the content of a file written in place
    std::string error_;
};

// Copies the whole regular file open at `fd` to standard output; empty on
// success, else what failed.
std::string copyToOutput(int fd);

}  // namespace orvo::cli
