// Inputs of the `orvo` command (see input.h).
#include "input.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace orvo::cli {

std::string InputFile::open(const char *name) {
    name_ = name;
    copy_.close();
    switch (platform::inputKind(name)) {
    // A file that is missing, unreadable or a folder goes to the library
    // as it is, which reports it with its status and the system's reason.
    case platform::InputKind::Regular:
    case platform::InputKind::Folder:
    case platform::InputKind::Unreadable: return "";
    case platform::InputKind::Stream:
        if (!platform::streamIntoWorkFile(name, copy_)) return std::string("cannot read: ") + std::strerror(errno);
        if (lseek(copy_.descriptor(), 0, SEEK_END) == 0)
            return "no data: the stream was empty, or no writer opened the FIFO within a second";
        return "";
    case platform::InputKind::Other: return "not a regular file, pipe or FIFO (devices are not read)";
    }
    return "";
}

}  // namespace orvo::cli
