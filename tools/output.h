// Writing a command's output: all of it or nothing.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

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

// Copies the whole regular file open at `fd` to standard output; empty on
// success, else what failed.
std::string copyToOutput(int fd);

}  // namespace orvo::cli
