// An input file as the library is given it: a regular file by its own
// path; standard input ("-"), a pipe, a FIFO or a socket read whole into a
// nameless work file first, so that the library can open it as often as it
// needs.  Nothing here waits on a FIFO without a writer or reads a device.
#pragma once

#include <string>

#include "platform/safe_file.h"

namespace orvo::cli {

class InputFile {
public:
    // Empty on success, else why `name` cannot be read.
    std::string open(const char *name);
    // What to give the library.
    const char *path() const { return copy_.isOpen() ? copy_.path() : name_.c_str(); }

private:
    std::string name_;
    platform::WorkFile copy_;
};

}  // namespace orvo::cli
